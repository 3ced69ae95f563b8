// Scripts compiled and run end to end: each case is a source text and the
// value it returns or the error it raises.
#include "script/script.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/string_less.h"
#include "script/script_context.h"
#include "script/script_parse.h"

namespace {

// Shared by log() and the method m of the test object. RunScript clears it at the start, so a test
// reads it after the run it belongs to and before the next one. It has no lock: code that runs on
// several threads must stay away from RunScript and these built-ins.
std::string gLog;

// log(tag [, value]): notes tag, answers value (or tag without one).
void TestLog(Datum &result, ExprContext &, ExprFnArgList &args) {
    // The tag is noted when the call runs, after its arguments were evaluated. A log of "b,a,"
    // therefore means that the call with 'b' ran first.
    gLog += args.at(0).Text() + ",";
    result = args.size() > 1 ? args[1] : args[0];
}
// fail(text): raises text.
void TestFail(Datum &, ExprContext &, ExprFnArgList &args) { VTHROW(xmsg(args.at(0).Text())); }
// badcast(), foreign(): raise exceptions that are no xmsg.
void TestBadCast(Datum &, ExprContext &, ExprFnArgList &) { throw std::bad_cast(); }
// This type lies outside the xmsg family, so it shows how the evaluator wraps a foreign exception:
// the script error carries the function's name and the exception's own text.
void TestForeign(Datum &, ExprContext &, ExprFnArgList &) { throw std::runtime_error("disk on fire"); }
// oom(): fails as the guarded allocator does when memory runs out.
void TestOutOfMemory(Datum &, ExprContext &, ExprFnArgList &) { VTHROW(xalloc("out of memory", 64)); }
// count(...): the number of arguments.
void TestCount(Datum &result, ExprContext &, ExprFnArgList &args) {
    result = MakeNumber(static_cast<double>(args.size()));
}

// An object whose method m answers its argument count and notes the call.
class DatumTestObj : public DatumMethod {
public:
    const char *TypeName() const override { return "testobj"; }
    Datum *Clone() const override { return new DatumTestObj(); }
    // A name other than m goes to the base class, which raises the error for an unknown method. M
    // and m are the same name, as everywhere in scripts.
    Datum CallMethod(const std::string &name, ExprFnArgList &args) const override {
        if (CompareIgnoreCase(name, "m") != 0)
            return DatumMethod::CallMethod(name, args);
        gLog += "m,";
        return MakeNumber(static_cast<double>(args.size()));
    }
};
void TestNewObj(Datum &result, ExprContext &, ExprFnArgList &) { result = MakeDatum<DatumTestObj>(); }

// An object that counts its live letters, as one holding a cursor would
// care to be released.
int gLiveTracked = 0;
// Clone goes through the counting constructor. The implicit copy constructor would not count,
// while the destructor still would, and the number of live letters would drop too low.
class DatumTracked : public DatumMethod {
public:
    DatumTracked() { ++gLiveTracked; }
    ~DatumTracked() override { --gLiveTracked; }
    const char *TypeName() const override { return "tracked"; }
    Datum *Clone() const override { return new DatumTracked(); }
};
void TestNewTracked(Datum &result, ExprContext &, ExprFnArgList &) { result = MakeDatum<DatumTracked>(); }
void TestLive(Datum &result, ExprContext &, ExprFnArgList &) { result = MakeNumber(gLiveTracked); }

// nested(source): compiles and runs another script in a context of its own,
// as a posting that fires a trigger does; its errors travel on as they are.
void TestNested(Datum &result, ExprContext &, ExprFnArgList &args) {
    // The inner script sees neither the outer variables nor the test built-ins, since its context
    // is a plain common one with an empty list. Nothing is caught here, so a Stmt::X of the inner
    // script reaches the outer call and keeps its own line in its text.
    CommonScriptExprContext inner(Ptr<URLArgList>(new URLArgList()));
    Script script;
    std::istringstream in(args.at(0).Text());
    Script::Compile(script, *inner.GetFnTbl(), in);
    Script::Execute(script, inner, result);
}

// The runtime library is not linked here: the test built-ins stand in the
// common context's place.
class TestContext : public CommonScriptExprContext {
public:
    using CommonScriptExprContext::CommonScriptExprContext;
    // Test names are compared without case and answered before the common context is asked. Any
    // other name goes on to the base class, so finders installed through SetFinders still work in
    // this context.
    BuiltinFunction FindFunction(std::string_view name) const override {
        if (CompareIgnoreCase(name, "log") == 0)
            return &TestLog;
        if (CompareIgnoreCase(name, "fail") == 0)
            return &TestFail;
        if (CompareIgnoreCase(name, "count") == 0)
            return &TestCount;
        if (CompareIgnoreCase(name, "nested") == 0)
            return &TestNested;
        if (CompareIgnoreCase(name, "live") == 0)
            return &TestLive;
        if (CompareIgnoreCase(name, "badcast") == 0)
            return &TestBadCast;
        if (CompareIgnoreCase(name, "foreign") == 0)
            return &TestForeign;
        if (CompareIgnoreCase(name, "oom") == 0)
            return &TestOutOfMemory;
        return CommonScriptExprContext::FindFunction(name);
    }
    // These are the types behind new Obj and new Tracked; an unknown type falls through to the
    // base class and ends as the script error "Unknown object type".
    BuiltinFunction FindConstructor(std::string_view name) const override {
        if (CompareIgnoreCase(name, "Obj") == 0)
            return &TestNewObj;
        if (CompareIgnoreCase(name, "Tracked") == 0)
            return &TestNewTracked;
        return CommonScriptExprContext::FindConstructor(name);
    }
};

// "type:text" of a value; numbers with their exact digits.
std::string Show(const Datum &d) {
    // The undefined state is asked for first, before any type or text is taken from the value. The
    // type is part of the result, so the number 1 and the string '1' cannot pass for each other.
    // Comparing texts also lets a NaN match an expected NaN, which a comparison of the numbers
    // would refuse.
    if (d.IsUndefined())
        return "undefined";
    std::string text = d.IsA<DatumNumber>() ? d.BufText() : d.Text();
    return std::string(d.TypeName()) + ":" + text;
}

// Either value or error is filled, not both. The line stays 0 when nothing failed, and returned
// tells a script that ran to its end from one that left through return.
struct Outcome {
    bool returned = false;
    std::string value;  // Show() of the result
    std::string error;  // text of the Stmt::X
    uint32_t line = 0;
    uint32_t position = 0;
};

// Without a list from the caller, each run gets a new empty one, because the default argument is
// evaluated at every call. With one, the script's top-level variables can be read from it
// afterwards. Only Stmt::X is caught: any other exception leaves this function and fails the test,
// so a script error that lost its location does not go unnoticed.
Outcome RunScript(const std::string &source, Ptr<URLArgList> vars = Ptr<URLArgList>(new URLArgList())) {
    gLog.clear();
    TestContext context(vars);
    Outcome out;
    Script script;
    std::istringstream in(source);
    try {
        // Compiling splits the source: functions go to the context's table and the remaining
        // statements to the script. Both are needed to run it, so Execute gets the same context.
        Script::Compile(script, *context.GetFnTbl(), in);
        // A recognisable value is put in beforehand. If the script does not return, it must still
        // be there, and Show gives "string:unset".
        Datum result = MakeString("unset");
        out.returned = Script::Execute(script, context, result);
        out.value = Show(result);
    } catch (const Stmt::X &x) {
        out.error = x.why();
        out.line = x.Line();
        out.position = x.Position();
    }
    return out;
}

struct ValueCase {
    const char *source;
    const char *value;
};

// The error is compared with the empty text first, so a case that failed reports its message and
// not just a missing value.
void ExpectValues(std::initializer_list<ValueCase> cases) {
    for (const ValueCase &c : cases) {
        Outcome out = RunScript(c.source);
        EXPECT_EQ(out.error, "") << c.source;
        EXPECT_EQ(out.value, c.value) << c.source;
    }
}

struct ErrorCase {
    const char *source;
    const char *error;  // a part of the error's text
    uint32_t line;
};

void ExpectErrors(std::initializer_list<ErrorCase> cases) {
    for (const ErrorCase &c : cases) {
        Outcome out = RunScript(c.source);
        EXPECT_NE(out.error.find(c.error), std::string::npos) << c.source << "\n  gave: " << out.error << out.value;
        EXPECT_EQ(out.line, c.line) << c.source << "\n  gave: " << out.error;
    }
}

// Text comparison ignores case: 'B' > 'a' holds because b follows a, although the byte of 'B' is
// the smaller one. The remainder takes the sign of the left operand, so -7 % 2 is -1. False and 1
// is false without a type error, since the left side already settles it. Format picks the first
// part for true and the second for false; with 'on' alone there is no second part and the result
// is empty.
TEST(ScriptOperators, ValuesAcrossClasses) {
    // The left operand decides what a comparison accepts: null == 1 is simply false, while 1 ==
    // null is a type mismatch and stands among the errors below. Constants such as pi are found
    // without regard to case, and a variable of the same name hides them.
    ExpectValues({
        {"return 1 + 2 * 3;", "number:7"},
        {"return (1 + 2) * 3;", "number:9"},
        {"return 10 - 4 - 3;", "number:3"},
        {"return 7 / 2;", "number:3.5"},
        {"return 7 % 3;", "number:1"},
        {"return -7 % 2;", "number:-1"},
        {"return 2 ** 3 ** 2;", "number:512"},
        {"return -2 ** 2;", "number:-4"},
        {"return 2 ** -1;", "number:0.5"},
        {"return +5 - -5;", "number:10"},
        {"return 'ab' + \"cd\";", "string:abcd"},
        {"return 2 < 10;", "bool:true"},
        {"return 'B' > 'a';", "bool:true"},
        {"return 'abc' == 'ABC';", "bool:true"},
        {"return 'a' != 'A';", "bool:false"},
        {"return 2 <= 2;", "bool:true"},
        {"return 3 >= 4;", "bool:false"},
        {"return 1 <> 2;", "bool:true"},
        {"return 1 eq 1 and 1 ne 2 and 1 lt 2 and 2 gt 1 and 1 le 1 and 1 ge 1;", "bool:true"},
        {"return false < true;", "bool:true"},
        {"return true && false;", "bool:false"},
        {"return false || true;", "bool:true"},
        {"return not true;", "bool:false"},
        {"return !false;", "bool:true"},
        {"return true xor true;", "bool:false"},
        {"return true ^ false;", "bool:true"},
        {"return false xor false;", "bool:false"},
        {"return false xor true;", "bool:true"},
        {"return false and 1;", "bool:false"},
        {"return true or 1;", "bool:true"},
        {"return true format 'yes,no';", "string:yes"},
        {"return false format 'yes,no';", "string:no"},
        {"return false format 'on';", "string:"},
        {"return null == null;", "bool:true"},
        {"return null == 1;", "bool:false"},
        {"return null;", "null:null"},
        {"return PI > 3.14 and pi < 3.15 and E > 2.71 and e < 2.72;", "bool:true"},
        {"return TRUE == True;", "bool:true"},
        {"var pi = 3; return pi;", "number:3"},
        {"return .5 + 1.;", "number:1.5"},
        {"return 1e3 + 1.5E-1;", "number:1000.15"},
        {"return 'a' \n 'b'\t\"c\";", "string:abc"},
        {"return 'tab\\there\\n\\'q\\'';", "string:tab\there\n'q'"},
        {"return \"\xC3\xA9\x80\xFF\";", "string:\xC3\xA9\x80\xFF"},
    });
}

// Each case pairs two neighbouring levels. True xor true and false is true xor false = true, but
// false if xor came first. True or true xor true is true or false = true, but false if or came
// first. In the last case the method call gives 2 before the minus applies; the other way round
// the minus would meet an object and fail.
TEST(ScriptOperators, PrecedenceOfAdjacentLevels) {
    ExpectValues({
        {"return -2 * 3 + 1;", "number:-5"},             // unary over times
        {"return 2 * 3 ** 2;", "number:18"},             // power over times
        {"return 1 + 2 * 3 - 4 / 2;", "number:5"},       // times over plus
        {"return 1 + 1 < 3;", "bool:true"},              // plus over orderings
        {"return 1 < 2 == true;", "bool:true"},          // orderings over equality
        {"return 1 == 1 and 2 == 2;", "bool:true"},      // equality over and
        {"return true xor true and false;", "bool:true"},  // and over xor
        {"return true or true xor true;", "bool:true"},    // xor over or
        {"return true or true and false;", "bool:true"},   // and over or
        {"return 1 < 2 or false format 'y,n';", "string:y"},  // or over format
        {"return !(1 == 2);", "bool:true"},
        {"return -(new Obj).m(1, 2);", "number:-2"},  // dot over prefix minus
    });
}

// A type mismatch names the operator and the type of each operand.
TEST(ScriptOperators, Errors) {
    ExpectErrors({
        {"var a = 'x';\nreturn a - 1;", "Type mismatch: the operator - cannot take a string and a number.", 2},
        {"var a = 1; var b = null;\nreturn a < b;", "Type mismatch: the operator < cannot take a number and a null.", 2},
        {"var a = 7; var b = 0;\nreturn a % b;", "modulus by zero", 2},
        {"return 'a' + 1;", "Type mismatch: the operator + cannot take a string and a number.", 1},
        {"return 1 + 'a';", "Type mismatch: the operator + cannot take a number and a string.", 1},
        {"return true + 1;", "Type mismatch: the operator + cannot take a bool and a number.", 1},
        {"return null * 2;", "Type mismatch: the operator * cannot take a null and a number.", 1},
        {"return 2 ** 'x';", "Type mismatch: the operator ** cannot take a number and a string.", 1},
        {"return 'a' >= 1;", "Type mismatch: the operator >= cannot take a string and a number.", 1},
        {"return 'a' != 1;", "Type mismatch: the operator != cannot take a string and a number.", 1},
        {"return 1 and true;", "Type mismatch: the left side of && must be a bool, not a number.", 1},
        {"return 'x' or f();", "Type mismatch: the left side of || must be a bool, not a string.", 1},
        {"return true and 1;", "Type mismatch: the operator && cannot take a bool and a number.", 1},
        {"return false or 'y';", "Type mismatch: the operator || cannot take a bool and a string.", 1},
        {"return true xor 1;", "Type mismatch: the operator ^ cannot take a bool and a number.", 1},
        {"return 1 == null;", "Type mismatch: the operator == cannot take a number and a null.", 1},
        {"return 1 format 2;", "Type mismatch: the operator format cannot take a number and a number.", 1},
        {"var s = 'a';\ns += 1;", "Type mismatch: the operator + cannot take a string and a number.", 2},
        {"return (new Obj) + 1;", "Type mismatch: the operator + cannot take a testobj and a number.", 1},
        {"return 7 % 0;", "modulus by zero", 1},
        {"return -'a';", "Type mismatch: the operator - cannot take a string.", 1},
        {"return not 1 == 2;", "Type mismatch: the operator ! cannot take a number.", 1},
        {"return nosuch;", "Unknown variable or constant: nosuch", 1},
        {"nosuch();", "Unknown function: nosuch", 1},
        {"new Nosuch;", "Unknown object type: Nosuch", 1},
        {"\nreturn (new Obj).q();", "in method q: ", 2},
        {"badcast();", "in function badcast: Type mismatch", 1},
        {"foreign();", "in function foreign: Unexpected error (", 1},
        {"foreign();", "disk on fire", 1},
    });
}

// Running out of memory is no script error: no handler catches it, no
// location is added, and it reaches the caller as it was raised.
TEST(ScriptEvaluation, OutOfMemoryPassesUntouched) {
    for (const char *source : {"oom();", "function f() { return oom(); }\nf();", "try { oom(); } catch (e) { return 1; }"}) {
        // Execute is called directly so that the type of the exception can be checked. The three
        // sources raise it at top level, inside a script function and inside a try. If the handler
        // of the last one caught it, the script would return 1 and nothing would be thrown.
        TestContext context(Ptr<URLArgList>(new URLArgList()));
        Script script;
        std::istringstream in(source);
        Script::Compile(script, *context.GetFnTbl(), in);
        Datum result;
        EXPECT_THROW(Script::Execute(script, context, result), xalloc) << source;
    }
}

// The log shows the order. In the method call the arguments a and b come first, then the object o,
// then the method itself. And and or begin on the left, since they may not need the right side at
// all, while xor needs both and starts on the right like the arithmetic operators. An operand that
// is skipped leaves no entry.
TEST(ScriptEvaluation, RightOperandFirstAndArgumentsBeforeObject) {
    struct {
        const char *source;
        const char *log;
    } cases[] = {
        {"return log('a') + log('b');", "b,a,"},
        {"return log('o', new Obj).m(log('a'), log('b'));", "a,b,o,m,"},
        {"return false and log('x');", ""},
        {"return true or log('x');", ""},
        {"return true and log('x', true);", "x,"},
        {"return log('a', true) xor log('b', false);", "b,a,"},
        {"var x = 1; x += log('r', 2); return x;", "r,"},
    };
    for (const auto &c : cases) {
        Outcome out = RunScript(c.source);
        EXPECT_EQ(out.error, "") << c.source;
        EXPECT_EQ(gLog, c.log) << c.source;
    }
}

// An else belongs to the nearest if: in if (false) if (true) return 1; else return 2; both returns
// hang on the outer if, so the script goes on to 3. A for loop opens no scope of its own, so i is
// still readable behind it: 0 + 1 + 2 + 3 = 6 and i = 4 give 10. X += f() evaluates f first, which
// sets x to 100, and reads x afterwards, hence 101 and not 6.
TEST(ScriptStatements, ControlFlow) {
    ExpectValues({
        {"var x = 5; if (x < 3) return 'a'; else if (x < 6) return 'b'; else return 'c';", "string:b"},
        {"var x = 9; if (x < 3) return 'a'; else if (x < 6) return 'b'; else return 'c';", "string:c"},
        {"if (false) if (true) return 1; else return 2; return 3;", "number:3"},
        {"if (false) return 1; return 2;", "number:2"},
        {"var i = 0; var s = 0; while (i < 5) { i++; s += i; } return s;", "number:15"},
        {"var i = 10; do { i++; } while (i < 5); return i;", "number:11"},
        {"var i = 0; do i += 2; while (i < 7); return i;", "number:8"},
        {"var s = 0; for (var i = 0; i < 4; i++) s += i; return s + i;", "number:10"},
        {"var s = ''; for (var i = 3; i > 0; --i) { s += 'x'; } return s;", "string:xxx"},
        {"var x = 5; x -= 2; x--; --x; ++x; x++; return x;", "number:3"},
        {"function f() { x = 100; return 1; } var x = 5; x += f(); return x;", "number:101"},
        {"while (true) { return 'out'; }", "string:out"},
        {"for (var i = 0; true; i++) { if (i == 3) return i; }", "number:3"},
        {"var i = 0; do { if (i == 2) return i; i++; } while (true);", "number:2"},
        {"VAR x = 1; IF (x == 1) RETURN 'ok';", "string:ok"},
        {"var whilex = 1; return whilex;", "number:1"},
        {"// comment on the last line without a line end\nreturn 1; // x", "number:1"},
        {"return /* inline */ 1;", "number:1"},
    });
}

// The flag says whether a return ran. Without one the result keeps what the caller had put in,
// which is also how an empty source behaves: it compiles, runs and returns nothing.
TEST(ScriptStatements, ReturnFlagAndResult) {
    Outcome out = RunScript("return 5;");
    EXPECT_TRUE(out.returned);
    EXPECT_EQ(out.value, "number:5");
    out = RunScript("var x = 1;");
    EXPECT_FALSE(out.returned);
    EXPECT_EQ(out.value, "string:unset");
    out = RunScript("");
    EXPECT_EQ(out.error, "");
    EXPECT_FALSE(out.returned);
}

TEST(ScriptStatements, ConditionsMustBeBooleans) {
    ExpectErrors({
        {"if (1) {}", "if must be a bool, not a number", 1},
        {"while ('x') {}", "while must be a bool, not a string", 1},
        {"do {} while (null);", "must be a bool, not a null", 1},
        {"for (var i = 0; 1; i++) {}", "for must be a bool, not a number", 1},
        // The loop condition fails after the body ran: the last statement
        // that ran gives the line.
        {"var i = 0;\nwhile (i < 2 or nosuch) {\n  i++;\n}", "nosuch", 3},
        {"var i = 0;\nwhile (nosuch) {\n  i++;\n}", "nosuch", 2},
    });
}

TEST(ScriptScopes, DefineAssignAndVisibility) {
    // Var creates a variable in the innermost block, while an assignment changes the nearest one
    // that exists. In the second case x = 3 hits the inner x and the outer one stays 1. A function
    // sees the variables of whoever calls it: peek() finds local in the block around the call.
    // With ten variables the names v10, V3 and v9 must still be found in any case: 1000 + 33 + 9 =
    // 1042.
    ExpectValues({
        {"var x = 1; { var x = 2; } return x;", "number:1"},
        {"var x = 1; { var x = 2; x = 3; } return x;", "number:1"},
        {"var x = 1; { x = 2; } return x;", "number:2"},
        {"var Abc = 1; return aBC;", "number:1"},
        // Past a handful of variables a scope is searched by order.
        {"var v1 = 1; var v2 = 2; var v3 = 3; var v4 = 4; var v5 = 5; var v6 = 6; var v7 = 7; var v8 = 8;"
         " var v9 = 9; var V10 = 10; v3 += 30; return v10 * 100 + V3 + v9;",
         "number:1042"},
        {"var x; return x;", "null:null"},
        {"function inc() { counter += 1; } var counter = 1; inc(); inc(); return counter;", "number:3"},
        {"function peek() { return local; } { var local = 'seen'; return peek(); }", "string:seen"},
    });
    // Var may reuse a name in an inner block but not in the same one. As a for loop has no scope
    // of its own, two loops in one block that both say var i collide, and the error is on the
    // second loop.
    ExpectErrors({
        {"{ var x = 1; }\nreturn x;", "Unknown variable or constant: x", 2},
        {"var x = 1;\nvar x = 2;", "already defined in this block: x", 2},
        {"y = 1;", "undefined variable: y", 1},
        {"var v1 = 1; var v2 = 2; var v3 = 3; var v4 = 4; var v5 = 5; var v6 = 6; var v7 = 7; var v8 = 8;"
         " var v9 = 9;\nreturn v11;",
         "Unknown variable or constant: v11", 2},
        {"{\n for (var i = 0; i < 1; i++) {}\n for (var i = 0; i < 1; i++) {}\n}", "already defined", 3},
    });
}

TEST(ScriptScopes, ClosedScopesLeaveNothingBehind) {
    // F and g are called one after the other with differently named parameters, so the second call
    // may take over the storage of the first. It must show its own names and values there, and the
    // errors below check that the old name is gone.
    ExpectValues({
        {"function f(a) { return a; } function g(b) { return b + 0; } f(5); return g(7);", "number:7"},
        {"function f(a) { return a; } f(5); function g() { var c = 2; return c; } return g();", "number:2"},
    });
    ExpectErrors({
        {"function f(a) { return 1; }\nfunction g(b) { return a; }\nf(5);\nreturn g(7);", "Unknown variable or constant: a",
         2},
        {"{ var x = 1; }\n{ var y = 2; }\nreturn x;", "Unknown variable or constant: x", 3},
    });
    // A value held by a closed scope is released when the scope closes.
    gLiveTracked = 0;
    // While f runs, t is the only live object, so during is 1. It is released when f ends, and u
    // when its block closes, so live() answers 0 at the end: 1 * 10 + 0 = 10. An object kept until
    // the end of the script would make it 11 or more.
    Outcome out = RunScript("function f() { var t = new Tracked; return live(); }\n"
                            "var during = f(); { var u = new Tracked; }\nreturn during * 10 + live();");
    EXPECT_EQ(out.value, "number:10") << out.error;
    EXPECT_EQ(gLiveTracked, 0);
}

// The context shares the caller's list and does not copy it. A top-level var is stored there and
// outlives the run, as kept = 2 * 3 = 6 shows, while a variable of a block goes with the block and
// looks undefined afterwards.
TEST(ScriptScopes, TopLevelVariablesStayInTheCallersList) {
    Ptr<URLArgList> vars(new URLArgList());
    vars->Set("given", MakeNumber(2));
    Outcome out = RunScript("var kept = given * 3; { var gone = 1; }", vars);
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(Show(vars->Lookup("kept")), "number:6");
    EXPECT_TRUE(vars->Lookup("gone").IsUndefined());
}

// Each name's innermost binding is found directly: opening and closing
// scopes and calls must bring back exactly what a search would find.
TEST(ScriptScopes, BindingsComeBackAsScopesClose) {
    // Worked by hand: f(5) makes its own x 15 and leaves the outer one at 1, so 15 * 100 + 1 =
    // 1501. F(3) calls itself down to n = 0 and then g, which sees the innermost n, so 0. In the
    // third case the x = 3 of the closed block is gone when f runs, so f reads 2 and the result is
    // 22. The name err is free again after its handler, so var err at top level is no second
    // definition.
    ExpectValues({
        {"var x = 1; function f(x) { x = x + 10; return x; } var r = f(5); return r * 100 + x;", "number:1501"},
        {"var n = 'outer'; function f(n) { if (n > 0) return f(n - 1); return g(); } function g() { return n; }"
         " return f(3);",
         "number:0"},
        {"var x = 1; function f() { return x; } { var x = 2; { var x = 3; } var a = f(); return a * 10 + x; }",
         "number:22"},
        {"var s = 0; var i = 0; while (i < 3) { var i2 = i * 2; s += i2; i++; } return s;", "number:6"},
        {"function f(a, b, c, d) { return a * 1000 + b * 100 + c * 10 + d; } var a = 9; return f(1, 2, 3, 4) + a;",
         "number:1243"},
        {"var e = 5; { var e = 7; } return e + 0;", "number:5"},
        {"try { throw 'x'; } catch (err) { var err2 = err; } var err = 1; return err;", "number:1"},
    });
    ExpectErrors({
        {"function f(p) { return 1; }\nf(1);\nreturn p;", "Unknown variable or constant: p", 3},
        {"function f() { q = 1; }\n{ var q = 0; f(); }\nf();", "undefined variable: q", 1},
    });
}

// The caller's list stays the caller's: a variable it drops or replaces
// while a script holds it is seen as gone or new.
TEST(ScriptScopes, ChangesOfTheCallersListAreSeen) {
    // Works on the symbol table directly, since a script cannot change the list behind the table's
    // back.
    Ptr<URLArgList> vars(new URLArgList());
    vars->Set("x", MakeNumber(1));
    ScriptSymTbl table;
    table.PushScope(vars);
    // The cell is fetched once and used for all that follows. It has to notice each change of the
    // list: after Erase nothing is visible through it, and after Set it finds the new value, not
    // the one it knew before.
    ScriptSymTbl::Cell &cell = table.CellFor(FoldedName("x"));
    ASSERT_NE(table.Find(cell, "x"), nullptr);
    EXPECT_NE(cell.Visible(), nullptr);
    vars->Erase("X");
    EXPECT_EQ(cell.Visible(), nullptr);
    EXPECT_EQ(table.Find(cell, "x"), nullptr);
    vars->Set("x", MakeNumber(2));
    ASSERT_NE(table.Find(cell, "x"), nullptr);
    EXPECT_EQ(Show(*cell.Visible()), "number:2");
    // A list pushed over a binding hides it until the list goes.
    table.PushScope();
    table.Define(cell, "x", MakeNumber(3));
    Ptr<URLArgList> over(new URLArgList());
    over->Set("X", MakeNumber(4));
    table.PushScope(over);
    // Three bindings of x are stacked here: 2 in the caller's list, 3 in the scope above it and 4
    // in the list on top. Each PopScope uncovers the next one, so the values read 4, 3, 2.
    EXPECT_EQ(Show(table.Get("x")), "number:4");
    table.PopScope();
    EXPECT_EQ(Show(table.Get("x")), "number:3");
    table.PopScope();
    EXPECT_EQ(Show(table.Get("x")), "number:2");
}

// Missing arguments arrive as null and surplus ones are ignored. A function that ends without
// return, or with a bare one, gives null. Functions are entered in the table while compiling, so a
// call may stand before the definition. A method can be called without parentheses, which passes
// no arguments: (new Obj).m gives 0. In the recursive f(3) each level has its own local, so the
// outermost one still returns 3.
TEST(ScriptFunctions, CallsAndParameters) {
    ExpectValues({
        {"function f(a, b) { return a - b; } return f(5, 2);", "number:3"},
        {"function fact(n) { if (n <= 1) return 1; return n * fact(n - 1); } return fact(10);", "number:3628800"},
        {"return g(); function g() { return 'late'; }", "string:late"},
        {"function f(a, b) { return b == null; } return f(1);", "bool:true"},
        {"function f(a) { return a; } return f(1, 2, 3);", "number:1"},
        {"function f() { var x = 1; } return f() == null;", "bool:true"},
        {"function f() { return; } return f() == null;", "bool:true"},
        {"function Foo() { return 1; } return FOO();", "number:1"},
        {"function f(n) { var local = n; if (n > 0) f(n - 1); return local; } return f(3);", "number:3"},
        {"return count() + count(1, 2) * 10;", "number:20"},
        {"return (new Obj).m + new Obj.m();", "number:0"},
    });
    // Function and parameter names are compared without case, so f and F, or a and A, count as the
    // same name. The error is at the second occurrence.
    ExpectErrors({
        {"function f() {}\nfunction F() {}", "Function defined twice: F", 2},
        {"\nfunction f(a, A) {}", "two parameters named A", 2},
        {"function f() { function g() {} }", "top level", 1},
    });
}

// Arguments are evaluated in the caller's scopes, every one before the
// first parameter is bound; the parameters take the values over without
// touching the caller's variables; calls of many arguments take the same
// rules.
TEST(ScriptFunctions, ArgumentsAndParameters) {
    // F(1, n) reads the caller's n = 10 before the parameter n becomes 1, so 1 * 100 + 10 = 110.
    // An argument without a parameter is still evaluated: both inc() calls run, c is 2, and 5 + 2
    // = 7. Calls with eight and with nine arguments stand side by side, and the missing ninth is
    // null. F(200) adds the squares from 200 down to 1, 200 * 201 * 401 / 6 = 2686700, which needs
    // every level's own k after the calls below it have returned.
    ExpectValues({
        {"var n = 10; function f(n, m) { return n * 100 + m; } return f(1, n);", "number:110"},
        {"var n = 7; function g() { return n; } function f(n, m) { return m; } return f(1, g());", "number:7"},
        {"function f(a) { a = a + 1; a++; return a; } var x = 1; var y = f(x); return x * 10 + y;", "number:13"},
        {"function f(s) { s = s + '!'; return s; } var t = 'a'; return f(t) + t;", "string:a!a"},
        {"var c = 0; function inc() { c++; return c; } function f(a) { return a; } "
         "var r = f(5, inc(), inc()); return r + c;",
         "number:7"},
        {"function f(a, b, c, d, e, g, h, i) { return a + b + c + d + e + g + h + i; } "
         "return f(1, 2, 3, 4, 5, 6, 7, 8);",
         "number:36"},
        {"function f(a, b, c, d, e, g, h, i, j) { return a + b + c + d + e + g + h + i + j; } "
         "var n = 9; return f(1, 2, 3, 4, 5, 6, 7, 8, n);",
         "number:45"},
        {"function f(a, b, c, d, e, g, h, i, j) { return j == null; } return f(1, 2, 3, 4, 5, 6, 7, 8);", "bool:true"},
        {"function f(a) { return a; } var v = 'kept'; var w = f(v); return w + v;", "string:keptkept"},
        {"function f(n) { if (n == 0) return 'end'; return f(n - 1); } return f(300 - 60);", "string:end"},
        // Deep calls move the bindings to new storage; the outer ones stay visible.
        {"function f(n) { if (n == 0) return 0; var k = n; var r = f(n - 1); return r + k * n; } return f(200);",
         "number:2686700"},
    });
    ExpectErrors({
        {"function f(a, b) { return a; }\nreturn f('made', nosuch);", "Unknown variable or constant: nosuch", 2},
        {"function f(a, b, c, d, e, g, h, i, j) { return a; }\nreturn f(1, 2, 3, 4, 5, 6, 7, 8, nosuch);",
         "Unknown variable or constant: nosuch", 2},
    });
}

// The parameters take their arguments' values over: a constant argument
// stays what it was however often the parameter is changed, an argument
// the function has no parameter for is dropped (the body's variables take
// its place), and a failing argument leaves nothing bound.
TEST(ScriptFunctions, ParametersTakeTheirArgumentsOver) {
    // F(b, a) swaps the two values: inside, a is 2 and b is 1, so 21, while outside they stay 1
    // and 2, giving 2100 + 12. F(5) gives 7 in each round of the loop, which holds only if the
    // constant 5 is fresh every time: 3 * 7 = 21. F(1, 2, 3, 4) uses the first argument alone, 1 +
    // 5 * 6 = 31, twice 62.
    ExpectValues({
        {"function f(a, b) { return a * 10 + b; } var a = 1; var b = 2; return f(b, a) * 100 + a * 10 + b;",
         "number:2112"},
        {"function f(a) { a = a + 1; a++; return a; } var s = 0; var i = 0; while (i < 3) { s = s + f(5); i++; } "
         "return s;",
         "number:21"},
        {"function g(t) { t = t + 'x'; return t; } return g('a') + g('a') + g('a');", "string:axaxax"},
        {"function f(a) { var x = 5; var y = 6; return a + x * y; } return f(1, 2, 3, 4) + f(1, 2, 3, 4);",
         "number:62"},
        {"function f(a, b, c) { var d = 4; return c == null && d == 4; } return f(1, 'b');", "bool:true"},
        {"function d(n, a, b, c) { if (n == 0) return a + b + c; return d(n - 1, a + 1, b, c); } "
         "return d(200, 0, 1, 2);",
         "number:203"},
        // A body of one return of arithmetic gives texts, -0 and NaN as the
        // operators do.
        {"function f(a, b) { return a + b; } return f('x', 'y') == 'xy' && f(1, 2) == 3;", "bool:true"},
        {"function f(a) { return a * -1; } return 1 / f(0);", "number:-Inf"},
        {"function f(a, b) { return a / b; } var n = f(0, 0); return n == n;", "bool:false"},
        // Its parameters hide the caller's variables of their names, also
        // those of the caller's list, and come off again after the call.
        {"var a = 100; function f(a) { return a * 2; } return f(3) + f(4) + a;", "number:114"},
        {"var y = 5; function g(x) { return x + y; } var r = g(1); { var y = 10; r = r * 100 + g(1); } return r;",
         "number:611"},
        {"function h(a) { return a + 1; } function k(a) { var b = h(a * 10); return a + b; } return k(2);",
         "number:23"},
    });
    // An argument in the middle fails, with others on both sides of it. After f(2, 3) has
    // returned, its parameter b must be unknown again at top level. The last two cases fail inside
    // a body of a single return, and the line has to be that of the return, not of the call.
    ExpectErrors({
        {"function f(a, b, c, d) { return 1; }\nvar x = 1;\nreturn f(x, 2, x + nosuch, 4);",
         "Unknown variable or constant: nosuch", 3},
        {"function f(a, b, c, d) { return a; }\nreturn f(1, 'two', true + 1, 4);",
         "Type mismatch: the operator + cannot take a bool", 2},
        {"function f(a, b) { return b; }\nvar a = 1;\nf(2, 3);\nreturn b;", "Unknown variable or constant: b", 4},
        {"function f(a) {\n  return a * 2;\n}\nreturn f(true);",
         "in function f: Type mismatch: the operator * cannot take a bool", 2},
        {"function f(a, b) {\n  return a % b;\n}\nreturn f(1, 0);", "in function f: modulus by zero", 2},
    });
}

// Call results are no stored values: an operator over them computes on
// their numbers, and may keep the result in a letter nobody else holds;
// a variable a function returned stays as it was.
TEST(ScriptFunctions, CallResultsInArithmetic) {
    // F() hands out the value of a, and the sums built on it must not write into a: 5 * 100 + 6 *
    // 10 - 4 = 556. In the second case both calls give 2 and the product 4 is kept while a moves
    // on to 3: 304. In the last one -0 - 0 is still -0, which can be told from 0 by dividing: 1 /
    // -0 is -Inf.
    ExpectValues({
        {"var a = 5; function f() { return a; } var b = f() + 1; var c = 1 - f(); return a * 100 + b * 10 + c;",
         "number:556"},
        {"function f(x) { return x; } var a = 2; var b = f(a) * f(a); a++; return a * 100 + b;", "number:304"},
        {"function f() { return 7; } return f() % 2 + f() / 2 - f() ** 2;", "number:-44.5"},
        {"function fib(n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); } return fib(15);", "number:610"},
        {"function f(a, b, c) { return a + b - c; } var i = 3; var s = 1; s = s + f(i, 2, 1) - f(i, -i, 0); "
         "return s * 10 + i;",
         "number:53"},
        {"function t() { return 'a'; } return t() + t();", "string:aa"},
        {"function f() { return -0; } return 1 / (f() - 0);", "number:-Inf"},
    });
    ExpectErrors({
        {"function f() { return true; }\nreturn f() + 1;", "Type mismatch: the operator + cannot take a bool", 2},
        {"function f() { return 0; }\nvar x = 1;\nreturn x % f();", "modulus by zero", 3},
    });
}

// Each call adds its "in function" prefix as the error passes through, so the outermost call
// stands first. The line remains that of the statement which failed, here the return in b.
TEST(ScriptFunctions, ErrorsNameTheCallChain) {
    ExpectErrors({
        {"function a() { return b(); }\nfunction b() {\n  return fail('x');\n}\nreturn a();",
         "in function a: in function b: in function fail: x", 3},
        // An error inside an argument is not prefixed by the call it feeds.
        {"function a(x) { return x; }\nreturn a(nosuch);", "Unknown variable or constant: nosuch", 2},
    });
    // Compares the whole text. ExpectErrors looks for a part only and would also accept a text
    // with "in function a: " in front. The argument is evaluated before a is entered, so no prefix
    // is due.
    Outcome out = RunScript("function a(x) { return x; } return a(nosuch);");
    EXPECT_EQ(out.error, "Unknown variable or constant: nosuch");
}

// Once a call has returned, its statement is the current one again: an
// error later in the same statement names that statement's line.
TEST(ScriptFunctions, ErrorAfterACallReturnedNamesTheCallersLine) {
    const char *f = "function f() {\n  var a = 1;\n  return a;\n}\n";
    ExpectErrors({
        {"function f() {\n  var a = 1;\n  return a;\n}\nvar x = 1;\nreturn f() + 'x';",
         "Type mismatch: the operator + cannot take a number and a string.", 6},
        {"function f() {\n  return 1;\n}\nvar s = 'x';\ns += f();", "Type mismatch", 5},
        {"function f() {\n  return 1;\n}\n\nif (f()) {}", "The condition of if must be a bool", 5},
        // A failure inside the call keeps the line where it went wrong.
        {"function g() {\n  return nosuch;\n}\nreturn g() + 1;", "in function g: Unknown variable", 2},
    });
    Outcome out = RunScript(std::string(f) + "try {\n  var y = f() + 'x';\n} catch (e) { return e.line; }");
    EXPECT_EQ(out.value, "number:6");
}

TEST(ScriptFunctions, ErrorsOfANestedScriptKeepBothLocations) {
    Outcome out = RunScript("var x = 1;\n\nnested('var y = 1;\\nthrow \\'deep\\';');");
    EXPECT_EQ(out.error, "in function nested: Line 2: deep");
    EXPECT_EQ(out.line, 3u);
    out = RunScript("try {\n  nested('\\n\\nthrow \\'inner\\';');\n} catch (e) { return e.line + 0; }");
    EXPECT_EQ(out.value, "number:2");
    // The call depth counts the calls of nested scripts too.
    out = RunScript("function r(n) { if (n == 0) return nested('function q(m) { if (m == 0) return 1; "
                    "return q(m - 1); } return q(200);'); return r(n - 1); }\nreturn r(100);");
    // R runs 101 levels deep and q would need 201. Each alone stays under 256, so the limit can
    // only be hit if both are counted together.
    EXPECT_EQ(out.error, "Too many nested function calls (more than 256) when calling q; is the recursion endless?");
    EXPECT_EQ(out.line, 1u);
}

TEST(ScriptFunctions, ThreadsCompileAndRunIndependently) {
    // The vector has its full size before the first thread starts, so no thread can move it, and
    // each one writes its own element only. T is captured by value because the loop goes on
    // changing it. The results are read after all threads are joined.
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([t, &results] {
            std::string last;
            for (int round = 0; round < 50; ++round) {
                // Each round builds its own context, script and stream. RunScript is not used
                // here, because it writes the global log. The arguments 10 to 13 give the
                // Fibonacci numbers 55, 89, 144 and 233.
                CommonScriptExprContext context(Ptr<URLArgList>(new URLArgList()));
                Script script;
                std::istringstream in("function f(n) { if (n < 2) return n; return f(n - 1) + f(n - 2); }\n"
                                      "return f(" + std::to_string(10 + t) + ");");
                Script::Compile(script, *context.GetFnTbl(), in);
                Datum result;
                Script::Execute(script, context, result);
                last = Show(result);
            }
            results[t] = last;
        });
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(results, (std::vector<std::string>{"number:55", "number:89", "number:144", "number:233"}));
}

// R(n) makes n + 1 nested calls, as the level with n = 0 counts too. R(255) is therefore the
// deepest recursion allowed, and r(256) needs a 257th call.
TEST(ScriptFunctions, CallDepthIsBounded) {
    const char *recurse = "function r(n) { if (n == 0) return 'done'; return r(n - 1); }\n";
    Outcome out = RunScript(std::string(recurse) + "return r(255);");  // 256 nested calls
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.value, "string:done");
    out = RunScript(std::string(recurse) + "return r(256);");
    EXPECT_NE(out.error.find("Too many nested function calls"), std::string::npos) << out.error;
    // The message stands once, without a prefix for each of the 256 levels.
    out = RunScript("function loop() {\n  return loop();\n}\nloop();");
    EXPECT_EQ(out.error, "Too many nested function calls (more than 256) when calling loop; is the recursion endless?");
    EXPECT_EQ(out.line, 2u);
    // Calls that each nest a long expression around the next call need
    // more native stack than the call count suggests: the script fails
    // cleanly before the stack runs out.
    std::string chain = "r(n - 1)";
    // Every level evaluates a tree of 900 additions with the next call at its bottom. R(250) needs
    // 251 calls, fewer than the 256 allowed, so the error must come from the stack check and not
    // from the call counter.
    for (int i = 0; i < 900; ++i)
        chain += " + 0";
    out = RunScript("function r(n) { if (n == 0) return 0; return " + chain + "; }\nreturn r(250);");
    // The position 0 means that the text begins with this message, without "in function r: "
    // before it. The length bound catches prefixes piled up at the end or in the middle.
    EXPECT_EQ(out.error.rfind("Script nested too deeply", 0), 0u) << out.error;
    EXPECT_LT(out.error.size(), 300u) << out.error;
    // The depth counter is back at zero after the failure.
    out = RunScript(std::string(recurse) + "return r(255);");
    EXPECT_EQ(out.error, "");
}

