// Parsing of format texts and the digit writer. See number_format.h for the
// rounding rule.
#include "core/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "core/string_less.h"
#include "platform/xmsg.h"

namespace {

// ---------------------------------------------------------------- presets

constexpr NumberFormat kDefaultFormat{1, true, kShortestFractionDigits, NumberKind::Plain};
constexpr NumberFormat kCurrencyFormat{1, true, CurrencyDigits(), NumberKind::Currency};
constexpr NumberFormat kPercentFormat{1, false, 0, NumberKind::Percent};
constexpr NumberFormat kTimes36Format{1, true, 2, NumberKind::Times36};
constexpr NumberFormat kExactFormat{1, true, kShortestFractionDigits, NumberKind::Plain};

// A currency symbol longer than this is cut: amounts stay readable whatever
// the symbol trait gives.
constexpr size_t kMaxCurrencySymbol = 27;

// ------------------------------------------------------------ time specs

// Patterns in the normalised form (H, M, S upper case, every other
// character a colon), longest first where one is the start of another.
struct TimeSpec {
    std::string_view pattern;
    NumberKind kind;
};
constexpr TimeSpec kTimeSpecs[12] = {
    {"HH:MM:SS", NumberKind::HoursMinutesSeconds},
    {"H:MM:SS", NumberKind::HoursMinutesSeconds},
    {"HH:MM", NumberKind::HoursMinutes},
    {"H:MM", NumberKind::HoursMinutes},
    {"HH", NumberKind::Hours},
    {"H", NumberKind::Hours},
    {"MM:SS", NumberKind::MinutesSeconds},
    {"M:SS", NumberKind::MinutesSeconds},
    {"MM", NumberKind::Minutes},
    {"M", NumberKind::Minutes},
    {"SS", NumberKind::Seconds},
    {"S", NumberKind::Seconds},
};
constexpr size_t kTimeSpecWindow = 9;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// ----------------------------------------------------------------- parser

class FormatReader {
public:
    explicit FormatReader(std::string_view text) : text_(text) {}

    bool AtEnd() const { return pos_ >= text_.size(); }
    char Peek() const { return text_[pos_]; }
    void Step() { ++pos_; }
    std::string_view Rest() const { return text_.substr(pos_); }

