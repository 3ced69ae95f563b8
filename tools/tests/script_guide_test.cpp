// The examples of docs/script-language.md, run as a reader would run them.
//
// Each ```script block is a whole script, run by vscript; its last comment
// of the form "// gives TEXT" (vscript prints "returned TYPE: TEXT") or
// "// fails: TEXT" (vscript reports the error TEXT) says what it gives. Each ```expression block is a run-time expression, compiled
// and evaluated. Examples written inline in the text are listed below with
// the words that show them in the guide, and the limits table's figures
// are checked at their edges.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tests/temp_dir.h"
#include "script/expr_parse.h"
#include "script/script.h"
#include "script/script_context.h"
#include "script/script_parse.h"
#include "tools/tests/run_vscript.h"

namespace {

// The guide is read on the first call and kept for all tests. If it cannot be opened, that call
// records a failure and the text stays empty, so the searches in it fail too.
const std::string &Guide() {
    static const std::string text = [] {
        std::ifstream f(VELMOR_DOCS_DIR "/script-language.md", std::ios::binary);
        EXPECT_TRUE(f) << VELMOR_DOCS_DIR "/script-language.md";
        return std::string(std::istreambuf_iterator<char>(f), {});
    }();
    return text;
}

// One fenced block of the guide. The kind is all that follows the three backticks, so a trailing
// blank would make it a different kind; line is that of the opening fence, counted from 1.
struct Block {
    std::string kind;  // the fence's word: script, expression
    std::string text;
    int line = 0;  // in the guide, for messages
};

// Splits the guide at its fences. Blocks of other kinds are returned too, and the callers pick
// theirs by kind.
std::vector<Block> GuideBlocks() {
    std::vector<Block> blocks;
    std::istringstream in(Guide());
    std::string line;
    int number = 0;
    bool inside = false;
    while (std::getline(in, line)) {
        ++number;
        // Searching backwards from position 0 tests for a prefix, so an indented fence counts as
        // ordinary text.
        if (line.rfind("```", 0) != 0) {
            if (inside)
                blocks.back().text += line + "\n";
            continue;
        }
        // Opening and closing fences look alike at their start, so each one flips the state. Only
        // an opening fence adds a block, and the lines up to the next fence go into it.
        inside = !inside;
        if (inside)
            blocks.push_back({line.substr(3), "", number});
    }
    return blocks;
}

// What a script gives, as vscript would report it: "TYPE: TEXT" or the
// error with its line.
std::string RunSource(const std::string &source) {
    // Runs the source in this process, with no arguments, which is quicker than starting vscript
    // for each small example. Every call has a fresh context, so examples cannot see each other's
    // variables.
    CommonScriptExprContext context(Ptr<URLArgList>(new URLArgList()));
    Script script;
    std::istringstream in(source);
    try {
        // Compiling and running share one try block, so syntax errors and run-time errors come
        // back in the same "error: " form.
        Script::Compile(script, *context.GetFnTbl(), in);
        Datum result;
        // Running off the end differs from returning null: a bare "return;" gives "null: null",
        // while a script with no return gives this text.
        if (!Script::Execute(script, context, result))
            return "ended without return";
        return std::string(result.TypeName()) + ": " + result.Text();
    } catch (const Stmt::X &x) {
        // Only script errors become text; an exception of another type leaves the function and
        // fails the test.
        return "error: " + x.Describe();
    }
}

TEST(ScriptGuide, EveryScriptBlockGivesWhatItsLastLineSays) {
    TempDir dir;
    int scripts = 0;
    for (const Block &b : GuideBlocks()) {
        if (b.kind != "script")
            continue;
        ++scripts;
        // The last result comment counts, so a script may mention earlier results on the way.
        const size_t gives = b.text.rfind("// gives "), fails = b.text.rfind("// fails: ");
        // npos is the largest size_t, so std::max would pick it whenever one of the two forms is
        // absent. The larger position is taken only when both were found.
        const size_t at = gives == std::string::npos ? fails
                          : fails == std::string::npos ? gives
                                                       : std::max(gives, fails);
        ASSERT_NE(at, std::string::npos) << "guide line " << b.line << ": no result comment";
        // Drops the leading "// " and stops at the line's end: "// gives 35 (1 + 9 + 25)" becomes
        // "gives 35 (1 + 9 + 25)". The newline is there to find because GuideBlocks ends every
        // line of a block with one.
        const std::string said = b.text.substr(at + 3, b.text.find('\n', at) - at - 3);
        VscriptRun run = RunVscript({dir.Write("example.vs", b.text)}, dir.path());
        if (said.rfind("gives ", 0) == 0) {
            EXPECT_EQ(run.status, 0) << "guide line " << b.line << ": " << run.err;
            const std::string expected = said.substr(6);
            // Cuts at the first ": ", which follows the type: "returned number: 35" leaves "35"
            // and its newline. A later ": " inside the value is kept.
            const size_t colon = run.out.find(": ");
            // "gives 35 (1 + 9 + 25)": what follows the value in brackets explains it.
            const std::string got = colon == std::string::npos ? run.out : run.out.substr(colon + 2);
            // Passes on an exact match or when the comment goes on in brackets after the value.
            // For 35 the second test looks for "35 (" at the start of "35 (1 + 9 + 25)", so a
            // result of 3 would not pass.
            EXPECT_TRUE(got == expected + "\n" || expected.rfind(got.substr(0, got.size() - 1) + " (", 0) == 0)
                << "guide line " << b.line << ": gave " << run.out;
        } else {
            ASSERT_EQ(said.rfind("fails: ", 0), 0u) << "guide line " << b.line << ": " << said;
            EXPECT_EQ(run.status, 1) << "guide line " << b.line;
            // The newline in the search makes the message match to its end, so an error that
            // merely begins with the documented text fails. What stands before "error: " on the
            // line is left open.
            EXPECT_NE(run.err.find("error: " + said.substr(7) + "\n"), std::string::npos)
                << "guide line " << b.line << ": said " << run.err;
        }
    }
    // Guards against passing with nothing tested, for instance if the fence word in the guide
    // changed and no block was found.
    EXPECT_GE(scripts, 6);
}

TEST(ScriptGuide, ExpressionBlocksCompileAndEvaluate) {
    int expressions = 0;
    for (const Block &b : GuideBlocks()) {
        if (b.kind != "expression")
            continue;
        ++expressions;
        Ptr<URLArgList> vars(new URLArgList());
        // The guide's expression may use these two variables, a number and a string. A block that
        // needs others must have them set here.
        vars->Set("size", MakeNumber(250000));
        vars->Set("name", MakeString("data"));
        CommonScriptExprContext context(vars);
        Ptr<SubExpr> node;
        ParseExpressionText(node, b.text.c_str());
        // A guide expression is written as a condition that holds for the variables above, so its
        // text must be "true".
        EXPECT_EQ(EvalSubExpr(Expr(node), context).Text(), "true") << "guide line " << b.line;
    }
    // The count is exact, so adding an expression block to the guide means raising it here.
    EXPECT_EQ(expressions, 1);
}

// The examples written inline: the words that show each in the guide, a
// script that tries it, and what it gives.
TEST(ScriptGuide, InlineExamplesHoldAsWritten) {
    struct Example {
        // Must occur in the guide letter for letter, line breaks included, so rewrapping a
        // paragraph there can require a change here. Several examples may share one quotation.
        const char *inGuide;
        // A whole script, run through RunSource. Where the result depends on order, the script
        // makes the order visible: f and g each append their letter, and "gf" shows that g ran
        // first.
        const char *source;
        // The type and text, or the full error with its line. The values tell rival readings
        // apart: 2 ** 3 ** 2 is 2 ** 9 = 512 when grouped from the right, but would be 64 from the
        // left. In x += bump(), bump sets x to 10 and returns 1, so 11 shows that x was read
        // afterwards; reading it first would give 2.
        const char *gives;
    } examples[] = {
        {"`42`, `3.25`, `.5`, `1e-3`, `2.5E+10`", "return 42 + 3.25 + .5 + 1e-3 + 2.5E+10;", "number: 25000000045.751"},
        {"`0x10`, `12abc`, `1.2.3` and `1e` are errors", "return 0x10;", "error: Line 1: Malformed number: 0x10"},
        {"`0x10`, `12abc`, `1.2.3` and `1e` are errors", "return 12abc;", "error: Line 1: Malformed number: 12abc"},
        {"`0x10`, `12abc`, `1.2.3` and `1e` are errors", "return 1.2.3;", "error: Line 1: Malformed number: 1.2.3"},
        {"`0x10`, `12abc`, `1.2.3` and `1e` are errors", "return 1e;", "error: Line 1: Malformed number: 1e"},
        {"`1e-400` is 0", "return 1e-400;", "number: 0"},
        {"(`4e-320`)", "return 4e-320 > 0;", "bool: true"},
        {"`1e400` gives \"Number out of range:\n  1e400 is larger than the largest number, about 1.8e308.\"", "return 1e400;",
         "error: Line 1: Number out of range: 1e400 is larger than the largest number, about 1.8e308."},
        {"`-5` is the minus operator\n  applied to 5", "return -5 == -(5);", "bool: true"},
        {"`\"it's\"`,\n  `'say \"hi\"'`", "return \"it's\" + 'say \"hi\"';", "string: it'ssay \"hi\""},
        {"`\\n` line feed", "return 'a\\tb\\\\c\\'d\\qe';", "string: a\tb\\c'dqe"},
        {"`\"abc\" 'def'` is `\"abcdef\"`", "return \"abc\" 'def';", "string: abcdef"},
        {"`\"a\" /* c */ \"b\"` is two literals, and a syntax error", "return \"a\" /* c */ \"b\";",
         "error: Line 1: Syntax error: ';' after return expected, found string \"b\"."},
        {"(`TRUE`, `Pi`)", "return TRUE and Pi > 3.14 and e < 2.72;", "bool: true"},
        {"`Total`, `total` and `TOTAL` are one variable", "var Total = 1; total = 2; return TOTAL;", "number: 2"},
        {"`whilex` is an ordinary name", "var whilex = 1; return whilex;", "number: 1"},
        {"`if (1)`,\n`while (\"x\")` and `while (null)` are errors", "if (1) {}",
         "error: Line 1: The condition of if must be a bool, not a number."},
        {"`while (\"x\")` and `while (null)` are errors", "while (null) {}",
         "error: Line 1: The condition of while must be a bool, not a null."},
        {"`'break' is not a word of this\nlanguage: there is no break or continue: end a loop through its condition, or\nreturn.`",
         "break;", "error: Line 1: 'break' is not a word of this language: there is no break or continue: end a "
                   "loop through its condition, or return."},
        {"`var default = 1;` is fine", "var default = 1; return default;", "number: 1"},
        {"`2 ** 3 ** 2` is 512", "return 2 ** 3 ** 2;", "number: 512"},
        {"`-2 ** 2` is -4", "return -2 ** 2;", "number: -4"},
        {"`\"a\" + 1` and `1 < \"2\"` are type errors", "return 1 < \"2\";",
         "error: Line 1: Type mismatch: the operator < cannot take a number and a string."},
        {"`Type mismatch: the operator + cannot take a string and a number.`", "return \"a\" + 1;",
         "error: Line 1: Type mismatch: the operator + cannot take a string and a number."},
        {"`\"n = \" + (5 format \"#\")` is `\"n = 5\"`", "return \"n = \" + (5 format \"#\");", "string: n = 5"},
        {"`\"abc\" == \"ABC\"` is true and `\"a\" < \"B\"`", "return \"abc\" == \"ABC\" and \"a\" < \"B\";", "bool: true"},
        {"Booleans order `false` before `true`", "return false < true;", "bool: true"},
        {"`null == null` is true and `null == \"x\"` false", "return null == null and not (null == \"x\");", "bool: true"},
        {"Division by zero gives an infinity or \"not a number\"", "return (1 / 0 format '#') + ' ' + (0 / 0 format '#');",
         "string: +Inf NaN"},
        {"remainder by zero is an error", "return 7 % 0;", "error: Line 1: modulus by zero"},
        {"in `false and f()` and `true or f()` the function is not called",
         "return (false and f()) or (true or f());", "bool: true"},
        {"`1 and true` is an error", "return 1 and true;",
         "error: Line 1: Type mismatch: the left side of && must be a bool, not a number."},
        {"in `f() + g()`,\n  `g` runs first",
         "var order = ''; function f() { order += 'f'; return 1; } function g() { order += 'g'; return 2; }\n"
         "var sum = f() + g(); return order;",
         "string: gf"},
        {"`1234.5 format \"#.##\"` is `\"1234.50\"`", "return 1234.5 format \"#.##\";", "string: 1234.50"},
        {"`ok format \"yes,no\"`", "var ok = true; return (ok format \"yes,no\") + (not ok format \"yes,no\");",
         "string: yesno"},
        {"`Syntax error: ';'\n  expected, found name 'x'.`", "var x = 1\nx = 2;",
         "error: Line 2: Syntax error: ';' expected, found name 'x'."},
        {"`Too many nested function calls\n  (more than 256) when calling loop; is the recursion endless?`",
         "function loop() { return loop(); }\nreturn loop();",
         "error: Line 1: Too many nested function calls (more than 256) when calling loop; is the recursion endless?"},
        {"a `var` of its own hides them",
         "var x = 1; function set() { x = 2; } function own() { var x = 3; } set(); own(); return x;", "number: 2"},
        {"A function that ends without\n  `return` returns null", "function f() { } return f();", "null: null"},
        {"Missing arguments are null; extra arguments are dropped",
         "function f(a, b) { return b; } return f(1) == null and f(1, 2, 3) == 2;", "bool: true"},
        {"`return;` gives null", "return;", "null: null"},
        {"so is `for (var i = …)` run twice in the same\nblock",
         "for (var i = 0; i < 1; i++) {}\nfor (var i = 0; i < 1; i++) {}",
         "error: Line 2: Variable already defined in this block: i"},
        {"assigning a name that is not defined is an error", "y = 1;",
         "error: Line 1: Assignment to an undefined variable: y"},
        {"(`expr` is evaluated before `x` is read)",
         "var x = 1; function bump() { x = 10; return 1; } x += bump(); return x;", "number: 11"},
    };
    for (const Example &e : examples) {
        // The wording and the behaviour are checked separately and without stopping, so one run
        // lists every example that has drifted and shows which side moved.
        EXPECT_NE(Guide().find(e.inGuide), std::string::npos) << "not in the guide: " << e.inGuide;
        EXPECT_EQ(RunSource(e.source), e.gives) << e.source;
    }
}

// The run-time expression language's own examples.
TEST(ScriptGuide, ExpressionExamplesHoldAsWritten) {
    struct Example {
        const char *inGuide;
        // Expression text, not a script: it has no return and no semicolon, and a single =
        // compares.
        const char *text;
        const char *gives;  // the value's text, or the error's
    } examples[] = {
        {"`'a' 'b'` and `// x` are syntax errors", "'a' 'b'", "Syntax error in expression at string \"b\"."},
        {"`'a' 'b'` and `// x` are syntax errors", "// x", "Syntax error in expression at '/'."},
        {"`name = 'x'` compares", "name = 'x'", "false"},
        {"There is no unary `+`", "+1", "Syntax error in expression at '+'."},
        {"The statement words (`var`, `if`, `while`, `function`, …) are refused",
         "var", "'var' is a statement word and cannot stand in an expression."},
        {"An empty text, or one of blanks only, compiles to the empty string `\"\"`", "   ", ""},
        {"Errors carry no line: `Syntax error in expression at ')'.`", "(1))", "Syntax error in expression at ')'."},
        {"A number too small", "1e-400 = 0", "true"},
    };
    for (const Example &e : examples) {
        EXPECT_NE(Guide().find(e.inGuide), std::string::npos) << "not in the guide: " << e.inGuide;
        // Each example gets new variables. With name set to "data", the comparison name = 'x'
        // gives false; an assignment would have given x.
        Ptr<URLArgList> vars(new URLArgList());
        vars->Set("name", MakeString("data"));
        CommonScriptExprContext context(vars);
        std::string got;
        try {
            // Parsing and evaluation are both inside the try block, so an error from either is
            // compared by its message. Unlike script errors, these have no "error: " prefix and no
            // line.
            Ptr<SubExpr> node;
            ParseExpressionText(node, e.text);
            got = EvalSubExpr(Expr(node), context).Text();
        } catch (const xmsg &x) {
            got = x.why();
        }
        EXPECT_EQ(got, e.gives) << e.text;
    }
}

// The limits table: each figure is the last that works.
TEST(ScriptGuide, LimitsTableStatesTheRealLimits) {
    // Rows and parts of rows as the guide prints them. The figures appear again as numbers in the
    // checks below, so a changed limit has to be changed in the guide, here and there.
    const char *rows[] = {
        "| name or number length (string literals have no limit) | 150 characters | 150 characters |",
        "`return` with 148 nested parentheses or prefix operators, or 150 empty nested blocks | 149 nested "
        "parentheses or prefix operators |",
        "| 998 in a statement | 999 |",
        "| nested function calls | 256 |",
    };
    for (const char *row : rows)
        EXPECT_NE(Guide().find(row), std::string::npos) << "not in the guide: " << row;

    // True unless the result is an error. A script that ends without a return also counts as
    // working, which the check of empty nested blocks relies on.
    auto script = [](const std::string &source) { return RunSource(source).rfind("error:", 0) != 0; };
    // Only parses the text and never evaluates it, so a long name need not be defined as a
    // variable to count as accepted.
    auto expression = [](const std::string &text) {
        try {
            Ptr<SubExpr> node;
            ParseExpressionText(node, text.c_str());
            return true;
        } catch (const xmsg &) {
            return false;
        }
    };
    // Repeats a piece n times: times(3, "+1") is "+1+1+1".
    auto times = [](int n, const std::string &piece) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += piece;
        return s;
    };
    // Each pair: the figure works, one more fails.
    for (int n : {150, 151}) {
        // The expected answer for both rounds: at 150 everything must be accepted, at 151
        // everything refused. Comparing with it catches a limit that is too high as well as one
        // that is too low.
        const bool fits = n == 150;
        // A number of 151 ones is about 1.1e150, far below the largest number of 1.8e308, so it is
        // refused for its length and not for its size.
        const std::string name(static_cast<size_t>(n), 'n'), number(static_cast<size_t>(n), '1');
        EXPECT_EQ(script("var " + name + " = 1; return " + name + ";"), fits) << n;
        EXPECT_EQ(script("return " + number + ";"), fits) << n;
        EXPECT_EQ(expression(name), fits) << n;
        EXPECT_EQ(expression(number), fits) << n;
    }
    for (int n : {148, 149}) {
        // Scripts are tried with n and expressions with n + 1, because the limit for expressions
        // is one higher. The first round tries 148 and 149, which must both work; the second tries
        // 149 and 150, which must both fail.
        const bool fits = n == 148;
        EXPECT_EQ(script("return " + times(n, "(") + "1" + times(n, ")") + ";"), fits) << n;
        EXPECT_EQ(script("return " + times(n, "- ") + "1;"), fits) << n;
        EXPECT_EQ(expression(times(n + 1, "(") + "1" + times(n + 1, ")")), fits) << n + 1;
        EXPECT_EQ(expression(times(n + 1, "-") + "1"), fits) << n + 1;
    }
    // These blocks hold no statement, so the accepted script ends without a return.
    EXPECT_TRUE(script(times(150, "{") + times(150, "}")));
    EXPECT_FALSE(script(times(151, "{") + times(151, "}")));
    // The figure counts the operators, not the operands: 998 times "+1" after the first 1 makes
    // 999 operands. A script takes 998 and refuses 999.
    EXPECT_TRUE(script("return 1" + times(998, "+1") + ";"));
    EXPECT_FALSE(script("return 1" + times(999, "+1") + ";"));
    // A bare expression takes one operator more than a statement does, 999, and refuses 1000.
    EXPECT_TRUE(expression("1" + times(999, "+1")));
    EXPECT_FALSE(expression("1" + times(1000, "+1")));
    // r(n) is n calls deep when it reaches r(1), since each call makes the next before it returns.
    // So r(256) uses exactly the 256 allowed calls, and r(257) needs one too many.
    const char *recurse = "function r(n) { if (n == 1) return 'done'; return r(n - 1); }\n";
    EXPECT_EQ(RunSource(std::string(recurse) + "return r(256);"), "string: done");
    // Only the start of the message is compared; its full wording is checked with the inline
    // examples.
    EXPECT_EQ(RunSource(std::string(recurse) + "return r(257);").rfind("error: Line 1: Too many nested function calls", 0), 0u);
}

}  // namespace
