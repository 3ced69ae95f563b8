// Run-time expressions: compiled from text, evaluated against a context.
#include "script/expr_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/builtin.h"
#include "script/url_arg_list.h"

namespace {

// Calls are logged, so tests can see which function ran and in what order.
std::vector<std::string> gCalls;

// The name comes from the argument list, so one function can serve f, g and h and the log still
// tells the calls apart. The answer is the argument count.
void LogAndCount(Datum &result, ExprContext &, ExprFnArgList &args) {
    gCalls.push_back(args.Name());
    result = MakeNumber(static_cast<double>(args.size()));
}
// An argument that is no number makes ArgAsNumber throw, which is how sum('x') fails below;
// without arguments the total stays 0.
void Sum(Datum &result, ExprContext &, ExprFnArgList &args) {
    double total = 0;
    for (size_t i = 0; i < args.size(); ++i)
        total += ArgAsNumber(args, i);
    result = MakeNumber(total);
}
void Fail(Datum &, ExprContext &, ExprFnArgList &) { VTHROW(xmsg("it failed")); }
void OtherF(Datum &result, ExprContext &, ExprFnArgList &) { result = MakeString("other f"); }
void MakeThing(Datum &result, ExprContext &, ExprFnArgList &args) {
    result = MakeString("thing/" + std::to_string(args.size()));
}

// FindFunctionEntry searches by order, so the rows must stay sorted under the upper-case fold and
// free of duplicates: F, FAIL, G, H, SUM. A new row goes to its sorted place, not to the end.
const FunctionEntry kFunctions[] = {
    {"f", LogAndCount}, {"fail", Fail}, {"g", LogAndCount}, {"h", LogAndCount}, {"sum", Sum},
};
const FunctionEntry kOtherFunctions[] = {{"f", OtherF}};
const FunctionEntry kConstructors[] = {{"Thing", MakeThing}};

// Names resolve through three separate lookups, for functions, constructors and variables. The
// function table is held as a span, so the array behind it must outlive the context; the constant
// tables above do.
class TestContext : public ExprContext {
public:
    explicit TestContext(std::span<const FunctionEntry> functions = kFunctions) : functions_(functions) {
        variables.Set("a", MakeNumber(1));
        variables.Set("b", MakeNumber(1));
        variables.Set("s", MakeString("text"));
        variables.Set("t", MakeBool(true));
        variables.Set("n", MakeNull());
        // The standard context's constants, which this one stands in for.
        variables.Set("true", MakeBool(true));
        variables.Set("false", MakeBool(false));
    }
    BuiltinFunction FindFunction(std::string_view name) const override {
        return FindFunctionEntry(name, functions_);
    }
    BuiltinFunction FindConstructor(std::string_view name) const override {
        return FindFunctionEntry(name, kConstructors);
    }
    // An unknown name gives an undefined value here instead of an error; the evaluator turns that
    // into the error that names the variable.
    void LookupVariable(Datum &result, std::string_view name) const override {
        result = variables.Lookup(name);
    }

