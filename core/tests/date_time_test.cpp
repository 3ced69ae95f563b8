/*
 * Checks the DateTime value from its raw fields up to the Datum that wraps it: validity and day
 * numbers, hour arithmetic, calendar names, picture formatting and storage text. The fixture swaps
 * the process's local time source for a fixed clock, because century guessing and default
 * construction depend on the current date. Values enter by two routes that treat small years
 * differently: Make picks a century, while Stored and the SQL setters keep the year as given. An
 * impossible date is a value, not an error: it has day number 0, sorts before valid dates and
 * stays invalid through arithmetic.
 */
#include "core/date_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/datum_date_time.h"
#include "core/date_time_scan.h"
#include "tests/support/fixed_clock.h"

namespace {

// The clock stands at 2013-07-05 14:03:09 (a Friday) in every test here.
using velmor_test::FixedNow;

class DateTimeTest : public ::testing::Test {
protected:
    // SetLocalTimeSource hands back the source it replaces. Keeping it lets TearDown restore it,
    // so the fixed clock does not leak into later tests in the same process.
    void SetUp() override { old_ = SetLocalTimeSource(&FixedNow); }
    void TearDown() override { SetLocalTimeSource(old_); }

    // SetFields and Normalize together move a two-digit year to the nearest century, so Make(50,
    // 6, 1) lies in 2050. Parts that form no real date are kept as given: 30 February still
    // reports day 30, with day number 0.
    static DateTime Make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, uint32_t fraction = 0) {
        DateTime t;
        t.SetFields(static_cast<int16_t>(y), static_cast<uint16_t>(mo), static_cast<uint16_t>(d),
                    static_cast<uint16_t>(h), static_cast<uint16_t>(mi), static_cast<uint16_t>(s), fraction);
        t.Normalize();
        return t;
    }
    // Years below 100 read from a database keep their century.
    static DateTime Stored(int y, int mo, int d, int h = 0) {
        DateTime t;
        t.SetTimestamp(SQL_TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(mo),
                                            static_cast<SQLUSMALLINT>(d), static_cast<SQLUSMALLINT>(h), 0, 0, 0});
        return t;
    }

private:
    LocalTimeSource old_ = nullptr;
};

TEST_F(DateTimeTest, DayNumbersAndValidity) {
    struct Case {
        int y, mo, d, h, mi, s;
        uint32_t dayNumber;  // 0: invalid
        int weekday;
    };
    // Weekdays run from 1 for Sunday to 7 for Saturday, so 2000-01-01, a Saturday, gives 7. The
    // invalid rows each break one limit: 1900 is no leap year, April has 30 days, and hour 24,
    // minute 60 and second 60 are one too high.
    const Case cases[] = {
        {2000, 1, 1, 0, 0, 0, 2451545, 7},
        {1970, 1, 1, 0, 0, 0, 2440588, 5},
        {2013, 7, 5, 0, 0, 0, 2456479, 6},
        {2000, 2, 29, 0, 0, 0, 2451604, 3},
        {2004, 2, 29, 0, 0, 0, 2453065, 1},
        {1900, 2, 29, 0, 0, 0, 0, 0},
        {2013, 4, 31, 0, 0, 0, 0, 0},
        {2013, 4, 30, 24, 0, 0, 0, 0},
        {2013, 4, 30, 23, 60, 0, 0, 0},
        {2013, 4, 30, 23, 59, 60, 0, 0},
        {2013, 13, 1, 0, 0, 0, 0, 0},
        {2013, 0, 1, 0, 0, 0, 0, 0},
        {2013, 1, 0, 0, 0, 0, 0, 0},
        {-5, 1, 1, 0, 0, 0, 0, 0},
        {32767, 12, 31, 23, 59, 59, 13689325, 0},
    };
    for (const Case &c : cases) {
        const DateTime t = Make(c.y, c.mo, c.d, c.h, c.mi, c.s);
        EXPECT_EQ(t.DayNumber(), c.dayNumber) << c.y << "-" << c.mo << "-" << c.d;
        // A zero weekday skips this check. That covers the invalid rows and also the year 32767
        // row, which is valid but lists no weekday.
        if (c.weekday) {
            EXPECT_EQ(t.Weekday(), c.weekday) << c.y << "-" << c.mo << "-" << c.d;
        }
    }
}

