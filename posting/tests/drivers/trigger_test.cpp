// Triggers on the real drivers: reading the trigger table and the cache,
// postings that fire SQL and script triggers for every event, cascades,
// conditions, bound field references, rollback of all trigger work, and
// the cascade limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "core/datum.h"
#include "core/expr_fn_arg_list.h"
#include "db/field_str_value.h"
#include "db/odbc_db.h"
#include "db/rrid.h"
#include "db/tests/support/query_text.h"
#include "db/vdb_mgr.h"
#include "posting/fire_triggers.h"
#include "posting/post_record.h"
#include "posting/trigger_table.h"
#include "script/script_context.h"
#include "tests/support/test_dsn.h"

namespace {

// What scripts passed to the test built-in Note(text).
std::vector<std::string> gNotes;
// Runs when a trigger script calls Note. The count is checked before args[0] is read, and the text
// goes into gNotes because a script's effect is otherwise invisible to SQL queries.
void Note(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    gNotes.push_back(args[0].Text());
    result = Datum();
}
// Gives null for other names, so Note is the one function this finder adds to what scripts can
// call.
BuiltinFunction NoteFinder(std::string_view name) { return NameEquals(name, "Note") ? &Note : nullptr; }

// Gives each test a database named after it, with tables Items, Copy and Log and an empty trigger
// table. The trigger cache, its switch, the script function finder and gNotes belong to the
// process rather than the fixture, so they are reset here instead of relying on the previous test.
class TriggerTest : public testing::Test {
protected:
    void SetUp() override {
        dsn_ = velmor_test::MakeDsnForCurrentTest();
        db_ = OpenDatabase(dsn_);
        RRID::ForgetDatabase(dsn_);
        ClearTriggerCache();
        // A test that switches the cache off and then ends early would otherwise leave it off for
        // the next one.
        SetTriggerCacheOn(true);
        gNotes.clear();
        VdbContext::SetFinder(&NoteFinder);
        // Items and Copy have the same columns, so a row selected from Items can be handed to the
        // action word "insert" with Copy as target.
        db_->DoSql("CREATE TABLE Items (RK VARCHAR(15) PRIMARY KEY, Name VARCHAR(40), Qty INTEGER)");
        db_->DoSql("CREATE TABLE Copy (RK VARCHAR(15) PRIMARY KEY, Name VARCHAR(40), Qty INTEGER)");
        db_->DoSql("CREATE TABLE Log (Ev INTEGER, K VARCHAR(40), Info VARCHAR(80))");
        CreateTriggerTable(*db_);
    }
    // The finder is a process-wide pointer and cached lists outlive the fixture, so both are
    // dropped here. The connection is released before the database is forgotten.
    void TearDown() override {
        VdbContext::SetFinder(nullptr);
        ClearTriggerCache();
        db_ = Ptr<OdbcDb>();
        RRID::ForgetDatabase(dsn_);
    }

    std::string Query(const std::string &sql) { return velmor_test::QueryText(*db_, sql); }
    std::string Count(const std::string &table) { return Query("SELECT COUNT(*) FROM " + table); }

    // Writes the row straight to the trigger table and leaves the cache alone: a list already
    // cached for the same table and event hides the new trigger until ClearTriggerCache. Event 1
    // is fired by an insert, 2 before an update, 3 after it, and 0 by a delete while the row can
    // still be read.
    void AddTrigger(const std::string &id, const std::string &table, int event, const std::string &target,
                    const std::string &select, const std::string &action, const std::string &condition = "",
                    const std::string &alternative = "") {
        TriggerInfo t;
        t.id = id;
        t.target = target;
        t.select = select;
        t.action = action;
        t.condition = condition;
        t.alternative = alternative;
        StoreTrigger(*db_, table, event, t);
    }

    // Builds a posting as field text, with the database, table and action ahead of the record's
    // own fields, and returns the record key. Numbers travel as text too. Without an RK in the
    // list the returned key is a generated one, which the tests use to find the row again.
    std::string Post(const std::string &table, std::initializer_list<std::pair<const char *, const char *>> f,
                     const char *action = "insert") {
        std::string text;
        AppendFieldStrValue(text, kDatabaseNameField, dsn_);
        AppendFieldStrValue(text, kTableNameField, table);
        AppendFieldStrValue(text, kActionField, action);
        for (auto [n, v] : f)
            AppendFieldStrValue(text, n, v);
        return PostFromText(text.c_str()).GetRecordKey();
    }

