/*
 * Turns script source into statement trees by recursive descent with one token of lookahead. Parse
 * reads to the end of input, sending function definitions to the function table and other
 * statements to the output list. Statement and SimpleStatement choose a construct by its first
 * token; expressions descend from Expression through BinaryExpr, UnaryExpr, PowerExpr and
 * PostfixExpr to PrimaryExpr. The methods share tok_, the token not yet consumed: each parsing
 * method starts with it on the first token it is to read and leaves it on the first one after its
 * construct.
 */
#include "script/script_parse.h"

#include "core/str_printf.h"
#include "core/string_less.h"
#include "script/script.h"

namespace {

Ptr<SubExpr> NumberOne() {
    thread_local const Datum kOne = MakeNumber(1.0);
    return Ptr<SubExpr>(new ExprConstant(kOne));
}

// An assignment statement whose value is name <op> expression.
template <class F>
Ptr<Stmt> Compound(Stmt::Loc loc, const std::string &name, const Ptr<SubExpr> &rhs) {
    // The name is the left operand and the finished right side the other, so x -= 5 - 2 is stored
    // as x = x - (5 - 2), and x++ as x = x + 1.
    Ptr<SubExpr> self(new ExprId(name));
    Ptr<SubExpr> value(new ExprBinary<F>(self, rhs));
    return Ptr<Stmt>(new StmtAssign(loc, name, Ptr<Expr>(new Expr(value))));
}

// Words of other languages that writers reach for, with what to write
// here instead. Each stays an ordinary name (a record field may be called
// Default): only a statement that starts with one and goes on as no
// assignment or method call does is refused.
struct ForeignWord {
    const char *word;
    const char *advice;
};
constexpr ForeignWord kForeignWords[] = {
    {"break", "there is no break or continue: end a loop through its condition, or return"},
    {"case", "there is no switch statement: write if ... else if"},
    {"const", "define a variable with var"},
    {"continue", "there is no break or continue: end a loop through its condition, or return"},
    {"default", "there is no switch statement: write if ... else if"},
    {"elif", "write else if"},
    {"elseif", "write else if"},
    {"elsif", "write else if"},
    {"foreach", "loop with for or while"},
    {"goto", "there is no goto"},
    {"let", "define a variable with var"},
    {"switch", "there is no switch statement: write if ... else if"},
};

// Ignores case, and searches the table from start to end, so the entries need no order. Null means
// the name is no foreign word.
const ForeignWord *FindForeignWord(std::string_view name) {
    for (const ForeignWord &w : kForeignWords)
        if (CompareIgnoreCase(name, w.word) == 0)
            return &w;
    return nullptr;
}

}  // namespace

ScriptParse::Nest::Nest(ScriptParse &p, int height) : p_(p), height_(height) {
    // Checked before counting, so the 150th open level is accepted and the 151st refused with
    // nesting_ unchanged. The statement (((1))); takes five levels: one for the statement, one for
    // its expression and one for each parenthesis.
    if (p_.nesting_ >= kMaxNesting)
        p_.ErrorHere(StrPrintf("Nesting too deep: more than %d blocks, parentheses or operators are open.",
                               kMaxNesting));
    ++p_.nesting_;
    p_.Grow(height_);
}

ScriptParse::Nest::~Nest() {
    --p_.nesting_;
    p_.height_ -= height_;
}

// height_ sums what is open at the moment: each live Nest, and the operators or method calls of
// each chain still being read. The statement 1+1+...+1 starts at 2, for Statement and Expression,
// so 998 operators reach 1000 and the next one is refused.
void ScriptParse::Grow(int height) {
    height_ += height;
    if (height_ > kMaxTreeHeight)
        ErrorHere(StrPrintf("Expression too deep: more than %d operators are chained or nested.", kMaxTreeHeight));
}

int ScriptParse::ParseInto(StmtList &out, ScriptFnTbl &functions, ScriptScan &scanner) {
    out_ = &out;
    functions_ = &functions;
    scanner_ = &scanner;
    return Parse();
}

int ScriptParse::Parse() {
    // A parse that ends normally leaves the lookahead and both counts clear by itself. One that
    // throws can leave a peeked token or raised counts behind, so Reset() has to come before the
    // next parse.
    if (start_) {
        hasNext_ = false;
        nesting_ = 0;
        height_ = 0;
        start_ = false;
    }
    Advance();
    while (tok_.code != kTokEnd) {
        if (tok_.code == kTokFunction)
            FunctionDefinition();
        else
            out_->push_back(Statement());
    }
    return 0;
}

