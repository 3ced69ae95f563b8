/*
 * Runs short scripts against the date, tick-count, maths and INI built-ins and compares the text,
 * or the Datum, that comes back. Eval covers single expressions; RunScript serves cases that need
 * statements, variables or the raw outcome. The fixture holds a fixed clock, so results that
 * depend on the present time can be written out as constants. The tick source and the INI file are
 * state outside a script run, so the tests using them depend on the order of their steps.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/date_time.h"
#include "platform/kernel.h"
#include "platform/tests/temp_dir.h"
#include "script/builtin.h"
#include "tests/support/fixed_clock.h"
#include "script_lib/tests/run_script.h"

namespace {

using script_test::Eval;
using script_test::RunScript;

// Error texts are matched by a part of them, because Outcome::Text puts "error: " in front and the
// message may also name a line or function.
bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// FixedTick takes no argument, so a test chooses the next tick by setting this variable before it
// runs a script.
uint32_t gTick = 0;
uint32_t FixedTick() { return gTick; }

// GoogleTest builds a new fixture for each test, so the clock member exists before the body starts
// and goes away after it. The NowAt rows rely on it standing at 2013-07-05 14:03:09.
class StdDatesTest : public ::testing::Test {
    velmor_test::FixedClock clock_;
};

TEST_F(StdDatesTest, PartsAndConstruction) {
    // Fractions are cut, not rounded: second 15.9 gives 15 and month 3.9 gives March. Weekdays
    // count from Sunday as 1, so Saturday is 7. Hour12 has no zero: 0:30 gives 12 and 13:05 gives
    // 1, and noon counts as pm. NowAt takes the parts it is not given from the clock, so NowAt(9)
    // keeps 03:09 and gives 09:03:09.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ToText(MakeDateTime(2013, 7, 5))", "2013-07-05 00:00:00"},
        {"ToText(MakeDateTime(13, 7, 5, 14, 30))", "2013-07-05 14:30:00"},
        {"ToText(MakeDateTime(2013, 7, 5, 14, 30, 15.9))", "2013-07-05 14:30:15"},
        {"ToText(MakeDateTime('25.12.2013 10:30 pm'))", "2013-12-25 22:30:00"},
        {"ToText(MakeDateTime(''))", "2013-07-05 00:00:00"},
        {"Year(MakeDateTime(2013, 7, 5))", "2013"},
        {"Year2(MakeDateTime(2013, 7, 5))", "13"},
        {"Month(MakeDateTime(2013, 7, 5))", "7"},
        {"Day(MakeDateTime(2013, 7, 5))", "5"},
        {"Weekday(MakeDateTime(2013, 7, 7))", "1"},  // Sunday
        {"Weekday(MakeDateTime(2013, 7, 6))", "7"},  // Saturday
        {"Hour12(MakeDateTime(2013, 7, 5, 0, 30))", "12"},
        {"Hour12(MakeDateTime(2013, 7, 5, 13, 5))", "1"},
        {"IsAm(MakeDateTime(2013, 7, 5, 12))", "false"},
        {"IsPm(MakeDateTime(2013, 7, 5, 12))", "true"},
        {"Hour(MakeDateTime(2013, 7, 5, 9, 8, 7))", "9"},
        {"Minute(MakeDateTime(2013, 7, 5, 9, 8, 7))", "8"},
        {"Second(MakeDateTime(2013, 7, 5, 9, 8, 7))", "7"},
        {"MonthName(3.9)", "March"},
        {"MonthName(MakeDateTime(2013, 7, 5))", "July"},
        {"WeekdayName(1)", "Sunday"},
        {"WeekdayName(MakeDateTime(2013, 7, 5))", "Friday"},
        {"ToText(NowAt())", "2013-07-05 14:03:09"},
        {"ToText(NowAt(9))", "2013-07-05 09:03:09"},
        {"ToText(NowAt(9, 1, 2))", "2013-07-05 09:01:02"},
    };
    // All rows share one EXPECT line, so the expression is streamed out to tell which row failed.
    for (const auto &[expression, expected] : cases)
        EXPECT_EQ(Eval(expression), expected) << expression;
}

// A value that does not fit a field, or an impossible date, is an invalid
// date-time and no error.
TEST_F(StdDatesTest, InvalidDatesAreValuesNotErrors) {
    // Month 65537 is there because it becomes 1, a valid January, if cut to 16 bits before the
    // range check. 0/0 and 1/0 give NaN and infinity, which have no integer value to convert to.
    // Hours 24 and -1 lie just outside 0 to 23.
    for (const char *expression : {"MakeDateTime(2013, 2, 30)", "MakeDateTime(2013, 65537, 5)",
                                   "MakeDateTime(0/0, 1, 1)", "MakeDateTime(2013, 1, 1/0)", "MakeDateTime(99999, 1, 1)",
                                   "NowAt(24)", "NowAt(-1)", "NowAt(0/0)", "MakeDateTime('31 February 2013')"}) {
        // The raw outcome is needed here, since the text of an invalid date does not tell whether
        // the value reports itself as invalid.
        auto out = RunScript(std::string("return ") + expression + ";");
        ASSERT_TRUE(out.ok) << expression << out.error;
        const DatumDateTime *date = AsDatumDateTime(out.value);
        // This check has to be fatal, because the next line dereferences the pointer.
        ASSERT_NE(date, nullptr) << expression;
        EXPECT_FALSE(date->Value().IsValid()) << expression;
    }
}

// What an invalid date reads as: built-ins giving a date give an invalid
// date, those giving a number, a name or a picture's text raise.
TEST_F(StdDatesTest, InvalidDatesAreNeverReadAsADay) {
    // The date keeps the fields it was given, so the errors below can quote 2013-02-30 instead of
    // a date rolled over into March. Subtraction is tried with the invalid date on either side, as
    // both operands need the check.
    const std::string bad = "var d = MakeDateTime(2013, 2, 30); ";
    for (const char *code : {"Weekday(d)", "Year(d)", "Day(d)", "Hour12(d)", "IsPm(d)", "WeekdayName(d)",
                             "MonthNameFormatted(d)", "ToText(d, 'dddd d MMMM yyyy')", "d format 'yyyy'",
                             "d - MakeDateTime(2013, 2, 1)", "MakeDateTime(2013, 2, 1) - d"})
        EXPECT_TRUE(Contains(RunScript(bad + "return " + code + ";").Text(), "2013-02-30 00:00:00 is not a valid date"))
            << code;
    // Moved by NaN hours the date no longer reads as the one it came from.
    EXPECT_EQ(Eval("ToText(MakeDateTime(2013, 2, 3) + 0/0)"), Eval("ToText(MakeDateTime(0/0, 1, 1))"));
    // The message is matched without a date in front, because the text of a date moved by NaN is
    // not spelled out in these tests.
    EXPECT_TRUE(Contains(Eval("Weekday(MakeDateTime(2013, 2, 3) + 0/0)"), "is not a valid date"));
    // ToText without a picture is the exception: it writes the stored fields and does not raise,
    // while ToText with a picture raises above.
    EXPECT_EQ(RunScript(bad + "return ToText(d);").Text(), "2013-02-30 00:00:00");
}

TEST_F(StdDatesTest, ArgumentErrors) {
    EXPECT_TRUE(Contains(Eval("Year('2013')"), "argument 1 must be datetime, not string"));
    EXPECT_TRUE(Contains(Eval("MakeDateTime(2013, 7)"), "3 to 6 arguments, got 2"));
    EXPECT_TRUE(Contains(Eval("MakeDateTime()"), "3 to 6 arguments, got 0"));
    // A single argument selects the form that parses a text, so a lone number is reported as a
    // wrong type. With no argument or two, the message gives the count range of the numeric form
    // instead.
    EXPECT_TRUE(Contains(Eval("MakeDateTime(2013)"), "argument 1 must be string, not number"));
    EXPECT_TRUE(Contains(Eval("MonthName('x')"), "must be datetime or number, not string"));
    EXPECT_TRUE(Contains(Eval("MonthName(13)"), "month 13"));
    // The error names the value given, never one it was clamped to.
    EXPECT_TRUE(Contains(Eval("WeekdayName(0/0)"), "weekday NaN is not between 1 and 7"));
    // 1099511627776 is 2 to the power 40 and its low 32 bits are zero, so a message built after
    // narrowing would name month 0.
    EXPECT_TRUE(Contains(Eval("MonthName(1099511627776)"), "month 1099511627776 is not between 1 and 12"));
    EXPECT_TRUE(Contains(Eval("MonthName(-1/0)"), "month -Inf is not"));
    EXPECT_TRUE(Contains(Eval("TickCount(1)"), "argument"));
}

TEST_F(StdDatesTest, DateArithmetic) {
    // Numbers added to or taken from a date are hours: 10:00 plus 1.5 is 11:30, and minus 24 is
    // the same time a day earlier. The difference of two dates is in hours too, so one day gives
    // 24.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ToText(MakeDateTime(2013, 7, 5, 10) + 1.5)", "2013-07-05 11:30:00"},
        {"ToText(MakeDateTime(2013, 7, 5, 10) - 24)", "2013-07-04 10:00:00"},
        {"MakeDateTime(2013, 7, 5) - MakeDateTime(2013, 7, 4)", "24"},
        {"MakeDateTime(2013, 7, 5) < MakeDateTime(2013, 7, 6)", "true"},
        {"MakeDateTime(2013, 7, 5) == MakeDateTime(2013, 7, 5)", "true"},
        {"ToText(MakeDateTime(2013, 7, 5), 'dd.MM.yyyy')", "05.07.2013"},
        {"ToText(MakeDateTime(2013, 2, 30) - 1)", "2013-02-30 00:00:00"},  // invalid stays as it was
    };
    for (const auto &[expression, expected] : cases)
        EXPECT_EQ(Eval(expression), expected) << expression;
    // Adding NaN still gives a date-time, and the script succeeds; the value itself carries the
    // invalidity.
    auto nan = RunScript("return MakeDateTime(2013, 2, 3) + 0/0;");
    ASSERT_TRUE(nan.ok) << nan.error;
    EXPECT_FALSE(AsDatumDateTime(nan.value)->Value().IsValid());
    EXPECT_FALSE(RunScript("return MakeDateTime(2013, 7, 5) < 3;").ok);  // a cast error, not false
    EXPECT_FALSE(RunScript("return -MakeDateTime(2013, 7, 5);").ok);
}

TEST_F(StdDatesTest, MathNeverRaises) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Abs(-2)", "2"}, {"Ceil(1.2)", "2"}, {"Floor(-1.2)", "-2"}, {"Sqrt(16)", "4"},
        {"Log10(1000)", "3"}, {"Exp(0)", "1"}, {"Cos(0)", "1"}, {"Sin(0)", "0"},
        {"Tan(0)", "0"}, {"Atan(0)", "0"}, {"Asin(0)", "0"}, {"Acos(1)", "0"},
        {"Log(e)", "1"},
    };
    for (const auto &[expression, expected] : cases)
        EXPECT_EQ(Eval(expression), expected) << expression;
    // Sqrt(-1) and Asin(2) lie outside their domains, Log(0) is a pole, and Exp(1000) exceeds the
    // largest double, about 1.8e308. What is checked is that the script runs to its end with such
    // a result.
    for (const char *expression : {"Sqrt(-1)", "Log(0)", "Asin(2)", "Exp(1000)"})
        EXPECT_TRUE(RunScript(std::string("var x = ") + expression + "; return IsNumber(x);").ok) << expression;
    // NaN compares unequal to itself, so false here shows that the root gave NaN and not some
    // ordinary number.
    EXPECT_EQ(Eval("Sqrt(-1) == Sqrt(-1)"), "false");  // NaN
    EXPECT_EQ(Eval("Log(0) < -1e308"), "true");
}

TEST_F(StdDatesTest, TickCountWraps) {
    // The source is global to the process, so the old one is kept and put back at the end. The
    // checks between are EXPECT and not ASSERT, which would return before the restore.
    TickCountSource old = SetTickCountSource(FixedTick);
    // This is the largest 32-bit value. It must read as unsigned; through a signed 32-bit integer
    // it would come out as -1.
    gTick = 4294967295u;
    EXPECT_EQ(Eval("TickCount()"), "4294967295");
    gTick = 0;
    EXPECT_EQ(Eval("TickCount()"), "0");
    SetTickCountSource(old);
}

// The steps build on one another: each run is a new script, and the file alone carries state from
// one to the next.
TEST_F(StdDatesTest, IniFiles) {
    TempDir dir;
    const std::string file = dir / "t.ini";
    auto run = [&](const std::string &code) { return RunScript(code, "f=" + file).Text(); };
    // The file has not been created yet, so both reads fall back to the default they are given.
    EXPECT_EQ(run("return IniReadText('s', 'k', 'dflt', f);"), "dflt");
    EXPECT_EQ(run("return IniReadNumber('s', 'k', -5, f);"), "-5");
    EXPECT_EQ(run("return IniWrite('s', 'k', 'value', f);"), "true");
    // Written as s and k, read as S and K: section and key names ignore case.
    EXPECT_EQ(run("return IniReadText('S', 'K', 'dflt', f);"), "value");
    EXPECT_EQ(run("IniWrite('s', 'n', '-1', f); return IniReadNumber('s', 'n', 7, f);"), "-1");
    // The default stands in for a missing key, not for an unreadable number: the key exists and
    // holds abc, so the result is 0 and not 7.
    EXPECT_EQ(run("IniWrite('s', 'n', 'abc', f); return IniReadNumber('s', 'n', 7, f);"), "0");
    // The write takes all 300 characters, but a read gives back at most 255.
    EXPECT_EQ(run("IniWrite('s', 'long', '" + std::string(300, 'y') +
                  "', f); return Length(IniReadText('s', 'long', '', f));"),
              "255");
    // A line break could add a section: refused, and nothing changes.
    EXPECT_TRUE(Contains(run("return IniWrite('s', 'k', 'a\\r\\n[x]', f);"), "may not hold a line break"));
    // A bracket in the section name or an equals sign in the key would end that name early when
    // the file is read again.
    EXPECT_TRUE(Contains(run("return IniWrite('s]', 'k', 'a', f);"), "may not hold"));
    EXPECT_TRUE(Contains(run("return IniWrite('s', 'k=', 'a', f);"), "may not hold"));
    EXPECT_EQ(run("return IniReadText('x', 'k', 'none', f);"), "none");
    // Still the first value, so the refused writes above changed nothing.
    EXPECT_EQ(run("return IniReadText('s', 'k', '', f);"), "value");
    // The default is checked even though the key exists. NaN is no whole number, and 1e10 is
    // beyond the 32-bit range.
    EXPECT_TRUE(Contains(run("return IniReadNumber('s', 'k', 0/0, f);"), "whole number"));
    EXPECT_TRUE(Contains(run("return IniReadNumber('s', 'k', 1e10, f);"), "whole number"));
    // A file that is no INI file is refused and stays as it was; an empty
    // one, or one of comments, becomes one.
    for (const std::string &contents : std::vector<std::string>{"root:x:0:0:root:/root:/bin/bash\n", "key=1\n[s]\n",
                                                                 std::string("[s]\0", 4), "\n;c\n", "[s]", ""}) {
        const std::string other = dir.Write("other", contents);
        const std::string got = RunScript("return IniWrite('s', 'k', 'v', f);", "f=" + other).Text();
        if (contents.empty() || contents == "\n;c\n" || contents == "[s]") {
            EXPECT_EQ(got, "true") << contents;
        } else {
            EXPECT_TRUE(Contains(got, "is not an INI file")) << contents << got;
            // Reading the file back shows that the refusal came before anything was written.
            EXPECT_EQ(dir.Read("other"), contents);
        }
    }
    // A FIFO or device would block the trigger or never end.
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A folder, a pipe and a device must all give the same error from the three INI functions.
    for (const std::string &special : {dir.path(), fifo, std::string("/dev/zero")})
        for (const char *code : {"IniWrite('s', 'k', 'v', f)", "IniReadText('s', 'k', '', f)", "IniReadNumber('s', 'k', 0, f)"})
            EXPECT_TRUE(Contains(RunScript(std::string("return ") + code + ";", "f=" + special).Text(), "not a regular file"))
                << code << " " << special;
    // A relative name lies in the user's configuration folder.
    EXPECT_EQ(RunScript("IniWrite('s', 'k', 'v', 'rel.ini'); return IniReadText('s', 'k', '', 'rel.ini');").Text(), "v");
}

}  // namespace
