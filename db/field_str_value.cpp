/*
 * Reads and writes record texts of name=value pairs. For reading, a lexer moves a cursor over the
 * text, the iterator cuts out pairs that borrow its bytes, and ParseFieldStrValues decodes them
 * into owned values until a null pair marks the end. For writing, names are checked and values
 * escaped so that the reader gets the same bytes back. Null and empty values stay distinct
 * throughout: a null pair is not written, while an empty one points at a static byte.
 */
#include "db/field_str_value.h"

#include <array>
#include <cstring>

#include "core/str_printf.h"
#include "platform/xmsg.h"

namespace {

// What an empty value points at: a non-null address with no bytes to read,
// owned by nobody.
const char kEmptyValue[1] = {'\0'};

bool IsNameBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Folds lower case first, so "2f" and "2F" decode alike; -1 marks any other character.
int HexDigit(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z')
        u = static_cast<unsigned char>(u - 'a' + 'A');
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Decodes a value: "%XX" with two hex digits inside the value gives its
// byte, '+' a blank; a '%' without two digits behind it stays as it is.
void DecodeValue(Blob &out, const char *data, size_t n) {
    // A fresh buffer of n bytes is enough because each step reads at least as many bytes as it
    // writes: "a%20b+c" goes in as 7 bytes and comes out as the 5 of "a b c".
    Blob bytes(n);  // decoding never grows a value
    out.Swap(bytes);
    auto *dst = static_cast<unsigned char *>(out.Data());
    size_t written = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = data[i];
        unsigned char byte;
        // Both digits must lie inside the value: with "%4" at its end n - i is 2, so the '%' is
        // copied as it stands and nothing behind the value is read.
        if (c == '%' && n - i > 2 && DecodeHexPair(data[i + 1], data[i + 2], byte)) {
            dst[written++] = byte;
            i += 2;
        } else if (c == '+') {
            dst[written++] = ' ';
        } else {
            dst[written++] = static_cast<unsigned char>(c);
        }
    }
    out.SetSize(written);
}

constexpr char kHex[] = "0123456789ABCDEF";

// Left as they are, '&' would end the value early, '%' could start a hex pair and '+' would read
// back as a blank. '=' needs no escape, since the name ends at the first one.
constexpr bool EscapedInText(unsigned char c) { return c < 0x20 || c == 0x7F || c == '&' || c == '%' || c == '+'; }

// '%' and '+' are allowed because names are never decoded. The control-character test also keeps a
// name from starting with filler or the run opener, which the reader would skip.
void CheckName(std::string_view name) {
    for (char ch : name) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (ch == '=' || ch == '&' || c <= 0x20 || c == 0x7F)
            VTHROW(xmsg(StrPrintf("field name \"%.*s\" cannot be written in a record text: it holds "
                                  "'=', '&', a blank or a control character",
                                  static_cast<int>(name.size()), name.data())));
    }
}

}  // namespace

FieldStrValue::FieldStrValue() = default;

FieldStrValue::FieldStrValue(const char *name, const void *data, size_t length)
    : name_(name ? name : "") {
    BorrowValue(data, length);
}

FieldStrValue::FieldStrValue(const char *name, const char *text) : name_(name ? name : "") {
    BorrowValue(text, text ? std::strlen(text) : 0);
}

FieldStrValue::~FieldStrValue() = default;

void FieldStrValue::Clear() {
    name_.clear();
    value_.Set(nullptr, 0, true);
}

// Null data forces the length to 0, so a null value never claims bytes. The const_cast only fits
// the Blob interface; the false flag marks the bytes as not owned.
void FieldStrValue::BorrowValue(const void *data, size_t length) {
    if (data == nullptr)
        length = 0;
    value_.Set(const_cast<void *>(data), length, false);
}

void FieldStrValue::SetOwnedValue(Blob &&value) { value_.Swap(value); }

void FieldStrValue::SetEmptyValue() { BorrowValue(kEmptyValue, 0); }

// A null text becomes an empty one, so the moves can read *pos_ without a null check. pos_ is set
// from start_, which works because start_ is declared first.
FieldStrValueLexer::FieldStrValueLexer(const char *text, const char *fillerSet)
    : start_(text ? text : kEmptyValue), pos_(start_) {
    for (const char *p = fillerSet ? fillerSet : ""; *p != '\0'; ++p)
        filler_[static_cast<unsigned char>(*p)] = true;
}

const char *FieldStrValueLexer::SkipTo(char c) {
    while (*pos_ != '\0' && *pos_ != c)
        ++pos_;
    return pos_;
}

const char *FieldStrValueLexer::SkipFiller() {
    while (*pos_ != '\0' && filler_[static_cast<unsigned char>(*pos_)])
        ++pos_;
    return pos_;
}

// Loops because filler and runs may alternate. With no closer, SkipTo stops at the terminating
// zero, Advance stays there, and the next round returns.
const char *FieldStrValueLexer::SkipFillerAndRuns() {
    for (;;) {
        SkipFiller();
        if (*pos_ != kFieldStrRunOpener)
            return pos_;
        SkipTo(kFieldStrRunCloser);
        Advance();
    }
}

const char *FieldStrValueLexer::Advance() {
    if (*pos_ != '\0')
        ++pos_;
    return pos_;
}

