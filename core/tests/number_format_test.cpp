#include "core/number_format.h"

#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

struct FormatCase {
    const char *format;
    double value;
    const char *text;
};

// Format text and value -> printed text. The rows name what they guard.
const FormatCase kFormatCases[] = {
    // digit marks are a minimum of integer digits; decimals are fixed
    {"###.##", -1234.567, "-1234.57"},
    {"###.##", 5.5, "005.50"},
    {"#.##", 0.5, "0.50"},
    {".##", 0.5, ".50"},
    {"#.", 3.4, "3."},
    // the empty format: no point, no minimum; a text without digits is "0"
    {"", 2.6, "3"},
    {"", 0.0, "0"},
    {"", 0.4, "0"},
    {".", 0.4, "0."},
    // any character after the digit marks is the decimal point
    {"#,##0.00", 1234.5, "1234.50"},
    // rounding: the exact binary value, exact halves to even
    {"#.##", 1.005, "1.00"},
    {"#.##", 2.675, "2.67"},
    {"#.##", 0.125, "0.12"},
    {"#.##", 0.375, "0.38"},
    {"#.##", 1.125, "1.12"},
    {"#", 0.5, "0"},
    {"#", 1.5, "2"},
    {"#", 2.5, "2"},
    {"#", 3.5, "4"},
    {"#.###", 1.0005, "1.000"},
    {"#.#", 0.05, "0.1"},
    {"#.##", 9.995, "9.99"},
    {"#.##", 9.9951, "10.00"},
    // negative values that round to zero lose their sign
    {"#.##", -0.001, "0.00"},
    {"#", -0.4, "0"},
    {"#", -0.0, "0"},
    {"#.##", -0.005, "-0.01"},
    // percent
    {"#%", 0.25, "25%"},
    {"%", 0.25, "25%"},
    {"#.#%", 0.1234, "12.3%"},
    {"#.## %", -0.5, "-50.00%"},
    {"#%", 1e307, "+Inf"},
    // currency: symbol in front, negatives in parentheses
    {"C", 1234.5, "$1234.50"},
    {"#.##C", -3.5, "($3.50)"},
    {"#C", 2.5, "$2"},
    {"#c", 7.0, "$7"},
    {"C", -0.001, "($0.00)"},
    {"#CHRX", 1.0, "$1"},
    // the times-36 word
    {"#CHR", 1.0, "36"},
    {"CHR", 1.0, "36.00"},
    {"#.#chr", 0.5, "18.0"},
    // hours, minutes, seconds
    {"h", 1.25, "1"},
    {"h.##", 1.25, "1.25"},
    {"mm", 0.5, "30"},
    {"m.#", 0.01, "0.6"},
    {"ss", 0.5, "1800"},
    {"h:mm", 1.5, "1:30"},
    {"h:mm", 1.999, "2:00"},
    {"h:mm", -1.5, "-1:30"},
    {"h:mm", -0.5, "-0:30"},
    {"h:mm", -1.999, "-2:00"},
    {"h:mm", -0.9999, "-1:00"},
    {"h:mm", -0.0001, "0:00"},
    {"h:mm", 0.1, "0:06"},
    {"HH:MM", 25.75, "25:45"},
    {"h#mm", 1.5, "1:30"},
    {"h:mm.#", 1.0 + 30.3 / 60.0, "1:30.3"},
    {"h:mm%", 1.5, "1:30"},
    {"h:mm:ss", 1.0 + 59.0 / 60.0 + 59.6 / 3600.0, "2:00:00"},
    {"h:mm:ss", 1.0 + 58.0 / 60.0 + 59.6 / 3600.0, "1:59:00"},
    {"hh:mm:ss", 1.5, "1:30:00"},
    {"h:mm:ss", -(2.0 + 3.0 / 60.0 + 4.0 / 3600.0), "-2:03:04"},
    {"h:mm:ss.#", 10.0 / 3600.0 + 0.26 / 3600.0, "0:00:10.3"},
    {"m:ss", 1.5 / 60.0, "1:30"},
    {"mm:ss", 59.999 / 3600.0, "1:00"},
    {"m:ss", -0.5 / 60.0, "-0:30"},
    // values without digits
    {"#.##", std::numeric_limits<double>::quiet_NaN(), "NaN"},
    {"#.##", std::numeric_limits<double>::infinity(), "+Inf"},
    {"h:mm", -std::numeric_limits<double>::infinity(), "-Inf"},
    {"C", std::numeric_limits<double>::infinity(), "+Inf"},
    // huge and tiny values
    {"#.##", 1e-300, "0.00"},
    {"#", 1e20, "100000000000000000000"},
    {"#", 123456789012345678.0, "123456789012345680"},
    {"m:ss", 1e307, "+Inf"},
};

