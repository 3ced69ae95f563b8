// DateTime::Format: the picture scanner and the writer of its fields.
#include <sstream>
#include <streambuf>

#include "core/date_time.h"
#include "core/date_time_scan.h"
#include "core/str_printf.h"
#include "core/str_util.h"
#include "platform/xmsg.h"

namespace {

// The field patterns: a run of one letter, by run length (0: no pattern).
struct LetterPatterns {
    char letter;
    // A 0 makes LexLetterRun try the next shorter run. Runs are read up to four letters, so index
    // 4 is the last one needed.
    int codes[5];  // index = run length
};
constexpr LetterPatterns kLetterPatterns[] = {
    {'y', {0, 0, kDtYear2, 0, kDtYear}},
    {'M', {0, kDtMonth, kDtMonth2, kDtMonthShortName, kDtMonthName}},
    {'d', {0, kDtDay, kDtDay2, kDtWeekdayShortName, kDtWeekdayName}},
    {'h', {0, kDtHour12, kDtHour12Padded, 0, 0}},
    {'H', {0, kDtHour, kDtHour2, 0, 0}},
    {'m', {0, 0, kDtMinute2, 0, 0}},
    {'s', {0, 0, kDtSecond2, 0, 0}},
};

// Null means that the character starts no pattern. Lex asks this before it calls LexLetterRun,
// which uses the result unchecked.
const LetterPatterns *PatternsOf(int c) {
    for (const LetterPatterns &p : kLetterPatterns)
        if (p.letter == c)
            return &p;
    return nullptr;
}

// An input stream over the picture's bytes, without copying them.
class PictureBuf : public std::streambuf {
public:
    explicit PictureBuf(const char *text) {
        // setg takes non-const pointers, but the bytes are only read. The text is not copied, so
        // it must outlive this buffer.
        char *begin = const_cast<char *>(text);
        setg(begin, begin, begin + std::char_traits<char>::length(text));
    }
};

// One scanner for each thread, kept between calls, so concurrent Format calls do not share
// scanning state. What a call leaves in it stays for the next one.
DateTimeScan &ThreadScanner() {
    thread_local DateTimeScan scanner;
    return scanner;
}

}  // namespace

// -------------------------------------------------------------- scanner

int DateTimeScan::LexLetterRun(int c) {
    const LetterPatterns *p = PatternsOf(c);
    int run = 1;
    // Reading stops at four letters, so "MMMMM" is a month name followed by a month number. The
    // character that ends the run goes back to the input; the end of input is no character and
    // needs no BackUp.
    while (run < 4) {
        const int next = NextTokenChar();
        if (next != c) {
            if (next != kEndOfInput)
                BackUp(1);
            break;
        }
        ++run;
    }
    // The longest pattern that fits wins and the letters behind it are read again. "yyy" has no
    // code of its own: it gives the two-digit year, and the remaining "y", which has no pattern
    // either, is printed as a letter.
    for (int n = run; n >= 1; --n) {
        if (p->codes[n] != 0) {
            BackUp(run - n);
            return p->codes[n];
        }
    }
    BackUp(run - 1);
    return c;
}

// "[" text "]": accepted only when the closing bracket comes; otherwise
// the "[" is a plain character.
int DateTimeScan::LexAmPm() {
    int taken = 0;
    for (;;) {
        const int c = NextTokenChar();
        if (c == kEndOfInput) {
            // Everything behind the bracket is given back, so it is still scanned for patterns:
            // "[HH" prints the bracket and then the hour.
            BackUp(taken);
            return '[';
        }
        ++taken;
        if (c == ']')
            break;
    }
    const std::string text = GetText();
    // Drops the two brackets: "[am,pm]" stores "am,pm", which Format splits at the comma. The text
    // stays until another bracketed token replaces it.
    amPm_ = text.substr(1, text.size() - 2);
    return kDtAmPm;
}

int DateTimeScan::Lex() {
    StartToken();
    const int c = NextTokenChar();
    if (c == kEndOfInput) {
        if (Wrap())
            return kDtEnd;
        return kDtEnd;
    }
    if (PatternsOf(c))
        return LexLetterRun(c);
    if (c == '[')
        return LexAmPm();
    if (c == '\\') {
        // A backslash makes the next character plain, so an escaped "d" prints the letter instead
        // of the day. At the end of the picture it stands for itself.
        const int escaped = NextTokenChar();
        return escaped == kEndOfInput ? c : escaped;
    }
    return c;
}

// ---------------------------------------------------------------- writer

std::string DateTime::Format(const char *picture) const {
    if (picture == nullptr)
        picture = "";
    PictureBuf buf(picture);
    std::istream in(&buf);
    // The stream and its buffer are locals while the scanner is not, so each way out of this
    // function, by return or by exception, first resets the input to null.
    DateTimeScan &scan = ThreadScanner();
    scan.SetInput(&in);
    std::string out;
    try {
        for (int token = scan.Lex(); token != kDtEnd; token = scan.Lex()) {
            switch (token) {
            case kDtYear2: out += StrPrintf("%02d", Year2()); break;
            case kDtYear: out += StrPrintf("%d", Year()); break;
            case kDtMonth: out += StrPrintf("%u", Month()); break;
            case kDtMonth2: out += StrPrintf("%02u", Month()); break;
            // The names raise xmsg for a month outside 1 to 12, while the numeric patterns print
            // what is stored: month 0 gives "00" for "MM" but an error for "MMMM".
            case kDtMonthShortName: out += MonthNameFormatted(Month()); break;
            case kDtMonthName: out += MonthName(Month()); break;
            case kDtDay: out += StrPrintf("%u", Day()); break;
            case kDtDay2: out += StrPrintf("%02u", Day()); break;
            case kDtWeekdayShortName: out += WeekdayNameFormatted(Weekday()); break;
            case kDtWeekdayName: out += WeekdayName(Weekday()); break;
            case kDtHour12: out += StrPrintf("%d", Hour12()); break;
            case kDtHour12Padded: out += StrPrintf("%02d", Hour12()); break;
            case kDtHour: out += StrPrintf("%u", Hour()); break;
            case kDtHour2: out += StrPrintf("%02u", Hour()); break;
            case kDtMinute2: out += StrPrintf("%02u", Minute()); break;
            case kDtSecond2: out += StrPrintf("%02u", Second()); break;
            case kDtAmPm: {
                // The pointer refers to the scanner's own text and is used up before the next Lex
                // can replace it.
                const char *text = scan.AmPmText().c_str();
                out += IsAm() ? TextBefore(text, ',') : TextAfter(text, ',');
                break;
            }
            default:
                // Whatever is no field code is a plain character and must be 1 to 254 to be
                // appended as one byte.
                if (token < 1 || token > 254)
                    VTHROW(xmsg("the date picture holds a character that cannot be printed"));
                out += static_cast<char>(token);
                break;
            }
        }
    } catch (...) {
        // The scanner outlives this call: it must not keep the stream.
        scan.SetInput(nullptr);
        throw;
    }
    scan.SetInput(nullptr);
    return out;
}