// The caught value offers message, line and position, with or without parentheses and in any case.
// What is thrown becomes text, so throw 1 + 1 gives the message "2". A return inside the try body
// leaves the script past the handler. The name in catch may be left out.
TEST(ScriptTry, CatchThrowAndRethrow) {
    ExpectValues({
        {"try { throw 'boom'; } catch (e) { return e.message; }", "string:boom"},
        {"try {\n  throw 'boom';\n} catch (e) { return e.line(); }", "number:2"},
        {"try { throw 'x'; } catch () { return 'caught'; }", "string:caught"},
        {"try { nosuch(); } catch (e) { return e.Message(); }", "string:Unknown function: nosuch"},
        {"try { return 'body'; } catch (e) { return 'handler'; }", "string:body"},
        {"try { throw 1 + 1; } catch (e) { return e.message; }", "string:2"},
        {"try { throw 'x'; } catch (e) { return e; }", "exception:x"},
        {"function f() { throw 'boom'; }\ntry { f(); } catch (e) { return e.message; }", "string:in function f: boom"},
        // A rethrow keeps the first location.
        {"try {\n  try {\n    throw 'inner';\n  } catch (e) { throw; }\n} catch (f) { return f.line; }", "number:3"},
    });
}

// The error 'b' is raised and handled while the handler for 'a' is still running. A bare throw
// afterwards must refer to the handler it stands in, so it raises 'a' again, with the line of its
// first throw. Message and line need two runs, because a script returns one value.
TEST(ScriptTry, NestedHandlerThenRethrow) {
    // A try inside the handler does not take the outer error away.
    Outcome out = RunScript("try {\n try {\n  throw 'a';\n } catch (e) {\n  try { throw 'b'; } catch (g) { }\n  throw;\n }\n}"
                      " catch (h) { return h.message; }");
    EXPECT_EQ(out.value, "string:a");
    out = RunScript("try {\n try {\n  throw 'a';\n } catch (e) {\n  try { throw 'b'; } catch (g) { }\n  throw;\n }\n}"
              " catch (h) { return h.line; }");
    EXPECT_EQ(out.value, "number:3");
}

