// A script's query loop sees every row or an error: a failed fetch, and
// work inside the loop that closes the loop's cursor, never pass for the
// end of the rows.
#include <gtest/gtest.h>

#include <string>

#include "db/db_cache.h"
#include "db/field_str_value.h"
#include "db/odbc_db.h"
#include "db/rrid.h"
#include "db/vdb_mgr.h"
#include "db/tests/support/query_text.h"
#include "script_lib/tests/run_script.h"
#include "tests/support/test_dsn.h"

namespace {

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

constexpr int kRows = 3000;

// Fills Items with kRows rows in one transaction.
void FillItems(OdbcDb &db) {
    db.DoSql("CREATE TABLE Items (RK VARCHAR(15) PRIMARY KEY, Qty INTEGER)");
    Trx trx(db);
    for (int i = 0; i < kRows; ++i)
        db.DoSql(("INSERT INTO Items (RK, Qty) VALUES ('K" + std::to_string(10000 + i) + "', " + std::to_string(i) +
                  ")")
                     .c_str());
    trx.Commit();
}

class QueryLoopTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // Without server cursors (a data source made by someone else), the
        // PostgreSQL driver reads each result whole at execution.
        velmor_test::DsnAttributes extra;
        if (velmor_test::TestDriver() == "postgres" && !GetParam())
            extra = {{"UseDeclareFetch", "0"}};
        dsn_ = std::string("loop_") + testing::UnitTest::GetInstance()->current_test_info()->name();
        dsn_ = dsn_.substr(0, 28);
        velmor_test::MakeTestDsn(dsn_, extra);
        db_ = OpenDatabase(dsn_);
        RRID::ForgetDatabase(dsn_);
        FillItems(*db_);
    }
    void TearDown() override {
        db_ = Ptr<OdbcDb>();
        RRID::ForgetDatabase(dsn_);
    }
    std::string Script(const std::string &source) {
        std::string vars;
        AppendFieldStrValue(vars, "db", dsn_);
        return script_test::RunScript(source, vars).Text();
    }

    DbCacheInit cache_;
    VdbMgr mgr_;
    DbCacheFlushGuard flush_;
    std::string dsn_;
    Ptr<OdbcDb> db_;
};

// At row 1000 the loop's body does work that fails or rolls back, and
// goes on: the loop counts every row, or the script ends with an error.
TEST_P(QueryLoopTest, WorkInsideTheLoopNeverEndsItEarly) {
    struct Case {
        const char *name;
        const char *work;
    } cases[] = {
        {"a caught failed posting",
         "try { var m = new FieldMap(); m.Set('RK', 'K10001'); m.InsertRecord(db, 'Items'); } catch (e) {}"},
        {"a caught failed DoSql", "try { new Db(db).DoSql('INSERT INTO Missing VALUES (1)'); } catch (e) {}"},
        {"a transaction dropped uncommitted",
         "var t = new Db(db).BeginTransaction(); new Db(db).DoSql(\"UPDATE Items SET Qty = 0 WHERE RK = 'K10000'\"); "
         "t = 0;"},
        {"a committed posting",
         "var m = new FieldMap(); m.Set('RK', 'K10002'); m.Set('Qty', 5); m.UpdateRecord(db, 'Items');"},
    };
    for (const Case &c : cases) {
        const std::string got = Script(std::string("var q = new Query(db, 'SELECT RK FROM Items ORDER BY RK'); var n = 0;"
                                                   "while (!q.AtEnd()) { n++; if (n == 1000) { ") +
                                       c.work + " } q.Next(); } return n;");
        EXPECT_TRUE(got == std::to_string(kRows) || Contains(got, "error")) << c.name << " gave " << got;
    }
}

// Failures in a loop that read its rows to the end are no error.
TEST_P(QueryLoopTest, ACompleteLoopWithFailuresInsideEndsNormally) {
    EXPECT_EQ(Script("var q = new Query(db, \"SELECT RK FROM Items WHERE Qty < 50 ORDER BY RK\"); var n = 0;"
                     "while (!q.AtEnd()) { n++; try { new Db(db).DoSql('INSERT INTO Missing VALUES (1)'); } catch (e) {}"
                     "q.Next(); } return n;"),
              "50");
    // The whole result is read before the failure.
    EXPECT_EQ(Script("var q = new Query(db, 'SELECT RK FROM Items ORDER BY RK'); var n = 0;"
                     "while (!q.AtEnd()) { n++; q.Next(); }"
                     "try { new Db(db).DoSql('INSERT INTO Missing VALUES (1)'); } catch (e) {}"
                     "q.Next(); return ToText(n) + ' ' + ToText(q.AtEnd());"),
              "3000 true");
}

