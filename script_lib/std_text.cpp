// The standard built-ins for values, text and codecs, and the three
// standard constructors.
#include <algorithm>
#include <cmath>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "core/base64.h"
#include "core/decimal_text.h"
#include "core/md5.h"
#include "core/pattern_match.h"
#include "core/str_printf.h"
#include "core/str_util.h"
#include "core/string_less.h"
#include "platform/xmsg.h"
#include "script/expr_context.h"
#include "script_lib/arg_readers.h"
#include "script_lib/scramble.h"
#include "script_lib/std_builtins.h"
#include "script_lib/std_objects.h"

namespace {

// Positions and counts: far beyond any text, within exact doubles.
constexpr int64_t kMaxIndex = int64_t{1} << 53;

// The seven characters trimmed when no set is given.
constexpr std::string_view kDefaultTrimSet(" \t\n\v\f\r\0", 7);
// Characters BackslashText puts a backslash before.
constexpr std::string_view kBackslashSet = "\"'\\";
// The white space WrapText skips at line starts and wrap points.
bool IsWrapBlank(char c) { return c == ' ' || c == '\t'; }
constexpr const char *kDefaultLineEnd = "\r\n";

// Compared with the whole text after its trailing blanks are cut, ignoring case: "Yes" matches,
// "yes!" does not.
const char *const kTrueWords[] = {"on", "yes", "true"};
const char *const kFalseWords[] = {"off", "no", "false"};

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

template <class T>
void IsClass(Datum &result, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    // Looks at the class of the object inside the Datum, not at what its value could be converted
    // to: the text "12" is a string and not a number. Classes derived from T count as T.
    result = MakeBool(dynamic_cast<const T *>(&ArgAt(args, 0).Letter()) != nullptr);
}

// A whole decimal integer (leading white space, a sign, digits) taking the
// whole text: nothing when it is not one, else whether it is not 0.
std::optional<bool> WholeIntegerIsNonZero(std::string_view t) {
    // Digits are inspected and not converted, so a number of any length works without overflow.
    // "-007" gives true, "+0" gives false, and "1.5", "12x" and a lone "-" give nothing.
    size_t i = 0;
    while (i < t.size() && IsAsciiSpace(t[i]))
        ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        ++i;
    bool nonZero = false;
    size_t digits = 0;
    for (; i < t.size() && ascii::IsDigit(t[i]); ++i, ++digits)
        nonZero = nonZero || t[i] != '0';
    if (digits == 0 || i != t.size())
        return std::nullopt;
    return nonZero;
}

// The length of the longest prefix of t (from i) that the number grammar
// takes: digits with an optional point, then an exponent when digits follow.
size_t NumberPrefixEnd(std::string_view t, size_t i, bool &hasNegativeExponent) {
    // Returns an end position, not a length; a result equal to i means no number. "12.5e3x" from 0
    // ends at 6, while ".5" and "5." are both taken whole. The flag is written only when a number
    // was found, so callers set it beforehand.
    const size_t start = i;
    size_t digits = 0;
    while (i < t.size() && ascii::IsDigit(t[i]))
        ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && ascii::IsDigit(t[i]))
            ++i, ++digits;
    }
    // Also catches a lone ".", which has moved i past the point without finding a digit.
    if (digits == 0)
        return start;
    hasNegativeExponent = false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        // The exponent is scanned with its own index and accepted only once a digit is seen. In
        // "12e+" i stays at 2, so the "e+" is left out of the number.
        size_t j = i + 1;
        bool negative = false;
        if (j < t.size() && (t[j] == '+' || t[j] == '-'))
            negative = t[j++] == '-';
        if (j < t.size() && ascii::IsDigit(t[j])) {
            while (j < t.size() && ascii::IsDigit(t[j]))
                ++j;
            i = j;
            hasNegativeExponent = negative;
        }
    }
    return i;
}

}  // namespace

void StdIsBool(Datum &result, ExprContext &, ExprFnArgList &args) { IsClass<DatumBool>(result, args); }
void StdIsDateTime(Datum &result, ExprContext &, ExprFnArgList &args) { IsClass<DatumDateTime>(result, args); }
void StdIsNumber(Datum &result, ExprContext &, ExprFnArgList &args) { IsClass<DatumNumber>(result, args); }
void StdIsString(Datum &result, ExprContext &, ExprFnArgList &args) { IsClass<DatumString>(result, args); }

