/*
 * Builds column values, moves bytes into them and renders them as text. MakeFieldValue picks the
 * value class from the SQL type, and bytes then enter through SetData or CopyData. The text
 * functions interpret those bytes by the C type SqlCType gives for the field, so field and buffer
 * must agree. FieldValueText groups and shortens for display, while FieldValueDumpText keeps the
 * digits and pads dates. Both give empty text for NULL, so a caller that must tell NULL from an
 * empty value asks IsNull first, as FieldAssignList does.
 */
#include "db/field_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <cstdio>
#include <new>

#include "core/decimal_text.h"
#include "platform/xmsg.h"

namespace {
constexpr const char *kShortSeparator = ",";
constexpr const char *kLongSeparator = ", ";

// Allocates at least one byte, so a value of length 0 still has a non-null pointer and is not
// taken for NULL by SetData.
unsigned char *NewBytes(size_t n, bool zeroed) {
    auto *p = new unsigned char[n ? n : 1];
    if (zeroed)
        std::memset(p, 0, n ? n : 1);
    return p;
}

// The bytes of a value up to its first zero byte, never beyond its length.
std::string_view UpToNul(const FieldValueBase &v, size_t limit) {
    const char *p = static_cast<const char *>(v.Data());
    size_t n = std::min<size_t>(v.Length(), limit);
    const void *z = std::memchr(p, 0, n);
    return {p, z ? size_t(static_cast<const char *>(z) - p) : n};
}

// Succeeds only when the buffer is exactly as long as T; otherwise out stays unset and must not be
// used. The memcpy spares the buffer from having to be aligned for T.
template <class T>
bool Read(const FieldValueBase &v, T &out) {
    if (v.IsNull() || v.Length() != sizeof(T))
        return false;
    std::memcpy(&out, v.Data(), sizeof(T));
    return true;
}

template <class T>
std::string Digits(T n) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    return std::string(buf, r.ptr);
}

// Floating point in the fewest digits that read back to the same value,
// written as plain digits without an exponent.
template <class T>
std::string ExactDigits(T x) {
    // Without a precision argument to_chars writes the shortest digits that round-trip, so only
    // the point has to be moved afterwards.
    char sci[64];
    const auto r = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific);
    const std::string_view text(sci, size_t(r.ptr - sci));
    const size_t e = text.find('e');
    if (e == std::string_view::npos)  // inf or nan
        return std::string(text);
    // d1.d2...dn e exp stands for d1 d2 ... dn * 10^(exp - n + 1).
    char digits[64];
    size_t n = 0;
    const bool negative = text[0] == '-';
    for (size_t i = negative ? 1 : 0; i < e; ++i)
        if (text[i] != '.')
            digits[n++] = text[i];
    int exp = 0;
    // from_chars accepts a '-' but not a '+', so a plus sign is stepped over first.
    const char *expStart = text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0);
    std::from_chars(expStart, text.data() + text.size(), exp);
    // The number of digits before the point. 1234.5 arrives as 1.2345e+03, so n is 5 and pointAt
    // 4, which splits 12345 into 1234 and 5.
    const int pointAt = exp + 1;
    std::string out;
    out.reserve(n + size_t(std::abs(pointAt)) + 3);
    if (negative)
        out.push_back('-');
    // Zeros go between the point and the digits: 1.25e-03 has pointAt -2 and becomes "0." + "00" +
    // "125".
    if (pointAt <= 0) {
        out.append("0.");
        out.append(size_t(-pointAt), '0');
        out.append(digits, n);
    } else if (size_t(pointAt) >= n) {
        out.append(digits, n);
        // Zeros fill up to the point: 1.5e+03 has two digits and pointAt 4, giving 1500.
        out.append(size_t(pointAt) - n, '0');
    } else {
        out.append(digits, size_t(pointAt));
        out.push_back('.');
        out.append(digits + pointAt, n - size_t(pointAt));
    }
    return out;
}

// The display conversions: %g for REAL columns, %f for FLOAT and DOUBLE.
std::string Printed(bool isFloat, double x) {
    // The largest double takes 309 digits before the point under %f; with a sign, the point and
    // six decimals that still fits.
    char buf[400];
    int n = isFloat ? std::snprintf(buf, sizeof buf, "%g", x) : std::snprintf(buf, sizeof buf, "%f", x);
    // snprintf returns a negative number on failure and the untruncated length on overflow; the
    // clamp keeps both within what buf holds.
    return std::string(buf, size_t(std::clamp(n, 0, int(sizeof buf) - 1)));
}

