/*
 * Writes the user DSNs that tests connect through and creates the databases behind them. Each Make
 * function merges default and caller attributes and passes the entry to WriteDsn, which stores it
 * through the ODBC installer library and remembers it in Made(), so that CopyDsn can write it
 * again under another name. PostgreSQL DSNs first need a server, whose address comes from a state
 * file of KEY=value lines. Databases are created and dropped over a short-lived administrative
 * connection, and their names wait in Databases() until DropTestDatabases empties it.
 */
#include "tests/support/test_dsn.h"

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <odbcinst.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

#include "tests/support/test_env.h"

#ifndef VELMOR_PG_STATE_FILE
#define VELMOR_PG_STATE_FILE ""
#endif

namespace velmor_test {
namespace {

// What WriteDsn needs to write a DSN again: the registered driver name and the attributes after
// merging, in the order they are written.
struct DsnEntry {
    std::string driver;
    DsnAttributes attributes;
};

std::map<std::string, DsnEntry> &Made() {
    static std::map<std::string, DsnEntry> made;
    return made;
}

std::vector<std::string> &Databases() {
    static std::vector<std::string> databases;
    return databases;
}

// Reads only the first error record, and a message longer than the buffer is cut. Call it straight
// after the installer call that failed, because the next installer call clears the records.
std::string InstallerError() {
    DWORD code = 0;
    char text[512] = "";
    WORD len = 0;
    if (SQLInstallerError(1, &code, text, sizeof text, &len) == SQL_NO_DATA)
        return "no installer error";
    return text;
}

// Later entries replace earlier ones of the same key (ignoring case); an
// empty value removes the key.
DsnAttributes Merge(DsnAttributes base, const DsnAttributes &extra) {
    // A replaced entry keeps the base's spelling and position: extra {"timeout", "900"} over
    // {"Timeout", "500"} leaves {"Timeout", "900"}. A key that is new goes to the end.
    for (const auto &[key, value] : extra) {
        bool found = false;
        for (auto it = base.begin(); it != base.end(); ++it) {
            if (strcasecmp(it->first.c_str(), key.c_str()) == 0) {
                found = true;
                if (value.empty())
                    base.erase(it);
                else
                    it->second = value;
                // Erasing invalidates the iterator, so the loop must not go on after a match.
                break;
            }
        }
        if (!found && !value.empty())
            base.emplace_back(key, value);
    }
    return base;
}

void WriteDsn(const std::string &name, const DsnEntry &entry) {
    // User mode sends the writes to the user's ini file, which the test environment names in
    // ODBCINI, and not to the system one.
    SQLSetConfigMode(ODBC_USER_DSN);
    // This call replaces a section of the same name and writes its driver, so it has to come
    // before the attributes.
    if (!SQLWriteDSNToIni(name.c_str(), entry.driver.c_str()))
        throw std::runtime_error("cannot write DSN " + name + ": " + InstallerError());
    for (const auto &[key, value] : entry.attributes) {
        if (!SQLWritePrivateProfileString(name.c_str(), key.c_str(), value.c_str(), "odbc.ini"))
            throw std::runtime_error("cannot write " + key + " of DSN " + name + ": " +
                                     InstallerError());
    }
    // Both modes are switched on again so that later lookups see user and system DSNs.
    SQLSetConfigMode(ODBC_BOTH_DSN);
    // Recorded only once every write has succeeded; an older entry of the same name is replaced.
    Made()[name] = entry;
}

// Joins up to nine diagnostic records as "STATE message; ". The result is empty when the handle
// has none. Call it before the handle is freed or used again, as either discards the records.
std::string DiagText(SQLSMALLINT type, SQLHANDLE handle) {
    std::string text;
    for (SQLSMALLINT i = 1; i < 10; ++i) {
        SQLCHAR state[6] = "", msg[512] = "";
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &native, msg, sizeof msg, &len)))
            break;
        text += std::string(reinterpret_cast<char *>(state)) + " " +
                reinterpret_cast<char *>(msg) + "; ";
    }
    return text;
}