TEST_F(DateTimeTest, OdbcValuesKeepTheirCentury) {
    DateTime t;
    t.SetDate(SQL_DATE_STRUCT{1, 3, 1});
    EXPECT_EQ(t.DayNumber(), DateTime::kFirstDayNumber);
    // The day before 1 March of year 1 already counts as invalid, which fixes the lower edge of
    // the range.
    t.SetDate(SQL_DATE_STRUCT{1, 2, 28});
    EXPECT_EQ(t.DayNumber(), 0u);
    t.SetDate(SQL_DATE_STRUCT{50, 6, 1});
    EXPECT_EQ(t.Year(), 50);
    EXPECT_TRUE(t.IsValid());

    SQL_TIMESTAMP_STRUCT ts{2013, 7, 5, 14, 3, 9, 500000000};
    t.SetTimestamp(ts);
    const SQL_TIMESTAMP_STRUCT back = t.Timestamp();
    EXPECT_EQ(back.fraction, 500000000u);
    EXPECT_EQ(back.second, 9);
    EXPECT_EQ(t.StorageText(), "2013-07-05 14:03:09.5");

    // SetTime keeps the date but replaces the whole time, fraction included, so the .5 set above
    // disappears.
    t.SetTime(SQL_TIME_STRUCT{8, 30, 0});
    EXPECT_EQ(t.StorageText(), "2013-07-05 08:30:00");

    // text and scripts: two-digit years go to the nearest century
    EXPECT_EQ(Make(50, 6, 1).Year(), 2050);
    EXPECT_EQ(DateTime().StorageText(), "2013-07-05 14:03:09");  // milliseconds dropped
}

TEST_F(DateTimeTest, ExpandTwoDigitYear) {
    // With the clock in 2013, 62 becomes 2062, 49 years ahead. For 63 both centuries are 50 years
    // away, and the tie goes to the past, 1963. Values outside 0 to 99 come back unchanged.
    const int cases[][2] = {{62, 2062}, {63, 1963}, {0, 2000}, {13, 2013}, {99, 1999}, {100, 100}, {-1, -1}};
    for (const auto &c : cases)
        EXPECT_EQ(ExpandTwoDigitYear(c[0]), c[1]) << c[0];
}

TEST_F(DateTimeTest, FromDayNumberRoundTrips) {
    DateTime t;
    // Steps of 7 keep the run short, yet still reach varied months and days, since year lengths
    // are not multiples of 7.
    for (uint32_t dn = DateTime::kFirstDayNumber; dn < 5000000; dn += 7) {
        t.SetDayNumber(dn);
        DateTime u;
        // SetDate is needed here because Make would move the years 1 to 99 into another century
        // and break the round trip.
        u.SetDate(SQL_DATE_STRUCT{t.Year(), t.Month(), t.Day()});
        // ASSERT stops at the first mismatch; with EXPECT one arithmetic slip could print hundreds
        // of thousands of failures.
        ASSERT_EQ(u.DayNumber(), dn) << t.StorageText();
    }
}

TEST_F(DateTimeTest, FromDayNumberBeforeYearOne) {
    // The hour is set so that the test can show SetDayNumber changing the date and leaving the
    // time alone.
    DateTime t = Stored(2000, 1, 1, 5);
    t.SetDayNumber(1721120);  // 1 March of year 0
    EXPECT_EQ(t.Year(), 0);
    EXPECT_EQ(t.Month(), 3);
    EXPECT_EQ(t.Day(), 1);
    EXPECT_EQ(t.Hour(), 5);
    // One below the lowest day number that still converts: the date fields become zero instead of
    // wrapping round.
    t.SetDayNumber(1721119);
    EXPECT_EQ(t.Year(), 0);
    EXPECT_EQ(t.Month(), 0);
    EXPECT_EQ(t.Day(), 0);
    EXPECT_EQ(t.DayNumber(), 0u);
    t = Stored(1, 3, 1);
    t.AddHours(-1);  // before the first valid date
    EXPECT_FALSE(t.IsValid());
}

