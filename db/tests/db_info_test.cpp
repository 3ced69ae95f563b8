/*
 * Checks table lookup by name and the kind derived from a table's type text, on schema objects
 * built in memory, with no database behind them.
 */
#include "db/db_info.h"

#include <gtest/gtest.h>

namespace {
Ptr<TableBaseInfo> Table(const char *name, const char *type) {
    Ptr<TableBaseInfo> t(new TableInfo);
    t->name = name;
    t->type = type;
    return t;
}

TEST(DbInfo, FindTableIgnoresCaseAndTakesTheFirst) {
    DbInfo info;
    info.tables.push_back(Table("Orders", "TABLE"));
    // Differs from the first only in case, so insertion order alone decides which one a lookup
    // returns.
    info.tables.push_back(Table("ORDERS", "VIEW"));
    ASSERT_NE(info.FindTable("orders"), nullptr);
    EXPECT_EQ(info.FindTable("orders"), info.tables[0].Get());
    // A mere prefix of a stored name is no match.
    EXPECT_EQ(info.FindTable("order"), nullptr);
}

TEST(DbInfo, KindFromTheTypeText) {
    EXPECT_EQ(Table("a", "table")->Kind(), TableBaseInfo::kTable);
    EXPECT_EQ(Table("a", "View")->Kind(), TableBaseInfo::kView);
    Ptr<TableBaseInfo> other = Table("a", "SYSTEM TABLE");
    EXPECT_EQ(other->Kind(), TableBaseInfo::kUnknown);
    other->type = "VIEW";  // worked out again while it is unknown
    EXPECT_EQ(other->Kind(), TableBaseInfo::kView);
}
}  // namespace
