#include "core/date_parse.h"

#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <limits>
#include <vector>

namespace {

enum class DateTokenKind : int32_t { Number = 0, MonthName = 1, Colon = 2, Pm = 3, Dot = 4, Other = 5, End = 6 };

struct Token {
    DateTokenKind kind = DateTokenKind::End;
    int32_t value = 0;
};

using TokenArray = std::vector<Token>;

// Skipped before every token: "2013-12-25" and "Dec 25, 2013" read as dates.
bool IsDateSeparator(char c) { return c == ' ' || c == ',' || c == '/' || c == '-'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

size_t SkipLetters(std::string_view text, size_t at) {
    while (at < text.size() && IsLetter(text[at]))
        ++at;
    return at;
}

// The token at position at; returns the position behind it. Numbers too
// large for 32 bits saturate, so a run of digits never wraps into a
// plausible date.
size_t ScanDateToken(Token &token, std::string_view text, size_t at) {
    while (at < text.size() && IsDateSeparator(text[at]))
        ++at;
    token = Token();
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
        if (int month = MonthFromName(text.substr(at, end - at))) {
            token.kind = DateTokenKind::MonthName;
            token.value = month;
        } else {
            token.kind = (c == 'p' || c == 'P') ? DateTokenKind::Pm : DateTokenKind::Other;
        }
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

// Takes the time at the first colon out of the tokens.
ClockTime TakeTime(TokenArray &tokens, bool pm) {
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
    if (pm && time.hour >= 1 && time.hour <= 11)
        time.hour += 12;
    tokens.erase(tokens.begin() + static_cast<ptrdiff_t>(first), tokens.begin() + static_cast<ptrdiff_t>(last) + 1);
    return time;
}

bool FitsField(int32_t v, int32_t low, int32_t high) { return v >= low && v <= high; }

}  // namespace

void ParseDateTimeText(DateTime &out, std::string_view text) {
    // Tokens up to the end of the text (or an embedded zero byte).
    TokenArray tokens;
    bool pm = false;
    if (size_t zero = text.find('\0'); zero != std::string_view::npos)
        text = text.substr(0, zero);
    for (size_t at = 0;;) {
        Token token;
        at = ScanDateToken(token, text, at);
        if (token.kind == DateTokenKind::End)
            break;
        if (token.kind == DateTokenKind::Pm)
            pm = true;
        else
            tokens.push_back(token);
    }

    const ClockTime time = TakeTime(tokens, pm);

    int32_t month = TakeDateNumber(tokens, DateTokenKind::MonthName, 1);
    int32_t year = TakeDateNumber(tokens, DateTokenKind::Number, 32);
    int32_t day = TakeDateNumber(tokens, DateTokenKind::Number, 13);
    bool hasYear = year != 0;
    for (const Token &t : tokens) {
        if (hasYear && month != 0 && day != 0)
            break;
        if (t.kind != DateTokenKind::Number)
            continue;
        if (month == 0) {
            month = t.value;
        } else if (day == 0) {
            day = t.value;
        } else if (!hasYear) {
            year = t.value;
            hasYear = true;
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
    if (!FitsField(year, 0, std::numeric_limits<int16_t>::max()) || !FitsField(month, 0, 65535) ||
        !FitsField(day, 0, 65535) || !FitsField(time.hour, 0, 65535) || !FitsField(time.minute, 0, 65535) ||
        !FitsField(time.second, 0, 65535)) {
        year = month = day = 0;
    }
    out.SetFields(static_cast<int16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day),
                  static_cast<uint16_t>(time.hour), static_cast<uint16_t>(time.minute),
                  static_cast<uint16_t>(time.second));
    out.Normalize();
}
