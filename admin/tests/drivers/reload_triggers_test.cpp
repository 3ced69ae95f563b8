// Dumps of databases with triggers, reloaded: the trigger rows come back
// first and fire for every record, and trigger work in another database
// is done once per record however the reload batches them.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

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
    // Record 30 carries the key of record 5 with another amount.
    EXPECT_EQ(summary.failed, 1u);
    EXPECT_EQ(summary.present, 0u);
    EXPECT_EQ(summary.posted, uint64_t(kRecords - 1));
    OdbcDb db(dsn), copies(other);
    EXPECT_EQ(velmor_test::QueryText(db, "SELECT COUNT(*) FROM Orders"), std::to_string(kRecords - 1));
    EXPECT_EQ(velmor_test::QueryText(copies, "SELECT COUNT(*) FROM Copies"), std::to_string(kRecords - 1));
}

// Another session holds a key that a record in the middle of a batch
// needs, for its own row or in its triggers' work, until the reload pauses
// to try a statement again: the record waits, and goes in once and whole
// with all its trigger work, and its neighbours too, as in a reload posting
// each record alone.
TEST(ReloadTriggers, ARecordThatWaitsForALockIsPostedOnceAndWhole) {
    InstallScriptLibrary();
    DbCacheInit cache;
    VdbMgr mgr;
    DbCacheFlushGuard flush;
    struct Case {
        const char *name;
        bool waitInOther;   // the key is held in the other database
        const char *table;  // the table of the held key
    };
    const Case cases[] = {
        {"the record's own row", false, "Orders"},
        {"a trigger's posting into the same database", false, "Copies"},
        {"a trigger's posting into another database", true, "Copies"},
    };
    int serial = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string n = std::to_string(++serial);
        const std::string dsn = "ReloadWaits" + n, other = "ReloadWaitsCopy" + n;
        velmor_test::MakeTestDsn(dsn);
        velmor_test::MakeTestDsn(other);
        RRID::ForgetDatabase(dsn);
        RRID::ForgetDatabase(other);
        const std::string target = c.waitInOther ? other : dsn;
        {
            OdbcDb db(dsn);
            MakeTables(db, true);
            TriggerInfo t;
            t.id = "copy";
            t.action = std::string(kScriptPrefix) + "var m = new FieldMap();\nm.Set('RK', RK);\nm.InsertRecord('" +
                       target + "', 'Copies');\nreturn null;";
            StoreTrigger(db, "Orders", int(TriggerEvent::AfterInsert), t);
            db.DoSql("CREATE TABLE Copies (RK VARCHAR(15) PRIMARY KEY)");
            OdbcDb copies(other);
            copies.DoSql("CREATE TABLE Copies (RK VARCHAR(15) PRIMARY KEY)");
        }
        ClearTriggerCache();
        // Records of the other database first: the reload has batched there
        // too when the trigger work reaches it.
        constexpr int kOthers = 5, kOrders = 40, kWaits = 20;
        std::string text;
        for (int i = 1; i <= kOthers + kOrders; ++i) {
            const bool order = i > kOthers;
            AppendFieldStrValue(text, kDatabaseNameField, order ? dsn : other);
            AppendFieldStrValue(text, kTableNameField, order ? "Orders" : "Copies");
            AppendFieldStrValue(text, "RK", order ? "O" + std::to_string(i - kOthers) : "B" + std::to_string(i));
            if (order)
                AppendFieldStrValue(text, "Amount", std::to_string(i));
            text += "\x1b\n";
        }
        const std::string dump = velmor_test::PrivateDir() + "/waits" + n + ".dmp";
        {
            std::FILE *f = std::fopen(dump.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        const std::string held = c.waitInOther ? other : dsn;
        velmor_test::CopyDsn(held, held + "_h");
        Ptr<OdbcDb> holder = OpenDatabase(held + "_h");
        auto hold = std::make_unique<Trx>(*holder);
        holder->DoSql(("INSERT INTO " + std::string(c.table) + " (RK) VALUES ('O" + std::to_string(kWaits) + "')")
                          .c_str());
        // The holder lets go when the reload pauses to try a statement again.
        std::vector<int> sleeps;
        ScopedRetrySleeper sleeper([&](int ms) {
            sleeps.push_back(ms);
            hold.reset();
        });
        const ReloadSummary summary = ReloadDump(nullptr, dump);
        EXPECT_EQ(summary.failed, 0u);
        EXPECT_EQ(summary.present, 0u);
        EXPECT_EQ(summary.posted, uint64_t(kOthers + kOrders));
        EXPECT_EQ(sleeps, std::vector<int>{1000}) << "one wait, tried again once";
        OdbcDb db(dsn), copies(target);
        const std::string orders = std::to_string(kOrders);
        const std::string waited = "'O" + std::to_string(kWaits) + "'";
        EXPECT_EQ(velmor_test::QueryText(db, "SELECT COUNT(*) FROM Orders WHERE Amount IS NOT NULL"), orders);
        EXPECT_EQ(velmor_test::QueryText(db, "SELECT COUNT(*) FROM Orders WHERE RK = " + waited), "1");
        EXPECT_EQ(velmor_test::QueryText(db, "SELECT COUNT(DISTINCT K) FROM Log"), orders);
        EXPECT_EQ(velmor_test::QueryText(db, "SELECT COUNT(*) FROM Log"), orders);
        EXPECT_EQ(velmor_test::QueryText(copies, "SELECT COUNT(*) FROM Copies WHERE RK LIKE 'O%'"), orders);
        EXPECT_EQ(velmor_test::QueryText(copies, "SELECT COUNT(*) FROM Copies WHERE RK = " + waited), "1");
        CloseAllDatabases();
    }
}

// A PostgreSQL data source that sets psqlODBC's level of rollback on errors
// to 0 or 1 gives no statement rollback, not even to a record posted again
// alone after a lock wait in its batch: the record is counted failed with
// the wait as its reason, once, and leaves no trace; its neighbours go in.
TEST(ReloadTriggers, ARecordThatWaitsOnADataSourceWithoutStatementRollbackFailsWhole) {
    if (velmor_test::TestDriver() != "postgres")
        GTEST_SKIP() << "the level is psqlODBC's";
    VdbMgr mgr;
    int serial = 0;
    for (const char *protocol : {"7.4-1", "7.4-0"}) {
        SCOPED_TRACE(protocol);
        const std::string dsn = "ReloadOwnLevel" + std::to_string(++serial);
        velmor_test::MakeTestDsn(dsn, {{"Protocol", protocol}});
        RRID::ForgetDatabase(dsn);
        {
            OdbcDb db(dsn);
            MakeTables(db, true);
        }
        ClearTriggerCache();
        constexpr int kOrders = 40, kWaits = 20;
        std::string text;
        for (int i = 1; i <= kOrders; ++i) {
            AppendFieldStrValue(text, kDatabaseNameField, dsn);
            AppendFieldStrValue(text, kTableNameField, "Orders");
            AppendFieldStrValue(text, "RK", "O" + std::to_string(i));
            AppendFieldStrValue(text, "Amount", std::to_string(i));
            text += "\x1b\n";
        }
        const std::string dump = velmor_test::PrivateDir() + "/ownlevel" + std::to_string(serial) + ".dmp";
        {
            std::FILE *f = std::fopen(dump.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        velmor_test::CopyDsn(dsn, dsn + "_h");
        Ptr<OdbcDb> holder = OpenDatabase(dsn + "_h");
        Trx hold(*holder);
        holder->DoSql(("INSERT INTO Orders (RK) VALUES ('O" + std::to_string(kWaits) + "')").c_str());
        std::vector<int> sleeps;
        ScopedRetrySleeper sleeper([&](int ms) { sleeps.push_back(ms); });

        const ReloadSummary summary = ReloadDump(nullptr, dump);
        EXPECT_EQ(summary.failed, 1u);
        EXPECT_EQ(summary.present, 0u);
        EXPECT_EQ(summary.posted, uint64_t(kOrders - 1));
        EXPECT_TRUE(sleeps.empty()) << "a statement was tried again without statement rollback";
        std::string log;
        if (std::FILE *f = std::fopen(summary.logPath.c_str(), "rb")) {
            char buffer[4096];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
                log.append(buffer, n);
            std::fclose(f);
        }
        EXPECT_NE(log.find("record " + std::to_string(kWaits) + " "), std::string::npos) << log;
        EXPECT_NE(log.find("55P03"), std::string::npos) << log;

        OdbcDb db(dsn);
        const std::string posted = std::to_string(kOrders - 1);
        const std::string waited = "'O" + std::to_string(kWaits) + "'";
        EXPECT_EQ(velmor_test::QueryText(db, "SELECT COUNT(*) FROM Orders"), posted);
        EXPECT_EQ(velmor_test::QueryText(db, "SELECT COUNT(*) FROM Orders WHERE RK = " + waited), "0");
        EXPECT_EQ(velmor_test::QueryText(db, "SELECT COUNT(DISTINCT K) FROM Log"), posted);
        EXPECT_EQ(velmor_test::QueryText(db, "SELECT COUNT(*) FROM Log"), posted);
        EXPECT_EQ(velmor_test::QueryText(db, "SELECT COUNT(*) FROM Log WHERE K = " + waited), "0");
        EXPECT_FALSE(db.Connection().StatementRollback()) << "the data source's own level came back";
        CloseAllDatabases();
    }
}

}  // namespace
