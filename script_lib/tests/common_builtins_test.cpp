// The common built-ins and the look-up order of names, from script text.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "core/url_codec.h"
#include "core/user_pref.h"
#include "platform/tests/temp_dir.h"
#include "platform/xmsg.h"
#include "script/script_context.h"
#include "script_lib/common_builtins.h"
#include "script_lib/string_matcher.h"
#include "script_lib/tests/run_script.h"
#include "trace_net/trace.h"

namespace {

using script_test::Eval;
using script_test::RunScript;
using script_test::RunWithInstalledTables;

// Built-ins that answer which table they were found in.
void AnswerVdb(Datum &result, ExprContext &, ExprFnArgList &) { result = MakeString("vdb"); }
void AnswerCommon(Datum &result, ExprContext &, ExprFnArgList &) { result = MakeString("common"); }
void AnswerStd(Datum &result, ExprContext &, ExprFnArgList &) { result = MakeString("standard"); }

// The names are spread so that each row below can tell the tables apart: A is in all three, B and
// K in the common and the standard one, C and L only in the standard one, and D in none. Keep the
// entries in name order, as the order checks ask of the real tables.
constexpr FunctionEntry kFakeVdb[] = {{"A", AnswerVdb}};
constexpr FunctionEntry kFakeCommon[] = {{"A", AnswerCommon}, {"B", AnswerCommon}, {"K", AnswerCommon}};
constexpr FunctionEntry kFakeStd[] = {{"A", AnswerStd}, {"B", AnswerStd}, {"C", AnswerStd}, {"K", AnswerStd},
                                      {"L", AnswerStd}};

// The finders have the form the contexts take: a name in, the entry's function out.
BuiltinFunction FakeVdb(std::string_view name) { return FindFunctionEntry(name, kFakeVdb); }
BuiltinFunction FakeCommon(std::string_view name) { return FindFunctionEntry(name, kFakeCommon); }
BuiltinFunction FakeStd(std::string_view name) { return FindFunctionEntry(name, kFakeStd); }

// The finders belong to the context classes and not to a single run, so whatever a test installs
// stays in force for later ones. TearDown therefore puts the real tables back, also after a failed
// test.
class FakeTables : public ::testing::Test {
protected:
    // The same fake serves as function table and constructor table in the standard and common
    // contexts. The trigger context takes only one finder, so it adds no constructors.
    void SetUp() override {
        ExprStdContext::SetFinders(FakeStd, FakeStd);
        CommonScriptExprContext::SetFinders(FakeCommon, FakeCommon);
        VdbContext::SetFinder(FakeVdb);
    }
    void TearDown() override { InstallScriptLibrary(); }
};

// A function name resolves through the trigger context's table, the
// common table, the script's own functions, then the standard table.
TEST_F(FakeTables, FunctionsShadowInTheirOrder) {
    // scriptDefinesIt puts a function of the same name in front of the call. Rows come in pairs
    // where that matters: for B it changes nothing, for C the script's function wins. The
    // lower-case rows show that the look-up ignores case.
    struct Row {
        const char *call;
        bool scriptDefinesIt;
        const char *expected;
    } rows[] = {
        {"A", false, "vdb"},      {"A", true, "vdb"},          {"a", true, "vdb"},
        {"B", false, "common"},   {"B", true, "common"},       {"C", false, "standard"},
        {"C", true, "script"},    {"c", true, "script"},       {"D", true, "script"},
        {"D", false, "error: Line 1: Unknown function: D"},
    };
    for (const Row &row : rows) {
        const std::string defined = row.scriptDefinesIt ? std::string("function ") + row.call + "() { return \"script\"; }\n" : "";
        const std::string got = RunWithInstalledTables(defined + "return " + row.call + "();").Text();
        // Only as many characters as expected has are compared, so an error row may leave out the
        // rest of the message.
        EXPECT_EQ(got.substr(0, std::string(row.expected).size()), row.expected) << defined << row.call;
    }
}

// Constructors: the common table, then the standard one; script functions
// and functions are never constructors.
TEST_F(FakeTables, ConstructorsCommonThenStandard) {
    // K is in both tables, and the common one answers.
    EXPECT_EQ(RunWithInstalledTables("return new K();").Text(), "common");
    // L is only in the standard table; the constructor is also found without parentheses.
    EXPECT_EQ(RunWithInstalledTables("return new L;").Text(), "standard");
    // M exists as a script function, yet new does not see it.
    EXPECT_EQ(RunWithInstalledTables("function M() { return 1; }\nreturn new M();").Text().rfind("error: ", 0), 0u);
}

TEST(CommonBuiltins, RealTablesShadowAsTheFakeOnes) {
    // A script function never replaces a common built-in or the trace
    // function, but replaces a standard one.
    EXPECT_EQ(RunScript("function HtmlEscape(x) { return \"mine\"; }\nreturn HtmlEscape(\"<\");").Text(), "&lt;");
    // The script's version would answer "mine"; null shows that the built-in ran.
    EXPECT_EQ(RunScript("function TracePrint(x) { return \"mine\"; }\nreturn TracePrint();").Text(), "null");
    // Definition and call differ in case and still meet: the script's 99 replaces the built-in
    // length, which would be 2.
    EXPECT_EQ(RunScript("function LENGTH(x) { return 99; }\nreturn Length(\"ab\");").Text(), "99");
    // Variables live apart from functions.
    EXPECT_EQ(RunScript("var HtmlEscape = 1;\nreturn HtmlEscape(\"&\") + HtmlEscape;").Text().rfind("error", 0), 0u);
    // The call gives "a+b" and the variable "v", so one expression uses both meanings of the name.
    EXPECT_EQ(RunScript("var UrlEncode = \"v\";\nreturn UrlEncode(\"a b\") + UrlEncode;").Text(), "a+bv");
    // The constructors are found, the standard ones behind the common ones.
    EXPECT_EQ(Eval("TypeName(new StringMatcher(\"a\"))"), "stringmatcher");
    // TypeName answers the object's own type name, which need not be the name of its constructor.
    EXPECT_EQ(Eval("TypeName(new Expr(\"1\"))"), "expression");
    EXPECT_EQ(Eval("TypeName(new DirectoryIterator(\"/\", \"*\"))"), "directoryiterator");
    // The constructor is found but refuses to run without its expression.
    EXPECT_EQ(Eval("new StringMatcher").rfind("error: ", 0), 0u);
    // Constructors and functions are looked up apart: a constructor cannot be called without new,
    // nor a function with it, as the next line shows.
    EXPECT_EQ(Eval("StringMatcher(\"a\")").rfind("error: ", 0), 0u);
    EXPECT_EQ(Eval("new HtmlEscape(\"a\")").rfind("error: ", 0), 0u);
}

struct ValueRow {
    const char *expression;
    const char *expected;  // "error: PART" when the error text holds PART
};

// Takes the array by reference so that its length is deduced and a table needs no end mark.
template <size_t N>
void ExpectValues(const ValueRow (&rows)[N]) {
    for (const ValueRow &row : rows) {
        const std::string got = Eval(row.expression);
        const std::string expected = row.expected;
        // The part after "error: " may stand anywhere in the result, since the real message can
        // have more in front, such as a line number. Rows that end after the function's name only
        // show which function refused.
        if (expected.rfind("error: ", 0) == 0)
            EXPECT_NE(got.find(expected.substr(7)), std::string::npos) << row.expression << " gave " << got;
        else
            EXPECT_EQ(got, expected) << row.expression;
    }
}

// HtmlEscape leaves the apostrophe alone and changes only <, >, & and the double quote. UrlEncode
// also takes numbers and booleans, while the other two refuse everything but strings.
TEST(CommonBuiltins, TextHelpers) {
    const ValueRow rows[] = {
        {"HtmlEscape(\"plain text\")", "plain text"},
        {"HtmlEscape(\"a<b\")", "a&lt;b"},
        {"HtmlEscape(\"<a href=\\\"x\\\">&</a>\")", "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;"},
        {"HtmlEscape(\"it's\")", "it's"},
        {"HtmlEscape(\"\")", ""},
        {"HtmlEscape(\">>\")", "&gt;&gt;"},
        {"DoubleApostrophes(\"O'Brien's\")", "O''Brien''s"},
        {"DoubleApostrophes(\"none\")", "none"},
        {"UrlEncode(\"a b&c=d\")", "a+b%26c%3Dd"},
        {"UrlEncode(1.5)", "1.5"},
        {"UrlEncode(true)", "true"},
        {"UrlEncode(\"\")", ""},
        // error paths
        {"HtmlEscape(1)", "error: HtmlEscape: argument 1 must be string, not number"},
        {"HtmlEscape()", "error: HtmlEscape: "},
        {"DoubleApostrophes(null)", "error: DoubleApostrophes: argument 1 must be string, not null"},
        {"DoubleApostrophes(\"a\", \"b\")", "error: DoubleApostrophes: "},
        {"UrlEncode()", "error: UrlEncode: "},
        {"UrlEncode(1, 2)", "error: UrlEncode: "},
    };
    ExpectValues(rows);
    // The same function called from C++, without the interpreter between.
    EXPECT_EQ(HtmlEscape("a\"b"), "a&quot;b");
}

class CommonPrefs : public ::testing::Test {
protected:
    // The file and the look-up paths are set before Init. The first path names a file that does
    // not exist, so the values come from velmordb.ini in the temporary directory. The reset drops
    // what an earlier test may have loaded.
    void SetUp() override {
        dir_.Write("velmordb.ini", "[Settings]\nMinusOne=-1\nBig=4294967295\nFlag=yes\nName=  Joe  \n"
                                   "Folder=/var/data\nLong=" + std::string(300, 'x') + "\n");
        UserPref::SetLookupPaths(dir_ / "absent.ini", dir_.path());
        UserPref::ResetForTesting();
        UserPref::Init("App");
    }
    // Loaded values and paths are shared by the whole process. They are put back here, while dir_
    // still exists, so no later test looks into a removed directory.
    void TearDown() override {
        UserPref::ResetForTesting();
        UserPref::SetLookupPaths(user_pref::kFixedPath, "");
    }
    TempDir dir_;
};

TEST_F(CommonPrefs, ReadersAndTheirDefaults) {
    // A numeric default loses its fraction, 7.9 becoming 7, and must fit: -2147483648 passes, 1e10
    // and a NaN do not. The default's type is checked even when the key is present, as the Flag
    // and Name rows show. Blanks around a value are trimmed. PrefDirectory adds the closing slash
    // to values and defaults alike but leaves an empty text empty. A 300-character value is
    // refused, not cut.
    const ValueRow rows[] = {
        {"PrefInt(\"Settings\", \"MinusOne\")", "-1"},
        {"PrefInt(\"Settings\", \"Missing\")", "0"},
        {"PrefInt(\"Settings\", \"Missing\", 7.9)", "7"},
        {"PrefInt(\"Settings\", \"Missing\", -2147483648)", "-2147483648"},
        {"PrefBool(\"Settings\", \"Flag\")", "true"},
        {"PrefBool(\"Settings\", \"Missing\")", "false"},
        {"PrefBool(\"Settings\", \"Missing\", true)", "true"},
        {"PrefString(\"Settings\", \"Name\")", "Joe"},
        {"PrefString(\"Settings\", \"Missing\")", ""},
        {"PrefString(\"Settings\", \"Missing\", \"dflt\")", "dflt"},
        {"PrefDirectory(\"Settings\", \"Folder\")", "/var/data/"},
        {"PrefDirectory(\"Settings\", \"Missing\")", ""},
        {"PrefDirectory(\"Settings\", \"Missing\", \"/tmp\")", "/tmp/"},
        // error paths
        {"PrefInt(\"Settings\", \"Missing\", 0/0)", "error: PrefInt: the default (argument 3) must be a whole number"},
        {"PrefInt(\"Settings\", \"Missing\", 1e10)", "error: PrefInt: the default (argument 3) must be a whole number"},
        {"PrefInt(\"Settings\", \"Missing\", \"7\")", "error: PrefInt: the default (argument 3) must be number, not string"},
        {"PrefBool(\"Settings\", \"Flag\", 1)", "error: PrefBool: the default (argument 3) must be bool, not number"},
        {"PrefString(\"Settings\", \"Name\", 1)", "error: PrefString: the default (argument 3) must be string, not number"},
        {"PrefDirectory(\"Settings\", \"Folder\", true)", "error: PrefDirectory: the default (argument 3) must be string"},
        {"PrefString(\"Settings\", \"Long\")", "error: PrefString: "},
        {"PrefDirectory(\"Settings\", \"Long\")", "error: PrefDirectory: "},
        {"PrefInt(\"Settings\")", "error: PrefInt: "},
        {"PrefBool(1, \"Flag\")", "error: PrefBool: argument 1 must be string, not number"},
        {"PrefString(\"a\", \"b\", \"c\", \"d\")", "error: PrefString: "},
    };
    ExpectValues(rows);
}

// Half a minute before a month ends in UTC, so both the month's directory and the day's file name
// depend on the right time zone.
std::time_t FixedNow() { return 1769903970; }

TEST(CommonBuiltins, TracePrintWritesOneLineOfItsArguments) {
    // The expected log holds local time, so the zone is fixed; tzset makes the changed variable
    // take effect. In a zone further east the lines would land in the next month's file.
    setenv("TZ", "UTC", 1);
    tzset();
    TempDir dir;
    // The clock and directory are set before the script runs, because the first trace line already
    // needs both.
    SetTraceTimeSource(&FixedNow);
    TraceResetForTesting();
    TraceSetDirectory(dir / "trace");
    EXPECT_EQ(RunScript("TracePrint();\nTracePrint(1, \"x\");\nreturn TracePrint(null, true, 2.5);").Text(), "null");
    // The trace state is reset before the file is read and before dir goes away, so later tests do
    // not write into this directory.
    TraceResetForTesting();
    SetTraceTimeSource(nullptr);
    // Every argument is followed by a blank, so the call without arguments leaves just the time
    // and its blank. All three calls go to one file, in call order.
    EXPECT_EQ(dir.Read("trace/2026-01/2026-01-31.log"), "01/31 23:59 \n01/31 23:59 1 x \n01/31 23:59 null true 2.5 \n");
}

TEST(StringMatcherScript, MethodsAndErrors) {
    struct Row {
        const char *script;
        const char *expected;
    } rows[] = {
        {"var m = new StringMatcher(\"invoice and not draft\");\nreturn m.Match(\"INVOICE 12\");", "true"},
        {"var m = new StringMatcher(\"invoice and not draft\");\nreturn m.match(\"draft invoice\");", "false"},
        {"return new StringMatcher(\"\").Match(\"\");", "true"},
        {"return new StringMatcher(\"(a or b) c\").Check();", "error: Line 1: in method Check: Syntax error in word-match expression at \"c\"."},
        {"return new StringMatcher(\"a or b\").Check();", "true"},
        // Setting is not checked; the result is the undefined value.
        {"var m = new StringMatcher(\"a\");\nreturn m.SetExpression(\"(\");", "void"},
        {"var m = new StringMatcher(\"a\");\nm.SetExpression(\"b\");\nreturn m.Match(\"b\");", "true"},
        {"var m = new StringMatcher(\"a\");\nm.SetExpression(\"\\\"open\");\nreturn m.Match(\"b\");",
         "error: Line 3: in method Match: Unterminated quoted text"},
        // Copies share one matcher.
        {"var m = new StringMatcher(\"a\");\nvar n = m;\nn.SetExpression(\"b\");\nreturn m.Match(\"b\");", "true"},
        // Argument errors.
        {"return new StringMatcher(1);", "error: Line 1: in new StringMatcher: argument 1 must be string, not number"},
        {"return new StringMatcher(\"a\", \"b\");", "error: Line 1: in new StringMatcher: "},
        {"return new StringMatcher(\"a\").Match(1);", "error: Line 1: in method Match: argument 1 must be string, not number"},
        {"return new StringMatcher(\"a\").Match();", "error: Line 1: in method Match: "},
        {"return new StringMatcher(\"a\").Check(1);", "error: Line 1: in method Check: "},
        {"return new StringMatcher(\"a\").SetExpression(null);", "error: Line 1: in method SetExpression: argument 1 must be string"},
        {"return new StringMatcher(\"a\").Matches(\"a\");", "error: Line 1: "},
    };
    for (const Row &row : rows) {
        const std::string got = RunScript(row.script).Text();
        // Compares just the start of the result, so rows ending in "in method Match: " pin the
        // place of the error and not its wording.
        EXPECT_EQ(got.substr(0, std::string(row.expected).size()), row.expected) << row.script;
    }
    // These order checks cover the tables the scripts above are looked up in; an empty text means
    // sorted and without duplicates.
    EXPECT_EQ(TableOrderFault(StringMatcherMethodTable()), "");
    EXPECT_EQ(TableOrderFault(CommonFunctionTable()), "");
    EXPECT_EQ(TableOrderFault(CommonConstructorTable()), "");
    EXPECT_EQ(TableOrderFault(VdbFunctionTable()), "");
}

}  // namespace

