/*
 * Drives ScannerBase through its character, token and literal reading, with string streams as
 * input. Characters come from the stream or from those pushed back, and the line number moves
 * forward and back with them. For tokens, StartToken begins an empty text, NextTokenChar appends
 * to it, and BackUp returns the tail to the pending characters. The number given to the
 * constructor bounds both the push-backs and the token length.
 */
#include "core/scanner_base.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// Opens the token-building calls to the tests.
class TestScanner : public ScannerBase {
public:
    using ScannerBase::ScannerBase;
    using ScannerBase::BackUp;
    using ScannerBase::CheckTokenLength;
    using ScannerBase::NextTokenChar;
    using ScannerBase::StartToken;
};

TEST(ScannerBase, ResetStartsAtLineOneAfterANewline) {
    std::istringstream in("ab\ncd");
    TestScanner s(&in, 150);
    EXPECT_EQ(s.GetChar(), 'a');
    EXPECT_EQ(s.GetChar(), 'b');
    EXPECT_EQ(s.GetChar(), '\n');
    EXPECT_EQ(s.Line(), 2);
    std::istringstream other("x");
    // A new input starts afresh: the line returns to 1, and PreviousChar gives a newline as if a
    // line had just begun.
    s.SetInput(&other);
    EXPECT_EQ(s.Line(), 1);
    EXPECT_EQ(s.PreviousChar(), '\n');
    EXPECT_EQ(s.StartCondition(), 0);
    EXPECT_EQ(s.GetChar(), 'x');
    EXPECT_EQ(s.GetChar(), ScannerBase::kEndOfInput);
}

TEST(ScannerBase, PushBackIsLastInFirstOutAndKeepsTheTextTerminated) {
    std::istringstream in("z");
    TestScanner s(&in, 150);
    s.UngetChar('1');
    // Pushed-back characters are pending input and not token text, so the text stays empty
    // although the two may share storage.
    EXPECT_STREQ(s.GetText(), "");
    s.UngetChar('2');
    EXPECT_STREQ(s.GetText(), "");
    // Pushing 1 and then 2 gives 2, 1 and then z from the stream.
    EXPECT_EQ(s.GetChar(), '2');
    EXPECT_STREQ(s.GetText(), "");
    EXPECT_EQ(s.GetChar(), '1');
    EXPECT_EQ(s.GetChar(), 'z');
    EXPECT_EQ(s.GetChar(), ScannerBase::kEndOfInput);
}

TEST(ScannerBase, NewlinePushedBackCountsOnce) {
    std::istringstream in("\nx");
    TestScanner s(&in, 150);
    EXPECT_EQ(s.GetChar(), '\n');
    EXPECT_EQ(s.Line(), 2);
    s.UngetChar('\n');
    EXPECT_EQ(s.Line(), 1);
    EXPECT_EQ(s.GetChar(), '\n');
    EXPECT_EQ(s.Line(), 2);
}

// A line ends at LF, CR LF or a lone CR; pushing a character back and
// reading it again counts it once, also the LF of a CR LF.
TEST(ScannerBase, LinesEndAtLfCrLfOrALoneCr) {
    struct Case {
        const char *input;
        int lines;  // the line after the whole input
    } cases[] = {
        {"a\nb\nc", 3}, {"a\rb\rc", 3}, {"a\r\nb\r\nc", 3}, {"a\n\rb", 3},
        {"\r\r\n\n", 4}, {"\r", 2}, {"x", 1},
    };
    for (const Case &c : cases) {
        std::istringstream in(c.input);
        TestScanner s(&in, 150);
        while (s.GetChar() != ScannerBase::kEndOfInput) {
        }
        EXPECT_EQ(s.Line(), c.lines) << c.input;
    }

    std::istringstream in("a\r\nb");
    TestScanner s(&in, 150);
    s.GetChar();
    EXPECT_EQ(s.GetChar(), '\r');
    // The CR counts as soon as it is read, before it is known whether an LF follows; the LF then
    // adds nothing.
    EXPECT_EQ(s.Line(), 2);
    EXPECT_EQ(s.GetChar(), '\n');
    EXPECT_EQ(s.Line(), 2);
    s.UngetChar('\n');
    EXPECT_EQ(s.Line(), 2);
    s.UngetChar('\r');
    EXPECT_EQ(s.Line(), 1);
    EXPECT_EQ(s.GetChar(), '\r');
    EXPECT_EQ(s.GetChar(), '\n');
    EXPECT_EQ(s.Line(), 2);

    // The same through token building and backing up.
    std::istringstream tok("ab\r\ncd");
    TestScanner t(&tok, 150);
    t.StartToken();
    for (int i = 0; i < 4; ++i)
        t.NextTokenChar();
    EXPECT_EQ(t.Line(), 2);
    t.BackUp(1);
    EXPECT_EQ(t.Line(), 2);
    t.BackUp(1);
    EXPECT_EQ(t.Line(), 1);
    // The token "ab" is done, and the pair that was backed over is still pending for the next
    // token.
    t.StartToken();
    EXPECT_EQ(t.NextTokenChar(), '\r');
    EXPECT_EQ(t.NextTokenChar(), '\n');
    EXPECT_EQ(t.Line(), 2);
}

TEST(ScannerBase, HighBytesSurviveStreamAndPushBack) {
    // Bytes at and above 0x80 must never be taken for the end of input,
    // neither straight from the stream nor after a push-back.
    const std::string body = "\x80\xE9\xFF";
    std::istringstream in(body + "\"");
    TestScanner s(&in, 150);
    // The input begins behind the opening quote. ReadQuoted takes the closing one and leaves it
    // out of the result.
    EXPECT_EQ(s.ReadQuoted('"'), body);

    std::istringstream in2("\"");
    s.SetInput(&in2);
    // Pushed in reverse, so that 0x80 is read first and the bytes come back in the order of
    // `body`.
    s.UngetChar(0xFF);
    s.UngetChar(0xE9);
    s.UngetChar(0x80);
    EXPECT_EQ(s.ReadQuoted('"'), body);
}

