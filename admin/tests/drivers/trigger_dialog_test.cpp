// The trigger dialog and the record-key rebuild through the scripted
// window layer, on the real drivers.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "admin/db_edit_window.h"
#include "admin/scripted/scripted_window_layer.h"
#include "admin/trigger_dialog.h"
#include "db/odbc_db.h"
#include "db/rrid.h"
#include "db/tests/support/query_text.h"
#include "db/vdb_mgr.h"
#include "posting/trigger_table.h"
#include "tests/support/test_dsn.h"

namespace {

// Runs the trigger dialog and the record-key rebuild against a database made afresh for each test.
// SetUp fills three keyed tables with three rows each and stores triggers that write to the table
// Log, so the tests can count firings with plain queries. The dialog's handling is scripted in
// advance on the window layer, and the command then runs it and sends its status lines and
// messages back to that layer. The database is opened only after the data source exists and the
// trigger cache is empty.
class TriggerDialogTest : public testing::Test {
protected:
    void SetUp() override {
        // The data source is named after the running test, cut to 28 characters: the first test
        // gets "FiresEvents2And3OncePerRowUn". Two tests sharing their first 28 characters would
        // share a data source name.
        dsn_ = std::string(testing::UnitTest::GetInstance()->current_test_info()->name()).substr(0, 28);
        velmor_test::MakeTestDsn(dsn_);
        RRID::ForgetDatabase(dsn_);
        ClearTriggerCache();
        db_ = OpenDatabase(dsn_);
        window_.SetStatusTarget(&layer_);
        db_->DoSql("CREATE TABLE Log (Tbl VARCHAR(20), Ev INTEGER, K VARCHAR(15))");
        CreateTriggerTable(*db_);
        // The first letter of the table makes the key, so Alpha holds A1 to A3, Beta B1 to B3 and
        // Gamma G1 to G3, with V running from 1 to 3. The tests name these keys when they check
        // which record failed.
        for (const char *t : {"Alpha", "Beta", "Gamma"}) {
            db_->DoSql(("CREATE TABLE " + std::string(t) + " (RK VARCHAR(15) PRIMARY KEY, V INTEGER)").c_str());
            for (int i = 1; i <= 3; ++i)
                db_->DoSql(("INSERT INTO " + std::string(t) + " (RK, V) VALUES ('" + t[0] + std::to_string(i) +
                            "', " + std::to_string(i) + ")")
                               .c_str());
            // Table and event are written into the action as literals, while $field(RK) stays in
            // the text for the trigger code to fill in per record. A full pass over one table
            // therefore adds 3 rows times 2 events, 6 rows, to Log.
            for (int event : {2, 3})
                Log(t, event, "INSERT INTO Log (Tbl, Ev, K) VALUES ('" + std::string(t) + "', " +
                                  std::to_string(event) + ", $field(RK))");
        }
        // Plain has a row and a trigger but no RK column, which gives the tests a table whose rows
        // cannot be named by a key.
        db_->DoSql("CREATE TABLE Plain (Name VARCHAR(10))");
        db_->DoSql("INSERT INTO Plain (Name) VALUES ('x')");
        Log("Plain", 2, "INSERT INTO Log (Tbl, Ev, K) VALUES ('Plain', 2, 'none')");
    }
    void TearDown() override {
        EXPECT_TRUE(layer_.Faults().empty());
        ClearTriggerCache();
        db_ = Ptr<OdbcDb>();
    }

    // Stores a trigger under an id made of table and event, such as "Alpha2". Its select finds the
    // fired record again by key, and its action adds one row to Log.
    void Log(const std::string &table, int event, const std::string &action) {
        TriggerInfo t;
        t.id = table + std::to_string(event);
        t.target = "Log";
        t.select = "SELECT RK FROM " + table + " WHERE RK = $field(RK)";
        t.action = action;
        StoreTrigger(*db_, table, event, t);
    }

