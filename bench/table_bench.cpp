// Rows per second for inserting and selecting 100,000 rows through the
// table layer (ODBCTable, RecSet) beside the same work done with plain ODBC
// calls, in the same run, on a SQLite data source of its own.
//
//   BENCH table insert_rows_per_s <n>        BENCH table plain_insert_rows_per_s <n>
//   BENCH table select_rows_per_s <n>        BENCH table plain_select_rows_per_s <n>
//   BENCH table ratio_to_plain <r>           (the slower of insert and select)
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "db/db_table.h"
#include "db/odbc_db.h"
#include "db/odbc_table.h"
#include "db/vdb_mgr.h"

namespace {
// Both sides insert this many rows, and each select expects exactly this many back, so all rates
// share one basis.
constexpr int kRows = 100000;
// An even count lets each side go first equally often: with 6 rounds, three times each.
constexpr int kRounds = 6;
// Heads the DSN section in user-odbc.ini and is the name both connections open, so both sides work
// on the same database file.
constexpr const char *kDsn = "velmor_bench";

// Collects a shell command's standard output. If the command cannot be started the result is
// empty, which SetUpDataSource then takes as a missing driver.
std::string Run(const std::string &cmd) {
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

void Write(const std::string &path, const std::string &text) {
    std::ofstream f(path, std::ios::trunc);
    f << text;
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

// A private ODBC configuration with one SQLite DSN, set up as the tool
// writes its own DSNs (WAL journal, NORMAL sync, 1 s lock wait).
std::string SetUpDataSource() {
    std::string dir = (std::filesystem::temp_directory_path() / "velmor-bench-XXXXXX").string();
    // mkdtemp replaces the X characters inside dir itself, so from here on dir holds the real
    // path.
    if (!mkdtemp(dir.data()))
        throw std::runtime_error("cannot make a folder for the benchmark");
    // Asked before the setenv calls below, since afterwards the lookup would go to the new folder.
    // The reply becomes the private odbcinst.ini, whose section name the DSN's Driver=SQLite3
    // refers to.
    std::string driver = Run("odbcinst -q -d -n SQLite3 2>/dev/null");
    if (driver.find("Driver=") == std::string::npos)
        throw std::runtime_error("the SQLite3 ODBC driver is not registered");
    Write(dir + "/odbcinst.ini", driver);
    // ODBCSYSINI also moves the system DSN list; an empty one keeps the machine's own DSNs out of
    // the run.
    Write(dir + "/odbc.ini", "");
    Write(dir + "/user-odbc.ini", std::string("[") + kDsn + "]\nDriver=SQLite3\nDatabase=" + dir +
                                      "/bench.db\nTimeout=500\nJournalMode=WAL\nSyncPragma=NORMAL\n");
    // The variables must be set before the first ODBC call, so that the driver manager reads the
    // private files; main therefore calls this function first.
    setenv("ODBCSYSINI", dir.c_str(), 1);
    setenv("ODBCINSTINI", "odbcinst.ini", 1);
    setenv("ODBCINI", (dir + "/user-odbc.ini").c_str(), 1);
    return dir;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Turns a failing return code into an exception that names the step. SQL_NO_DATA passes as
// success.
void Check(SQLRETURN rc, const char *what) {
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
        throw std::runtime_error(std::string("plain ODBC call failed: ") + what);
}

// The longest text, for i = 99999, has 27 characters, which fits the VARCHAR(60) column and the
// 64-byte parameter buffer of PlainInsert.
std::string Name(int i) { return "name " + std::to_string(i) + " of the benchmark"; }

// ---- the table layer ----

// The row is built once and refilled for each insert, as a loading loop
// does; refilling reuses the values' buffers.
double TableInsert(OdbcDb &db) {
    ODBCTable t(&db, "layer");
    // The raw pointers are kept beside the Ptr handles in row, so the loop can refill the very
    // values that Insert reads. They are valid only while row lives.
    auto *k = new FieldInteger(Field("k", sqltype::Integer, 0, nullptr), int32_t(0));
    auto *name = new FieldString(Field("name", sqltype::VarChar, 60, nullptr), std::string(63, ' '));
    auto *amount = new FieldDouble(Field("amount", sqltype::Double, 0, nullptr), 0.0);
    auto *big = new FieldBigInt(Field("big", sqltype::BigInt, 0, nullptr), int64_t(0));
    FieldValueList row;
    row.Append(Ptr<FieldValueBase>(k));
    row.Append(Ptr<FieldValueBase>(name));
    row.Append(Ptr<FieldValueBase>(amount));
    row.Append(Ptr<FieldValueBase>(big));
    auto start = std::chrono::steady_clock::now();
    {
        // One transaction spans all rows, as on the plain side; a commit per row would mostly
        // measure the disk. The block ends before the rate is taken, so the commit counts.
        Trx trx(db);
        for (int i = 0; i < kRows; ++i) {
            int32_t kv = i;
            k->CopyData(&kv, sizeof kv);
            std::string n = Name(i);
            name->CopyData(n.c_str(), n.size() + 1);
            double a = i * 0.25;
            amount->CopyData(&a, sizeof a);
            // From i = 1 on the product no longer fits a signed 32-bit integer, so the column
            // really carries 64-bit values; the largest is 399,996,000,000,000.
            int64_t b = int64_t(i) * 4000000000LL;
            big->CopyData(&b, sizeof b);
            t.Insert(row);
        }
        trx.Commit();
    }
    return kRows / Seconds(start);
}

double TableSelect(OdbcDb &db) {
    auto start = std::chrono::steady_clock::now();
    // The keys alone add up to 4,999,950,000, more than 32 bits hold. Using the sum in the check
    // below also keeps the reads from being pointless work.
    int64_t sum = 0;
    int rows = 0;
    RecSet rs(db, "SELECT k, name, amount, big FROM layer");
    for (; rs.HasRow(); rs.Next()) {
        FieldValueList &row = rs.GetRow();
        // The cast is unchecked: it relies on k being the first column of the SELECT and an
        // Integer in CreateTables.
        sum += static_cast<FieldInteger *>(row[0].Get())->Get() + row[1]->Length();
        ++rows;
    }
    if (rows != kRows || sum == 0)
        throw std::runtime_error("the table layer read " + std::to_string(rows) + " rows");
    return kRows / Seconds(start);
}

// ---- plain ODBC: the same rows, prepared once, bound once ----

struct Plain {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;

    Plain() {
        Check(SQLAllocEnv(&env), "alloc env");
        // The ODBC version has to be set while the environment has no connection yet.
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0);
        Check(SQLAllocConnect(env, &dbc), "alloc connect");
        // Keeps the driver manager's cursor library out of the calls. This option takes effect
        // only when set before connecting.
        SQLSetConnectOption(dbc, SQL_ODBC_CURSORS, SQL_CUR_USE_DRIVER);
        std::string text = std::string("DSN=") + kDsn;
        Check(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                               SQL_DRIVER_NOPROMPT),
              "connect");
    }
    ~Plain() {
        // Handles go in the reverse order of their making: a connection must be closed before it
        // is freed, and freed before its environment.
        SQLDisconnect(dbc);
        SQLFreeConnect(dbc);
        SQLFreeEnv(env);
    }
};

double PlainInsert(Plain &p) {
    SQLHSTMT st;
    Check(SQLAllocStmt(p.dbc, &st), "alloc stmt");
    auto start = std::chrono::steady_clock::now();
    // Without this each execute would commit on its own. Switching, preparing and binding all lie
    // inside the timed span.
    Check(SQLSetConnectOption(p.dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), "autocommit off");
    Check(SQLPrepare(st, (SQLCHAR *)"INSERT INTO plain (k, name, amount, big) VALUES (?, ?, ?, ?)", SQL_NTS),
          "prepare");
    SQLINTEGER k = 0;
    char name[64];
    double amount = 0;
    SQLBIGINT big = 0;
    // For the numbers an indicator of 0 just means "not null"; only the text needs a real length,
    // set for each row.
    SQLLEN kInd = 0, nameInd = 0, amountInd = 0, bigInd = 0;
    // Binding stores addresses, not values: SQLExecute reads these variables anew each time, so
    // they must outlive the loop and be changed in place.
    Check(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &k, 0, &kInd), "bind");
    Check(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 60, 0, name, sizeof name, &nameInd),
          "bind");
    Check(SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &amount, 0, &amountInd), "bind");
    Check(SQLBindParameter(st, 4, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 19, 0, &big, 0, &bigInd), "bind");
    for (int i = 0; i < kRows; ++i) {
        k = i;
        std::string n = Name(i);
        std::memcpy(name, n.c_str(), n.size() + 1);
        nameInd = SQLLEN(n.size());
        amount = i * 0.25;
        big = SQLBIGINT(i) * 4000000000LL;
        Check(SQLExecute(st), "execute");
    }
    Check(SQLTransact(SQL_NULL_HENV, p.dbc, SQL_COMMIT), "commit");
    // The connection is used again in later rounds; left in manual commit, the next select would
    // open a transaction that PlainSelect never ends.
    Check(SQLSetConnectOption(p.dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON), "autocommit on");
    double rate = kRows / Seconds(start);
    SQLFreeStmt(st, SQL_DROP);
    return rate;
}