TEST(FormatNumber, Table) {
    for (const FormatCase &c : kFormatCases)
        EXPECT_EQ(FormatNumber(ParseNumberFormat(c.format), c.value), c.text)
            << "format \"" << c.format << "\" value " << c.value;
}

struct ParseCase {
    const char *format;
    NumberFormat record;
};

TEST(ParseNumberFormat, Records) {
    using K = NumberKind;
    const ParseCase cases[] = {
        {"", {0, false, 0, K::Plain}},
        {"#.##", {1, true, 2, K::Plain}},
        {"  ##.# %", {2, true, 1, K::Percent}},
        {"#.##C", {1, true, 2, K::Currency}},
        {"#.##Cx", {1, true, 2, K::Currency}},
        {"#.## chr", {1, true, 2, K::Times36}},
        {"#CHRX", {1, false, 0, K::Currency}},
        {"##%", {2, false, 0, K::Percent}},
        {"C", CurrencyNumberFormat()},
        {"Cents", CurrencyNumberFormat()},
        {"%", PercentNumberFormat()},
        {"CHR", Times36NumberFormat()},
        {"chr", Times36NumberFormat()},
        {"h", {0, false, 0, K::Hours}},
        {"HH:MM:SS.##", {0, true, 2, K::HoursMinutesSeconds}},
        {"h:mm:ss", {0, false, 0, K::HoursMinutesSeconds}},
        {"hh:mm", {0, false, 0, K::HoursMinutes}},
        {"M:SS", {0, false, 0, K::MinutesSeconds}},
        {"mm", {0, false, 0, K::Minutes}},
        {"s", {0, false, 0, K::Seconds}},
        // digit marks after a time spec do not count as integer digits
        {"h##", {0, false, 0, K::Hours}},
        // a time kind ignores percent and currency
        {"m%", {0, false, 0, K::Minutes}},
        {"mC", {0, false, 0, K::Minutes}},
        {"h.##%", {0, true, 2, K::Hours}},
        // any character after the time pattern is a decimal point
        {"hx", {0, true, 0, K::Hours}},
    };
    for (const ParseCase &c : cases)
        EXPECT_EQ(ParseNumberFormat(c.format), c.record) << "format \"" << c.format << "\"";
    EXPECT_EQ(ParseNumberFormat(static_cast<const char *>(nullptr)), DefaultNumberFormat());
    EXPECT_EQ(NumberFormat("#.##"), NumberFormat(1, true, 2, NumberKind::Plain));
}

// The format window is normalised within the text: a view that ends after
// "hh" is hours even though the bytes behind it spell ":mm".
TEST(ParseNumberFormat, TimeSpecStopsAtTheEndOfTheText) {
    const std::string whole = "hh:mm";
    EXPECT_EQ(ParseNumberFormat(std::string_view(whole).substr(0, 2)).kind, NumberKind::Hours);
    EXPECT_EQ(ParseNumberFormat(whole).kind, NumberKind::HoursMinutes);
}

TEST(ParseNumberFormat, EveryPresetHasAnIntegerDigit) {
    for (const NumberFormat *f : {&DefaultNumberFormat(), &CurrencyNumberFormat(), &PercentNumberFormat(),
                                  &Times36NumberFormat(), &ExactNumberFormat()})
        EXPECT_GE(f->integerDigits, 1);
}

TEST(IsTimeNumberKind, CountsUnknownKindsAboveNine) {
    EXPECT_FALSE(IsTimeNumberKind(NumberKind::Plain));
    EXPECT_FALSE(IsTimeNumberKind(NumberKind::Percent));
    EXPECT_TRUE(IsTimeNumberKind(NumberKind::Hours));
    EXPECT_TRUE(IsTimeNumberKind(NumberKind::Seconds));
    EXPECT_FALSE(IsTimeNumberKind(NumberKind::Times36));
    EXPECT_TRUE(IsTimeNumberKind(static_cast<NumberKind>(10)));
}

