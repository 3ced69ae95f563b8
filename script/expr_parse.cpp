/*
 * Turns expression text into a tree of SubExpr nodes by recursive descent, pulling one token at a
 * time from an ExprScan. ParseExpression resets the thread's parser, runs it and hands over the
 * tree. Control passes from Expression down the binary levels to Unary, Postfix and Primary, which
 * comes back to Expression for parentheses and arguments. These methods share one token of
 * lookahead, token_ with value_, and each leaves it on the first token it did not use. Depth and
 * tree height are limited separately, and errors leave as exceptions.
 */
#include "script/expr_parse.h"

#include <algorithm>
#include <sstream>

// A namespace-scope const is local to its file by default; the extern declaration in the header is
// what lets other files link to this one.
const char *const kEmptyExpressionText = "";

// Level 150 is accepted and level 151 fails. The count is taken back before raising because a
// constructor that throws never gets its destructor run.
ExprParse::Nesting::Nesting(ExprParse &parser) : parser_(parser) {
    if (++parser_.depth_ > kStackCapacity) {
        --parser_.depth_;
        parser_.scanner_->Error("Expression nested too deeply (more than %d levels).", kStackCapacity);
    }
}

// Dropping the old tree here means a parse that throws leaves a null result, not the tree of an
// earlier text.
void ExprParse::Reset() {
    scanner_ = nullptr;
    token_ = kExprEnd;
    value_ = ExprTokenValue{};
    depth_ = 0;
    result_ = Ptr<SubExpr>();
}

int ExprParse::Parse(ExprScan &scanner) {
    scanner_ = &scanner;
    depth_ = 0;
    Advance();
    if (token_ == kExprEnd) {
        result_ = Ptr<SubExpr>(new ExprConstant(MakeString(kEmptyExpressionText)));
        return 0;
    }
    Built built = Expression();
    // Expression stops at the first token it cannot use, so in "1 2" the 2 is still waiting here
    // and is rejected.
    if (token_ != kExprEnd)
        SyntaxError();
    result_ = built.node;
    return 0;
}

void ExprParse::Advance() {
    token_ = scanner_->Lex();
    if (token_ < 0)
        token_ = kExprEnd;
    // The value travels with its token, so a constant never sees the value
    // an earlier token left behind.
    value_ = scanner_->Value();
}

void ExprParse::Expect(int token) {
    if (token_ != token)
        SyntaxError();
    Advance();
}

void ExprParse::SyntaxError() {
    const std::string near = token_ == kExprIdentifier  ? "name '" + value_.name + "'"
                             : token_ == kExprConstant ? DescribeLiteral(value_.value)
                                                       : ExprScan::TokenSpelling(token_);
    scanner_->Error("Syntax error in expression at %s.", near.c_str());
    // Error always raises; a virtual call does not let the compiler know.
    VTHROW(xmsg("Syntax error in expression."));
}

ExprParse::Built ExprParse::Expression() {
    return Binary(0);
}

// A leaf has height 1, so 1+1 has height 2 and a chain of 999 pluses reaches 1000, the tallest
// allowed. One more raises the error.
ExprParse::Built ExprParse::Grow(Ptr<SubExpr> node, int childHeight) {
    const int height = childHeight + 1;
    if (height > kMaxTreeHeight)
        scanner_->Error("Expression too long: more than %d operators or calls in a chain.", kMaxTreeHeight);
    return Built{node, height};
}

namespace {

template <class Node>
Ptr<SubExpr> Make(const Ptr<SubExpr> &left, const Ptr<SubExpr> &right) {
    return Ptr<SubExpr>(new Node(left, right));
}

using BinaryMaker = Ptr<SubExpr> (*)(const Ptr<SubExpr> &, const Ptr<SubExpr> &);

struct BinaryOperator {
    int level;  // 0 binds loosest
    int token;
    BinaryMaker make;
};

// One more than the highest level in the table below. Binary hands over to Unary at this number,
// so a new tighter level must raise it too.
constexpr int kBinaryLevels = 8;

const BinaryOperator kBinaryOperators[] = {
    {0, kExprFormat, Make<ExprBinary<DatumFormat>>},
    {1, kExprOr, Make<ExprLogicalOr>},
    {2, kExprXor, Make<ExprBinary<DatumLogicalXOr>>},
    {3, kExprAnd, Make<ExprLogicalAnd>},
    {4, '=', Make<ExprBinary<DatumEqual>>},
    {4, kExprNotEqual, Make<ExprBinary<DatumNotEqual>>},
    {5, '>', Make<ExprBinary<DatumGreater>>},
    {5, kExprGreaterEqual, Make<ExprBinary<DatumGreaterEqual>>},
    {5, '<', Make<ExprBinary<DatumLess>>},
    {5, kExprLessEqual, Make<ExprBinary<DatumLessEqual>>},
    {6, '+', Make<ExprBinary<DatumPlus>>},
    {6, '-', Make<ExprBinary<DatumMinus>>},
    {7, '*', Make<ExprBinary<DatumTimes>>},
    {7, '/', Make<ExprBinary<DatumDivides>>},
    {7, '%', Make<ExprBinary<DatumModulus>>},
};

// Null means the token is no operator of this level, which ends the loop in Binary and leaves the
// token to a looser level or the caller.
BinaryMaker FindOperator(int level, int token) {
    for (const BinaryOperator &op : kBinaryOperators)
        if (op.level == level && op.token == token)
            return op.make;
    return nullptr;
}

}  // namespace

