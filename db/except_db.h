// The two errors of the database layer. ExceptDb is a failure with a short
// code (-1 for the layer's own checks, which have no ODBC return code);
// ExceptOdbcDb adds the return code and the last diagnostic record of a
// failed ODBC call, and its text holds every record. Catch ExceptDb for both.
#pragma once

#include <sql.h>

#include <string>
#include <string_view>

#include "db/dialect.h"
#include "db/odbc_handles.h"
#include "platform/xmsg.h"

class ExceptDb : public xmsg {
public:
    ExceptDb() : xmsg(std::string()) {}
    explicit ExceptDb(SQLRETURN code) : xmsg(std::string()), code_(code) {}
    explicit ExceptDb(std::string text) : xmsg(std::move(text)) {}
    ExceptDb(SQLRETURN code, std::string text) : xmsg(std::move(text)), code_(code) {}

    const std::string &Why() const noexcept { return why(); }
    SQLRETURN Code() const noexcept { return code_; }

protected:
    void SetCode(SQLRETURN code) noexcept { code_ = code; }

private:
    SQLRETURN code_ = 0;
};

// Raises ExceptDb -1 when `text` holds a zero byte: the driver would take
// the text only up to it, so an SQL text would lose its WHERE, a name would
// address another table or column, a value would be stored cut. `what`
// names the text ("the SQL text", "the field 'City'").
void RefuseZeroByte(std::string_view text, const std::string &what);

// Failures so far that only a connection without statement rollback
// caused: a retryable statement inside a transaction there, a statement
// the server refused because an earlier failure had aborted the
// transaction (SQLSTATE 25P02), and a commit refused for that reason. Work
// during which this moved would fare otherwise with statement rollback.
uint64_t FailuresWithoutStatementRollback() noexcept;

class ExceptOdbcDb : public ExceptDb {
public:
    // Code only: text empty, no diagnostics (the kept last-error members).
    explicit ExceptOdbcDb(SQLRETURN code) : ExceptDb(code) {}
    // The failure of a call on connection and/or statement (either may be
    // null): reads their diagnostic records.
    ExceptOdbcDb(SQLRETURN code, const CDBC *connection, const CSTMT *statement);
    // A failure described by its text; no diagnostics, so never retryable.
    ExceptOdbcDb(SQLRETURN code, std::string text) : ExceptDb(code, std::move(text)) {}

    // Text = all diagnostic records of connection and statement.
    void ReadDiagnostics(const CDBC *connection, const CSTMT *statement);
    // A new failure into a kept error: the code, then the diagnostics,
    // cleared first so a failure without records never keeps an older
    // record (and with it an older retryable kind).
    void Record(SQLRETURN code, const CDBC *connection, const CSTMT *statement);

    const OdbcDiagnostics &Diagnostics() const noexcept { return diagnostics_; }
    const char *SqlState() const noexcept { return diagnostics_.sqlState; }
    SQLINTEGER NativeError() const noexcept { return diagnostics_.nativeError; }
    const char *Message() const noexcept { return diagnostics_.message; }
    // The dialect of the connection the diagnostics came from.
    const Dialect &GetDialect() const noexcept { return *dialect_; }

    // Running the same statement again a little later may succeed (the
    // dialect's busy, lock-timeout and deadlock errors, and the layer's
    // own retryable pair). RetryCall retries exactly these, unless the
    // failure aborted its transaction.
    bool IsRetryable() const noexcept;
    // The failure came from a connection without statement rollback while
    // a transaction was open on it: the server aborted that transaction,
    // and no statement of it can be tried again.
    bool AbortedTransaction() const noexcept { return abortedTransaction_; }
    // A commit refused because its transaction was aborted.
    void MarkAbortedTransaction() noexcept;
    // The connection is gone and must be opened again.
    bool IsLostConnection() const noexcept;

    // For tests and drivers' own checks: set the diagnostics directly.
    void SetDiagnostics(const OdbcDiagnostics &diagnostics, const Dialect &dialect) noexcept {
        diagnostics_ = diagnostics;
        dialect_ = &dialect;
    }

private:
    OdbcDiagnostics diagnostics_;
    const Dialect *dialect_ = &Dialect::ForKind(DialectKind::Generic);
    bool abortedTransaction_ = false;
};
