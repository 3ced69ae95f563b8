/*
 * Keeps the section list of a parsed message in step with its stored text and with the message
 * bytes. Reading turns number and text lines into sections, and writing puts the same eleven lines
 * per section back in the same order, so both sides have to change together. Removing a section
 * checks the index against the image first, then moves the bytes and shifts the later offsets by
 * the same amount. The boundary for composing comes from a process-wide clock that can be
 * replaced.
 */
#include "mime/mime_index.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>

#include "core/str_printf.h"
#include "platform/kernel.h"
#include "platform/xmsg.h"

// The parameters take encoding before disposition, while the members and the index text have
// disposition first. Both are int32_t, so a call with the two swapped still compiles.
MimeSection::MimeSection(int32_t kind_, uint32_t start_, uint32_t length_, int32_t encoding_, int32_t disposition_,
                         int32_t depth_, bool alternative_, std::string fileName_, std::string description_,
                         std::string contentType_, std::string charset_, std::string dispositionParam_)
    : kind(kind_), start(start_), length(length_), disposition(disposition_), encoding(encoding_),
      alternative(alternative_), depth(depth_), fileName(std::move(fileName_)), description(std::move(description_)),
      contentType(std::move(contentType_)), charset(std::move(charset_)),
      dispositionParam(std::move(dispositionParam_)) {}

// Copies everything and then overwrites three values, so file name, encoding, charset and the
// in-memory disposition parameter carry over. The parser uses it to give a leaf a new range when a
// uuencoded block follows it.
MimeSection::MimeSection(const MimeSection &section, int32_t depth_, uint32_t start_, uint32_t length_)
    : MimeSection(section) {
    depth = depth_;
    start = start_;
    length = length_;
}

std::string MimeSection::MediaType() const {
    const size_t slash = contentType.find('/');
    return slash == std::string::npos ? contentType : contentType.substr(0, slash);
}

std::string MimeSection::Subtype() const {
    const size_t slash = contentType.find('/');
    return slash == std::string::npos ? contentType : contentType.substr(slash + 1);
}

namespace {

// The lines of an index text, one at a time; a CR before the line feed is
// not part of the line.
class IndexLines {
public:
    explicit IndexLines(std::string_view text) : text_(text) {}

    bool Read(std::string_view &line) {
        if (at_ >= text_.size())
            return false;
        const size_t lf = text_.find('\n', at_);
        const size_t end = lf == std::string_view::npos ? text_.size() : lf;
        line = text_.substr(at_, end - at_);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        at_ = lf == std::string_view::npos ? text_.size() : lf + 1;
        return true;
    }
    // Lines not yet read.
    size_t Remaining() const {
        if (at_ >= text_.size())
            return 0;
        const std::string_view rest = text_.substr(at_);
        // A last line without a line feed counts too: "a\nb" and "a\nb\n" both give 2. The early
        // return keeps back() off an empty view.
        return static_cast<size_t>(std::count(rest.begin(), rest.end(), '\n')) + (rest.back() == '\n' ? 0 : 1);
    }

private:
    std::string_view text_;
    size_t at_ = 0;
};

// The leading integer of a line (optional sign, digits), saturated to the
// 64-bit range; 0 when it has none.
int64_t LeadingInteger(std::string_view line) {
    size_t i = 0;
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-'))
        negative = line[i++] == '-';
    uint64_t value = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        if (value > (uint64_t{1} << 62))
            value = uint64_t{1} << 62;  // saturated: far beyond every field's range
        else
            value = value * 10 + static_cast<unsigned>(line[i] - '0');
    }
    const int64_t v = static_cast<int64_t>(std::min<uint64_t>(value, uint64_t{1} << 62));
    return negative ? -v : v;
}

// A number line of a record: 0 when missing, negative values raised to 0.
int64_t ReadNumber(IndexLines &lines) {
    std::string_view line;
    if (!lines.Read(line))
        return 0;
    return std::max<int64_t>(0, LeadingInteger(line));
}

uint32_t ReadOffset(IndexLines &lines, const char *what) {
    const int64_t value = ReadNumber(lines);
    // Offsets are stored in 32 bits, and the cast below would wrap a larger number: 4294967297
    // would become 1.
    if (value > std::numeric_limits<uint32_t>::max())
        VTHROW(xmsg(StrPrintf("message index: section %s %lld is beyond 4 GiB", what, static_cast<long long>(value))));
    return static_cast<uint32_t>(value);
}

