// The reload beside a plain ODBC prepared insert with one commit per row
// and beside the same insert in one transaction, on SQLite data sources of the same settings, in one run; and the dump
// beside `sqlite3 .dump` of the same database file.
//
//   BENCH reload rows_per_s <n>            records posted per second by ReloadDump
//   BENCH reload plain_rows_per_s <n>      rows per second of the plain insert
//   BENCH reload ratio_to_plain <r>        the first over the second
//   BENCH reload bulk_rows_per_s <n>       rows per second of the same insert in one transaction
//   BENCH reload ratio_to_bulk <r>         the reload's rate over that one
//   BENCH reload pg_rows_per_s <n>         the same on a PostgreSQL server of the bench's own,
//   BENCH reload pg_plain_rows_per_s <n>   started with durable commits (fsync on) as a
//   BENCH reload pg_bulk_rows_per_s <n>    production server runs
//   BENCH reload pg_ratio_to_plain <r>
//   BENCH reload pg_ratio_to_bulk <r>
//   BENCH reload peak_rss_kb <n>           peak resident set during the reload (and the
//                                          resident set before it, for comparison)
//   BENCH reload dump_rows_per_s <n>       rows per second of DumpDataSource
//   BENCH reload dump_ratio_to_sqlite3 <r> the dump's time over sqlite3 .dump's
//   BENCH reload resume_ratio_to_fresh <r> a reload over a target that holds half the
//   BENCH reload pg_resume_ratio_to_fresh  records already (as after a kill), over a fresh one
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "admin/dump_format.h"
#include "admin/dump_reload.h"
#include "db/odbc_db.h"
#include "db/sql_types.h"
#include "db/vdb_mgr.h"
#include "tests/support/test_dsn.h"
#include "tests/support/test_env.h"

namespace {

constexpr int kRows = 100000;
// A durable commit costs a disk flush: fewer rows on PostgreSQL.
constexpr int kPgRows = 5000;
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
    // Two decimals ending in 5: SQLite keeps such a number as written.
    std::snprintf(r.amount, sizeof r.amount, "%d.%d5", i % 10000, i % 10);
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
double PlainInsert(const std::string &dsn, bool commitEach, int rows = kRows) {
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
    for (int i = 0; i < rows; ++i) {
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

// The dump file of the rows, written the way DumpDataSource writes records.
void WriteDumpFile(const std::string &path, const std::string &dsn, int rows = kRows) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + path);
    Row r{};
    std::string record;
    for (int i = 0; i < rows; ++i) {
        MakeRow(i, r);
        FieldValueList row;
        auto text = [&](const char *n, int32_t t, const char *v) {
            row.Append(Ptr<FieldValueBase>(new FieldString(Field(n, t, 40, nullptr), v)));
        };
        text("RK", sqltype::VarChar, r.rk);
        text("Name", sqltype::VarChar, r.name);
        text("City", sqltype::VarChar, r.city);
        text("Amount", sqltype::Numeric, r.amount);
        row.Append(Ptr<FieldValueBase>(new FieldInteger(Field("Qty", sqltype::Integer, 4, nullptr), r.qty)));
        text("Placed", sqltype::VarChar, r.placed);
        record.clear();
        AppendDumpRecord(record, dsn, "Bench", row);
        std::fwrite(record.data(), 1, record.size(), f);
    }
    std::fclose(f);
}

// Rows per second of the reload, the plain insert and the insert in one
// transaction on a PostgreSQL server of the bench's own.
struct PgRates {
    double reload = 0, plain = 0, bulk = 0, resumeRatio = 0;
};

// The seconds of a reload of all `rows` records of data source dsn into a
// table that holds the first half of them already, posted by a reload of
// their own; `empty` empties the table first.
double ResumeSeconds(const std::string &dir, const std::string &dsn, int rows, const std::function<void()> &empty) {
    empty();
    const std::string half = dir + "/" + dsn + "_half.dmp", all = dir + "/" + dsn + "_all.dmp";
    WriteDumpFile(half, dsn, rows / 2);
    WriteDumpFile(all, dsn, rows);
    CloseAllDatabases();
    ReloadDump(nullptr, half);
    CloseAllDatabases();
    const auto start = std::chrono::steady_clock::now();
    const ReloadSummary resumed = ReloadDump(nullptr, all);
    const double seconds = Seconds(start);
    if (resumed.present != uint64_t(rows / 2) || resumed.posted != uint64_t(rows - rows / 2) || resumed.failed != 0)
        throw std::runtime_error("the resuming reload posted " + std::to_string(resumed.posted) + ", found " +
                                 std::to_string(resumed.present) + " and failed " + std::to_string(resumed.failed));
    CloseAllDatabases();
    return seconds;
}
PgRates MeasurePostgres(const std::string &dir) {
    ::setenv("VELMOR_PG_DURABLE", "1", 1);
    velmor_test::OwnPgServer server;
    server.MakeDsn("bench_pg");
    MakeTable("bench_pg");
    PgRates rates;
    auto empty = [] {
        OdbcDb db("bench_pg");
        db.DoSql("TRUNCATE Bench");
    };
    rates.plain = kPgRows / PlainInsert("bench_pg", true, kPgRows);
    empty();
    rates.bulk = kPgRows / PlainInsert("bench_pg", false, kPgRows);
    empty();
    const std::string source = dir + "/pg_source.dmp";
    WriteDumpFile(source, "bench_pg", kPgRows);
    CloseAllDatabases();
    const auto start = std::chrono::steady_clock::now();
    const ReloadSummary reloaded = ReloadDump(nullptr, source);
    const double freshSeconds = Seconds(start);
    rates.reload = kPgRows / freshSeconds;
    if (reloaded.posted != uint64_t(kPgRows) || reloaded.failed != 0)
        throw std::runtime_error("the PostgreSQL reload posted " + std::to_string(reloaded.posted) + " and failed " +
                                 std::to_string(reloaded.failed));
    CloseAllDatabases();
    rates.resumeRatio = ResumeSeconds(dir, "bench_pg", kPgRows, empty) / freshSeconds;
    return rates;
}

}  // namespace