TEST(ScriptTry, ErrorsAndLocations) {
    ExpectErrors({
        {"throw;", "only allowed inside a catch handler", 1},
        {"try { throw 'a'; } catch (e) { }\nthrow;", "only allowed inside a catch handler", 2},
        {"try { throw 'x'; } catch (err) { }\nreturn err;", "Unknown variable or constant: err", 2},
        {"\n\ntry { throw 'x'; } catch (e) { throw; }", "x", 3},
        {"try { throw 'a'; } catch (e) {\n  throw 'b';\n}", "b", 2},
    });
    // The position is the offset of the throw statement's first byte.
    const std::string source = "var a = 1;\n  throw 'here';";
    Outcome out = RunScript(source);
    EXPECT_EQ(out.error, "here");
    // Offsets count from 0 over the whole source and include line ends and indentation. The first
    // line has 11 bytes with its end, two blanks follow, so throw is at 13. In the next script it
    // is 6 + 2 = 8.
    EXPECT_EQ(out.position, source.find("throw"));
    out = RunScript("try {\n  throw 'here';\n} catch (e) { return e.position; }");
    EXPECT_EQ(out.value, "number:8");
}

TEST(ScriptCompile, SyntaxAndScannerErrors) {
    ExpectErrors({
        {"var x = 1;\n\"three\nline\nstring\";\n/* two\nlines */\n x = = 2;", "Syntax error", 7},
        {"var 5;", "variable name after var expected, found number 5.", 1},
        {"return 'a' 'b' 1;", "';' after return expected, found number 1.", 1},
        {"x = 1 'a very long string literal';", "found string \"a very long string l...\".", 1},
        {"return f(,1);", "expression expected", 1},
        {"return f(1,);", "expression expected", 1},
        {"x = 1", "';' expected, found end of input", 1},
        {"if (true) {\n", "'}' expected", 2},
        {";", "expression expected", 1},
        {"\nfor (i = 0; i < 1) {}", "';' after the condition of for", 2},
        {"return 'open;", "Unterminated quoted text", 1},
        {"return 'a\nb\nc", "Unterminated quoted text", 3},
        {"\nreturn 'a' 'b\nc", "starts on line 2", 3},
        {"/* never\nclosed", "Unterminated comment", 2},
        {"\n\n/* never\nclosed", "The comment starts on line 3.", 4},
        {"return 1 \x01;", "Unexpected byte 0x01", 1},
        {"\nreturn \x80;", "Unexpected byte 0x80", 2},
        {"return @;", "found '@'", 1},
        {"return 12abc;", "Malformed number: 12abc", 1},
        {"return 1.2.3;", "Malformed number", 1},
        {"return 0x10;", "Malformed number", 1},
        {"return 1e;", "Malformed number", 1},
        {"return x++;", "found '++'", 1},
        {"\nreturn 1e400;", "Number out of range: 1e400 is larger than the largest number", 2},
        {"return 1.8e308;", "Number out of range", 1},
        {"return 1e400x;", "Malformed number: 1e400x", 1},
    });
    // Names and numbers share the limit of 150 characters: 151 fail and 150 pass.
    std::string longName(151, 'n');
    Outcome out = RunScript("var " + longName + " = 1;");
    EXPECT_NE(out.error.find("Token too long: a name or number may have at most 150 characters."),
              std::string::npos)
        << out.error;
    out = RunScript("return " + std::string(151, '1') + ";");
    EXPECT_NE(out.error.find("at most 150 characters"), std::string::npos) << out.error;
    std::string okName(150, 'n');
    out = RunScript("var " + okName + " = 1; return " + okName + ";");
    EXPECT_EQ(out.value, "number:1") << out.error;
    // A string literal has no length limit.
    std::string text(5000, 's');
    out = RunScript("return '" + text + "';");
    EXPECT_EQ(out.value, "string:" + text);
    // The length is given because the constructor would otherwise stop at the zero byte. With it
    // the scanner receives ten bytes, nine of text and the zero, and must neither skip that byte
    // nor take it for the end.
    out = RunScript(std::string("return 1;\0", 10));
    EXPECT_NE(out.error.find("Unexpected byte 0x00"), std::string::npos) << out.error;
}