std::string JoinDate(int year, unsigned month, unsigned day) {
    return std::to_string(year) + '-' + std::to_string(month) + '-' + std::to_string(day);
}
std::string JoinTime(unsigned hour, unsigned minute, unsigned second) {
    return std::to_string(hour) + ':' + std::to_string(minute) + ':' + std::to_string(second);
}

std::string IsoDate(const DATE_STRUCT &d) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year), unsigned(d.month), unsigned(d.day));
    return buf;
}
std::string IsoTime(unsigned hour, unsigned minute, unsigned second) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", hour, minute, second);
    return buf;
}
std::string IsoTimestamp(const TIMESTAMP_STRUCT &t) {
    std::string out = IsoDate(DATE_STRUCT{t.year, t.month, t.day}) + ' ' + IsoTime(t.hour, t.minute, t.second);
    // The fraction counts billionths of a second, so it is padded to nine digits before trailing
    // zeros go: 120000 becomes .000120000, then .00012. The loop needs a nonzero digit to stop at,
    // which this test guarantees; a zero fraction writes no point at all.
    if (t.fraction != 0) {
        char buf[16];
        std::snprintf(buf, sizeof buf, ".%09u", unsigned(t.fraction));
        std::string f = buf;
        while (f.back() == '0')
            f.pop_back();
        out += f;
    }
    return out;
}
}  // namespace

// The accessors dereference value_ unchecked, so a constructor has to give it a Blob, even for a
// value that is still NULL.
FieldValueBase::FieldValueBase() : value_(new Blob()) {}
FieldValueBase::FieldValueBase(const Field &field) : field_(field), value_(new Blob()) {}
FieldValueBase::~FieldValueBase() = default;

// A null pointer forces the length to 0, so a NULL value never claims bytes. The buffer passes to
// the Blob, and the caller must not free it.
void FieldValueBase::SetData(void *bytes, size_t length) {
    if (!bytes)
        length = 0;
    value_->Set(bytes, length, true);
}

void FieldValueBase::CopyData(const void *bytes, size_t length) {
    if (!bytes) {
        SetData(nullptr, 0);
        return;
    }
    Blob &b = *value_;
    const char *own = static_cast<const char *>(b.Data());
    const char *src = static_cast<const char *>(bytes);
    // True when the source lies partly or wholly inside this value's own buffer. memcpy may not be
    // used on overlapping ranges, so such a copy takes the path through a new buffer.
    bool overlaps = own && src < own + b.Capacity() && own < src + length;
    if (own && b.IsOwner() && !overlaps && length > 0 && length <= b.Capacity()) {
        // Refilling a value with as many bytes or fewer reuses its buffer.
        std::memcpy(b.Data(), bytes, length);
        b.SetSize(length);
        return;
    }
    // The copy is finished before SetData replaces the old buffer, so a source inside that buffer
    // is still readable here. Length 0 also comes this way and yields an empty value, not NULL.
    unsigned char *p = NewBytes(length, false);
    if (length)
        std::memcpy(p, bytes, length);
    SetData(p, length);
}

// The stored length counts the terminating zero: "abc" has length 4 and an empty text length 1,
// which keeps it apart from NULL.
FieldString::FieldString(const Field &field, const char *text) : FieldValueBase(field) {
    if (text)
        CopyData(text, std::strlen(text) + 1);
}

// The view needs no terminator of its own; one is added here. Zero bytes inside the view are
// stored too, though text readers stop at the first.
FieldString::FieldString(const Field &field, std::string_view text) : FieldValueBase(field) {
    unsigned char *p = NewBytes(text.size() + 1, false);
    std::memcpy(p, text.data(), text.size());
    p[text.size()] = 0;
    SetData(p, text.size() + 1);
}