void StdChoose(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 3);
    const bool which = ArgAsBool(args, 0);
    result = ArgAt(args, which ? 1 : 2);
}

void StdTypeName(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    result = MakeString(ArgAt(args, 0).TypeName());
}

void StdToBool(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgRange(args, 1, 2);
    // The forms are tried in a fixed order: number, blank text, whole integer, word, then the
    // caller's default. A number object is settled here and does not reach the text rules.
    if (const DatumNumber *number = AsDatumFloatOrNull(ArgAt(args, 0))) {
        result = MakeBool(number->Value() != 0.0);
        return;
    }
    std::string_view text = ArgAsString(args, 0);
    // Fixed-width columns pad their values: "1    " is 1.
    while (!text.empty() && IsWrapBlank(text.back()))
        text.remove_suffix(1);
    // Blank text is false even when a default was given; the second argument serves only text that
    // no rule recognises, such as "maybe" or "1.5".
    if (text.empty()) {
        result = MakeBool(false);
        return;
    }
    if (std::optional<bool> integer = WholeIntegerIsNonZero(text)) {
        result = MakeBool(*integer);
        return;
    }
    for (const char *word : kTrueWords)
        if (CompareIgnoreCase(text, word) == 0) {
            result = MakeBool(true);
            return;
        }
    for (const char *word : kFalseWords)
        if (CompareIgnoreCase(text, word) == 0) {
            result = MakeBool(false);
            return;
        }
    result = ArgCount(args) == 2 ? ArgAt(args, 1) : MakeBool(false);
}

void StdToNumber(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    const std::string &t = ArgAsString(args, 0);
    size_t i = 0;
    while (i < t.size() && IsAsciiSpace(t[i]))
        ++i;
    bool negative = false;
    // The sign is taken off here because std::from_chars does not accept a leading plus; it is put
    // back at the end.
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        negative = t[i++] == '-';
    bool negativeExponent = false;
    const size_t end = NumberPrefixEnd(t, i, negativeExponent);
    double value = 0;
    // Text without a leading number skips the conversion and yields 0; anything behind the number
    // is ignored, so "12abc" gives 12.
    if (end > i) {
        auto [stop, ec] = std::from_chars(t.data() + i, t.data() + end, value);
        // from_chars leaves value unchanged when the result does not fit a double, so it is set
        // here by the exponent's sign: "1e-400" becomes 0 and "1e400" infinity, which the sign
        // below can turn into minus infinity.
        if (ec == std::errc::result_out_of_range)
            value = negativeExponent ? 0.0 : HUGE_VAL;
        (void)stop;
    }
    result = MakeNumber(negative ? -value : value);
}

void StdScrambleText(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    const std::string &text = ArgAsString(args, 0);
    const ScrambleKeyTable key = CurrentScrambleKeyTable();
    // The text up to its first zero byte, its terminator and ten random
    // bytes: the same text scrambles differently every time.
    const size_t length = std::min(text.size(), std::strlen(text.c_str()));
    // 11 is the terminator plus the ten padding bytes: "abc" fills a 14-byte buffer. The
    // terminator matters, because StdUnscrambleText finds the end of the text by it.
    std::string buffer(length + 11, '\0');
    std::memcpy(buffer.data(), text.data(), length);
    auto bytes = std::span(reinterpret_cast<unsigned char *>(buffer.data()), buffer.size());
    ScrambleWithPadding(bytes, key);
    result = MakeString(EncodeBase64(buffer.data(), buffer.size()));
}

