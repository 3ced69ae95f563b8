// The standard built-ins for dates, mathematics, INI files and the tick
// count.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>

#include "core/date_parse.h"
#include "core/datum_date_time.h"
#include "core/str_printf.h"
#include "core/win_helpers.h"
#include "platform/kernel.h"
#include "platform/profile.h"
#include "platform/win_error.h"
#include "platform/xmsg.h"
#include "script_lib/arg_readers.h"
#include "script_lib/std_builtins.h"
#include "trace_net/trace.h"

namespace {

// ---------------------------------------------------------------- parts

// The date argument at position i, which must be a valid date: the parts
// of an invalid one (30 February, a date moved by NaN hours) name no day.
const DateTime &ArgAsValidDate(const ExprFnArgList &args, size_t i) {
    const DateTime &date = ArgAsDateTime(args, i);
    CheckValidDate(date, StrPrintf("argument %zu", i + 1).c_str());
    return date;
}

template <class Fn>
void DatePart(Datum &result, ExprFnArgList &args, Fn part) {
    CheckArgCount(args, 1);
    result = MakeNumber(static_cast<double>(part(ArgAsValidDate(args, 0))));
}

template <class Fn>
void DateTest(Datum &result, ExprFnArgList &args, Fn test) {
    CheckArgCount(args, 1);
    result = MakeBool(test(ArgAsValidDate(args, 0)));
}

// A number for a date field: nothing when it does not fit the field (the
// date is then invalid rather than wrapped into another one).
std::optional<uint16_t> FieldValue(double v) {
    // The limits are those of uint16_t, so the cast below cannot wrap. For example, 70000 gives
    // nothing instead of 4464.
    const auto whole = TruncateChecked(v, 0, 65535);
    if (!whole)
        return std::nullopt;
    return static_cast<uint16_t>(*whole);
}

// The result for numbers that do not fit a date field. Callers hand it back as an ordinary
// date-time value, so the script gets a result and not an exception.
Datum InvalidDateTime() {
    DateTime value;
    // All fields are zero, and month 0 and day 0 name no calendar day.
    value.SetTimestamp(SQL_TIMESTAMP_STRUCT{});
    return MakeDateTime(value);
}

// The month or weekday number of a date-time or number argument.
int MonthOrWeekdayArg(ExprFnArgList &args, bool weekday) {
    CheckArgCount(args, 1);
    const Datum &value = ArgAt(args, 0);
    if (AsDatumDateTime(value)) {
        const DateTime &date = ArgAsValidDate(args, 0);
        return weekday ? date.Weekday() : date.Month();
    }
    if (const DatumNumber *number = AsDatumFloatOrNull(value)) {
        // Checked on the double, so the error names the value given (2^40,
        // NaN), not one it was clamped to.
        const int high = weekday ? 7 : 12;
        if (const auto whole = TruncateChecked(number->Value(), 1, high))
            return static_cast<int>(*whole);
        VTHROW(xmsg(StrPrintf("%s %s is not between 1 and %d", weekday ? "weekday" : "month", number->Text().c_str(),
                              high)));
    }
    VTHROW(xmsg(StrPrintf("argument 1 must be %s or %s, not %s", DatumDateTime::StaticTypeName(),
                          DatumNumber::StaticTypeName(), value.TypeName())));
}

// The parameter type double (*)(double) selects the double overload of each std function, whose
// bare name would otherwise be ambiguous.
template <double (*Fn)(double)>
void Math(Datum &result, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    // Results outside a function's domain are not caught here: the square root of -1 gives NaN and
    // the logarithm of 0 gives negative infinity.
    result = MakeNumber(Fn(ArgAsNumber(args, 0)));
}

// An INI file name as given when absolute, else one in the user's
// configuration folder (never the working folder, which a trigger does not
// choose).
std::string IniFilePath(const std::string &name) {
    if (!name.empty() && name[0] == '/')
        return name;
    // The two parts are joined as they are, with no separator added between them.
    return UserConfigDirectory() + name;
}

// Throws when the text holds a character that would break the line structure of an INI file. The
// third parameter lists further refused characters and may be null, in which case the message ends
// after "a zero byte".
void RefuseIniText(const std::string &text, const char *what, const char *alsoRefused) {
    for (char c : text) {
        // The zero byte is tested before strchr, which would otherwise match it against the end of
        // the list.
        if (c == '\r' || c == '\n' || c == '\0' || (alsoRefused && std::strchr(alsoRefused, c)))
            VTHROW(xmsg(StrPrintf("IniWrite: the %s may not hold a line break, a zero byte%s%s", what,
                                  alsoRefused ? " or " : "", alsoRefused ? alsoRefused : "")));
    }
}

// An INI file to read that exists must be a regular file: a FIFO would
// block the trigger until some writer came, a device might never end.
void RefuseSpecialIniFile(const std::string &file, const char *who) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        VTHROW(xmsg(StrPrintf("%s: the file %s is not a regular file (a folder, device, FIFO or socket)", who,
                              file.c_str())));
}

