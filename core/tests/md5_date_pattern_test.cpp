/*
 * Checks the MD5 digest, the parser of free-form date texts and the pattern matcher against tables
 * of inputs with known results. Seeded random input adds splits of a message and noise texts that
 * no table would list. The MD5 tests drive a context in the order init, update, digest and compare
 * it with the one-call form. The date tests share a fixture that holds a fixed clock, since
 * several expected values depend on the current day. The matcher compiles its pattern in the
 * constructor, so a bad pattern is reported there and not by the search.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/date_parse.h"
#include "core/md5.h"
#include "core/pattern_match.h"
#include "platform/xmsg.h"
#include "tests/support/fixed_clock.h"

namespace {

// ---------------------------------------------------------------- MD5

TEST(Md5Test, Rfc1321Suite) {
    const struct {
        const char *text, *digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Md5Hex(c.text), c.digest) << c.text;
}

// Lengths around the padding border, fed whole and in random pieces
// (empty pieces and pieces crossing the 64-byte border included).
TEST(Md5Test, AnySplitGivesTheSameDigest) {
    // The fixed seed makes a failing split come back on the next run.
    std::mt19937 rng(1321);
    // MD5 appends one marker byte and an 8-byte length before the last 64-byte block closes. 55
    // bytes just fit (55 + 1 + 8 = 64), while 56 need a second block; 119 and 120 are the same
    // border one block later.
    for (size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
        std::string text(length, '\0');
        for (char &c : text)
            c = static_cast<char>(rng());
        const std::string whole = Md5Hex(text);
        for (int round = 0; round < 20; ++round) {
            Md5Context context;
            Md5Init(context);
            size_t at = 0;
            while (at < text.size()) {
                // A draw of 0 to 79 is cut to what is left: at 60 of 65 bytes, a draw of 30 feeds
                // 5. A zero piece makes no progress, but later draws do, so the loop still ends.
                const size_t piece = std::min<size_t>(rng() % 80, text.size() - at);
                Md5Update(context, text.data() + at, piece);
                at += piece;
            }
            EXPECT_EQ(Md5HexDigest(context), whole) << length;
        }
    }
    // The loop only compares two ways through the same code, so a padding error common to both
    // would pass it. These literal digests pin the two border lengths.
    EXPECT_EQ(Md5Hex(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
    EXPECT_EQ(Md5Hex(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
}

TEST(Md5Test, FinalisedContextRefusesInputAndKeepsItsDigest) {
    Md5Context context;
    Md5Init(context);
    Md5Update(context, "abc", 3);
    const std::string first = Md5HexDigest(context);
    // Reading the digest finalises the context, and a second read must not pad and hash again.
    EXPECT_EQ(Md5HexDigest(context), first);
    EXPECT_THROW(Md5Update(context, "x", 1), xmsg);
    // The refused update must leave no trace: this is still the digest of "abc".
    EXPECT_EQ(Md5HexDigest(context), "900150983cd24fb0d6963f7d28e17f72");
}

// ---------------------------------------------------------------- dates

class DateParseTest : public ::testing::Test {
    // Not used by name; it lives as long as each test. Texts without a date expect 5 July 2013 and
    // "Dec 25" expects that year, so the table holds only under this clock.
    velmor_test::FixedClock clock_;
};

TEST_F(DateParseTest, TableOfTexts) {
    // Rows cover how fields are told apart: 25 cannot be a month, so "25.12.2013" is day first. On
    // the 12-hour clock pm adds 12 except at 12, so 10:30 pm is 22:30 and 12:15 pm stays, while
    // 12:15 am becomes 00:15.
    const struct {
        const char *text;
        const char *expected;  // under yyyy-MM-dd HH:mm:ss, or null for invalid
    } cases[] = {
        {"12/25/2013", "2013-12-25 00:00:00"},
        {"25.12.2013", "2013-12-25 00:00:00"},
        {"2013-12-25", "2013-12-25 00:00:00"},
        {"5/6/2013", "2013-05-06 00:00:00"},  // month first when nothing decides
        {"10:30 pm", "2013-07-05 22:30:00"},
        {"10:30 PM", "2013-07-05 22:30:00"},  // either case marks pm
        {"12:15 pm", "2013-07-05 12:15:00"},
        {"10:30:45", "2013-07-05 10:30:45"},
        {"10:30:45.5", "2013-07-05 10:30:45"},
        {"Mar 5 13", "2005-03-13 00:00:00"},  // day 13, year 5 expanded
        {"march 5, 2013", "2013-03-05 00:00:00"},
        {"5 MAR 2013 9:05", "2013-03-05 09:05:00"},
        {"Dec 25", "2013-12-25 00:00:00"},  // the current year
        {"1/1/00", "2000-01-01 00:00:00"},
        {"", "2013-07-05 00:00:00"},
        {"  ", "2013-07-05 00:00:00"},
        {"Dec 25 2013 10:30 pm", "2013-12-25 22:30:00"},
        {"31 February 2013", nullptr},
        {"2/30/2013", nullptr},
        {"25:00", nullptr},
        {"999999999999/1/1", nullptr},  // saturates, never wraps
        {"1/1/70000", nullptr},
        // Mail dates: a zone is neither pm nor a day; the clock time stays as written.
        {"Tue, 5 Mar 2024 10:30:00 PST", "2024-03-05 10:30:00"},
        {"Tue, 05 Mar 2024 14:03:09 +0100", "2024-03-05 14:03:09"},
        {"Wed, 6 Mar 2024 01:02:03 -0500", "2024-03-06 01:02:03"},
        {"Thu, 7 Mar 24 09:00 +0530 (IST)", "2024-03-07 09:00:00"},
        {"2024-03-05 10:30:00-05:00", "2024-03-05 10:30:00"},
        {"2024-03-05T10:30:00.250+01:00", "2024-03-05 10:30:00"},
        {"2024-03-05T10:30:00Z", "2024-03-05 10:30:00"},
        {"Fri, 8 Mar 2024 23:59:59 GMT", "2024-03-08 23:59:59"},
        {"Sat, 9\tMar 2024\r\n\t08:00:01\t+0100\r\n", "2024-03-09 08:00:01"},  // a folded header
        {"10:30 25-12-2013", "2013-12-25 10:30:00"},  // a year, not a zone
        // am and pm are whole words, in any case and with dots.
        {"10:30 Pacific", "2013-07-05 10:30:00"},
        {"10:30 p.m.", "2013-07-05 22:30:00"},
        {"10:30pm", "2013-07-05 22:30:00"},
        {"12:15 am", "2013-07-05 00:15:00"},
        {"12:15 A.M.", "2013-07-05 00:15:00"},
        // Numbers or a time left over: the text was not read whole.
        {"1 2 2013 4", nullptr},
        {"10:30 11:45", nullptr},
        {"5 Mar 2024 10:30 +01000", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // A new value for each row, so a rejected text cannot pass or fail on what an earlier row
        // left behind.
        DateTime value;
        ParseDateTimeText(value, c.text);
        if (c.expected == nullptr) {
            // The message is built only on failure, when the value is valid, and then shows the
            // date that was wrongly accepted.
            EXPECT_FALSE(value.IsValid()) << value.Format("yyyy-MM-dd HH:mm:ss");
        } else {
            ASSERT_TRUE(value.IsValid());
            EXPECT_EQ(value.Format("yyyy-MM-dd HH:mm:ss"), c.expected);
        }
    }
}

TEST_F(DateParseTest, HostileTextNeverRaises) {
    std::mt19937 rng(99);
    // Mostly characters the parser gives meaning to, so the noise gets past its first checks. The
    // last byte, 0xff, is negative where char is signed.
    const std::string alphabet = "0123456789:.,/- pPaMarDecJan\t\xff";
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 0 to 39, the empty text included. Whether the result is valid is left
        // open; only an exception fails the test.
        std::string text(rng() % 40, ' ');
        for (char &c : text)
            c = alphabet[rng() % alphabet.size()];
        DateTime value;
        EXPECT_NO_THROW(ParseDateTimeText(value, text)) << text;
    }
}

// ---------------------------------------------------------------- patterns

TEST(PatternMatchTest, LeftmostLongest) {
    // The earliest start wins, then the greatest length: "a.*b" in "xaxxbxxbx" starts at 1 and
    // runs to the b at 7, not the one at 4, giving length 7. A pattern that can match nothing
    // succeeds at 0 with length 0, and a "]" placed first in a set is a plain member.
    const struct {
        const char *pattern, *text;
        long start;  // -1: no match
        size_t length;
    } cases[] = {
        {"b+", "abbbc", 1, 3},
        {"a.*b", "xaxxbxxbx", 1, 7},
        {"^ab", "abab", 0, 2},
        {"^b", "ab", -1, 0},
        {"b$", "abab", 3, 1},
        {"colou?r", "my color", 3, 5},
        {"[0-9]+", "ab 123 45", 3, 3},
        {"[^a-z ]+", "ab CD ef", 3, 2},
        {"[]x]", "a]b", 1, 1},
        {"a\\.b", "axb a.b", 4, 3},
        {"x*", "abc", 0, 0},
        {"\\$$", "5$", 1, 1},
        {"", "abc", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " in " + c.text);
        PatternMatcher m(c.pattern);
        PatternMatcher::Match match;
        const bool found = m.Search(c.text, 0, match);
        if (c.start < 0) {
            EXPECT_FALSE(found);
        } else {
            ASSERT_TRUE(found);
            // The cast is sound because negative starts took the other branch.
            EXPECT_EQ(match.start, static_cast<size_t>(c.start));
            EXPECT_EQ(match.length, c.length);
        }
    }
}

TEST(PatternMatchTest, BadPatternsNameThemselves) {
    // In turn: nothing to repeat, a repeat of a repeat, an unclosed set, a trailing backslash and
    // a reversed range.
    for (const char *bad : {"*a", "a**", "[abc", "a\\", "[z-a]"}) {
        try {
            PatternMatcher m(bad);
            // Reached only if the constructor accepted the pattern; it records the failure and the
            // loop goes on to the next one.
            ADD_FAILURE() << bad;
        } catch (const xmsg &e) {
            EXPECT_NE(e.why().find(bad), std::string::npos) << e.why();
        }
    }
}

// No backtracking: a failing search over a long text stays linear.
TEST(PatternMatchTest, LongTextsNeitherBlowUpNorOverflow) {
    // Every position can begin "a.*" but no b follows. Trying each start afresh would take about
    // 200000 * 200000 / 2, or 20 billion, steps.
    const std::string text(200000, 'a');
    PatternMatcher m("a.*b");
    PatternMatcher::Match match;
    EXPECT_FALSE(m.Search(text, 0, match));
    // The longest match is the whole text, which would also exhaust the stack of a matcher that
    // recursed once per character.
    PatternMatcher all("a*");
    ASSERT_TRUE(all.Search(text, 0, match));
    EXPECT_EQ(match.length, text.size());
}

}  // namespace