Ptr<FieldValueBase> MakeFieldValue(const char *name, int32_t sqlType, int32_t size) {
    Field f(name, sqlType, size, nullptr);
    const size_t bytes = size > 0 ? size_t(size) : 0;
    auto blobOf = [&](size_t n) {
        auto *v = new FieldBlob(f);
        v->SetData(NewBytes(n, true), n);
        return Ptr<FieldValueBase>(v);
    };
    switch (sqlType) {
    case sqltype::LongVarChar:
    case sqltype::VarBinary:
    case sqltype::LongVarBinary:
        // The size must be cleared before the value is built, because the value keeps its own copy
        // of the field. No buffer is attached, so the value starts as NULL.
        f.SetSize(0);
        return Ptr<FieldValueBase>(new FieldBlob(f));
    case sqltype::VarChar: return Ptr<FieldValueBase>(new FieldString(f));
    case sqltype::Char:
    case sqltype::Numeric:
    case sqltype::Decimal: {
        auto *v = new FieldString(f);
        // One byte beyond the column size leaves room for a terminating zero: a CHAR of size 10
        // gets 11 bytes. Being zeroed, the value reads as empty text until it is filled.
        v->SetData(NewBytes(bytes + 1, true), bytes + 1);
        return Ptr<FieldValueBase>(v);
    }
    // The cast selects the constructor that takes a value; a bare 0 would convert equally well to
    // the pointer one and be ambiguous. The value starts as a non-null zero of full width.
    case sqltype::BigInt: return Ptr<FieldValueBase>(new FieldBigInt(f, int64_t(0)));
    case sqltype::Binary:
        if (bytes == 0)  // unknown width: read as a variable-length value
            return Ptr<FieldValueBase>(new FieldBlob(f));
        return blobOf(bytes);
    // A bit takes at least one byte even when the column reports no size.
    case sqltype::Bit: return blobOf(std::max<size_t>(bytes, 1));
    case sqltype::TinyInt: return Ptr<FieldValueBase>(new FieldTinyInt(f, (unsigned char)0));
    case sqltype::SmallInt: return Ptr<FieldValueBase>(new FieldSmallInt(f, short(0)));
    case sqltype::Integer: return Ptr<FieldValueBase>(new FieldInteger(f, int32_t(0)));
    case sqltype::Real: return Ptr<FieldValueBase>(new FieldReal(f, 0.0f));
    case sqltype::Float:
    case sqltype::Double: return Ptr<FieldValueBase>(new FieldDouble(f, 0.0));
    case sqltype::Date: return Ptr<FieldValueBase>(new FieldDate(f, DATE_STRUCT{}));
    case sqltype::Time: return Ptr<FieldValueBase>(new FieldTime(f, TIME_STRUCT{}));
    case sqltype::Timestamp: return Ptr<FieldValueBase>(new FieldTimestamp(f, TIMESTAMP_STRUCT{}));
    default:
        // A type the layer does not know: its bytes are read whole, whatever
        // their length, so nothing of them is lost.
        f.SetSize(0);
        return Ptr<FieldValueBase>(new FieldBlob(f));
    }
}

std::string GroupDigits(std::string_view text) {
    std::string s(text.substr(0, std::min(text.size(), text.find('\0'))));
    size_t point = s.find('.');
    size_t start = s.size();
    if (point != std::string::npos) {
        // Digits past the second decimal are cut, not rounded: 1234567.899 ends up as
        // 1,234,567.89.
        s.resize(std::min(s.size(), point + 3));
        start = point;
    }
    // A leading sign is not a digit: -123456 groups as -123,456.
    size_t first = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    std::string out;
    out.reserve(s.size() + s.size() / 3 + 1);
    int counted = 0;
    std::string head;
    // Digits are collected from the point leftwards, so groups of three count from the right; head
    // is therefore backwards and is appended reversed.
    for (size_t i = start; i > first; --i) {
        head += s[i - 1];
        // A comma is added only while another digit follows on the left, so 123456 gives 123,456
        // and not ,123,456.
        if (++counted == 3 && i - 1 > first) {
            head += ',';
            counted = 0;
        }
    }
    if (first)
        out.push_back(s[0]);
    out.append(head.rbegin(), head.rend());
    out.append(s, start, std::string::npos);
    return out;
}

std::string FieldValueText(const FieldValueBase &value) {
    if (value.IsNull())
        return {};
    const Field &f = value.GetField();
    switch (SqlCType(f.SqlType())) {
    case SQL_C_CHAR:
        if (IsNumericSqlType(f.SqlType()))
            return GroupDigits(UpToNul(value, value.Length()));
        // Text is cut to the declared length here. A negative length counts as 0, since converting
        // it to size_t would make it a huge limit.
        if (f.SqlType() == sqltype::Char)
            return std::string(UpToNul(value, size_t(std::max(f.DeclaredLength(), 0))));
        return std::string(UpToNul(value, value.Length()));
    case SQL_C_SBIGINT: {
        int64_t n;
        return Read(value, n) ? Digits(n) : std::string();
    }
    case SQL_C_UTINYINT: {
        unsigned char n;
        return Read(value, n) ? Digits(unsigned(n)) : std::string();
    }
    case SQL_C_SHORT: {
        short n;
        return Read(value, n) ? Digits(n) : std::string();
    }
    case SQL_C_LONG: {
        int32_t n;
        return Read(value, n) ? Digits(n) : std::string();
    }
    case SQL_C_FLOAT: {
        float x;
        return Read(value, x) ? Printed(true, double(x)) : std::string();
    }
    case SQL_C_DOUBLE: {
        double x;
        return Read(value, x) ? Printed(false, x) : std::string();
    }
    // Bits show the placeholder as well; only FieldValueDumpText writes them as 0 or 1.
    case SQL_C_BIT:
    case SQL_C_BINARY: return kBinaryPlaceholder;
    case SQL_C_DATE: {
        DATE_STRUCT d;
        return Read(value, d) ? JoinDate(d.year, d.month, d.day) : std::string();
    }
    case SQL_C_TIME: {
        TIME_STRUCT t;
        return Read(value, t) ? JoinTime(t.hour, t.minute, t.second) : std::string();
    }
    case SQL_C_TIMESTAMP: {
        TIMESTAMP_STRUCT t;
        if (!Read(value, t))
            return {};
        return JoinDate(t.year, t.month, t.day) + ' ' + JoinTime(t.hour, t.minute, t.second);
    }
    default: return {};
    }
}

