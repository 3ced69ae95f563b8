#include "core/decimal_text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

bool IsDecimalNumber(std::string_view t) {
    using ascii::IsDigit;
    size_t i = 0, digits = 0;
    while (i < t.size() && IsDigit(t[i]))
        ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && IsDigit(t[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        size_t expDigits = 0;
        while (i < t.size() && IsDigit(t[i]))
            ++i, ++expDigits;
        if (expDigits == 0)
            return false;
    }
    return i == t.size();
}

namespace {

// Whether a number from_chars found out of range lies below the doubles
// (underflow) rather than above them: the decimal exponent of its first
// non-zero digit is negative. Its exponent may be far beyond any int, so
// it is read saturating; the digits alone never reach such sizes.
bool IsTooSmall(std::string_view t) {
    using ascii::IsDigit;
    bool seenNonZero = false, afterPoint = false;
    int64_t intDigits = 0;  // digits before the point, from the first non-zero
    int64_t zerosAfterPoint = 0;  // zeros after the point before the first non-zero
    size_t i = 0;
    for (; i < t.size() && (IsDigit(t[i]) || t[i] == '.'); ++i) {
        if (t[i] == '.') {
            afterPoint = true;
            continue;
        }
        if (!seenNonZero && t[i] == '0') {
            if (afterPoint)
                ++zerosAfterPoint;
            continue;
        }
        seenNonZero = true;
        if (!afterPoint)
            ++intDigits;
    }
    // The decimal exponent of the first non-zero digit.
    const int64_t lead = intDigits > 0 ? intDigits - 1 : -(zerosAfterPoint + 1);
    int64_t exponent = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            negative = t[i++] == '-';
        constexpr int64_t kCap = int64_t{1} << 40;
        for (; i < t.size(); ++i)
            exponent = std::min(kCap, exponent * 10 + (t[i] - '0'));
        if (negative)
            exponent = -exponent;
    }
    return lead + exponent < 0;
}

}  // namespace

DecimalStatus ReadDecimal(std::string_view text, double &value) {
    if (!IsDecimalNumber(text))
        return DecimalStatus::Malformed;
    double d = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec == std::errc::result_out_of_range) {
        if (!IsTooSmall(text))
            return DecimalStatus::OutOfRange;
        // Below the smallest subnormal: the nearest double is zero.
        d = 0;
    } else if (ec != std::errc() || end != text.data() + text.size()) {
        return DecimalStatus::Malformed;
    }
    value = d;
    return DecimalStatus::Ok;
}

std::optional<double> ReadDecimal(std::string_view text) {
    double d = 0;
    if (ReadDecimal(text, d) != DecimalStatus::Ok)
        return std::nullopt;
    return d;
}