// Too small a number is 0 or the nearest subnormal, not an error.
TEST(ScriptCompile, NumberLiteralsBelowTheDoublesReadAsZero) {
    // 0.000001e-320 is 1e-326, below the smallest subnormal of about 4.9e-324, so it reads as 0
    // and the sum is 1. 4e-320 lies above that and stays different from 0. The last case is the
    // largest double, which must not be taken for an overflow.
    ExpectValues({
        {"return 1e-400;", "number:0"},
        {"return 1e-400 == 0;", "bool:true"},
        {"return 0.000001e-320 + 1;", "number:1"},
        {"return 4e-320 > 0 and 4e-320 < 1e-319;", "bool:true"},
        {"return 1.7976931348623157e308 > 1e308;", "bool:true"},
    });
}

// Lines are counted alike whether they end in LF, CR LF or CR alone.
TEST(ScriptCompile, LinesOfEveryLineEnd) {
    for (const char *eol : {"\n", "\r\n", "\r"}) {
        // Puts the line end behind every part, the last one included, so the same script exists in
        // three spellings.
        auto lines = [eol](std::initializer_list<const char *> parts) {
            std::string text;
            for (const char *p : parts)
                text += std::string(p) + eol;
            return text;
        };
        Outcome out = RunScript(lines({"var a = 1;", "// note", "var b = 'x", "y';", "", "return nosuch;"}));
        EXPECT_EQ(out.error, "Unknown variable or constant: nosuch") << eol[0];
        EXPECT_EQ(out.line, 6u) << "line end " << static_cast<int>(eol[1] ? eol[1] : eol[0]);
        out = RunScript(lines({"/* a", "b */", "var x = ;"}));
        EXPECT_EQ(out.line, 3u) << out.error;
        out = RunScript(lines({"try {", "  throw 'x';", "} catch (e) { return e.line; }"}));
        EXPECT_EQ(out.value, "number:2");
    }
}

