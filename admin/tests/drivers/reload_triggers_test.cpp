// Dumps of databases with triggers, reloaded: the trigger rows come back
// first and fire for every record, and trigger work in another database
// is done once per record however the reload batches them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "admin/dump_reload.h"
#include "db/db_cache.h"
#include "db/field_str_value.h"
#include "db/odbc_db.h"
#include "db/rrid.h"
#include "db/tests/support/query_text.h"
#include "db/vdb_mgr.h"
#include "posting/fire_triggers.h"
#include "posting/post_record.h"
#include "posting/trigger_table.h"
#include "script_lib/std_builtins.h"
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

// A script trigger that posts into another data source commits that work
// apart, as any posting does: its record ends the reload's batch at once,
// so a record failing later never makes the reload post that work again.
TEST(ReloadTriggers, WorkInAnotherDatabaseIsNeverDoneTwice) {
    InstallScriptLibrary();
    DbCacheInit cache;
    VdbMgr mgr;
    DbCacheFlushGuard flush;
    const std::string dsn = "ReloadOutside", other = "ReloadOutsideCopy";
    velmor_test::MakeTestDsn(dsn);
    velmor_test::MakeTestDsn(other);
    RRID::ForgetDatabase(dsn);
    RRID::ForgetDatabase(other);
    {
        OdbcDb db(dsn);
        db.DoSql("CREATE TABLE Orders (RK VARCHAR(15) PRIMARY KEY, Amount INTEGER)");
        CreateTriggerTable(db);
        TriggerInfo t;
        t.id = "copy";
        t.action = std::string(kScriptPrefix) + "var m = new FieldMap();\nm.Set('RK', RK);\nm.InsertRecord('" +
                   other + "', 'Copies');\nreturn null;";
        StoreTrigger(db, "Orders", int(TriggerEvent::AfterInsert), t);
        OdbcDb copies(other);
        copies.DoSql("CREATE TABLE Copies (RK VARCHAR(15) PRIMARY KEY)");
    }
    ClearTriggerCache();
    constexpr int kRecords = 40, kDuplicate = 30;
    std::string text;
    for (int i = 1; i <= kRecords; ++i) {
        AppendFieldStrValue(text, kDatabaseNameField, dsn);
        AppendFieldStrValue(text, kTableNameField, "Orders");
        AppendFieldStrValue(text, "RK", "O" + std::to_string(i == kDuplicate ? 5 : i));
        AppendFieldStrValue(text, "Amount", std::to_string(i));
        text += "\x1b\n";
    }
    const std::string dump = velmor_test::PrivateDir() + "/outside.dmp";
    {
        std::FILE *f = std::fopen(dump.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    const ReloadSummary summary = ReloadDump(nullptr, dump);
    EXPECT_EQ(summary.failed, 0u);
    EXPECT_EQ(summary.present, 1u);
    EXPECT_EQ(summary.posted, uint64_t(kRecords - 1));
    OdbcDb db(dsn), copies(other);
    EXPECT_EQ(velmor_test::QueryText(db, "SELECT COUNT(*) FROM Orders"), std::to_string(kRecords - 1));
    EXPECT_EQ(velmor_test::QueryText(copies, "SELECT COUNT(*) FROM Copies"), std::to_string(kRecords - 1));
}

}  // namespace