    // Turns an exception into its text so a test can search it. An ExceptDb without text becomes
    // "raised", which keeps it distinct from the empty result that stands for no exception.
    template <class F>
    std::string Raised(F f) {
        try {
            f();
        } catch (const ExceptDb &e) {
            return e.Why().empty() ? "raised" : e.Why();
        } catch (const std::exception &e) {
            return e.what();
        }
        return "";
    }

    // Declared before db_, so it exists before SetUp opens the database and is destroyed after the
    // connection pointer.
    VdbMgr mgr_;
    std::string dsn_;
    Ptr<OdbcDb> db_;
};

TEST_F(TriggerTest, TriggerRowsReadWithEmptyTextsForNullAndCaseInsensitiveTable) {
    AddTrigger("a", "Orders", 1, "Log", "SELECT 1", "INSERT INTO Log (Ev) VALUES (1)", "SELECT 1", "X");
    AddTrigger("b", "Orders", 1, "Log", "SELECT 2", "INSERT INTO Log (Ev) VALUES (2)");
    AddTrigger("c", "Orders", 3, "Log", "SELECT 3", "x");
    const TriggerList list = LoadTriggers(*db_, "ORDERS", 1);
    // An ASSERT, since the lines below index both entries and must not run on a shorter list.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->id, "a");
    EXPECT_EQ(list[0]->condition, "SELECT 1");
    EXPECT_EQ(list[0]->alternative, "X");
    EXPECT_EQ(list[1]->id, "b");
    EXPECT_EQ(list[1]->condition, "");
    EXPECT_EQ(list[1]->alternative, "");
    // AddTrigger never sets the number, so this is the default of TriggerInfo stored and read
    // back.
    EXPECT_EQ(list[1]->number, 1);
    EXPECT_EQ(LoadTriggers(*db_, "orders", 3).size(), 1u);
    EXPECT_TRUE(LoadTriggers(*db_, "Orders", 0).empty());
    // Spliced into the select, the quote would end the literal and let the OR match other rows. An
    // empty list shows the name is compared as one value.
    EXPECT_TRUE(LoadTriggers(*db_, "Orders' OR '1'='1", 1).empty());
}

TEST_F(TriggerTest, OverLongTextRaisesAndMissingTableGivesNone) {
    // The action is 7 + 64000 = 64007 bytes, while a width of 64000 admits at most 63999.
    AddTrigger("long", "Items", 1, "Log", "SELECT 1", "script:" + std::string(TriggerInfo::kActionWidth, ' '));
    const std::string why = Raised([&] { LoadTriggers(*db_, "Items", 1); });
    EXPECT_NE(why.find("long"), std::string::npos) << why;
    EXPECT_NE(why.find("ActionText"), std::string::npos) << why;
    EXPECT_EQ(CachedTriggerLists(), 0u);
    EXPECT_NE(Raised([&] { GetTriggers(*db_, "Items", 1); }), "");
    EXPECT_EQ(CachedTriggerLists(), 0u) << "a failed read is never cached";

    db_->DoSql("DROP TABLE VelmorTriggers");
    // The failed reads above cached nothing, so this call really goes to the database and meets
    // the missing table.
    EXPECT_TRUE(GetTriggers(*db_, "Items", 1).empty());
    EXPECT_NE(Post("Items", {{"Name", "no triggers"}}), "");
}

TEST_F(TriggerTest, CacheKeepsListsUntilClearedAndSwitchOffReadsAgain) {
    EXPECT_TRUE(GetTriggers(*db_, "Items", 1).empty());
    AddTrigger("t", "Items", 1, "Log", "SELECT 1", "x");
    EXPECT_TRUE(GetTriggers(*db_, "ITEMS", 1).empty()) << "the cached empty list serves";
    {
        std::string upper = dsn_;
        for (char &c : upper)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        OdbcDb other(upper);
        EXPECT_TRUE(GetTriggers(other, "items", 1).empty()) << "database names differing in case share an entry";
    }
    // Three lookups with different spellings of table and database leave one entry, so both parts
    // of the key ignore case.
    EXPECT_EQ(CachedTriggerLists(), 1u);
    ClearTriggerCache();
    EXPECT_EQ(GetTriggers(*db_, "Items", 1).size(), 1u);
    SetTriggerCacheOn(false);
    AddTrigger("u", "Items", 1, "Log", "SELECT 1", "x");
    // The list cached two steps earlier holds only "t"; finding two triggers proves that the
    // lookup went past it.
    EXPECT_EQ(GetTriggers(*db_, "Items", 1).size(), 2u);
    SetTriggerCacheOn(true);
}

TEST_F(TriggerTest, PostingFiresSqlAndScriptTriggersForEveryEvent) {
    const std::string sel = "SELECT RK, Name, Qty FROM Items WHERE RK = $field(RK)";
    AddTrigger("ins", "Items", 1, "Log", sel, "INSERT INTO Log (Ev, K, Info) VALUES (1, $field(RK), $field(Name))");
    // The word "insert" posts the selected row to Copy, which in turn fires Copy's own insert
    // trigger "copylog". That makes this a cascade of two levels.
    AddTrigger("copy", "Items", 1, "Copy", sel, "insert");
    // $field(1) refers to a field by position instead of by name; the 'copied' check below needs
    // it to yield the record key.
    AddTrigger("copylog", "Copy", 1, "Log", "SELECT RK FROM Copy WHERE RK = $field(1)",
               "INSERT INTO Log (Ev, K, Info) VALUES (1, $field(RK), 'copied')");
    AddTrigger("upd2", "Items", 2, "Log", sel, "INSERT INTO Log (Ev, K, Info) VALUES (2, $field(RK), $field(Name))");
    AddTrigger("upd3", "Items", 3, "Copy", sel, "update");
    AddTrigger("del", "Items", 0, "Copy", sel, "delete");
    // A script trigger needs neither target nor select: it reads the record's fields, here RK, as
    // variables. The upper-case prefix checks that its case does not matter.
    AddTrigger("script", "Items", 1, "", "", "SCRIPT: Note(\"inserted \" + RK);");

    const std::string key = Post("Items", {{"Name", "pen"}, {"Qty", "3"}});
    EXPECT_EQ(Query("SELECT Name FROM Copy WHERE RK = '" + key + "'"), "pen");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Log WHERE Ev = 1 AND K = '" + key + "' AND Info = 'pen'"), "1");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Log WHERE Ev = 1 AND K = '" + key + "' AND Info = 'copied'"), "1");
    EXPECT_EQ(gNotes, std::vector<std::string>{"inserted " + key});

    Post("Items", {{"RK", key.c_str()}, {"Name", "ink"}}, "update");
    EXPECT_EQ(Query("SELECT Info FROM Log WHERE Ev = 2"), "pen") << "event 2 sees the row before the update";
    EXPECT_EQ(Query("SELECT Name FROM Copy WHERE RK = '" + key + "'"), "ink") << "event 3 after it";

    Post("Items", {{"RK", key.c_str()}}, "delete");
    EXPECT_EQ(Count("Copy"), "0");
    EXPECT_EQ(Count("Items"), "0");
    // One row each from "ins", "copylog" and "upd2". The update and delete passed on to Copy log
    // nothing, as Copy has a trigger for event 1 only.
    EXPECT_EQ(Count("Log"), "3");
}

