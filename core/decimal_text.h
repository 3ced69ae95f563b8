// Locale-independent reading of decimal numbers, and the ASCII character
// classes the scanners share.
#pragma once

#include <optional>
#include <string_view>

namespace ascii {
inline bool IsDigit(int c) { return c >= '0' && c <= '9'; }
inline bool IsLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsIdentStart(int c) { return IsLetter(c) || c == '_'; }
inline bool IsIdentChar(int c) { return IsIdentStart(c) || IsDigit(c); }
}  // namespace ascii

// True when the whole text is digits with at most one point (at least one
// digit in all) and an optional exponent: e, a sign, digits.
bool IsDecimalNumber(std::string_view text);

enum class DecimalStatus {
    Ok,          // the value is the nearest double
    Malformed,   // not a text IsDecimalNumber accepts
    OutOfRange,  // beyond the largest double (about 1.8e308)
};

// Reads a text IsDecimalNumber accepts into value. A number too small for
// a double reads as 0, one in the subnormal range as the nearest subnormal;
// one too large is OutOfRange and leaves value alone. The grammar is
// checked first: from_chars alone stops early without complaint and takes
// "inf" and "nan", strtod takes hexadecimal and the locale's decimal mark.
DecimalStatus ReadDecimal(std::string_view text, double &value);

// The value, or nothing when ReadDecimal says anything but Ok.
std::optional<double> ReadDecimal(std::string_view text);
