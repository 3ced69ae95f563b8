// Word-match expressions: what matches, how the operators bind, and the
// faults the parser reports.
#include <gtest/gtest.h>

#include <string>

#include "platform/xmsg.h"
#include "script/word_match.h"

namespace {

struct Row {
    const char *expression;
    const char *text;
    bool expected;
};

void ExpectRows(std::initializer_list<Row> rows) {
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string("expression [") + row.expression + "] text [" + row.text + "]");
        EXPECT_EQ(StringExprMatcher::Match(row.expression, row.text), row.expected);
        EXPECT_TRUE(StringExprMatcher::Check(row.expression));
        EXPECT_EQ(StringExprMatcher::Match(row.expression, row.text), row.expected);  // the kept steps
    }
}

std::string Repeat(const std::string &piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += piece;
    return out;
}

// Words, phrases, quotes and letter case.
TEST(WordMatch, WhatMatches) {
    ExpectRows({
        {"", "anything", true},
        {"", "", true},
        {"  \t\n", "x", true},
        {"invoice", "Invoice 17 paid", true},
        {"INVOICE", "an invoice", true},
        {"InVoIcE", "INVOICE", true},
        {"voice", "invoices", true},  // a word matches inside a longer word
        {"credit", "invoice", false},
        {"credit note", "a credit note", true},  // two words are one phrase
        {"credit note", "a credit  note", false},
        {"credit note", "a credit\nnote", false},
        {"credit note", "note credit", false},
        {"\"credit note\"", "a credit note", true},
        {"\"credit \t  note\"", "a credit note", true},  // inner runs count as one blank
        {"\"  credit note \"", "credit note", true},
        {"'credit' note", "credit note", true},
        {"a \"b  c\" d", "x a b c d y", true},
        {"\"it\\\"s\"", "it\"s here", true},  // backslash escapes in quotes
        {"\"\"", "anything", true},
        {"a \"\" b", "a b", true},
        {"caf\xc3\xa9", "CAF\xc3\xa9", true},  // bytes from 0x80 on are part of words
        {"\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9", false},  // only ASCII letters fold
        {"100%", "paid 100% now", true},
        {"a-b", "a-b", true},
    });
}

// Every spelling of every operator.
TEST(WordMatch, EverySpelling) {
    ExpectRows({
        {"a and b", "b a", true},   {"a AND b", "a", false}, {"a && b", "a b", true},
        {"a & b", "a", false},      {"a&b", "ab", true},     {"a or b", "b", true},
        {"a Or b", "c", false},     {"a || b", "b", true},   {"a | b", "a", true},
        {"a|b", "c", false},        {"not a", "b", true},    {"NOT a", "a", false},
        {"!a", "b", true},          {"! a", "a", false},     {"a not b", "a", true},
        {"a not b", "a b", false},  {"a ! b", "a", true},    {"a!b", "ab", false},
        {"(a)", "a", true},         {"((a))", "b", false},   {"nota", "a nota", true},
        {"andy or orwell", "orwell", true},
    });
}

// One row per pair of operators (and phrases against operators), each
// chosen so that the other grouping gives the other answer.
TEST(WordMatch, Precedence) {
    ExpectRows({
        // prefix not binds tighter than and: (not a) and b
        {"not a and b", "x", false},
        {"b and not a", "b", true},
        // prefix not binds tighter than or: (not a) or b
        {"not a or b", "a b", true},
        // prefix not binds tighter than binary not: (not a) not b
        {"not a not b", "b", false},
        // and binds tighter than or, on either side
        {"a or b and c", "a", true},
        {"a and b or c", "c", true},
        // binary not binds like and, tighter than or
        {"a or b not c", "a c", true},
        {"a not b or c", "c", true},
        // and and binary not group to the left
        {"a not b and c", "a b", false},
        {"a and b not c", "a b c", false},
        {"a not b not c", "a c", false},
        {"a and b and c", "a b", false},
        // or groups to the left (same answer either way; parse check)
        {"a or b or c", "c", true},
        // phrases bind tighter than any operator
        {"a b or c", "a x b", false},
        {"a or b c", "b x c", false},
        {"not a b", "a x b", true},
        // brackets override
        {"(a or b) and c", "a", false},
        {"a not (b or c)", "a c", false},
        {"not (a and b)", "a", true},
        {"not not a", "a", true},
    });
}