TEST_F(TriggerTest, FailingTriggerRollsBackThePostingAndAllTriggerWork) {
    const std::string sel = "SELECT RK, Name, Qty FROM Items WHERE RK = $field(RK)";
    AddTrigger("a1", "Items", 1, "Log", sel, "INSERT INTO Log (Ev, K) VALUES (1, $field(RK))");
    AddTrigger("a2", "Items", 1, "Copy", sel, "insert");
    // Triggers run in order of their id, so "a3" fails after "a1" and "a2" have written to Log and
    // Copy. Otherwise the zero counts below would prove nothing about rollback.
    AddTrigger("a3", "Items", 1, "", "", "script: if (RK <> \"\") throw \"refused by the script\";");
    const std::string why = Raised([&] { Post("Items", {{"Name", "pen"}}); });
    EXPECT_NE(why.find("refused by the script"), std::string::npos) << why;
    EXPECT_EQ(Count("Items"), "0");
    EXPECT_EQ(Count("Copy"), "0");
    EXPECT_EQ(Count("Log"), "0");

    // The first posting cached the list with the script version of "a3"; without this the
    // replacement row would not be seen.
    ClearTriggerCache();
    db_->DoSql("DELETE FROM VelmorTriggers WHERE TriggerId = 'a3'");
    AddTrigger("a3", "Items", 1, "Log", sel, "INSERT INTO NoSuchTable (x) VALUES ($field(RK))");
    EXPECT_NE(Raised([&] { Post("Items", {{"Name", "pen"}}); }), "");
    EXPECT_EQ(Count("Items"), "0");
    EXPECT_EQ(Count("Copy"), "0");
    EXPECT_EQ(Count("Log"), "0");
    // The connection is usable afterwards.
    db_->DoSql("DELETE FROM VelmorTriggers");
    ClearTriggerCache();
    EXPECT_NE(Post("Items", {{"Name", "pen"}}), "");
}