    URLArgList variables;

private:
    std::span<const FunctionEntry> functions_;
};

// No context is involved, so unknown names pass here and fail only in EvalSubExpr. Syntax errors
// leave as xmsg.
Ptr<SubExpr> Compile(const char *text) {
    Ptr<SubExpr> node;
    ParseExpressionText(node, text);
    return node;
}

Datum Eval(const char *text) {
    TestContext context;
    return EvalSubExpr(Expr(Compile(text)), context);
}

// An empty answer means that the text compiled. An error without any text is therefore replaced by
// a marker, or it would look like success.
std::string CompileError(const char *text) {
    try {
        Compile(text);
    } catch (const xmsg &e) {
        return e.why().empty() ? "(empty error text)" : e.why();
    }
    return std::string();
}

struct ValueCase {
    const char *text;
    Datum expected;
};

class Values : public ::testing::TestWithParam<ValueCase> {};

// The classes are compared first and fatally, so Equal runs on two values of one class and a wrong
// type is reported as such, with the value that came out.
TEST_P(Values, EvaluateTo) {
    const ValueCase &c = GetParam();
    gCalls.clear();
    Datum got = Eval(c.text);
    ASSERT_TRUE(typeid(got.Letter()) == typeid(c.expected.Letter()))
        << c.text << " gave " << got.TypeName() << " " << got.Text();
    EXPECT_TRUE(AsDatumBoolRef(got.Equal(c.expected)).Value()) << c.text << " gave " << got.Text();
}

// The cases are picked so that a wrong grouping changes the value. 2 ** 3 ** 2 is 2 ** 9 = 512,
// but 64 when grouped to the left. True xor true or true is (true xor true) or true = true, but
// false if or came first. Not false and false is false, but true if not took the whole rest.
INSTANTIATE_TEST_SUITE_P(
    Precedence, Values,
    ::testing::Values(
        ValueCase{"1 + 2 * 3", MakeNumber(7)}, ValueCase{"(1 + 2) * 3", MakeNumber(9)},
        ValueCase{"10 - 4 - 3", MakeNumber(3)}, ValueCase{"7 % 4 * 2", MakeNumber(6)},
        ValueCase{"12 / 2 / 3", MakeNumber(2)},
        // Power binds tighter than the sign and groups to the right.
        ValueCase{"-2 ** 2", MakeNumber(-4)}, ValueCase{"2 ** 3 ** 2", MakeNumber(512)},
        ValueCase{"2 ** -1", MakeNumber(0.5)}, ValueCase{"--3", MakeNumber(3)},
        ValueCase{"2 * 3 ** 2", MakeNumber(18)},
        ValueCase{"1 + 2 < 4", MakeBool(true)}, ValueCase{"1 < 2 = 2 < 3", MakeBool(true)},
        ValueCase{"1 = 1 and 2 < 1", MakeBool(false)},
        ValueCase{"not false and false", MakeBool(false)},
        ValueCase{"false and true xor true", MakeBool(true)},
        ValueCase{"true xor true or true", MakeBool(true)},
        ValueCase{"1 = 1 format 'Y,N'", MakeString("Y")},
        ValueCase{"false or true format 'on,off'", MakeString("on")},
        ValueCase{"sum(1, 2) * 2 ** 2", MakeNumber(12)}));

// A single = compares here, since an expression has no assignment. S finds the variable s because
// names ignore case. 1e-400 is below the smallest double and reads as 0, while 4e-320 survives as
// a subnormal above 0. Blank text is no error: it evaluates to kEmptyExpressionText.
INSTANTIATE_TEST_SUITE_P(
    Spellings, Values,
    ::testing::Values(
        ValueCase{"a = b", MakeBool(true)}, ValueCase{"a == b", MakeBool(true)},
        ValueCase{"1 eq 2", MakeBool(false)}, ValueCase{"1 != 1", MakeBool(false)},
        ValueCase{"1 <> 2", MakeBool(true)}, ValueCase{"1 NE 2", MakeBool(true)},
        ValueCase{"2 GT 1", MakeBool(true)}, ValueCase{"2 lt 1", MakeBool(false)},
        ValueCase{"2 >= 2", MakeBool(true)}, ValueCase{"2 ge 3", MakeBool(false)},
        ValueCase{"2 <= 1", MakeBool(false)}, ValueCase{"1 Le 1", MakeBool(true)},
        ValueCase{"t && !false", MakeBool(true)}, ValueCase{"false || t", MakeBool(true)},
        ValueCase{"true ^ true", MakeBool(false)}, ValueCase{"TRUE Xor FALSE", MakeBool(true)},
        ValueCase{"Not t", MakeBool(false)}, ValueCase{"t AND t OR false", MakeBool(true)},
        ValueCase{"'it' + \"'s\"", MakeString("it's")}, ValueCase{"'a\\tb'", MakeString("a\tb")},
        ValueCase{"S + 'x'", MakeString("textx")}, ValueCase{"1.5e1", MakeNumber(15)},
        ValueCase{".5", MakeNumber(0.5)}, ValueCase{"n = n", MakeBool(true)},
        ValueCase{"new Thing", MakeString("thing/0")}, ValueCase{"new thing(1, 2)", MakeString("thing/2")},
        ValueCase{"1e-400", MakeNumber(0)}, ValueCase{"1e-400 = 0", MakeBool(true)},
        ValueCase{"4e-320 > 0", MakeBool(true)},
        ValueCase{"", MakeString(kEmptyExpressionText)},
        ValueCase{" \t\r\n ", MakeString(kEmptyExpressionText)}));

// Some of these are legal in a script but not in an expression: adjacent string literals, comments
// and a unary plus. Statement words such as while and var are refused in any case and are not
// taken as names.
TEST(ExprParse, CompileErrors) {
    const char *bad[] = {
        "'a' 'b'",  "// x",  "1 /* c */", "while",   "WHILE",   "x + If",    "var",
        "12abc",    "1.2.3", "0x10",      "1e",      "f(,x)",   "f(x,)",     "f(x",
        "(1",       "1)",    "a.",        "a.1",     "new",     "new 5",     "+1",
        "1 +",      "'abc",  "a b",       "1 = = 2", "a . b c", "\x01",      "caf\xc3\xa9",
        "f()()",    "1 ;",
    };
    for (const char *text : bad)
        EXPECT_NE(CompileError(text), "") << text;
    EXPECT_NE(CompileError("while").find("while"), std::string::npos);
    EXPECT_NE(CompileError("a b").find("'b'"), std::string::npos);
    EXPECT_EQ(CompileError("1e400"),
              "Number out of range in expression: 1e400 is larger than the largest number, about 1.8e308.");
    EXPECT_EQ(CompileError("12abc"), "Malformed number in expression: 12abc");
}

// Parentheses and prefix signs use up the parser's stack, so limit - 1 of them compile and limit
// fail. The tree height is a second, separate bound. A chain of n additions evaluates to n + 1, so
// the longest accepted one, with kMaxTreeHeight - 1 additions, gives exactly kMaxTreeHeight.
TEST(ExprParse, NestingLimit) {
    const int limit = ExprParse::kStackCapacity;
    auto parens = [](int n) { return std::string(n, '(') + "1" + std::string(n, ')'); };
    EXPECT_EQ(CompileError(parens(limit - 1).c_str()), "");
    EXPECT_NE(CompileError(parens(limit).c_str()), "");
    EXPECT_EQ(CompileError((std::string(limit - 1, '-') + "1").c_str()), "");
    EXPECT_NE(CompileError((std::string(limit, '-') + "1").c_str()), "");
    // Power groups to the right, so each ** has to wait for the operand behind it and the chain
    // nests like parentheses do.
    std::string powers = "2";
    for (int i = 0; i < limit + 5; ++i)
        powers += "**1";
    EXPECT_NE(CompileError(powers.c_str()), "");
    // Far beyond the limit: an error, not a blown stack.
    EXPECT_NE(CompileError(std::string(1000000, '(').c_str()), "");
    // A long chain is no nesting, but its tree is as tall as the chain is
    // long: bounded too, since evaluating and freeing it recurse.
    auto chain = [](int n) {
        std::string text = "1";
        for (int i = 0; i < n; ++i)
            text += "+1";
        return text;
    };
    EXPECT_EQ(AsDatumFloat(Eval(chain(ExprParse::kMaxTreeHeight - 1).c_str())).Value(),
              ExprParse::kMaxTreeHeight);
    EXPECT_NE(CompileError(chain(ExprParse::kMaxTreeHeight).c_str()), "");
    EXPECT_NE(CompileError(chain(200000).c_str()), "");
}

// Names and numbers may have 150 characters. The name of 150 x compiles although no such variable
// exists, and 150 ones make a number near 1.1e149, well inside the range of a double.
TEST(ExprParse, LongTokensAndStrings) {
    EXPECT_NE(CompileError(std::string(151, 'x').c_str()), "");
    EXPECT_EQ(CompileError(std::string(150, 'x').c_str()), "");
    EXPECT_NE(CompileError(std::string(151, '1').c_str()), "");
    EXPECT_EQ(CompileError(std::string(150, '1').c_str()), "");
    // String literals are not bounded by the token buffer.
    const std::string longText(5000, 'y');
    EXPECT_EQ(AsDatumString(Eval(("'" + longText + "'").c_str())).Value(), longText);
    // The text's own bytes pass unchanged inside strings.
    EXPECT_EQ(AsDatumString(Eval("'caf\xc3\xa9\xff'")).Value(), "caf\xc3\xa9\xff");
}

// Each failure breaks off in the middle of a text, once inside a parenthesis and once inside a
// string. The evaluation that follows on the same thread must not see anything left over from it.
TEST(ExprParse, ErrorLeavesTheThreadParserUsable) {
    EXPECT_NE(CompileError("(1 +"), "");
    EXPECT_EQ(AsDatumFloat(Eval("2 * 3")).Value(), 6);
    EXPECT_NE(CompileError("'open"), "");
    EXPECT_EQ(AsDatumString(Eval("'closed'")).Value(), "closed");
}

TEST(ExprParse, StreamInput) {
    std::istringstream input("sum(1, 2, 3)");
    Ptr<SubExpr> node;
    ParseExpression(node, input);
    TestContext context;
    EXPECT_EQ(AsDatumFloat(EvalSubExpr(Expr(node), context)).Value(), 6);
}

// A binary operator evaluates its right operand first, hence g before f. A method call evaluates
// its arguments from left to right and then its object, so h comes last; h() gives a number, which
// has no method m, and the log is complete by the time that error is raised. And and or look at
// the left side first and skip the right one once the result is settled.
TEST(ExprEval, OrderOfEvaluation) {
    TestContext context;
    gCalls.clear();
    EvalSubExpr(Expr(Compile("f() + g()")), context);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"g", "f"}));
    gCalls.clear();
    EXPECT_THROW(EvalSubExpr(Expr(Compile("h().m(f(), g())")), context), xmsg);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"f", "g", "h"}));
    gCalls.clear();
    EvalSubExpr(Expr(Compile("false and f() = 0 or true or g() = 0")), context);
    EXPECT_TRUE(gCalls.empty());
}

