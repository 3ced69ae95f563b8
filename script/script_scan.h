// ScriptScan: the lexical scanner of the script language.
//
// The language reads like C: `//` and `/* */` comments, braces, C operator
// spellings, plus a few word spellings (`and`, `or`, `not`, `xor`, `eq`...).
// Token codes follow the parser's numbering: 0 ends the input, a single
// character that no other pattern takes is its own code, named tokens start
// at 257.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

#include "core/scanner_base.h"

enum ScriptToken : int {
    kTokEnd = 0,
    kTokError = 256,
    kTokFunction = 257,
    kTokVar = 258,
    kTokIf = 259,
    kTokElse = 260,
    kTokWhile = 261,
    kTokDo = 262,
    kTokFor = 263,
    kTokReturn = 264,
    kTokTry = 265,
    kTokCatch = 266,
    kTokThrow = 267,
    kTokPow = 268,          // **
    kTokPlusAssign = 269,   // +=
    kTokMinusAssign = 270,  // -=
    kTokIncrement = 271,    // ++
    kTokNew = 272,
    kTokIdentifier = 273,
    kTokLiteral = 274,
    kTokNot = 275,          // not (the character ! is taken alike)
    kTokDecrement = 276,    // --
    kTokEqual = 277,        // ==, eq
    kTokXor = 278,          // xor (the character ^ is taken alike)
    kTokGreaterEqual = 279, // >=, ge
    kTokLessEqual = 280,    // <=, le
    kTokAnd = 281,          // &&, and
    kTokNotEqual = 282,     // !=, <>, ne
    kTokFormat = 283,       // format
    kTokOr = 284,           // ||, or
};

// What the scanner hands the parser beside the token code.
struct ScriptTokenValue {
    enum class Literal { None, Number, String };
    Literal literal = Literal::None;
    double number = 0.0;
    std::string text;  // a string literal's text, or an identifier's name
};

class ScriptScan : public ScannerBase {
public:
    static constexpr int kBufferSize = 150;

    ScriptScan() : ScannerBase(kBufferSize) {}

    // The next token code; identifiers and literals leave their name or
    // value in Value().
    int Lex();
    const ScriptTokenValue &Value() const noexcept { return value_; }

    // Where the last token began: line and byte offset.
    int TokenLine() const noexcept { return tokenLine_; }
    uint32_t TokenPosition() const noexcept { return tokenPosition_; }

    // Token code of a keyword spelling (any case), 0 for no keyword.
    static int LookupKeyword(std::string_view text) noexcept;
    // A printable spelling of a token code for error messages.
    static std::string TokenSpelling(int code);

    std::string ReadString(int quote);
    void SkipLineComment();
    void SkipBlockComment();

private:
    int LexIdentifier();
    int LexOperator(int c);

    ScriptTokenValue value_;
    int tokenLine_ = 1;
    uint32_t tokenPosition_ = 0;
};
