/*
 * Turns expression text into tokens, one for each call of Lex, which skips white space and picks a
 * branch by the first character left. Word and symbol spellings meet in two tables that give the
 * same codes, so "and" and "&&" look alike to the parser. A constant's value or a name's text
 * stays in value_ only until the next Lex, so the caller must take it before then.
 */
#include "script/expr_scan.h"


#include "core/decimal_text.h"
#include "core/string_less.h"
#include "platform/xmsg.h"

namespace {

using ascii::IsDigit;
using ascii::IsIdentStart;

// Sorted by spelling under StringILess; code 0 is a script statement
// keyword, refused in an expression.
constexpr ScannerBase::Word kReservedWords[] = {
    {"and", kExprAnd},      {"catch", 0},   {"do", 0},
    {"else", 0},            {"eq", '='},    {"for", 0},
    {"format", kExprFormat}, {"function", 0}, {"ge", kExprGreaterEqual},
    {"gt", '>'},            {"if", 0},      {"le", kExprLessEqual},
    {"lt", '<'},            {"ne", kExprNotEqual}, {"new", kExprNew},
    {"not", kExprNot},      {"or", kExprOr}, {"return", 0},
    {"throw", 0},           {"try", 0},     {"var", 0},
    {"while", 0},           {"xor", kExprXor},
};
static_assert(ScannerBase::WordsInOrder(kReservedWords), "the binary search needs the reserved words in StringILess order");

constexpr ScannerBase::OperatorPair kOperatorPairs[] = {
    {'*', '*', kExprPow},          {'!', '=', kExprNotEqual},  {'<', '>', kExprNotEqual},
    {'>', '=', kExprGreaterEqual}, {'<', '=', kExprLessEqual}, {'&', '&', kExprAnd},
    {'|', '|', kExprOr},           {'=', '=', '='},
};

}  // namespace

int ExprScan::ReservedWordToken(std::string_view text) {
    const Word *word = FindWord(kReservedWords, text);
    if (!word)
        return 0;
    // Code 0 in the table must throw here: returned, it would read as "no reserved word" and
    // "while" would pass as a name.
    if (word->code == 0)
        VTHROW(xmsg(std::string("'") + word->spelling + "' is a statement word and cannot stand in an expression."));
    return word->code;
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
    // Printable ASCII without the space: 43 gives '+' in quotes, while 300 gives "token 300".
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
            if (Wrap())
                return kExprEnd;
            // Wrap answered false, so scanning goes on with a fresh token.
            continue;
        }
        if (IsWhiteSpace(c)) {
            SkipChars(kWhiteSpace);
            continue;
        }
        if (IsIdentStart(c))
            return LexIdentifier();
        // Tested before the lone dot below, so ".5" is one constant while the dot in "a.b" is a
        // token.
        if (IsDigit(c) || (c == '.' && DigitFollows())) {
            value_.value = MakeNumber(ScanNumber(" in expression"));
            return kExprConstant;
        }
        if (c == '.')
            return '.';
        if (c == '"' || c == '\'') {
            value_.value = MakeString(ReadQuoted(c));
            return kExprConstant;
        }
        return LexOperator(c);
    }
}

int ExprScan::LexIdentifier() {
    const std::string_view text = ScanName();
    if (int code = ReservedWordToken(text))
        return code;
    value_.name.assign(text);
    return kExprIdentifier;
}

int ExprScan::LexOperator(int c) {
    // Pairs go first; otherwise "!=" would split into kExprNot and '='.
    if (const int code = ScanOperatorPair(c, kOperatorPairs))
        return code;
    if (c == '!')
        return kExprNot;
    if (c == '^')
        return kExprXor;
    RefuseStrayByte(c, "outside a string in expression");
    // A single character is its own code, '+' being 43; the named codes start at 258, above any
    // byte, so the two cannot clash.
    return c;
}
