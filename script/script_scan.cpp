/*
 * Splits script text into the token codes a parser reads. Each call of Lex skips blanks and
 * comments, then returns one token: names go through the keyword table before they count as
 * identifiers, and punctuation is first tried as a two-character operator. A literal's value or an
 * identifier's name stays in value_ and the token's start in tokenLine_ and tokenPosition_ until
 * the next call overwrites them. Lex throws unless an input has been set.
 */
#include "script/script_scan.h"

#include <iterator>

#include "core/decimal_text.h"
#include "core/string_less.h"
#include "platform/xmsg.h"

namespace {

using ascii::IsDigit;
using ascii::IsIdentStart;

// Sorted by spelling ignoring case; LookupKeyword searches it by halves.
constexpr ScannerBase::Word kKeywords[] = {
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
static_assert(ScannerBase::WordsInOrder(kKeywords), "LookupKeyword needs the keywords in StringILess order");

// Word and symbol spellings share codes, so `a <> b`, `a != b` and `a ne b` reach the parser as
// the same token.
constexpr ScannerBase::OperatorPair kOperatorPairs[] = {
    {'*', '*', kTokPow},       {'+', '=', kTokPlusAssign}, {'-', '=', kTokMinusAssign},
    {'+', '+', kTokIncrement}, {'-', '-', kTokDecrement},  {'=', '=', kTokEqual},
    {'!', '=', kTokNotEqual},  {'<', '>', kTokNotEqual},   {'>', '=', kTokGreaterEqual},
    {'<', '=', kTokLessEqual}, {'&', '&', kTokAnd},        {'|', '|', kTokOr},
};

}  // namespace

int ScriptScan::LookupKeyword(std::string_view text) noexcept {
    const Word *word = FindWord(kKeywords, text);
    // 0 is also kTokEnd, but no keyword carries it, so it can't be mistaken for a match.
    return word ? word->code : 0;
}

std::string ScriptScan::TokenSpelling(int code) {
    // These cases come before the keyword search so that a code with two spellings is shown by its
    // symbol: kTokEqual gives '==', not 'eq'.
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
    // The test against 256 passes over `gt` and `lt`, whose codes are plain characters; '>' is
    // therefore shown as itself below.
    for (const Word &k : kKeywords)
        if (k.code == code && code > 256)
            return std::string("'") + k.spelling + "'";
    if (code > 32 && code < 127)
        return std::string("'") + static_cast<char>(code) + "'";
    return "token " + std::to_string(code);
}

int ScriptScan::Lex() {
    if (!Input())
        VTHROW(xmsg("The script scanner has no input."));
    // Clears the previous token's value, so an operator or keyword leaves Literal::None and an
    // empty text.
    value_ = ScriptTokenValue{};
    for (;;) {
        // Restarted on every round, so blanks and comments skipped before a token don't count as
        // its beginning.
        StartToken();
        tokenLine_ = Line();
        tokenPosition_ = Position();
        int c = NextTokenChar();
        if (c == kEndOfInput) {
            // Only a true result from Wrap ends the scan; otherwise the loop goes on reading.
            if (Wrap())
                return kTokEnd;
            continue;
        }
        if (IsWhiteSpace(c)) {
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
            // The character after a lone slash belongs to the next token and goes back; the end
            // marker is no character, so it is not backed up.
            if (n != kEndOfInput)
                BackUp(1);
            return '/';
        }
        if (IsIdentStart(c))
            return LexIdentifier();
        // One look ahead separates `.5`, a number, from a dot that stands alone.
        if (IsDigit(c) || (c == '.' && DigitFollows())) {
            value_.literal = ScriptTokenValue::Literal::Number;
            value_.number = ScanNumber("");
            return kTokLiteral;
        }
        if (c == '.')
            return '.';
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
    const std::string_view text = ScanName();
    // A keyword returns before the name is stored, so Value().text is filled for identifiers only.
    if (int code = LookupKeyword(text))
        return code;
    value_.text.assign(text);
    return kTokIdentifier;
}

int ScriptScan::LexOperator(int c) {
    // Pairs are tried first, or `+=` would come out as '+' and then '='.
    if (const int code = ScanOperatorPair(c, kOperatorPairs))
        return code;
    // Control bytes, DEL and bytes from 0x80 on are only allowed inside
    // strings and comments.
    RefuseStrayByte(c, "outside a string or comment");
    return c;
}

// Joins neighbouring literals, whichever quotes they use: `"ab" 'cd'` yields abcd. The caller has
// already consumed the opening quote passed in. A comment between two literals keeps them apart,
// since only white space is skipped here.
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
    // The line end is consumed too; of a CR LF pair only the CR is, and the LF is left to Lex.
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