// Statement words of other languages are compile errors at their line
// that name the word; used as names they are ordinary names.
TEST(ScriptCompile, WordsOfOtherLanguagesAreNamed) {
    // The message repeats the word as the script wrote it, so Continue keeps its capital, and says
    // what to use in its place where the language has something. Without this check such a line
    // would give a general syntax error or an unknown name.
    ExpectErrors({
        {"var i = 0;\nwhile (i < 3) {\n  i++;\n  break;\n}",
         "'break' is not a word of this language: there is no break or continue", 4},
        {"for (var i = 0; i < 3; i++) {\n  Continue;\n}", "'Continue' is not a word of this language", 2},
        {"var x = 1;\nswitch (x) {\n  case 1: x = 2;\n}", "'switch' is not a word of this language: there is no switch statement", 2},
        {"\ncase 1:", "'case' is not a word", 2},
        {"default: x = 1;", "'default' is not a word", 1},
        {"let x = 1;", "'let' is not a word of this language: define a variable with var.", 1},
        {"var x = 1;\nif (x == 1) {} elseif (x == 2) {}", "write else if", 2},
        {"goto end;", "there is no goto", 1},
        {"foreach (x) {}", "loop with for or while", 1},
    });
    // None of these words is reserved, so var may define them. A statement may even begin with one
    // if it goes on as an assignment, an increment or a method call, as default += 1, default++
    // and let.m(1) do. The check must therefore look at what follows the word before it refuses
    // it.
    ExpectValues({
        {"var default = 1; default += 1; default++; return default;", "number:3"},
        {"var Case = 'c'; Case = Case + 'd'; return Case;", "string:cd"},
        {"var break = 2; return break * 2;", "number:4"},
        {"var let = new Obj; let.m(1); return let.m();", "number:0"},
    });
}