    // Runs the dialog: chooses the test's data source, keeps the tables
    // `keep` selected (all when empty) and presses OK.
    void RunDialog(const std::vector<std::string> &keep = {}) {
        // The handler is only registered here; it runs when OnTriggerDb opens dialog 505, so it
        // has to be in place before that call.
        layer_.ScriptDialog(505, [&](ScriptedDialog &d) {
            int at = -1;
            for (int i = 0; i < d.ItemCount(kTriggerDataSourceCombo); ++i)
                if (d.ItemText(kTriggerDataSourceCombo, i) == dsn_)
                    at = i;
            // A failed ASSERT leaves only this handler, before OK is pressed; RunDialog itself
            // goes on.
            ASSERT_GE(at, 0);
            d.Choose(kTriggerDataSourceCombo, at);
            EXPECT_EQ(d.Selections(kTriggerTableList).size(), size_t(d.ItemCount(kTriggerTableList)))
                << "every listed entry is selected";
            if (!keep.empty()) {
                std::vector<int> chosen;
                // Collects list positions, since the dialog selects by index. A name in `keep`
                // that the list does not show adds nothing to the selection.
                for (int i = 0; i < d.ItemCount(kTriggerTableList); ++i)
                    for (const std::string &k : keep)
                        if (NameEquals(d.ItemText(kTriggerTableList, i), k))
                            chosen.push_back(i);
                d.ChooseItems(kTriggerTableList, chosen);
            }
            EXPECT_TRUE(d.PressOk());
        });
        window_.OnTriggerDb();
    }
    std::string Query(const std::string &sql) { return velmor_test::QueryText(*db_, sql); }
    // Ignoring case: PostgreSQL lists the tables in lower case.
    bool StatusHas(const std::string &text) {
        auto lower = [](std::string s) {
            // The cast matters because tolower is undefined for negative values, which a plain
            // char can hold for bytes above 127.
            for (char &c : s)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            return s;
        };
        for (const std::string &line : layer_.StatusLines())
            if (lower(line).find(lower(text)) != std::string::npos)
                return true;
        return false;
    }

