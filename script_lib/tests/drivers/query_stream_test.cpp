// A script's query that only moves forward reads its rows one at a time
// where it can, and gives exactly what a query read whole at execution
// gives: the same values, types and names, the same end, the rows as they
// were at execution whatever is posted during the loop, and every move.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/db_cache.h"
#include "db/field_str_value.h"
#include "db/odbc_db.h"
#include "db/rrid.h"
#include "db/vdb_mgr.h"
#include "script_lib/tests/run_script.h"
#include "tests/support/test_dsn.h"

namespace {

constexpr int kRows = 300;

bool Sqlite() { return velmor_test::TestDriver() == "sqlite"; }

// One row as text: each value's name, type and bytes, NULL apart from empty.
std::string RowText(RecSet &rows) {
    if (!rows.HasRow())
        return "<none>";
    std::string out;
    for (const Ptr<FieldValueBase> &v : rows.GetRow()) {
        out += v->GetField().Name() + ":" + std::to_string(v->GetField().SqlType()) + "=";
        out += v->IsNull() ? std::string("NULL") : "[" + std::string(v->View()) + "]";
        out += ";";
    }
    return out;
}

std::string ColumnsText(RecSet &rows) {
    FieldList fields;
    rows.GetColumns(fields);
    std::string out;
    for (const Ptr<Field> &f : fields)
        out += f->Name() + ":" + std::to_string(f->SqlType()) + ":" + std::to_string(f->Size()) + ":" +
               f->DriverTypeName() + ";";
    return out;
}

class QueryStreamTest : public testing::Test {
protected:
    void SetUp() override { Open({}); }
    void TearDown() override {
        db_ = Ptr<OdbcDb>();
        RRID::ForgetDatabase(dsn_);
    }
    void Open(const velmor_test::DsnAttributes &extra) {
        dsn_ = std::string("qs_") + testing::UnitTest::GetInstance()->current_test_info()->name();
        dsn_ = dsn_.substr(0, 28);
        velmor_test::MakeTestDsn(dsn_, extra);
        db_ = OpenDatabase(dsn_);
        RRID::ForgetDatabase(dsn_);
        db_->DoSql(
            "CREATE TABLE Items (RK VARCHAR(15) PRIMARY KEY, Qty INTEGER, Price DOUBLE PRECISION, Note VARCHAR(40), "
            "D DATE, TS TIMESTAMP, Pic " +
            std::string(Sqlite() ? "BLOB" : "BYTEA") + ")");
        Trx trx(*db_);
        for (int i = 0; i < kRows; ++i) {
            const std::string n = std::to_string(i);
            // Every seventh row holds NULLs; blobs hold a zero byte.
            const bool nulls = i % 7 == 3;
            db_->DoSql("INSERT INTO Items VALUES ('K" + std::to_string(10000 + i) + "', " + (nulls ? "NULL" : n) +
                       ", " + (nulls ? "NULL" : n + ".25") + ", " + (nulls ? "NULL" : i % 5 ? "'n" + n + "'" : "''") +
                       ", " + (nulls ? "NULL" : "'2024-02-29'") + ", " + (nulls ? "NULL" : "'2024-02-29 23:59:58'") +
                       ", " + (nulls ? "NULL" : Sqlite() ? "x'00ff" + std::string(i % 2 ? "41" : "") + "'" :
                                                           "'\\x00ff" + std::string(i % 2 ? "41" : "") + "'::bytea") +
                       ")");
        }
        trx.Commit();
    }
    // Statements open on the shared connection (a query read whole holds one).
    int SharedStatements() { return db_->Connection().LiveStatements(); }
    // Another connection's committed change, made while the loop runs.
    void CommitElsewhere(const std::string &sql) {
        SQLRETURN code = SQL_SUCCESS;
        std::string text;
        std::unique_ptr<CDBC> other = CDBC::Connect(VdbMgr::OdbcEnvironment(), dsn_, code, text);
        ASSERT_TRUE(other) << text;
        std::unique_ptr<CSTMT> st = CSTMT::Create(*other);
        ASSERT_TRUE(OdbcSucceeded(st->ExecDirect(sql.c_str()))) << ExceptOdbcDb(SQL_ERROR, other.get(), st.get()).Why();
    }
    std::string Script(const std::string &source) { return script_test::RunOnDatabase(source, dsn_); }

