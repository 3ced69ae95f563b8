/*
 * Builds the error for a failed ODBC call by reading the diagnostic records and sorting the
 * failure by the connection's dialect. Construction and Record both end in ReadDiagnostics, which
 * also marks a lost connection and notes a transaction the server aborted. A process-wide counter
 * collects failures tied to such transactions.
 */
#include "db/except_db.h"

#include <atomic>
#include <string_view>

namespace {
// Relaxed order is enough: the number stands alone and no other data is published through it.
std::atomic<uint64_t> gFailuresWithoutStatementRollback{0};
}  // namespace

uint64_t FailuresWithoutStatementRollback() noexcept {
    return gFailuresWithoutStatementRollback.load(std::memory_order_relaxed);
}

ExceptOdbcDb::ExceptOdbcDb(SQLRETURN code, const CDBC *connection, const CSTMT *statement)
    : ExceptDb(code) {
    ReadDiagnostics(connection, statement);
}

void ExceptOdbcDb::ReadDiagnostics(const CDBC *connection, const CSTMT *statement) {
    if (!connection && statement)
        connection = &statement->Connection();
    // The dialect must be set before the checks below, since IsLostConnection and IsRetryable ask
    // it about the pair that ErrorText leaves in diagnostics_.
    if (connection)
        dialect_ = &connection->GetDialect();
    SetWhy(CDBC::ErrorText(Code(), connection, statement, diagnostics_));
    if (connection && IsLostConnection())
        connection->MarkLost();
    if (connection && connection->TransactionAborted()) {
        abortedTransaction_ = true;
        // Other failures, such as a syntax error, still set the flag but are not counted.
        if (IsRetryable() || std::string_view(diagnostics_.sqlState) == "25P02")
            ++gFailuresWithoutStatementRollback;
    }
}

void ExceptOdbcDb::MarkAbortedTransaction() noexcept {
    abortedTransaction_ = true;
    ++gFailuresWithoutStatementRollback;
}

void ExceptOdbcDb::Record(SQLRETURN code, const CDBC *connection, const CSTMT *statement) {
    SetCode(code);
    diagnostics_.Clear();
    abortedTransaction_ = false;
    ReadDiagnostics(connection, statement);
}

bool ExceptOdbcDb::IsRetryable() const noexcept {
    return dialect_->IsRetryable(diagnostics_.nativeError, diagnostics_.sqlState);
}

bool ExceptOdbcDb::IsLostConnection() const noexcept {
    return dialect_->IsLostConnection(diagnostics_.nativeError, diagnostics_.sqlState);
}

void RefuseZeroByte(std::string_view text, const std::string &what) {
    if (text.find('\0') == std::string_view::npos)
        return;
    VTHROW(ExceptDb(-1, what + " holds a zero byte; a text is never cut at one, so nothing was done."));
}
