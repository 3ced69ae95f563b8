// Calendar arithmetic of DateTime.
#include "core/date_time.h"

#include <cmath>
#include <cstddef>
#include <ctime>
#include <limits>

#include "core/str_printf.h"
#include "core/string_less.h"
#include "platform/kernel.h"
#include "platform/xmsg.h"

// ODBC binds DateTime's first seven fields as a TIMESTAMP_STRUCT.
static_assert(sizeof(SQL_TIMESTAMP_STRUCT) == 16);
// The fraction must sit at byte 12, right behind the six 16-bit fields, because a bound DateTime
// is read and written as this struct.
static_assert(offsetof(SQL_TIMESTAMP_STRUCT, fraction) == 12);
// 16 bytes of timestamp plus the 4 of the day number. A new member or a virtual method changes the
// size and stops the build here, before a binding can go wrong.
static_assert(sizeof(DateTime) == 20);

namespace {

// ---------------------------------------------------------------- clock

SystemTime SystemLocalTime() {
    // When the conversion fails the result is an all-zero record. Its month 0 fails Validate, so a
    // DateTime set from it has day number 0.
    std::tm tm{};
    if (!LocalTime(std::time(nullptr), tm))
        return SystemTime();
    return SystemTimeFromTm(tm);
}

// Null selects the system clock; GetLocalTime tests it on each call.
LocalTimeSource gLocalTimeSource = nullptr;

// ---------------------------------------------------------------- texts

constexpr const char *kMonthNames[13] = {"",     "January", "February",  "March",   "April",
                                         "May",  "June",    "July",      "August",  "September",
                                         "October", "November", "December"};
constexpr const char *kWeekdayNames[8] = {"",          "Sunday",   "Monday", "Tuesday",
                                          "Wednesday", "Thursday", "Friday", "Saturday"};
// The precision cuts a name to three characters: "September" gives "Sep".
constexpr const char *kMonthNameFormat = "%.3s";
constexpr const char *kWeekdayNameFormat = "%.3s";
// Index 0 is a filler so that the month number is the index; February is given without its leap
// day, which MonthLength adds.
constexpr int kMonthLengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// ------------------------------------------------------------- calendar

// Day number of a Gregorian date, all divisions truncating (year >= 1).
constexpr int64_t DayNumberOf(int64_t year, int64_t month, int64_t day) {
    // k is the year counted from March: January and February belong to the year before, which puts
    // the leap day at the end of a year. For 2000-01-01 k is 23998 / 12 = 1999, the month term
    // 733939, and 733939 - 3998 + 499 - 19 + 4 + 1 + 1721119 = 2451545.
    const int64_t k = (12 * year + month - 3) / 12;
    return (4404 * year + 367 * month - 1094) / 12 - 2 * k + k / 4 - k / 100 + k / 400 + day + 1721119;
}
static_assert(DayNumberOf(2000, 1, 1) == DateTime::kDayNumber2000);
static_assert(DayNumberOf(1, 3, 1) == DateTime::kFirstDayNumber);
// The last day whose year an int16_t holds.
constexpr int64_t kLastDayNumber = DayNumberOf(32767, 12, 31);

// The month indexes the table unchecked, so callers make sure of 1 to 12 first. The year is taken
// as it stands; expanding it is also left to the caller.
int MonthLength(int year, int month) {
    return month == 2 && IsLeapYear(year) ? 29 : kMonthLengths[month];
}

}  // namespace

SystemTime SystemTimeFromTm(const std::tm &tm) {
    SystemTime out;
    // A std::tm counts years from 1900 and months from 0, so 113 and 11 become 2013 and 12. The
    // milliseconds stay 0, as a std::tm has none.
    out.year = static_cast<uint16_t>(tm.tm_year + 1900);
    out.month = static_cast<uint16_t>(tm.tm_mon + 1);
    out.dayOfWeek = static_cast<uint16_t>(tm.tm_wday);
    out.day = static_cast<uint16_t>(tm.tm_mday);
    out.hour = static_cast<uint16_t>(tm.tm_hour);
    out.minute = static_cast<uint16_t>(tm.tm_min);
    // A leap second shows as 59: valid values hold seconds 0 to 59.
    out.second = static_cast<uint16_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
    return out;
}

SystemTime GetLocalTime() { return gLocalTimeSource ? gLocalTimeSource() : SystemLocalTime(); }

LocalTimeSource SetLocalTimeSource(LocalTimeSource source) {
    LocalTimeSource old = gLocalTimeSource;
    gLocalTimeSource = source;
    return old;
}

