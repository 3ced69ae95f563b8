// Postings into a SQLite table three ways in one run: without a trigger,
// with one SQL trigger (an insert into a log table), and with one script
// trigger (a few statements). Each way posts the same records, one
// transaction per record, in interleaved rounds so that load on the
// machine falls on all three alike.
//
//   BENCH triggers plain_rows_per_s <n>    postings per second without a trigger
//   BENCH triggers sql_rows_per_s <n>      with the SQL trigger
//   BENCH triggers script_rows_per_s <n>   with the script trigger
//   BENCH triggers sql_ratio <r>           the SQL trigger's rate over the plain rate
//   BENCH triggers script_ratio <r>        the script trigger's rate over the plain rate
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "db/field_str_value.h"
#include "db/odbc_db.h"
#include "db/vdb_mgr.h"
#include "posting/post_record.h"
#include "posting/trigger_table.h"
#include "tests/support/test_dsn.h"
#include "tests/support/test_env.h"

namespace {

constexpr int kRecords = 20000;
constexpr int kRounds = 8;

struct Way {
    const char *dsn;
    double seconds = 0;
    int posted = 0;
};

void MakeDatabase(const std::string &dsn, const std::string &file, const TriggerInfo *trigger) {
    velmor_test::MakeSqliteDsn(dsn, file);
    OdbcDb db(dsn);
    db.DoSql("CREATE TABLE Bench (RK VARCHAR(15) PRIMARY KEY, Name VARCHAR(40), Qty INTEGER)");
    db.DoSql("CREATE TABLE Log (K VARCHAR(15), Name VARCHAR(40))");
    CreateTriggerTable(db);
    if (trigger)
        StoreTrigger(db, "Bench", 1, *trigger);
}

void PostRound(Way &way, int from, int to) {
    std::string text;
    const auto start = std::chrono::steady_clock::now();
    for (int i = from; i < to; ++i) {
        text.clear();
        AppendFieldStrValue(text, kDatabaseNameField, way.dsn);
        AppendFieldStrValue(text, kTableNameField, "Bench");
        AppendFieldStrValue(text, "Name", "Customer " + std::to_string(i));
        AppendFieldStrValue(text, "Qty", std::to_string(i % 500));
        PostInsertFromText(text.c_str(), true);
    }
    way.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    way.posted += to - from;
}

}  // namespace

int main() {
    velmor_test::SetUpPrivateEnvironment();
    int rc = 0;
    try {
        VdbMgr mgr;
        const std::string dir = velmor_test::PrivateDir();
        TriggerInfo sql;
        sql.id = "log";
        sql.target = "Log";
        sql.select = "SELECT RK, Name FROM Bench WHERE RK = $field(RK)";
        sql.action = "INSERT INTO Log (K, Name) VALUES ($field(RK), $field(Name))";
        TriggerInfo script;
        script.id = "check";
        script.action = "script: var n = 0; for (var i = 0; i < 3; i++) n += i; "
                        "if (RK == \"\") throw \"no key\"; var s = \"key \" + RK; return n;";
        MakeDatabase("bench_plain", dir + "/plain.db", nullptr);
        MakeDatabase("bench_sql", dir + "/sql.db", &sql);
        MakeDatabase("bench_script", dir + "/script.db", &script);
        Way ways[] = {{"bench_plain"}, {"bench_sql"}, {"bench_script"}};
        // The databases stay open, as in a running posting system: each
        // posting then shares the connection instead of opening its own.
        OdbcDb openPlain(ways[0].dsn), openSql(ways[1].dsn), openScript(ways[2].dsn);
        const int step = kRecords / kRounds;
        for (int r = 0; r < kRounds; ++r)
            for (Way &w : ways)
                PostRound(w, r * step, r == kRounds - 1 ? kRecords : (r + 1) * step);
        {
            OdbcDb db("bench_sql");
            auto st = CSTMT::CreateForDb(db);
            st->ExecDirect("SELECT COUNT(*) FROM Log");
            st->Fetch();
            SQLINTEGER n = 0;
            SQLLEN len = 0;
            st->GetData(1, SQL_C_LONG, &n, 0, &len);
            if (n != kRecords) {
                std::fprintf(stderr, "bench_triggers: the SQL trigger logged %d of %d records\n", int(n), kRecords);
                rc = 1;
            }
        }
        const double plain = ways[0].posted / ways[0].seconds;
        const double withSql = ways[1].posted / ways[1].seconds;
        const double withScript = ways[2].posted / ways[2].seconds;
        std::printf("BENCH triggers plain_rows_per_s %.0f\n", plain);
        std::printf("BENCH triggers sql_rows_per_s %.0f\n", withSql);
        std::printf("BENCH triggers script_rows_per_s %.0f\n", withScript);
        std::printf("BENCH triggers sql_ratio %.2f\n", withSql / plain);
        std::printf("BENCH triggers script_ratio %.2f\n", withScript / plain);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_triggers: %s\n", e.what());
        rc = 1;
    }
    velmor_test::TearDownPrivateEnvironment();
    return rc;
}
