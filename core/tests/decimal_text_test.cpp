/*
 * Runs ReadDecimal over tables of texts through both of its forms: one returns an optional double,
 * the other a DecimalStatus and writes the number to a reference. The range table calls both on
 * each row, so the two must agree on what is accepted. The last test changes the process-wide
 * numeric locale and has to put it back.
 */
#include "core/decimal_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

namespace {

struct Case {
    const char *text;
    bool ok;
    double value;
};

TEST(DecimalText, ReadsOnlyPlainDecimalNumbers) {
    const Case cases[] = {
        {"0", true, 0},         {"42", true, 42},        {"3.25", true, 3.25},  {".5", true, 0.5},
        {"1.", true, 1},        {"1e3", true, 1000},     {"2.5E-2", true, 0.025}, {"1e+2", true, 100},
        {"", false, 0},         {".", false, 0},         {"1e", false, 0},      {"1e+", false, 0},
        {"1.2.3", false, 0},    {"0x10", false, 0},      {"inf", false, 0},     {"nan", false, 0},
        {"-1", false, 0},       {"+1", false, 0},        {" 1", false, 0},      {"1 ", false, 0},
        {"1,5", false, 0},      {"12abc", false, 0},     {"1e400", false, 0},
    };
    for (const Case &c : cases) {
        const std::optional<double> d = ReadDecimal(c.text);
        EXPECT_EQ(d.has_value(), c.ok) << '"' << c.text << '"';
        if (d && c.ok) {
            // Compared without tolerance: the result must be the same double the compiler makes of
            // the literal.
            EXPECT_EQ(*d, c.value) << c.text;
        }
    }
}

// Too small for a double is 0 (or the nearest subnormal); too large is out
// of range, told apart from a malformed text.
TEST(DecimalText, UnderflowReadsAsZeroOverflowIsOutOfRange) {
    // The whole value decides, not the exponent: 0.001e311 is 1e308 and fits, 0.001e312 is 1e309
    // and does not. Half the smallest subnormal is about 2.47e-324, so 2.4e-324 rounds to 0 and
    // 2.5e-324 rounds up.
    struct RangeCase {
        const char *text;
        DecimalStatus status;
        double value;
    } cases[] = {
        {"1e-400", DecimalStatus::Ok, 0.0},
        {"0.00001e-320", DecimalStatus::Ok, 0.0},
        {"2.4e-324", DecimalStatus::Ok, 0.0},
        {"2.5e-324", DecimalStatus::Ok, 4.9406564584124654e-324},
        {"4e-320", DecimalStatus::Ok, 4e-320},
        {"1e-99999999999999999999", DecimalStatus::Ok, 0.0},
        {"0e99999", DecimalStatus::Ok, 0.0},
        {"1.7976931348623157e308", DecimalStatus::Ok, 1.7976931348623157e308},
        {"1.8e308", DecimalStatus::OutOfRange, -1},
        {"1e400", DecimalStatus::OutOfRange, -1},
        {"0.001e312", DecimalStatus::OutOfRange, -1},
        {"0.001e311", DecimalStatus::Ok, 1e308},
        {"1e99999999999999999999", DecimalStatus::OutOfRange, -1},
        {"100000000000000000000000000000000000000000e300", DecimalStatus::OutOfRange, -1},
        {"1e400x", DecimalStatus::Malformed, -1},
    };
    for (const RangeCase &c : cases) {
        // No accepted text reads as -1, since signs are refused; finding it afterwards shows that
        // a failed read left the output alone.
        double value = -1;
        EXPECT_EQ(ReadDecimal(c.text, value), c.status) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(ReadDecimal(c.text).has_value(), c.status == DecimalStatus::Ok) << c.text;
    }
}

TEST(DecimalText, IgnoresTheProcessLocale) {
    const char *was = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string behind the pointer.
    const std::string saved = was ? was : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "no German locale on this machine";
    EXPECT_EQ(ReadDecimal("1.5"), 1.5);
    EXPECT_FALSE(ReadDecimal("1,5"));
    std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
