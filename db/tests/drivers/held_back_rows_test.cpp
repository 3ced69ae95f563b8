// Rows of inserts held back in a transaction and sent together in arrays:
// they store exactly what inserts sent one by one store, in their order,
// before any other statement reads the table; and one failing row leaves
// the transaction unable to commit, so nothing of it is stored.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/deferred_inserts.h"
#include "db/except_db.h"
#include "db/odbc_handles.h"
#include "db/odbc_db.h"
#include "db/odbc_table.h"
#include "db/vdb_mgr.h"
#include "db/tests/support/query_text.h"
#include "tests/support/test_dsn.h"
#include "tests/support/test_env.h"

namespace {

class HeldBackRowsTest : public testing::Test {
protected:
    void SetUp() override {
        if (velmor_test::TestDriver() != "postgres")
            GTEST_SKIP() << "rows are held back on PostgreSQL only";
        // The level the reload's batches run at: a failed statement aborts
        // the transaction.
        dsn_ = testing::UnitTest::GetInstance()->current_test_info()->name();
        dsn_ = dsn_.substr(0, 24);
        velmor_test::MakeTestDsn(dsn_, {{"Protocol", "7.4-0"}});
        db_ = OpenDatabase(dsn_);
        for (const char *table : {"held", "plain"})
            db_->DoSql((std::string("CREATE TABLE ") + table +
                        " (k INTEGER PRIMARY KEY, v VARCHAR(6000), n NUMERIC(14,4), t TIMESTAMP, d DOUBLE PRECISION, "
                        "b BIGINT, y BYTEA)")
                           .c_str());
    }
    std::string Query(const std::string &sql) { return velmor_test::QueryText(*db_, sql); }