// Reads the lines in the order WriteSection puts them out. Codes above the known range are lowered
// to the highest one, so kind 9 becomes 2 (a leaf) and encoding 12 becomes 6 (raw). Number lines
// that run out read as 0 and replace the member defaults; text lines that run out leave the
// strings empty.
void ReadSection(IndexLines &lines, MimeSection &s) {
    s.kind = static_cast<int32_t>(std::min<int64_t>(ReadNumber(lines), 2));
    s.start = ReadOffset(lines, "start");
    s.length = ReadOffset(lines, "length");
    s.disposition = static_cast<int32_t>(std::min<int64_t>(ReadNumber(lines), 1));
    s.encoding = static_cast<int32_t>(std::min<int64_t>(ReadNumber(lines), 6));
    s.alternative = ReadNumber(lines) != 0;
    s.depth = static_cast<int32_t>(std::min<int64_t>(ReadNumber(lines), std::numeric_limits<int32_t>::max()));
    std::string *texts[] = {&s.fileName, &s.description, &s.contentType, &s.charset};
    for (std::string *text : texts) {
        std::string_view line;
        if (!lines.Read(line))
            break;
        text->assign(line);
    }
}

// A text field on one line: line ends and NULs become blanks.
void WriteTextLine(std::string &out, std::string_view text) {
    const size_t at = out.size();
    out.append(text);
    // A field has exactly one line, so a line feed left inside a file name would shift all lines
    // after it on reading. The scan starts at the appended text, because the line feeds before it
    // separate earlier fields.
    for (size_t i = at; i < out.size(); ++i)
        if (out[i] == '\r' || out[i] == '\n' || out[i] == '\0')
            out[i] = ' ';
    out.push_back('\n');
}

void WriteNumberLine(std::string &out, int64_t value) {
    out.append(std::to_string(value));
    out.push_back('\n');
}

void WriteSection(std::string &out, const MimeSection &s) {
    WriteNumberLine(out, s.kind);
    WriteNumberLine(out, s.start);
    WriteNumberLine(out, s.length);
    WriteNumberLine(out, s.disposition);
    WriteNumberLine(out, s.encoding);
    WriteNumberLine(out, s.alternative ? 1 : 0);
    WriteNumberLine(out, s.depth);
    WriteTextLine(out, s.fileName);
    WriteTextLine(out, s.description);
    WriteTextLine(out, s.contentType);
    WriteTextLine(out, s.charset);
}

}  // namespace

void MimeIndex::ReadText(std::string_view text) {
    IndexLines lines(text);
    std::string_view line;
    if (!lines.Read(line) || LeadingInteger(line) != kVersion)
        return;
    if (!lines.Read(line))
        return;
    const int64_t count = LeadingInteger(line);
    if (count <= 0)
        return;
    std::string_view boundary;
    if (!lines.Read(boundary))
        return;
    // A record cut short reads as zeros, but a count beyond the lines the
    // text still has would only build empty records by the million.
    if (static_cast<uint64_t>(count) > lines.Remaining())
        VTHROW(xmsg(StrPrintf("message index: %lld sections announced, but only %zu lines follow",
                              static_cast<long long>(count), lines.Remaining())));
    // Sections are collected aside and joined to the index only after all are read. An offset
    // refused in the middle thus leaves the list and the boundary as they were.
    SectionList sections;
    for (int64_t i = 0; i < count; ++i) {
        MimeSection s;
        ReadSection(lines, s);
        sections.push_back(std::move(s));
    }
    boundary_.assign(boundary);
    sections_.splice(sections_.end(), sections);
}

std::string MimeIndex::WriteText() const {
    std::string out;
    WriteNumberLine(out, kVersion);
    WriteNumberLine(out, static_cast<int64_t>(sections_.size()));
    WriteTextLine(out, boundary_);
    for (const MimeSection &s : sections_)
        WriteSection(out, s);
    return out;
}

void MimeIndex::CheckAgainst(uint64_t length) const {
    size_t i = 0;
    for (const MimeSection &s : sections_) {
        // Testing start first keeps length - start from wrapping. In a 100-byte image, start 90
        // with length 20 fails because 20 is more than the 10 bytes left.
        if (s.start > length || s.length > length - s.start)
            VTHROW(xmsg(StrPrintf("message index does not fit the message: section %zu (bytes %u to %llu) "
                                  "lies beyond its %llu bytes",
                                  i, s.start, static_cast<unsigned long long>(uint64_t{s.start} + s.length),
                                  static_cast<unsigned long long>(length))));
        ++i;
    }
}

