// The dialect table: all that the database layer ties to one driver.
//
// Two drivers are supported through unixODBC: the SQLite3 ODBC driver (the
// embedded default, a data source is a file) and psqlODBC's ANSI driver
// (the server option). A connection picks its dialect after connecting from
// the DBMS name the driver reports; an unknown driver gets the generic
// dialect, which knows only the layer's own error pairs. docs/dialects.md
// tells why each entry is what it is.
#pragma once

#include <sql.h>

#include <string>
#include <string_view>

enum class DialectKind { Generic, Sqlite, Postgres };

// The layer's own error pairs, recognised on every driver.
inline constexpr SQLINTEGER kRetryableNativeError = -1102;
inline constexpr const char *kRetryableSqlState = "S1T00";  // compared byte for byte
inline constexpr SQLINTEGER kLostConnectionNativeError = -1611;
inline constexpr const char *kLostConnectionSqlState = "08S01";  // compared ignoring case

// Every connection waits at most this long for another writer's lock, so
// the GUI thread never hangs; RetryCall then tries again.
inline constexpr int kLockWaitMs = 1000;
// The SQLite driver's Timeout that gives that wait: measured, the driver
// waits about twice its Timeout (Timeout=1000 waits 2.04 s, 500 waits
// 1.04 s, 250 waits 0.54 s).
inline constexpr int kSqliteBusyTimeoutMs = kLockWaitMs / 2;

class Dialect {
public:
    static const Dialect &ForKind(DialectKind kind);
    // From SQLGetInfo(SQL_DBMS_NAME): "SQLite", "PostgreSQL", else generic.
    static const Dialect &FromDbmsName(std::string_view dbmsName);

    DialectKind Kind() const noexcept { return kind_; }
    const char *Name() const noexcept { return name_; }

    // The failure goes away when the same statement runs again a little
    // later: another writer held a lock, or the server chose this
    // transaction as a deadlock or serialization victim.
    bool IsRetryable(SQLINTEGER nativeError, std::string_view sqlState) const noexcept;
    // The link to the server is gone; the connection must be opened again.
    bool IsLostConnection(SQLINTEGER nativeError, std::string_view sqlState) const noexcept;

    // An identifier in double quotes, embedded double quotes doubled.
    static std::string QuoteIdentifier(std::string_view name);
    // DROP INDEX for an index of `table` (both engines name indexes per
    // database, so the table is not part of the statement).
    std::string DropIndexSql(std::string_view index, std::string_view table) const;
    // Written after the record-key column's type: keys must compare in
    // byte order. Empty where the default collation already does.
    const char *RecordKeyCollation() const noexcept;
    // The type name to use for an SQL type where the driver's own type
    // list gives none or a wrong one; null where the list decides.
    const char *TypeName(SQLSMALLINT sqlType) const noexcept;
    // SQL run once right after connecting (null when none): sets the lock
    // wait on PostgreSQL.
    const char *SessionSetup() const noexcept;
    // The statement that begins a transaction, or null where switching
    // autocommit off does. SQLite's driver begins a deferred transaction,
    // whose first read takes a snapshot: in WAL mode its first write then
    // fails at once whenever another process committed meanwhile, and
    // retrying that statement cannot help. "BEGIN IMMEDIATE" takes the
    // write lock first, waiting the lock wait for it.
    const char *BeginTransactionSql() const noexcept;
    // Serialises the creation of the tool's own tables (the id table)
    // within the running transaction, or null where beginning the
    // transaction already does (SQLite's write lock).
    const char *CreationLockSql() const noexcept;
    // Names the tool creates are folded to lower case before quoting, so
    // unquoted SQL in triggers and scripts finds them (PostgreSQL folds
    // unquoted names to lower case).
    bool FoldsNamesToLower() const noexcept { return kind_ == DialectKind::Postgres; }

private:
    constexpr Dialect(DialectKind kind, const char *name) : kind_(kind), name_(name) {}

    DialectKind kind_;
    const char *name_;
};

// Attributes to add to the connection text of data source `dsn` before
// connecting (empty, or starting with ';'): a SQLite DSN without a positive
// Timeout would wait for ever on a locked database, so it gets
// Timeout=kSqliteBusyTimeoutMs.
std::string DialectConnectAttributes(const std::string &dsn);

// The Timeout the SQLite driver runs data source `dsn` with: its own
// positive one, else kSqliteBusyTimeoutMs.
int SqliteDriverTimeoutMs(const std::string &dsn);

// Attributes that make the driver of data source `dsn` stream a large
// result instead of reading it whole at execution (empty, or starting with
// ';'): StepAPI=1 for SQLite, UseDeclareFetch=1 for PostgreSQL. Given in
// the connection text, they hold whatever the data source itself says.
std::string DialectStreamingAttributes(const std::string &dsn);

// Attributes that open data source `dsn` without the driver's savepoint
// before each statement of a transaction (empty, or starting with ';'):
// Protocol=7.4-0 for PostgreSQL, psqlODBC's "do nothing" level of rollback
// on errors, which saves a round trip per statement. A failed statement
// then aborts the server's transaction. SQLite has no such savepoint.
std::string NoStatementRollbackAttributes(const std::string &dsn);

// psqlODBC's "level of rollback on errors": 0 the driver does nothing (the
// server aborts the transaction), 1 it rolls back the whole transaction,
// 2 only the failed statement (through a savepoint); any other level is
// treated as 0. Below 0: none set, the driver's default of 2.
inline constexpr int kDefaultRollbackLevel = -1;

// The level a psqlODBC "Protocol" value sets, read as the driver reads it:
// the number after its first '-' ("7.4-1" is 1, "-0" is 0, "7.4-" is 0),
// kept to a byte as the driver keeps it. A value without '-' sets none:
// `unset` comes back. A number too long for the driver to read the same
// way gives 0, which no statement is ever tried again under.
int ProtocolRollbackLevel(std::string_view value, int unset);

// The level a connection to PostgreSQL data source `dsn` opened with
// connection text `text` runs: the last "Protocol" (or "A1") attribute of
// the text that sets one, else the data source's own Protocol entry, else
// kDefaultRollbackLevel.
int PostgresRollbackLevel(const std::string &dsn, std::string_view text);

// The rows a connection to PostgreSQL data source `dsn` opened with
// connection text `text` fetches at a time from a server cursor, or 0
// when it reads each result whole: server cursors are on with
// UseDeclareFetch (short form B6) set to 1, and Fetch (A7) rows, by
// default kPostgresFetchRows, go at a time; the text's attributes hold
// over the data source's.
inline constexpr int kPostgresFetchRows = 100;
int PostgresDeclareFetchRows(const std::string &dsn, std::string_view text);

// Only the failed statement of a transaction is rolled back at `level`.
constexpr bool RollsBackStatementOnly(int level) noexcept { return level < 0 || level == 2; }