    VdbMgr mgr_;
    std::string dsn_;
    Ptr<OdbcDb> db_;
};

// Rows of every shape the insert binds: texts short, long and too long to
// hold back, texts that a driver quoting values itself must escape,
// numbers of other scales, both ends of the integers, doubles to the last
// digit, bytes of every kind, left-out values, time stamps, and more rows
// than go in one array.
std::vector<std::string> MixedRows() {
    std::vector<std::string> rows = {
        "k=1&v=a&n=1&t=2025-01-02 03:04:05",
        "k=2&v=" + std::string(300, 'b') + "&n=-12.3456",
        "k=3&v=&n=0.5",
        "k=4&v=" + std::string(5000, 'c') + "&n=7",
        "k=5&n=99999999.9999&t=2025-12-31 23:59:59.123456",
        "k=6&v=d&n=2.25",
        "k=7&v=e&n=-3.125",
        "k=8&v=f",
    };
    // Same columns row after row, so they go together.
    const char *const texts[] = {"O%27Brien",       "back%5Cslash",   "%27%29%3B+DROP+TABLE+held%3B+--",
                                 "caf%C3%A9+%E2%82%AC", "%25+and+_",      "%22quoted%22",
                                 "tab%09and%0Aline", "%3F+%24+%3A1"};
    const char *const doubles[] = {"0.1", "-0", "1.7976931348623157e308", "5e-324", "2.2250738585072014e-308",
                                   "123456789012345.67"};
    const char *const integers[] = {"-9223372036854775808", "9223372036854775807", "0", "-1"};
    const char *const bytes[] = {"%01%02%FF", "%27%5C%27", "x", "%C3%28"};
    for (int k = 100; k < 700; ++k)
        rows.push_back("k=" + std::to_string(k) + "&v=" + texts[k % 8] + std::to_string(k) + "&n=" +
                       std::to_string(k) + "." + std::to_string(k % 10) + "&t=2025-01-0" + std::to_string(1 + k % 9) +
                       " 03:04:05." + std::to_string(k) + "&d=" + doubles[k % 6] + "&b=" + integers[k % 4] +
                       "&y=" + bytes[k % 4]);
    return rows;
}

TEST_F(HeldBackRowsTest, StoreWhatRowsSentOneByOneStoreInTheirOrder) {
    const std::vector<std::string> rows = MixedRows();
    {
        ODBCTable plain(db_.Get(), "plain");
        Trx trx(*db_);
        for (const std::string &row : rows)
            plain.InsertText(row.c_str());
        trx.Commit();
    }
    {
        ODBCTable held(db_.Get(), "held");
        Trx trx(*db_);
        CDBC &connection = db_->Connection();
        connection.SetDefersInserts(true);
        bool heldAny = false;
        for (size_t i = 0; i < rows.size(); ++i) {
            held.InsertText(rows[i].c_str());
            heldAny = heldAny || connection.Deferred();
            // Another statement reads the table: the rows before it are there.
            if (i == 2 || i == 150) {
                EXPECT_EQ(Query("SELECT COUNT(*) FROM held"), std::to_string(i + 1));
            }
        }
        EXPECT_TRUE(heldAny) << "no row was held back";
        trx.Commit();
        connection.SetDefersInserts(false);
    }
    EXPECT_EQ(Query("SELECT COUNT(*) FROM held"), std::to_string(rows.size()));
    for (const char *sql : {"SELECT COUNT(*) FROM (SELECT * FROM held EXCEPT SELECT * FROM plain) d",
                            "SELECT COUNT(*) FROM (SELECT * FROM plain EXCEPT SELECT * FROM held) d"})
        EXPECT_EQ(Query(sql), "0") << sql;
}

// A row that fails among held-back ones (a key already there, a text in a
// number column), sent before another statement or at the commit: the
// commit refuses, nothing of the transaction is stored, and the
// connection goes on with the next transaction.
TEST_F(HeldBackRowsTest, AFailingRowFailsTheCommitAndStoresNothing) {
    db_->DoSql("INSERT INTO held (k) VALUES (1)");
    struct Case {
        const char *bad;
        bool readBetween;  // another statement comes before the commit
    };
    for (const Case &c : {Case{"k=1&v=again&n=1", false}, Case{"k=1&v=again&n=1", true},
                          Case{"k=55&v=x&n=abc", false}}) {
        SCOPED_TRACE(std::string(c.bad) + (c.readBetween ? ", read between" : ""));
        ODBCTable held(db_.Get(), "held");
        {
            Trx trx(*db_);
            db_->Connection().SetDefersInserts(true);
            for (int k = 10; k < 20; ++k)
                held.InsertText(("k=" + std::to_string(k) + "&v=x&n=1").c_str());
            held.InsertText(c.bad);
            EXPECT_TRUE(db_->Connection().Deferred()) << "the row was not held back";
            for (int k = 20; k < 30; ++k)
                held.InsertText(("k=" + std::to_string(k) + "&v=x&n=1").c_str());
            if (c.readBetween) {
                EXPECT_THROW(Query("SELECT COUNT(*) FROM held"), ExceptDb);
            }
            EXPECT_THROW(trx.Commit(), ExceptDb);
        }
        db_->Connection().SetDefersInserts(false);
        EXPECT_EQ(Query("SELECT COUNT(*) FROM held"), "1");
        Trx next(*db_);
        held.InsertText("k=2&v=next");
        next.Commit();
        EXPECT_EQ(Query("SELECT COUNT(*) FROM held"), "2");
        db_->DoSql("DELETE FROM held WHERE k = 2");
    }
}

// Switching autocommit on commits the open transaction: with held-back
// rows that fail, it is refused like a commit, and nothing of the
// transaction is stored. Rows held before others are sent, never dropped.
TEST_F(HeldBackRowsTest, AutocommitOnWithFailingRowsIsRefusedAndStoresNothing) {
    db_->DoSql("INSERT INTO held (k) VALUES (1)");
    SQLRETURN code = SQL_SUCCESS;
    std::string text;
    std::unique_ptr<CDBC> connection = CDBC::Connect(VdbMgr::OdbcEnvironment(), dsn_, code, text);
    ASSERT_TRUE(connection) << text;
    ASSERT_TRUE(OdbcSucceeded(connection->SetOption(SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF)));
    connection->SetDefersInserts(true);
    ASSERT_TRUE(connection->DefersInserts());
    const std::string sql = "INSERT INTO held (k) VALUES (?)";
    std::unique_ptr<CSTMT> st = CSTMT::Create(*connection);
    ASSERT_TRUE(OdbcSucceeded(st->Prepare(sql.c_str())));
    auto hold = [&](std::initializer_list<const char *> keys) {
        auto rows = std::make_unique<DeferredInserts>(*st, sql);
        for (const char *key : keys) {
            DeferredInserts::Row row;
            row.Add(SQL_C_CHAR, SQL_INTEGER, 10, 0, key, SQLLEN(std::strlen(key)));
            rows->Add(std::move(row));
        }
        connection->HoldBack(std::move(rows));
    };
    hold({"10", "11"});
    hold({"12", "1", "13"});  // the first two go before these: 1 is there already
    EXPECT_FALSE(OdbcSucceeded(connection->SetOption(SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON)));
    EXPECT_EQ(Query("SELECT COUNT(*) FROM held"), "1");
    // Rows held before others that all succeed are all stored.
    hold({"20", "21"});
    hold({"22"});
    EXPECT_TRUE(OdbcSucceeded(connection->SetOption(SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON)));
    EXPECT_EQ(Query("SELECT string_agg(k::text, ' ' ORDER BY k) FROM held"), "1 20 21 22");
}

}  // namespace