int ExpandTwoDigitYear(int year) {
    if (year < 0 || year > 99)
        return year;
    // The year is first put into the current century, then moved by 100 when it lies 50 or more
    // years away. In 2024, 80 becomes 2080 and then 1980, and 73 stays 2073. At exactly 50 years
    // the move still happens, so 74 gives 1974.
    const int now = GetLocalTime().year;
    const int r = now % 100;
    const int d = year - r;
    int full = now - r + year;
    if (d <= -50)
        full += 100;
    else if (d >= 50)
        full -= 100;
    return full;
}

bool IsLeapYear(int year) noexcept { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

void CheckMonth(int n) {
    if (n < 1 || n > 12)
        VTHROW(xmsg(StrPrintf("month %d is not between 1 and 12", n)));
}

void CheckWeekday(int n) {
    if (n < 1 || n > 7)
        VTHROW(xmsg(StrPrintf("weekday %d is not between 1 and 7", n)));
}

int DaysInMonth(int year, int month) {
    // The check comes first because MonthLength would read outside its table for month 13.
    // Expansion matters for February: in 2024 the year 0 means 2000, which has 29 days.
    CheckMonth(month);
    return MonthLength(ExpandTwoDigitYear(year), month);
}

std::string MonthName(int n) {
    CheckMonth(n);
    return kMonthNames[n];
}

std::string WeekdayName(int n) {
    CheckWeekday(n);
    return kWeekdayNames[n];
}

std::string MonthNameFormatted(int n) {
    CheckMonth(n);
    return StrPrintf(kMonthNameFormat, kMonthNames[n]);
}

std::string WeekdayNameFormatted(int n) {
    CheckWeekday(n);
    return StrPrintf(kWeekdayNameFormat, kWeekdayNames[n]);
}

// Only three characters count, so "Sept" and "september" both give 9, but so does any longer word
// with that beginning. Each name in the table has at least three characters, which the fixed
// length of 3 relies on.
int MonthFromName(std::string_view text) noexcept {
    if (text.size() < 3)
        return 0;
    for (int m = 1; m <= 12; ++m)
        if (CompareIgnoreCase(text.substr(0, 3), std::string_view(kMonthNames[m], 3)) == 0)
            return m;
    return 0;
}

// ---------------------------------------------------------------- value

DateTime::DateTime() { SetNow(); }

DateTime DateTime::Now() { return DateTime(); }

void DateTime::SetNow() { SetSystemTime(GetLocalTime()); }

// The day number is not touched here. Until Validate has run it still belongs to the previous
// date, and Compare, Weekday and IsValid would answer for that one.
void DateTime::SetFields(int16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                         uint16_t second, uint32_t fraction) {
    year_ = year;
    month_ = month;
    day_ = day;
    hour_ = hour;
    minute_ = minute;
    second_ = second;
    fraction_ = fraction;
}

void DateTime::SetDate(const SQL_DATE_STRUCT &date) {
    SetFields(date.year, date.month, date.day);
    Validate(false);
}

void DateTime::SetTime(const SQL_TIME_STRUCT &time) {
    // Just the date is taken from the clock. The year is already a full one, so Validate need not
    // expand it.
    const SystemTime today = GetLocalTime();
    SetFields(static_cast<int16_t>(today.year), today.month, today.day, time.hour, time.minute, time.second);
    Validate(false);
}

void DateTime::SetTimestamp(const SQL_TIMESTAMP_STRUCT &ts) {
    SetFields(ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second, ts.fraction);
    Validate(false);
}

void DateTime::SetSystemTime(const SystemTime &t) {
    SetFields(static_cast<int16_t>(t.year), t.month, t.day, t.hour, t.minute, t.second);
    Normalize();
}

SQL_TIMESTAMP_STRUCT DateTime::Timestamp() const {
    SQL_TIMESTAMP_STRUCT ts;
    ts.year = year_;
    ts.month = month_;
    ts.day = day_;
    ts.hour = hour_;
    ts.minute = minute_;
    ts.second = second_;
    ts.fraction = fraction_;
    return ts;
}

int DateTime::Hour12() const noexcept {
    if (hour_ == 0)
        return 12;
    return hour_ > 12 ? hour_ - 12 : hour_;
}

double DateTime::FractionalHours() const noexcept {
    // The fraction is in nanoseconds, of which an hour has 3.6e12.
    return hour_ + minute_ / 60.0 + second_ / 3600.0 + fraction_ / 3.6e12;
}

void DateTime::Normalize() { Validate(true); }

void DateTime::Validate(bool expandYear) {
    if (expandYear)
        year_ = static_cast<int16_t>(ExpandTwoDigitYear(year_));
    // The order matters: the month is known to be 1 to 12 before MonthLength uses it as an index.
    // January and February of year 1 are refused because they lie before kFirstDayNumber. An
    // invalid value keeps its fields as given; only the day number tells that they are no date.
    const bool valid = year_ >= 1 && !(year_ == 1 && month_ < 3) && month_ >= 1 && month_ <= 12 && day_ >= 1 &&
                       day_ <= MonthLength(year_, month_) && hour_ <= 23 && minute_ <= 59 && second_ <= 59;
    dayNumber_ = valid ? static_cast<uint32_t>(DayNumberOf(year_, month_, day_)) : 0;
}

void DateTime::FromDayNumber() noexcept {
    // At or below this offset the day count would be 0 or negative, which the truncating divisions
    // below cannot handle.
    if (dayNumber_ <= 1721119) {
        year_ = 0;
        month_ = 0;
        day_ = 0;
        dayNumber_ = 0;
        return;
    }
    // The reverse of DayNumberOf, again with years that start in March. For 2451545, j is 730426
    // and k, the whole centuries, is 19; the corrected j of 730441 gives year 1999 and leaves day
    // 307, which is month 10, day 1.
    int64_t j = static_cast<int64_t>(dayNumber_) - 1721119;
    const int64_t k = (100 * j - 20) / 3652425;
    j = j + k - k / 4;
    int64_t year = (100 * j - 20) / 36525;
    j = j - (36525 * year) / 100;
    int64_t month = (10 * j - 5) / 306;
    const int64_t day = (10 * j - 306 * month + 5) / 10;
    // Months 0 to 9 are March to December; 10 and 11 are January and February of the next calendar
    // year, so the example ends as 2000-01-01.
    if (month <= 9) {
        month += 3;
    } else {
        year += 1;
        month -= 9;
    }
    year_ = static_cast<int16_t>(year);
    month_ = static_cast<uint16_t>(month);
    day_ = static_cast<uint16_t>(day);
}

int DateTime::Compare(const DateTime &o) const noexcept {
    // Invalid values share day number 0, so among themselves they are ordered by their time fields
    // alone.
    auto order = [](uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); };
    if (int c = order(dayNumber_, o.dayNumber_))
        return c;
    if (int c = order(hour_, o.hour_))
        return c;
    if (int c = order(minute_, o.minute_))
        return c;
    if (int c = order(second_, o.second_))
        return c;
    return order(fraction_, o.fraction_);
}

