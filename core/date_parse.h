// Dates and times written freely by a person: "12/25/2013", "25.12.2013",
// "Dec 25 10:30 pm", "2013-12-25 10:30:45".
//
// The time comes from the first colon (hour before it, minute after it, an
// optional second after a second colon, a fraction after a dot passed
// over); a word beginning with p, in either case, adds 12 to an hour from 1
// to 11. Of the other numbers the first of at least 32 is the year and the
// first of at least 13 the day; a month name sets the month; the rest fill
// month, day and year in that order. A text with no date at all gives
// today, a date without a year the current year (both from the injectable
// clock of date_time.h). Nothing here raises: an impossible date gives an
// invalid value (day number 0).
#pragma once

#include <string_view>

#include "core/date_time.h"

void ParseDateTimeText(DateTime &out, std::string_view text);