void ScriptParse::Advance() {
    if (hasNext_) {
        tok_ = next_;
        hasNext_ = false;
        return;
    }
    int code = scanner_->Lex();
    tok_.code = code < 0 ? kTokEnd : code;
    // A copy is kept, since the scanner clears its own value at the start of the next Lex().
    tok_.value = scanner_->Value();
    tok_.loc = {static_cast<uint32_t>(scanner_->TokenLine()), scanner_->TokenPosition()};
}

const ScriptParse::Token &ScriptParse::PeekNext() {
    if (!hasNext_) {
        // Advance overwrites tok_, so the current token is set aside and put back; an error raised
        // after a peek then still points at it. hasNext_ may be set only after the call, or
        // Advance would hand out the old next_ instead of reading.
        Token current = tok_;
        Advance();
        next_ = tok_;
        tok_ = current;
        hasNext_ = true;
    }
    return next_;
}

bool ScriptParse::Accept(int code) {
    if (tok_.code != code)
        return false;
    Advance();
    return true;
}

void ScriptParse::Expect(int code, const char *what) {
    if (!Accept(code))
        SyntaxError(what);
}

void ScriptParse::ErrorHere(const std::string &text) { throw Stmt::X(text, tok_.loc); }

void ScriptParse::SyntaxError(const char *expected) {
    // Names and literals are shown with their content, other tokens by spelling. For x y; the
    // message is: Syntax error: ';' expected, found name 'y'.
    std::string found = ScriptScan::TokenSpelling(tok_.code);
    if (tok_.code == kTokIdentifier) {
        found = "name '" + tok_.value.text + "'";
    } else if (tok_.code == kTokLiteral) {
        found = DescribeLiteral(tok_.value.literal == ScriptTokenValue::Literal::Number ? MakeNumber(tok_.value.number)
                                                                                         : MakeString(tok_.value.text));
    }
    ErrorHere(StrPrintf("Syntax error: %s expected, found %s.", expected, found.c_str()));
}

// function name ( [param {, param}] ) { statements }
void ScriptParse::FunctionDefinition() {
    // Saved at the word function, because tok_ is past the closing brace by the time the table can
    // refuse the function.
    Stmt::Loc loc = tok_.loc;
    Advance();
    if (tok_.code != kTokIdentifier)
        SyntaxError("function name");
    std::string name = tok_.value.text;
    Advance();
    Expect('(', "'('");
    Ptr<std::vector<std::string>> params(new std::vector<std::string>());
    if (tok_.code != ')') {
        // A comma must be followed by another name: () and (a, b) are accepted, (a,) is an error.
        for (;;) {
            if (tok_.code != kTokIdentifier)
                SyntaxError("parameter name");
            params->push_back(tok_.value.text);
            Advance();
            if (!Accept(','))
                break;
        }
    }
    Expect(')', "')'");
    Ptr<StmtList> body = Block();
    try {
        // Added only after the whole body has parsed, so a function with a syntax error in it does
        // not enter the table.
        functions_->Add(Ptr<ScriptFn>(new ScriptFn(name, params, body)));
    } catch (const xmsg &x) {
        throw Stmt::X(x.why(), loc);
    }
}

// A block is counted by the statement (or the top-level function) it
// belongs to, so each level of braces takes one level.
Ptr<StmtList> ScriptParse::Block() {
    Expect('{', "'{'");
    Ptr<StmtList> list(new StmtList());
    while (tok_.code != '}') {
        // Statement would fail on this token and on function as well, but only with the vaguer
        // message that an expression was expected.
        if (tok_.code == kTokEnd)
            SyntaxError("'}'");
        if (tok_.code == kTokFunction)
            ErrorHere("Syntax error: functions may only be defined at the top level of a script.");
        list->push_back(Statement());
    }
    Advance();
    return list;
}

Ptr<Expr> ScriptParse::Holder() { return Ptr<Expr>(new Expr(Expression())); }

