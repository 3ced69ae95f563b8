// The wrappers every driver-manager call goes through: CENV (environment),
// CDBC (connection) and CSTMT (statement), on the base CODBC.
//
// Each wrapper owns one handle and frees it when it goes, makes each call
// while holding OdbcLock, and keeps the return code of its last call. The
// wrappers raise nothing: callers test the code with OdbcSucceeded and raise
// ExceptOdbcDb from the handles.
//
// The environment asks for ODBC 2 behaviour, so SQLSTATEs come in 2.x form
// (S1000, S1T00) and date, time and timestamp are types 9, 10 and 11.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/string_less.h"
#include "db/dialect.h"
#include "db/odbc_lock.h"

class DeferredInserts;
class OdbcDb;

// True for SQL_SUCCESS (0) and SQL_SUCCESS_WITH_INFO (1) only; SQL_NO_DATA
// (100) and SQL_STILL_EXECUTING (2) are not successes.
constexpr bool OdbcSucceeded(SQLRETURN code) noexcept {
    return code == SQL_SUCCESS || code == SQL_SUCCESS_WITH_INFO;
}

// The driver-manager entry points the wrappers call. Tests put a table of
// fakes in place (ScopedOdbcApi) to script what the driver answers; the
// program always runs the real one.
struct OdbcApi {
    decltype(&::SQLAllocEnv) AllocEnv = &::SQLAllocEnv;
    decltype(&::SQLSetEnvAttr) SetEnvAttr = &::SQLSetEnvAttr;
    decltype(&::SQLFreeEnv) FreeEnv = &::SQLFreeEnv;
    decltype(&::SQLDataSources) DataSources = &::SQLDataSources;
    decltype(&::SQLAllocConnect) AllocConnect = &::SQLAllocConnect;
    decltype(&::SQLFreeConnect) FreeConnect = &::SQLFreeConnect;
    decltype(&::SQLSetConnectOption) SetConnectOption = &::SQLSetConnectOption;
    decltype(&::SQLGetConnectOption) GetConnectOption = &::SQLGetConnectOption;
    decltype(&::SQLDriverConnect) DriverConnect = &::SQLDriverConnect;
    decltype(&::SQLDisconnect) Disconnect = &::SQLDisconnect;
    decltype(&::SQLTransact) Transact = &::SQLTransact;
    decltype(&::SQLGetInfo) GetInfo = &::SQLGetInfo;
    decltype(&::SQLError) Error = &::SQLError;
    decltype(&::SQLAllocStmt) AllocStmt = &::SQLAllocStmt;
    decltype(&::SQLFreeStmt) FreeStmt = &::SQLFreeStmt;
    decltype(&::SQLSetStmtOption) SetStmtOption = &::SQLSetStmtOption;
    decltype(&::SQLSetStmtAttr) SetStmtAttr = &::SQLSetStmtAttr;
    decltype(&::SQLExecDirect) ExecDirect = &::SQLExecDirect;
    decltype(&::SQLPrepare) Prepare = &::SQLPrepare;
    decltype(&::SQLExecute) Execute = &::SQLExecute;
    decltype(&::SQLBindParameter) BindParameter = &::SQLBindParameter;
    decltype(&::SQLParamData) ParamData = &::SQLParamData;
    decltype(&::SQLPutData) PutData = &::SQLPutData;
    decltype(&::SQLBindCol) BindCol = &::SQLBindCol;
    decltype(&::SQLFetch) Fetch = &::SQLFetch;
    decltype(&::SQLGetData) GetData = &::SQLGetData;
    decltype(&::SQLExtendedFetch) ExtendedFetch = &::SQLExtendedFetch;
    decltype(&::SQLColAttributes) ColAttributes = &::SQLColAttributes;
    decltype(&::SQLNumResultCols) NumResultCols = &::SQLNumResultCols;
    decltype(&::SQLGetCursorName) GetCursorName = &::SQLGetCursorName;
    decltype(&::SQLRowCount) RowCount = &::SQLRowCount;
    decltype(&::SQLTables) Tables = &::SQLTables;
    decltype(&::SQLColumns) Columns = &::SQLColumns;
    decltype(&::SQLStatistics) Statistics = &::SQLStatistics;
    decltype(&::SQLGetTypeInfo) GetTypeInfo = &::SQLGetTypeInfo;
};

