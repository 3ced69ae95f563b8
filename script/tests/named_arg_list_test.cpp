// The name=value parser with configurable delimiters: pairs, quotes,
// nesting, and the offsets of its errors.
#include "script/named_arg_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TextValue : NamedArgValue {
    explicit TextValue(std::string t) : text(std::move(t)) {}
    std::string text;
};

// A list that stores the raw characters, so the tests see exactly what the
// scanner cut out.
class TextList : public NamedArgList {
public:
    explicit TextList(const ArgDelimiters &d) : NamedArgList(d) {}
    Ptr<NamedArgValue> DecodeValue(std::string_view chars) const override {
        return Ptr<NamedArgValue>(new TextValue(std::string(chars)));
    }

    // "name=value;" for every entry in map order.
    std::string Dump() const {
        std::string out;
        for (const auto &[name, holder] : Entries())
            out += name + "=" + static_cast<TextValue *>(holder.Get())->text + ";";
        return out;
    }

protected:
    Ptr<NamedArgValue> EmptyValue() const override { return Ptr<NamedArgValue>(new TextValue("")); }
};

const ArgDelimiters kUrlLike{"&", "", "", "", ""};
// Commas separate; double and single quotes quote; round and square
// brackets nest, and a single quote inside nested parts acts as a quote.
const ArgDelimiters kRich{",", "\"'", "\"'", "([{'", ")]}'"};

