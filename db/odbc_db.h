// Databases: one object per ODBC data source, opened by its data-source
// name, which is the database name everywhere else. OdbcDb runs over the
// shared connection of its name; direct SQL goes through DoSql, and every
// row change and direct SQL is retried on the retryable kind of failure by
// RetryCall.
#pragma once

#include <functional>
#include <string>

#include "core/ptr.h"
#include "db/except_db.h"
#include "db/odbc_handles.h"

class Trx;

class VelmorDb {
public:
    virtual ~VelmorDb() = default;
    virtual const std::string &GetName() const = 0;
};

// Binds the parameters of a statement before it runs; answers the code of
// the first binding call that failed, else SQL_SUCCESS.
using SqlParameterBinder = std::function<SQLRETURN(CSTMT &)>;

class OdbcDb : public VelmorDb {
public:
    // Holds one user of the shared connection of `name` until destroyed.
    // Raises what connecting raises (name not configured, connect failure).
    explicit OdbcDb(const std::string &name);
    ~OdbcDb() override;

    const std::string &GetName() const override { return name_; }

    // The live shared connection; raises ExceptOdbcDb -1 when there is none.
    CDBC &Connection();
    // The shared connection was lost (or could not be opened again) and is
    // opened anew by the next use once nothing holds the old one.
    bool NeedsReconnect();
    const Dialect &GetDialect() { return Connection().GetDialect(); }

    // Opens the shared connection again after it was lost. Refused (raises,
    // and dooms the open transactions) while a transaction or another
    // statement is open on it: the server dropped that work with the link.
    void Reconnect();

    // Runs `text` directly with RetryCall (5 tries, 1,000 ms apart). An
    // empty or null text runs nothing. `bind` binds the '?' markers.
    void DoSql(const char *text);
    // The same for a text that may come from outside: one holding a zero
    // byte is refused (the driver would run it only up to that byte).
    void DoSql(const std::string &text);
    void DoSql(const char *text, const SqlParameterBinder &bind);

    // See Dbc::SetStatementRollback.
    bool SetStatementRollback(bool on, bool wait);

    void BeginTrx(Trx &t);
    void CommitTrx(Trx &t);
    void EndTrx(Trx &t);

    // The last failure recorded by this object's own calls.
    ExceptOdbcDb &LastError() noexcept { return lastError_; }

    // True when `name` is a configured data source (ignoring case).
    static bool DataSourceExists(const std::string &name);
    // The text of the no-connection error for database `name`.
    static std::string NoConnectionText(const std::string &name);

private:
    class Dbc &Entry();

    ExceptOdbcDb lastError_{0};
    std::string name_;
};

// One execution of a direct SQL text on a database (what DoSql retries).
class FncDoSql {
public:
    FncDoSql(OdbcDb *database, const char *text, const SqlParameterBinder *bind = nullptr)
        : database_(database), text_(text), bind_(bind) {}
    // Raises ExceptOdbcDb with the statement's diagnostics when the
    // statement fails. An UPDATE or DELETE that matches no row (SQL_NO_DATA)
    // is no failure.
    void Run() const;
    void operator()() const { Run(); }

private:
    OdbcDb *database_;
    const char *text_;
    const SqlParameterBinder *bind_;
};

// The retry rule: every call site uses 5 tries, 1,000 ms apart.
inline constexpr int kRetryTries = 5;
inline constexpr int kRetryDelayMs = 1000;

// Runs f; when it raises a retryable ExceptOdbcDb, sleeps `delayMs` and runs
// it again, up to `tries` runs in all, then raises the last failure. Any
// other exception, and a failure that aborted its transaction (a connection
// without statement rollback), passes at once, without sleeping. The pause follows every
// retryable failure, the last one too.
void RetryCall(const std::function<void()> &f, int tries, int delayMs);

// The pause of RetryCall; tests put a recording one in place.
using RetrySleeper = std::function<void(int milliseconds)>;
class ScopedRetrySleeper {
public:
    explicit ScopedRetrySleeper(RetrySleeper sleeper);
    ~ScopedRetrySleeper();
    ScopedRetrySleeper(const ScopedRetrySleeper &) = delete;
    ScopedRetrySleeper &operator=(const ScopedRetrySleeper &) = delete;

private:
    RetrySleeper previous_;
};

// The keep-open switch (off at start): while on, OpenDatabase hands out one
// shared object per name (ignoring case) until CloseAllDatabases.
void SetKeepDatabasesOpen(bool on) noexcept;
bool KeepDatabasesOpen() noexcept;

// A database object for `name`: a new one per call, or the shared one while
// the keep-open switch is on. Raises what OdbcDb's constructor raises;
// nothing is stored then.
Ptr<OdbcDb> OpenDatabase(const std::string &name);
// Releases every shared database object; objects still held elsewhere stay.
void CloseAllDatabases();