// The table in force (the real driver manager unless a test replaced it).
const OdbcApi &Odbc();

// Puts a table in force for one scope and restores the previous one.
class ScopedOdbcApi {
public:
    explicit ScopedOdbcApi(const OdbcApi &api);
    ~ScopedOdbcApi();
    ScopedOdbcApi(const ScopedOdbcApi &) = delete;
    ScopedOdbcApi &operator=(const ScopedOdbcApi &) = delete;

private:
    const OdbcApi *previous_;
};

// One diagnostic record: what CDBC::ErrorText fills and ExceptOdbcDb keeps.
struct OdbcDiagnostics {
    static constexpr std::size_t kMessageSize = 512;  // 511 characters and the terminator

    char sqlState[6] = {};
    SQLINTEGER nativeError = 0;
    char message[kMessageSize] = {};

    void Clear() noexcept { *this = OdbcDiagnostics{}; }
    bool Empty() const noexcept { return sqlState[0] == '\0' && nativeError == 0 && message[0] == '\0'; }
};

class CODBC {
public:
    CODBC() = default;
    CODBC(const CODBC &) = delete;
    CODBC &operator=(const CODBC &) = delete;
    virtual ~CODBC() = default;

    // Reads one diagnostic record of this object's own handle.
    virtual SQLRETURN GetError(char *sqlState, SQLINTEGER *nativeError, char *message,
                               SQLSMALLINT messageSize, SQLSMALLINT *messageLength) = 0;

    SQLRETURN LastCode() const noexcept { return code_; }

protected:
    // Stores the code of the call just made and hands it back.
    SQLRETURN Keep(SQLRETURN code) noexcept { return code_ = code; }

private:
    SQLRETURN code_ = SQL_SUCCESS;
};

class CENV final : public CODBC {
public:
    CENV();
    ~CENV() override;

    SQLRETURN GetError(char *sqlState, SQLINTEGER *nativeError, char *message,
                       SQLSMALLINT messageSize, SQLSMALLINT *messageLength) override;

    // One data source: direction SQL_FETCH_FIRST (2) or SQL_FETCH_NEXT (1).
    // nameLength receives the full length of the name (longer than the
    // buffer when it was cut).
    SQLRETURN FetchDataSource(SQLUSMALLINT direction, char *name, SQLSMALLINT nameSize,
                              SQLSMALLINT *nameLength, char *description,
                              SQLSMALLINT descriptionSize);

    SQLHENV Handle() const noexcept { return handle_; }

    // True when `name` is configured as a user or system data source,
    // ignoring case. A name cut by the listing is no match.
    bool DataSourceListed(const std::string &name);
    // The names of the configured user and system data sources, in the
    // driver manager's order; a name too long for the listing is left out.
    std::vector<std::string> DataSourceNames();

private:
    SQLHENV handle_ = SQL_NULL_HENV;
};

// What a connection keeps for its users while it is open (what postings
// learned about a table, with its prepared statement). It goes before the
// connection does: with the connection's close, its reopening after a
// loss, and when asked.
class ConnectionKept {
public:
    virtual ~ConnectionKept() = default;
};

// Raised by every schema change the tool makes (a table, column or index
// made or dropped, a DDL text run directly): what a connection keeps about
// its tables holds only while this has not moved.
uint64_t SchemaChanges() noexcept;
void NoteSchemaChange() noexcept;

class CDBC final : public CODBC {
public:
    explicit CDBC(CENV &environment);
    // Rolls back what is still open and disconnects before freeing: a
    // disconnect with an open transaction fails on SQLite, and the leaked
    // connection would keep its write lock.
    ~CDBC() override;

    SQLRETURN GetError(char *sqlState, SQLINTEGER *nativeError, char *message,
                       SQLSMALLINT messageSize, SQLSMALLINT *messageLength) override;