// Long digit runs in formats and huge values: no buffer is too small.
TEST(FormatNumber, LongOutputs) {
    const std::string manyDecimals = "#." + std::string(2000, '#');
    const std::string t = FormatNumber(ParseNumberFormat(manyDecimals), 0.1);
    ASSERT_EQ(t.size(), 2002u);
    EXPECT_EQ(t.substr(0, 57), "0.1000000000000000055511151231257827021181583404541015625");
    EXPECT_EQ(t.find_first_not_of('0', 57), std::string::npos);

    const std::string manyIntegers(5000, '#');
    const std::string u = FormatNumber(ParseNumberFormat(manyIntegers), 1.0);
    ASSERT_EQ(u.size(), 5000u);
    EXPECT_EQ(u.back(), '1');
    EXPECT_EQ(u.find_first_not_of('0'), 4999u);

    const std::string big = FormatNumber(ParseNumberFormat("#.##"), -std::numeric_limits<double>::max());
    EXPECT_EQ(big.size(), 1 + 309 + 3u);
    EXPECT_EQ(big.substr(0, 8), "-1797693");
    EXPECT_EQ(big.substr(big.size() - 3), ".00");

    const std::string hm = FormatNumber(ParseNumberFormat("h:mm"), 1e300);
    EXPECT_EQ(hm.substr(hm.size() - 3), ":00");
}

// The exact format reads back bit for bit and never uses an exponent.
TEST(FormatNumber, ExactFormatRoundTrips) {
    const double values[] = {0.1, 1e-20, 123456789.123456789, 5.0, -2.5, 1e300, 0.30000000000000004,
                             std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
                             -0.0, 4503599627370497.0};
    for (double v : values) {
        const std::string t = FormatNumber(ExactNumberFormat(), v);
        EXPECT_EQ(t.find_first_of("eE"), std::string::npos) << t;
        double back = 0;
        const auto r = std::from_chars(t.data(), t.data() + t.size(), back);
        ASSERT_EQ(r.ec, std::errc()) << t;
        EXPECT_EQ(r.ptr, t.data() + t.size()) << t;
        EXPECT_EQ(std::memcmp(&back, &v, sizeof v) == 0 || (v == 0 && back == 0), true) << t;
    }
    EXPECT_EQ(FormatNumber(ExactNumberFormat(), 5.0), "5");
    EXPECT_EQ(FormatNumber(ExactNumberFormat(), 0.1), "0.1");
    EXPECT_EQ(FormatNumber(ExactNumberFormat(), 1e-20), "0.00000000000000000001");
    EXPECT_EQ(FormatNumber(ExactNumberFormat(), -2.5), "-2.5");
    EXPECT_EQ(FormatNumber(DefaultNumberFormat(), 3.0), "3");
}

// A comma-decimal locale changes nothing (printf and strtod would follow it).
TEST(FormatNumber, IgnoresTheProcessLocale) {
    const std::string before = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "de_DE"))
        GTEST_SKIP() << "no German locale installed";
    const std::string decimals = FormatNumber(ParseNumberFormat("#.##"), 1234.5);
    const std::string exact = FormatNumber(ExactNumberFormat(), 0.25);
    std::setlocale(LC_ALL, before.c_str());
    EXPECT_EQ(decimals, "1234.50");
    EXPECT_EQ(exact, "0.25");
}

TEST(CurrencyLayouts, Tables) {
    const char *negative[] = {"($1)", "-$1", "$-1", "$1-", "(1$)", "-1$", "1-$", "1$-",
                              "-1 $", "-$ 1", "$ 1-", "-1"};
    for (int layout = 0; layout < 12; ++layout)
        EXPECT_EQ(NegativeCurrencyText(layout, "$", "1"), negative[layout]) << layout;
    const char *positive[] = {"$1", "1$", "$ 1", "1", "1"};
    for (int layout = 0; layout < 5; ++layout)
        EXPECT_EQ(PositiveCurrencyText(layout, "$", "1"), positive[layout]) << layout;
}

}  // namespace