TEST_F(TriggerTest, StoredForOrdersFiresForPostingToORDERS) {
    db_->DoSql("CREATE TABLE Orders (RK VARCHAR(15) PRIMARY KEY, Amount INTEGER)");
    AddTrigger("o", "Orders", 1, "Log", "SELECT RK FROM Orders WHERE RK = $field(RK)",
               "INSERT INTO Log (Ev, K) VALUES (1, $field(RK))");
    Post("ORDERS", {{"Amount", "5"}});
    EXPECT_EQ(Count("Log"), "1");
}

TEST_F(TriggerTest, HostileValuesInReferencesWidenNothing) {
    // Rows the hostile text must not reach.
    db_->DoSql("INSERT INTO Copy (RK, Name, Qty) VALUES ('1', 'one', 10)");
    db_->DoSql("INSERT INTO Copy (RK, Name, Qty) VALUES ('2', 'two', 20)");
    AddTrigger("k", "Items", 1, "Copy", "SELECT RK FROM Copy WHERE RK = $field(RK)", "delete");
    AddTrigger("n", "Items", 1, "Copy", "SELECT RK, Name FROM Items WHERE RK = $field(RK)",
               "DELETE FROM Copy WHERE Name = $field(Name)");
    // Placed bare in "k", this key would read RK = 2 OR 1=1 and select both Copy rows for
    // deletion; the name tries the same through the quotes in "n".
    Post("Items", {{"RK", "2 OR 1=1"}, {"Name", "x' OR 'a'='a"}});
    EXPECT_EQ(Count("Copy"), "2");
    // Fires the triggers directly, with no posted record behind the key, to try a quoted variant
    // of the key.
    FireTriggers(*db_, "Items", "2' OR '1'='1", 1);
    EXPECT_EQ(Count("Copy"), "2");
    if (velmor_test::TestDriver() == "sqlite") {
        // SQLite keeps a text that is no number as text in an INTEGER column;
        // spliced bare it would have been arithmetic and a wider condition.
        // Read as a number, the driver would have made 2 of it.
        db_->DoSql("INSERT INTO Copy (RK, Name, Qty) VALUES ('3', 'three', 2)");
        db_->DoSql("CREATE TABLE Big (RK VARCHAR(15), Id BIGINT, Ratio DOUBLE)");
        db_->DoSql("INSERT INTO Big (RK, Id, Ratio) VALUES ('b', '2 OR 1=1', '2.0 OR 1=1')");
        db_->DoSql("INSERT INTO Big (RK, Id, Ratio) VALUES ('n', 20, 10.0)");
        AddTrigger("big", "Big", 1, "Copy", "SELECT RK, Id, Ratio FROM Big WHERE RK = $field(RK)",
                   "DELETE FROM Copy WHERE Qty = $field(Id) OR Qty = $field(Ratio)");
        FireTriggers(*db_, "Big", "b", 1);
        EXPECT_EQ(Count("Copy"), "3");
        // Numbers stored as numbers still match as numbers.
        FireTriggers(*db_, "Big", "n", 1);
        // Id 20 removes row '2' and Ratio 10.0 removes row '1', leaving row '3' with Qty 2. Keys
        // '1' and '2' would sort first if they were still there.
        EXPECT_EQ(Query("SELECT RK FROM Copy ORDER BY RK"), "3");
    }
}

TEST_F(TriggerTest, TriggerOnItsOwnTableStopsAtTheLimitAndLeavesNothing) {
    // RK is deliberately no primary key: the trigger inserts the same key again at each level, and
    // a uniqueness error would end the cascade before the limit does.
    db_->DoSql("CREATE TABLE Loop (RK VARCHAR(15), N INTEGER)");
    // LIMIT 1 keeps the cascade to a single chain. Without it each level would select all copies
    // made so far and run the action for each.
    AddTrigger("self", "Loop", 1, "Loop", "SELECT RK FROM Loop WHERE RK = $field(RK) ORDER BY RK LIMIT 1",
               "INSERT INTO Loop (RK, N) VALUES ($field(RK), 1)");
    const std::string why = Raised([&] { Post("Loop", {{"N", "0"}}); });
    EXPECT_NE(why.find("deeper than 32"), std::string::npos) << why;
    EXPECT_NE(why.find("Loop"), std::string::npos) << why;
    EXPECT_EQ(Count("Loop"), "0");
    // The depth must return to zero when the error unwinds, or later postings would start part of
    // the way to the limit.
    EXPECT_EQ(TriggerDepth(), 0);
}