Ptr<Stmt> ScriptParse::Statement() {
    // Held until the statement ends, so nested bodies add up. An else if is a statement inside the
    // else part, so each one in a chain sits a level deeper than the one before.
    Nest nest(*this);
    Stmt::Loc loc = tok_.loc;
    switch (tok_.code) {
    case '{': {
        Ptr<StmtList> list = Block();
        return Ptr<Stmt>(new StmtCompound(loc, list));
    }
    case kTokIf: {
        Advance();
        Expect('(', "'(' after if");
        Ptr<Expr> cond = Holder();
        Expect(')', "')' after the condition");
        // This call also takes an else that follows an inner if, so an else belongs to the nearest
        // one: in if (a) if (b) x(); else y(); it goes with b.
        Ptr<Stmt> then = Statement();
        Ptr<Stmt> otherwise;
        if (Accept(kTokElse))
            otherwise = Statement();
        else
            otherwise = Ptr<Stmt>(new StmtEmpty(tok_.loc));
        return Ptr<Stmt>(new StmtIf(loc, cond, then, otherwise));
    }
    case kTokWhile: {
        Advance();
        Expect('(', "'(' after while");
        Ptr<Expr> cond = Holder();
        Expect(')', "')' after the condition");
        Ptr<Stmt> body = Statement();
        return Ptr<Stmt>(new StmtWhile(loc, cond, body));
    }
    case kTokDo: {
        Advance();
        Ptr<Stmt> body = Statement();
        Expect(kTokWhile, "'while' after the body of do");
        Expect('(', "'(' after while");
        Ptr<Expr> cond = Holder();
        Expect(')', "')' after the condition");
        Expect(';', "';'");
        return Ptr<Stmt>(new StmtDo(loc, body, cond));
    }
    case kTokFor: {
        Advance();
        Expect('(', "'(' after for");
        // No part of for can be left out: an empty one reaches PrimaryExpr and fails there, so for
        // (;;) is refused.
        Ptr<Stmt> init = SimpleStatement();
        Expect(';', "';' after the first part of for");
        Ptr<Expr> cond = Holder();
        Expect(';', "';' after the condition of for");
        Ptr<Stmt> step = SimpleStatement();
        Expect(')', "')' after the third part of for");
        Ptr<Stmt> body = Statement();
        return Ptr<Stmt>(new StmtFor(loc, init, cond, step, body));
    }
    case kTokReturn: {
        Advance();
        // A bare return gives null: a return statement always has a value.
        Ptr<Expr> value = tok_.code == ';' ? Ptr<Expr>(new Expr(Ptr<SubExpr>(new ExprConstant(MakeNull()))))
                                           : Holder();
        Expect(';', "';' after return");
        return Ptr<Stmt>(new StmtReturn(loc, value));
    }
    case kTokTry: {
        Advance();
        Ptr<Stmt> body = Statement();
        Expect(kTokCatch, "'catch' after the body of try");
        Expect('(', "'(' after catch");
        std::string name;
        if (tok_.code == kTokIdentifier) {
            name = tok_.value.text;
            Advance();
        }
        Expect(')', "')' after the catch name");
        Ptr<Stmt> handler = Statement();
        return Ptr<Stmt>(new StmtTry(loc, body, name, handler));
    }
    default: {
        Ptr<Stmt> simple = SimpleStatement();
        // The semicolon is taken here and not in SimpleStatement, because the third part of for
        // uses that method too and ends at ')'.
        Expect(';', "';'");
        return simple;
    }
    }
}

// Only a bare name can be assigned to, and assignment is no expression operator: a.b = 1 and if (x
// = 1) both stop with a syntax error at the =.
Ptr<Stmt> ScriptParse::SimpleStatement() {
    Stmt::Loc loc = tok_.loc;
    switch (tok_.code) {
    case kTokVar: {
        Advance();
        if (tok_.code != kTokIdentifier)
            SyntaxError("variable name after var");
        std::string name = tok_.value.text;
        Advance();
        // Without = the variable starts as a null constant. One var defines one variable: in var
        // a, b; the comma is refused where ';' is due.
        Ptr<Expr> init = Accept('=') ? Holder() : Ptr<Expr>(new Expr(Ptr<SubExpr>(new ExprConstant(MakeNull()))));
        return Ptr<Stmt>(new StmtVarDef(loc, name, init));
    }
    case kTokThrow: {
        Advance();
        Ptr<Expr> value;
        // The ')' ends a throw without a value in the third part of for. StmtThrow then gets an
        // empty pointer, not a null constant as StmtReturn does.
        if (tok_.code != ';' && tok_.code != ')')
            value = Holder();
        return Ptr<Stmt>(new StmtThrow(loc, value));
    }
    case kTokIncrement:
    case kTokDecrement: {
        bool up = tok_.code == kTokIncrement;
        Advance();
        if (tok_.code != kTokIdentifier)
            SyntaxError(up ? "variable name after '++'" : "variable name after '--'");
        std::string name = tok_.value.text;
        Advance();
        return up ? Compound<DatumPlus>(loc, name, NumberOne()) : Compound<DatumMinus>(loc, name, NumberOne());
    }
    case kTokIdentifier: {
        int after = PeekNext().code;
        bool assigns = after == '=' || after == kTokPlusAssign || after == kTokMinusAssign ||
                       after == kTokIncrement || after == kTokDecrement;
        // Only the start of a statement is checked: switch(1); is refused here, while y =
        // switch(1); parses as a function call.
        if (!assigns && after != '.') {
            if (const ForeignWord *w = FindForeignWord(tok_.value.text))
                ErrorHere(StrPrintf("'%s' is not a word of this language: %s.", tok_.value.text.c_str(), w->advice));
        }
        if (assigns) {
            std::string name = tok_.value.text;
            // The first Advance moves from the name to the operator, the second past it.
            Advance();
            Advance();
            switch (after) {
            case '=':
                return Ptr<Stmt>(new StmtAssign(loc, name, Holder()));
            case kTokPlusAssign:
                return Compound<DatumPlus>(loc, name, Expression());
            case kTokMinusAssign:
                return Compound<DatumMinus>(loc, name, Expression());
            case kTokIncrement:
                return Compound<DatumPlus>(loc, name, NumberOne());
            default:
                return Compound<DatumMinus>(loc, name, NumberOne());
            }
        }
        break;
    }
    default:
        break;
    }
    return Ptr<Stmt>(new StmtExpr(loc, Holder()));
}

