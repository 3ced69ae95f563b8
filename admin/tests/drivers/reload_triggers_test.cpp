// A dump of a database with triggers, reloaded into a fresh database,
// brings the trigger rows back first and fires them for every record.
#include <gtest/gtest.h>

#include <string>

#include "admin/dump_reload.h"
#include "db/odbc_db.h"
#include "db/rrid.h"
#include "db/tests/support/query_text.h"
#include "db/vdb_mgr.h"
#include "posting/post_record.h"
#include "posting/trigger_table.h"
#include "tests/support/test_dsn.h"
#include "tests/support/test_env.h"

namespace {

void MakeTables(OdbcDb &db, bool withTriggerRow) {
    db.DoSql("CREATE TABLE Orders (RK VARCHAR(15) PRIMARY KEY, Amount INTEGER)");
    db.DoSql("CREATE TABLE Log (K VARCHAR(15), Amount INTEGER)");
    CreateTriggerTable(db);
    if (withTriggerRow) {
        TriggerInfo t;
        t.id = "log";
        t.target = "Log";
        t.select = "SELECT RK, Amount FROM Orders WHERE RK = $field(RK)";
        t.action = "INSERT INTO Log (K, Amount) VALUES ($field(RK), $field(Amount))";
        StoreTrigger(db, "Orders", 1, t);
    }
}

TEST(ReloadTriggers, ReloadIntoAFreshDatabaseFiresTheTriggersForEveryRecord) {
    VdbMgr mgr;
    const std::string dsn = "ReloadTriggers";
    const std::string dump = velmor_test::PrivateDir() + "/triggers.dmp";
    velmor_test::MakeTestDsn(dsn);
    {
        OdbcDb db(dsn);
        MakeTables(db, true);
    }
    for (int i = 1; i <= 5; ++i) {
        std::string text;
        AppendFieldStrValue(text, kDatabaseNameField, dsn);
        AppendFieldStrValue(text, kTableNameField, "Orders");
        AppendFieldStrValue(text, "Amount", std::to_string(i * 10));
        PostInsertFromText(text.c_str(), true);
    }
    DumpDataSource(nullptr, dsn, dump);
    ClearTriggerCache();
    CloseAllDatabases();

    // The same name on a fresh database with the tables but no trigger row.
    velmor_test::RemoveDsn(dsn);
    RRID::ForgetDatabase(dsn);
    velmor_test::MakeTestDsn(dsn);
    {
        OdbcDb db(dsn);
        MakeTables(db, false);
        // A cached empty list from before the reload must not hide the triggers.
        EXPECT_TRUE(GetTriggers(db, "Orders", 1).empty());
    }
    const ReloadSummary summary = ReloadDump(nullptr, dump);
    EXPECT_EQ(summary.failed, 0u);
    // The trigger row, the orders and the log rows the first postings made.
    EXPECT_EQ(summary.posted, 1u + 5u + 5u);

    OdbcDb db(dsn);
    EXPECT_EQ(velmor_test::QueryText(db, "SELECT COUNT(*) FROM Orders"), "5");
    // Each order has its reloaded log row and the one its reload fired.
    EXPECT_EQ(velmor_test::QueryText(db, "SELECT COUNT(*) FROM Log"), "10");
    EXPECT_EQ(velmor_test::QueryText(db, "SELECT COUNT(*) FROM Log, Orders WHERE Log.K = Orders.RK AND "
                                         "Log.Amount = Orders.Amount"),
              "10");
    EXPECT_EQ(velmor_test::QueryText(db, "SELECT COUNT(*) FROM VelmorTriggers"), "1");
}

}  // namespace
