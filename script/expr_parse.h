// ExprParse: compiles a run-time expression text into the syntax tree that
// scripts use, evaluated later against whatever context the caller has.
//
// Precedence, tightest first: call and method dot; ** (right-associative);
// unary - and not; * / %; + -; > >= < <=; = != (also == <>); and; xor; or;
// format. An empty or blank text compiles to a constant string.
#pragma once

#include <istream>

#include "core/ptr.h"
#include "script/expr.h"
#include "script/expr_scan.h"

class ExprParse {
public:
    // How deep expressions may nest (parentheses, prefix operators, the
    // right side of **): beyond it the parse fails instead of exhausting the
    // native stack.
    static constexpr int kStackCapacity = 150;

    // The next Parse starts afresh and forgets the last result.
    void Reset();
    // Parses the scanner's input; 0 when accepted. Errors are raised as
    // xmsg through the scanner, without a location.
    int Parse(ExprScan &scanner);
    const Ptr<SubExpr> &GetResult() const noexcept { return result_; }

    // How tall a tree may grow. Evaluating and freeing a tree recurse
    // through it, so a long chain such as 1+1+...+1 must stay well within
    // the native stack too.
    static constexpr int kMaxTreeHeight = 1000;

private:
    // A node and the height of the tree under it.
    struct Built {
        Ptr<SubExpr> node;
        int height;
    };

    Built Expression();
    Built Binary(int level);
    Built Unary();
    Built Postfix();
    Built Primary();
    Built Grow(Ptr<SubExpr> node, int childHeight);
    Ptr<SubExprList> Arguments(int &height);
    Ptr<SubExprList> OptionalArguments(int &height);
    void Advance();
    void Expect(int token);
    [[noreturn]] void SyntaxError();

    // Counts the open nesting levels of one parse.
    class Nesting {
    public:
        explicit Nesting(ExprParse &parser);
        ~Nesting() { --parser_.depth_; }

    private:
        ExprParse &parser_;
    };

    ExprScan *scanner_ = nullptr;
    int token_ = kExprEnd;
    ExprTokenValue value_;
    int depth_ = 0;
    Ptr<SubExpr> result_;
};

// Compiles the stream's text into result. The thread's one parser and
// scanner are made on first use and reused.
void ParseExpression(Ptr<SubExpr> &result, std::istream &input);
// The same over a zero-terminated text.
void ParseExpressionText(Ptr<SubExpr> &result, const char *text);

// The text that an empty expression evaluates to.
extern const char *const kEmptyExpressionText;
