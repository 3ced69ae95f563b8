// URL name=value lists: decoding, setting and adding, copies and the text
// written back.
#include "script/url_arg_list.h"

#include <gtest/gtest.h>

#include <typeinfo>

namespace {

// The cast in AsURLArgValue is checked, so a holder of another type raises std::bad_cast here
// instead of giving text.
std::string TextOf(const URLArgList &list, const char *name) {
    return AsURLArgValue(list.Get(name)).GetValue().Text();
}

TEST(URLArgList, DecodesNamesAndValuesAsStrings) {
    // Pairs are split before escapes are decoded: %26 becomes an ampersand inside the value c&d,
    // not a new pair. The last % has no hex digits after it and stays as it is.
    URLArgList list("a=1&b=2&a+b=c%26d&e=%41+%");
    EXPECT_EQ(list.Entries().size(), 4u);
    EXPECT_EQ(TextOf(list, "a"), "1");
    EXPECT_EQ(TextOf(list, "b"), "2");
    EXPECT_EQ(TextOf(list, "A B"), "c&d");
    EXPECT_EQ(TextOf(list, "e"), "A %");
    // Values come in as text even when they look like numbers.
    EXPECT_TRUE(AsURLArgValue(list.Get("a")).GetValue().IsA<DatumString>());
}

TEST(URLArgList, SetReplacesAddKeepsOrRefuses) {
    URLArgList list;
    list.Set("Key", MakeNumber(1));
    list.Set("KEY", MakeNumber(2));
    EXPECT_EQ(list.Entries().size(), 1u);
    EXPECT_EQ(list.Entries().begin()->first, "Key");  // the first spelling stays
    EXPECT_EQ(TextOf(list, "key"), MakeNumber(2).Text());

    // With false as the last argument a duplicate name is dropped quietly and the old value stays;
    // with true it throws.
    list.Add("key", MakeString("x"), false);
    EXPECT_EQ(TextOf(list, "key"), MakeNumber(2).Text());
    try {
        list.Add("kEy", MakeString("x"), true);
        FAIL() << "duplicate added";
    } catch (const xmsg &e) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The message uses the caller's spelling, not the stored "Key".
        EXPECT_EQ(e.why().rfind("kEy", 0), 0u) << e.why();  // the name comes first
    }
    list.Add("other", MakeBool(true), true);
    EXPECT_TRUE(list.Lookup("OTHER").IsA<DatumBool>());
    EXPECT_TRUE(list.Lookup("missing").IsUndefined());
}

TEST(URLArgList, NewSlotHoldsNull) {
    URLArgList list;
    Ptr<NamedArgValue> &slot = list.Slot("fresh");
    EXPECT_TRUE(AsURLArgValue(slot).GetValue().IsA<DatumNull>());
}

TEST(URLArgList, CopyHasNewHoldersSharingValues) {
    URLArgList original("a=1&b=2");
    URLArgList copy(original);
    copy.Set("a", MakeString("changed"));
    copy.Set("c", MakeString("new"));
    EXPECT_EQ(TextOf(original, "a"), "1");
    EXPECT_EQ(original.Find("c"), original.End());
    // Comparing addresses shows that both holders refer to one value object, which equal text
    // would not prove.
    EXPECT_EQ(&AsURLArgValue(copy.Get("b")).GetValue().Letter(),
              &AsURLArgValue(original.Get("b")).GetValue().Letter());
}

TEST(URLArgList, QueryTextRoundTrips) {
    URLArgList list;
    list.Set("zeta", MakeString("a&b=c"));
    list.Set("Alpha", MakeString("x y+z%"));
    list.Set("esc", MakeString("\x1b\n"));
    list.Set("num", MakeNumber(2.5));
    const std::string text = list.ToQueryText();
    // Entries come out in name order, not in the order they were set. A literal plus must become
    // %2B, because a bare plus reads back as a blank.
    EXPECT_EQ(text, "Alpha=x+y%2Bz%25&esc=%1B%0A&num=" + MakeNumber(2.5).Text() + "&zeta=a%26b%3Dc");

    URLArgList back(text.c_str());
    ASSERT_EQ(back.Entries().size(), list.Entries().size());
    // Texts are compared because the number 2.5 comes back as a string.
    for (const auto &[name, holder] : list.Entries())
        EXPECT_EQ(TextOf(back, name.c_str()), AsURLArgValue(holder).GetValue().Text()) << name;
    EXPECT_EQ(URLArgList().ToQueryText(), "");
}

TEST(URLArgList, OwnDelimitersStillDecode) {
    const ArgDelimiters commaQuoted{",", "\"", "\"", "(", ")"};
    // The quotes shield the comma and are dropped, while %41 inside them still becomes A. Brackets
    // shield their comma too, but stay in the value.
    URLArgList list("a=\"x,%41\", b=(1,2), c+d=e", commaQuoted);
    EXPECT_EQ(TextOf(list, "a"), "x,A");
    EXPECT_EQ(TextOf(list, "b"), "(1,2)");
    EXPECT_EQ(TextOf(list, "c d"), "e");
}

TEST(URLArgList, ForeignHolderIsABadCast) {
    struct Other : NamedArgValue {};
    URLArgList list;
    // Writing through Entries bypasses Set, which is how a holder of a foreign type gets in.
    list.Entries().emplace("x", Ptr<NamedArgValue>(new Other));
    EXPECT_THROW(AsURLArgValue(list.Get("x")), std::bad_cast);
    EXPECT_THROW(list.ToQueryText(), std::bad_cast);
}

}  // namespace