void StdUnscrambleText(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    const std::string &text = ArgAsString(args, 0);
    const ScrambleKeyTable key = CurrentScrambleKeyTable();
    // Sized from the encoded text, which is longer than what base64 decodes to; the extra byte
    // also gives empty input a buffer.
    std::string buffer(text.size() + 1, '\0');
    const ptrdiff_t n =
        DecodeBase64(reinterpret_cast<unsigned char *>(buffer.data()), buffer.size(), text.data(), text.size());
    if (n < 0)
        VTHROW(xmsg("the scrambled text is not valid base64"));
    if (n == 0) {
        result = MakeString(std::string());
        return;
    }
    if (static_cast<size_t>(n) >= text.size() + 1)
        VTHROW(xmsg("the scrambled text decodes to more bytes than it can hold"));
    UnscrambleBytes(std::span(reinterpret_cast<unsigned char *>(buffer.data()), static_cast<size_t>(n)), key);
    buffer.resize(static_cast<size_t>(n));
    // The first resize drops the unused tail of the buffer, the second cuts at the first zero
    // byte, which removes the terminator and the padding that StdScrambleText added.
    buffer.resize(std::strlen(buffer.c_str()));
    result = MakeString(std::move(buffer));
}

void StdMd5Hex(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    result = MakeString(Md5Hex(ArgAsString(args, 0)));
}

void StdEscapeText(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    const Datum &value = ArgAt(args, 0);
    const std::string &text = ArgAsString(args, 0);
    static constexpr std::string_view kEscaped("\b\t\n\f\r\"'\\", 8);
    // Text with nothing to escape is handed back as the argument itself, without building a new
    // string.
    if (text.find_first_of(kEscaped) == std::string::npos) {
        result = value;
        return;
    }
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        const char *escape = nullptr;
        switch (c) {
        case '\b': escape = "\\b"; break;
        case '\t': escape = "\\t"; break;
        case '\n': escape = "\\n"; break;
        case '\f': escape = "\\f"; break;
        case '\r': escape = "\\r"; break;
        case '"': escape = "\\\""; break;
        case '\'': escape = "\\'"; break;
        case '\\': escape = "\\\\"; break;
        default:
            // Keeps the switch and kEscaped in step: a character added to the set without a case
            // of its own raises an error and is not copied unescaped.
            if (kEscaped.find(c) != std::string_view::npos)
                VTHROW(xmsg("EscapeText: internal error, a character to escape has no escape"));
            out += c;
            continue;
        }
        out += escape;
    }
    result = MakeString(std::move(out));
}

// Unlike StdEscapeText, this touches just the two quotes and the backslash; tabs and line breaks
// pass through as they are.
void StdBackslashText(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    const std::string &text = ArgAsString(args, 0);
    if (text.find_first_of(kBackslashSet) == std::string::npos) {
        result = ArgAt(args, 0);
        return;
    }
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (kBackslashSet.find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    result = MakeString(std::move(out));
}

void StdFind(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 2);
    const std::string &text = ArgAsString(args, 0);
    const std::string &what = ArgAsString(args, 1);
    const size_t at = text.find(what);
    // Positions are byte offsets from 0. An empty search text is found at 0, and -1 means absent.
    result = MakeNumber(at == std::string::npos ? -1.0 : static_cast<double>(at));
}

void StdLeft(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 2);
    const std::string &text = ArgAsString(args, 0);
    // Clamping keeps the later cast to size_t in range for huge and negative counts. A count
    // beyond the end is harmless, as substr stops there: 9 characters of "abc" are "abc".
    const int64_t n = TruncateClamped(ArgAsNumber(args, 1), -1, kMaxIndex);
    if (n <= 0)
        result = MakeString(std::string());
    else
        result = MakeString(text.substr(0, static_cast<size_t>(n)));
}

void StdRight(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 2);
    const std::string &text = ArgAsString(args, 0);
    const int64_t n = TruncateClamped(ArgAsNumber(args, 1), -1, kMaxIndex);
    // The size comparison has to come before the subtraction in the last branch, which would wrap
    // around for a count above the text's size. The last 2 of "hello" start at 5 - 2 = 3, giving
    // "lo".
    if (n <= 0)
        result = MakeString(std::string());
    else if (static_cast<uint64_t>(n) >= text.size())
        result = ArgAt(args, 0);
    else
        result = MakeString(text.substr(text.size() - static_cast<size_t>(n)));
}

void StdLength(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    // Counts bytes, zero bytes included, so a character that UTF-8 stores in two bytes counts as
    // 2.
    result = MakeNumber(static_cast<double>(ArgAsString(args, 0).size()));
}

