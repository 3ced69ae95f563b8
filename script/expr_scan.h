// ExprScan: the scanner of run-time expressions, texts that a script or a
// directory filter compiles while it runs ("size > 1000 and name <> 'x'").
//
// The expression language is the expression part of the script language:
// the same operator and word spellings, but no comments, no statements and
// no joining of adjacent string literals.
#pragma once

#include <string>
#include <string_view>

#include "core/datum.h"
#include "core/scanner_base.h"

enum ExprToken : int {
    kExprEnd = 0,
    kExprIdentifier = 258,
    kExprConstant = 259,
    kExprNot = 260,           // not, and the character !
    kExprPow = 261,           // **
    kExprGreaterEqual = 262,  // >=, ge
    kExprXor = 263,           // xor, and the character ^
    kExprLessEqual = 264,     // <=, le
    kExprAnd = 265,           // &&, and
    kExprOr = 266,            // ||, or
    kExprNotEqual = 267,      // !=, <>, ne
    kExprFormat = 268,        // format
    kExprNew = 269,           // new
    // Equality is the character '=' itself; '==' and eq give it too.
};

// What the scanner hands the parser beside the token code.
struct ExprTokenValue {
    Datum value;       // a constant's value
    std::string name;  // an identifier's name
};

class ExprScan : public ScannerBase {
public:
    static constexpr int kBufferSize = 150;

    ExprScan() : ScannerBase(kBufferSize) {}

    // The next token code; identifiers and constants leave their name or
    // value in Value().
    int Lex();
    const ExprTokenValue &Value() const noexcept { return value_; }

    // The token code of a reserved word in any case; 0 for no reserved
    // word. A statement keyword of the script language is reserved but
    // refused here: xmsg.
    static int ReservedWordToken(std::string_view text);
    // A printable spelling of a token code, for error messages.
    static std::string TokenSpelling(int code);

private:
    int LexIdentifier();
    int LexOperator(int c);

    ExprTokenValue value_;
};
