// Attribute lists and the names of new data sources.
#include <gtest/gtest.h>

#include <string>

#include "db/data_source.h"

namespace {

using namespace std::string_literals;

TEST(AttributeList, ItemsEndInNulAndTheListInASecondOne) {
    std::string list;
    size_t at = AppendAttribute(list, 0, "Database=%s", "/tmp/a.db");
    EXPECT_EQ(list, "Database=/tmp/a.db\0\0"s);
    EXPECT_EQ(at, list.size() - 1);
    EXPECT_EQ(AttributeItems(list), (std::vector<std::string>{"Database=/tmp/a.db"}));

    list.clear();
    at = 0;
    for (int i = 1; i <= 5; ++i)
        at = AppendAttribute(list, at, "K%d=%d", i, i * 10);
    EXPECT_EQ(list, "K1=10\0K2=20\0K3=30\0K4=40\0K5=50\0\0"s);
    EXPECT_EQ(AttributeItems(list).size(), 5u);
    // Appending at an earlier position replaces what stood from there on.
    AppendAttribute(list, 6, "X=1");
    EXPECT_EQ(list, "K1=10\0X=1\0\0"s);
}

TEST(AttributeList, NewDataSourceNames) {
    EXPECT_EQ(CheckNewDataSourceName(std::string(31, 'a')), "");
    for (const std::string &bad : {""s, std::string(32, 'a'), "a;b"s, "a=b"s, "a[b"s, "a]b"s, "a{b"s, "a\nb"s})
        EXPECT_NE(CheckNewDataSourceName(bad), "") << bad;
}

}  // namespace