TEST(ScriptCompile, SyntaxErrorAtTheEndHasARealPosition) {
    const std::string source = "var x = 1;\nx = ";
    Outcome out = RunScript(source);
    EXPECT_EQ(out.line, 2u);
    EXPECT_EQ(out.position, source.size());
}

TEST(ScriptCompile, NestingIsBounded) {
    auto parens = [](int n) { return "return " + std::string(n, '(') + "1" + std::string(n, ')') + ";"; };
    // The statement and its expression take two of the levels.
    Outcome out = RunScript(parens(ScriptParse::kMaxNesting - 2));
    EXPECT_EQ(out.value, "number:1") << out.error;
    out = RunScript(parens(ScriptParse::kMaxNesting - 1));
    EXPECT_NE(out.error.find("Nesting too deep"), std::string::npos) << out.error;
    auto blocks = [](int n) { return std::string(n, '{') + std::string(n, '}'); };
    out = RunScript(blocks(ScriptParse::kMaxNesting));
    EXPECT_EQ(out.error, "");
    out = RunScript(blocks(ScriptParse::kMaxNesting + 1));
    EXPECT_NE(out.error.find("Nesting too deep"), std::string::npos) << out.error;

    struct {
        std::string source;
        const char *error;
    } deep[] = {
        {std::string(100000, '{'), "Nesting too deep"},
        {"return " + [] {
             // The blank after each minus matters: two of them without one would scan as a single
             // -- token and the text would fail for another reason.
             std::string s;
             for (int i = 0; i < 50000; ++i)
                 s += "- ";
             return s;
         }() + "1;",
         "Nesting too deep"},
        {"return " + std::string(100000, '!') + "true;", "Nesting too deep"},
        {"return 1" + [] {
             // Additions group to the left, so the parser does not nest while reading them, but
             // the tree grows by one level with each. That is a bound of its own, hence the
             // different message.
             std::string s;
             for (int i = 0; i < 5000; ++i)
                 s += "+1";
             return s;
         }() + ";",
         "Expression too deep"},
        {"return 2" + [] {
             // Power groups to the right, so here the parser itself goes deeper with every
             // operator and meets the nesting limit, unlike the chain of additions above.
             std::string s;
             for (int i = 0; i < 5000; ++i)
                 s += "**2";
             return s;
         }() + ";",
         "Nesting too deep"},
        {[] {
             // Each if holds the next one as its body, so statements without any braces also count
             // as nesting.
             std::string s;
             for (int i = 0; i < 5000; ++i)
                 s += "if (true) ";
             return s + "return 1;";
         }(),
         "Nesting too deep"},
    };
    for (const auto &d : deep) {
        out = RunScript(d.source);
        EXPECT_NE(out.error.find(d.error), std::string::npos) << d.source.substr(0, 40) << ": " << out.error;
    }
    // A long chain below the height bound still runs.
    std::string chain = "return 0";
    for (int i = 0; i < 500; ++i)
        chain += "+1";
    out = RunScript(chain + ";");
    EXPECT_EQ(out.value, "number:500");
}

// Nothing is rolled back when a compile fails. The function f is already in the context's table,
// and the script holds the one statement before the fault; the definition of f does not count as a
// statement. A caller that compiles again into the same context will find f there.
TEST(ScriptCompile, FailedCompileKeepsWhatWasParsed) {
    Ptr<URLArgList> vars(new URLArgList());
    TestContext context(vars);
    Script script;
    std::istringstream in("function f() { return 1; }\nvar x = 1;\nbroken broken;");
    EXPECT_THROW(Script::Compile(script, *context.GetFnTbl(), in), Stmt::X);
    EXPECT_NE(context.GetFnTbl()->Find("f"), nullptr);
    ASSERT_TRUE(script.Statements());
    EXPECT_EQ(script.Statements()->size(), 1u);
}

// An empty source compiles and runs without error, so a script that was never compiled is told
// apart from an empty one.
TEST(ScriptExecute, NeverCompiledIsAnError) {
    Ptr<URLArgList> vars(new URLArgList());
    TestContext context(vars);
    Script script;
    Datum result;
    EXPECT_THROW(Script::Execute(script, context, result), xmsg);
}

// Stand-ins for the runtime library's tables.
void StdAnswer(Datum &result, ExprContext &, ExprFnArgList &) { result = MakeString("std"); }
// Null means that this finder does not know the name, and the search goes on elsewhere.
BuiltinFunction StdFinder(std::string_view name) {
    return CompareIgnoreCase(name, "answer") == 0 ? &StdAnswer : nullptr;
}
void CommonAnswer(Datum &result, ExprContext &, ExprFnArgList &) { result = MakeString("common"); }
BuiltinFunction CommonFinder(std::string_view name) {
    return CompareIgnoreCase(name, "shadowed") == 0 ? &CommonAnswer : nullptr;
}
void VdbAnswer(Datum &result, ExprContext &, ExprFnArgList &) { result = MakeString("vdb"); }
BuiltinFunction VdbFinder(std::string_view name) {
    return CompareIgnoreCase(name, "shadowed") == 0 ? &VdbAnswer : nullptr;
}

