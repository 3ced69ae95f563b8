// DateTime: the system's date and time value.
//
// The fields of an ODBC timestamp followed by the Julian Day Number of the
// date, so dates compare, subtract and add as whole days while the fields
// stay ready for ODBC binding and display. The calendar is the proleptic
// Gregorian one; the first valid date is 1 March of year 1. A value whose
// fields are no valid date and time has day number 0 and sorts before every
// valid one; nothing here raises for bad fields.
//
// Two ways in, on purpose: values from text and scripts (SetFields then
// Normalize, SetSystemTime) expand a two-digit year to the nearest century,
// values from ODBC (SetDate, SetTime, SetTimestamp) keep their year as
// stored, so a year 0001 to 0099 read from a database keeps its century.
#pragma once

#include <sql.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// The local-time record of the platform (the Windows SYSTEMTIME fields).
struct SystemTime {
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t dayOfWeek = 0;  // 0 = Sunday
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
};

// The current local time (TZ honoured). Tests replace the source; a null
// source restores the system clock. Returns the source it replaces.
SystemTime GetLocalTime();
// The fields of a broken-down local time.
SystemTime SystemTimeFromTm(const std::tm &tm);
using LocalTimeSource = SystemTime (*)();
LocalTimeSource SetLocalTimeSource(LocalTimeSource source);

class DateTime {
public:
    static constexpr uint32_t kFirstDayNumber = 1721485;  // 0001-03-01
    static constexpr uint32_t kDayNumber2000 = 2451545;   // 2000-01-01

    // The current local date and time, milliseconds dropped.
    DateTime();
    static DateTime Now();

    void SetNow();
    // Year, month, day; time of day 0.
    void SetDate(const SQL_DATE_STRUCT &date);
    // Today's local date with the record's time.
    void SetTime(const SQL_TIME_STRUCT &time);
    // All seven fields, the fraction (nanoseconds) included.
    void SetTimestamp(const SQL_TIMESTAMP_STRUCT &timestamp);
    // Year to second of the record (day of week and milliseconds unused);
    // a two-digit year is expanded.
    void SetSystemTime(const SystemTime &time);
    // Stores the fields as given, without normalising: callers that build a
    // value field by field call Normalize afterwards.
    void SetFields(int16_t year, uint16_t month, uint16_t day, uint16_t hour = 0, uint16_t minute = 0,
                   uint16_t second = 0, uint32_t fraction = 0);

    SQL_TIMESTAMP_STRUCT Timestamp() const;

    int16_t Year() const noexcept { return year_; }
    uint16_t Month() const noexcept { return month_; }
    uint16_t Day() const noexcept { return day_; }
    uint16_t Hour() const noexcept { return hour_; }
    uint16_t Minute() const noexcept { return minute_; }
    uint16_t Second() const noexcept { return second_; }
    uint32_t Fraction() const noexcept { return fraction_; }
    uint32_t DayNumber() const noexcept { return dayNumber_; }
    bool IsValid() const noexcept { return dayNumber_ != 0; }

    int Year2() const noexcept { return year_ % 100; }
    // 0 gives 12, 13 to 23 give 1 to 11.
    int Hour12() const noexcept;
    bool IsAm() const noexcept { return hour_ < 12; }
    // 1 = Sunday to 7 = Saturday.
    int Weekday() const noexcept { return static_cast<int>((dayNumber_ + 1) % 7 + 1); }
    double FractionalHours() const noexcept;

    // -1, 0 or 1: day numbers, then hour, minute, second and fraction.
    int Compare(const DateTime &other) const noexcept;
    // This minus other, in hours.
    double HoursBetween(const DateTime &other) const noexcept;
    // Moves the value by a signed, fractional number of hours, to the
    // nearest second (fraction 0). An invalid value stays as it is; NaN,
    // infinite hours or a result outside the years 1 to 32767 make it
    // invalid with every field 0 (it then reads 0000-00-00 00:00:00, never
    // as the date it was moved from).
    void AddHours(double hours) noexcept;

    // Expands a two-digit year, validates, sets the day number.
    void Normalize();
    // Rebuilds year, month and day from the day number; at or below
    // 1721119 they become 0. The time fields stay.
    void FromDayNumber() noexcept;
    // The date of a day number (FromDayNumber); the time fields stay.
    void SetDayNumber(uint32_t dayNumber) noexcept {
        dayNumber_ = dayNumber;
        FromDayNumber();
    }

    // The value under a picture text (the language is in date_time_scan.h
    // and docs/date-pictures.md); raises xmsg for a picture it cannot read.
    std::string Format(const char *picture) const;
    // YYYY-MM-DD HH:MM:SS with at least four year digits, then '.' and the
    // nanoseconds without trailing zeros when the fraction is not 0: the
    // form in which a value is posted, reading back unchanged.
    std::string StorageText() const;

private:
    void Validate(bool expandYear);
    void Clear() noexcept;

    int16_t year_ = 0;
    uint16_t month_ = 0;
    uint16_t day_ = 0;
    uint16_t hour_ = 0;
    uint16_t minute_ = 0;
    uint16_t second_ = 0;
    uint32_t fraction_ = 0;
    uint32_t dayNumber_ = 0;
};

// Raises xmsg naming what (a built-in, a picture) when the value is an
// invalid date: its weekday, its name and its parts under a picture are no
// facts of any day.
void CheckValidDate(const DateTime &value, const char *what);

// The year, or for 0 to 99 the full year within 50 years of the current
// one.
int ExpandTwoDigitYear(int year);
bool IsLeapYear(int year) noexcept;
// The month's length; the year is expanded first. Raises the CheckMonth
// error for a month outside 1 to 12.
int DaysInMonth(int year, int month);
// Raise xmsg naming n unless it is 1 to 12, 1 to 7.
void CheckMonth(int n);
void CheckWeekday(int n);
// Names (1 = January, 1 = Sunday) and their short forms; checked first.
std::string MonthName(int n);
std::string WeekdayName(int n);
std::string MonthNameFormatted(int n);
std::string WeekdayNameFormatted(int n);
// The month whose name agrees with the text's first three characters
// ignoring case; 0 when none does (also for a text shorter than three).
int MonthFromName(std::string_view text) noexcept;