    SQLRETURN SetOption(SQLUSMALLINT option, SQLULEN value);
    SQLRETURN GetOption(SQLUSMALLINT option, SQLPOINTER value);
    SQLRETURN Disconnect();
    // SQL_COMMIT (0) or SQL_ROLLBACK (1).
    SQLRETURN EndTransaction(SQLUSMALLINT type);

    // Opens data source `name`: the connection, or null with the reason in
    // code and text. Refuses, before any driver call, a name that could
    // carry other connection attributes (';', '{', '}', '=' or a control
    // character), one over kMaxDataSourceName characters, and one that is
    // not configured. After connecting it picks the dialect from the DBMS
    // name and runs the dialect's session set-up. `attributes` (empty, or
    // starting with ';') are added to the connection text.
    // With `statementRollback` false, a PostgreSQL connection is opened
    // without the driver's savepoint before each statement (one round trip
    // less per statement inside a transaction); other drivers ignore it.
    static std::unique_ptr<CDBC> Connect(CENV &environment, const std::string &name,
                                         SQLRETURN &code, std::string &text,
                                         const std::string &attributes = {},
                                         bool statementRollback = true);

    // The diagnostic records of a failed call, one line each, joined by
    // "\n"; empty for codes 0, 2 and 100. `diagnostics` is left holding the
    // last record read (unchanged when none was read).
    static std::string ErrorText(SQLRETURN code, const CDBC *connection, const class CSTMT *statement,
                                 OdbcDiagnostics &diagnostics);
    static std::string ErrorText(SQLRETURN code, const CDBC *connection, const class CSTMT *statement);

    // Why `name` cannot be a data-source name, or empty when it can.
    static std::string CheckDataSourceName(const std::string &name);

    SQLHDBC Handle() const noexcept { return handle_; }
    CENV &Environment() const noexcept { return environment_; }
    const Dialect &GetDialect() const noexcept { return *dialect_; }
    bool Connected() const noexcept { return connected_; }
    // Statements alive on this connection.
    int LiveStatements() const noexcept { return liveStatements_; }
    // A failure read from this connection or one of its statements was the
    // dialect's lost-connection error: the server dropped whatever was open
    // on it, and the connection must be opened anew.
    bool Lost() const noexcept { return lost_; }
    void MarkLost() const noexcept { lost_ = true; }

    // The driver rolls back only the failed statement of a transaction
    // (psqlODBC's default, through a savepoint it sets before each
    // statement), so the transaction goes on and a failed statement may be
    // tried again. False on a connection opened without that savepoint,
    // and on one whose data source sets psqlODBC's level 0 or 1 itself
    // (Protocol=7.4-0 or 7.4-1): there a failed statement ends the
    // transaction, aborted on the server or rolled back by the driver.
    bool StatementRollback() const noexcept { return statementRollback_; }
    // The driver can be asked to open the connection without that
    // savepoint (psqlODBC can; SQLite's driver sets none).
    bool StatementRollbackSwitchable() const noexcept { return switchable_; }
    // Opened with the data source's own level of rollback on errors, not
    // without the savepoint on request.
    bool OwnRollbackLevel() const noexcept { return ownRollbackLevel_; }
    // psqlODBC's level of rollback on errors this connection runs (see
    // kDefaultRollbackLevel); the default on other drivers.
    int RollbackLevel() const noexcept { return rollbackLevel_; }
    // A statement failed inside the open transaction of a connection
    // without statement rollback: the server aborted the transaction, and
    // committing it would silently roll it back (psqlODBC reports that
    // commit as a success). Cleared when the transaction ends.
    bool TransactionAborted() const noexcept { return transactionAborted_; }
    // A statement call on this connection failed.
    void NoteStatementFailure() noexcept {
        if (!statementRollback_ && !autocommit_)
            transactionAborted_ = true;
        if (autocommit_)
            ++autocommitFailures_;
    }
    // Statements that failed while autocommit was on. On a connection that
    // reads through server cursors (psqlODBC's UseDeclareFetch), the
    // driver holds each open cursor in a transaction of its own, and such a
    // failure rolls it back: the cursors end early, reporting no more rows.
    uint64_t AutocommitFailures() const noexcept { return autocommitFailures_; }
    // The rows the driver fetches at a time from such a cursor; 0 when it
    // reads each result whole at execution.
    int ServerCursorRows() const noexcept { return serverCursorRows_; }
    // Work the driver reported done was lost to the transaction: it must
    // not commit.
    void MarkTransactionAborted() noexcept { transactionAborted_ = true; }