TEST_F(DateTimeTest, AddHours) {
    struct Case {
        DateTime from;
        double hours;
        const char *to;  // nullptr: invalid
    };
    const DateTime invalid = Make(2013, 2, 30);
    // One sixtieth of an hour has no exact binary form, so results must round to whole seconds to
    // land on 00:06:00. Rounding happens even when adding 0 hours: 23:59:59.6 on 31 December
    // carries into the next year. NaN, infinities, huge amounts and steps past either end of the
    // range give an invalid value and do not throw.
    const Case cases[] = {
        {Make(2000, 1, 1, 0, 5), 1, "2000-01-01 01:05:00"},
        {Make(2000, 1, 1, 0, 5), 1.0 / 60.0, "2000-01-01 00:06:00"},
        {Make(2000, 1, 1, 10, 0), 1.0 / 60.0, "2000-01-01 10:01:00"},
        {Make(2000, 1, 1, 0, 1), 24, "2000-01-02 00:01:00"},
        {Make(2000, 1, 1, 0, 30), -1, "1999-12-31 23:30:00"},
        {Make(2000, 1, 1, 7, 8, 9), 48, "2000-01-03 07:08:09"},
        {Make(2000, 1, 1, 10, 45), 0.5, "2000-01-01 11:15:00"},
        {Make(2000, 2, 28, 23, 0), 1, "2000-02-29 00:00:00"},
        {Make(2000, 12, 31, 23, 59, 59, 600000000), 0, "2001-01-01 00:00:00"},
        {Make(2000, 1, 1), -24 * 365.0, "1999-01-01 00:00:00"},
        {invalid, 1, nullptr},
        {Make(2000, 1, 1), std::numeric_limits<double>::quiet_NaN(), nullptr},
        {Make(2000, 1, 1), std::numeric_limits<double>::infinity(), nullptr},
        {Make(2000, 1, 1), 1e300, nullptr},
        {Make(2000, 1, 1), -1e300, nullptr},
        {Stored(1, 3, 1, 1), -1, "0001-03-01 00:00:00"},
        {Stored(1, 3, 1), -1, nullptr},
        {Make(32767, 12, 31, 23), 1, nullptr},
    };
    for (const Case &c : cases) {
        // AddHours changes the value in place, so a copy is used and the failure messages can
        // still show the start.
        DateTime t = c.from;
        t.AddHours(c.hours);
        if (c.to) {
            EXPECT_TRUE(t.IsValid()) << c.from.StorageText() << " + " << c.hours;
            EXPECT_EQ(t.StorageText(), c.to) << c.from.StorageText() << " + " << c.hours;
        } else {
            EXPECT_FALSE(t.IsValid()) << c.from.StorageText() << " + " << c.hours;
        }
    }
}

TEST_F(DateTimeTest, CompareAndDifferences) {
    // The sign follows receiver minus argument: 06:00 on 2 January less 18:00 on 1 January is 12,
    // and swapping them gives -12.
    EXPECT_EQ(Make(2000, 1, 2, 6).HoursBetween(Make(2000, 1, 1, 18)), 12);
    EXPECT_EQ(Make(2000, 1, 1, 18).HoursBetween(Make(2000, 1, 2, 6)), -12);
    EXPECT_EQ(Make(2000, 1, 1).Compare(Make(2000, 1, 1)), 0);
    EXPECT_EQ(Make(2000, 1, 1, 0, 0, 1).Compare(Make(2000, 1, 1, 0, 0, 2)), -1);
    EXPECT_EQ(Make(2000, 1, 1, 0, 0, 0, 2).Compare(Make(2000, 1, 1, 0, 0, 0, 1)), 1);
    EXPECT_EQ(Make(2013, 2, 30).Compare(Stored(1, 3, 1)), -1);  // invalid first
    struct {
        int hour, h12;
        bool am;
    } clock[] = {{0, 12, true}, {1, 1, true}, {11, 11, true}, {12, 12, false}, {13, 1, false}, {23, 11, false}};
    // Hours 0 and 12 both read 12 on a 12-hour clock, and only IsAm tells them apart.
    for (const auto &c : clock) {
        const DateTime t = Make(2000, 1, 1, c.hour);
        EXPECT_EQ(t.Hour12(), c.h12) << c.hour;
        EXPECT_EQ(t.IsAm(), c.am) << c.hour;
    }
    EXPECT_EQ(Make(2013, 7, 5).Year2(), 13);
    // 1 + 30/60 + 36/3600 = 1.51; the comparison allows for the last bits of rounding.
    EXPECT_DOUBLE_EQ(Make(2000, 1, 1, 1, 30, 36).FractionalHours(), 1.51);
}