namespace {

TEST(CommonConstructors, WordMapFieldMapFromTextScopeFieldMap) {
    // In a WordMap the second argument is the value given to every word, null by default, and the
    // third replaces the separators: with "-" the text "a-b c" gives "a" and "b c", and with none
    // it stays one word. Words differing only in case are one entry. FieldMapFromText splits at &
    // and at line ends, decodes + and %41, and keeps an & inside quotes. Of two equal names the
    // first stays, unlike with Set, which replaces the value.
    const ValueRow rows[] = {
        {"new WordMap(\" ,;\\t\\n\").Count()", "0"},
        {"new WordMap(\"\").Count()", "0"},
        {"new WordMap(\"red, green red;RED\").Count()", "2"},
        {"new WordMap(\"red green\").Has(\"GREEN\")", "true"},
        {"new WordMap(\"red green\").Get(\"red\")", "null"},
        {"new WordMap(\"red green\", 7).Get(\"green\")", "7"},
        {"new WordMap(\"a-b c\", true, \"-\").Count()", "2"},
        {"new WordMap(\"a-b c\", true, \"-\").Has(\"b c\")", "true"},
        {"new WordMap(\"a b\", 1, \"\").Has(\"a b\")", "true"},
        {"new FieldMapFromText(\"qty=5&note=two+words\").Get(\"note\")", "two words"},
        {"new FieldMapFromText(\"qty=5\\nname=%41%42\").Get(\"NAME\")", "AB"},
        {"new FieldMapFromText(\"a=1&a=2\").Get(\"a\")", "1"},
        {"new FieldMapFromText(\"\").Count()", "0"},
        {"new FieldMapFromText(\"q=\\\"x&y\\\"\").Get(\"q\")", "x&y"},
        // error paths
        {"new WordMap()", "error: WordMap: "},
        {"new WordMap(1)", "error: WordMap: argument 1 must be string, not number"},
        {"new WordMap(\"a\", 1, 2)", "error: WordMap: argument 3 must be string, not number"},
        {"new WordMap(\"a\", 1, \" \", 4)", "error: WordMap: "},
        {"new FieldMapFromText(1)", "error: FieldMapFromText: argument 1 must be string, not number"},
        {"new FieldMapFromText()", "error: FieldMapFromText: "},
        {"new ScopeFieldMap(1)", "error: ScopeFieldMap: "},
    };
    ExpectValues(rows);

    // The scope map reads and defines the variables of the innermost block.
    EXPECT_EQ(RunScript("var a = 1;\nvar m = new ScopeFieldMap();\nm.Set(\"b\", 2);\na = 5;\n"
                        "return ToText(m.Get(\"a\")) + ToText(b) + ToText(m.Has(\"m\"));")
                  .Text(),
              "52true");
    // The map belongs to the block that creates it, here the body of F. It still answers for inner
    // after the call has returned and does not show the caller's outer.
    EXPECT_EQ(RunScript("function F() {\n  var inner = 3;\n  return new ScopeFieldMap();\n}\nvar outer = 1;\n"
                        "var m = F();\nreturn ToText(m.Has(\"inner\")) + ToText(m.Has(\"outer\"));")
                  .Text(),
              "truefalse");
    // A block that has defined nothing yet still gets a map of its own.
    EXPECT_EQ(RunScript("var m;\nif (true) {\n  m = new ScopeFieldMap();\n  m.Set(\"x\", 4);\n  return x;\n}").Text(),
              "4");
}

// A name the map adds to its block hides the same name of an outer block,
// also when that one was read before; the block's own variables keep their
// spelling in the map.
TEST(CommonConstructors, ScopeFieldMapNamesHideOuterOnes) {
    // y took the outer 1 before the map added its own x, so the later read of x gives 2. With
    // Inner's 3 and its name as declared, found through "inner", the text is "123Inner".
    EXPECT_EQ(RunScript("if (true) {\n  var x = 1;\n  if (true) {\n    var Inner = 3;\n    var y = x;\n"
                        "    var m = new ScopeFieldMap();\n    m.Set(\"x\", 2);\n"
                        "    return ToText(y) + ToText(x) + ToText(Inner) + m.Find(\"inner\").Name();\n  }\n}")
                  .Text(),
              "123Inner");
}

// The scope of a function's body holds its parameters, spelled as the
// function names them, and the map keeps them after the call returned.
TEST(CommonConstructors, ScopeFieldMapOverAFunctionsParameters) {
    // The caller's alpha keeps its 0 although the function has a parameter of the same name in
    // other case.
    EXPECT_EQ(RunScript("function F(Alpha, beta) {\n  return new ScopeFieldMap();\n}\nvar alpha = 0;\n"
                        "var m = F(1, 'two');\n"
                        "return m.Find(\"ALPHA\").Name() + ToText(m.Get(\"BETA\")) + ToText(alpha);")
                  .Text(),
              "Alphatwo0");
}

TEST(CommonConstructors, ScopeFieldMapNeedsACommonContextWithAScope) {
    InstallScriptLibrary();
    // The preset text shows at the end that neither failed call touched the result.
    Datum result = MakeString("kept");
    ExprStdContext plain;
    ExprFnArgList args("ScopeFieldMap", &plain);
    // A plain standard context is not of the type the constructor casts its context to, and a
    // failed cast of a reference throws bad_cast.
    EXPECT_THROW(CommonNewScopeFieldMap(result, plain, args), std::bad_cast);
    CommonScriptExprContext common(Ptr<URLArgList>(new URLArgList()));
    // Empties the symbol table, leaving a context of the right type but without a block a map
    // could stand for.
    while (common.GetSymTbl().Size() > 0)
        common.GetSymTbl().PopScope();
    // This failure is the library's own error type, which tells the missing scope from the wrong
    // context above.
    EXPECT_THROW(CommonNewScopeFieldMap(result, common, args), xmsg);
    EXPECT_EQ(result.Text(), "kept");
}

TEST(CommonConstructors, AttachmentNameList) {
    // The first part has no file name and must not be counted. The second has a path in its name,
    // which is kept whole.
    const std::string message =
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
        "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"dir/a.bin\"\r\n"
        "\r\nQUJD\r\n--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"b.txt\"\r\n\r\n"
        "x\r\n--b--\r\n";
    // The message reaches the script as a variable in URL-encoded form, so its line ends, quotes
    // and = signs survive without being escaped in script text.
    const std::string variables = "message=" + UrlEncode(std::string_view(message));
    EXPECT_EQ(RunScript("var names = new AttachmentNameList(new MimeMessage(message).IndexText());\n"
                        "return ToText(names.Count()) + \" \" + names.First() + \" \" + names.Last();",
                        variables)
                  .Text(),
              "2 dir/a.bin b.txt");
    // A text that is no multipart message still has an index, and it lists no attachments.
    EXPECT_EQ(RunScript("return new AttachmentNameList(new MimeMessage(\"plain\").IndexText()).Count();").Text(), "0");
    // The index announces far more sections than it holds. The number itself is refused, and the
    // message repeats it.
    EXPECT_NE(RunScript("return new AttachmentNameList(\"1\\n2000000000\\nb\\n\");").Text().find(
                  "AttachmentNameList: message index: 2000000000 sections announced"),
              std::string::npos);
    EXPECT_NE(RunScript("return new AttachmentNameList(1);").Text().find("argument 1 must be string"),
              std::string::npos);
    EXPECT_NE(RunScript("return new AttachmentNameList();").Text().find("AttachmentNameList: "), std::string::npos);
}

}  // namespace
