// A reload while the PostgreSQL server restarts: the records tried while
// the server was away fail and are counted, and the reload posts the rest
// once it is back, on a new connection.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "admin/dump_reload.h"
#include "db/odbc_db.h"
#include "db/odbc_handles.h"
#include "db/rrid.h"
#include "db/tests/support/query_text.h"
#include "db/vdb_mgr.h"
#include "tests/support/test_dsn.h"
#include "tests/support/test_env.h"

namespace {

// The driver manager in force while the reload runs: the server goes down
// right before the execution that sends the row of record kDownAt (alone
// or in an array with others), and comes back at the kUpAtConnect-th
// connect attempt after that.
namespace restart {
velmor_test::OwnPgServer *server = nullptr;
int executions = 0;  // rows sent, an array's counting one each
int connectsWhileDown = 0;
bool down = false;
constexpr int kDownAt = 450;  // in the second table's records
constexpr int kUpAtConnect = 3;
// The rows each statement's next execution sends.
std::map<SQLHSTMT, SQLULEN> paramSets;

SQLRETURN SQL_API SetStmtAttr(SQLHSTMT st, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
    if (attribute == SQL_ATTR_PARAMSET_SIZE)
        paramSets[st] = reinterpret_cast<SQLULEN>(value);
    return ::SQLSetStmtAttr(st, attribute, value, length);
}

SQLRETURN SQL_API Execute(SQLHSTMT st) {
    const auto set = paramSets.find(st);
    const int rows = set == paramSets.end() ? 1 : int(set->second);
    if (executions < kDownAt && executions + rows >= kDownAt) {
        server->Down();
        down = true;
    }
    executions += rows;
    return ::SQLExecute(st);
}

SQLRETURN SQL_API DriverConnect(SQLHDBC dbc, SQLHWND window, SQLCHAR *in, SQLSMALLINT inLength, SQLCHAR *out,
                                SQLSMALLINT outSize, SQLSMALLINT *outLength, SQLUSMALLINT completion) {
    if (down && ++connectsWhileDown == kUpAtConnect) {
        server->Up();
        down = false;
    }
    return ::SQLDriverConnect(dbc, window, in, inLength, out, outSize, outLength, completion);
}
}  // namespace restart

TEST(ReloadRestart, RecordsTriedWhileTheServerIsDownFailAndTheRestArePosted) {
    if (velmor_test::TestDriver() != "postgres")
        GTEST_SKIP() << "a SQLite data source is a file and never goes away";
    velmor_test::OwnPgServer server;
    const std::string dsn = "restart";
    server.MakeDsn(dsn);
    VdbMgr mgr;
    // Two tables: the first one's kept insert still holds the old
    // connection when the second one's records meet the closed link.
    constexpr int kPerTable = 300;
    const char *const tables[] = {"items", "parts"};
    const std::string dump = velmor_test::PrivateDir() + "/restart.dmp";
    {
        Ptr<OdbcDb> db = OpenDatabase(dsn);
        for (const std::string table : tables) {
            db->DoSql(("CREATE TABLE " + table + " (RK VARCHAR(15) PRIMARY KEY, n INTEGER)").c_str());
            db->DoSql(("INSERT INTO " + table + " SELECT '" + table.substr(0, 1) +
                       "' || lpad(g::text, 6, '0'), g FROM generate_series(1, " + std::to_string(kPerTable) + ") g")
                          .c_str());
        }
        DumpDataSource(nullptr, dsn, dump);
        for (const std::string table : tables)
            db->DoSql(("DELETE FROM " + table).c_str());
    }
    RRID::ForgetDatabase(dsn);

    OdbcApi api = Odbc();
    api.Execute = &restart::Execute;
    api.SetStmtAttr = &restart::SetStmtAttr;
    api.DriverConnect = &restart::DriverConnect;
    restart::server = &server;
    ReloadSummary summary;
    {
        ScopedOdbcApi scoped(api);
        summary = ReloadDump(nullptr, dump);
    }
    ASSERT_FALSE(restart::down) << "the server was never started again";
    // Those tried while the server was away, and the record whose insert
    // met the closed link where it went alone (rows sent in an array when
    // the link closed go again with their batch); none of them is
    // reported posted.
    EXPECT_GE(summary.failed, 1u);
    EXPECT_LE(summary.failed, uint64_t(restart::kUpAtConnect) + 1);
    EXPECT_EQ(summary.posted + summary.failed, uint64_t(2 * kPerTable));
    Ptr<OdbcDb> db = OpenDatabase(dsn);
    EXPECT_EQ(velmor_test::QueryText(*db, "SELECT (SELECT COUNT(*) FROM items) + (SELECT COUNT(*) FROM parts)"),
              std::to_string(summary.posted));
    // Posted after the restart too, up to the last record of each table.
    for (const std::string table : tables)
        EXPECT_EQ(velmor_test::QueryText(*db, "SELECT MAX(n) FROM " + table), std::to_string(kPerTable)) << table;
}

}  // namespace