// Every phrase is tested, also where the answer is already known.
TEST(WordMatch, NoShortCutHidesAnError) {
    EXPECT_THROW(StringExprMatcher::Match("a or (b", "a"), xmsg);
    EXPECT_THROW(StringExprMatcher::Match("x and \"open", "y"), xmsg);
}

TEST(WordMatch, NestingLimitIsTheSameForCheckAndMatch) {
    const std::string deep26 = Repeat("(", 26) + "a" + Repeat(")", 26);
    EXPECT_TRUE(StringExprMatcher::Check(deep26));
    EXPECT_TRUE(StringExprMatcher::Match(deep26, "a"));
    EXPECT_FALSE(StringExprMatcher::Match(deep26, "b"));
    const std::string nots26 = Repeat("not ", 26) + "a";
    EXPECT_TRUE(StringExprMatcher::Check(nots26));
    EXPECT_TRUE(StringExprMatcher::Match(nots26, "a"));

    const int limit = StringExprParse::kStackCapacity;
    const std::string atLimit = Repeat("(", limit - 1) + "not a" + Repeat(")", limit - 1);
    EXPECT_TRUE(StringExprMatcher::Check(atLimit));
    EXPECT_TRUE(StringExprMatcher::Match(atLimit, "b"));
    for (const std::string &tooDeep :
         {Repeat("(", limit + 1) + "a" + Repeat(")", limit + 1), Repeat("!", limit + 1) + "a",
          Repeat("(", 200000)}) {
        for (int check = 0; check < 2; ++check) {
            try {
                check ? StringExprMatcher::Check(tooDeep) : StringExprMatcher::Match(tooDeep, "a");
                ADD_FAILURE() << "accepted " << tooDeep.size() << " characters";
            } catch (const xmsg &e) {
                EXPECT_NE(std::string(e.what()).find("nested too deeply (more than 150 levels"), std::string::npos)
                    << e.what();
            }
        }
    }
    // A long chain is not nesting.
    std::string chain = "a";
    for (int i = 0; i < 5000; ++i)
        chain += i % 2 ? " or a" : " and a";
    EXPECT_TRUE(StringExprMatcher::Match(chain, "a"));
}

TEST(WordMatch, Faults) {
    struct Fault {
        std::string expression;
        const char *message;
    };
    const Fault faults[] = {
        {"a and", "Syntax error in word-match expression at end of expression."},
        {"and a", "Syntax error in word-match expression at 'and'."},
        {"a or or b", "Syntax error in word-match expression at 'or'."},
        {"a not", "Syntax error in word-match expression at end of expression."},
        {"(a", "Syntax error in word-match expression at end of expression."},
        {"a)", "Syntax error in word-match expression at ')'."},
        {"()", "Syntax error in word-match expression at ')'."},
        {"a (b)", "Syntax error in word-match expression at '('."},
        {"(a) b", "Syntax error in word-match expression at \"b\"."},
        {"\"credit note", "Unterminated quoted text"},
        {"'it", "Unterminated quoted text"},
        {"a \"b\\", "Unterminated quoted text"},
        {std::string(151, 'w'), "Word too long: a word of a word-match expression may have at most 150 characters"},
        {"a " + std::string(151, 'w') + " b", "Word too long: a word of a word-match expression may have at most 150 characters"},
        {"a\x01", "Unexpected byte 0x01 in word-match expression."},
        {std::string("a\0b", 3), "Unexpected byte 0x00 in word-match expression."},
        {"a\x7f", "Unexpected byte 0x7F in word-match expression."},
    };
    for (const Fault &f : faults) {
        SCOPED_TRACE(f.expression);
        for (int check = 0; check < 2; ++check) {
            try {
                check ? StringExprMatcher::Check(f.expression) : StringExprMatcher::Match(f.expression, "a b w");
                ADD_FAILURE() << "accepted";
            } catch (const xmsg &e) {
                EXPECT_EQ(std::string(e.what()).rfind(f.message, 0), 0u) << e.what();
            }
        }
    }
    // A word of 150 characters is still one word.
    const std::string longest(150, 'w');
    EXPECT_TRUE(StringExprMatcher::Match(longest, "x" + longest + "y"));
    // Quoted texts have no length limit.
    EXPECT_TRUE(StringExprMatcher::Match("\"" + std::string(1000, 'q') + "\"", std::string(1000, 'Q')));
}

