#include "script/script_scan.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>

#include "platform/xmsg.h"

namespace {

constexpr const char *kWhiteSpace = " \t\r\n\f\v";

struct Keyword {
    const char *spelling;
    int code;
};

// Sorted by spelling ignoring case; LookupKeyword searches it by halves.
constexpr Keyword kKeywords[] = {
    {"and", kTokAnd},          {"catch", kTokCatch},   {"do", kTokDo},
    {"else", kTokElse},        {"eq", kTokEqual},      {"for", kTokFor},
    {"format", kTokFormat},    {"function", kTokFunction},
    {"ge", kTokGreaterEqual},  {"gt", '>'},            {"if", kTokIf},
    {"le", kTokLessEqual},     {"lt", '<'},            {"ne", kTokNotEqual},
    {"new", kTokNew},          {"not", kTokNot},       {"or", kTokOr},
    {"return", kTokReturn},    {"throw", kTokThrow},   {"try", kTokTry},
    {"var", kTokVar},          {"while", kTokWhile},   {"xor", kTokXor},
};
static_assert(std::size(kKeywords) == 23);

int FoldUpper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }

int CompareFolded(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int ca = FoldUpper(static_cast<unsigned char>(a[i]));
        int cb = FoldUpper(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool IsIdentStart(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(int c) { return IsIdentStart(c) || IsDigit(c); }
bool IsWhite(int c) { return c > 0 && std::strchr(kWhiteSpace, c) != nullptr; }

// Decimal numbers only: digits with at most one point and an optional
// exponent. Checked before converting, since from_chars alone would stop
// early and strtod would take hexadecimal and the locale's decimal mark.
bool IsDecimalNumber(std::string_view t) {
    size_t i = 0, digits = 0;
    while (i < t.size() && IsDigit(t[i]))
        ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && IsDigit(t[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        size_t expDigits = 0;
        while (i < t.size() && IsDigit(t[i]))
            ++i, ++expDigits;
        if (expDigits == 0)
            return false;
    }
    return i == t.size();
}

}  // namespace

int ScriptScan::LookupKeyword(std::string_view text) noexcept {
    size_t lo = 0, hi = std::size(kKeywords);
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        int cmp = CompareFolded(text, kKeywords[mid].spelling);
        if (cmp == 0)
            return kKeywords[mid].code;
        if (cmp < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return 0;
}

std::string ScriptScan::TokenSpelling(int code) {
    switch (code) {
    case kTokEnd: return "end of input";
    case kTokIdentifier: return "name";
    case kTokLiteral: return "literal";
    case kTokPow: return "'**'";
    case kTokPlusAssign: return "'+='";
    case kTokMinusAssign: return "'-='";
    case kTokIncrement: return "'++'";
    case kTokDecrement: return "'--'";
    case kTokEqual: return "'=='";
    case kTokNotEqual: return "'!='";
    case kTokGreaterEqual: return "'>='";
    case kTokLessEqual: return "'<='";
    case kTokAnd: return "'&&'";
    case kTokOr: return "'||'";
    default: break;
    }
    for (const Keyword &k : kKeywords)
        if (k.code == code && code > 256)
            return std::string("'") + k.spelling + "'";
    if (code > 32 && code < 127)
        return std::string("'") + static_cast<char>(code) + "'";
    return "token " + std::to_string(code);
}

int ScriptScan::Lex() {
    if (!Input())
        VTHROW(xmsg("The script scanner has no input."));
    value_ = ScriptTokenValue{};
    for (;;) {
        StartToken();
        tokenLine_ = Line();
        tokenPosition_ = Position();
        int c = NextTokenChar();
        if (c == kEndOfInput) {
            if (Wrap())
                return kTokEnd;
            continue;
        }
        if (IsWhite(c)) {
            SkipChars(kWhiteSpace);
            continue;
        }
        if (c == '/') {
            int n = NextTokenChar();
            if (n == '/') {
                SkipLineComment();
                continue;
            }
            if (n == '*') {
                try {
                    SkipBlockComment();
                } catch (const xmsg &x) {
                    Error("%s (The comment starts on line %d.)", x.why().c_str(), tokenLine_);
                }
                continue;
            }
            if (n != kEndOfInput)
                BackUp(1);
            return '/';
        }
        if (IsIdentStart(c))
            return LexIdentifier();
        if (IsDigit(c))
            return LexNumber();
        if (c == '.') {
            int n = NextTokenChar();
            if (n != kEndOfInput)
                BackUp(1);
            if (IsDigit(n))
                return LexNumber();
            return '.';
        }
        if (c == '"' || c == '\'') {
            value_.literal = ScriptTokenValue::Literal::String;
            try {
                value_.text = ReadString(c);
            } catch (const xmsg &x) {
                // The error is located where the input ended; the line the
                // literal began on is what the writer needs to find it.
                Error("%s (The string starts on line %d.)", x.why().c_str(), tokenLine_);
            }
            return kTokLiteral;
        }
        return LexOperator(c);
    }
}

int ScriptScan::LexIdentifier() {
    int c;
    while ((c = NextTokenChar()) != kEndOfInput && IsIdentChar(c)) {
    }
    if (c != kEndOfInput)
        BackUp(1);
    CheckTokenLength();
    std::string_view text(GetText(), static_cast<size_t>(TokenLength()));
    if (int code = LookupKeyword(text))
        return code;
    value_.text.assign(text);
    return kTokIdentifier;
}

int ScriptScan::LexNumber() {
    // The pattern takes letters, digits and points, and a sign right after
    // an exponent mark, so 12abc or 1.2.3 is one bad number, not two tokens.
    int prev = 0, c;
    for (;;) {
        c = NextTokenChar();
        if (c == kEndOfInput)
            break;
        bool sign = (c == '+' || c == '-') && (prev == 'e' || prev == 'E');
        if (!IsIdentChar(c) && c != '.' && !sign) {
            BackUp(1);
            break;
        }
        prev = c;
    }
    CheckTokenLength();
    std::string_view text(GetText(), static_cast<size_t>(TokenLength()));
    double d = 0;
    if (!IsDecimalNumber(text) ||
        std::from_chars(text.data(), text.data() + text.size(), d).ptr != text.data() + text.size())
        Error("Malformed number: %.*s", static_cast<int>(text.size()), text.data());
    value_.literal = ScriptTokenValue::Literal::Number;
    value_.number = d;
    return kTokLiteral;
}

int ScriptScan::LexOperator(int c) {
    struct Pair {
        char first, second;
        int code;
    };
    static constexpr Pair kPairs[] = {
        {'*', '*', kTokPow},       {'+', '=', kTokPlusAssign}, {'-', '=', kTokMinusAssign},
        {'+', '+', kTokIncrement}, {'-', '-', kTokDecrement},  {'=', '=', kTokEqual},
        {'!', '=', kTokNotEqual},  {'<', '>', kTokNotEqual},   {'>', '=', kTokGreaterEqual},
        {'<', '=', kTokLessEqual}, {'&', '&', kTokAnd},        {'|', '|', kTokOr},
    };
    bool opener = false;
    for (const Pair &p : kPairs)
        opener = opener || p.first == c;
    if (opener) {
        int n = NextTokenChar();
        for (const Pair &p : kPairs)
            if (p.first == c && p.second == n)
                return p.code;
        if (n != kEndOfInput)
            BackUp(1);
    }
    // Control bytes, DEL and bytes from 0x80 on belong to no token; they are
    // only allowed inside strings and comments.
    if (c < 0x20 || c >= 0x7F)
        Error("Unexpected byte 0x%02X outside a string or comment.", static_cast<unsigned>(c));
    return c;
}

std::string ScriptScan::ReadString(int quote) {
    std::string text;
    while (quote == '"' || quote == '\'') {
        text += ReadQuoted(quote);
        SkipChars(kWhiteSpace);
        quote = GetChar();
    }
    UngetChar(quote);
    return text;
}

void ScriptScan::SkipLineComment() {
    int c;
    do
        c = GetChar();
    while (c != '\r' && c != '\n' && c != kEndOfInput);
}

void ScriptScan::SkipBlockComment() {
    int c = GetChar();
    for (;;) {
        if (c == kEndOfInput) {
            UngetChar(c);
            Error("Unterminated comment: the input ends before the closing */.");
        }
        if (c == '*') {
            c = GetChar();
            if (c == '/')
                return;
            continue;
        }
        c = GetChar();
    }
}