double DateTime::HoursBetween(const DateTime &o) const noexcept {
    // Both day numbers become double before the subtraction; as unsigned values the difference
    // would wrap when the other date is later.
    return (static_cast<double>(dayNumber_) - static_cast<double>(o.dayNumber_)) * 24.0 +
           (FractionalHours() - o.FractionalHours());
}

// Whole seconds are counted once and then split, with carry into the day:
// splitting the hours by floating remainders gives 01:05:60 for
// 00:05:00 plus one hour.
void DateTime::AddHours(double hours) noexcept {
    if (dayNumber_ == 0)
        return;
    const double t = FractionalHours() + hours;  // hours from the start of this day
    if (!std::isfinite(t)) {
        Clear();
        return;
    }
    double days = std::floor(t / 24.0);
    double seconds = std::round((t - days * 24.0) * 3600.0);  // halves away from zero
    if (seconds >= 86400.0) {
        days += 1.0;
        seconds -= 86400.0;
    } else if (seconds < 0.0) {
        days -= 1.0;
        seconds += 86400.0;
    }
    const double day = static_cast<double>(dayNumber_) + days;
    if (!(day >= kFirstDayNumber && day <= static_cast<double>(kLastDayNumber))) {
        Clear();
        return;
    }
    dayNumber_ = static_cast<uint32_t>(day);
    FromDayNumber();
    const int64_t s = static_cast<int64_t>(seconds);
    hour_ = static_cast<uint16_t>(s / 3600);
    minute_ = static_cast<uint16_t>(s / 60 % 60);
    second_ = static_cast<uint16_t>(s % 60);
    fraction_ = 0;
}

void CheckValidDate(const DateTime &value, const char *what) {
    if (!value.IsValid())
        VTHROW(xmsg(StrPrintf("%s: %s is not a valid date", what, value.StorageText().c_str())));
}

void DateTime::Clear() noexcept {
    year_ = 0;
    month_ = day_ = hour_ = minute_ = second_ = 0;
    fraction_ = dayNumber_ = 0;
}

std::string DateTime::StorageText() const {
    std::string text = StrPrintf("%04d-%02u-%02u %02u:%02u:%02u", static_cast<int>(year_), month_, day_, hour_,
                                 minute_, second_);
    if (fraction_ != 0) {
        // Padding to nine digits keeps the leading zeros that give the fraction its size: 5000000
        // becomes "005000000" and then ".005". A nonzero fraction has a digit other than 0, so the
        // search for the last one succeeds.
        std::string digits = StrPrintf("%09u", static_cast<unsigned>(fraction_));
        digits.erase(digits.find_last_not_of('0') + 1);
        text += '.';
        text += digits;
    }
    return text;
}
