/*
 * Reads a mail header block into slots indexed by field id. MSGScanner holds one line at a time:
 * Next takes a field line and finds its id in the table, then Value gathers the rest of the field,
 * and a value not asked for is skipped by the following Next. ReadFields calls the two in turn and
 * adds the known fields to a MsgFields, where repeats of a field run together in one slot.
 */
#include "mime/msg_fields.h"

#include <limits>

#include "core/string_less.h"
#include "mime/mime_words.h"

namespace {

// A row's position in the table is its field id, so rows must keep the order of MsgFieldId:
// Subject stands at 9, MIME-Version at 30.
struct FieldEntry {
    const char *name;
    uint32_t categories;
    bool keepWhenEmpty;
};

// Ids 30 to 35 follow RFC 2045 and RFC 2183; the last three names cannot
// occur in a message, so no field line is ever taken for them.
constexpr FieldEntry kFieldTable[kFieldIdCount] = {
    {"Return-Path", kFieldTrace, false},
    {"Received", kFieldTrace, false},
    {"Date", kFieldInformational, false},
    {"From", kFieldAddress, false},
    {"Sender", kFieldAddress, false},
    {"Reply-To", kFieldAddress, false},
    {"To", kFieldAddress, false},
    {"Cc", kFieldAddress, false},
    {"Bcc", kFieldAddress, false},
    {"Subject", kFieldInformational, true},
    {"Message-ID", kFieldInformational, false},
    {"In-Reply-To", kFieldInformational, false},
    {"References", kFieldInformational, false},
    {"Comments", kFieldInformational, false},
    {"Keywords", kFieldInformational, false},
    {"Resent-Date", kFieldTrace, false},
    {"Resent-From", kFieldTrace, false},
    {"Resent-Sender", kFieldTrace, false},
    {"Resent-To", kFieldTrace, false},
    {"Resent-Cc", kFieldTrace, false},
    {"Resent-Bcc", kFieldTrace, false},
    {"Resent-Message-ID", kFieldTrace, false},
    {"Resent-Reply-To", kFieldTrace, false},
    {"Encrypted", kFieldOther, false},
    {"Organization", kFieldInformational, false},
    {"X-Mailer", kFieldOther, false},
    {"Priority", kFieldOther, false},
    {"Importance", kFieldOther, false},
    {"Sensitivity", kFieldOther, false},
    {"Apparently-To", kFieldAddress, false},
    {"MIME-Version", kFieldContent, false},
    {"Content-Type", kFieldContent, false},
    {"Content-Transfer-Encoding", kFieldContent, false},
    {"Content-ID", kFieldContent, false},
    {"Content-Description", kFieldContent, false},
    {"Content-Disposition", kFieldContent, false},
    {"Content-Language", kFieldContent, false},
    {"Content-MD5", kFieldContent, false},
    {"Content-Location", kFieldContent, false},
    {"Content-Base", kFieldContent, false},
    {"Content-Length", kFieldContent, false},
    {"Disposition-Notification-To", kFieldAddress, false},
    {"Errors-To", kFieldAddress, false},
    {"X-Priority", kFieldOther, false},
    {"X-MSMail-Priority", kFieldOther, false},
    {"X-Originating-IP", kFieldTrace, false},
    {"List-Id", kFieldOther, false},
    {"List-Unsubscribe", kFieldOther, false},
    {"List-Post", kFieldOther, false},
    {"List-Help", kFieldOther, false},
    {"Precedence", kFieldOther, false},
    {"Delivered-To", kFieldTrace, false},
    {"X-Original-To", kFieldTrace, false},
    {"Thread-Topic", kFieldInformational, false},
    {"Thread-Index", kFieldInformational, false},
    {"User-Agent", kFieldOther, false},
    {"Auto-Submitted", kFieldOther, false},
    {"Return-Receipt-To", kFieldAddress, false},
    {"(other field)", kFieldOther, false},
    {"(end of header)", 0, false},
    {"(end of input)", 0, false},
};

}  // namespace

MsgFieldId MsgFieldsX::FieldId(std::string_view name) {
    for (int32_t id = 0; id < kKnownFieldCount; ++id)
        if (CompareIgnoreCase(name, kFieldTable[id].name) == 0)
            return static_cast<MsgFieldId>(id);
    return MsgFieldId::kOther;
}

const char *MsgFieldsX::FieldName(int32_t id) {
    return id >= 0 && id < kFieldIdCount ? kFieldTable[id].name : "";
}

bool MsgFieldsX::IsInCategory(int32_t id, uint32_t mask) {
    return id >= 0 && id < kFieldIdCount && (kFieldTable[id].categories & mask) != 0;
}

bool MsgFieldsX::KeepWhenEmpty(int32_t id) { return id >= 0 && id < kFieldIdCount && kFieldTable[id].keepWhenEmpty; }

void MsgFields::Add(int32_t id, std::string_view value) {
    if (!InRange(id))
        return;
    Slot &slot = slots_[id];
    // Two To fields with ann and bob end up as ann bob. A present but empty value counts as
    // present, so text added to it starts with a blank.
    if (slot.value) {
        slot.value->push_back(' ');
        slot.value->append(value);
    } else {
        slot.value.emplace(value);
    }
    slot.flag = false;
}

void MsgFields::Set(int32_t id, std::string_view value, bool flag) {
    if (!InRange(id))
        return;
    // The new value must not point into this slot's own text: emplace destroys the old string
    // before building the new one.
    slots_[id].value.emplace(value);
    slots_[id].flag = flag;
}

const std::string &MsgFields::Get(int32_t id) const {
    static const std::string kEmpty;
    return Has(id) ? *slots_[id].value : kEmpty;
}

