// ScriptParse: the parser of the script language, recursive descent over
// the tokens of ScriptScan. It appends one statement tree per top-level
// statement to an output list and enters function definitions into a
// function table.
//
// Nesting is bounded so that no source text can exhaust the native stack:
// at most kMaxNesting constructs may be open at once (blocks and statement
// bodies, parentheses, argument lists, prefix operators), and an expression
// tree may be at most kMaxTreeHeight nodes high (a long operator chain such
// as 1+1+...+1 counts each operator).
#pragma once

#include "script/expr.h"
#include "script/script_context.h"
#include "script/script_scan.h"

class ScriptParse {
public:
    static constexpr int kMaxNesting = 150;
    static constexpr int kMaxTreeHeight = 1000;

    // The next parse starts from scratch.
    void Reset() noexcept { start_ = true; }
    // Parses the whole input of scanner. Errors raise Stmt::X with the line
    // and position of the offending token; what was parsed before the error
    // stays in out and functions.
    int ParseInto(StmtList &out, ScriptFnTbl &functions, ScriptScan &scanner);

private:
    struct Token {
        int code = 0;
        ScriptTokenValue value;
        Stmt::Loc loc;
    };

    class Nest {
    public:
        Nest(ScriptParse &p, int height = 1);
        Nest(const Nest &) = delete;
        Nest &operator=(const Nest &) = delete;
        ~Nest();

    private:
        ScriptParse &p_;
        int height_;
    };

    int Parse();
    void Advance();
    const Token &PeekNext();
    bool Accept(int code);
    void Expect(int code, const char *what);
    [[noreturn]] void SyntaxError(const char *expected);
    [[noreturn]] void ErrorHere(const std::string &text);
    void Grow(int height);

    void FunctionDefinition();
    Ptr<Stmt> Statement();
    Ptr<Stmt> SimpleStatement();
    Ptr<StmtList> Block();
    Ptr<Expr> Holder();

    Ptr<SubExpr> Expression();
    Ptr<SubExpr> BinaryExpr(int minLevel);
    Ptr<SubExpr> UnaryExpr();
    Ptr<SubExpr> PowerExpr();
    Ptr<SubExpr> PostfixExpr();
    Ptr<SubExpr> PrimaryExpr();
    Ptr<SubExprList> Arguments();
    Ptr<SubExprList> OptionalArgumentList();

    bool start_ = true;
    StmtList *out_ = nullptr;
    ScriptFnTbl *functions_ = nullptr;
    ScriptScan *scanner_ = nullptr;
    Token tok_;
    Token next_;
    bool hasNext_ = false;
    int nesting_ = 0;
    int height_ = 0;
};