// The finders are static and serve every context of the program, so whatever SetUp installs would
// stay for later tests. TearDown takes all of them out, also the VdbContext one, which a single
// test sets in its body; it runs even if that test fails.
class ResolutionOrder : public ::testing::Test {
protected:
    void SetUp() override {
        ExprStdContext::SetFinders(&StdFinder, nullptr);
        CommonScriptExprContext::SetFinders(&CommonFinder, nullptr);
    }
    void TearDown() override {
        ExprStdContext::SetFinders(nullptr, nullptr);
        CommonScriptExprContext::SetFinders(nullptr, nullptr);
        VdbContext::SetFinder(nullptr);
    }
};

TEST_F(ResolutionOrder, BuiltinsAndScriptFunctions) {
    // The three cases give the order. A built-in of the common context wins over a script function
    // of the same name, and a script function wins over one from the standard finder. A script can
    // therefore replace answer but not shadowed.
    ExpectValues({
        {"return answer();", "string:std"},
        {"function answer() { return 'script'; } return ANSWER();", "string:script"},
        {"function shadowed() { return 'script'; } return shadowed();", "string:common"},
    });

    // Both finders know shadowed now, and the script defines it as well. VdbContext must ask its
    // own finder before the common one, so the answer is "vdb".
    VdbContext::SetFinder(&VdbFinder);
    Ptr<URLArgList> vars(new URLArgList());
    VdbContext vdb(vars);
    Script script;
    std::istringstream in("function shadowed() { return 'script'; } return shadowed();");
    Script::Compile(script, *vdb.GetFnTbl(), in);
    Datum result;
    EXPECT_TRUE(Script::Execute(script, vdb, result));
    EXPECT_EQ(Show(result), "string:vdb");
}

TEST_F(ResolutionOrder, OneTreeResolvesAgainInAnotherContext) {
    // Compiled once; run where log is a built-in, then where only a script
    // function of that name exists.
    Ptr<URLArgList> vars(new URLArgList());
    // Two contexts with separate function tables: log is a built-in in the first, while the second
    // gets it as a script function, compiled into its table from another source.
    TestContext withBuiltin(vars);
    CommonScriptExprContext withScriptFn(Ptr<URLArgList>(new URLArgList()));
    Script script;
    std::istringstream in("return log('x');");
    Script::Compile(script, *withBuiltin.GetFnTbl(), in);
    std::istringstream def("function log(t) { return 'script ' + t; }");
    Script defs;
    Script::Compile(defs, *withScriptFn.GetFnTbl(), def);

    Datum result;
    Script::Execute(script, withBuiltin, result);
    EXPECT_EQ(Show(result), "string:x");
    // The tree is the one that just ran with the built-in. If the call node kept that function
    // without checking the context, the result here would be "string:x" again.
    Script::Execute(script, withScriptFn, result);
    EXPECT_EQ(Show(result), "string:script x");
}

}  // namespace