// --- expressions, loosest binding first -------------------------------------

Ptr<SubExpr> ScriptParse::Expression() {
    Nest nest(*this);
    return BinaryExpr(1);
}

namespace {

template <class Node>
Ptr<SubExpr> Build(const Ptr<SubExpr> &left, const Ptr<SubExpr> &right) {
    return Ptr<SubExpr>(new Node(left, right));
}

// The binary operators, loosest level first; every level groups from the
// left. Power (right-grouping) and the prefix operators sit below them.
struct BinaryOp {
    int token;
    // A larger level binds tighter. BinaryExpr may ask for level 9, which no operator has, to get
    // a single operand.
    int level;
    Ptr<SubExpr> (*build)(const Ptr<SubExpr> &, const Ptr<SubExpr> &);
};

constexpr BinaryOp kBinaryOps[] = {
    {kTokFormat, 1, &Build<ExprBinary<DatumFormat>>},
    {kTokOr, 2, &Build<ExprLogicalOr>},
    {kTokXor, 3, &Build<ExprBinary<DatumLogicalXOr>>},
    {'^', 3, &Build<ExprBinary<DatumLogicalXOr>>},
    {kTokAnd, 4, &Build<ExprLogicalAnd>},
    {kTokEqual, 5, &Build<ExprBinary<DatumEqual>>},
    {kTokNotEqual, 5, &Build<ExprBinary<DatumNotEqual>>},
    {'<', 6, &Build<ExprBinary<DatumLess>>},
    {kTokLessEqual, 6, &Build<ExprBinary<DatumLessEqual>>},
    {'>', 6, &Build<ExprBinary<DatumGreater>>},
    {kTokGreaterEqual, 6, &Build<ExprBinary<DatumGreaterEqual>>},
    {'+', 7, &Build<ExprBinary<DatumPlus>>},
    {'-', 7, &Build<ExprBinary<DatumMinus>>},
    {'*', 8, &Build<ExprBinary<DatumTimes>>},
    {'/', 8, &Build<ExprBinary<DatumDivides>>},
    {'%', 8, &Build<ExprBinary<DatumModulus>>},
};

const BinaryOp *FindBinaryOp(int token) {
    for (const BinaryOp &op : kBinaryOps)
        if (op.token == token)
            return &op;
    return nullptr;
}

}  // namespace

// Operands joined by operators of minLevel or tighter. Each operator makes
// the tree one node higher, which counts against the height bound.
Ptr<SubExpr> ScriptParse::BinaryExpr(int minLevel) {
    Ptr<SubExpr> left = UnaryExpr();
    int grown = 0;
    for (;;) {
        const BinaryOp *op = FindBinaryOp(tok_.code);
        if (!op || op->level < minLevel)
            break;
        Advance();
        ++grown;
        // Stays counted until the chain ends, also while the right side is read: a * b + c * d
        // gets to three above the starting height.
        Grow(1);
        // Asking for one level tighter sends operators of equal level back to this loop, which
        // groups them from the left. In 10 - 4 - 3 the right side is read with minLevel 8 and
        // stops at the second minus with just 4, giving (10 - 4) - 3. In 1 + 2 * 3 the same call
        // takes in 2 * 3.
        Ptr<SubExpr> right = BinaryExpr(op->level + 1);
        left = op->build(left, right);
    }
    height_ -= grown;
    return left;
}