TEST_F(TriggerTest, ConditionChoosesTheActionOrTheAlternative) {
    db_->DoSql("CREATE TABLE Flags (K VARCHAR(15))");
    const std::string sel = "SELECT RK, Name FROM Items WHERE RK = $field(RK)";
    // The condition is a select: a row from it chooses the action, none the alternative. "red" is
    // in Flags and logs 'flagged'; "blue" is not and logs 'plain'.
    AddTrigger("c", "Items", 1, "Log", sel, "INSERT INTO Log (Ev, K, Info) VALUES (1, $field(RK), 'flagged')",
               "SELECT K FROM Flags WHERE K = $field(Name)",
               "INSERT INTO Log (Ev, K, Info) VALUES (1, $field(RK), 'plain')");
    AddTrigger("d", "Items", 1, "Log", sel, "INSERT INTO Log (Ev, K, Info) VALUES (9, $field(RK), 'never')",
               "SELECT K FROM Flags WHERE 1 = 0");
    db_->DoSql("INSERT INTO Flags (K) VALUES ('red')");
    Post("Items", {{"Name", "red"}});
    Post("Items", {{"Name", "blue"}});
    // Two rows match and the query helper yields the first, so the ordering matters: 'flagged'
    // sorts before 'plain'.
    EXPECT_EQ(Query("SELECT Info FROM Log ORDER BY Info"), "flagged");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Log WHERE Info = 'plain'"), "1");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Log WHERE Ev = 9"), "0") << "an empty alternative does nothing";
}

TEST_F(TriggerTest, StatementActionsFireTheTargetBeforeOrAfterAndWordsNeedARowKey) {
    const std::string sel = "SELECT RK, Name FROM Items WHERE RK = $field(RK)";
    // Event 0 on Items runs a statement on Copy: Copy's event-0 triggers run first.
    AddTrigger("s0", "Items", 0, "Copy", sel, "DELETE FROM Copy WHERE RK = $field(RK)");
    AddTrigger("c0", "Copy", 0, "Log", "SELECT RK, Name FROM Copy WHERE RK = $field(RK)",
               "INSERT INTO Log (Ev, K, Info) VALUES (0, $field(RK), $field(Name))");
    // Rows without a key: the delete word does nothing, the insert word inserts and fires nothing.
    AddTrigger("nokey", "Items", 1, "Log", "SELECT 5 AS Ev, $field(RK) AS K, 'nokey' AS Info", "insert");
    AddTrigger("delnokey", "Items", 1, "Copy", "SELECT Name FROM Items WHERE RK = $field(RK)", "delete");
    const std::string key = Post("Items", {{"Name", "pen"}});
    // Added after the first posting, so that "delnokey" has already run, and with the same key as
    // the Items row, so that "s0" and "c0" find it on the delete.
    db_->DoSql(("INSERT INTO Copy (RK, Name) VALUES ('" + key + "', 'copy')").c_str());
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Log WHERE Info = 'nokey'"), "1");
    Post("Items", {{"RK", key.c_str()}}, "delete");
    EXPECT_EQ(Query("SELECT Info FROM Log WHERE Ev = 0"), "copy") << "seen before the statement deleted it";
    EXPECT_EQ(Count("Copy"), "0");
}

TEST_F(TriggerTest, ScriptTriggerWithEmptyKeyIsSkippedSqlTriggerRuns) {
    AddTrigger("s", "Items", 1, "", "", "script: Note(\"ran\");");
    // This select reads no table, so it yields a row even for the empty key and the action can
    // run.
    AddTrigger("q", "Items", 1, "Log", "SELECT $field(RK) AS K", "INSERT INTO Log (Ev, K) VALUES (7, $field(K))");
    FireTriggers(*db_, "Items", "", 1);
    EXPECT_TRUE(gNotes.empty());
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Log WHERE Ev = 7"), "1");
    AddTrigger("bad", "Copy", 1, "", "", "script: this is not a script");
    // A non-empty key is needed here: with an empty one the script would be skipped and its bad
    // text never noticed.
    EXPECT_NE(Raised([&] { FireTriggers(*db_, "Copy", "K1", 1); }), "");
}

}  // namespace