// The checks come before the memmove, so a refusal leaves image and index as they were. If the
// section before ends at 50, this one covers 60 to 100 and the next starts at 110, then 50 bytes
// are cut and the next one starts at 60: the gap after the section stays. For section 0 the cut
// begins at byte 0.
void MimeIndex::RemoveSection(char *bytes, uint32_t &length, int64_t i) {
    if (i < 0 || static_cast<uint64_t>(i) >= sections_.size())
        VTHROW(xmsg(StrPrintf("section %lld cannot be removed: the message has %zu sections",
                              static_cast<long long>(i), sections_.size())));
    CheckAgainst(length);
    auto target = std::next(sections_.begin(), static_cast<ptrdiff_t>(i));
    if (target->kind == static_cast<int32_t>(SectionKind::kContainer))
        VTHROW(xmsg(StrPrintf("section %lld is a container of parts and cannot be removed on its own",
                              static_cast<long long>(i))));
    const uint64_t previousEnd = i == 0 ? 0 : uint64_t{std::prev(target)->start} + std::prev(target)->length;
    const uint64_t end = uint64_t{target->start} + target->length;
    if (target->start < previousEnd)
        VTHROW(xmsg(StrPrintf("message index is damaged: section %lld starts before the end of the one before it",
                              static_cast<long long>(i))));
    // With each later start at or beyond end, taking cut from it further down cannot go below
    // zero.
    for (auto later = std::next(target); later != sections_.end(); ++later)
        if (later->start < end)
            VTHROW(xmsg(StrPrintf("message index is damaged: a section after %lld starts inside it",
                                  static_cast<long long>(i))));
    // An empty part starts on the next delimiter line: the line end before
    // it ended the part's header and is the one that delimiter needs, so it
    // stays (without it the next part would join the one before).
    uint64_t cutEnd = end;
    // If the section before ends at 50 and the delimiter stands at 80 with CR LF at 78 and 79, the
    // cut stops at 78 and takes 28 bytes. The comparisons with previousEnd keep the step back out
    // of the section before.
    if (target->length == 0 && end + 2 <= length && bytes[end] == '-' && bytes[end + 1] == '-' &&
        end > previousEnd && bytes[end - 1] == '\n')
        cutEnd = end - (end - 1 > previousEnd && bytes[end - 2] == '\r' ? 2 : 1);
    const uint64_t cut = cutEnd - previousEnd;
    std::memmove(bytes + previousEnd, bytes + cutEnd, length - cutEnd);
    length = static_cast<uint32_t>(length - cut);
    for (auto later = std::next(target); later != sections_.end(); ++later)
        later->start = static_cast<uint32_t>(later->start - cut);
    sections_.erase(target);
}

// The index text is replaced last, so it stays as it was when reading or removal throws. A text of
// another version reads as no sections, which puts every i out of range, so it is not overwritten
// with an empty index.
void RemoveMimeSection(std::string &indexText, char *bytes, uint32_t &length, int64_t i) {
    MimeIndex index;
    index.ReadText(indexText);
    index.RemoveSection(bytes, length, i);
    indexText = index.WriteText();
}

std::string StripPath(std::string_view fileName) {
    for (char separator : {'\\', '/', ':'}) {
        const size_t at = fileName.rfind(separator);
        if (at != std::string_view::npos)
            return std::string(fileName.substr(at + 1));
    }
    return std::string(fileName);
}

namespace {

// The packed fields are wide enough for their values: milliseconds take 10 bits, seconds and
// minutes 6 each. The time 13:30:15.250 gives 13 << 22 | 30 << 16 | 15 << 10 | 250 = 56507642.
// When LocalTime fails, date and time stay 0 and only the ticks differ.
BoundaryClock SystemBoundaryClock() {
    BoundaryClock clock{GetTickCount(), 0, 0};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    if (LocalTime(now.tv_sec, local)) {
        clock.packedDate = static_cast<uint32_t>((local.tm_year + 1900) * 512 + (local.tm_mon + 1) * 32 + local.tm_mday);
        clock.packedTime = static_cast<uint32_t>(local.tm_hour) << 22 | static_cast<uint32_t>(local.tm_min) << 16 |
                           static_cast<uint32_t>(local.tm_sec) << 10 | static_cast<uint32_t>(now.tv_nsec / 1000000);
    }
    return clock;
}

BoundaryClockSource gBoundaryClock = &SystemBoundaryClock;

}  // namespace

BoundaryClockSource SetBoundaryClockSource(BoundaryClockSource source) {
    BoundaryClockSource old = gBoundaryClock;
    // Null puts the system clock back, so ComposeBoundary can call the pointer without a check.
    // The old source is returned so that a caller can restore it.
    gBoundaryClock = source ? source : &SystemBoundaryClock;
    return old;
}

const std::string &MimeIndex::ComposeBoundary() {
    // The new boundary is kept in boundary_, so later calls return the same text and WriteText
    // stores it.
    if (boundary_.empty()) {
        const BoundaryClock clock = gBoundaryClock();
        // "=_" never occurs in base64 or quoted-printable text.
        boundary_ = StrPrintf("=_VelmorPart_%08X.%08X.%08X", clock.ticks, clock.packedDate, clock.packedTime);
    }
    return boundary_;
}