TEST_F(DateTimeTest, CalendarFunctions) {
    EXPECT_EQ(DaysInMonth(2000, 2), 29);
    EXPECT_EQ(DaysInMonth(1900, 2), 28);
    EXPECT_EQ(DaysInMonth(12, 2), 29);  // 2012
    EXPECT_EQ(DaysInMonth(2013, 12), 31);
    EXPECT_THROW(DaysInMonth(2013, 13), xmsg);
    try {
        CheckMonth(0);
        FAIL();
    } catch (const xmsg &e) {
        // The message has to contain the rejected number, here 0.
        EXPECT_NE(std::string(e.what()).find('0'), std::string::npos);
    }
    EXPECT_THROW(CheckWeekday(8), xmsg);
    EXPECT_NO_THROW(CheckWeekday(7));
    EXPECT_EQ(MonthName(1), "January");
    EXPECT_EQ(MonthNameFormatted(12), "Dec");
    EXPECT_EQ(WeekdayName(1), "Sunday");
    EXPECT_EQ(WeekdayNameFormatted(7), "Sat");
    EXPECT_THROW(MonthName(13), xmsg);
    EXPECT_THROW(WeekdayNameFormatted(0), xmsg);
    // The first three letters decide, in either case, and what follows is ignored: "junk" matches
    // June. Fewer than three letters give 0, as does an unknown name.
    const std::pair<const char *, int> names[] = {{"dec", 12}, {"DECEMBER", 12}, {"mAr 5", 3}, {"May", 5},
                                                  {"Ma", 0},   {"", 0},          {"xyz", 0},   {"junk", 6}};
    for (const auto &[text, month] : names)
        EXPECT_EQ(MonthFromName(text), month) << text;
}

