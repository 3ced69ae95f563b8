// The database layer on the real drivers: connecting by DSN, shared
// connections, nested transactions, errors with their diagnostics, lock
// waits with retries, and lost connections.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "db/odbc_db.h"
#include "db/vdb_mgr.h"
#include "db/tests/support/query_text.h"
#include "tests/support/test_dsn.h"
#include "tests/support/test_env.h"

namespace {

using velmor_test::TestDriver;

class DbTest : public testing::Test {
protected:
    // A fresh database under a DSN named after the test.
    std::string MakeDsn(const std::string &suffix = "", const velmor_test::DsnAttributes &extra = {}) {
        // Short enough for a copy's name ("_w" added) to stay a valid DSN.
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        name = name.substr(0, 24) + suffix;
        velmor_test::MakeTestDsn(name, extra);
        return name;
    }

    static bool Postgres() { return TestDriver() == "postgres"; }

    static std::string Query(OdbcDb &db, const std::string &sql) { return velmor_test::QueryText(db, sql); }

    VdbMgr mgr_;
};

TEST_F(DbTest, DatabasesOfOneNameShareOneCountedConnection) {
    std::string dsn = MakeDsn();
    {
        Ptr<OdbcDb> a = OpenDatabase(dsn);
        std::string upper = dsn;
        for (char &c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        Ptr<OdbcDb> b = OpenDatabase(upper);
        EXPECT_NE(a.Get(), b.Get());
        Dbc *dbc = Dbc::Find(dsn);
        ASSERT_NE(dbc, nullptr);
        EXPECT_EQ(dbc->Users(), 2);
        EXPECT_EQ(&a->Connection(), &b->Connection());
        EXPECT_EQ(a->GetDialect().Kind(), Postgres() ? DialectKind::Postgres : DialectKind::Sqlite);
        if (Postgres()) {
            EXPECT_EQ(Query(*a, "SHOW lock_timeout"), "1s") << "the session set-up ran";
        }
        b = Ptr<OdbcDb>();
        EXPECT_EQ(dbc->Users(), 1);
        EXPECT_EQ(Query(*a, "SELECT 1"), "1");
    }
    EXPECT_EQ(Dbc::Find(dsn), nullptr);
}

TEST_F(DbTest, KeepOpenHandsOutOneObjectPerName) {
    std::string dsn = MakeDsn();
    SetKeepDatabasesOpen(true);
    Ptr<OdbcDb> a = OpenDatabase(dsn);
    std::string other = dsn;
    other[0] = static_cast<char>(std::islower(static_cast<unsigned char>(other[0])) ? std::toupper(other[0])
                                                                                  : std::tolower(other[0]));
    Ptr<OdbcDb> b = OpenDatabase(other);
    EXPECT_EQ(a.Get(), b.Get());
    CloseAllDatabases();
    SetKeepDatabasesOpen(false);
    EXPECT_EQ(Dbc::Find(dsn)->Users(), 1) << "objects still held stay usable";
    EXPECT_EQ(Query(*a, "SELECT 2"), "2");
}

TEST_F(DbTest, UnknownAndUnsafeNamesAreRefused) {
    try {
        OpenDatabase("no_such_source");
        FAIL() << "opened a data source that does not exist";
    } catch (const ExceptOdbcDb &e) {
        EXPECT_EQ(e.Code(), -1);
        EXPECT_NE(e.Why().find("no_such_source"), std::string::npos);
    }
    EXPECT_EQ(Dbc::Find("no_such_source")->Users(), 0) << "a failed connect adds no user";

    // Each would make the driver manager open a database of the caller's
    // choosing if it reached the connection text.
    std::string dsn = MakeDsn();
    std::string evil = velmor_test::PrivateDir() + "/evil.sqlite";
    for (const std::string &name :
         {dsn + ";DRIVER=SQLite3;Database=" + evil, dsn + ";Database=" + evil, "{" + dsn + "}",
          dsn + "=x", dsn + "\n"}) {
        SQLRETURN code = 0;
        std::string text;
        EXPECT_EQ(CDBC::Connect(VdbMgr::OdbcEnvironment(), name, code, text), nullptr) << name;
        EXPECT_EQ(code, SQL_ERROR);
        EXPECT_FALSE(text.empty());
    }
}

TEST_F(DbTest, DoSqlRunsTheTextAsWritten) {
    Ptr<OdbcDb> db = OpenDatabase(MakeDsn());
    db->DoSql("CREATE TABLE t (k INTEGER)");
    db->DoSql("");
    db->DoSql(nullptr);
    // Folding the line break would turn the insert into part of the comment.
    db->DoSql("-- the first row\nINSERT INTO t VALUES (1)");
    db->DoSql("INSERT INTO t\tVALUES\r\n(2)");
    // An UPDATE that matches no row is no failure.
    db->DoSql("UPDATE t SET k = 3 WHERE k = 99");
    db->DoSql("DELETE FROM t WHERE k = 99");
    EXPECT_EQ(Query(*db, "SELECT COUNT(*) FROM t"), "2");
}

TEST_F(DbTest, SqlErrorsCarryCodeStateNativeErrorAndText) {
    Ptr<OdbcDb> db = OpenDatabase(MakeDsn());
    db->DoSql("CREATE TABLE u (k INTEGER PRIMARY KEY)");
    db->DoSql("INSERT INTO u VALUES (1)");
    int sleeps = 0;
    ScopedRetrySleeper sleeper([&](int) { ++sleeps; });
    struct Case {
        const char *sql;
        SQLINTEGER sqliteNative;
        const char *postgresState;
    };
    for (const Case &c : {Case{"INSERT INTO u VALUES (1)", 19, "23505"},
                          Case{"SELEC nothing", 1, "42601"},
                          Case{"SELECT * FROM no_such_table", 1, "42P01"}}) {
        try {
            db->DoSql(c.sql);
            ADD_FAILURE() << c.sql << " succeeded";
        } catch (const ExceptOdbcDb &e) {
            EXPECT_EQ(e.Code(), SQL_ERROR) << c.sql;
            if (Postgres()) {
                EXPECT_STREQ(e.SqlState(), c.postgresState) << c.sql;
            } else {
                EXPECT_EQ(e.NativeError(), c.sqliteNative) << c.sql;
                EXPECT_STREQ(e.SqlState(), "S1000") << "ODBC 2 states";
            }
            EXPECT_NE(e.Message()[0], '\0');
            EXPECT_NE(e.Why().find(e.Message()), std::string::npos);
            EXPECT_FALSE(e.IsRetryable());
        }
    }
    EXPECT_EQ(sleeps, 0) << "errors that are not retryable are raised at once";
}

TEST_F(DbTest, NestedTransactionsCommitOnceAtTheOuterCommit) {
    std::string dsn = MakeDsn();
    velmor_test::CopyDsn(dsn, dsn + "_2");
    Ptr<OdbcDb> db = OpenDatabase(dsn);
    Ptr<OdbcDb> other = OpenDatabase(dsn + "_2");
    db->DoSql("CREATE TABLE n (k INTEGER)");
    {
        Trx outer(*db);
        db->DoSql("INSERT INTO n VALUES (1)");
        {
            Trx inner(*db);
            db->DoSql("INSERT INTO n VALUES (2)");
            inner.Commit();
            EXPECT_EQ(inner.State(), TrxState::Committed);
        }
        EXPECT_EQ(Query(*other, "SELECT COUNT(*) FROM n"), "0") << "committed before the outer";
        outer.Commit();
    }
    EXPECT_EQ(Query(*other, "SELECT COUNT(*) FROM n"), "2");
    EXPECT_TRUE(Dbc::Find(dsn)->Transactions().empty());
}

TEST_F(DbTest, RolledBackInnerTransactionDoomsTheOuter) {
    std::string dsn = MakeDsn();
    velmor_test::CopyDsn(dsn, dsn + "_2");
    Ptr<OdbcDb> db = OpenDatabase(dsn);
    Ptr<OdbcDb> other = OpenDatabase(dsn + "_2");
    db->DoSql("CREATE TABLE r (k INTEGER)");
    {
        Trx outer(*db);
        db->DoSql("INSERT INTO r VALUES (1)");
        {
            Trx inner(*db);
            db->DoSql("INSERT INTO r VALUES (2)");
        }
        EXPECT_EQ(outer.State(), TrxState::RolledBack);
        {
            Trx late(*db);
            EXPECT_EQ(late.State(), TrxState::RolledBack) << "begun inside a doomed transaction";
        }
        try {
            outer.Commit();
            ADD_FAILURE() << "the commit of a doomed transaction reported success";
        } catch (const ExceptDb &e) {
            EXPECT_EQ(e.Code(), -1);
        }
    }
    EXPECT_EQ(Query(*db, "SELECT COUNT(*) FROM r"), "0");
    // Autocommit is back on: another connection sees this row at once.
    db->DoSql("INSERT INTO r VALUES (3)");
    EXPECT_EQ(Query(*other, "SELECT COUNT(*) FROM r"), "1");
}

TEST_F(DbTest, StatementsReadNullAndLongColumns) {
    Ptr<OdbcDb> db = OpenDatabase(MakeDsn());
    db->DoSql("CREATE TABLE w (k INTEGER, t VARCHAR(20), big TEXT)");
    std::string big(100000, 'x');
    big[99999] = 'y';
    SQLLEN bigLength = static_cast<SQLLEN>(big.size());
    db->DoSql("INSERT INTO w VALUES (1, NULL, ?)", [&](CSTMT &st) {
        return st.BindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, big.size(), 0,
                                big.data(), bigLength, &bigLength);
    });
    auto st = CSTMT::CreateForDb(*db);
    ASSERT_EQ(st->ExecDirect("SELECT k, t, big FROM w"), SQL_SUCCESS);
    SQLINTEGER k = 0;
    SQLLEN kInd = 0, tInd = 0;
    char t[21] = "unchanged";
    ASSERT_TRUE(OdbcSucceeded(st->BindCol(1, SQL_C_LONG, &k, sizeof k, &kInd)));
    ASSERT_TRUE(OdbcSucceeded(st->BindCol(2, SQL_C_CHAR, t, sizeof t, &tInd)));
    ASSERT_TRUE(OdbcSucceeded(st->Fetch()));
    EXPECT_EQ(k, 1);
    EXPECT_EQ(tInd, SQL_NULL_DATA);
    // A long value comes in pieces, each cut one short for its terminator.
    std::string read;
    char piece[4096];
    SQLLEN ind = 0;
    SQLRETURN rc;
    while ((rc = st->GetData(3, SQL_C_CHAR, piece, sizeof piece, &ind)) != SQL_NO_DATA) {
        ASSERT_TRUE(OdbcSucceeded(rc));
        ASSERT_NE(ind, SQL_NULL_DATA);
        size_t n = (ind == SQL_NO_TOTAL || ind >= SQLLEN(sizeof piece)) ? sizeof piece - 1 : size_t(ind);
        read.append(piece, n);
    }
    EXPECT_EQ(read, big);
    EXPECT_EQ(st->Fetch(), SQL_NO_DATA);
}

class LockTest : public DbTest {
protected:
    // Two independent connections to one database, `holder` keeping a row
    // locked inside an open transaction.
    void SetUp() override {
        // A short wait per try keeps the test fast; the tool's own DSNs wait 1 s.
        std::string dsn = MakeDsn("", {{"Timeout", "50"}});
        velmor_test::CopyDsn(dsn, dsn + "_w");
        holder_ = OpenDatabase(dsn);
        waiter_ = OpenDatabase(dsn + "_w");
        holder_->DoSql("CREATE TABLE l (k INTEGER PRIMARY KEY, v INTEGER)");
        holder_->DoSql("INSERT INTO l VALUES (1, 0)");
        if (Postgres())
            waiter_->DoSql("SET lock_timeout = '50ms'");
    }