    DbCacheInit cache_;
    VdbMgr mgr_;
    DbCacheFlushGuard flush_;
    std::string dsn_;
    Ptr<OdbcDb> db_;
};

// Every whole read and the cursor it is compared with, row by row.
void ExpectSameRows(RecSet &whole, RecSet &rows) {
    const std::string columns = ColumnsText(whole);
    EXPECT_EQ(ColumnsText(rows), columns);
    std::vector<std::string> expected, got;
    for (; whole.HasRow(); whole.Next())
        expected.push_back(RowText(whole));
    for (; rows.HasRow(); rows.Next())
        got.push_back(RowText(rows));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(ColumnsText(rows), columns);
    rows.Next();
    EXPECT_FALSE(rows.HasRow());
    EXPECT_EQ(RowText(rows), "<none>");
}

// A forward loop gives every row as the whole read gives it: names, types,
// NULLs, empty texts, blobs with zero bytes, dates, and the same end.
TEST_F(QueryStreamTest, AForwardLoopReadsWhatTheWholeReadReads) {
    const char *all = "SELECT RK, Qty, Price, Note, D, TS, Pic FROM Items ORDER BY RK";
    // A double of 17 digits, a text beyond ASCII and a long blob.
    db_->DoSql(std::string("UPDATE Items SET Price = 0.30000000000000004, Note = '\xc3\xbc" "n\xc3\xaf" "code', Pic = ") +
               (Sqlite() ? "randomblob(100000)" : "decode(repeat('00ab', 50000), 'hex')") + " WHERE RK = 'K10001'");
    {
        RecSet whole(*db_, all);
        Ptr<DbQuery<RecSet>> q = DbCache::Query(dsn_, all);
        if (Sqlite()) {
            EXPECT_EQ(SharedStatements(), 1) << "only the whole read is on the shared connection";
        }
        ExpectSameRows(whole, q->RecordSet());
    }
    // Computed columns: the SQLite driver types them from their values
    // only when it reads a result whole, so such a query is read whole.
    const char *computed = "SELECT RK, Qty * 2 AS Twice, NULL AS NoValue, COUNT(*) AS N, MAX(Price) AS P FROM Items "
                           "GROUP BY RK, Qty ORDER BY RK";
    {
        RecSet whole(*db_, computed);
        Ptr<DbQuery<RecSet>> q = DbCache::Query(dsn_, computed);
        ExpectSameRows(whole, q->RecordSet());
    }

    // An empty result ends at once and still names its columns.
    Ptr<DbQuery<RecSet>> none = DbCache::Query(dsn_, "SELECT RK, Qty FROM Items WHERE Qty < 0");
    EXPECT_FALSE(none->RecordSet().HasRow());
    EXPECT_EQ(ColumnsText(none->RecordSet()).substr(0, 3), Sqlite() ? "RK:" : "rk:");
    // A query that fails raises as before.
    EXPECT_THROW(DbCache::Query(dsn_, "SELECT Missing FROM Items"), ExceptOdbcDb);
}

// Postings inside the loop, on the script's connection, succeed while
// another connection commits; the loop sees the rows as at execution.
TEST_F(QueryStreamTest, PostingsInsideTheLoopSucceedWhileOthersCommit) {
    Ptr<DbQuery<RecSet>> q = DbCache::Query(dsn_, "SELECT RK, Qty FROM Items ORDER BY RK");
    RecSet &rows = q->RecordSet();
    int n = 0;
    std::string qtyOf200;
    for (; rows.HasRow(); rows.Next()) {
        const std::string rk = FieldValueText(*rows.GetRow()[0]);
        if (rk == "K10200")
            qtyOf200 = FieldValueText(*rows.GetRow()[1]);
        if (++n == 10)
            CommitElsewhere("INSERT INTO Items (RK, Qty) VALUES ('K20000', 1)");
        if (n == 20)
            CommitElsewhere("UPDATE Items SET Qty = -1 WHERE RK = 'K10200'");
        if (n % 50 == 0) {
            Trx trx(*db_);
            db_->DoSql("UPDATE Items SET Note = 'trx' WHERE RK = '" + rk + "'");
            trx.Commit();
        } else {
            db_->DoSql("UPDATE Items SET Note = 'done' WHERE RK = '" + rk + "'");
        }
    }
    EXPECT_EQ(n, kRows);
    EXPECT_EQ(qtyOf200, "200");
    // Every posting was stored.
    RecSet check(*db_, "SELECT COUNT(*) FROM Items WHERE Note IN ('done', 'trx')");
    EXPECT_EQ(FieldValueText(*check.GetRow()[0]), std::to_string(kRows));

    // The next query, on the connection the last one read on, sees what
    // was committed since.
    q = Ptr<DbQuery<RecSet>>();
    CommitElsewhere("INSERT INTO Items (RK, Qty) VALUES ('K20001', 1)");
    int after = 0;
    q = DbCache::Query(dsn_, "SELECT RK FROM Items");
    for (RecSet &again = q->RecordSet(); again.HasRow(); again.Next())
        ++after;
    EXPECT_EQ(after, kRows + 2);
    q = Ptr<DbQuery<RecSet>>();

    // The same through a script, posting with UpdateRecord.
    const std::string got =
        Script("var q = new Query(db, 'SELECT RK FROM Items ORDER BY RK'); var n = 0;"
               "while (!q.AtEnd()) { var m = new FieldMap(); m.Set('RK', q.RowMap().Get('RK')); m.Set('Note', 'again');"
               "  m.UpdateRecord(db, 'Items'); n++; q.Next(); }"
               "return n;");
    EXPECT_EQ(got, std::to_string(kRows + 2));
}

// A move back after reading forward finds the row the whole read would:
// the rows as they were at execution, whatever was changed since.
TEST_F(QueryStreamTest, EveryMoveLandsWhereTheWholeReadLands) {
    const char *sql = "SELECT RK, Qty FROM Items ORDER BY RK";
    enum class Move { Next, Prior, First, Last, MoveTo, Skip };
    struct Step {
        Move move;
        int32_t n;
    };
    const std::vector<std::vector<Step>> runs = {
        {{Move::Next, 0}, {Move::Next, 0}, {Move::MoveTo, 2}, {Move::Next, 0}},
        {{Move::MoveTo, 150}, {Move::MoveTo, 151}, {Move::MoveTo, 40}, {Move::Prior, 0}},
        {{Move::MoveTo, 5000}, {Move::Prior, 0}, {Move::Next, 0}, {Move::Next, 0}},
        {{Move::MoveTo, kRows}, {Move::Next, 0}, {Move::Next, 0}, {Move::Prior, 0}, {Move::MoveTo, 1}},
        {{Move::Next, 0}, {Move::First, 0}, {Move::Last, 0}, {Move::Skip, -3}},
        {{Move::MoveTo, 0}, {Move::Next, 0}},
        {{Move::Skip, 4}, {Move::Prior, 0}},
    };
    auto apply = [](RecSet &r, const Step &s) {
        switch (s.move) {
        case Move::Next: r.Next(); break;
        case Move::Prior: r.Prior(); break;
        case Move::First: r.First(); break;
        case Move::Last: r.Last(); break;
        case Move::MoveTo: r.MoveTo(s.n); break;
        case Move::Skip: r.Skip(s.n); break;
        }
    };
    for (size_t i = 0; i < runs.size(); ++i) {
        RecSet whole(*db_, sql);
        Ptr<DbQuery<RecSet>> q = DbCache::Query(dsn_, sql);
        // Changed after execution: neither read sees it.
        db_->DoSql("UPDATE Items SET Qty = -5 WHERE RK IN ('K10001', 'K10039', 'K10149', 'K10299')");
        db_->DoSql("DELETE FROM Items WHERE RK = 'K10002'");
        for (size_t k = 0; k < runs[i].size(); ++k) {
            apply(whole, runs[i][k]);
            apply(q->RecordSet(), runs[i][k]);
            EXPECT_EQ(RowText(q->RecordSet()), RowText(whole)) << "run " << i << " step " << k;
        }
        whole.Close();
        q = Ptr<DbQuery<RecSet>>();
        db_->DoSql("DELETE FROM Items");
        db_->DoSql("INSERT INTO Items (RK, Qty) WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s "
                   "WHERE n < 299) SELECT 'K' || CAST(10000 + n AS VARCHAR(10)), n FROM s");
    }
    // The script's MoveTo back, after reading on.
    EXPECT_EQ(Script("var q = new Query(db, 'SELECT RK FROM Items ORDER BY RK'); var n = 0;"
                     "while (!q.AtEnd()) { n++; q.Next(); }"
                     "q.MoveTo(7); var a = q.RowMap().Get('RK'); q.Next(); return ToText(n) + ' ' + a + ' ' + "
                     "q.RowMap().Get('RK');"),
              std::to_string(kRows) + " K10007 K10008");
}

// Inside a transaction, and after a direct BEGIN, the loop sees the
// script's uncommitted rows; temporary tables and a database without
// write-ahead logging read as before.
TEST_F(QueryStreamTest, UncommittedWorkTempTablesAndOtherJournalsAreSeen) {
    EXPECT_EQ(Script("var d = new Db(db); var t = d.BeginTransaction();"
                     "d.DoSql(\"INSERT INTO Items (RK, Qty) VALUES ('K30000', 1)\");"
                     "var q = new Query(db, 'SELECT RK FROM Items ORDER BY RK'); var n = 0; var last = '';"
                     "while (!q.AtEnd()) { n++; last = q.RowMap().Get('RK'); q.Next(); }"
                     "return ToText(n) + ' ' + last;"),
              std::to_string(kRows + 1) + " K30000");
    // Dropped uncommitted: gone again.
    db_->DoSql("BEGIN");
    db_->DoSql("INSERT INTO Items (RK, Qty) VALUES ('K30001', 1)");
    {
        Ptr<DbQuery<RecSet>> q = DbCache::Query(dsn_, "SELECT COUNT(*) FROM Items");
        EXPECT_EQ(FieldValueText(*q->RecordSet().GetRow()[0]), std::to_string(kRows + 1));
    }
    db_->DoSql("ROLLBACK");
    db_->DoSql(Sqlite() ? "CREATE TEMP TABLE Scratch (A INTEGER)" : "CREATE TEMP TABLE Scratch (A INTEGER)");
    db_->DoSql("INSERT INTO Scratch VALUES (7)");
    {
        Ptr<DbQuery<RecSet>> q = DbCache::Query(dsn_, "SELECT A FROM Scratch");
        ASSERT_TRUE(q->RecordSet().HasRow());
        EXPECT_EQ(FieldValueText(*q->RecordSet().GetRow()[0]), "7");
    }
}

// A statement that writes, sent as a query, never reports rows of a change
// that is then rolled back: it runs on the script's own connection, where
// the change is kept, or the script ends with an error.
TEST_F(QueryStreamTest, AWritingStatementSentAsAQueryIsKeptOrFails) {
    const std::string got =
        Script("var q = new Query(db, \"INSERT INTO Items (RK, Qty) VALUES ('K40000', 4) RETURNING RK\");"
               "return q.RowMap().Get('RK');");
    Ptr<DbQuery<RecSet>> q = DbCache::Query(dsn_, "SELECT Qty FROM Items WHERE RK = 'K40000'");
    if (got == "K40000") {
        ASSERT_TRUE(q->RecordSet().HasRow()) << "the script read the key of a row that was lost";
        EXPECT_EQ(FieldValueText(*q->RecordSet().GetRow()[0]), "4");
    } else {
        EXPECT_EQ(got.rfind("error", 0), 0u) << got;
    }
}

TEST(QueryStreamJournal, ARollbackJournalReadsWholeAndPostsInsideTheLoop) {
    if (!Sqlite())
        GTEST_SKIP() << "a journal mode of SQLite";
    DbCacheInit cache;
    VdbMgr mgr;
    DbCacheFlushGuard flush;
    velmor_test::MakeTestDsn("qs_journal", {{"JournalMode", "DELETE"}});
    Ptr<OdbcDb> db = OpenDatabase("qs_journal");
    db->DoSql("PRAGMA journal_mode = DELETE");
    db->DoSql("CREATE TABLE Items (RK VARCHAR(15) PRIMARY KEY, Qty INTEGER)");
    for (int i = 0; i < 20; ++i)
        db->DoSql("INSERT INTO Items VALUES ('K" + std::to_string(10 + i) + "', " + std::to_string(i) + ")");
    Ptr<DbQuery<RecSet>> q = DbCache::Query("qs_journal", "SELECT RK FROM Items ORDER BY RK");
    EXPECT_EQ(db->Connection().LiveStatements(), 1) << "read whole on the shared connection";
    int n = 0;
    for (RecSet &rows = q->RecordSet(); rows.HasRow(); rows.Next(), ++n)
        db->DoSql("UPDATE Items SET Qty = Qty + 1 WHERE RK = '" + FieldValueText(*rows.GetRow()[0]) + "'");
    EXPECT_EQ(n, 20);
    q = Ptr<DbQuery<RecSet>>();
    db = Ptr<OdbcDb>();
}

}  // namespace