TEST(ScannerBase, ReadQuotedEscapesAndErrors) {
    // An escape without a special meaning gives the character itself, as \q gives q, and the other
    // kind of quote is plain text. A literal fails when the input ends first, even right behind a
    // backslash, or when it holds a zero byte. That case passes its length of 5 explicitly, or the
    // string would stop at the zero.
    struct Case {
        std::string input;
        std::string text;  // expected literal; empty with fails
        bool fails;
    } cases[] = {
        {"a\\nb\"", "a\nb", false},
        {"a\\\"\"", "a\"", false},
        {"\\a\\b\\f\\r\\t\\v\\q\\\\'", "\a\b\f\r\t\vq\\", false},
        {"it's\"", "it's", false},
        {"abc", "", true},
        {std::string("ab\0c\"", 5), "", true},
        {"ab\\", "", true},
    };
    for (const Case &c : cases) {
        std::istringstream in(c.input);
        TestScanner s(&in, 150);
        // The last character of the input selects the closing quote; inputs without one are read
        // as double-quoted.
        int q = c.input.back() == '\'' ? '\'' : '"';
        if (c.fails) {
            EXPECT_THROW(s.ReadQuoted(q), xmsg) << c.input;
        } else {
            EXPECT_EQ(s.ReadQuoted(q), c.text) << c.input;
        }
    }
}

TEST(ScannerBase, SkipCharsStopsAtTheFirstOtherCharacter) {
    std::istringstream in("   x");
    TestScanner s(&in, 150);
    s.SkipChars(" ");
    EXPECT_EQ(s.GetChar(), 'x');

    std::istringstream blanks("   ");
    s.SetInput(&blanks);
    s.SkipChars(" ");
    EXPECT_EQ(s.GetChar(), ScannerBase::kEndOfInput);

    // A zero byte ends the run and stays to be seen.
    std::istringstream zero(std::string("  \0y", 4));
    s.SetInput(&zero);
    // Looking up a zero byte with strchr would match the terminator of the set itself, so zero
    // needs treatment of its own.
    s.SkipChars(" ");
    EXPECT_EQ(s.GetChar(), 0);
    EXPECT_EQ(s.GetChar(), 'y');
}

TEST(ScannerBase, FullBufferRefusesOneMorePushBack) {
    // No stream is needed, since the test does nothing but push back. The buffer takes exactly 150
    // characters and the next one throws.
    TestScanner s(150);
    for (int i = 0; i < 150; ++i)
        s.UngetChar('a');
    EXPECT_THROW(s.UngetChar('a'), xmsg);
}

TEST(ScannerBase, TokensKeepReadAheadCharacters) {
    std::istringstream in("ab+\ncd");
    TestScanner s(&in, 150);
    s.StartToken();
    EXPECT_EQ(s.NextTokenChar(), 'a');
    EXPECT_EQ(s.NextTokenChar(), 'b');
    EXPECT_EQ(s.NextTokenChar(), '+');
    EXPECT_EQ(s.NextTokenChar(), '\n');
    EXPECT_EQ(s.Line(), 2);
    s.BackUp(2);  // read too far: "+\n" go back to pending
    EXPECT_EQ(s.Line(), 1);
    EXPECT_STREQ(s.GetText(), "ab");
    EXPECT_EQ(s.TokenLength(), 2);
    // Position counts characters consumed: four were read and two given back.
    EXPECT_EQ(s.Position(), 2u);

    s.StartToken();
    EXPECT_STREQ(s.GetText(), "");
    EXPECT_EQ(s.NextTokenChar(), '+');
    EXPECT_STREQ(s.GetText(), "+");
    s.StartToken();
    // GetChar takes the newline between two tokens; the StartToken that follows begins the next
    // text.
    EXPECT_EQ(s.GetChar(), '\n');
    EXPECT_EQ(s.Line(), 2);
    s.StartToken();
    EXPECT_EQ(s.NextTokenChar(), 'c');
    EXPECT_EQ(s.NextTokenChar(), 'd');
    // The end of input is returned but neither joins the text nor advances the position, which
    // stays at the 6 characters of the input.
    EXPECT_EQ(s.NextTokenChar(), ScannerBase::kEndOfInput);
    EXPECT_STREQ(s.GetText(), "cd");
    EXPECT_EQ(s.Position(), 6u);
}

TEST(ScannerBase, TokenLongerThanTheBufferIsRefused) {
    std::istringstream in(std::string(150, 'x') + "yz");
    TestScanner s(&in, 150);
    s.StartToken();
    for (int i = 0; i < 150; ++i)
        s.NextTokenChar();
    // The character that ends a full-length token can still be read...
    EXPECT_EQ(s.NextTokenChar(), 'y');
    // Giving the y back brings the length from 151 to 150, which passes the check.
    s.BackUp(1);
    s.CheckTokenLength();
    EXPECT_EQ(s.TokenLength(), 150);
    EXPECT_EQ(s.NextTokenChar(), 'y');
    // ...but the token cannot keep it, nor grow further.
    EXPECT_THROW(s.CheckTokenLength(), xmsg);
    EXPECT_THROW(s.NextTokenChar(), xmsg);
}

TEST(ScannerBase, ErrorFormatsItsText) {
    TestScanner s(10);
    try {
        s.Error("bad %d", 7);
        // Reached if Error returns instead of throwing.
        FAIL();
    } catch (const xmsg &x) {
        EXPECT_EQ(x.why(), "bad 7");
    }
}

}  // namespace