    // Held-back inserts (see DeferredInserts). A connection holds back the
    // rows of its prepared inserts only while asked to, inside a
    // transaction, where a failed statement aborts that transaction
    // (psqlODBC's level 0), and while no trigger work runs on it: a
    // failure of the rows sent later then leaves the transaction unable
    // to commit, whichever statement meets it.
    void SetDefersInserts(bool on) noexcept { defersInserts_ = on; }
    bool DefersInserts() const noexcept;
    // The rows held back, or null.
    DeferredInserts *Deferred() const noexcept { return deferred_.get(); }
    // Holds back `rows` (of statement rows->Statement()) from now on; rows
    // held before them are sent first, never dropped.
    void HoldBack(std::unique_ptr<DeferredInserts> rows);
    // Sends the rows held back. False when they failed: the transaction
    // is then aborted and cannot commit, and `failure` says why.
    bool SendDeferred(class ExceptOdbcDb &failure);
    // Sends the rows held back before another call reaches the driver; a
    // failure is traced and left for the commit to refuse.
    void SendDeferredBefore() noexcept;

    static constexpr std::size_t kMaxDataSourceName = 32;

    // What is kept under `key` (ignoring case), or null.
    ConnectionKept *FindKept(const std::string &key) const;
    // Keeps `value` under `key`, in place of what was kept there.
    ConnectionKept &StoreKept(const std::string &key, std::unique_ptr<ConnectionKept> value);
    void ForgetKept(const std::string &key) noexcept;
    // Lets everything kept go (its statements first).
    void DropKept() noexcept;

private:
    friend class CSTMT;
    SQLRETURN DriverConnect(const std::string &text);
    bool RunSessionSetup(SQLRETURN &code, std::string &text);

    SQLHDBC handle_ = SQL_NULL_HDBC;
    CENV &environment_;
    const Dialect *dialect_ = &Dialect::ForKind(DialectKind::Generic);
    bool connected_ = false;
    bool statementRollback_ = true;
    bool switchable_ = false;
    bool ownRollbackLevel_ = true;
    int rollbackLevel_ = kDefaultRollbackLevel;
    bool autocommit_ = true;
    bool transactionAborted_ = false;
    bool defersInserts_ = false;
    int serverCursorRows_ = 0;
    uint64_t autocommitFailures_ = 0;
    bool deferredFailed_ = false;  // until the transaction ends
    std::unique_ptr<DeferredInserts> deferred_;
    int liveStatements_ = 0;
    mutable bool lost_ = false;  // set wherever its diagnostics are read
    std::map<std::string, std::unique_ptr<ConnectionKept>, StringILess> kept_;
};

class CSTMT final : public CODBC {
public:
    explicit CSTMT(CDBC &connection);
    // Drops the statement (SQL_DROP), the only place that does.
    ~CSTMT() override;

    // A new statement on the connection; its handle is null when the driver
    // refused one, and its first call then fails with SQL_INVALID_HANDLE.
    static std::unique_ptr<CSTMT> Create(CDBC &connection);
    // Create on the database's live shared connection; raises the
    // no-connection error when it has none.
    static std::unique_ptr<CSTMT> CreateForDb(OdbcDb &database);

    SQLRETURN GetError(char *sqlState, SQLINTEGER *nativeError, char *message,
                       SQLSMALLINT messageSize, SQLSMALLINT *messageLength) override;