void StdSubstring(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 3);
    const std::string &text = ArgAsString(args, 0);
    // A negative start becomes 0 without shortening the count: start -2 and count 3 on "hello"
    // give "hel".
    const int64_t start = TruncateClamped(ArgAsNumber(args, 1), 0, kMaxIndex);
    const int64_t count = TruncateClamped(ArgAsNumber(args, 2), -1, kMaxIndex);
    // The start is tested first because substr throws when it lies behind the end. A count that
    // runs over is cut: start 3 and count 10 on "hello" give "lo".
    if (count <= 0 || static_cast<uint64_t>(start) >= text.size())
        result = MakeString(std::string());
    else
        result = MakeString(text.substr(static_cast<size_t>(start), static_cast<size_t>(count)));
}

void StdReplace(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 3);
    const std::string &text = ArgAsString(args, 0);
    const std::string &search = ArgAsString(args, 1);
    const std::string &replacement = ArgAsString(args, 2);
    // An empty search text matches everywhere, so it is treated as nothing to replace.
    if (search.empty() || text.find(search) == std::string::npos) {
        result = ArgAt(args, 0);
        return;
    }
    result = MakeString(ReplaceAll(text, search, replacement));
}

void StdRegexReplace(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 3);
    const std::string &text = ArgAsString(args, 0);
    const PatternMatcher pattern(ArgAsString(args, 1));
    const std::string &replacement = ArgAsString(args, 2);
    std::string out;
    size_t at = 0;
    PatternMatcher::Match match;
    // A failed search and an empty match both end the replacing.
    while (pattern.Search(text, at, match) && match.length > 0) {
        // Copies the gap before the match, then the replacement literally, then moves behind the
        // match. With matches at 1 (length 1) and 3 (length 2), "a1b22" and "#" build "a#" and
        // then "a#b#". Replaced text is not searched again.
        out.append(text, at, match.start - at);
        out += replacement;
        at = match.start + match.length;
    }
    out.append(text, at, std::string::npos);
    result = MakeString(std::move(out));
}

void StdToText(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgRange(args, 1, 2);
    const Datum &value = ArgAt(args, 0);
    if (ArgCount(args) == 2)
        result = MakeString(value.FormatText(ArgAsString(args, 1).c_str()));
    else
        result = MakeString(value.Text());
}

namespace {

enum class TrimSide { Left = 1, Right = 2, Both = 3 };

void Trim(Datum &result, ExprFnArgList &args, TrimSide side) {
    CheckArgRange(args, 1, 2);
    const std::string &text = ArgAsString(args, 0);
    // The set is a view into the argument's own string, so it is valid only while args is. Each
    // byte of it is one character to trim, not part of a word; an empty set trims nothing.
    const std::string_view set = ArgCount(args) == 2 ? std::string_view(ArgAsString(args, 1)) : kDefaultTrimSet;
    size_t first = 0;
    size_t end = text.size();
    if (side != TrimSide::Right)
        while (first < end && set.find(text[first]) != std::string_view::npos)
            ++first;
    // Runs after the left side and stops at first, so text made up wholly of trimmed characters
    // ends as an empty range and not a negative one.
    if (side != TrimSide::Left)
        while (end > first && set.find(text[end - 1]) != std::string_view::npos)
            --end;
    if (first == 0 && end == text.size())
        result = ArgAt(args, 0);
    else
        result = MakeString(text.substr(first, end - first));
}

}  // namespace

void StdTrim(Datum &result, ExprContext &, ExprFnArgList &args) { Trim(result, args, TrimSide::Both); }
void StdTrimLeft(Datum &result, ExprContext &, ExprFnArgList &args) { Trim(result, args, TrimSide::Left); }
void StdTrimRight(Datum &result, ExprContext &, ExprFnArgList &args) { Trim(result, args, TrimSide::Right); }

