// Data sources for database tests: a user DSN in the test binary's private
// ODBC configuration, on a fresh database of the driver under test.
//
// VELMOR_TEST_DRIVER picks the driver ("sqlite" when unset or empty). SQLite
// data sources are files in the private folder; PostgreSQL ones are new
// databases on the private server that the ctest fixture pg_server starts
// (tests/support/pg_server), dropped again when the test binary ends.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velmor_test {

// DSN attributes, written in order after the defaults. A value given here
// replaces the default of the same key; an empty value drops the key.
using DsnAttributes = std::vector<std::pair<std::string, std::string>>;

// Where the private PostgreSQL server listens.
struct PgServer {
    std::string host;  // the socket folder
    std::string port;
    std::string user;  // a superuser, trust authentication
};

// The server of this run, read from the state file the fixture wrote
// (VELMOR_PG_STATE overrides its path); false when none is running.
bool FindPgServer(PgServer &server);

// A PostgreSQL server of one test's own, which the test may stop and start
// again while it runs (the shared server serves every test of the run and
// must stay up). Made in the test binary's private folder; stopped and
// removed when the object goes.
class OwnPgServer {
public:
    OwnPgServer();  // throws std::runtime_error when the server cannot start
    ~OwnPgServer();
    OwnPgServer(const OwnPgServer &) = delete;
    OwnPgServer &operator=(const OwnPgServer &) = delete;

    // Stops the server (fast shutdown: open sessions are ended) and starts
    // it again; each waits until it is done. Throw when that fails.
    void Down();
    void Up();
    // User DSN `name` for the server's database "postgres".
    void MakeDsn(const std::string &name, const DsnAttributes &extra = {});

private:
    void Run(const char *command);
    std::string state_;
    PgServer server_;
};

// The driver under test: "sqlite" or "postgres".
std::string TestDriver();

// Makes user DSN `name` for TestDriver() on a new, empty database and
// returns the database: the SQLite file's path or the PostgreSQL database
// name. Throws std::runtime_error when it cannot.
std::string MakeTestDsn(const std::string &name, const DsnAttributes &extra = {});
// Makes a DSN named after the running test (cut to 28 characters, so a
// DSN name stays within the driver manager's limit) and returns its name.
std::string MakeDsnForCurrentTest();

// SQLite3 DSN over `file` (created on first connect). Defaults: Timeout=500 (a 1 s wait),
// JournalMode=WAL, SyncPragma=NORMAL, as the tool writes its own DSNs.
void MakeSqliteDsn(const std::string &name, const std::string &file,
                   const DsnAttributes &extra = {});
// PostgreSQL ANSI DSN for `database` on the private server, reading through
// server cursors (UseDeclareFetch=1, Fetch=100).
void MakePostgresDsn(const std::string &name, const std::string &database,
                     const DsnAttributes &extra = {});
// A new database on the private server, dropped when the binary ends.
std::string CreatePostgresDatabase();
// Runs one statement on the private server's administrative database
// ("postgres"); throws with the driver's message when it fails.
void PostgresAdminSql(const std::string &sql);

// A second DSN name for the same database as `name` (another connection
// that shares nothing with the first).
void CopyDsn(const std::string &from, const std::string &to);
void RemoveDsn(const std::string &name);

// Drops the databases CreatePostgresDatabase made; called by the test main.
void DropTestDatabases();

}  // namespace velmor_test