int main() {
    velmor_test::SetUpPrivateEnvironment();
    const std::string dir = velmor_test::PrivateDir();
    int rc = 0;
    try {
        VdbMgr mgr;
        // The same settings for both: the tool's SQLite defaults. The data
        // source that is dumped does not ask for streaming reads (as one the
        // tool did not make): the dump asks for them itself.
        velmor_test::MakeSqliteDsn("bench_data", dir + "/reloaded.db");
        velmor_test::MakeSqliteDsn("bench_plain", dir + "/plain.db", {{"StepAPI", "1"}});
        MakeTable("bench_data");
        velmor_test::MakeSqliteDsn("bench_bulk", dir + "/bulk.db", {{"StepAPI", "1"}});
        MakeTable("bench_plain");
        MakeTable("bench_bulk");
        const std::string source = dir + "/source.dmp";
        WriteDumpFile(source, "bench_data");

        const double plainSeconds = PlainInsert("bench_plain", true);
        const double bulkSeconds = PlainInsert("bench_bulk", false);
        CloseAllDatabases();
        ResetPeakRss();
        const long reloadBase = PeakRssKb();
        auto start = std::chrono::steady_clock::now();
        const ReloadSummary reloaded = ReloadDump(nullptr, source);
        const double reloadSeconds = Seconds(start);
        const long peak = PeakRssKb();
        if (reloaded.posted != uint64_t(kRows) || reloaded.failed != 0)
            throw std::runtime_error("the reload posted " + std::to_string(reloaded.posted) + " and failed " +
                                     std::to_string(reloaded.failed));

        velmor_test::MakeSqliteDsn("bench_resume", dir + "/resume.db");
        MakeTable("bench_resume");
        const double resumeRatio = ResumeSeconds(dir, "bench_resume", kRows, [] {
                                       OdbcDb db("bench_resume");
                                       db.DoSql("DELETE FROM Bench");
                                   }) /
                                   reloadSeconds;

        // The reloaded database dumped by the tool and by sqlite3.
        const std::string dump = dir + "/bench.dmp";
        ResetPeakRss();
        const long dumpBase = PeakRssKb();
        start = std::chrono::steady_clock::now();
        const DumpSummary dumped = DumpDataSource(nullptr, "bench_data", dump);
        const double dumpSeconds = Seconds(start);
        const long dumpPeak = PeakRssKb();
        start = std::chrono::steady_clock::now();
        const std::string cli = "sqlite3 '" + dir + "/reloaded.db' .dump > '" + dir + "/sqlite3.sql'";
        if (std::system(cli.c_str()) != 0)
            throw std::runtime_error("sqlite3 .dump failed");
        const double cliSeconds = Seconds(start);
        // Every record came back as it went in.
        std::ifstream a(source, std::ios::binary), b(dump, std::ios::binary);
        const std::string in((std::istreambuf_iterator<char>(a)), {});
        const std::string dumpedText((std::istreambuf_iterator<char>(b)), {});
        // SQLite keeps the amounts as doubles, which the dump marks as such.
        const std::string mark = "Amount::real=";
        std::string out;
        out.reserve(dumpedText.size());
        size_t from = 0;
        for (size_t at = dumpedText.find(mark); at != std::string::npos; at = dumpedText.find(mark, from)) {
            out.append(dumpedText, from, at - from).append("Amount=");
            from = at + mark.size();
        }
        out.append(dumpedText, from, std::string::npos);
        if (in != out) {
            size_t at = 0;
            while (at < in.size() && at < out.size() && in[at] == out[at])
                ++at;
            std::fprintf(stderr, "in: %s\nout: %s\n", in.substr(at > 200 ? at - 200 : 0, 400).c_str(),
                         out.substr(at > 200 ? at - 200 : 0, 400).c_str());
            throw std::runtime_error("the dump of the reloaded rows differs from the reloaded file");
        }

        const double reloadRate = kRows / reloadSeconds, plainRate = kRows / plainSeconds,
                     bulkRate = kRows / bulkSeconds;
        std::printf("BENCH reload rows_per_s %.0f\n", reloadRate);
        std::printf("BENCH reload plain_rows_per_s %.0f\n", plainRate);
        std::printf("BENCH reload ratio_to_plain %.2f\n", reloadRate / plainRate);
        std::printf("BENCH reload bulk_rows_per_s %.0f\n", bulkRate);
        std::printf("BENCH reload ratio_to_bulk %.2f\n", reloadRate / bulkRate);
        std::printf("BENCH reload peak_rss_kb %ld\n", peak);
        std::printf("BENCH reload rss_before_reload_kb %ld\n", reloadBase);
        std::printf("BENCH reload dump_file_kb %llu\n", (unsigned long long)(dumped.bytes / 1024));
        std::printf("BENCH reload dump_peak_rss_kb %ld\n", dumpPeak);
        std::printf("BENCH reload rss_before_dump_kb %ld\n", dumpBase);
        std::printf("BENCH reload dump_rows_per_s %.0f\n", double(dumped.records) / dumpSeconds);
        std::printf("BENCH reload sqlite3_dump_rows_per_s %.0f\n", kRows / cliSeconds);
        std::printf("BENCH reload dump_ratio_to_sqlite3 %.2f\n", dumpSeconds / cliSeconds);
        std::printf("BENCH reload resume_ratio_to_fresh %.2f\n", resumeRatio);
        std::fflush(stdout);

        const PgRates pg = MeasurePostgres(dir);
        std::printf("BENCH reload pg_rows_per_s %.0f\n", pg.reload);
        std::printf("BENCH reload pg_plain_rows_per_s %.0f\n", pg.plain);
        std::printf("BENCH reload pg_bulk_rows_per_s %.0f\n", pg.bulk);
        std::printf("BENCH reload pg_resume_ratio_to_fresh %.2f\n", pg.resumeRatio);
        std::printf("BENCH reload pg_ratio_to_plain %.2f\n", pg.reload / pg.plain);
        std::printf("BENCH reload pg_ratio_to_bulk %.2f\n", pg.reload / pg.bulk);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_reload: %s\n", e.what());
        rc = 1;
    }
    velmor_test::TearDownPrivateEnvironment();
    return rc;
}