// Prefix operators bind looser than power: -2 ** 2 is -(2 ** 2).
Ptr<SubExpr> ScriptParse::UnaryExpr() {
    int op = tok_.code;
    if (op == '-' || op == '+' || op == '!' || op == kTokNot) {
        Nest nest(*this);
        Advance();
        Ptr<SubExpr> operand = UnaryExpr();
        // Unary plus adds no node, so +x is just the tree of x. Prefix operators bind tighter than
        // those in the table: not a == b is (not a) == b.
        if (op == '+')
            return operand;
        if (op == '-')
            return Ptr<SubExpr>(new ExprUnary<DatumNegate>(operand));
        return Ptr<SubExpr>(new ExprUnary<DatumLogicalNot>(operand));
    }
    return PowerExpr();
}

// Right-associative; the exponent may carry a sign: 2 ** -1.
Ptr<SubExpr> ScriptParse::PowerExpr() {
    Ptr<SubExpr> base = PostfixExpr();
    if (tok_.code != kTokPow)
        return base;
    Nest nest(*this);
    Advance();
    // UnaryExpr leads back to PowerExpr, which groups from the right: 2 ** 3 ** 2 reads 3 ** 2 as
    // its exponent and means 2 ** 9, or 512.
    Ptr<SubExpr> exponent = UnaryExpr();
    return Ptr<SubExpr>(new ExprBinary<DatumPow>(base, exponent));
}

// Method calls bind tightest: -a.b() is -(a.b()).
Ptr<SubExpr> ScriptParse::PostfixExpr() {
    Ptr<SubExpr> object = PrimaryExpr();
    int grown = 0;
    while (tok_.code == '.') {
        Advance();
        if (tok_.code != kTokIdentifier)
            SyntaxError("method name after '.'");
        std::string name = tok_.value.text;
        Advance();
        ++grown;
        // The loop does not recurse, yet each call puts a node above the object, so it counts as
        // height and not as nesting. In a.b(1).c the node for c holds the one for b, which holds
        // a.
        Grow(1);
        Ptr<SubExprList> args = OptionalArgumentList();
        object = Ptr<SubExpr>(new ExprMethod(object, name, args));
    }
    height_ -= grown;
    return object;
}

Ptr<SubExpr> ScriptParse::PrimaryExpr() {
    switch (tok_.code) {
    case kTokLiteral: {
        Datum value = tok_.value.literal == ScriptTokenValue::Literal::Number ? MakeNumber(tok_.value.number)
                                                                               : MakeString(tok_.value.text);
        Advance();
        return Ptr<SubExpr>(new ExprConstant(value));
    }
    case kTokIdentifier: {
        std::string name = tok_.value.text;
        Advance();
        // A '(' makes the name a call, even after a space. Names are not looked up here, so a call
        // may be parsed before the definition of its function.
        if (tok_.code != '(')
            return Ptr<SubExpr>(new ExprId(name));
        Advance();
        Ptr<SubExprList> args = Arguments();
        return Ptr<SubExpr>(new ExprFunction(name, args));
    }
    case kTokNew: {
        Advance();
        if (tok_.code != kTokIdentifier)
            SyntaxError("object type after new");
        std::string name = tok_.value.text;
        Advance();
        Ptr<SubExprList> args = OptionalArgumentList();
        return Ptr<SubExpr>(new ExprNew(name, args));
    }
    case '(': {
        Advance();
        // Starts again at the loosest level. The parentheses leave no node; the shape of the tree
        // keeps the grouping.
        Ptr<SubExpr> inner = Expression();
        Expect(')', "')'");
        return inner;
    }
    default:
        SyntaxError("expression");
    }
}

// After the opening parenthesis: [expression {, expression}] )
Ptr<SubExprList> ScriptParse::Arguments() {
    // The list takes one level and the argument being read another, so every call nested as in
    // f(g(1)) costs two.
    Nest nest(*this);
    Ptr<SubExprList> args(new SubExprList());
    if (!Accept(')')) {
        do
            args->push_back(Expression());
        while (Accept(','));
        Expect(')', "',' or ')' in the argument list");
    }
    return args;
}

// Without a parenthesis the result is an empty list, not an empty pointer, so a.b and a.b() build
// the same node.
Ptr<SubExprList> ScriptParse::OptionalArgumentList() {
    if (Accept('('))
        return Arguments();
    return Ptr<SubExprList>(new SubExprList());
}