    void SkipBlanks() {
        while (!AtEnd() && IsBlank(Peek()))
            ++pos_;
    }
    // Digit marks are counted without bound, then held in 32 bits.
    int32_t CountDigitMarks() {
        size_t n = 0;
        while (!AtEnd() && Peek() == '#') {
            ++n;
            ++pos_;
        }
        return static_cast<int32_t>(std::min<size_t>(n, std::numeric_limits<int32_t>::max()));
    }
    // An h/m/s pattern at the read position: its kind, the position moved
    // past it. The window is normalised within the text only.
    bool ReadTimeSpec(NumberKind &kind) {
        char norm[kTimeSpecWindow];
        const size_t n = std::min(kTimeSpecWindow, text_.size() - pos_);
        for (size_t i = 0; i < n; ++i) {
            const unsigned char c = FoldUpperAscii(static_cast<unsigned char>(text_[pos_ + i]));
            norm[i] = (c == 'H' || c == 'M' || c == 'S') ? static_cast<char>(c) : ':';
        }
        const std::string_view window(norm, n);
        for (const TimeSpec &spec : kTimeSpecs) {
            if (window.substr(0, spec.pattern.size()) == spec.pattern) {
                pos_ += spec.pattern.size();
                kind = spec.kind;
                return true;
            }
        }
        return false;
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

bool IsTimeSpecStart(char c) {
    const unsigned char u = FoldUpperAscii(static_cast<unsigned char>(c));
    return u == 'H' || u == 'M' || u == 'S';
}
bool IsCurrencyStart(char c) { return FoldUpperAscii(static_cast<unsigned char>(c)) == 'C'; }
bool IsTimes36Word(std::string_view rest) { return CompareIgnoreCase(rest, kTimes36Word) == 0; }

// --------------------------------------------------------------- digits

// |v| rounded to a count of decimals: the integer digits without leading
// zeros (empty for zero) and the decimals. A negative count gives the
// shortest decimals that read back to the same double.
struct Rounded {
    std::string whole;
    std::string fraction;
};

// A double has at most 1074 significant decimals (the smallest subnormal is
// 2^-1074); beyond that every further decimal is a zero we add ourselves.
constexpr int32_t kMaxExactDecimals = 1100;
// Integer digits of the largest double, plus room for sign and point.
constexpr size_t kMaxWholeChars = 320;

Rounded RoundToDecimals(double v, int32_t decimals) {
    const double a = std::fabs(v);
    const bool shortest = decimals < 0;
    const int32_t exact = shortest ? 0 : std::min(decimals, kMaxExactDecimals);
    std::string buf(kMaxWholeChars + (shortest ? static_cast<size_t>(kMaxExactDecimals) : exact), '\0');
    std::to_chars_result r = shortest
        ? std::to_chars(buf.data(), buf.data() + buf.size(), a, std::chars_format::fixed)
        : std::to_chars(buf.data(), buf.data() + buf.size(), a, std::chars_format::fixed, exact);
    if (r.ec != std::errc())
        VTHROW(xmsg("a number could not be converted to digits"));
    buf.resize(static_cast<size_t>(r.ptr - buf.data()));

    Rounded out;
    const size_t point = buf.find('.');
    out.whole = buf.substr(0, point);
    if (point != std::string::npos)
        out.fraction = buf.substr(point + 1);
    const size_t firstNonZero = out.whole.find_first_not_of('0');
    out.whole.erase(0, firstNonZero == std::string::npos ? out.whole.size() : firstNonZero);
    if (!shortest && decimals > exact)
        out.fraction.append(static_cast<size_t>(decimals - exact), '0');
    return out;
}

bool AllZero(const Rounded &r) {
    return r.whole.empty() && r.fraction.find_first_not_of('0') == std::string::npos;
}

// An integral, finite, non-negative double in decimal.
std::string WholeText(double h) {
    char buf[kMaxWholeChars];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, h, std::chars_format::fixed, 0);
    if (r.ec != std::errc())
        VTHROW(xmsg("a number could not be converted to digits"));
    return std::string(buf, r.ptr);
}

std::string InfinityText(bool negative) {
    std::string s(1, negative ? '-' : '+');
    s += kInfinityText;
    return s;
}

// Rounded seconds or minutes that reached 60 become 00 and carry one.
bool CarrySixty(Rounded &r) {
    if (r.whole != "60")
        return false;
    r.whole.clear();
    std::fill(r.fraction.begin(), r.fraction.end(), '0');
    return true;
}

// The digits of a number under the format's digit counts: zeros up to the
// integer digits, the integer digits, then the point and the decimals. A
// text that would hold no digit at all holds "0".
std::string NumberText(const Rounded &r, int32_t integerDigits, const NumberFormat &f) {
    std::string n;
    if (integerDigits > 0 && static_cast<size_t>(integerDigits) > r.whole.size())
        n.append(static_cast<size_t>(integerDigits) - r.whole.size(), '0');
    n += r.whole;
    const bool point = f.decimalPoint && (f.fractionDigits >= 0 || !r.fraction.empty());
    if (n.empty() && (!point || r.fraction.empty()))
        n = "0";
    if (point) {
        n += DecimalPointChar();
        n += r.fraction;
    }
    return n;
}

}  // namespace

// ------------------------------------------------------------- interface

const NumberFormat &DefaultNumberFormat() noexcept { return kDefaultFormat; }
const NumberFormat &CurrencyNumberFormat() noexcept { return kCurrencyFormat; }
const NumberFormat &PercentNumberFormat() noexcept { return kPercentFormat; }
const NumberFormat &Times36NumberFormat() noexcept { return kTimes36Format; }
const NumberFormat &ExactNumberFormat() noexcept { return kExactFormat; }

NumberFormat::NumberFormat(const char *text) : NumberFormat(ParseNumberFormat(text)) {}

NumberFormat ParseNumberFormat(const char *text) {
    if (text == nullptr)
        return kDefaultFormat;
    return ParseNumberFormat(std::string_view(text));
}

NumberFormat ParseNumberFormat(std::string_view text) {
    NumberFormat f(0, false, 0, NumberKind::Plain);
    FormatReader in(text);
    in.SkipBlanks();
    if (!in.AtEnd() && IsTimeSpecStart(in.Peek()))
        in.ReadTimeSpec(f.kind);
    const bool time = IsTimeNumberKind(f.kind);
    const int32_t marks = in.CountDigitMarks();
    f.integerDigits = time ? 0 : marks;
    if (in.AtEnd())
        return f;

    const char c = in.Peek();
    if (c == '%') {
        if (time)
            return f;
        if (marks == 0)
            return kPercentFormat;
        f.kind = NumberKind::Percent;
        return f;
    }
    if (IsCurrencyStart(c)) {
        if (time)
            return f;
        if (IsTimes36Word(in.Rest())) {
            if (marks == 0)
                return kTimes36Format;
            f.kind = NumberKind::Times36;
            return f;
        }
        if (marks == 0)
            return kCurrencyFormat;
        f.kind = NumberKind::Currency;
        return f;
    }
    // Any other character is the decimal point, whatever it is.
    f.decimalPoint = true;
    in.Step();
    if (in.AtEnd())
        return f;
    f.fractionDigits = in.CountDigitMarks();
    if (time)
        return f;
    in.SkipBlanks();
    if (in.AtEnd())
        return f;
    if (in.Peek() == '%')
        f.kind = NumberKind::Percent;
    else if (IsCurrencyStart(in.Peek()))
        f.kind = IsTimes36Word(in.Rest()) ? NumberKind::Times36 : NumberKind::Currency;
    return f;
}

std::string PositiveCurrencyText(int layout, std::string_view symbol, std::string_view n) {
    std::string s;
    switch (layout) {
    case 0: s.append(symbol).append(n); break;
    case 1: s.append(n).append(symbol); break;
    case 2: s.append(symbol).append(" ").append(n); break;
    default: s.append(n); break;  // 3: no symbol; others: the plain number
    }
    return s;
}

std::string NegativeCurrencyText(int layout, std::string_view symbol, std::string_view n) {
    std::string s;
    switch (layout) {
    case 0: s.append("(").append(symbol).append(n).append(")"); break;
    case 1: s.append("-").append(symbol).append(n); break;
    case 2: s.append(symbol).append("-").append(n); break;
    case 3: s.append(symbol).append(n).append("-"); break;
    case 4: s.append("(").append(n).append(symbol).append(")"); break;
    case 5: s.append("-").append(n).append(symbol); break;
    case 6: s.append(n).append("-").append(symbol); break;
    case 7: s.append(n).append(symbol).append("-"); break;
    case 8: s.append("-").append(n).append(" ").append(symbol); break;
    case 9: s.append("-").append(symbol).append(" ").append(n); break;
    case 10: s.append(symbol).append(" ").append(n).append("-"); break;
    default: s.append("-").append(n); break;  // the plain number
    }
    return s;
}

std::string FormatNumber(const NumberFormat &f, double x) {
    if (std::isnan(x))
        return std::string(kNotANumberText);
    if (std::isinf(x))
        return InfinityText(x < 0);

    // Compound time kinds print the magnitude and one minus sign in front:
    // the whole hours (or minutes) go into a prefix, the rest are the digits.
    const bool negative = x < 0;
    const double a = std::fabs(x);
    std::string prefix;
    Rounded digits;
    int32_t integerDigits = f.integerDigits;
    bool allZero;

    switch (f.kind) {
    case NumberKind::HoursMinutes:
    case NumberKind::MinutesSeconds: {
        const double total = f.kind == NumberKind::HoursMinutes ? a : a * 60.0;
        if (std::isinf(total))
            return InfinityText(negative);
        double whole = std::trunc(total);
        digits = RoundToDecimals((total - whole) * 60.0, f.fractionDigits);
        if (CarrySixty(digits))
            whole += 1.0;
        prefix = WholeText(whole) + TimeSeparator();
        integerDigits = 2;
        allZero = whole == 0.0 && AllZero(digits);
        break;
    }
    case NumberKind::HoursMinutesSeconds: {
        double h = std::trunc(a);
        const double minutes = (a - h) * 60.0;
        int m = static_cast<int>(std::trunc(minutes));  // 0 to 59
        digits = RoundToDecimals((minutes - m) * 60.0, f.fractionDigits);
        if (CarrySixty(digits))
            ++m;
        if (m == 60) {
            m = 0;
            h += 1.0;
        }
        prefix = WholeText(h) + TimeSeparator();
        prefix += static_cast<char>('0' + m / 10);
        prefix += static_cast<char>('0' + m % 10);
        prefix += TimeSeparator();
        integerDigits = 2;
        allZero = h == 0.0 && m == 0 && AllZero(digits);
        break;
    }
    default: {
        double v = a;
        switch (f.kind) {
        case NumberKind::Percent: v = a * 100.0; break;
        case NumberKind::Times36: v = a * 36.0; break;
        case NumberKind::Minutes: v = a * 60.0; break;
        case NumberKind::Seconds: v = a * 3600.0; break;
        default: break;
        }
        if (f.kind == NumberKind::Hours || f.kind == NumberKind::Minutes || f.kind == NumberKind::Seconds)
            integerDigits = 1;
        if (std::isinf(v))
            return InfinityText(negative);
        digits = RoundToDecimals(v, f.fractionDigits);
        allZero = AllZero(digits);
        break;
    }
    }

    const std::string n = NumberText(digits, integerDigits, f);
    if (f.kind == NumberKind::Currency) {
        // The layout is chosen by the value's sign alone, so a negative
        // amount that rounds to zero keeps its negative layout.
        const std::string_view symbol = CurrencySymbol().substr(0, kMaxCurrencySymbol);
        return negative ? NegativeCurrencyText(NegativeCurrencyLayout(), symbol, n)
                        : PositiveCurrencyText(PositiveCurrencyLayout(), symbol, n);
    }
    std::string out;
    if (negative && !allZero)
        out += '-';
    out += prefix;
    out += n;
    if (f.kind == NumberKind::Percent)
        out += '%';
    return out;
}