    Ptr<OdbcDb> holder_, waiter_;
};

TEST_F(LockTest, LockedRowIsRetriedFiveTimesThenReported) {
    std::vector<int> sleeps;
    ScopedRetrySleeper sleeper([&](int ms) { sleeps.push_back(ms); });
    Trx hold(*holder_);
    holder_->DoSql("UPDATE l SET v = 1 WHERE k = 1");
    try {
        waiter_->DoSql("UPDATE l SET v = 2 WHERE k = 1");
        FAIL() << "the update went through a held lock";
    } catch (const ExceptOdbcDb &e) {
        EXPECT_TRUE(e.IsRetryable()) << e.Why();
        if (Postgres())
            EXPECT_STREQ(e.SqlState(), "55P03");
        else
            EXPECT_EQ(e.NativeError(), 5);
    }
    EXPECT_EQ(sleeps, std::vector<int>(5, 1000));
}

TEST_F(LockTest, RetrySucceedsOnceTheLockGoes) {
    auto hold = std::make_unique<Trx>(*holder_);
    holder_->DoSql("UPDATE l SET v = 1 WHERE k = 1");
    int sleeps = 0;
    ScopedRetrySleeper sleeper([&](int) {
        if (++sleeps == 2) {
            hold->Commit();
            hold.reset();
        }
    });
    {
        // Inside a transaction of its own: a failed try must not spoil it.
        Trx work(*waiter_);
        waiter_->DoSql("UPDATE l SET v = v + 10 WHERE k = 1");
        work.Commit();
    }
    EXPECT_EQ(sleeps, 2);
    EXPECT_EQ(Query(*holder_, "SELECT v FROM l WHERE k = 1"), "11");
}

// Without the driver's statement rollback (what a batched reload asks
// for) a failed statement aborts the server's transaction: it is not
// retried, and the transaction cannot commit, not even after a failure its
// caller let pass, which psqlODBC's own commit reports as a success.
TEST_F(LockTest, WithoutStatementRollbackAFailureEndsTheTransaction) {
    if (!Postgres())
        GTEST_SKIP() << "SQLite's driver sets no savepoint per statement";
    auto reopen = [&](bool statementRollback) {
        ASSERT_TRUE(waiter_->SetStatementRollback(statementRollback, false));
        EXPECT_EQ(waiter_->Connection().StatementRollback(), statementRollback);
        waiter_->DoSql("SET lock_timeout = '50ms'");
    };
    reopen(false);
    std::vector<int> sleeps;
    ScopedRetrySleeper sleeper([&](int ms) { sleeps.push_back(ms); });
    {
        auto hold = std::make_unique<Trx>(*holder_);
        holder_->DoSql("UPDATE l SET v = 1 WHERE k = 1");
        Trx work(*waiter_);
        waiter_->DoSql("INSERT INTO l VALUES (2, 2)");
        try {
            waiter_->DoSql("UPDATE l SET v = 2 WHERE k = 1");
            FAIL() << "the update went through a held lock";
        } catch (const ExceptOdbcDb &e) {
            EXPECT_TRUE(e.IsRetryable()) << e.Why();
            EXPECT_TRUE(e.AbortedTransaction());
        }
        EXPECT_TRUE(sleeps.empty()) << "a statement of an aborted transaction was tried again";
        hold->Commit();
        EXPECT_THROW(work.Commit(), ExceptDb);
    }
    EXPECT_EQ(Query(*holder_, "SELECT COUNT(*) FROM l"), "1");

    // A failure the caller lets pass: the driver's commit succeeds and
    // stores nothing; the transaction's commit refuses.
    for (const bool throughTrx : {false, true}) {
        SCOPED_TRACE(throughTrx ? "Trx::Commit" : "the driver's commit");
        Trx work(*waiter_);
        waiter_->DoSql("INSERT INTO l VALUES (3, 3)");
        const uint64_t failures = FailuresWithoutStatementRollback();
        EXPECT_THROW(waiter_->DoSql("INSERT INTO l VALUES (1, 9)"), ExceptOdbcDb);
        EXPECT_TRUE(waiter_->Connection().TransactionAborted());
        EXPECT_EQ(FailuresWithoutStatementRollback(), failures) << "a duplicate is the statement's own failure";
        try {
            waiter_->DoSql("SELECT 1");
            FAIL() << "a statement ran in an aborted transaction";
        } catch (const ExceptOdbcDb &e) {
            EXPECT_STREQ(e.SqlState(), "25P02") << e.Why();
            EXPECT_TRUE(e.AbortedTransaction());
        }
        EXPECT_NE(FailuresWithoutStatementRollback(), failures);
        if (throughTrx)
            EXPECT_THROW(work.Commit(), ExceptDb);
        else
            EXPECT_TRUE(OdbcSucceeded(waiter_->Connection().EndTransaction(SQL_COMMIT)));
        EXPECT_EQ(Query(*holder_, "SELECT COUNT(*) FROM l WHERE k = 3"), "0");
    }

    // With the statement rollback back, the same transaction goes on.
    reopen(true);
    {
        Trx work(*waiter_);
        waiter_->DoSql("INSERT INTO l VALUES (3, 3)");
        EXPECT_THROW(waiter_->DoSql("INSERT INTO l VALUES (1, 9)"), ExceptOdbcDb);
        EXPECT_FALSE(waiter_->Connection().TransactionAborted());
        work.Commit();
    }
    EXPECT_EQ(Query(*holder_, "SELECT COUNT(*) FROM l WHERE k = 3"), "1");
    EXPECT_TRUE(sleeps.empty());
}

// A data source may set psqlODBC's level of rollback on errors itself. At
// 2, the default, a statement that waited for a lock is tried again inside
// its transaction, which then commits whole. At 1 the driver rolls the whole
// transaction back on the failure, at 0 the server aborts it: the statement
// is never tried again (at 1 it would run in a new transaction that lost the
// earlier work), later work of the transaction is not stored either, and its
// commit refuses (at 0 the driver's own would report success).
TEST_F(DbTest, TheDataSourcesOwnRollbackLevelDecidesWhatALockWaitLeaves) {
    if (!Postgres())
        GTEST_SKIP() << "the level is psqlODBC's";
    struct Case {
        const char *protocol;  // the DSN's own Protocol entry, if any
        bool statementRollback;
    };
    const Case cases[] = {{"", true}, {"7.4-2", true}, {"7.4-1", false}, {"7.4-0", false}};
    int serial = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(*c.protocol ? c.protocol : "no Protocol entry");
        const std::string dsn = MakeDsn(std::to_string(++serial), {{"Protocol", c.protocol}});
        velmor_test::CopyDsn(dsn, dsn + "_w");
        Ptr<OdbcDb> holder = OpenDatabase(dsn), waiter = OpenDatabase(dsn + "_w");
        holder->DoSql("CREATE TABLE l (k INTEGER PRIMARY KEY, v INTEGER)");
        holder->DoSql("INSERT INTO l VALUES (1, 0)");
        waiter->DoSql("SET lock_timeout = '50ms'");
        EXPECT_EQ(waiter->Connection().StatementRollback(), c.statementRollback);

        auto hold = std::make_unique<Trx>(*holder);
        holder->DoSql("UPDATE l SET v = 1 WHERE k = 1");
        auto letGo = [&] {
            if (!hold)
                return;
            hold->Commit();
            hold.reset();
        };
        // The holder lets go when the waiter pauses to try again.
        std::vector<int> sleeps;
        ScopedRetrySleeper sleeper([&](int ms) {
            sleeps.push_back(ms);
            letGo();
        });
        {
            Trx work(*waiter);
            waiter->DoSql("INSERT INTO l VALUES (2, 2)");
            try {
                waiter->DoSql("UPDATE l SET v = v + 10 WHERE k = 1");
                EXPECT_TRUE(c.statementRollback) << "a lock wait was tried again without statement rollback";
            } catch (const ExceptOdbcDb &e) {
                EXPECT_FALSE(c.statementRollback) << e.Why();
                EXPECT_TRUE(e.IsRetryable()) << e.Why();
                EXPECT_TRUE(e.AbortedTransaction()) << e.Why();
            }
            letGo();
            // Work after a failure its caller let pass.
            try {
                waiter->DoSql("INSERT INTO l VALUES (3, 3)");
            } catch (const ExceptOdbcDb &e) {
                EXPECT_FALSE(c.statementRollback) << e.Why();
            }
            if (c.statementRollback)
                work.Commit();
            else
                EXPECT_THROW(work.Commit(), ExceptDb);
        }
        EXPECT_EQ(sleeps, c.statementRollback ? std::vector<int>{1000} : std::vector<int>{});
        const std::string stored =
            Query(*holder, "SELECT COUNT(*) FROM l WHERE k > 1") + " " + Query(*holder, "SELECT v FROM l WHERE k = 1");
        EXPECT_EQ(stored, c.statementRollback ? "2 11" : "0 1") << "rows of the transaction, and the held row";
    }
}

