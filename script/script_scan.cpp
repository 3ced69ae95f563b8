/*
 * Splits script text into tokens for a parser that calls Lex until it returns kTokEnd. Lex skips
 * white space and comments, then lets the first character choose between identifier, number,
 * string and operator. Identifiers and numbers are gathered with NextTokenChar and read back as
 * the token's text, while strings and comments go through GetChar. Each call replaces value_ and
 * the recorded position, so a caller must take what it needs before the next one.
 */
#include "script/script_scan.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/decimal_text.h"
#include "core/string_less.h"
#include "platform/xmsg.h"

namespace {

using ascii::IsDigit;
using ascii::IsIdentChar;
using ascii::IsIdentStart;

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
// Checks the number of entries but not their order; a new keyword has to be put in its sorted
// place, or the search can miss it.
static_assert(std::size(kKeywords) == 23);

// strchr also finds the terminating zero, so without c > 0 a zero byte would pass as white space.
bool IsWhite(int c) { return c > 0 && std::strchr(kWhiteSpace, c) != nullptr; }
}  // namespace

int ScriptScan::LookupKeyword(std::string_view text) noexcept {
    size_t lo = 0, hi = std::size(kKeywords);
    while (lo < hi) {
        // The range still to be searched is lo up to but not including hi. For "for" the first
        // probe is entry 11, le, which sets hi to 11; the second is entry 5, a match. The result 0
        // is free to mean no keyword, since no entry has that code.
        size_t mid = (lo + hi) / 2;
        int cmp = CompareIgnoreCase(text, kKeywords[mid].spelling);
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
    // The test for codes above 256 keeps gt and lt out: they share the codes of > and <, which are
    // shown as characters below.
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
        // Recorded anew on every round, so after skipped blanks and comments it is the place of
        // the token itself.
        tokenLine_ = Line();
        tokenPosition_ = Position();
        int c = NextTokenChar();
        if (c == kEndOfInput) {
            // When Wrap() returns false, scanning goes on instead of ending.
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
        // A point begins a number only if a digit follows, as in .5; otherwise it is the point of
        // a method call. The digit is put back first, so LexNumber reads it again.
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
    // Keywords match in any case, so WHILE is a keyword, and AND gives the same code as &&. Other
    // names keep the case they were written in.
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
        // In 1.5e-3 the minus follows e and is taken in; in 2-1 it ends the number. Since points
        // and letters are taken too, 1.abs() is gathered as 1.abs, and a method call on a number
        // is written (1).abs().
        bool sign = (c == '+' || c == '-') && (prev == 'e' || prev == 'E');
        if (!IsIdentChar(c) && c != '.' && !sign) {
            BackUp(1);
            break;
        }
        prev = c;
    }
    CheckTokenLength();
    const double number = TokenNumber("");
    value_.literal = ScriptTokenValue::Literal::Number;
    value_.number = number;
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
    // Only a character that begins some pair needs a look ahead. The longer operator wins, so x--1
    // is read as x, -- and 1, while x - -1 has two minus signs.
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
    // Any other printable character is its own code, even one the grammar has no use for, such as
    // #; the parser then reports it.
    return c;
}

std::string ScriptScan::ReadString(int quote) {
    std::string text;
    while (quote == '"' || quote == '\'') {
        text += ReadQuoted(quote);
        // Strings separated only by white space, line ends included, are joined: "ab" 'cd' gives
        // abcd. A comment between them stops this, as its slash is no quote and is put back.
        SkipChars(kWhiteSpace);
        quote = GetChar();
    }
    UngetChar(quote);
    return text;
}

void ScriptScan::SkipLineComment() {
    int c;
    // The end of input closes the comment without an error, unlike in a block comment. After \r\n
    // the \n is left for Lex to skip.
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
