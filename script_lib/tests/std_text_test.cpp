/*
 * Checks the built-ins for conversion, text, wrapping and escaping, and the scrambling of texts.
 * Plain cases are tables of expressions run through ExpectTable. Scrambling is tested on byte
 * buffers first and then through the script functions, which carry the bytes as base64. The last
 * test replaces the process-wide preferences and has to put them back for whatever runs after it.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/url_codec.h"
#include "core/user_pref.h"
#include "platform/tests/temp_dir.h"
#include "script_lib/scramble.h"
#include "script_lib/std_builtins.h"
#include "script_lib/tests/run_script.h"

namespace {

using script_test::Eval;
using script_test::RunScript;

// Matches part of a text, so error checks can leave out the prefix and the place.
bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A table of expressions and the text of what they give.
void ExpectTable(const std::vector<std::pair<std::string, std::string>> &cases) {
    // Each row is a script run of its own, and a failed row does not keep the later ones from
    // running.
    for (const auto &[expression, expected] : cases)
        EXPECT_EQ(Eval(expression), expected) << expression;
}

TEST(StdTextTest, ValueTestsAndConversions) {
    // ToBool takes a text as a number or as a word such as YES or Off. 4294967296 is 2^32, whose
    // low 32 bits are zero, so narrowing would make it false. A text that is neither gives the
    // second argument with its type kept, or false without one. ToNumber reads the longest numeric
    // beginning: ' -3.5e2x' gives -350, '1e' gives 1, and '0x10' stops at the x with 0.
    ExpectTable({
        {"IsBool(true)", "true"},
        {"IsBool(1)", "false"},
        {"IsNumber(1)", "true"},
        {"IsString('1')", "true"},
        {"IsDateTime(MakeDateTime(2013, 7, 5))", "true"},
        {"TypeName(1)", "number"},
        {"TypeName(new Expr('1'))", "expression"},
        {"Choose(false, 'a', 'b')", "b"},
        {"ToBool('0')", "false"},
        {"ToBool('-12')", "true"},
        {"ToBool('')", "false"},
        {"ToBool('-0')", "false"},
        {"ToBool('4294967296')", "true"},
        {"ToBool('999999999999999999999999999999')", "true"},
        {"ToBool('1    ')", "true"},
        {"ToBool('YES')", "true"},
        {"ToBool('Off')", "false"},
        {"ToBool('maybe')", "false"},
        {"ToBool('12abc', 'dflt')", "dflt"},
        {"TypeName(ToBool('x', 7))", "number"},
        {"ToBool(0.5)", "true"},
        {"ToNumber('12abc')", "12"},
        {"ToNumber('abc')", "0"},
        {"ToNumber('+5')", "5"},
        {"ToNumber(' -3.5e2x')", "-350"},
        {"ToNumber('.5')", "0.5"},
        {"ToNumber('0x10')", "0"},
        {"ToNumber('inf')", "0"},
        {"ToNumber('nan')", "0"},
        {"ToNumber('1e')", "1"},
        {"ToNumber('1e400') > 1e300", "true"},
        {"ToNumber('1e-400')", "0"},
        {"ToText(12)", "12"},
        {"ToText(true, 'yes,no')", "yes"},
    });
    // A date is refused instead of being read as true or false.
    EXPECT_TRUE(Contains(Eval("ToBool(MakeDateTime(2013, 7, 5))"), "argument 1 must be string, not datetime"));
}

// The last check doubles one letter 17 times to 131072 and adds a c. The pattern needs a b that
// isn't there, so nothing is replaced and the length stays 131073; a matcher that backtracks would
// retry from each letter.
TEST(StdTextTest, TextFunctions) {
    // Positions count from 0. Counts are cut to whole numbers and limited to the text: 2.9 takes 2
    // characters, infinity takes all and NaN none. A negative start moves to 0 without shortening
    // the count, so Substring(-3, 2) gives ab. Replace goes on behind each match, so aaa turns
    // into ba. RegexReplace leaves empty matches alone and inserts its replacement literally.
    ExpectTable({
        {"Find('abcabc', 'c')", "2"},
        {"Find('abc', 'd')", "-1"},
        {"Find('abc', '')", "0"},
        {"Left('abc', 2.9)", "ab"},
        {"Left('abc', -1)", ""},
        {"Left('abc', 10)", "abc"},
        {"Left('abc', 1e300)", "abc"},
        {"Left('abc', 0/0)", ""},
        {"Right('abc', 2)", "bc"},
        {"Right('abc', 1/0)", "abc"},
        {"Length('abc')", "3"},
        {"Substring('abcdef', -3, 2)", "ab"},
        {"Substring('abcdef', 4, 10)", "ef"},
        {"Substring('abcdef', 6, 1)", ""},
        {"Substring('abcdef', 1/0, 1)", ""},
        {"Replace('aaa', 'aa', 'b')", "ba"},
        {"Replace('aaa', '', 'b')", "aaa"},
        {"RegexReplace('a1b22c333', '[0-9]+', '#')", "a#b#c#"},
        {"RegexReplace('abc', 'x*', '-')", "abc"},
        {"RegexReplace('aXbXc', 'X', '.*')", "a.*b.*c"},
        {"Trim('  ab \t')", "ab"},
        {"TrimLeft('xxabx', 'x')", "abx"},
        {"TrimRight('xxabx', 'x')", "xxab"},
        {"Trim('xxx', 'x')", ""},
        {"BackslashText('say \"it\\'s\"')", "say \\\"it\\'s\\\""},
        {"Md5Hex('abc')", "900150983cd24fb0d6963f7d28e17f72"},
    });
    EXPECT_TRUE(Contains(Eval("Length(5)"), "argument 1 must be string, not number"));
    EXPECT_TRUE(Contains(Eval("RegexReplace('a', '[a', 'b')"), "bad pattern \"[a\""));
    // No backtracking on a long text.
    EXPECT_EQ(RunScript("var s = 'a'; for (var i = 0; i < 17; i++) s = s + s;"
                  "return Length(RegexReplace(s + 'c', 'a.*b', 'x'));")
                  .Text(),
              "131073");
}

// In the final check t grows to 1024 characters and e to 16777216. Width 2 less the one-character
// prefix leaves one character a line, so 1024 line ends alone come to about 17 billion bytes, far
// over the limit.
TEST(StdTextTest, WrapText) {
    // The arguments are text, width, prefix and line end, and the last line gets its line end too.
    // Lines break at blanks, a longer word is cut at the width, and blanks at a break are dropped.
    ExpectTable({
        {"WrapText('abcdefgh', 3, '', '|')", "abc|def|gh|"},
        {"WrapText('ab cd ef', 5, '', '|')", "ab cd|ef|"},
        {"WrapText('a\\n\\nb', 10, '> ', '|')", "> a|> |> b|"},
        {"WrapText('ab   \\ncd', 4, '', '|')", "ab|cd|"},
        {"WrapText('ab   \\n\\ncd', 4, '', '|')", "ab||cd|"},
        {"WrapText('ab\\r\\ncd', 9, '', '|')", "ab|cd|"},
        {"WrapText('the quick brown fox', 10)", "the quick\r\nbrown fox\r\n"},
        {"WrapText('   ', 5, '', '|')", ""},
        {"WrapText('      \\nab', 3, '', '|')", "|ab|"},  // a blank line stays a line
    });
    // The width 5.5 counts as 5, which the prefix of five characters uses up.
    EXPECT_TRUE(Contains(Eval("WrapText('abc', 5.5, '12345')"), "prefix leaves no room on a line: '12345'"));
    EXPECT_TRUE(Contains(Eval("WrapText('abc', 0)"), "width 0"));
    EXPECT_TRUE(Contains(Eval("WrapText('abc', 0/0)"), "width"));
    // A result too large for memory is an error the script can catch,
    // found before anything is allocated for it.
    EXPECT_EQ(RunScript("var t = 'a'; while (Length(t) < 1000) t = t + t;"
                        "var e = '|'; while (Length(e) < 10000000) e = e + e;"
                        "try { return WrapText(t, 2, 'x', e); } catch (err) { return err.message(); }")
                  .Text(),
              "in function WrapText: WrapText: the result would hold more than 2147483647 bytes");
}

// Every byte, escaped and put in a string literal, reads back as itself.
TEST(StdTextTest, EscapeTextReadsBackThroughTheScanner) {
    // This test builds a context of its own before the first RunScript, so it installs the library
    // itself.
    InstallScriptLibrary();
    ExprStdContext context;
    for (int c = 1; c < 256; ++c) {
        const std::string byte(1, static_cast<char>(c));
        ExprFnArgList args("EscapeText", &context);
        args.push_back(MakeString(byte));
        Datum escaped;
        // Called directly, because passing the raw byte in script text would need the very
        // escaping that is being tested.
        StdEscapeText(escaped, context, args);
        auto back = RunScript("return \"" + escaped.Text() + "\";");
        ASSERT_TRUE(back.ok) << c << back.error;
        EXPECT_EQ(back.value.Text(), byte) << c;
    }
}

TEST(ScrambleTest, PassesRestoreEveryLength) {
    // The fixed seed gives the same bytes on each run, so a failing length can be reproduced.
    std::mt19937 rng(8114);
    const ScrambleKeyTable &key = DefaultScrambleKeyTable();
    // Covers the empty buffer and both odd and even lengths, where pairing of bytes may leave one
    // over.
    for (size_t n = 0; n <= 64; ++n) {
        std::vector<unsigned char> bytes(n);
        for (auto &b : bytes)
            b = static_cast<unsigned char>(rng());
        std::vector<unsigned char> copy = bytes;
        ScrambleBytes(copy, key);
        UnscrambleBytes(copy, key);
        EXPECT_EQ(copy, bytes) << n;
    }
}

TEST(ScrambleTest, ShortBuffersAndOneByteKey) {
    const ScrambleKeyTable &key = DefaultScrambleKeyTable();
    std::vector<unsigned char> none;
    ScrambleBytes(none, key);
    UnscrambleBytes(none, key);
    std::vector<unsigned char> one = {10};
    ScrambleBytes(one, key);
    // A single byte has no neighbour to be mixed with, so just the first key byte is added. The
    // cast makes the sum wrap at 256.
    EXPECT_EQ(one[0], static_cast<unsigned char>(10 + key.bytes[0]));

    ScrambleKeyTable shift;
    ASSERT_TRUE(ParseScrambleKey("05", shift));
    std::vector<unsigned char> bytes = {1, 2, 3, 4, 5};
    std::vector<unsigned char> plain = bytes;
    // Swap and XOR are run by hand on a copy, in the order ScrambleBytes uses, so the one
    // remaining difference is the key step. The key 05 is a single byte and is added at each
    // position.
    ScrambleSwapPass(plain);
    ScrambleXorPass(plain);
    ScrambleBytes(bytes, shift);
    for (size_t i = 0; i < bytes.size(); ++i)
        EXPECT_EQ(bytes[i], static_cast<unsigned char>(plain[i] + 5));
    EXPECT_FALSE(ParseScrambleKey("", shift));
    // Two hex digits make a byte, so an odd number of digits is refused; so is a key of 34 digits.
    EXPECT_FALSE(ParseScrambleKey("abc", shift));
    EXPECT_FALSE(ParseScrambleKey(std::string(34, '0'), shift));
}

// A known answer of the built-in table, so stored texts stay readable.
TEST(ScrambleTest, KnownAnswerOfTheBuiltInTable) {
    // The zero is a byte to be scrambled like the others, not an end mark. A change to the
    // built-in table or to the passes changes the answer below, and texts stored earlier would no
    // longer read back.
    std::vector<unsigned char> bytes = {'a', 'b', 'c', 0};
    ScrambleBytes(bytes, DefaultScrambleKeyTable());
    EXPECT_EQ(EncodeBase64(bytes.data(), bytes.size()), "vJ6XQQ==");
}

TEST(ScrambleTest, ScriptTextsRoundTrip) {
    auto empty = RunScript("return ScrambleText('');");
    ASSERT_TRUE(empty.ok);
    // 16 base64 characters stand for 10 to 12 bytes, so the scrambled form holds more than the
    // text itself.
    EXPECT_EQ(empty.value.Text().size(), 16u);
    EXPECT_EQ(Eval("UnscrambleText(ScrambleText(''))"), "");
    // Two calls on the same text differ, so scrambled texts can't be compared with each other;
    // unscramble them first.
    EXPECT_EQ(Eval("ScrambleText('x') == ScrambleText('x')"), "false");
    EXPECT_EQ(Eval("UnscrambleText(ScrambleText('p\u00e4ss w0rd'))"), "p\u00e4ss w0rd");
    EXPECT_EQ(Eval("UnscrambleText('')"), "");
    EXPECT_TRUE(RunScript("return UnscrambleText('QQ==');").ok);  // one byte: no crash
    // The padding is required: QQ is refused although QQ== is accepted.
    EXPECT_TRUE(Contains(Eval("UnscrambleText('QQ')"), "not valid base64"));
    EXPECT_TRUE(Contains(Eval("UnscrambleText('!!!!')"), "not valid base64"));
    EXPECT_TRUE(RunScript("return UnscrambleText(' Q Q = = ');").ok);  // blanks are skipped
}

// The key table is a setting: a text scrambled under one key reads back
// under it only, and a malformed setting is an error naming it.
TEST(ScrambleTest, KeyComesFromThePreferenceFile) {
    TempDir dir;
    // The first path names a file that is not created, so the settings come from velmordb.ini in
    // the temporary folder.
    UserPref::SetLookupPaths(dir / "absent.ini", dir.path());
    // The order matters: the file is written first, then the loaded preferences are dropped, and
    // Init runs last to read the new contents.
    auto load = [&](const std::string &ini) {
        dir.Write("velmordb.ini", ini);
        UserPref::ResetForTesting();
        UserPref::Init("App");
    };
    // Without a ScrambleKey entry the setting is absent, and the text is scrambled under the
    // default.
    load("[Settings]\n");
    auto withDefault = RunScript("return ScrambleText('abc');");
    ASSERT_TRUE(withDefault.ok) << withDefault.error;
    load("[Settings]\nScrambleKey=0102\n");
    auto withKey = RunScript("return ScrambleText('abc');");
    ASSERT_TRUE(withKey.ok) << withKey.error;
    // The key 0102 is still loaded here. Base64 may hold plus, slash and equals signs, so the text
    // is URL-encoded to pass unchanged as a variable.
    EXPECT_EQ(RunScript("return UnscrambleText(t);", "t=" + UrlEncode(withKey.value.Text())).Text(), "abc");
    // An error would satisfy this check as well as a wrong text; what matters is that abc does not
    // come back.
    EXPECT_NE(RunScript("return UnscrambleText(t);", "t=" + UrlEncode(withDefault.value.Text())).Text(), "abc");
    load("[Settings]\nScrambleKey=xyz\n");
    EXPECT_TRUE(Contains(RunScript("return ScrambleText('abc');").Text(), "ScrambleKey"));
    // The preferences are shared by the whole process, so the values and lookup paths of this test
    // must not stay behind.
    UserPref::ResetForTesting();
    UserPref::SetLookupPaths(user_pref::kFixedPath, "");
}

}  // namespace
