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
            EXPECT_EQ(*d, c.value) << c.text;
        }
    }
}

TEST(DecimalText, IgnoresTheProcessLocale) {
    const char *was = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = was ? was : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "no German locale on this machine";
    EXPECT_EQ(ReadDecimal("1.5"), 1.5);
    EXPECT_FALSE(ReadDecimal("1,5"));
    std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
