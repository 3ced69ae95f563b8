// A script query loop beside the same loop in C++ over the record set, in
// one run, on a SQLite data source of its own: 100,000 rows of 5 columns,
// summing one column and counting the non-empty texts of another.
//
//   BENCH dbscript script_rows_per_s <n>    BENCH dbscript native_rows_per_s <n>
//   BENCH dbscript ratio_to_native <r>      (native time over script time)
//
// Then, in the same run, 50,000 records posted by a script through
// InsertRecord beside the same inserts through DoSql, each in one
// transaction, on SQLite and on a PostgreSQL server of the bench's own:
//
//   BENCH dbscript insertrecord_ratio_to_dosql <r>     (InsertRecord time over DoSql time)
//   BENCH dbscript pg_insertrecord_ratio_to_dosql <r>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>

#include "db/db_cache.h"
#include "db/db_table.h"
#include "db/odbc_db.h"
#include "db/vdb_mgr.h"
#include "script/script.h"
#include "script/script_context.h"
#include "script/url_arg_list.h"
#include "script_lib/std_builtins.h"
#include "tests/support/test_dsn.h"
#include "tests/support/test_env.h"

namespace {

constexpr int kRows = 100000;
constexpr int kRounds = 3;
constexpr const char *kDsn = "bench_dbscript";
constexpr const char *kQuery = "SELECT N, Name, Amount, City, Qty FROM Bench";

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void MakeRows() {
    OdbcDb db(kDsn);
    db.DoSql("CREATE TABLE Bench (N INTEGER, Name VARCHAR(40), Amount DOUBLE, City VARCHAR(40), Qty INTEGER)");
    Trx trx(db);
    db.DoSql(("INSERT INTO Bench (N, Name, Amount, City, Qty) WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL "
              "SELECT i + 1 FROM c WHERE i < " + std::to_string(kRows) + ") SELECT i, 'name ' || i, i * 0.5, "
              "CASE WHEN i % 3 = 0 THEN '' ELSE 'city ' || (i % 50) END, i % 7 FROM c").c_str());
    trx.Commit();
}

// The loop in C++: one RecSet, values read from the fetched row.
std::string NativeLoop() {
    Ptr<VelmorDb> db = DbCache::GetDatabase(kDsn);
    RecSet rs(*db, kQuery);
    double sum = 0;
    long texts = 0;
    for (; rs.HasRow(); rs.Next()) {
        const FieldValueList &row = rs.GetRow();
        sum += dynamic_cast<const FieldValue<int32_t> &>(*row[4]).Get();
        if (!row[3]->IsNull() && row[3]->View().size() > 0 && row[3]->View()[0] != '\0')
            ++texts;
    }
    return std::to_string(static_cast<long>(sum)) + " " + std::to_string(texts);
}

constexpr const char *kScript = R"(
var q = new Query('bench_dbscript', 'SELECT N, Name, Amount, City, Qty FROM Bench');
var sum = 0;
var texts = 0;
while (!q.AtEnd()) {
    var row = q.RowMap();
    sum += row.Get('Qty');
    if (row.Get('City') != '') texts++;
    q.Next();
}
return ToText(sum) + ' ' + ToText(texts);
)";

std::string RunScript(const char *text, const std::string &variables = "") {
    VdbContext context(Ptr<URLArgList>(variables.empty() ? new URLArgList() : new URLArgList(variables.c_str())));
    Script script;
    std::istringstream source(text);
    Script::Compile(script, *context.GetFnTbl(), source);
    Datum value;
    Script::Execute(script, context, value);
    return value.Text();
}

std::string ScriptLoop() { return RunScript(kScript); }

constexpr int kPostings = 50000;

// The same records both ways: a key, a name and a number.
constexpr const char *kInsertRecordScript = R"vs(
var t = new Db(db).BeginTransaction();
for (var i = 0; i < ToNumber(n); i++) {
    var m = new FieldMap();
    m.Set('RK', 'K' + ToText(100000 + i));
    m.Set('Name', 'name ' + ToText(i));
    m.Set('Qty', i % 7);
    m.InsertRecord(db, 'Posted');
}
t.Commit();
return n;
)vs";

constexpr const char *kDoSqlScript = R"vs(
var d = new Db(db);
var t = d.BeginTransaction();
for (var i = 0; i < ToNumber(n); i++) {
    d.DoSql("INSERT INTO Posted (RK, Name, Qty) VALUES ('K" + ToText(100000 + i) + "', 'name " + ToText(i) + "', " +
            ToText(i % 7) + ")");
}
t.Commit();
return n;
)vs";

// InsertRecord time over DoSql time, best of two rounds each, in turn.
double PostingRatio(const std::string &dsn) {
    OdbcDb db(dsn);
    db.DoSql("CREATE TABLE Posted (RK VARCHAR(15) PRIMARY KEY, Name VARCHAR(40), Qty INTEGER)");
    const std::string vars = "db=" + dsn + "&n=" + std::to_string(kPostings);
    double posting = 1e9, direct = 1e9;
    for (int round = 0; round < 2; ++round) {
        db.DoSql("DELETE FROM Posted");
        auto start = std::chrono::steady_clock::now();
        std::string done = RunScript(kInsertRecordScript, vars);
        posting = std::min(posting, Seconds(start));
        if (done != std::to_string(kPostings))
            throw std::runtime_error("InsertRecord on " + dsn + " gave " + done);
        db.DoSql("DELETE FROM Posted");
        start = std::chrono::steady_clock::now();
        done = RunScript(kDoSqlScript, vars);
        direct = std::min(direct, Seconds(start));
        if (done != std::to_string(kPostings))
            throw std::runtime_error("DoSql on " + dsn + " gave " + done);
    }
    return posting / direct;
}

}  // namespace

int main() {
    velmor_test::SetUpPrivateEnvironment();
    int rc = 0;
    try {
        InstallScriptLibrary();
        DbCacheInit cache;
        VdbMgr mgr;
        DbCacheFlushGuard flush;
        velmor_test::MakeSqliteDsn(kDsn, velmor_test::PrivateDir() + "/dbscript.db");
        MakeRows();
        double native = 1e9, scripted = 1e9;
        std::string nativeResult, scriptResult;
        // In turn, best of each side: the machine's load falls on both.
        for (int round = 0; round < kRounds; ++round) {
            auto start = std::chrono::steady_clock::now();
            nativeResult = NativeLoop();
            native = std::min(native, Seconds(start));
            start = std::chrono::steady_clock::now();
            scriptResult = ScriptLoop();
            scripted = std::min(scripted, Seconds(start));
        }
        if (nativeResult != scriptResult)
            throw std::runtime_error("the loops disagree: " + nativeResult + " against " + scriptResult);
        std::printf("BENCH dbscript script_rows_per_s %.0f\n", kRows / scripted);
        std::printf("BENCH dbscript native_rows_per_s %.0f\n", kRows / native);
        std::printf("BENCH dbscript ratio_to_native %.2f\n", native / scripted);
        std::printf("BENCH dbscript insertrecord_ratio_to_dosql %.2f\n", PostingRatio(kDsn));
        std::fflush(stdout);
        {
            velmor_test::OwnPgServer server;
            server.MakeDsn("bench_dbscript_pg");
            const double pg = PostingRatio("bench_dbscript_pg");
            DbCache::FlushAll();
            CloseAllDatabases();
            std::printf("BENCH dbscript pg_insertrecord_ratio_to_dosql %.2f\n", pg);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_dbscript: %s\n", e.what());
        rc = 1;
    }
    velmor_test::TearDownPrivateEnvironment();
    return rc;
}