// Connects by driver name instead of by DSN, so administrative work needs no DSN to have been
// made.
std::string AdminConnectionText() {
    PgServer s;
    if (!FindPgServer(s))
        throw std::runtime_error("no PostgreSQL test server runs (the pg_server fixture starts it)");
    return "DRIVER={PostgreSQL ANSI};Servername=" + s.host + ";Port=" + s.port +
           ";Database=postgres;Username=" + s.user;
}
}  // namespace

namespace {
// Fills server only on success, so a caller's value survives a missing or incomplete file. Lines
// without '=' and unknown keys are skipped, and a repeated key takes its last value.
bool ReadPgState(const std::string &path, PgServer &server) {
    std::ifstream f(path);
    if (!f)
        return false;
    std::string line;
    PgServer s;
    while (std::getline(f, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "VELMOR_PG_HOST")
            s.host = value;
        else if (key == "VELMOR_PG_PORT")
            s.port = value;
        else if (key == "VELMOR_PG_USER")
            s.user = value;
    }
    // The host is a socket folder, so a state file that outlived its server's folder counts as no
    // server.
    if (s.host.empty() || s.port.empty() || s.user.empty() || access(s.host.c_str(), F_OK) != 0)
        return false;
    server = s;
    return true;
}

// The caller's attributes are merged last and win: {"Fetch", "10"} reads ten rows at a time, and
// {"UseDeclareFetch", ""} leaves that key out.
DsnEntry PostgresEntry(const PgServer &s, const std::string &database, const DsnAttributes &extra) {
    return DsnEntry{"PostgreSQL ANSI",
                    Merge({{"Servername", s.host},
                           {"Port", s.port},
                           {"Database", database},
                           {"Username", s.user},
                           // Reads go through a server cursor, a batch at a
                           // time, as a PostgreSQL DSN for large dumps should.
                           {"UseDeclareFetch", "1"},
                           {"Fetch", "100"}},
                          extra)};
}
}  // namespace

bool FindPgServer(PgServer &server) {
    const char *path = std::getenv("VELMOR_PG_STATE");
    return ReadPgState(path && *path ? path : VELMOR_PG_STATE_FILE, server);
}

// The private folder must exist already, so SetUpPrivateEnvironment has to run first. The script
// gets the state path, writes the file on start, and finds the same server through it in later
// commands.
OwnPgServer::OwnPgServer() : state_(PrivateDir() + "/own-pg-" + std::to_string(getpid()) + ".env") {
    Run("start");
    if (!ReadPgState(state_, server_))
        throw std::runtime_error("the test's own PostgreSQL server wrote no state");
}

OwnPgServer::~OwnPgServer() {
    // An exception leaving a destructor would end the whole test binary, so a failed stop is
    // swallowed.
    try {
        Run("stop");
    } catch (const std::exception &) {
        // The folder goes with the private folder anyway.
    }
}

void OwnPgServer::Down() { Run("down"); }
// The state file is not read again here: server_ and the DSNs made from it keep the address read
// at the first start.
void OwnPgServer::Up() { Run("up"); }

void OwnPgServer::MakeDsn(const std::string &name, const DsnAttributes &extra) {
    WriteDsn(name, PostgresEntry(server_, "postgres", extra));
}

void OwnPgServer::Run(const char *command) {
    // The quotes keep paths with spaces in one piece. Only standard output is dropped, so the
    // script's error messages still reach the test log.
    const std::string line = std::string("'") + VELMOR_PG_SERVER_SCRIPT + "' " + command + " '" + state_ + "' >/dev/null";
    if (std::system(line.c_str()) != 0)
        throw std::runtime_error(std::string("pg_server ") + command + " failed");
}

std::string TestDriver() {
    std::string d = Driver();
    return d.empty() ? "sqlite" : d;
}

void MakeSqliteDsn(const std::string &name, const std::string &file, const DsnAttributes &extra) {
    DsnEntry e{"SQLite3",
               Merge({{"Database", file},
                      {"Timeout", "500"},  // a real wait of 1 s, as in the tool's DSNs
                      {"JournalMode", "WAL"},
                      {"SyncPragma", "NORMAL"}},
                     extra)};
    WriteDsn(name, e);
}