double PlainSelect(Plain &p) {
    SQLHSTMT st;
    Check(SQLAllocStmt(p.dbc, &st), "alloc stmt");
    auto start = std::chrono::steady_clock::now();
    Check(SQLExecDirect(st, (SQLCHAR *)"SELECT k, name, amount, big FROM plain", SQL_NTS), "select");
    int64_t sum = 0;
    int rows = 0;
    // Any result other than SQL_SUCCESS ends the loop, so a fetch that breaks off early shows up
    // as a wrong row count below.
    while (SQLFetch(st) == SQL_SUCCESS) {
        SQLINTEGER k = 0;
        char name[256];
        double amount = 0;
        SQLBIGINT big = 0;
        SQLLEN ind = 0, nameInd = 0;
        // Columns are fetched in ascending order, which ODBC drivers may insist on. All four are
        // read, though only two enter the sum, so that the full row is paid for.
        Check(SQLGetData(st, 1, SQL_C_LONG, &k, 0, &ind), "get");
        Check(SQLGetData(st, 2, SQL_C_CHAR, name, sizeof name, &nameInd), "get");
        Check(SQLGetData(st, 3, SQL_C_DOUBLE, &amount, 0, &ind), "get");
        Check(SQLGetData(st, 4, SQL_C_SBIGINT, &big, 0, &ind), "get");
        sum += k + nameInd;
        ++rows;
    }
    double rate = kRows / Seconds(start);
    SQLFreeStmt(st, SQL_DROP);
    if (rows != kRows || sum == 0)
        throw std::runtime_error("plain ODBC read " + std::to_string(rows) + " rows");
    return rate;
}

