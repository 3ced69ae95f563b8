// Numbers as text under a small format language.
//
// A format text is parsed once into a NumberFormat record; FormatNumber
// prints a double under it. The language covers plain numbers with a minimum
// count of integer digits and a fixed count of decimals, percentages,
// currency amounts, and numbers of hours shown as hours, minutes or seconds,
// or as h:mm, h:mm:ss and m:ss. Users' view of the language is in
// docs/number-format.md.
//
// Rounding rule (the only one): the digits printed are those of the exact
// binary value of the double, rounded to the requested count of decimals;
// a value exactly halfway between two results goes to the one whose last
// digit is even. Exact halves only arise when the binary value is itself a
// short decimal (0.125, 2.5); 1.005 is stored as 1.00499999999999989... and
// prints 1.00 at two decimals, 2.675 prints 2.67. Nothing here depends on the
// process locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What a format prints; the numbers are those stored format records use.
enum class NumberKind : int32_t {
    Plain = 0,
    Currency = 1,
    Percent = 2,
    Hours = 3,
    HoursMinutes = 4,
    HoursMinutesSeconds = 5,
    Minutes = 6,
    MinutesSeconds = 7,
    Seconds = 8,
    Times36 = 9,
};

// The value is a number of hours for these kinds. Kinds above the last
// named one count as time kinds too.
constexpr bool IsTimeNumberKind(NumberKind kind) noexcept {
    const int32_t k = static_cast<int32_t>(kind);
    return (k >= 3 && k <= 8) || k > 9;
}

// Fraction digits of a record that prints as many decimals as the shortest
// text reading back to the same double needs (never made from a format
// text; used by the built-in presets).
inline constexpr int32_t kShortestFractionDigits = -1;

struct NumberFormat {
    int32_t integerDigits = 0;   // minimum integer digits, padded with zeros
    bool decimalPoint = false;   // a decimal point is printed
    int32_t fractionDigits = 0;  // decimals, the value is rounded to them
    NumberKind kind = NumberKind::Plain;

    constexpr NumberFormat() = default;
    constexpr NumberFormat(int32_t integer, bool point, int32_t fraction, NumberKind k)
        : integerDigits(integer), decimalPoint(point), fractionDigits(fraction), kind(k) {}
    // The record of a format text (null gives the default record).
    explicit NumberFormat(const char *text);

    friend bool operator==(const NumberFormat &, const NumberFormat &) = default;
};

// The locale of the formatter: fixed, whatever the process locale says.
constexpr char TimeSeparator() noexcept { return ':'; }
constexpr char DecimalPointChar() noexcept { return '.'; }
constexpr std::string_view CurrencySymbol() noexcept { return "$"; }
constexpr int32_t CurrencyDigits() noexcept { return 2; }
constexpr int PositiveCurrencyLayout() noexcept { return 0; }
constexpr int NegativeCurrencyLayout() noexcept { return 0; }

// The word after the digit marks that selects NumberKind::Times36.
inline constexpr std::string_view kTimes36Word = "CHR";
// The texts of the values that have no digits.
inline constexpr std::string_view kNotANumberText = "NaN";
inline constexpr std::string_view kInfinityText = "Inf";  // after its sign

// The presets: the default (a null format text, and the display text of
// script numbers), and the records of a currency, percent or times-36
// symbol written without digit marks.
const NumberFormat &DefaultNumberFormat() noexcept;
const NumberFormat &CurrencyNumberFormat() noexcept;
const NumberFormat &PercentNumberFormat() noexcept;
const NumberFormat &Times36NumberFormat() noexcept;
// Shortest text that reads back to the same double, in plain digits: how a
// script number becomes bytes that reach a database.
const NumberFormat &ExactNumberFormat() noexcept;

// Every text parses to some record; null gives DefaultNumberFormat().
NumberFormat ParseNumberFormat(const char *text);
NumberFormat ParseNumberFormat(std::string_view text);

// Every double prints; NaN and the infinities print their fixed texts.
std::string FormatNumber(const NumberFormat &format, double x);

// The currency layouts, around the digits n of an amount (without sign).
// Layouts outside the tables print the plain number.
std::string PositiveCurrencyText(int layout, std::string_view symbol, std::string_view n);
std::string NegativeCurrencyText(int layout, std::string_view symbol, std::string_view n);
