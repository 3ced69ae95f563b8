// The reload beside a plain ODBC prepared insert with one commit per row,
// on SQLite data sources of the same settings, in one run; and the dump
// beside `sqlite3 .dump` of the same database file.
//
//   BENCH reload rows_per_s <n>            records posted per second by ReloadDump
//   BENCH reload plain_rows_per_s <n>      rows per second of the plain insert
//   BENCH reload ratio_to_plain <r>        the first over the second
//   BENCH reload peak_rss_kb <n>           peak resident set during the reload
//   BENCH reload dump_rows_per_s <n>       rows per second of DumpDataSource
//   BENCH reload dump_ratio_to_sqlite3 <r> the dump's time over sqlite3 .dump's
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "admin/dump_reload.h"
#include "db/odbc_db.h"
#include "db/vdb_mgr.h"
#include "tests/support/test_dsn.h"
#include "tests/support/test_env.h"

namespace {

constexpr int kRows = 100000;
constexpr char kTable[] =
    "CREATE TABLE Bench (RK VARCHAR(15) PRIMARY KEY, Name VARCHAR(40), City VARCHAR(40), Amount NUMERIC(10,2), "
    "Qty INTEGER, Placed TIMESTAMP)";

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Row {
    char rk[16], name[41], city[41], amount[16], placed[32];
    SQLINTEGER qty;
};

void MakeRow(int i, Row &r) {
    std::snprintf(r.rk, sizeof r.rk, "K%014d", i);
    std::snprintf(r.name, sizeof r.name, "Customer %d & Sons", i);
    std::snprintf(r.city, sizeof r.city, "City %d", i % 977);
    std::snprintf(r.amount, sizeof r.amount, "%d.%02d", i % 10000, i % 100);
    std::snprintf(r.placed, sizeof r.placed, "2025-%02d-%02d 12:%02d:%02d", 1 + i % 12, 1 + i % 28, i % 60,
                  (i / 60) % 60);
    r.qty = i % 500;
}

void Check(SQLRETURN rc, const char *what) {
    if (!SQL_SUCCEEDED(rc)) {
        std::fprintf(stderr, "bench_reload: %s failed (%d)\n", what, int(rc));
        std::exit(1);
    }
}

// The plain way: one prepared insert, parameters bound once, a commit
// after every row. Fills the database when commitEach is false too.
double PlainInsert(const std::string &dsn, bool commitEach) {
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT st;
    Check(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), "env");
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    Check(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), "dbc");
    const std::string connect = "DSN=" + dsn + ";";
    Check(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)connect.c_str(), SQL_NTS, nullptr, 0, nullptr,
                           SQL_DRIVER_NOPROMPT),
          "connect");
    Check(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0), "autocommit");
    Check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), "stmt");
    Check(SQLPrepare(st,
                     (SQLCHAR *)"INSERT INTO Bench (RK, Name, City, Amount, Qty, Placed) VALUES (?, ?, ?, ?, ?, ?)",
                     SQL_NTS),
          "prepare");
    Row r{};
    SQLLEN nts[5] = {SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS};
    SQLLEN qtyInd = 0;
    Check(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 15, 0, r.rk, 16, &nts[0]), "bind");
    Check(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, r.name, 41, &nts[1]), "bind");
    Check(SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, r.city, 41, &nts[2]), "bind");
    Check(SQLBindParameter(st, 4, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 10, 2, r.amount, 16, &nts[3]), "bind");
    Check(SQLBindParameter(st, 5, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &r.qty, 0, &qtyInd), "bind");
    Check(SQLBindParameter(st, 6, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 31, 0, r.placed, 32, &nts[4]), "bind");
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRows; ++i) {
        MakeRow(i, r);
        Check(SQLExecute(st), "insert");
        if (commitEach)
            Check(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), "commit");
    }
    Check(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), "commit");
    const double s = Seconds(start);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return s;
}

void MakeTable(const std::string &dsn) {
    OdbcDb db(dsn);
    db.DoSql(kTable);
}

// The peak resident set since the last reset, in kB.
long PeakRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main() {
    velmor_test::SetUpPrivateEnvironment();
    const std::string dir = velmor_test::PrivateDir();
    int rc = 0;
    try {
        VdbMgr mgr;
        // Source: the rows, dumped by the tool and by sqlite3.
        velmor_test::MakeSqliteDsn("bench_data", dir + "/source.db");
        velmor_test::MakeSqliteDsn("bench_plain", dir + "/plain.db");
        MakeTable("bench_data");
        MakeTable("bench_plain");
        PlainInsert("bench_data", false);

        const std::string dump = dir + "/bench.dmp";
        auto start = std::chrono::steady_clock::now();
        const DumpSummary dumped = DumpDataSource(nullptr, "bench_data", dump);
        const double dumpSeconds = Seconds(start);
        start = std::chrono::steady_clock::now();
        const std::string cli = "sqlite3 '" + dir + "/source.db' .dump > '" + dir + "/sqlite3.sql'";
        if (std::system(cli.c_str()) != 0)
            throw std::runtime_error("sqlite3 .dump failed");
        const double cliSeconds = Seconds(start);

        // The dump's records name bench_data: it now stands for a fresh file
        // with the same settings as the plain one.
        CloseAllDatabases();
        velmor_test::RemoveDsn("bench_data");
        velmor_test::MakeSqliteDsn("bench_data", dir + "/reloaded.db");
        MakeTable("bench_data");

        const double plainSeconds = PlainInsert("bench_plain", true);
        ResetPeakRss();
        start = std::chrono::steady_clock::now();
        const ReloadSummary reloaded = ReloadDump(nullptr, dump);
        const double reloadSeconds = Seconds(start);
        const long peak = PeakRssKb();
        if (reloaded.posted != uint64_t(kRows) || reloaded.failed != 0)
            throw std::runtime_error("the reload posted " + std::to_string(reloaded.posted) + " and failed " +
                                     std::to_string(reloaded.failed));

        const double reloadRate = kRows / reloadSeconds, plainRate = kRows / plainSeconds;
        std::printf("BENCH reload rows_per_s %.0f\n", reloadRate);
        std::printf("BENCH reload plain_rows_per_s %.0f\n", plainRate);
        std::printf("BENCH reload ratio_to_plain %.2f\n", reloadRate / plainRate);
        std::printf("BENCH reload peak_rss_kb %ld\n", peak);
        std::printf("BENCH reload dump_rows_per_s %.0f\n", double(dumped.records) / dumpSeconds);
        std::printf("BENCH reload sqlite3_dump_rows_per_s %.0f\n", kRows / cliSeconds);
        std::printf("BENCH reload dump_ratio_to_sqlite3 %.2f\n", dumpSeconds / cliSeconds);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_reload: %s\n", e.what());
        rc = 1;
    }
    velmor_test::TearDownPrivateEnvironment();
    return rc;
}