TEST(ExprEval, ErrorsArriveAtEvaluation) {
    TestContext context;
    // Unknown names compile and fail only when evaluated, naming the name.
    Ptr<SubExpr> unknownFn = Compile("nosuch(1)");
    Ptr<SubExpr> unknownVar = Compile("nosuchvar + 1");
    Ptr<SubExpr> unknownNew = Compile("new Nothing");
    // Name lookup belongs to evaluation, so all three trees were built without trouble above. The
    // error has to contain the name as it was written in the text.
    for (auto [node, name] : {std::pair{unknownFn, "nosuch"}, std::pair{unknownVar, "nosuchvar"},
                              std::pair{unknownNew, "Nothing"}}) {
        try {
            EvalSubExpr(Expr(node), context);
            ADD_FAILURE() << name << " evaluated";
        } catch (const xmsg &e) {
            EXPECT_NE(e.why().find(name), std::string::npos) << e.why();
        }
    }
    try {
        EvalSubExpr(Expr(Compile("1 + fail()")), context);
        ADD_FAILURE();
    } catch (const xmsg &e) {
        EXPECT_NE(e.why().find("fail"), std::string::npos) << e.why();
        EXPECT_NE(e.why().find("it failed"), std::string::npos) << e.why();
    }
    // The left side of and must be a bool. T is true, so the error can come from nothing but the
    // number 1.
    EXPECT_THROW(EvalSubExpr(Expr(Compile("1 and t")), context), xmsg);
    EXPECT_THROW(EvalSubExpr(Expr(Compile("sum('x')")), context), xmsg);
}

// The first context is used again after the second, so a function found for one context must not
// stay in the tree and answer for the other: f() gives a number, then a string, then a number
// again.
TEST(ExprEval, OneTreeInTwoContexts) {
    Ptr<SubExpr> node = Compile("f()");
    TestContext first;
    TestContext second(kOtherFunctions);
    EXPECT_TRUE(EvalSubExpr(Expr(node), first).IsA<DatumNumber>());
    EXPECT_EQ(AsDatumString(EvalSubExpr(Expr(node), second)).Value(), "other f");
    EXPECT_TRUE(EvalSubExpr(Expr(node), first).IsA<DatumNumber>());
}

}  // namespace
