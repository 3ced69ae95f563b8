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

// The value of a text IsDecimalNumber accepts; nothing for any other text.
// The grammar is checked first: from_chars alone stops early without
// complaint and takes "inf" and "nan", strtod takes hexadecimal and the
// locale's decimal mark.
std::optional<double> ReadDecimal(std::string_view text);