TEST_F(DbTest, SqliteLockWaitIsOneSecondPerTry) {
    if (Postgres())
        GTEST_SKIP() << "the busy timeout is SQLite's";
    // Timeout=0 waits for ever: the connection text's own Timeout must win,
    // and the driver waits about twice the Timeout it is given.
    for (const char *timeout : {"0", ""}) {
        std::string dsn = MakeDsn(*timeout ? "z" : "n", {{"Timeout", timeout}});
        velmor_test::CopyDsn(dsn, dsn + "_w");
        Ptr<OdbcDb> holder = OpenDatabase(dsn), waiter = OpenDatabase(dsn + "_w");
        holder->DoSql("CREATE TABLE b (k INTEGER)");
        Trx hold(*holder);
        holder->DoSql("INSERT INTO b VALUES (1)");
        auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(RetryCall(FncDoSql(waiter.Get(), "INSERT INTO b VALUES (2)"), 1, 0), ExceptOdbcDb);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(800)) << "Timeout=" << timeout;
        EXPECT_LT(waited, std::chrono::milliseconds(1700)) << "Timeout=" << timeout;
    }
}

TEST_F(DbTest, LostConnectionIsReportedAndReopened) {
    if (!Postgres())
        GTEST_SKIP() << "a SQLite connection is a file and cannot be lost";
    Ptr<OdbcDb> db = OpenDatabase(MakeDsn());
    std::string pid = Query(*db, "SELECT pg_backend_pid()");
    velmor_test::PostgresAdminSql("SELECT pg_terminate_backend(" + pid + ")");
    try {
        db->DoSql("SELECT 1");
        FAIL() << "a statement ran on a terminated connection";
    } catch (const ExceptOdbcDb &e) {
        EXPECT_TRUE(e.IsLostConnection()) << e.SqlState() << " " << e.Why();
        EXPECT_FALSE(e.IsRetryable());
    }
    db->Reconnect();
    EXPECT_EQ(Dbc::Find(db->GetName())->Users(), 1);
    EXPECT_NE(Query(*db, "SELECT pg_backend_pid()"), pid);

    // With a transaction open the work is gone: no silent fresh connection.
    Trx t(*db);
    EXPECT_THROW(db->Reconnect(), ExceptOdbcDb);
    EXPECT_EQ(t.State(), TrxState::RolledBack);
}

