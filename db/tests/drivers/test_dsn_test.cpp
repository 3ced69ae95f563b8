// The test data sources themselves: each binary's DSN reaches a fresh
// database of the driver under test, and a copied DSN reaches the same one.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>

#include "tests/support/test_dsn.h"

namespace {

// Plain ODBC, so a fault in the database layer cannot hide one here.
class RawConnection {
public:
    explicit RawConnection(const std::string &dsn) {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
        std::string text = "DSN=" + dsn;
        ok_ = SQL_SUCCEEDED(SQLDriverConnect(dbc_, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS,
                                             nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT));
    }
    ~RawConnection() {
        if (ok_)
            SQLDisconnect(dbc_);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }
    bool ok() const { return ok_; }
    // Runs sql; returns the first column of the first row as text ("" when none).
    std::string Run(const std::string &sql) {
        SQLHSTMT st = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st);
        std::string out = "!error";
        if (SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR *)sql.c_str(), SQL_NTS))) {
            out.clear();
            SQLSMALLINT cols = 0;
            SQLNumResultCols(st, &cols);
            if (cols > 0 && SQL_SUCCEEDED(SQLFetch(st))) {
                char buf[256] = "";
                SQLLEN ind = 0;
                SQLGetData(st, 1, SQL_C_CHAR, buf, sizeof buf, &ind);
                out = buf;
            }
        }
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        return out;
    }

private:
    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    bool ok_ = false;
};

TEST(TestDsn, FreshDatabaseSharedByCopiedDsn) {
    velmor_test::MakeTestDsn("fixture_a");
    velmor_test::CopyDsn("fixture_a", "fixture_b");
    RawConnection a("fixture_a");
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.Run("SELECT COUNT(*) FROM fixture_t"), "!error") << "the database is not fresh";
    EXPECT_EQ(a.Run("CREATE TABLE fixture_t (k INTEGER)"), "");
    EXPECT_EQ(a.Run("INSERT INTO fixture_t VALUES (7)"), "");
    RawConnection b("fixture_b");
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b.Run("SELECT k FROM fixture_t"), "7");
}

TEST(TestDsn, TwoDsnsGetTwoDatabases) {
    velmor_test::MakeTestDsn("fixture_c");
    velmor_test::MakeTestDsn("fixture_d");
    RawConnection c("fixture_c"), d("fixture_d");
    ASSERT_TRUE(c.ok() && d.ok());
    EXPECT_EQ(c.Run("CREATE TABLE only_c (k INTEGER)"), "");
    EXPECT_EQ(d.Run("SELECT COUNT(*) FROM only_c"), "!error");
}

}  // namespace