// The steps a thread keeps of its last expression answer as a new parse
// does, for every text.
TEST(WordMatch, KeptStepsAnswerAsANewParse) {
    const char *const expressions[] = {"", "a", "not a and b", "a or b not c", "a not (b or c) or not d e",
                                       "!(a & b) | !!c", "\"b  c\" d", "(((a)))"};
    const char *const texts[] = {"", "a", "b", "a b", "a c", "b c d", "d e", "c", "A B C D E", "x"};
    for (const char *expression : expressions)
        for (const char *text : texts) {
            StringExprMatcher::Match(expression, "warm");
            const bool kept = StringExprMatcher::Match(expression, text);
            StringExprMatcher::Match("other", "");
            EXPECT_EQ(StringExprMatcher::Match(expression, text), kept) << expression << " / " << text;
        }
    // A failing expression is never kept: it fails every time.
    EXPECT_THROW(StringExprMatcher::Match("a and", "a"), xmsg);
    EXPECT_THROW(StringExprMatcher::Match("a and", "a"), xmsg);
    EXPECT_TRUE(StringExprMatcher::Match("a", "a"));
    EXPECT_THROW(StringExprMatcher::Match("a and", "a"), xmsg);
}

TEST(WordMatch, MatcherObjectKeepsItsExpression) {
    StringExprMatcher matcher("paid not draft");
    EXPECT_TRUE(matcher.Match("Paid in full"));
    EXPECT_FALSE(matcher.Match("paid draft"));
    matcher.SetExpression("(unclosed");  // accepted until used
    EXPECT_EQ(matcher.Expression(), "(unclosed");
    EXPECT_THROW(matcher.Check(), xmsg);
    EXPECT_THROW(matcher.Match("x"), xmsg);
    // A failed match leaves nothing behind for the next one.
    EXPECT_TRUE(StringExprMatcher::Match("x", "x"));
}

TEST(WordMatch, PhraseHelpers) {
    EXPECT_EQ(NormalizePhrase("  Credit \t\n NOTE "), "credit note");
    EXPECT_EQ(NormalizePhrase(" \t "), "");
    EXPECT_EQ(JoinPhrase("a", "b c"), "a b c");
    EXPECT_EQ(JoinPhrase("", "b"), "b");
    EXPECT_EQ(JoinPhrase("a", ""), "a");
    std::string phrase = "a";
    AppendPhrase(phrase, "");
    AppendPhrase(phrase, "b c");
    EXPECT_EQ(phrase, "a b c");
}

// A phrase of many words (a pasted paragraph) is one phrase, however long;
// how its cost grows is measured by bench/wordmatch.
TEST(WordMatch, PhrasesOfManyWords) {
    std::string words, text;
    for (int i = 0; i < 200000; ++i) {
        words += (i % 7 ? "w" : "W") + std::to_string(i % 10) + (i % 3 ? " " : " \t ");
        text += "w" + std::to_string(i % 10) + " ";
    }
    EXPECT_TRUE(StringExprMatcher::Match(words, "x " + text + "y"));
    text[text.size() / 2] = 'v';
    EXPECT_FALSE(StringExprMatcher::Match(words, text));
}

}  // namespace