// IniWrite rewrites the whole file in INI form: an existing file it writes
// into must be one already, so a mistaken name (a system file, a data file)
// is refused instead of being rewritten. The file is an INI file when its
// first line that is neither blank nor a ';' comment is a [section], or when
// it has no such line at all (empty).
void RefuseNonIniFile(const std::string &file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return;  // a new file, or an error the write itself reports
    const auto refuse = [&](const char *why) {
        VTHROW(xmsg(StrPrintf("IniWrite: the file %s is not an INI file (%s) and is left unchanged", file.c_str(), why)));
    };
    if (!S_ISREG(st.st_mode))
        refuse("it is not a regular file");
    // The start of the file decides.
    std::ifstream in(file, std::ios::binary);
    std::string head(size_t{64} << 10, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    std::string_view text(head);
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);  // a UTF-8 byte order mark
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        const size_t at = line.find_first_not_of(" \t\r");
        if (at != std::string_view::npos && line[at] != ';') {
            if (line[at] != '[' || line.find('\0') != std::string_view::npos)
                refuse("its first line that is not blank or a comment is no [section]");
            return;
        }
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
}

}  // namespace

// The wrappers from here to StdSecond differ only in the DateTime accessor they pass; argument
// checks and conversion are left to DatePart and DateTest.
void StdYear(Datum &r, ExprContext &, ExprFnArgList &a) { DatePart(r, a, [](const DateTime &d) { return d.Year(); }); }
void StdYear2(Datum &r, ExprContext &, ExprFnArgList &a) { DatePart(r, a, [](const DateTime &d) { return d.Year2(); }); }
void StdMonth(Datum &r, ExprContext &, ExprFnArgList &a) { DatePart(r, a, [](const DateTime &d) { return d.Month(); }); }
void StdDay(Datum &r, ExprContext &, ExprFnArgList &a) { DatePart(r, a, [](const DateTime &d) { return d.Day(); }); }
void StdWeekday(Datum &r, ExprContext &, ExprFnArgList &a) {
    DatePart(r, a, [](const DateTime &d) { return d.Weekday(); });
}
void StdHour(Datum &r, ExprContext &, ExprFnArgList &a) { DatePart(r, a, [](const DateTime &d) { return d.Hour(); }); }
void StdHour12(Datum &r, ExprContext &, ExprFnArgList &a) {
    DatePart(r, a, [](const DateTime &d) { return d.Hour12(); });
}
void StdIsAm(Datum &r, ExprContext &, ExprFnArgList &a) { DateTest(r, a, [](const DateTime &d) { return d.IsAm(); }); }
// The exact opposite of StdIsAm, so one of the two is true for every date-time.
void StdIsPm(Datum &r, ExprContext &, ExprFnArgList &a) { DateTest(r, a, [](const DateTime &d) { return !d.IsAm(); }); }
void StdMinute(Datum &r, ExprContext &, ExprFnArgList &a) {
    DatePart(r, a, [](const DateTime &d) { return d.Minute(); });
}
void StdSecond(Datum &r, ExprContext &, ExprFnArgList &a) {
    DatePart(r, a, [](const DateTime &d) { return d.Second(); });
}

void StdMakeDateTime(Datum &result, ExprContext &, ExprFnArgList &args) {
    if (ArgCount(args) == 1) {
        DateTime value;
        ParseDateTimeText(value, ArgAsString(args, 0));
        result = MakeDateTime(value);
        return;
    }
    CheckArgRange(args, 3, 6);
    // Fields not given are 0 (midnight).
    const auto year = TruncateChecked(ArgAsNumber(args, 0), -32768, 32767);
    std::optional<uint16_t> fields[5] = {0, 0, 0, 0, 0};
    for (size_t i = 1; i < ArgCount(args); ++i)
        fields[i - 1] = FieldValue(ArgAsNumber(args, i));
    bool fits = year.has_value();
    for (const auto &f : fields)
        fits = fits && f.has_value();
    if (!fits) {
        result = InvalidDateTime();
        return;
    }
    // The seconds keep their fraction (59.5 is 59 s and 500,000,000 ns):
    // a time stamp carries it, and a posted one stores it.
    uint32_t fraction = 0;
    if (ArgCount(args) == 6) {
        const double second = ArgAsNumber(args, 5);
        const double nanoseconds = std::floor((second - std::trunc(second)) * 1e9 + 0.5);
        fraction = static_cast<uint32_t>(std::clamp(nanoseconds, 0.0, 999999999.0));
    }
    DateTime value;
    value.SetFields(static_cast<int16_t>(*year), *fields[0], *fields[1], *fields[2], *fields[3], *fields[4], fraction);
    value.Normalize();
    result = MakeDateTime(value);
}