// The server restarts while a loop reads through a server cursor: the
// next fetch fails and says so; the loop never ends as if complete.
TEST(QueryLoopRestart, AFetchThatFailsRaises) {
    if (velmor_test::TestDriver() != "postgres")
        GTEST_SKIP() << "a SQLite data source is a file and never goes away";
    velmor_test::OwnPgServer server;
    server.MakeDsn("loop_restart");
    DbCacheInit cache;
    VdbMgr mgr;
    DbCacheFlushGuard flush;
    Ptr<VelmorDb> db = DbCache::GetDatabase("loop_restart");
    FillItems(dynamic_cast<OdbcDb &>(*db));
    Ptr<DbQuery<RecSet>> q = DbCache::Query("loop_restart", "SELECT RK FROM Items ORDER BY RK");
    RecSet &rows = q->RecordSet();
    int n = 0;
    try {
        for (; rows.HasRow(); rows.Next())
            if (++n == 1000)
                server.Down(), server.Up();
        ADD_FAILURE() << "the loop ended after " << n << " rows without an error";
    } catch (const ExceptDb &e) {
        EXPECT_TRUE(Contains(e.Why(), "could not be read on")) << e.Why();
    }
    EXPECT_LT(n, kRows);
    EXPECT_FALSE(rows.HasRow());
}

// A call that meets another connection's lock waits and tries again, the
// same for every script database call: the pause between tries here lets
// the other connection go.
TEST(LockWaits, EveryCallTriesAgainAfterALock) {
    DbCacheInit cache;
    VdbMgr mgr;
    DbCacheFlushGuard flush;
    const bool sqlite = velmor_test::TestDriver() == "sqlite";
    struct Case {
        const char *name;
        const char *lock;    // what the other connection holds
        const char *script;  // what meets it
    } cases[] = {
        {"DoSql", "UPDATE Items SET Qty = 9 WHERE RK = 'A1'",
         "new Db(db).DoSql(\"UPDATE Items SET Qty = 2 WHERE RK = 'A1'\"); return 'done';"},
        {"UpdateRecord", "UPDATE Items SET Qty = 9 WHERE RK = 'A1'",
         "var m = new FieldMap(); m.Set('RK', 'A1'); m.Set('Qty', 2); m.UpdateRecord(db, 'Items'); return 'done';"},
        {"UpdateRecord in a transaction", "UPDATE Items SET Qty = 9 WHERE RK = 'A1'",
         "var t = new Db(db).BeginTransaction(); var m = new FieldMap(); m.Set('RK', 'A1'); m.Set('Qty', 2);"
         "m.UpdateRecord(db, 'Items'); t.Commit(); return 'done';"},
        {"InsertRecord", "INSERT INTO Items (RK, Qty) VALUES ('L1', 9)",
         "var m = new FieldMap(); m.Set('RK', 'L1'); m.Set('Qty', 2); m.InsertRecord(db, 'Items'); return 'done';"},
        {"DeleteRecord", "UPDATE Items SET Qty = 9 WHERE RK = 'A1'",
         "var m = new FieldMap(); m.Set('RK', 'A1'); m.DeleteRecord(db, 'Items'); return 'done';"},
        {"Query", sqlite ? nullptr : "UPDATE Items SET Qty = 9 WHERE RK = 'A1'",
         "if (new Query(db, \"SELECT Qty FROM Items WHERE RK = 'A1' FOR UPDATE\").AtEnd()) return 'none'; return 'done';"},
    };
    int n = 0;
    for (const Case &c : cases) {
        if (!c.lock)
            continue;  // a SQLite reader never waits for a writer (WAL)
        const std::string dsn = "lock_" + std::to_string(++n);
        velmor_test::MakeTestDsn(dsn);
        const std::string other = dsn + "_other";
        velmor_test::CopyDsn(dsn, other);
        {
            Ptr<OdbcDb> db = OpenDatabase(dsn);
            RRID::ForgetDatabase(dsn);
            db->DoSql("CREATE TABLE Items (RK VARCHAR(15) PRIMARY KEY, Qty INTEGER)");
            db->DoSql("INSERT INTO Items (RK, Qty) VALUES ('A1', 1)");
        }
        Ptr<OdbcDb> holder = OpenDatabase(other);
        auto held = std::make_unique<Trx>(*holder);
        holder->DoSql(c.lock);
        int pauses = 0;
        ScopedRetrySleeper sleeper([&](int) {
            ++pauses;
            held.reset();  // the other connection rolls back and lets go
        });
        std::string vars;
        AppendFieldStrValue(vars, "db", dsn);
        EXPECT_EQ(script_test::RunScript(c.script, vars).Text(), "done") << c.name;
        EXPECT_EQ(pauses, 1) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cursors, QueryLoopTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &p) { return p.param ? "ServerCursor" : "WholeResult"; });

}  // namespace