std::string ExactDoubleText(double x) {
    if (std::isnan(x))
        return "NaN";
    if (std::isinf(x))
        return x < 0 ? "-Inf" : "Inf";
    return ExactDigits(x);
}

// The sign is taken off first and applied to the result, so "-0" comes back as negative zero. On
// false x is left as it was.
bool ReadExactDouble(std::string_view text, double &x) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::string_view magnitude = negative ? text.substr(1) : text;
    if (magnitude == "Inf") {
        x = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    const std::optional<double> read = ReadDecimal(magnitude);
    if (!read)
        return false;
    x = negative ? -*read : *read;
    return true;
}

std::string FieldValueDumpText(const FieldValueBase &value) {
    if (value.IsNull())
        return {};
    const Field &f = value.GetField();
    switch (SqlCType(f.SqlType())) {
    case SQL_C_CHAR: return std::string(UpToNul(value, value.Length()));
    case SQL_C_SBIGINT: {
        int64_t n;
        return Read(value, n) ? Digits(n) : std::string();
    }
    case SQL_C_UTINYINT: {
        unsigned char n;
        return Read(value, n) ? Digits(unsigned(n)) : std::string();
    }
    case SQL_C_SHORT: {
        short n;
        return Read(value, n) ? Digits(n) : std::string();
    }
    case SQL_C_LONG: {
        int32_t n;
        return Read(value, n) ? Digits(n) : std::string();
    }
    case SQL_C_FLOAT: {
        float x;
        // The float is passed unwidened: 0.1f gives 0.1, whereas as a double it would need
        // 0.10000000149011612.
        return Read(value, x) ? ExactDigits(x) : std::string();
    }
    case SQL_C_DOUBLE: {
        double x;
        return Read(value, x) ? ExactDigits(x) : std::string();
    }
    case SQL_C_BIT:
        // Any nonzero first byte counts as 1, and a value of length 0 counts as 0.
        return (value.Length() > 0 && *static_cast<const unsigned char *>(value.Data()) != 0) ? "1" : "0";
    case SQL_C_DATE: {
        DATE_STRUCT d;
        return Read(value, d) ? IsoDate(d) : std::string();
    }
    case SQL_C_TIME: {
        TIME_STRUCT t;
        return Read(value, t) ? IsoTime(t.hour, t.minute, t.second) : std::string();
    }
    case SQL_C_TIMESTAMP: {
        TIMESTAMP_STRUCT t;
        return Read(value, t) ? IsoTimestamp(t) : std::string();
    }
    // Binary values end up here and are copied at full length, zero bytes included.
    default: return std::string(value.View());
    }
}

// The separator also follows the last term, as in "id=7, name=Bob, ". Empty slots in the row are
// skipped, while NULL values are written as kNullText.
std::string FieldAssignList(const FieldValueList &row, bool shortSeparator) {
    std::string out;
    for (const Ptr<FieldValueBase> &v : row) {
        if (!v)
            continue;
        out += v->GetField().Name();
        out += '=';
        out += v->IsNull() ? std::string(kNullText) : FieldValueText(*v);
        out += shortSeparator ? kShortSeparator : kLongSeparator;
    }
    return out;
}

// With duplicate names the first match wins. Empty slots are passed over, and no match gives
// row.end().
FieldValueList::const_iterator FindFieldValuePosition(const FieldValueList &row, std::string_view name) {
    return std::find_if(row.begin(), row.end(),
                        [&](const Ptr<FieldValueBase> &v) { return v && NameEquals(v->GetField().Name(), name); });
}

// The pointer is borrowed: it carries no count of its own, so it is good only while the row or
// another holder keeps the value.
FieldValueBase *FindFieldValue(const FieldValueList &row, std::string_view name) {
    auto it = FindFieldValuePosition(row, name);
    return it == row.end() ? nullptr : it->Get();
}
