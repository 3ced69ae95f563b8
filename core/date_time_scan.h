// The scanner of date pictures, the texts that DateTime::Format fills in.
//
// Picture language (letters are case-sensitive, longest match first):
//
//   yy    year, last two digits        yyyy  year
//   M     month                        MM    month, two digits
//   MMM   month name, short (Jan)      MMMM  month name (January)
//   d     day                          dd    day, two digits
//   ddd   weekday name, short (Sun)    dddd  weekday name (Sunday)
//   h     hour 1 to 12                 hh    hour 1 to 12, two digits
//   H     hour 0 to 23                 HH    hour 0 to 23, two digits
//   mm    minute, two digits           ss    second, two digits
//   [am,pm]  the text before the comma before noon, the text after it from
//            noon on (any texts; "[a,p]", "[AM,PM]")
//   \c    the character c as it is (write \d for a literal d)
//
// Every other character stands for itself.
#pragma once

#include <string>

#include "core/scanner_base.h"

// Token codes of the picture fields; a plain character is its byte value.
enum DateTimeToken : int {
    kDtEnd = 0,
    kDtYear2 = 257,
    kDtYear,
    kDtMonth,
    kDtMonth2,
    kDtMonthShortName,
    kDtMonthName,
    kDtDay,
    kDtDay2,
    kDtWeekdayShortName,
    kDtWeekdayName,
    kDtHour12,
    kDtHour12Padded,
    kDtHour,
    kDtHour2,
    kDtMinute2,
    kDtSecond2,
    kDtAmPm,  // 273
};

class DateTimeScan : public ScannerBase {
public:
    static constexpr int kTokenBufferSize = 150;

    DateTimeScan() : ScannerBase(kTokenBufferSize) {}

    // The next token code; 0 at the end of the picture.
    int Lex();
    // The am/pm token's text without its brackets: "am,pm".
    const std::string &AmPmText() const noexcept { return amPm_; }

private:
    int LexLetterRun(int c);
    int LexAmPm();

    std::string amPm_;
};