// A session the server ended: the transaction open on it cannot commit,
// and each way of reaching the database (direct SQL, a statement of its
// own, a transaction) opens a new connection once nothing is open.
TEST_F(DbTest, EveryPathReconnectsAfterTheServerEndedTheSession) {
    if (!Postgres())
        GTEST_SKIP() << "a SQLite connection is a file and cannot be lost";
    Ptr<OdbcDb> db = OpenDatabase(MakeDsn());
    db->DoSql("CREATE TABLE w (k INTEGER)");
    auto endSession = [&] {
        velmor_test::PostgresAdminSql("SELECT pg_terminate_backend(" + Query(*db, "SELECT pg_backend_pid()") + ")");
    };
    auto lostOnce = [&](const char *sql) {
        try {
            db->DoSql(sql);
            ADD_FAILURE() << "ran on an ended session: " << sql;
        } catch (const ExceptOdbcDb &e) {
            EXPECT_TRUE(e.IsLostConnection()) << e.Why();
        }
    };
    {
        Trx t(*db);
        db->DoSql("INSERT INTO w VALUES (1)");
        endSession();
        lostOnce("INSERT INTO w VALUES (2)");
        EXPECT_THROW(t.Commit(), ExceptDb);
    }
    db->DoSql("INSERT INTO w VALUES (3)");  // direct SQL

    endSession();
    lostOnce("INSERT INTO w VALUES (4)");
    {
        auto st = CSTMT::CreateForDb(*db);  // a statement of its own
        EXPECT_TRUE(OdbcSucceeded(st->ExecDirect("INSERT INTO w VALUES (5)")));
    }

    endSession();
    lostOnce("INSERT INTO w VALUES (6)");
    {
        Trx t(*db);  // a transaction
        db->DoSql("INSERT INTO w VALUES (7)");
        t.Commit();
    }
    EXPECT_EQ(Query(*db, "SELECT string_agg(k::text, ',' ORDER BY k) FROM w"), "3,5,7");
}

}  // namespace
