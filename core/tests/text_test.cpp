/*
 * Tests the text helpers: bounded and unbounded formatting, splitting, field reading, searching,
 * replacing and trimming, along with the description of exceptions and their throw sites. Most
 * tests walk a table of inputs and expected results, so a new edge case is usually one more row.
 * The splitting functions return a position that is fed into the next call, with null as the end.
 * The exception tests depend on being inside a catch block, because the throw site is looked up
 * without an argument.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/describe_exception.h"
#include "core/str_printf.h"
#include "core/str_tokenizer.h"
#include "core/str_util.h"
#include "platform/xmsg.h"

namespace {

using Strings = std::vector<std::string>;

// The tokenizer hands out deques while the tables hold vectors, and gtest can compare the two only
// as one type.
Strings ToVector(const std::deque<std::string> &d) { return Strings(d.begin(), d.end()); }

TEST(StrPrintfTest, NoLengthLimit) {
    std::string big(100000, 'x');
    EXPECT_EQ(StrPrintf("<%s|%d>", big.c_str(), -42), "<" + big + "|-42>");
    EXPECT_EQ(StrPrintf("%s", ""), "");
}

TEST(StrPrintfTest, SafeSprintfFitsExactlyOrThrowsWithTerminatedPrefix) {
    // Room for seven characters and the terminator, so "1234567" fits exactly and "1234567!" is
    // one too long.
    char buf[8];
    EXPECT_EQ(SafeSprintf(buf, sizeof buf, "%s", "1234567"), 7);
    EXPECT_STREQ(buf, "1234567");

    // Filling the buffer first proves that the terminator found below was written by the failing
    // call.
    std::memset(buf, '#', sizeof buf);
    try {
        SafeSprintf(buf, sizeof buf, "%s!", "1234567");
        FAIL() << "no exception for a text of buffer size";
    } catch (const xmsg &e) {
        EXPECT_NE(std::string(e.what()).find("%s!"), std::string::npos);  // names the format
        EXPECT_EQ(std::string(e.what()).find("1234567"), std::string::npos);  // not the values
    }
    EXPECT_EQ(buf[sizeof buf - 1], '\0');
    EXPECT_STREQ(buf, "1234567");
    // With size 0 there is no room even for a terminator, so the call throws.
    EXPECT_THROW(SafeSprintf(buf, 0, "x"), xmsg);
}

TEST(StrPrintfTest, TruncSprintfCutsAndTerminates) {
    char buf[4] = {'#', '#', '#', '#'};
    // Returns the 3 characters stored, not the 6 that snprintf would report as needed.
    EXPECT_EQ(TruncSprintf(buf, sizeof buf, "%d", 123456), 3);
    EXPECT_STREQ(buf, "123");
    EXPECT_EQ(TruncSprintf(buf, 1, "%s", "abc"), 0);
    EXPECT_STREQ(buf, "");
    // A marker shows that size 0 leaves the buffer untouched.
    buf[0] = '#';
    EXPECT_EQ(TruncSprintf(buf, 0, "%s", "abc"), 0);
    EXPECT_EQ(buf[0], '#');
}

TEST(StrPrintfTest, StrCopyNBounds) {
    char buf[4] = {'#', '#', '#', '#'};
    StrCopyN(buf, "abcdef", 0);
    EXPECT_EQ(buf[0], '#');
    // The size includes the terminator: 1 leaves room for that alone, and the byte behind it must
    // keep its marker. With 4, "abcdef" is cut to "abc".
    StrCopyN(buf, "abcdef", 1);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], '#');
    StrCopyN(buf, "abcdef", sizeof buf);
    EXPECT_STREQ(buf, "abc");
    StrCopyN(buf, "z", sizeof buf);
    EXPECT_STREQ(buf, "z");
}

TEST(DescribeExceptionTest, NamesFileAndLineOfTheThrow) {
    int line = 0;
    try {
        // The comma operator stores the line before the throw. Both must stay on one source line,
        // or the expected number would differ from the one VTHROW records.
        line = __LINE__, VTHROW(xmsg("table missing"));
    } catch (const xmsg &e) {
        // The expected text holds the path of this source file, so moving or renaming the file
        // means changing it here.
        EXPECT_EQ(DescribeException(e),
                  StrPrintf("core/tests/text_test.cpp(%d): table missing", line));
        EXPECT_EQ(DescribeThrowSite(), StrPrintf("thrown at core/tests/text_test.cpp(%d)", line));
    }
}

TEST(DescribeExceptionTest, ForeignExceptionsAndPlainThrowsHaveNoSite) {
    try {
        throw std::bad_cast();
    } catch (const std::exception &e) {
        // The standard leaves the wording of bad_cast to the library, so the expected text is
        // built from what().
        EXPECT_EQ(DescribeException(e), std::string("site unknown: ") + e.what());
        EXPECT_EQ(DescribeThrowSite(), "site unknown");
    }
    try {
        // Thrown directly and not through VTHROW, so even an xmsg carries no site.
        throw xmsg("plain");
    } catch (const xmsg &e) {
        EXPECT_EQ(DescribeException(e), "site unknown: plain");
        EXPECT_EQ(DescribeThrowSite(), "site unknown");
    }
    try {
        throw 42;
    } catch (...) {
        EXPECT_EQ(DescribeThrowSite(), "site unknown");
    }
    // Outside a handler there is no current exception, and the call must still return a text.
    EXPECT_EQ(DescribeThrowSite(), "site unknown");
}

TEST(StrTokenizerTest, TokensAndSeparatorRuns) {
    // Run i stands before token i, and is empty if the text starts with a token. One more run
    // follows when the text ends in separators: ";a;b," gives the tokens a, b and the runs ";",
    // ";", ",". Adjacent separators form one run and do not produce an empty token.
    struct Case {
        const char *text;
        Strings tokens;
        Strings runs;
    };
    const Case cases[] = {
        {nullptr, {}, {}},
        {"", {}, {}},
        {",", {}, {","}},
        {",;,", {}, {",;,"}},
        {"a", {"a"}, {""}},
        {"a,,b", {"a", "b"}, {"", ",,"}},
        {"a,", {"a"}, {"", ","}},
        {",a", {"a"}, {","}},
        {";a;b,", {"a", "b"}, {";", ";", ","}},
    };
    for (const Case &c : cases) {
        // The first row has a null text, which must not reach the trace message as a string.
        SCOPED_TRACE(c.text ? c.text : "(null)");
        StrTokenizer t(c.text, ",;");
        EXPECT_EQ(ToVector(t.Tokens()), c.tokens);
        EXPECT_EQ(ToVector(t.Separators()), c.runs);
    }
}

TEST(StrTokenizerTest, NextTokenReturnsSeparatorPosition) {
    const char *text = "ab  cd";
    std::string token, run;
    const char *p = StrTokenizer::NextToken(text, " ", token, run);
    // The position is that of the separator ending the token, so the next call starts there and
    // reports the two blanks as its run.
    EXPECT_EQ(p, text + 2);
    EXPECT_EQ(token, "ab");
    EXPECT_EQ(run, "");
    p = StrTokenizer::NextToken(p, " ", token, run);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(token, "cd");
    EXPECT_EQ(run, "  ");
}

TEST(ReadDelimitedFieldTest, Fields) {
    // Quotes may open and close in the middle of a field, and a delimiter between them is text. A
    // doubled quote inside a quoted part stands for one quote. A delimiter at the end is followed
    // by one more, empty field, so "a," gives two fields and "," gives two empty ones.
    struct Case {
        const char *text;
        Strings fields;  // every field read until the reader returns null
    };
    const Case cases[] = {
        {"x,y", {"x", "y"}},
        {"\"a\"\"b\"", {"a\"b"}},
        {"\"a,b\",c", {"a,b", "c"}},
        {"\"unclosed,rest", {"unclosed,rest"}},
        {"ab\"c,d\"e,f", {"abc,de", "f"}},
        {"\"\"\"\"", {"\""}},
        {"a,", {"a", ""}},
        {",", {"", ""}},
        {"", {""}},
        {"\"q\"\"", {"q\""}},  // the doubled quote opens a part that never closes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Strings got;
        // Old content shows whether the reader clears the field before filling it.
        std::string field = "stale";
        const char *p = c.text;
        // The limit of 10 fields ends the loop with a failed comparison if the reader should fail
        // to reach null.
        do {
            p = ReadDelimitedField(field, p, ',', '"');
            got.push_back(field);
        } while (p != nullptr && got.size() < 10);
        EXPECT_EQ(got, c.fields);
    }
}

TEST(ReadDelimitedFieldTest, ReturnsPositionBehindDelimiter) {
    const char *text = "x,y";
    std::string field;
    EXPECT_EQ(ReadDelimitedField(field, text, ',', '"'), text + 2);
    // A null position gives null again and empties the field, which held x from the call before.
    EXPECT_EQ(ReadDelimitedField(field, nullptr, ',', '"'), nullptr);
    EXPECT_EQ(field, "");
}

TEST(FindNoCaseTest, FoldsAsciiOnly) {
    // An empty pattern matches at 0, but not in an empty text. The bytes 0x84 and 0xA4 differ in
    // bit 0x20, as do '[' and '{', so folding by that bit without a check for letters would match
    // them wrongly.
    struct Case {
        const char *text;
        const char *pattern;
        int at;  // -1: no match
    };
    const Case cases[] = {
        {"Hello World", "WORLD", 6}, {"abc", "", 0},       {"", "", -1},
        {"", "a", -1},               {"ab", "abc", -1},    {"xAbAB", "ab", 1},
        {"\xc3\x84x", "\xc3\xa4", -1},  // UTF-8 letters are not folded
        {"_Z", "_z", 0},             {"[", "{", -1},       // '[' and '{' are not one letter
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.pattern);
        const char *r = FindNoCase(c.text, c.pattern);
        EXPECT_EQ(r ? r - c.text : -1, c.at);
    }
}

TEST(ReplaceAllTest, LeftToRightWithoutRescanning) {
    // Inserted text is not searched again: "aaaa" becomes "aa" and not "a", and replacing "." by
    // ".." comes to an end. Matches are taken from the left, so "aaa" gives "ba". An empty search
    // text changes nothing.
    struct Case {
        const char *text, *search, *replacement, *result;
    };
    const Case cases[] = {
        {"aaaa", "aa", "a", "aa"},    {"aaa", "aa", "b", "ba"},  {"abc", "", "x", "abc"},
        {"abc", "z", "x", "abc"},     {"a.b.c", ".", "..", "a..b..c"},
        {"xyx", "x", "", "y"},        {"", "a", "b", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ReplaceAll(c.text, c.search, c.replacement), c.result) << c.text;
}

TEST(TrimTest, CharPointerAndStringForms) {
    struct Case {
        const char *text, *left, *right, *both;
    };
    const Case cases[] = {
        {"  a b \t", "a b \t", "  a b", "a b"},
        {" \t ", "", "", ""},
        {"", "", "", ""},
        {"x", "x", "x", "x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_STREQ(TrimLeftChars(c.text, " \t"), c.left);
        // The string forms change their argument, so each gets a copy of its own.
        std::string r = c.text, b = c.text, l = c.text;
        EXPECT_EQ(TrimRightChars(r, " \t"), c.right);
        EXPECT_EQ(TrimChars(b, " \t"), c.both);
        EXPECT_EQ(TrimLeftChars(l, " \t"), c.left);
        // A string literal must not be written to, so the char pointer forms work on a copy that
        // includes the terminator.
        std::vector<char> buf(c.text, c.text + std::strlen(c.text) + 1);
        EXPECT_STREQ(TrimRightChars(buf.data(), " \t"), c.right);
        std::vector<char> buf2(c.text, c.text + std::strlen(c.text) + 1);
        EXPECT_STREQ(TrimChars(buf2.data(), " \t"), c.both);
    }
}

TEST(TrimTest, StringOverloadKeepsLengthRight) {
    std::string s = "value   ";
    TrimRightChars(s, " ");
    EXPECT_EQ(s.size(), 5u);  // the length shrinks with the text, unlike a cut through c_str()
    s += "!";
    EXPECT_EQ(s, "value!");
}

TEST(TextBeforeAfterTest, FirstOccurrence) {
    EXPECT_EQ(TextBefore("key=val=x", '='), "key");
    EXPECT_EQ(TextAfter("key=val=x", '='), "val=x");
    EXPECT_EQ(TextBefore("plain", '='), "plain");
    // Without the separator the whole text counts as before it. TextAfter is empty here and for
    // "x=" alike, so its result does not tell whether a separator was found.
    EXPECT_EQ(TextAfter("plain", '='), "");
    EXPECT_EQ(TextBefore("=x", '='), "");
    EXPECT_EQ(TextAfter("x=", '='), "");
}

TEST(EmptyStringTest, EmptyTests) {
    EXPECT_TRUE(IsEmptyString(""));
    EXPECT_TRUE(IsEmptyString(std::string("\0x", 2)));  // text ends at its first zero byte
    EXPECT_FALSE(IsEmptyString(" "));
    EXPECT_TRUE(EmptyString().empty());
    // Comparing addresses shows that both calls return one shared object and not a temporary.
    EXPECT_EQ(&EmptyString(), &EmptyString());
}

}  // namespace