struct ParseCase {
    const char *text;
    const ArgDelimiters *delimiters;
    const char *entries;    // Dump() after success, or null when an error is expected
    size_t errorPosition;   // offset of the XLoc when entries is null
    const char *errorPart;  // a piece of the error text
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, EntriesOrErrorOffset) {
    const ParseCase &c = GetParam();
    TextList list(*c.delimiters);
    if (c.entries) {
        list.Parse(c.text);
        EXPECT_EQ(list.Dump(), c.entries) << c.text;
        return;
    }
    try {
        list.Parse(c.text);
        FAIL() << "no error for " << c.text << ", got " << list.Dump();
    } catch (const XLoc &e) {
        EXPECT_EQ(e.Position(), c.errorPosition) << c.text << ": " << e.why();
        EXPECT_NE(e.why().find(c.errorPart), std::string::npos) << e.why();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, ParseTable,
    ::testing::Values(
        ParseCase{"a=1&b=2", &kUrlLike, "a=1;b=2;", 0, nullptr},
        ParseCase{"", &kUrlLike, "", 0, nullptr},
        ParseCase{"&&a=1&&", &kUrlLike, "a=1;", 0, nullptr},
        ParseCase{" a = 1 ", &kUrlLike, "a=1;", 0, nullptr},
        ParseCase{"a=", &kUrlLike, "a=;", 0, nullptr},
        ParseCase{"a=&b=2", &kUrlLike, "a=;b=2;", 0, nullptr},
        ParseCase{"x=a b c ", &kUrlLike, "x=a b c;", 0, nullptr},
        ParseCase{"a&b=1", &kUrlLike, "a&b=1;", 0, nullptr},
        ParseCase{"=a=1", &kUrlLike, "=a=1;", 0, nullptr},
        ParseCase{"a = 1 & b=2", &kUrlLike, "a=1;b=2;", 0, nullptr},
        // Names are case-insensitive and come back in folded order.
        ParseCase{"b=1&A=2&c=3", &kUrlLike, "A=2;b=1;c=3;", 0, nullptr},
        ParseCase{"a=1&A=2", &kUrlLike, "a=1;", 0, nullptr},
        ParseCase{"a", &kUrlLike, nullptr, 0, "'=' expected"},
        ParseCase{"a b=1", &kUrlLike, nullptr, 0, "'=' expected after name: a"},
        ParseCase{"=1", &kUrlLike, nullptr, 0, "name expected before '=': =1"},
        ParseCase{"a=1& = 2", &kUrlLike, nullptr, 5, "name expected before '='"},
        ParseCase{"a=1& zz", &kUrlLike, nullptr, 5, "zz"}));

INSTANTIATE_TEST_SUITE_P(
    QuotesAndNesting, ParseTable,
    ::testing::Values(
        ParseCase{"a=\"x, y\",b=2", &kRich, "a=x, y;b=2;", 0, nullptr},
        ParseCase{"a='it'b=2", &kRich, "a=it;b=2;", 0, nullptr},  // text after a quote starts a name
        ParseCase{"a='it''s'", &kRich, nullptr, 6, "'=' expected"},
        ParseCase{"f=(a,(b,c)), g=1", &kRich, "f=(a,(b,c));g=1;", 0, nullptr},
        ParseCase{"f=[a,(b)],g={}", &kRich, "f=[a,(b)];g={};", 0, nullptr},
        ParseCase{"f=(a,')',b)", &kRich, "f=(a,')',b);", 0, nullptr},
        ParseCase{"q=\"(x)\"", &kRich, "q=(x);", 0, nullptr},
        ParseCase{"f=(a,(b,c)", &kRich, nullptr, 3, "')'"},
        ParseCase{"f=(a,[b,c)", &kRich, nullptr, 6, "']'"},
        ParseCase{"f=(a,'b)", &kRich, nullptr, 6, "'''"},
        ParseCase{"x=1, s=\"open", &kRich, nullptr, 8, "'\"'"},
        // A bracket inside quotes must still be balanced.
        ParseCase{"q=\"(x\"", &kRich, nullptr, 4, "')'"},
        ParseCase{"a=1,a=2", &kRich, "a=1;", 0, nullptr}));

TEST(NamedArgList, StrictParseRejectsTheSecondOccurrence) {
    TextList list(kUrlLike);
    try {
        ParseNameValueList(list, "a=1&b=2&A=3", true);
        FAIL() << "duplicate accepted";
    } catch (const XLoc &e) {
        EXPECT_EQ(e.Position(), 8u);
        EXPECT_NE(e.why().find("A"), std::string::npos);
    }
    // What came before the failure stays stored.
    EXPECT_EQ(list.Dump(), "a=1;b=2;");
}

TEST(NamedArgList, DeepNestingNeitherRecursesNorCrashes) {
    std::string deep = "v=" + std::string(200000, '(');
    TextList list(kRich);
    try {
        list.Parse(deep.c_str());
        FAIL() << "unclosed brackets accepted";
    } catch (const XLoc &e) {
        EXPECT_EQ(e.Position(), deep.size());  // behind the innermost opener
    }
    deep += std::string(200000, ')');
    list.Parse(deep.c_str());
    EXPECT_EQ(list.Get("V").Get() != nullptr, true);
}

TEST(NamedArgList, LookupSlotAndErase) {
    TextList list(kUrlLike);
    list.Parse("Alpha=1&beta=2");
    EXPECT_NE(list.Find("ALPHA"), list.End());
    EXPECT_EQ(list.FindConst("gamma"), static_cast<const TextList &>(list).End());
    EXPECT_EQ(NamedArgList::EntryAt(list.FindConst("BETA")).first, "beta");
    try {
        list.Get("gamma");
        FAIL();
    } catch (const xmsg &e) {
        EXPECT_NE(e.why().find("gamma"), std::string::npos);
    }
    // A new slot holds the list's empty value, never a null holder.
    Ptr<NamedArgValue> &slot = list.Slot("gamma");
    ASSERT_TRUE(slot);
    EXPECT_EQ(static_cast<TextValue *>(slot.Get())->text, "");
    EXPECT_EQ(&list.Slot("GAMMA"), &slot);
    EXPECT_TRUE(list.Erase("ALPHA"));
    EXPECT_FALSE(list.Erase("alpha"));
    EXPECT_EQ(list.Dump(), "beta=2;gamma=;");
}

TEST(NamedArgList, ScanNeverReadsPastItsRange) {
    // The range ends inside a larger buffer: the scanner must stop at its
    // end, not at the buffer's terminator.
    const char buffer[] = "a=1&b=2";
    std::string_view range(buffer, 5);  // "a=1&b"
    TextList list(kUrlLike);
    try {
        ParseNameValueList(list, range, false);
        FAIL();
    } catch (const XLoc &e) {
        EXPECT_EQ(e.Position(), 4u);
    }
    EXPECT_EQ(list.Dump(), "a=1;");
    EXPECT_THROW(ScanNameValue(range, 5, kUrlLike), xmsg);
}

TEST(NamedArgList, MismatchedDelimiterSetsAreRefused) {
    const ArgDelimiters bad{",", "\"'", "\"", "", ""};
    EXPECT_THROW(TextList list(bad), xmsg);
}

}  // namespace
