// Url-encoded record text: a zero-terminated run of name=value pairs, each
// value url-encoded and ended by '&'. Dump files, the initial records of
// schema files and the text forms of posting carry records this way.
//
// Names are taken as written (never decoded; blanks dropped); values are
// decoded and never trimmed. A value may be an empty text or absent (SQL
// NULL): an absent value has no data pointer at all.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

#include "core/blob.h"

// One pair of a record. The value bytes are either owned (pairs made by
// ParseFieldStrValues) or borrowed: a borrowed value's bytes must outlive
// the pair and every copy that still borrows them.
class FieldStrValue {
public:
    // Empty name, null value.
    FieldStrValue();
    // The value refers to length bytes at data without copying them; null
    // data gives a null pair.
    FieldStrValue(const char *name, const void *data, size_t length);
    // As above, the value being the bytes of a zero-terminated text.
    FieldStrValue(const char *name, const char *text);
    FieldStrValue(const FieldStrValue &) = default;
    FieldStrValue &operator=(const FieldStrValue &) = default;
    virtual ~FieldStrValue();

    std::string Name() const { return name_; }
    const std::string &NameRef() const noexcept { return name_; }
    uint32_t Length() const noexcept { return value_.Size(); }
    const char *Data() const noexcept { return static_cast<const char *>(value_.Data()); }
    std::string_view Value() const noexcept { return value_.View(); }
    bool IsNull() const noexcept { return value_.IsNull(); }
    // Name empty, value null.
    void Clear();

    void SetName(std::string name) { name_ = std::move(name); }
    // Borrows length bytes at data (null data: a null value).
    void BorrowValue(const void *data, size_t length);
    // Takes over the bytes of value (swapped in, nothing is copied).
    void SetOwnedValue(Blob &&value);
    // An empty, non-null value that owns nothing.
    void SetEmptyValue();

    // The SQL type the value is bound as in place of its column's (0, the
    // default: the column's), on a driver that keeps each value in the type
    // it is given (SQLite); servers convert a number to the column's type,
    // and take texts and bytes as given. A BIGINT value is decimal digits, a DOUBLE value the
    // text ExactDoubleText writes.
    int32_t BindType() const noexcept { return bindType_; }
    void SetBindType(int32_t sqlType) noexcept { bindType_ = sqlType; }

private:
    std::string name_;
    Blob value_;
    int32_t bindType_ = 0;
};

// A cursor over a zero-terminated text it does not own. Moves never pass
// the terminating zero.
class FieldStrValueLexer {
public:
    FieldStrValueLexer(const char *text, const char *fillerSet);

    // Forward until the position stands on c or on the terminating zero.
    const char *SkipTo(char c);
    // Forward over filler bytes.
    const char *SkipFiller();
    // Filler and runs from the run opener to the run closer (closer
    // included); a run without its closer ends the text.
    const char *SkipFillerAndRuns();
    // One byte forward (not past the terminating zero).
    const char *Advance();
    const char *Current() const noexcept { return pos_; }
    const char *Start() const noexcept { return start_; }

private:
    const char *start_;
    const char *pos_;
    std::array<bool, 256> filler_{};
};

// The filler skipped before each pair: line breaks, TAB and blank (a dump
// ends each line with LF and each record with ESC LF).
inline constexpr char kFieldStrFiller[] = "\n\r\t ";
// A run from the opener to the closer is skipped where filler may stand;
// the dump never writes either byte at the start of a pair.
inline constexpr char kFieldStrRunOpener = '\x01';
inline constexpr char kFieldStrRunCloser = '\x02';

// Reads the pairs of a text one by one; the pairs borrow the text.
class FieldStrValueIter {
public:
    explicit FieldStrValueIter(const char *text);
    // The next pair, or a null pair when the text has no further pair.
    FieldStrValue Next();

private:
    FieldStrValueLexer lexer_;
    FieldStrValue current_;
};

// True, and the byte in out, when both characters are hexadecimal digits.
bool DecodeHexPair(char high, char low, unsigned char &out);

// Appends the text's pairs, values decoded and owned, at the end of out
// (out is not cleared). Nothing in the text is an error. A null text
// appends nothing.
void ParseFieldStrValues(const char *text, std::deque<FieldStrValue> &out);

// How a value is escaped for the record text.
enum class FieldStrEscape {
    // '&', '%', '+', bytes below 0x20 and 0x7F become %XX, a blank '+',
    // every other byte stays (UTF-8 and '=' included).
    Text,
    // Every byte becomes %XX: binary values.
    AllBytes,
};

std::string EscapeFieldStrValue(std::string_view value, FieldStrEscape mode = FieldStrEscape::Text);
// Appends the escaped value alone.
void AppendEscapedFieldStrValue(std::string &out, std::string_view value, FieldStrEscape mode = FieldStrEscape::Text);

// Appends name '=' escaped-value '&'. Raises xmsg for a name that would not
// read back as itself: one holding '=', '&', a blank, a line break or
// another control byte.
void AppendFieldStrValue(std::string &out, std::string_view name, std::string_view value,
                         FieldStrEscape mode = FieldStrEscape::Text);
// The same for a pair; a null pair writes nothing, so it reads back absent.
void AppendFieldStrValue(std::string &out, const FieldStrValue &pair,
                         FieldStrEscape mode = FieldStrEscape::Text);
// The record text of pairs, in order, null pairs left out.
std::string FieldStrValuesText(const std::deque<FieldStrValue> &pairs);
