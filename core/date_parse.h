// Dates and times written freely by a person: "12/25/2013", "25.12.2013",
// "Dec 25 10:30 pm", "2013-12-25 10:30:45", and mail dates
// ("Tue, 05 Mar 2024 14:03:09 +0100").
//
// The time comes from the first colon (hour before it, minute after it, an
// optional second after a second colon, a fraction after a dot passed
// over); the whole word pm (or p.m., any case) adds 12 to an hour from 1 to
// 11, am makes 12 the hour 0. A zone right behind the time (+0100, -05:00)
// or a zone name (GMT, PST ...) is passed over: the clock time stays as
// written. Day, month name and year in a row are read in that order (mail);
// otherwise of the numbers the first of at least 32 is the year and the
// first of at least 13 the day; a month name sets the month; the rest fill
// month, day and year in that order. A text with no date at all gives
// today, a date without a year the current year (both from the injectable
// clock of date_time.h). Nothing here raises: an impossible date, or a
// number or time left over, gives an invalid value (day number 0).
#pragma once

#include <string_view>

#include "core/date_time.h"

void ParseDateTimeText(DateTime &out, std::string_view text);
