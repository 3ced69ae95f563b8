/*
 * Turns the text of a run-time expression into token codes, one per call of Lex. Lex looks at the
 * first character and hands over to the identifier, number or operator routine; quoted strings and
 * a lone point it settles itself. A routine reads until it meets a character that is not its own
 * and returns that one with BackUp, so the next token starts there. Names and constants reach the
 * parser through value_, which the next Lex call clears, so Value() must be read before then.
 */
#include "script/expr_scan.h"

#include <cstring>
#include <iterator>

#include "core/decimal_text.h"
#include "core/string_less.h"
#include "platform/xmsg.h"

namespace {

using ascii::IsDigit;
using ascii::IsIdentChar;
using ascii::IsIdentStart;

// IsWhite and SkipChars share this set, so the byte that starts a run of white space and those
// skipped after it follow one rule.
constexpr const char *kWhiteSpace = " \t\r\n\f\v";

struct ReservedWord {
    const char *spelling;
    int code;  // 0: a script statement keyword, refused in an expression
};

// Sorted by spelling under StringILess; searched by halves.
constexpr ReservedWord kReservedWords[] = {
    {"and", kExprAnd},      {"catch", 0},   {"do", 0},
    {"else", 0},            {"eq", '='},    {"for", 0},
    {"format", kExprFormat}, {"function", 0}, {"ge", kExprGreaterEqual},
    {"gt", '>'},            {"if", 0},      {"le", kExprLessEqual},
    {"lt", '<'},            {"ne", kExprNotEqual}, {"new", kExprNew},
    {"not", kExprNot},      {"or", kExprOr}, {"return", 0},
    {"throw", 0},           {"try", 0},     {"var", 0},
    {"while", 0},           {"xor", kExprXor},
};

// Equal neighbours fail as well, so a word entered twice, even in different case, stops the build.
constexpr bool SortedUnique() {
    for (size_t i = 1; i < std::size(kReservedWords); ++i)
        if (CompareIgnoreCase(kReservedWords[i - 1].spelling, kReservedWords[i].spelling) >= 0)
            return false;
    return true;
}
static_assert(SortedUnique(), "the binary search needs the reserved words in StringILess order");

// Zero is ruled out first because strchr would find the set's terminator and report it as white
// space.
bool IsWhite(int c) { return c > 0 && std::strchr(kWhiteSpace, c) != nullptr; }
}  // namespace

int ExprScan::ReservedWordToken(std::string_view text) {
    // The words still in question run from lo up to, not including, hi. For "eq" among the 23
    // words the probes are le, for, do and eq, which gives '='.
    size_t lo = 0, hi = std::size(kReservedWords);
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const int order = CompareIgnoreCase(text, kReservedWords[mid].spelling);
        if (order == 0) {
            // Returning this 0 would tell LexIdentifier that the word is not reserved, and "while"
            // would pass as a plain name.
            if (kReservedWords[mid].code == 0)
                VTHROW(xmsg(std::string("'") + kReservedWords[mid].spelling +
                            "' is a statement word and cannot stand in an expression."));
            return kReservedWords[mid].code;
        }
        if (order < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return 0;
}

std::string ExprScan::TokenSpelling(int code) {
    switch (code) {
    case kExprEnd: return "end of expression";
    case kExprIdentifier: return "name";
    case kExprConstant: return "constant";
    case kExprNot: return "'not'";
    case kExprPow: return "'**'";
    case kExprGreaterEqual: return "'>='";
    case kExprXor: return "'xor'";
    case kExprLessEqual: return "'<='";
    case kExprAnd: return "'and'";
    case kExprOr: return "'or'";
    case kExprNotEqual: return "'!='";
    case kExprFormat: return "'format'";
    case kExprNew: return "'new'";
    default: break;
    }
    // Single-character tokens use their character as code, so 61 reads '='. Space, control codes
    // and unlisted numbers fall through to the numeric form.
    if (code > 32 && code < 127)
        return std::string("'") + static_cast<char>(code) + "'";
    return "token " + std::to_string(code);
}

int ExprScan::Lex() {
    if (!Input())
        VTHROW(xmsg("The expression scanner has no input."));
    value_ = ExprTokenValue{};
    for (;;) {
        StartToken();
        const int c = NextTokenChar();
        if (c == kEndOfInput) {
            // Wrap decides whether the end of input is final; if not, scanning goes on with a
            // fresh token.
            if (Wrap())
                return kExprEnd;
            continue;
        }
        if (IsWhite(c)) {
            SkipChars(kWhiteSpace);
            continue;
        }
        if (IsIdentStart(c))
            return LexIdentifier();
        if (IsDigit(c))
            return LexNumber();
        if (c == '.') {
            // One character of look-ahead tells .5, a number, from a point before a name. The end
            // of input is no character, so it is not backed up.
            const int n = NextTokenChar();
            if (n != kEndOfInput)
                BackUp(1);
            return IsDigit(n) ? LexNumber() : '.';
        }
        if (c == '"' || c == '\'') {
            value_.value = MakeString(ReadQuoted(c));
            return kExprConstant;
        }
        return LexOperator(c);
    }
}

int ExprScan::LexIdentifier() {
    int c;
    while ((c = NextTokenChar()) != kEndOfInput && IsIdentChar(c)) {
    }
    if (c != kEndOfInput)
        BackUp(1);
    CheckTokenLength();
    std::string_view text(GetText(), static_cast<size_t>(TokenLength()));
    if (int code = ReservedWordToken(text))
        return code;
    value_.name.assign(text);
    return kExprIdentifier;
}

int ExprScan::LexNumber() {
    // The pattern takes letters, digits and points, and a sign right after
    // an exponent mark, so 12abc or 1.2.3 is one bad number, not two tokens.
    int prev = 0, c;
    for (;;) {
        c = NextTokenChar();
        if (c == kEndOfInput)
            break;
        // 1e+5 is read whole because the plus follows the e; 1+5 stops before the plus, which
        // stays for the next call.
        const bool sign = (c == '+' || c == '-') && (prev == 'e' || prev == 'E');
        if (!IsIdentChar(c) && c != '.' && !sign) {
            BackUp(1);
            break;
        }
        prev = c;
    }
    CheckTokenLength();
    const double number = TokenNumber(" in expression");
    value_.value = MakeNumber(number);
    return kExprConstant;
}

int ExprScan::LexOperator(int c) {
    struct Pair {
        char first, second;
        int code;
    };
    static constexpr Pair kPairs[] = {
        {'*', '*', kExprPow},          {'!', '=', kExprNotEqual},  {'<', '>', kExprNotEqual},
        {'>', '=', kExprGreaterEqual}, {'<', '=', kExprLessEqual}, {'&', '&', kExprAnd},
        {'|', '|', kExprOr},           {'=', '=', '='},
    };
    bool opener = false;
    for (const Pair &p : kPairs)
        opener = opener || p.first == c;
    // A second character is read only when c can begin a pair. In "a<b" the b matches no pair with
    // '<', so it is backed up and '<' is returned alone.
    if (opener) {
        const int n = NextTokenChar();
        for (const Pair &p : kPairs)
            if (p.first == c && p.second == n)
                return p.code;
        if (n != kEndOfInput)
            BackUp(1);
    }
    if (c == '!')
        return kExprNot;
    if (c == '^')
        return kExprXor;
    // Control bytes, DEL and bytes from 0x80 on belong to no token; they are
    // only allowed inside strings.
    if (c < 0x20 || c >= 0x7F)
        Error("Unexpected byte 0x%02X outside a string in expression.", static_cast<unsigned>(c));
    return c;
}