    // Members are destroyed from the last to the first: the window goes before the layer it was
    // given, and the database handle before the manager.
    VdbMgr mgr_;
    std::string dsn_;
    Ptr<OdbcDb> db_;
    ScriptedWindowLayer layer_;
    DbEditWindow window_{layer_};
};

TEST_F(TriggerDialogTest, FiresEvents2And3OncePerRowUnderTheRowsOwnTable) {
    RunDialog({"Alpha", "Beta", "Plain"});
    for (const char *t : {"Alpha", "Beta"})
        for (int event : {2, 3}) {
            // Three rows alone could be one record fired three times; the distinct count of K also
            // being 3 shows that each record fired once for the event.
            const std::string where = " WHERE Tbl = '" + std::string(t) + "' AND Ev = " + std::to_string(event);
            EXPECT_EQ(Query("SELECT COUNT(*) FROM Log" + where), "3") << t << event;
            EXPECT_EQ(Query("SELECT COUNT(DISTINCT K) FROM Log" + where), "3") << t << event;
        }
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Log WHERE Tbl = 'Gamma'"), "0") << "not selected";
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Log WHERE Tbl = 'Plain'"), "0") << "rows without a key fire nothing";
    EXPECT_TRUE(StatusHas("table Plain"));
    // A record counts once however many events it fires: 3 of Alpha and 3 of Beta make 6, though
    // Log gained 12 rows. Plain gets a status line of its own but is neither a failed table nor
    // one without triggers.
    EXPECT_TRUE(StatusHas("6 records of 2 tables; 0 tables failed; 0 tables have no update triggers"))
        << layer_.StatusLines().back();
    // Log has rows and no triggers: none of them counts as fired.
    RunDialog({"Alpha", "Log"});
    EXPECT_TRUE(StatusHas("Table Log has no update triggers"));
    EXPECT_EQ(layer_.StatusLines().back(),
              "Update triggers fired for 3 records of 1 tables; 0 tables failed; 1 tables have no update triggers");
}

TEST_F(TriggerDialogTest, AFailingTableIsShownAndTheOthersStillRun) {
    // Beta's after-update trigger fails for the second row: that row's
    // event-2 work goes with it, the first row's stays.
    TriggerInfo t;
    t.id = "Beta9";
    t.target = "Log";
    // The extra condition makes the select return a row for B2 only, so the broken action is not
    // reached for B1.
    t.select = "SELECT RK FROM Beta WHERE RK = $field(RK) AND RK = 'B2'";
    t.action = "INSERT INTO NoSuchTable (K) VALUES ($field(RK))";
    StoreTrigger(*db_, "Beta", 3, t);
    // Gamma's script trigger fails for every row: the error is shown.
    TriggerInfo s;
    s.id = "Gamma9";
    // A script trigger needs neither target nor select. RK stands for the record's key, so the
    // text thrown for the first row is "gamma refused G1".
    s.action = "script: throw \"gamma refused \" + RK;";
    StoreTrigger(*db_, "Gamma", 2, s);
    RunDialog({"Alpha", "Beta", "Gamma", "Plain"});
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Log WHERE Tbl = 'Alpha'"), "6");
    // B1 leaves its two rows for events 2 and 3. B2 fails in event 3 and loses its event-2 row
    // too, and B3 leaves nothing because the table stops at the failure.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Log WHERE Tbl = 'Beta'"), "2") << "B1 whole, B2 rolled back";
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Log WHERE Tbl = 'Beta' AND K = 'B2'"), "0");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Log WHERE Tbl = 'Gamma'"), "0");
    // Each failure names the record it failed at, B1 having been shown last.
    EXPECT_TRUE(StatusHas("Table Beta failed at record B2 (")) << layer_.StatusLines().back();
    EXPECT_TRUE(StatusHas("Table Gamma failed at record G1: gamma refused G1")) << ::testing::PrintToString(layer_.StatusLines());
    EXPECT_TRUE(StatusHas("table Plain")) << "the table after the failing ones still runs";
    // The 4 records are Alpha's three and B1, so Beta counts both among the 2 tables that fired
    // and, with Gamma, among the 2 that failed.
    EXPECT_TRUE(StatusHas("fired for 4 records of 2 tables; 2 tables failed")) << layer_.StatusLines().back();
}

TEST_F(TriggerDialogTest, WithoutADataSourceOkFiresNothing) {
    // No data source is chosen here, yet OK is still accepted; the empty Log shows that no trigger
    // ran.
    layer_.ScriptDialog(505, [&](ScriptedDialog &d) { EXPECT_TRUE(d.PressOk()); });
    window_.OnTriggerDb();
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Log"), "0");
}

TEST_F(TriggerDialogTest, RebuildShowsTheNewCounterOrTheError) {
    // The key carries this site's own number and the counter 700, so the rebuild must go on at
    // 701.
    const std::string key = RRID::Encode(RRID::SiteNumber(), 700, 1);
    db_->DoSql(("INSERT INTO Alpha (RK, V) VALUES ('" + key + "', 9)").c_str());
    // Cancelling the prompt for the data source ends the command without a message, so the counts
    // below start from zero.
    layer_.CancelInput();
    window_.OnRebuildIds();
    EXPECT_TRUE(layer_.Messages().empty());

    layer_.AnswerInput(dsn_);
    window_.OnRebuildIds();
    ASSERT_EQ(layer_.Messages().size(), 1u);
    EXPECT_NE(layer_.Messages()[0].find("counter now 701"), std::string::npos) << layer_.Messages()[0];

    layer_.AnswerInput("NoSuchSource");
    // RunCommand returns true even though the rebuild fails: the command was handled, and the
    // error reaches the user as a second message.
    EXPECT_TRUE(window_.RunCommand(int(CommandId::RebuildIds)));
    ASSERT_EQ(layer_.Messages().size(), 2u);
    EXPECT_NE(layer_.Messages()[1].find("Rebuild record keys failed"), std::string::npos) << layer_.Messages()[1];
    EXPECT_NE(layer_.Messages()[1].find("NoSuchSource"), std::string::npos) << layer_.Messages()[1];
}

}  // namespace