void MakePostgresDsn(const std::string &name, const std::string &database,
                     const DsnAttributes &extra) {
    PgServer s;
    if (!FindPgServer(s))
        throw std::runtime_error("no PostgreSQL test server runs (the pg_server fixture starts it)");
    WriteDsn(name, PostgresEntry(s, database, extra));
}

void PostgresAdminSql(const std::string &sql) {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    std::string error;
    // Built before any handle is allocated, because it throws when no server is found.
    std::string conn = AdminConnectionText();
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        throw std::runtime_error("cannot allocate an ODBC environment");
    // The driver manager refuses to allocate a connection until the environment has its ODBC
    // version.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)conn.c_str(), SQL_NTS, nullptr, 0,
                                        nullptr, SQL_DRIVER_NOPROMPT))) {
        error = "cannot connect to the PostgreSQL test server: " + DiagText(SQL_HANDLE_DBC, dbc);
    } else {
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR *)sql.c_str(), SQL_NTS);
        // SQL_NO_DATA is how an update or delete that touches no row ends, so it is not an error.
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
            error = sql + ": " + DiagText(SQL_HANDLE_STMT, stmt);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        // A connection handle can be freed only after it is disconnected. Errors are kept in a
        // string and thrown below, once all handles are gone.
        SQLDisconnect(dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    if (!error.empty())
        throw std::runtime_error(error);
}

std::string CreatePostgresDatabase() {
    static std::atomic<int> counter{0};
    // With folder /tmp/velmor-test-aB3xYz and process 4711, the first name is vt_4711_1_ab3xyz.
    // PostgreSQL folds unquoted names to lower case, so the suffix is lowered here to make the
    // DSN's database name match the one created.
    std::string suffix = PrivateDir().substr(PrivateDir().rfind('-') + 1);
    for (char &c : suffix)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string name = "vt_" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_" + suffix;
    // Only template0 may be copied with an encoding or locale that differs from the template's
    // own.
    PostgresAdminSql("CREATE DATABASE " + name + " TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'");
    Databases().push_back(name);
    return name;
}

std::string MakeDsnForCurrentTest() {
    // Works only inside a running test, since current_test_info() is null elsewhere.
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    name = name.substr(0, 28);
    MakeTestDsn(name);
    return name;
}

std::string MakeTestDsn(const std::string &name, const DsnAttributes &extra) {
    std::string driver = TestDriver();
    if (driver == "postgres") {
        std::string db = CreatePostgresDatabase();
        MakePostgresDsn(name, db, extra);
        return db;
    }
    if (driver != "sqlite")
        throw std::runtime_error("unknown VELMOR_TEST_DRIVER " + driver);
    // The counter gives each call a new file, db1.sqlite, db2.sqlite and so on, even when the DSN
    // name is used again.
    static std::atomic<int> counter{0};
    std::string file = PrivateDir() + "/db" + std::to_string(++counter) + ".sqlite";
    MakeSqliteDsn(name, file, extra);
    return file;
}

void CopyDsn(const std::string &from, const std::string &to) {
    auto it = Made().find(from);
    if (it == Made().end())
        throw std::runtime_error("DSN " + from + " was not made by the test support");
    // The attributes come from memory, not from the ini file, so only DSNs written by this process
    // can be copied.
    DsnEntry copy = it->second;
    WriteDsn(to, copy);
}

void RemoveDsn(const std::string &name) {
    SQLSetConfigMode(ODBC_USER_DSN);
    // The result is ignored, so removing an unknown name is no error. The database behind the DSN
    // stays.
    SQLRemoveDSNFromIni(name.c_str());
    SQLSetConfigMode(ODBC_BOTH_DSN);
    Made().erase(name);
}

void DropTestDatabases() {
    for (const std::string &db : Databases()) {
        try {
            // FORCE ends sessions that a test left open, which would otherwise block the drop.
            // This must run before the private folder is removed, as the connection finds its
            // driver in the odbcinst.ini there.
            PostgresAdminSql("DROP DATABASE IF EXISTS " + db + " WITH (FORCE)");
        } catch (const std::exception &) {
            // The server goes with the fixture's clean-up anyway.
        }
    }
    Databases().clear();
}

}  // namespace velmor_test