bool MsgFields::Find(int32_t id, std::string &out) const {
    if (!Has(id))
        return false;
    out = *slots_[id].value;
    return true;
}

void MsgFields::Remove(int32_t id) {
    // Only the value goes; the slot's flag stays as it was until the next Add or Set.
    if (InRange(id))
        slots_[id].value.reset();
}

void MsgFields::Restrict(uint32_t mask) {
    // With kFieldInformational as the mask, an empty Subject stays but an empty Date goes. The two
    // end ids have no category, so they are cleared under every mask.
    for (int32_t id = 0; id < kFieldIdCount; ++id)
        if (!MsgFieldsX::IsInCategory(id, mask) || (!MsgFieldsX::KeepWhenEmpty(id) && IsEmpty(id)))
            Remove(id);
}

std::string MsgFields::GetJoined(int32_t id) {
    constexpr std::string_view kDelimiters = ", \t\r\n";
    // Blanks split tokens as commas do, and quotes mean nothing special: ann bob, cy becomes
    // ann,bob,cy. An absent field becomes present with an empty value, since the result is stored
    // either way.
    const std::string value = Get(id);
    std::string joined;
    size_t i = 0;
    while (i < value.size()) {
        const size_t start = value.find_first_not_of(kDelimiters, i);
        if (start == std::string::npos)
            break;
        size_t end = value.find_first_of(kDelimiters, start);
        if (end == std::string::npos)
            end = value.size();
        if (!joined.empty())
            joined.push_back(',');
        joined.append(value, start, end - start);
        i = end;
    }
    Set(id, joined, true);
    return joined;
}

bool MSGScanner::ReadLine() {
    if (held_)
        return true;
    // A final line feed is not followed by an empty line: the input A: 1 with one line feed ends
    // in kEndOfInput, and only a second line feed gives kEndOfBlock.
    if (at_ >= input_.size())
        return false;
    const size_t lf = input_.find('\n', at_);
    const size_t end = lf == std::string_view::npos ? input_.size() : lf;
    size_t textEnd = end;
    if (lf != std::string_view::npos && textEnd > at_ && input_[textEnd - 1] == '\r')
        --textEnd;
    // Bytes past kMaxLine are dropped, not passed on as another line, since at_ moves beyond the
    // whole line.
    const size_t keep = std::min(textEnd - at_, kMaxLine);
    line_.assign(input_.substr(at_, keep));
    at_ = lf == std::string_view::npos ? input_.size() : lf + 1;
    held_ = true;
    ++lineCount_;
    return true;
}

bool MSGScanner::NextIsContinuation() {
    // A line of blanks alone is a continuation too, not the end of the block. The line stays held
    // for the next reader.
    return ReadLine() && !line_.empty() && (line_[0] == ' ' || line_[0] == '\t');
}

MsgFieldId MSGScanner::Next(std::string *name) {
    if (phase_ == 2)
        return MsgFieldId::kEndOfBlock;
    for (;;) {
        if (phase_ == 1) {
            ConsumeLine();
            while (NextIsContinuation())
                ConsumeLine();
            phase_ = 0;
        }
        if (!ReadLine())
            return MsgFieldId::kEndOfInput;
        if (line_.empty()) {
            // Nothing has been read beyond the empty line, so Position now gives the offset of the
            // first body byte.
            ConsumeLine();
            phase_ = 2;
            return MsgFieldId::kEndOfBlock;
        }
        phase_ = 1;
        const size_t colon = line_.find(':');
        if (colon == std::string::npos)
            continue;  // not a field line: passed over with its continuations
        size_t v = colon + 1;
        while (v < line_.size() && (line_[v] == ' ' || line_[v] == '\t'))
            ++v;
        valueStart_ = v;
        const std::string_view fieldName(line_.data(), colon);
        if (name)
            name->assign(fieldName);
        return MsgFieldsX::FieldId(fieldName);
    }
}

std::string MSGScanner::Value(int mode) {
    std::string value;
    // A value can be taken once after each Next: phase_ goes back to 0 below, so a second call
    // gives an empty string.
    if (phase_ != 1)
        return value;
    value.assign(line_, valueStart_);
    ConsumeLine();
    // Keeps the joined length within the range of int32_t. A continuation that would pass the
    // limit is left out but still consumed, so that Next goes on at a field line.
    constexpr size_t kMaxValue = size_t{std::numeric_limits<int32_t>::max()} - kMaxLine - 2;
    while (NextIsContinuation()) {
        std::string_view more(line_);
        if (mode == 0) {
            const size_t text = more.find_first_not_of(" \t");
            more.remove_prefix(text == std::string_view::npos ? more.size() : text);
        }
        if (value.size() + more.size() + 1 <= kMaxValue) {
            value.push_back(mode == 0 ? ' ' : '\n');
            value.append(more);
        }
        ConsumeLine();
    }
    phase_ = 0;
    // Decoding waits until the lines are joined, so that a fold between two adjacent encoded words
    // is dropped as white space between them.
    if (decodeWords_ && value.find("=?") != std::string::npos)
        return DecodeEncodedWords(value);
    return value;
}

bool MSGScanner::ReadFields(MsgFields &fields) {
    bool seen = false;
    for (;;) {
        const MsgFieldId id = Next();
        if (id == MsgFieldId::kEndOfBlock || id == MsgFieldId::kEndOfInput)
            return seen;
        // Set for unknown fields too: a block with only X-Foo: 1 gives true and leaves fields
        // unchanged.
        seen = true;
        std::string value = Value(0);
        if (id != MsgFieldId::kOther)
            fields.Add(static_cast<int32_t>(id), value);
    }
}