// Left-associative levels: each loops over its operators and takes its
// operands from the next tighter level.
ExprParse::Built ExprParse::Binary(int level) {
    if (level == kBinaryLevels)
        return Unary();
    Built left = Binary(level + 1);
    // For 1-2-3 the first pass builds (1-2) and the second wraps it as ((1-2)-3).
    while (BinaryMaker make = FindOperator(level, token_)) {
        Advance();
        Built right = Binary(level + 1);
        left = Grow(make(left.node, right.node), std::max(left.height, right.height));
    }
    return left;
}

ExprParse::Built ExprParse::Unary() {
    // Held until this operand is complete, so parentheses, signs and exponents inside it add up,
    // while the operands of a flat chain such as 1+1+1 each give their level back.
    Nesting nesting(*this);
    if (token_ == '-') {
        Advance();
        // The operand takes in a following power, so -2 ** 2 negates the result of 2 ** 2.
        Built operand = Unary();
        return Grow(Ptr<SubExpr>(new ExprUnary<DatumNegate>(operand.node)), operand.height);
    }
    if (token_ == kExprNot) {
        Advance();
        Built operand = Unary();
        return Grow(Ptr<SubExpr>(new ExprUnary<DatumLogicalNot>(operand.node)), operand.height);
    }
    Built base = Postfix();
    if (token_ == kExprPow) {
        // Right-associative, and the exponent may carry a sign: 2 ** -1.
        Advance();
        // Recursing here groups 2 ** 3 ** 2 as 2 ** (3 ** 2).
        Built exponent = Unary();
        return Grow(Make<ExprBinary<DatumPow>>(base.node, exponent.node),
                    std::max(base.height, exponent.height));
    }
    return base;
}

ExprParse::Built ExprParse::Postfix() {
    Built object = Primary();
    while (token_ == '.') {
        Advance();
        if (token_ != kExprIdentifier)
            SyntaxError();
        // Copied before Advance, which overwrites value_ with the next token's value.
        std::string name = value_.name;
        Advance();
        // Starts at the object's height, and the arguments can only raise it, so the call sits one
        // above the taller of the two.
        int height = object.height;
        Ptr<SubExprList> args = OptionalArguments(height);
        object = Grow(Ptr<SubExpr>(new ExprMethod(object.node, std::move(name), args)), height);
    }
    return object;
}

ExprParse::Built ExprParse::Primary() {
    switch (token_) {
    case kExprConstant: {
        Ptr<SubExpr> node(new ExprConstant(value_.value));
        Advance();
        return Built{node, 1};
    }
    case kExprIdentifier: {
        std::string name = value_.name;
        Advance();
        if (token_ == '(') {
            // With no arguments the height stays 0 and f() counts as 1, like a leaf; f(1+2) counts
            // as 3.
            int height = 0;
            Ptr<SubExprList> args = Arguments(height);
            return Grow(Ptr<SubExpr>(new ExprFunction(std::move(name), args)), height);
        }
        return Built{Ptr<SubExpr>(new ExprId(std::move(name))), 1};
    }
    case kExprNew: {
        Advance();
        if (token_ != kExprIdentifier)
            SyntaxError();
        std::string name = value_.name;
        Advance();
        int height = 0;
        Ptr<SubExprList> args = OptionalArguments(height);
        return Grow(Ptr<SubExpr>(new ExprNew(std::move(name), args)), height);
    }
    case '(': {
        Advance();
        Built inner = Expression();
        Expect(')');
        // Parentheses add no node and no height; only the nesting count notices them.
        return inner;
    }
    default:
        SyntaxError();
    }
}

// '(' [expression {',' expression}] ')'; height grows to the tallest
// argument's.
Ptr<SubExprList> ExprParse::Arguments(int &height) {
    Expect('(');
    Ptr<SubExprList> args(new SubExprList);
    if (token_ == ')') {
        Advance();
        return args;
    }
    for (;;) {
        // An expression must follow each comma, so f(1,) fails in Primary at the closing
        // parenthesis.
        Built arg = Expression();
        args->push_back(arg.node);
        height = std::max(height, arg.height);
        if (token_ == ')') {
            Advance();
            return args;
        }
        Expect(',');
    }
}

// Method calls and constructions may leave out an empty argument list.
Ptr<SubExprList> ExprParse::OptionalArguments(int &height) {
    if (token_ == '(')
        return Arguments(height);
    return Ptr<SubExprList>(new SubExprList);
}

void ParseExpression(Ptr<SubExpr> &result, std::istream &input) {
    thread_local ExprParse parser;
    thread_local ExprScan scanner;
    // The stream belongs to the caller and may go once this returns or
    // throws: the scanner must not keep it.
    struct Detach {
        ExprScan &scanner;
        ~Detach() { scanner.SetInput(nullptr); }
    } detach{scanner};
    scanner.SetInput(&input);
    parser.Reset();
    parser.Parse(scanner);
    // Reached only when the parse succeeded; after an exception the caller's result is unchanged.
    result = parser.GetResult();
}

void ParseExpressionText(Ptr<SubExpr> &result, const char *text) {
    // Building a string from a null pointer is undefined, so null is parsed as an empty text.
    std::istringstream input(text ? text : "");
    ParseExpression(result, input);
}