namespace {

// Calls emit(from, to) for every line WrapText makes of text, lines of at
// most usable bytes.
template <class Emit>
void WrapLines(std::string_view text, size_t usable, Emit emit) {
    const size_t n = text.size();
    auto skipLineBreak = [&](size_t at) {
        if (at < n && text[at] == '\r')
            ++at;
        if (at < n && text[at] == '\n')
            ++at;
        return at;
    };
    auto skipBlanks = [&](size_t at) {
        while (at < n && IsWrapBlank(text[at]))
            ++at;
        return at;
    };
    enum class Stop { End, LineBreak, Width };
    constexpr size_t kNone = static_cast<size_t>(-1);
    size_t p = 0;
    while (p < n) {
        size_t q = p;
        size_t counted = 0;
        size_t breakAt = kNone;
        bool inWord = false;
        Stop stop;
        for (;;) {
            if (q == n || text[q] == '\r' || text[q] == '\n') {
                if (inWord)
                    breakAt = q;
                stop = q == n ? Stop::End : Stop::LineBreak;
                break;
            }
            if (IsWrapBlank(text[q])) {
                if (inWord)
                    breakAt = q;
                inWord = false;
            } else {
                inWord = true;
            }
            if (counted == usable) {
                stop = Stop::Width;
                break;
            }
            ++counted;
            ++q;
        }
        if (stop == Stop::End && breakAt == kNone)
            break;  // only white space is left
        if (stop != Stop::Width) {
            emit(p, breakAt == kNone ? p : breakAt);
            p = skipLineBreak(q);
            continue;
        }
        if (breakAt == kNone && IsWrapBlank(text[q])) {
            p = skipBlanks(q);
            continue;
        }
        if (breakAt == kNone && IsWrapBlank(text[p])) {
            p = skipBlanks(p);
            continue;
        }
        if (breakAt == kNone)
            breakAt = q;  // a word longer than a line is cut
        // Behind a wrap point go the white space and the line break that
        // ends it, which the wrap has ended already: "ab   \ncd" gains no
        // empty line when the width falls inside the blanks.
        emit(p, breakAt);
        p = skipLineBreak(skipBlanks(breakAt));
    }
}

// The most a WrapText result may hold, as any counted text of a script.
constexpr size_t kMaxWrapResult = static_cast<size_t>(std::numeric_limits<int32_t>::max());

}  // namespace

void StdWrapText(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgRange(args, 2, 4);
    const std::string &text = ArgAsString(args, 0);
    const double width = ArgAsNumber(args, 1);
    const std::string &prefix = ArgCount(args) >= 3 ? ArgAsString(args, 2) : EmptyString();
    const std::string lineEnd = ArgCount(args) >= 4 ? ArgAsString(args, 3) : std::string(kDefaultLineEnd);
    if (!(width > 0 && width <= 4294967295.0))
        VTHROW(xmsg(StrPrintf("WrapText: the width %g is not above 0 and at most 4294967295", width)));
    const double whole = std::trunc(width);
    if (static_cast<double>(prefix.size()) >= width || whole - static_cast<double>(prefix.size()) < 1)
        VTHROW(xmsg("WrapText: the prefix leaves no room on a line: '" + prefix + "'"));
    const size_t usable = static_cast<size_t>(whole) - prefix.size();

    // Measured first, so a result too large (a long prefix or line end on
    // many short lines) is an ordinary error before anything is allocated.
    const size_t perLine = prefix.size() + lineEnd.size();
    size_t size = 0;
    WrapLines(text, usable, [&](size_t from, size_t to) {
        if (size <= kMaxWrapResult)
            size += perLine + (to - from);
    });
    if (size > kMaxWrapResult)
        VTHROW(xmsg(StrPrintf("WrapText: the result would hold more than %zu bytes", kMaxWrapResult)));
    std::string out;
    try {
        out.reserve(size);
    } catch (const std::bad_alloc &) {
        VTHROW(xmsg(StrPrintf("WrapText: no memory for a result of %zu bytes", size)));
    } catch (const xalloc &) {
        VTHROW(xmsg(StrPrintf("WrapText: no memory for a result of %zu bytes", size)));
    }
    WrapLines(text, usable, [&](size_t from, size_t to) {
        out += prefix;
        out.append(text, from, to - from);
        out += lineEnd;
    });
    result = MakeString(std::move(out));
}

// ---------------------------------------------------------------- constructors

void StdNewExpr(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    result = MakeDatum<DatumExpr>(ArgAsString(args, 0));
}

void StdNewFileImage(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    result = MakeDatum<DatumFileImage>(ArgAsPath(args, 0));
}

void StdNewFunc(Datum &result, ExprContext &context, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    // The name is resolved now, in the context of this call; later calls through the object use
    // the function found here.
    result = MakeDatum<DatumFunc>(ArgAsString(args, 0), context);
}