void StdMonthName(Datum &r, ExprContext &, ExprFnArgList &a) { r = MakeString(MonthName(MonthOrWeekdayArg(a, false))); }
void StdMonthNameFormatted(Datum &r, ExprContext &, ExprFnArgList &a) {
    r = MakeString(MonthNameFormatted(MonthOrWeekdayArg(a, false)));
}
void StdWeekdayName(Datum &r, ExprContext &, ExprFnArgList &a) {
    r = MakeString(WeekdayName(MonthOrWeekdayArg(a, true)));
}
void StdWeekdayNameFormatted(Datum &r, ExprContext &, ExprFnArgList &a) {
    r = MakeString(WeekdayNameFormatted(MonthOrWeekdayArg(a, true)));
}

void StdNowAt(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgRange(args, 0, 3);
    // Starts from the present local time, so parts not given keep their current value: with 8 and
    // 30 as arguments, the seconds are still those of the clock.
    SystemTime now = GetLocalTime();
    uint16_t *parts[3] = {&now.hour, &now.minute, &now.second};
    for (size_t i = 0; i < ArgCount(args); ++i) {
        const auto field = FieldValue(ArgAsNumber(args, i));
        // Parts already replaced are dropped with the local copy, and the script gets an invalid
        // date-time.
        if (!field) {
            result = InvalidDateTime();
            return;
        }
        *parts[i] = *field;
    }
    result = MakeDatum<DatumDateTime>(now);
}

// The trigonometric functions below take or return radians, as their std counterparts do.
void StdAbs(Datum &r, ExprContext &, ExprFnArgList &a) { Math<std::fabs>(r, a); }
void StdAcos(Datum &r, ExprContext &, ExprFnArgList &a) { Math<std::acos>(r, a); }
void StdAsin(Datum &r, ExprContext &, ExprFnArgList &a) { Math<std::asin>(r, a); }
void StdAtan(Datum &r, ExprContext &, ExprFnArgList &a) { Math<std::atan>(r, a); }
void StdCeil(Datum &r, ExprContext &, ExprFnArgList &a) { Math<std::ceil>(r, a); }
void StdCos(Datum &r, ExprContext &, ExprFnArgList &a) { Math<std::cos>(r, a); }
void StdExp(Datum &r, ExprContext &, ExprFnArgList &a) { Math<std::exp>(r, a); }
void StdFloor(Datum &r, ExprContext &, ExprFnArgList &a) { Math<std::floor>(r, a); }
void StdLog(Datum &r, ExprContext &, ExprFnArgList &a) { Math<std::log>(r, a); }
void StdLog10(Datum &r, ExprContext &, ExprFnArgList &a) { Math<std::log10>(r, a); }
void StdSin(Datum &r, ExprContext &, ExprFnArgList &a) { Math<std::sin>(r, a); }
void StdSqrt(Datum &r, ExprContext &, ExprFnArgList &a) { Math<std::sqrt>(r, a); }
void StdTan(Datum &r, ExprContext &, ExprFnArgList &a) { Math<std::tan>(r, a); }

void StdIniReadNumber(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 4);
    const std::string &section = ArgAsString(args, 0);
    const std::string &key = ArgAsString(args, 1);
    const int32_t fallback = ArgAsInt32(args, 2);
    const std::string file = IniFilePath(ArgAsPath(args, 3));
    RefuseSpecialIniFile(file, "IniReadNumber");
    result = MakeNumber(GetPrivateProfileInt(section, key, fallback, file));
}

void StdIniReadText(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 4);
    const std::string &section = ArgAsString(args, 0);
    const std::string &key = ArgAsString(args, 1);
    const std::string &fallback = ArgAsString(args, 2);
    const std::string file = IniFilePath(ArgAsPath(args, 3));
    RefuseSpecialIniFile(file, "IniReadText");
    char buffer[256];
    const size_t n = GetPrivateProfileString(section, key, fallback, buffer, file);
    result = MakeString(std::string(buffer, n));
}

void StdIniWrite(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 4);
    const std::string &section = ArgAsString(args, 0);
    const std::string &key = ArgAsString(args, 1);
    const std::string &value = ArgAsString(args, 2);
    const std::string file = IniFilePath(ArgAsPath(args, 3));
    // A line break in any of them would add lines or sections to the file.
    RefuseIniText(section, "section", "]");
    RefuseIniText(key, "key", "=");
    RefuseIniText(value, "value", nullptr);
    if (!key.empty() && (key[0] == '[' || key[0] == ';'))
        VTHROW(xmsg("IniWrite: the key may not begin with '[' or ';'"));
    RefuseNonIniFile(file);
    const bool written = WritePrivateProfileString(section, key, value, file);
    if (!written)
        VTRACE(Error, "IniWrite of [%s] %s in %s failed (error %u)", section.c_str(), key.c_str(), file.c_str(),
               GetLastError());
    result = MakeBool(written);
}

void StdTickCount(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeNumber(static_cast<double>(GetTickCount()));
}
