// Trigger scripts that use the database objects: the script run by
// a real after-insert trigger inside the posting's transaction, and a
// script posting into its own table stopping at the shared depth limit.
#include <gtest/gtest.h>

#include <string>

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

namespace {

// Runs scripts stored as after-insert triggers and checks that what they write shares the fate of
// the posting that fired them. SetUp builds fresh tables with two Items rows. Each test then
// stores a script with Trigger(), posts a record as field text through PostInsertFromText and
// counts rows with Query(). A posting that throws must leave no row behind, whether its own or the
// script's.
class TriggerScriptTest : public testing::Test {
protected:
    void SetUp() override {
        InstallScriptLibrary();
        dsn_ = velmor_test::MakeDsnForCurrentTest();
        db_ = OpenDatabase(dsn_);
        // The RRID and trigger cache state is reached through static calls and is not owned by the
        // fixture, so it is cleared here and again in TearDown.
        RRID::ForgetDatabase(dsn_);
        ClearTriggerCache();
        for (const char *sql : {"CREATE TABLE Orders (RK VARCHAR(15) PRIMARY KEY, Item VARCHAR(15))",
                                "CREATE TABLE Items (RK VARCHAR(15) PRIMARY KEY, Name VARCHAR(40), Qty INTEGER)",
                                "CREATE TABLE Copies (RK VARCHAR(15) PRIMARY KEY, Name VARCHAR(40), Qty INTEGER)",
                                "INSERT INTO Items (RK, Name, Qty) VALUES ('A1', 'one', 1)",
                                "INSERT INTO Items (RK, Name, Qty) VALUES ('A2', 'two', 2)"})
            db_->DoSql(sql);
        CreateTriggerTable(*db_);
    }
    void TearDown() override {
        ClearTriggerCache();
        // The fixture's handle is dropped before the database is forgotten.
        db_ = Ptr<OdbcDb>();
        RRID::ForgetDatabase(dsn_);
    }
    // Builds ids such as TOrders1 for table Orders and event 1. The cache is cleared after
    // storing, so the next posting finds the new trigger.
    void Trigger(const char *table, int event, const std::string &script) {
        TriggerInfo t;
        t.id = std::string("T") + table + std::to_string(event);
        t.action = std::string(kScriptPrefix) + script;
        StoreTrigger(*db_, table, event, t);
        ClearTriggerCache();
    }
    std::string Order(const char *key, const char *item) {
        std::string text;
        AppendFieldStrValue(text, "Database", dsn_);
        AppendFieldStrValue(text, "Table", "Orders");
        AppendFieldStrValue(text, "RK", key);
        AppendFieldStrValue(text, "Item", item);
        return text;
    }
    std::string Query(const std::string &sql) { return velmor_test::QueryText(*db_, sql); }

    // Members are destroyed in reverse order: db_ goes first, then flush_, while mgr_ and cache_
    // outlive both.
    DbCacheInit cache_;
    VdbMgr mgr_;
    DbCacheFlushGuard flush_;
    std::string dsn_;
    Ptr<OdbcDb> db_;
};

// Walks Items, builds a field map of each row, changes a field and posts it
// as a new record; an order for item "bad" then fails the posting.
std::string CopyScript(const std::string &dsn) {
    // RK is the key of the order being posted. The check for 'bad' comes last, so the copies are
    // already inserted when the script throws.
    return "var q = new Query('" + dsn + "', 'SELECT * FROM Items ORDER BY RK');\n"
           "while (!q.AtEnd()) {\n"
           "    var m = q.RowMap();\n"
           "    m.Set('RK', RK + m.Get('RK'));\n"
           "    m.Set('Qty', m.Get('Qty') * 10);\n"
           "    m.InsertRecord('" + dsn + "', 'Copies');\n"
           "    q.Next();\n"
           "}\n"
           "var o = new Query('" + dsn + "', \"SELECT Item FROM Orders WHERE RK = '\" + RK + \"'\").RowMap();\n"
           "if (o.Get('Item') == 'bad') throw 'refused item';\n";
}

TEST_F(TriggerScriptTest, ATriggerScriptPostsInsideThePosting) {
    Trigger("Orders", 1, CopyScript(dsn_));
    PostInsertFromText(Order("O1", "good").c_str(), false);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Copies"), "2");
    // Order O1 and item A2 give the key O1A2, and the quantity 2 becomes 20.
    EXPECT_EQ(Query("SELECT Qty FROM Copies WHERE RK = 'O1A2'"), "20");
    // A failure after the script's postings rolls the whole posting back.
    EXPECT_ANY_THROW(PostInsertFromText(Order("O2", "bad").c_str(), false));
    // Order O1 and its two copies remain; O2, O2A1 and O2A2 are gone.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Orders"), "1");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Copies"), "2");
}

TEST_F(TriggerScriptTest, AnUncommittedScriptTransactionFailsThePosting) {
    // The script ends normally but never commits t, and that alone must fail the posting.
    Trigger("Orders", 1, "var t = new Transaction('" + dsn_ + "'); new Db('" + dsn_ +
                             "').DoSql(\"INSERT INTO Copies (RK) VALUES ('X')\");");
    EXPECT_ANY_THROW(PostInsertFromText(Order("O1", "good").c_str(), false));
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Orders"), "0");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Copies"), "0");
}

TEST_F(TriggerScriptTest, PostingIntoItsOwnTableStopsAtTheDepthLimit) {
    // Each insert fires the same trigger again, so only the depth limit ends the chain. The script
    // sets no RK, and neither does the text below.
    Trigger("Items", 1, "var m = new FieldMap(); m.Set('Name', 'again'); m.InsertRecord('" + dsn_ + "', 'Items');");
    std::string text;
    AppendFieldStrValue(text, "Database", dsn_);
    AppendFieldStrValue(text, "Table", "Items");
    AppendFieldStrValue(text, "Name", "first");
    try {
        PostInsertFromText(text.c_str(), true);
        ADD_FAILURE() << "the cascade did not stop";
    } catch (const std::exception &e) {
        EXPECT_NE(std::string(e.what()).find("Triggers nest deeper than 32 levels"), std::string::npos) << e.what();
    }
    // These are the rows A1 and A2 from SetUp; no level of the cascade left one.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Items"), "2");
}

}  // namespace