// Makes both tables from one field list, so the sides differ only in the calls used. The columns
// must match the INSERT and SELECT texts and the row built in TableInsert.
void CreateTables(OdbcDb &db) {
    for (const char *name : {"layer", "plain"}) {
        ODBCTable t(&db, name);
        FieldList fields;
        fields.push_back(Ptr<Field>(new Field("k", sqltype::Integer, 0, nullptr)));
        fields.push_back(Ptr<Field>(new Field("name", sqltype::VarChar, 60, nullptr)));
        fields.push_back(Ptr<Field>(new Field("amount", sqltype::Double, 0, nullptr)));
        fields.push_back(Ptr<Field>(new Field("big", sqltype::BigInt, 0, nullptr)));
        t.Create(fields);
    }
}
}  // namespace

int main() {
    std::string dir;
    try {
        dir = SetUpDataSource();
        // Rounds on emptied tables; the two sides take turns going first,
        // so neither always meets the other's checkpoints or warm caches.
        // The best rate of each kind counts: a passing hiccup of the machine
        // weighs on neither side.
        double insert = 0, plainInsert = 0, select = 0, plainSelect = 0;
        {
            // Declared first in this block, so it is destroyed last, after the plain connection
            // and db. The block closes before the folder with the database file is removed.
            VdbMgr mgr;
            Ptr<OdbcDb> db = OpenDatabase(kDsn);
            CreateTables(*db);
            Plain plain;
            for (int round = 0; round < kRounds; ++round) {
                // Both tables are emptied before either side is timed. Without this the second
                // round would read 200,000 rows and fail the count check.
                db->DoSql("DELETE FROM layer");
                db->DoSql("DELETE FROM plain");
                if (round % 2 == 0) {
                    // Each side's insert must come before its select, which expects the full kRows
                    // rows.
                    plainInsert = std::max(plainInsert, PlainInsert(plain));
                    insert = std::max(insert, TableInsert(*db));
                    plainSelect = std::max(plainSelect, PlainSelect(plain));
                    select = std::max(select, TableSelect(*db));
                } else {
                    insert = std::max(insert, TableInsert(*db));
                    plainInsert = std::max(plainInsert, PlainInsert(plain));
                    select = std::max(select, TableSelect(*db));
                    plainSelect = std::max(plainSelect, PlainSelect(plain));
                }
            }
        }
        // Rates of 80,000 against 100,000 for insert and 90,000 against 100,000 for select would
        // give min(0.8, 0.9) = 0.80.
        double ratio = std::min(insert / plainInsert, select / plainSelect);
        std::printf("BENCH table insert_rows_per_s %.0f\n", insert);
        std::printf("BENCH table plain_insert_rows_per_s %.0f\n", plainInsert);
        std::printf("BENCH table select_rows_per_s %.0f\n", select);
        std::printf("BENCH table plain_select_rows_per_s %.0f\n", plainSelect);
        std::printf("BENCH table ratio_to_plain %.2f\n", ratio);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_table: %s\n", e.what());
        return 1;
    }
    std::error_code ec;
    // The error_code form does not throw on a failed removal, so leftovers in the temporary folder
    // don't turn a finished run into a failure.
    std::filesystem::remove_all(dir, ec);
    return 0;
}
