#include "core/date_parse.h"

#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <limits>
#include <vector>

#include "core/string_less.h"

namespace {

enum class DateTokenKind : int32_t {
    Number = 0,
    MonthName = 1,
    Colon = 2,
    Pm = 3,
    Dot = 4,
    Other = 5,
    End = 6,
    Am = 7,
    Zone = 8,  // "+0100", "-05:00", "GMT", "PST": mail dates carry one
};

struct Token {
    DateTokenKind kind = DateTokenKind::End;
    int32_t value = 0;
};

using TokenArray = std::vector<Token>;

// Skipped before every token: "2013-12-25" and "Dec 25, 2013" read as dates.
// TAB, CR and LF count as blanks: a mail header folded onto a second line
// ("2024\r\n\t10:30:00 +0100") reads as the unfolded one.
bool IsDateBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDateSeparator(char c) { return IsDateBlank(c) || c == ',' || c == '/' || c == '-'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

size_t SkipLetters(std::string_view text, size_t at) {
    while (at < text.size() && IsLetter(text[at]))
        ++at;
    return at;
}

bool IsWord(std::string_view word, std::string_view name) {
    return word.size() == name.size() && CompareIgnoreCase(word, name) == 0;
}

// The zone names mail dates may carry (those of the mail format, and Z).
bool IsZoneName(std::string_view word) {
    for (std::string_view name : {"UT", "UTC", "GMT", "Z", "EST", "EDT", "CST", "CDT", "MST", "MDT", "PST", "PDT"})
        if (IsWord(word, name))
            return true;
    return false;
}

// "am", "pm", "a.m." and "p.m." in any case, as whole words; the position
// behind the marker, or at when there is none.
size_t ScanDayHalf(Token &token, std::string_view text, size_t at, size_t end) {
    const std::string_view word = text.substr(at, end - at);
    if (IsWord(word, "am") || IsWord(word, "pm")) {
        token.kind = (word[0] == 'p' || word[0] == 'P') ? DateTokenKind::Pm : DateTokenKind::Am;
        return end;
    }
    // a.m. / p.m.: one letter, a dot, an m, an optional dot.
    if (word.size() == 1 && (IsWord(word, "a") || IsWord(word, "p")) && end + 1 < text.size() && text[end] == '.' &&
        (text[end + 1] == 'm' || text[end + 1] == 'M') && (end + 2 == text.size() || !IsLetter(text[end + 2]))) {
        token.kind = (word[0] == 'p' || word[0] == 'P') ? DateTokenKind::Pm : DateTokenKind::Am;
        return end + 2 < text.size() && text[end + 2] == '.' ? end + 3 : end + 2;
    }
    return at;
}

// A numeric zone at position at ("+0100", "-0500", "+05:30"): the position
// behind it, or at when there is none there.
size_t ScanNumericZone(std::string_view text, size_t at) {
    if (at >= text.size() || (text[at] != '+' && text[at] != '-'))
        return at;
    size_t p = at + 1;
    auto digits = [&](size_t n) {
        for (size_t i = 0; i < n; ++i, ++p)
            if (p >= text.size() || !IsDigit(text[p]))
                return false;
        return true;
    };
    if (!digits(2))
        return at;
    if (p < text.size() && text[p] == ':')
        ++p;
    if (!digits(2) || (p < text.size() && IsDigit(text[p])))
        return at;
    return p;
}

// The token at position at; returns the position behind it. Numbers too
// large for 32 bits saturate, so a run of digits never wraps into a
// plausible date. Right after the time (afterTime) a sign and four digits
// are a zone, not a separator and a number: "14:03:09 +0100" is no day 100.
size_t ScanDateToken(Token &token, std::string_view text, size_t at, bool afterTime) {
    token = Token();
    for (;;) {
        while (at < text.size() && IsDateBlank(text[at]))
            ++at;
        if (afterTime) {
            if (const size_t end = ScanNumericZone(text, at); end != at) {
                token.kind = DateTokenKind::Zone;
                return end;
            }
        }
        if (at >= text.size() || !IsDateSeparator(text[at]))
            break;
        ++at;
    }
    if (at >= text.size())
        return at;
    const char c = text[at];
    if (IsDigit(c)) {
        int64_t value = 0;
        for (; at < text.size() && IsDigit(text[at]); ++at)
            if (value <= std::numeric_limits<int32_t>::max())
                value = value * 10 + (text[at] - '0');
        token.kind = DateTokenKind::Number;
        token.value = static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
        return at;
    }
    if (c == ':') {
        token.kind = DateTokenKind::Colon;
        return at + 1;
    }
    if (IsLetter(c)) {
        const size_t end = SkipLetters(text, at);
        const std::string_view word = text.substr(at, end - at);
        if (int month = MonthFromName(word)) {
            token.kind = DateTokenKind::MonthName;
            token.value = month;
            return end;
        }
        if (const size_t behind = ScanDayHalf(token, text, at, end); behind != at)
            return behind;
        token.kind = IsZoneName(word) ? DateTokenKind::Zone : DateTokenKind::Other;
        return end;
    }
    token.kind = c == '.' ? DateTokenKind::Dot : DateTokenKind::Other;
    return at + 1;
}

// The value of the first token of the kind whose value is at least minimum
// (as unsigned), which leaves the array; 0 when there is none.
int32_t TakeDateNumber(TokenArray &tokens, DateTokenKind kind, uint32_t minimum) {
    for (auto it = tokens.begin(); it != tokens.end(); ++it) {
        if (it->kind == kind && static_cast<uint32_t>(it->value) >= minimum) {
            const int32_t value = it->value;
            tokens.erase(it);
            return value;
        }
    }
    return 0;
}

bool IsNumberAt(const TokenArray &tokens, size_t i) {
    return i < tokens.size() && tokens[i].kind == DateTokenKind::Number;
}
bool IsKindAt(const TokenArray &tokens, size_t i, DateTokenKind kind) {
    return i < tokens.size() && tokens[i].kind == kind;
}

struct ClockTime {
    int32_t hour = 0, minute = 0, second = 0;
};

enum class DayHalf { None, Am, Pm };

// Takes the time at the first colon out of the tokens.
ClockTime TakeTime(TokenArray &tokens, DayHalf half) {
    ClockTime time;
    size_t colon = 0;
    while (colon < tokens.size() && tokens[colon].kind != DateTokenKind::Colon)
        ++colon;
    if (colon == tokens.size())
        return time;
    size_t first = colon;
    size_t last = colon;
    if (IsNumberAt(tokens, colon + 1)) {
        if (colon > 0) {
            // Whatever the token before the colon is, its value is the hour.
            time.hour = tokens[colon - 1].value;
            first = colon - 1;
        }
        time.minute = tokens[colon + 1].value;
        last = colon + 1;
        if (IsKindAt(tokens, last + 1, DateTokenKind::Colon) && IsNumberAt(tokens, last + 2)) {
            time.second = tokens[last + 2].value;
            last += 2;
        }
        if (IsKindAt(tokens, last + 1, DateTokenKind::Dot) && IsNumberAt(tokens, last + 2))
            last += 2;  // fractions of a second are ignored
    }
    if (half == DayHalf::Pm && time.hour >= 1 && time.hour <= 11)
        time.hour += 12;
    if (half == DayHalf::Am && time.hour == 12)
        time.hour = 0;  // 12:15 am is a quarter past midnight
    tokens.erase(tokens.begin() + static_cast<ptrdiff_t>(first), tokens.begin() + static_cast<ptrdiff_t>(last) + 1);
    return time;
}

// The mail form day, month name, year ("7 Mar 24"): the year may be two
// digits, so sizes do not decide there. Takes the three tokens out.
bool TakeMailDate(TokenArray &tokens, int32_t &day, int32_t &month, int32_t &year) {
    for (size_t i = 1; i + 1 < tokens.size(); ++i) {
        if (tokens[i].kind != DateTokenKind::MonthName || !IsNumberAt(tokens, i - 1) || !IsNumberAt(tokens, i + 1) ||
            tokens[i - 1].value < 1 || tokens[i - 1].value > 31)
            continue;
        day = tokens[i - 1].value;
        month = tokens[i].value;
        year = tokens[i + 1].value;
        tokens.erase(tokens.begin() + static_cast<ptrdiff_t>(i) - 1, tokens.begin() + static_cast<ptrdiff_t>(i) + 2);
        return true;
    }
    return false;
}

bool FitsField(int32_t v, int32_t low, int32_t high) { return v >= low && v <= high; }

// Whether the tokens end in a time: minutes or seconds after a colon, or
// their fraction ("10:30", "10:30:45.123"). Only there a sign and digits
// are a zone: in "10:30 25-12-2013" the "-2013" is the year.
bool EndsInTime(const TokenArray &tokens) {
    const size_t n = tokens.size();
    auto kindAt = [&](size_t back) { return n > back ? tokens[n - 1 - back].kind : DateTokenKind::End; };
    if (kindAt(0) != DateTokenKind::Number)
        return false;
    if (kindAt(1) == DateTokenKind::Colon)
        return true;
    return kindAt(1) == DateTokenKind::Dot && kindAt(2) == DateTokenKind::Number && kindAt(3) == DateTokenKind::Colon;
}

}  // namespace

void ParseDateTimeText(DateTime &out, std::string_view text) {
    // Tokens up to the end of the text (or an embedded zero byte).
    TokenArray tokens;
    DayHalf half = DayHalf::None;
    if (size_t zero = text.find('\0'); zero != std::string_view::npos)
        text = text.substr(0, zero);
    for (size_t at = 0;;) {
        Token token;
        at = ScanDateToken(token, text, at, EndsInTime(tokens));
        if (token.kind == DateTokenKind::End)
            break;
        if (token.kind == DateTokenKind::Pm)
            half = DayHalf::Pm;
        else if (token.kind == DateTokenKind::Am)
            half = DayHalf::Am;
        else if (token.kind != DateTokenKind::Zone)  // the clock time stays as written
            tokens.push_back(token);
    }

    const ClockTime time = TakeTime(tokens, half);

    int32_t day = 0, month = 0, year = 0;
    if (!TakeMailDate(tokens, day, month, year)) {
        month = TakeDateNumber(tokens, DateTokenKind::MonthName, 1);
        year = TakeDateNumber(tokens, DateTokenKind::Number, 32);
        day = TakeDateNumber(tokens, DateTokenKind::Number, 13);
    }
    bool hasYear = year != 0;
    // A number or colon left over is a text not read whole ("1 2 3 4", a
    // second time): an invalid date rather than a wrong one.
    bool readWhole = true;
    for (const Token &t : tokens) {
        if (t.kind == DateTokenKind::Colon)
            readWhole = false;
        if (t.kind != DateTokenKind::Number)
            continue;
        if (month == 0) {
            month = t.value;
        } else if (day == 0) {
            day = t.value;
        } else if (!hasYear) {
            year = t.value;
            hasYear = true;
        } else {
            readWhole = false;
        }
    }

    const SystemTime today = GetLocalTime();
    if (!hasYear && month == 0 && day == 0) {
        year = today.year;
        month = today.month;
        day = today.day;
    } else if (!hasYear) {
        year = today.year;  // "Dec 25" is this year's
    }

    // A field that cannot hold its value makes the date invalid rather
    // than wrapping into another date.
    if (!readWhole || !FitsField(year, 0, std::numeric_limits<int16_t>::max()) || !FitsField(month, 0, 65535) ||
        !FitsField(day, 0, 65535) || !FitsField(time.hour, 0, 65535) || !FitsField(time.minute, 0, 65535) ||
        !FitsField(time.second, 0, 65535)) {
        year = month = day = 0;
    }
    out.SetFields(static_cast<int16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day),
                  static_cast<uint16_t>(time.hour), static_cast<uint16_t>(time.minute),
                  static_cast<uint16_t>(time.second));
    out.Normalize();
}