    // SQL_CLOSE (0), SQL_UNBIND (2) or SQL_RESET_PARAMS (3); never SQL_DROP.
    SQLRETURN FreeStmt(SQLUSMALLINT option);
    SQLRETURN Close() { return FreeStmt(SQL_CLOSE); }
    SQLRETURN Unbind() { return FreeStmt(SQL_UNBIND); }
    SQLRETURN ResetParams() { return FreeStmt(SQL_RESET_PARAMS); }

    SQLRETURN SetOption(SQLUSMALLINT option, SQLULEN value);
    // The cursor's name (the server cursor's, where the driver declares one).
    std::string CursorName();
    // An ODBC 3 statement attribute (parameter arrays).
    SQLRETURN SetAttr(SQLINTEGER attribute, SQLPOINTER value);
    // Moves whenever the driver dropped this statement's parameter
    // bindings: a binder that keeps bindings binds everything again.
    unsigned ParamsEpoch() const noexcept { return paramsEpoch_; }
    void ParamsDropped() noexcept { ++paramsEpoch_; }
    // length: bytes, or SQL_NTS (-3) for a terminated text.
    SQLRETURN ExecDirect(const char *text, SQLINTEGER length = SQL_NTS);
    SQLRETURN Prepare(const char *text, SQLINTEGER length = SQL_NTS);
    SQLRETURN Execute();
    SQLRETURN BindParameter(SQLUSMALLINT number, SQLSMALLINT direction, SQLSMALLINT cType,
                            SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT scale,
                            SQLPOINTER buffer, SQLLEN bufferSize, SQLLEN *indicator);
    SQLRETURN ParamData(SQLPOINTER *value);
    SQLRETURN PutData(SQLPOINTER data, SQLLEN length);
    SQLRETURN BindCol(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER buffer, SQLLEN bufferSize,
                      SQLLEN *indicator);
    SQLRETURN Fetch();
    SQLRETURN GetData(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER buffer, SQLLEN bufferSize,
                      SQLLEN *length);
    SQLRETURN ExtendedFetch(SQLUSMALLINT fetchType, SQLLEN row, SQLULEN *rowsFetched,
                            SQLUSMALLINT *rowStatus);
    SQLRETURN ColAttributes(SQLUSMALLINT column, SQLUSMALLINT attribute, SQLPOINTER text,
                            SQLSMALLINT bufferSize, SQLSMALLINT *textLength, SQLLEN *number);
    SQLRETURN NumResultCols(SQLSMALLINT *count);
    SQLRETURN RowCount(SQLLEN *count);
    SQLRETURN Tables(const char *qualifier, SQLSMALLINT qualifierLength, const char *owner,
                     SQLSMALLINT ownerLength, const char *table, SQLSMALLINT tableLength,
                     const char *type, SQLSMALLINT typeLength);
    SQLRETURN Columns(const char *qualifier, SQLSMALLINT qualifierLength, const char *owner,
                      SQLSMALLINT ownerLength, const char *table, SQLSMALLINT tableLength,
                      const char *column, SQLSMALLINT columnLength);
    SQLRETURN Statistics(const char *qualifier, SQLSMALLINT qualifierLength, const char *owner,
                         SQLSMALLINT ownerLength, const char *table, SQLSMALLINT tableLength,
                         SQLUSMALLINT unique, SQLUSMALLINT accuracy);
    SQLRETURN GetTypeInfo(SQLSMALLINT sqlType);

    CDBC &Connection() const noexcept { return connection_; }
    SQLHSTMT Handle() const noexcept { return handle_; }

private:
    // Keeps the code of a call that may reach the server; a failure is
    // noted on the connection.
    SQLRETURN Ran(SQLRETURN code) noexcept;
    // Rows held back on the connection go first: every call may depend on
    // them, and the statement that holds them may be about to change.
    void SendHeldBack() noexcept {
        if (connection_.deferred_)
            connection_.SendDeferredBefore();
    }

    SQLHSTMT handle_ = SQL_NULL_HSTMT;
    CDBC &connection_;
    unsigned paramsEpoch_ = 0;
};