namespace {

// The number fast path must give exactly what the value classes give.
TEST(ScriptOperators, NumberFastPathMatchesTheValueClasses) {
    // The operands cover both zeros, a subnormal, values near the overflow limit, infinities, NaN
    // and the end of the exact integers, 2^53 - 1 and 2^53. All pairs run through all operators:
    // 15 * 15 * 12 = 2700 combinations.
    const double nan = std::nan(""), inf = HUGE_VAL;
    const double numbers[] = {0.0, -0.0, 1.0, -7.0, 2.5, 1e308, 1e-310, inf, -inf, nan, 3.0,
                              -12.0, 7.0, 9007199254740991.0, 9007199254740992.0};
    struct Op {
        const char *spelling;
        Datum (*apply)(const Datum &, const Datum &);
    } ops[] = {
        {"+", [](const Datum &a, const Datum &b) { return a.Plus(b); }},
        {"-", [](const Datum &a, const Datum &b) { return a.Minus(b); }},
        {"*", [](const Datum &a, const Datum &b) { return a.Times(b); }},
        {"/", [](const Datum &a, const Datum &b) { return a.Divides(b); }},
        {"%", [](const Datum &a, const Datum &b) { return a.Modulus(b); }},
        {"**", [](const Datum &a, const Datum &b) { return a.Pow(b); }},
        {"<", [](const Datum &a, const Datum &b) { return a.Less(b); }},
        {">", [](const Datum &a, const Datum &b) { return a.Greater(b); }},
        {"<=", [](const Datum &a, const Datum &b) { return a.LessEqual(b); }},
        {">=", [](const Datum &a, const Datum &b) { return a.GreaterEqual(b); }},
        {"==", [](const Datum &a, const Datum &b) { return a.Equal(b); }},
        {"!=", [](const Datum &a, const Datum &b) { return a.NotEqual(b); }},
    };
    for (const Op &op : ops) {
        for (double x : numbers) {
            for (double y : numbers) {
                Datum a = MakeNumber(x), b = MakeNumber(y);
                std::string expected;
                // The expected value comes from the value class itself. Where that raises an
                // error, only the fact that the script fails too is compared, not the text, since
                // the script adds to it.
                try {
                    expected = Show(op.apply(a, b));
                } catch (const xmsg &) {
                    expected = "error";
                }
                Ptr<URLArgList> vars(new URLArgList());
                vars->Set("a", a);
                vars->Set("b", b);
                Outcome out = RunScript(std::string("return a ") + op.spelling + " b;", vars);
                std::string got = out.error.empty() ? out.value : "error";
                EXPECT_EQ(got, expected) << x << " " << op.spelling << " " << y;
                // Inside a larger number tree the result is the same.
                if (expected.rfind("number:", 0) == 0) {
                    // Puts the operation inside a bigger expression, where its result is used as a
                    // bare number on the way up. Comparisons give a bool and cannot be negated, so
                    // this part runs for number results alone.
                    out = RunScript(std::string("return -(a ") + op.spelling + " b) * 1;", vars);
                    EXPECT_EQ(out.value, Show(op.apply(a, b).Negate().Times(MakeNumber(1))))
                        << x << " " << op.spelling << " " << y;
                    // The sign of a zero result shows through a division.
                    out = RunScript(std::string("return 1 / (a ") + op.spelling + " b);", vars);
                    EXPECT_EQ(out.value, Show(MakeNumber(1).Divides(op.apply(a, b))))
                        << x << " " << op.spelling << " " << y;
                }
            }
        }
    }
}

// A number assigned to a variable may reuse the variable's letter; whoever
// else holds the old value (another variable, an argument, the caller) keeps
// it.
TEST(ScriptStatements, NumberAssignmentLeavesSharedValuesAlone) {
    // Two variables may hold the same number after var b = a, and a change of one must not reach
    // the other. In the second case a is 2 when b takes it and then goes on to 3 and 6, so 2 * 10
    // + 6 = 26. In the function cases x holds the value of a: changing a leaves x at 1, and
    // changing x to 6 leaves a at 1. The last two switch between text and number in one variable.
    ExpectValues({
        {"var a = 1; var b = a; a += 1; return b * 10 + a;", "number:12"},
        // a's letter is its own before b shares it
        {"var a = 1; a += 1; var b = a; a++; a = a * 2; return b * 10 + a;", "number:26"},
        {"var a = 5; a--; var b = a; a -= 1; return b * 10 + a;", "number:43"},
        {"var a = 0; a += 1; function f(x) { a += 1; return x; } var r = f(a); return r * 10 + a;", "number:12"},
        {"var a = 0; a += 1; function f(x) { x += 5; return x; } return f(a) * 10 + a;", "number:61"},
        {"var a = 1; a += 1; var t = a; { var a = 7; a++; } a++; return t * 10 + a;", "number:23"},
        // the number path yields to values that are not numbers
        {"var a = 'x'; a += 'y'; return a;", "string:xy"},
        {"var a = 1; a = 'text'; a = 2 + 3; return a;", "number:5"},
    });
    ExpectErrors({
        {"var a = 1;\nb = a + 1;", "Assignment to an undefined variable: b", 2},
        {"var a = 'x';\na += 1;", "Type mismatch", 2},
        {"var a = 1;\na = a % 0;", "modulus by zero", 2},
    });
    // The caller's value stays as it was; its list gets the new one.
    const Datum given = MakeNumber(1);
    // Set puts the caller's own value into the list, so both may refer to one number at first.
    // After += 1 and ++ the list must show 3 while the constant given still shows 1.
    Ptr<URLArgList> vars(new URLArgList());
    vars->Set("given", given);
    Outcome out = RunScript("given += 1; given++; return given;", vars);
    EXPECT_EQ(out.value, "number:3") << out.error;
    EXPECT_EQ(Show(given), "number:1");
    EXPECT_EQ(Show(vars->Lookup("given")), "number:3");
}

// Two texts compare without the value classes; the results must agree.
TEST(ScriptOperators, TextComparisonsMatchTheValueClasses) {
    // The texts include the empty one, pairs that differ in case only, a prefix of another text
    // and a character beyond ASCII. Each is compared with each, itself included, under all six
    // operators. A text against a number must still raise the mismatch, in either order.
    const char *texts[] = {"", "a", "A", "ab", "b", "B", "a\u00e9"};
    const char *ops[] = {"<", ">", "<=", ">=", "==", "!="};
    for (const char *op : ops) {
        for (const char *x : texts) {
            for (const char *y : texts) {
                Ptr<URLArgList> vars(new URLArgList());
                vars->Set("a", MakeString(x));
                vars->Set("b", MakeString(y));
                const Datum a = MakeString(x), b = MakeString(y);
                const std::string o = op;
                const Datum expected = o == "<"    ? a.Less(b)
                                       : o == ">"  ? a.Greater(b)
                                       : o == "<=" ? a.LessEqual(b)
                                       : o == ">=" ? a.GreaterEqual(b)
                                       : o == "==" ? a.Equal(b)
                                                   : a.NotEqual(b);
                Outcome out = RunScript("return a " + o + " b;", vars);
                EXPECT_EQ(out.value, Show(expected)) << x << " " << op << " " << y << out.error;
            }
        }
    }
    ExpectErrors({
        {"var a = 'x';\nreturn a < 1;", "Type mismatch", 2},
        {"var a = 'x';\nreturn 1 == a;", "Type mismatch", 2},
    });
}

// Operators read variables where they are stored, join texts into a value
// of their own, and an assignment updates its own variable's number in
// place; none of this may show: values seen elsewhere stay as they were,
// and a node that meets numbers, then texts, then numbers again gives
// each its own result.
TEST(ScriptOperators, ValuesReadInPlaceStayUnchanged) {
    // The loop feeds one set of nodes with numbers and texts in turn. In the even rounds v is 1,
    // then 1, then 3, so w is 2, 2 and 6 and n ends at 10; in the odd rounds v is 'ab' and t gains
    // 'abab' three times. The first cases join texts and then read the parts again: a sum that
    // wrote into its left operand would change a, s or the value f() returns.
    ExpectValues({
        {"var a = 'x'; var b = a + 'y' + 'z'; return a + '|' + b;", "string:x|xyz"},
        {"var s = 'a' + 'b'; var t = s + 'c' + 'd'; return s + '|' + t;", "string:ab|abcd"},
        {"function f() { var t = 'p'; return t; } var u = f() + 'q' + 'r'; return u + f();", "string:pqrp"},
        {"var s = 1; var t = s; s = s + 2 * 3 - 1; return t * 100 + s;", "number:106"},
        {"var s = 2; s = s * s - s; return s;", "number:2"},
        {"var s = 'a'; s = s + 'b' + 'c'; return s;", "string:abc"},
        {"var n = 0; var t = ''; var i = 0; var v = 1;\n"
         "while (i < 6) {\n"
         "  var w = v + v;\n"
         "  if (i % 2 == 0) n = n + w; else t = t + w;\n"
         "  if (v < v || v != v) n = -1;\n"
         "  if (i % 2 == 0) v = 'ab'; else v = i;\n"
         "  i++;\n"
         "}\n"
         "return n == 10 && t == 'abababababab';",
         "bool:true"},
        {"var a = null; var b = true; if (a == null && b == true && !(b == false)) return 1; return 0;", "number:1"},
        {"var x = 1; { x = 2; { x++; } } return x;", "number:3"},
        {"var i = 0; var k = 0; while (i < 3) { if (i == 1) var j = 5; i++; } return i;", "number:3"},
        // a name compared with a number constant, as the value classes compare
        {"var n = 0 / 0; if (n < 1) return 1; if (n >= 1) return 2; return 3;", "number:2"},
        {"var n = -0; var k = 0; if (n == 0) k++; if (n <= 0) k++; if (n > -1) k++; if (n != 0) k = -9; return k;",
         "number:3"},
    });
    // In the third case the first round compares 'x' with 'y' and then makes a the number 1, so
    // the same comparison fails in the second round, after it has already worked for texts. In the
    // fourth the var is the body of an if, but the variable belongs to the block around it and
    // ends there.
    ExpectErrors({
        {"var s = true;\ns = s + 1;", "Type mismatch", 2},
        {"s = s + 1;", "Unknown variable or constant: s", 1},
        {"var a = 'x'; var i = 0;\nwhile (i < 2) { if (a < 'y') a = 1; i++; }", "Type mismatch", 2},
        {"{ if (true) var y = 1; }\nreturn y;", "Unknown variable or constant: y", 2},
        {"var a = 'x';\nif (a < 1) return 1;", "Type mismatch", 2},
        {"var a = true;\nwhile (a != 1) a = false;", "Type mismatch", 2},
        {"var i = 0;\nwhile (zz < 3) i++;", "Unknown variable or constant: zz", 2},
    });
}

// x % c with a constant c, computed on the number path (a value and an
// update in place), gives exactly what the number class gives: signs of
// zero, fractions, numbers beyond 2^53, infinities and NaN.
TEST(ScriptOperators, RemainderByAConstantIsTheNumberClasses) {
    // Every row gives an operand twice, as script text and as a C++ value, and the two must denote
    // the same double. 2 ** 60 + 3 rounds back to 2 ** 60 in both, because doubles of that size
    // are 256 apart.
    const std::pair<const char *, double> lefts[] = {
        {"7", 7},       {"-7", -7},         {"0", 0},
        {"-0", -0.0},   {"6.5", 6.5},       {"-6.5", -6.5},
        {"21", 21},     {"-21", -21},       {"2 ** 53", 9007199254740992.0},
        {"2 ** 60 + 3", 1152921504606846976.0 + 3}, {"-(2 ** 53) + 1", -9007199254740991.0},
        {"1 / 0", INFINITY}, {"0 / 0", NAN},
    };
    // The last three divisors sit at the limits of exact numbers: 2^53 - 1, 2^53, and 2^52 - 0.5,
    // the largest double that still has a half.
    const std::pair<const char *, double> divisors[] = {
        {"7", 7}, {"1", 1}, {"2.5", 2.5}, {"0.5", 0.5}, {"9007199254740991", 9007199254740991.0},
        {"9007199254740992", 9007199254740992.0}, {"4503599627370495.5", 4503599627370495.5},
    };
    for (const auto &[left, l] : lefts)
        for (const auto &[right, r] : divisors) {
            const Datum remainder = MakeNumber(l).Modulus(MakeNumber(r));
            // 1 / the remainder tells -0 from 0.
            const std::string expected = Show(remainder), reciprocal = Show(MakeNumber(1).Divides(remainder));
            const std::string start = std::string("var x = ") + left + "; ";
            // Four ways to the same remainder: as a value, stored back into x, and both once more
            // through a reciprocal, which turns a lost minus sign of a zero into the difference
            // between -Inf and Inf.
            for (const auto &[source, value] : {
                     std::pair{start + "return x % " + right + ";", expected},
                     std::pair{start + "x = x % " + right + "; return x;", expected},
                     std::pair{start + "return 1 / (x % " + right + ");", reciprocal},
                     std::pair{start + "x = x % " + right + "; return 1 / x;", reciprocal},
                 }) {
                const Outcome out = RunScript(source);
                EXPECT_EQ(out.error, "") << source;
                EXPECT_EQ(out.value, value) << source;
            }
        }
}

// x = (x * y) <op> c updates x in place (the statement runs the links of
// the chain, a longer one partly through the tree); the result is the
// number class's, whether x's number is shared or not (the sharer keeps
// its own), and a step the class refuses raises its error on its line.
TEST(ScriptOperators, UpdateEndingInAConstantIsTheNumberClasses) {
    using Operation = Datum (Datum::*)(const Datum &) const;
    // The member functions of the value class are the reference here, so the expected results do
    // not pass through the script's own arithmetic.
    const std::pair<const char *, Operation> ops[] = {
        {"+", &Datum::Plus},    {"-", &Datum::Minus},   {"*", &Datum::Times},
        {"/", &Datum::Divides}, {"%", &Datum::Modulus}, {"**", &Datum::Pow},
    };
    const std::pair<const char *, double> lefts[] = {{"7", 7}, {"-6.5", -6.5}, {"0", 0}, {"1 / 0", INFINITY}};
    const std::pair<const char *, double> constants[] = {{"1", 1}, {"2.5", 2.5}, {"0", 0}};
    for (const auto &[op, apply] : ops)
        for (const auto &[left, l] : lefts)
            for (const auto &[constant, c] : constants) {
                // (base * 3) <op> c as the number class gives it, or its error.
                std::string error;
                // Structured bindings are copied into captures of their own, while error is
                // reached by reference and set when the class refuses the operation. As one error
                // text serves all cases below, an operation has to fail for both bases or for
                // neither; a remainder by 0 does so for both.
                const auto byClass = [&, apply = apply, c = c](double base) {
                    try {
                        return Show((MakeNumber(base).Times(MakeNumber(3)).*apply)(MakeNumber(c)));
                    } catch (const xmsg &x) {
                        error = x.why();
                        return std::string();
                    }
                };
                // With x = 7, + and 1, expected is 7 * 3 + 1 = 22, and longer, which starts from x
                // - 1, is 6 * 3 + 1 = 19.
                const std::string expected = byClass(l), longer = byClass(l - 1);
                const std::string start =
                    std::string("var x = ") + left + "; var y = 3; var t = x; var z = " + constant + ";\n";
                const std::string update = std::string("x = (x * y) ") + op + " " + constant + ";\n";
                const std::pair<std::string, std::string> cases[] = {
                    {"var x = " + std::string(left) + "; var y = 3;\n" + update + "return x;", expected},
                    {start + update + "return x;", expected},  // x's number shared with t
                    {start + update + "return t;", Show(MakeNumber(l))},
                    {start + "x = (x * y) " + op + " z;\nreturn x;", expected},  // the last step by a name
                    {start + "x = ((x - 1) * y) " + op + " " + constant + ";\nreturn x;", longer},  // a longer chain
                };
                for (const auto &[source, value] : cases) {
                    const Outcome out = RunScript(source);
                    // The update runs before any return, so a refused step makes all five sources
                    // fail, also the one that would return t.
                    if (!error.empty()) {
                        EXPECT_NE(out.error.find(error), std::string::npos) << source << "\n  gave: " << out.value;
                        EXPECT_EQ(out.line, 2u) << source;
                    } else {
                        EXPECT_EQ(out.error, "") << source;
                        EXPECT_EQ(out.value, value) << source;
                    }
                }
            }
}

// The operators that take a short way for two numbers must hand other values to their classes:
// strings are joined, compared without case, and bools compare with bools.
TEST(ScriptOperators, NumberFastPathFallsBackForOtherValues) {
    ExpectValues({
        {"var a = 'x'; var b = 'y'; return a + b;", "string:xy"},
        {"var a = 'x'; var b = 'X'; return a == b;", "bool:true"},
        {"var a = true; return a == true;", "bool:true"},
    });
}

}  // namespace