TEST_F(DateTimeTest, FormatPictures) {
    const DateTime afternoon = Make(2013, 7, 5, 14, 3, 9);
    const DateTime morning = Make(2013, 1, 2, 0, 7, 0);
    struct Case {
        const char *picture;
        const char *afternoon;
        const char *morning;
    };
    // The longest known run is taken first and the rest is read again: "yyy" is "yy" plus a
    // literal y, and "MMMMM" is "MMMM" plus "M", giving July7. Brackets choose their first text
    // before noon and the second after, or nothing if there is none. An unclosed bracket is plain
    // text, and codes after it still work. A backslash makes the next character literal, and a
    // final one stands for itself.
    const Case cases[] = {
        {"yyyy-MM-dd HH:mm:ss", "2013-07-05 14:03:09", "2013-01-02 00:07:00"},
        {"yy/M/d", "13/7/5", "13/1/2"},
        {"MMMM MMM dddd ddd", "July Jul Friday Fri", "January Jan Wednesday Wed"},
        {"h:mm [am,pm]", "2:03 pm", "12:07 am"},
        {"hh H HH", "02 14 14", "12 0 00"},
        {"[A,P]", "P", "A"},
        {"[only]", "", "only"},
        {"\\d\\a\\y d", "day 5", "day 2"},
        {"yyy MMMMM", "13y July7", "13y January1"},
        {"at y m s", "at y m s", "at y m s"},
        {"[no close", "[no close", "[no close"},
        {"[x d", "[x 5", "[x 2"},
        {"", "", ""},
        {"\\", "\\", "\\"},
        {"caf\xc3\xa9 d", "caf\xc3\xa9 5", "caf\xc3\xa9 2"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(afternoon.Format(c.picture), c.afternoon) << c.picture;
        EXPECT_EQ(morning.Format(c.picture), c.morning) << c.picture;
    }
    // A null picture gives an empty text here, whereas the Datum's FormatText falls back to its
    // plain text.
    EXPECT_EQ(afternoon.Format(nullptr), "");
}

TEST_F(DateTimeTest, FormatErrorsLeaveTheScannerUsable) {
    const DateTime t = Make(2013, 7, 5, 14, 3, 9);
    // The byte 0xff cannot occur in UTF-8, unlike the two-byte é accepted above.
    EXPECT_THROW(t.Format("d \xff"), xmsg);
    EXPECT_THROW(t.Format(("[" + std::string(200, 'x') + "]").c_str()), xmsg);
    EXPECT_THROW(Make(2013, 13, 1).Format("MMMM"), xmsg);  // no month name for an invalid value
    // Formatting after the failures must start afresh, with nothing left over from the pictures
    // that threw.
    EXPECT_EQ(t.Format("d.M"), "5.7");
}

TEST_F(DateTimeTest, StorageText) {
    // The fraction counts nanoseconds: 120000000 prints as .12 with trailing zeros dropped, while
    // 1 needs all nine digits.
    EXPECT_EQ(Make(2013, 7, 5, 14, 3, 9, 120000000).StorageText(), "2013-07-05 14:03:09.12");
    EXPECT_EQ(Make(2013, 7, 5, 14, 3, 9, 1).StorageText(), "2013-07-05 14:03:09.000000001");
    DateTime early;
    // A new DateTime holds the current time, so the zeros expected below also show that SetDate
    // clears the time of day.
    early.SetDate(SQL_DATE_STRUCT{5, 3, 1});
    EXPECT_EQ(early.StorageText(), "0005-03-01 00:00:00");
}

// ------------------------------------------------------------ the value

TEST_F(DateTimeTest, DatumOperators) {
    const Datum t = MakeDateTime(Make(2013, 7, 5, 14, 0));
    const Datum dayBefore = MakeDateTime(Make(2013, 7, 4, 14, 0));
    // A plain number counts as hours, so 1.5 moves 14:00 to 15:30.
    EXPECT_EQ(t.Plus(MakeNumber(1.5)).Text(), "2013-07-05 15:30:00");
    EXPECT_EQ(t.Minus(MakeNumber(24)).Text(), "2013-07-04 14:00:00");
    // Subtracting two date-times gives a number of hours, not a date-time.
    EXPECT_EQ(AsDatumFloat(t.Minus(dayBefore)).Value(), 24);
    EXPECT_TRUE(AsDatumBoolRef(dayBefore.Less(t)).Value());
    EXPECT_TRUE(AsDatumBoolRef(t.Greater(dayBefore)).Value());
    EXPECT_TRUE(AsDatumBoolRef(t.Equal(MakeDateTime(Make(2013, 7, 5, 14, 0)))).Value());
    EXPECT_THROW(t.Less(MakeNumber(1)), std::bad_cast);
    EXPECT_THROW(t.Equal(MakeNumber(1)), std::bad_cast);
    // Addition is not symmetric: the left operand's class decides, and a number accepts only
    // another number.
    EXPECT_THROW(MakeNumber(1).Plus(t), std::bad_cast);
    EXPECT_THROW(t.Negate(), xmsg);

    const Datum invalid = MakeDateTime(Make(2013, 2, 30));
    EXPECT_EQ(AsDatumDateTimeRef(invalid.Minus(MakeNumber(1))).Value().DayNumber(), 0u);
    // Arithmetic leaves an invalid value's fields untouched, so the day is still 30.
    EXPECT_EQ(AsDatumDateTimeRef(invalid.Minus(MakeNumber(1))).Value().Day(), 30);
    EXPECT_FALSE(AsDatumDateTimeRef(t.Plus(MakeNumber(std::nan("")))).Value().IsValid());
}

TEST_F(DateTimeTest, DatumTexts) {
    const Datum t = MakeDateTime(Make(2013, 7, 5, 14, 3, 9, 500000000));
    // Text is for display and drops the fraction; BufText and AsBuf below keep it, so bytes lose
    // no precision.
    EXPECT_EQ(t.Text(), "2013-07-05 14:03:09");
    EXPECT_EQ(t.FormatText("d MMMM yyyy"), "5 July 2013");
    EXPECT_EQ(t.FormatText(nullptr), "2013-07-05 14:03:09");
    EXPECT_EQ(t.BufText(), "2013-07-05 14:03:09.5");
    EXPECT_EQ(t.AsBuf()->View(), "2013-07-05 14:03:09.5");
    EXPECT_STREQ(t.TypeName(), DatumDateTime::StaticTypeName());
    EXPECT_EQ(Datum(DatumDateTime(FixedNow())).Text(), "2013-07-05 14:03:09");
}

}  // namespace