FieldStrValueIter::FieldStrValueIter(const char *text) : lexer_(text, kFieldStrFiller) {}

// "a=1&b" gives a with "1", then b with an empty value, then a null pair. The returned pair is a
// copy, but its value still points into the text.
FieldStrValue FieldStrValueIter::Next() {
    current_.Clear();
    if (*lexer_.SkipFillerAndRuns() == '\0')
        return current_;

    // The name runs to the next '=' whatever stands before it; blanks in it
    // are dropped, nothing else is removed or decoded.
    const char *nameStart = lexer_.Current();
    // An '&' does not end a name: "b&c=1" is one pair named "b&c".
    const char *nameEnd = lexer_.SkipTo('=');
    std::string name;
    name.reserve(static_cast<size_t>(nameEnd - nameStart));
    for (const char *p = nameStart; p < nameEnd; ++p) {
        if (!IsNameBlank(static_cast<unsigned char>(*p)))
            name.push_back(*p);
    }
    current_.SetName(std::move(name));
    if (*nameEnd == '\0') {
        // The null value is kept for the end of the text; returned here, it would make
        // ParseFieldStrValues stop as if no pair had been read.
        current_.BorrowValue(nameEnd, 0);  // no '=': an empty value, not null
        return current_;
    }

    const char *valueStart = lexer_.Advance();
    const char *valueEnd = lexer_.SkipTo('&');
    current_.BorrowValue(valueStart, static_cast<size_t>(valueEnd - valueStart));
    // Stepping over the '&' puts the next call at the start of a pair; a last value without '&'
    // leaves the cursor on the zero.
    if (*valueEnd == '&')
        lexer_.Advance();
    return current_;
}

// '4' and '1' give 4 * 16 + 1 = 65. out is written only when both digits are valid.
bool DecodeHexPair(char high, char low, unsigned char &out) {
    int h = HexDigit(high), l = HexDigit(low);
    if (h < 0 || l < 0)
        return false;
    out = static_cast<unsigned char>(h * 16 + l);
    return true;
}

void ParseFieldStrValues(const char *text, std::deque<FieldStrValue> &out) {
    if (text == nullptr)
        return;
    FieldStrValueIter iter(text);
    for (FieldStrValue pair = iter.Next(); !pair.IsNull(); pair = iter.Next()) {
        // Decode first, then hand the bytes to the new element: a failed
        // allocation leaves no half-made pair in out, and the decoded bytes
        // are not copied again.
        Blob decoded;
        // An empty value skips decoding, so decoded stays null and the pair gets the static empty
        // value below instead of turning into a null one.
        if (pair.Length() > 0)
            DecodeValue(decoded, pair.Data(), pair.Length());
        FieldStrValue &added = out.emplace_back();
        added.SetName(pair.Name());
        if (decoded.IsNull())
            added.SetEmptyValue();
        else
            added.SetOwnedValue(std::move(decoded));
    }
}

void AppendEscapedFieldStrValue(std::string &out, std::string_view value, FieldStrEscape mode) {
    if (mode == FieldStrEscape::AllBytes) {
        // Each byte takes exactly three characters, a line feed becoming "%0A", so one reservation
        // covers the whole value.
        out.reserve(out.size() + value.size() * 3);
        for (char ch : value) {
            const unsigned char c = static_cast<unsigned char>(ch);
            const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 15]};
            out.append(escaped, 3);
        }
        return;
    }
    // Most bytes of a text stay as they are: they go in runs.
    static constexpr auto kChanged = [] {
        std::array<bool, 256> changed{};
        for (unsigned c = 0; c < 256; ++c)
            changed[c] = c == ' ' || EscapedInText(static_cast<unsigned char>(c));
        return changed;
    }();
    out.reserve(out.size() + value.size());
    size_t run = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (!kChanged[c])
            continue;
        // run is the start of the bytes not yet copied. For "a b&c" this copies "a" and then "b",
        // each followed by its replacement, and the append after the loop adds "c", giving
        // "a+b%26c".
        out.append(value.data() + run, i - run);
        run = i + 1;
        if (c == ' ') {
            out.push_back('+');
        } else {
            const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 15]};
            out.append(escaped, 3);
        }
    }
    // Copies what follows the last changed byte, or the whole value when nothing needed escaping.
    out.append(value.data() + run, value.size() - run);
}

std::string EscapeFieldStrValue(std::string_view value, FieldStrEscape mode) {
    std::string out;
    AppendEscapedFieldStrValue(out, value, mode);
    return out;
}

void AppendFieldStrValue(std::string &out, std::string_view name, std::string_view value,
                         FieldStrEscape mode) {
    // Checked before anything is appended, so a refused name leaves out as it was.
    CheckName(name);
    out.append(name);
    out.push_back('=');
    AppendEscapedFieldStrValue(out, value, mode);
    out.push_back('&');
}

void AppendFieldStrValue(std::string &out, const FieldStrValue &pair, FieldStrEscape mode) {
    // An empty value is not null and is still written, as "name=&".
    if (pair.IsNull())
        return;
    AppendFieldStrValue(out, pair.NameRef(), pair.Value(), mode);
}

std::string FieldStrValuesText(const std::deque<FieldStrValue> &pairs) {
    std::string out;
    for (const FieldStrValue &pair : pairs)
        AppendFieldStrValue(out, pair);
    return out;
}
