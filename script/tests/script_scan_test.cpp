/*
 * Checks the scanner by itself, from single words to whole texts. Tokens() feeds a string through
 * a stream, calls Lex until the end token and writes each token as its code, its text if it has
 * one, and its line. An expected scan is therefore a plain list of strings, and a difference shows
 * the code, text or line that went wrong. The expected codes are written as numbers, so
 * renumbering the token constants means updating these lists.
 */
#include "script/script_scan.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(ScriptScan, EveryKeywordIsFoundInAnyCase) {
    struct {
        const char *spelling;
        int code;
    } keywords[] = {
        {"and", kTokAnd},        {"catch", kTokCatch},   {"do", kTokDo},
        {"else", kTokElse},      {"eq", kTokEqual},      {"for", kTokFor},
        {"format", kTokFormat},  {"function", kTokFunction},
        {"ge", kTokGreaterEqual}, {"gt", '>'},           {"if", kTokIf},
        {"le", kTokLessEqual},   {"lt", '<'},            {"ne", kTokNotEqual},
        {"new", kTokNew},        {"not", kTokNot},       {"or", kTokOr},
        {"return", kTokReturn},  {"throw", kTokThrow},   {"try", kTokTry},
        {"var", kTokVar},        {"while", kTokWhile},   {"xor", kTokXor},
    };
    for (const auto &k : keywords) {
        std::string upper = k.spelling, mixed = k.spelling;
        // The arithmetic holds for lower-case ASCII letters only, so the spellings in the table
        // must consist of nothing else.
        for (char &c : upper)
            c = static_cast<char>(c - 'a' + 'A');
        mixed[0] = static_cast<char>(mixed[0] - 'a' + 'A');
        EXPECT_EQ(ScriptScan::LookupKeyword(k.spelling), k.code) << k.spelling;
        EXPECT_EQ(ScriptScan::LookupKeyword(upper), k.code) << upper;
        EXPECT_EQ(ScriptScan::LookupKeyword(mixed), k.code) << mixed;
    }
    // Near misses on both sides: a word cut short, a keyword with something appended, and names
    // that sort before or after the whole table.
    for (const char *name : {"", "a", "whilex", "zzz", "_", "an", "function_", "~"})
        EXPECT_EQ(ScriptScan::LookupKeyword(name), 0) << name;
}

// The token codes of a whole text, literals and names with their text.
std::vector<std::string> Tokens(const std::string &source) {
    std::istringstream in(source);
    ScriptScan scan;
    scan.SetInput(&in);
    std::vector<std::string> out;
    for (int code; (code = scan.Lex()) != kTokEnd;) {
        std::string t = std::to_string(code);
        if (code == kTokIdentifier)
            t += ":" + scan.Value().text;
        if (code == kTokLiteral)
            t += scan.Value().literal == ScriptTokenValue::Literal::Number ? ":n" + std::to_string(scan.Value().number)
                                                                           : ":s" + scan.Value().text;
        t += "@" + std::to_string(scan.TokenLine());
        out.push_back(t);
    }
    return out;
}

TEST(ScriptScan, LongestMatchLiteralsAndLines) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Tokens("a**b"), (V{"273:a@1", "268@1", "273:b@1"}));
    // The longest operator wins at each step, so this run needs no blanks. != and <> give the same
    // code, 282.
    EXPECT_EQ(Tokens("x+=1-=++--==!=<><=>=&&||"),
              (V{"273:x@1", "269@1", "274:n1.000000@1", "270@1", "271@1", "276@1", "277@1", "282@1", "282@1",
                 "280@1", "279@1", "281@1", "284@1"}));
    EXPECT_EQ(Tokens("< > = ! ^ . , ; ( ) { } * / % + -"),
              (V{"60@1", "62@1", "61@1", "33@1", "94@1", "46@1", "44@1", "59@1", "40@1", "41@1", "123@1", "125@1",
                 "42@1", "47@1", "37@1", "43@1", "45@1"}));
    EXPECT_EQ(Tokens("\"ab\"\n  'cd' x"), (V{"274:sabcd@1", "273:x@2"}));
    EXPECT_EQ(Tokens("\"a\" /*c*/ \"b\""), (V{"274:sa@1", "274:sb@1"}));
    EXPECT_EQ(Tokens("// one\n/* two\nthree */ x // end"), (V{"273:x@3"}));
    EXPECT_EQ(Tokens("1\r\n2"), (V{"274:n1.000000@1", "274:n2.000000@2"}));
    EXPECT_EQ(Tokens("a/b"), (V{"273:a@1", "47@1", "273:b@1"}));
    EXPECT_EQ(Tokens("x."), (V{"273:x@1", "46@1"}));
    EXPECT_EQ(Tokens("'\xE9\xFF'"), (V{"274:s\xE9\xFF@1"}));
}

TEST(ScriptScan, NoInputIsAnError) {
    ScriptScan scan;
    EXPECT_THROW(scan.Lex(), xmsg);
}

}  // namespace
