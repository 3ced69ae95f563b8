/*
 * Turns ODBC work into driver-manager calls made through a replaceable table of entry points, with
 * the lock held for the call and its return code usually stored in the calling object. A
 * connection starts with a check of its name against the environment's listing, then connects,
 * picks its dialect and rollback level, and runs the session set-up before it is handed out.
 * Statements share their connection's transaction flags and held-back rows: most statement calls
 * first send those rows, and a failed one is noted on the connection. Ending the transaction
 * settles both. Statements must go before their connection, and connections before their
 * environment, because each refers to its owner until it is destroyed.
 */
#include "db/odbc_handles.h"

#include <atomic>
#include <cstring>

#include "core/string_less.h"
#include "db/deferred_inserts.h"
#include "db/except_db.h"
#include "trace_net/trace.h"

namespace {

const OdbcApi kRealApi{};
// A plain pointer without synchronisation: replace the table only while no other thread is making
// ODBC calls.
const OdbcApi *gApi = &kRealApi;

// The driver-manager prototypes take unsigned, non-constant texts that
// they only read.
SQLCHAR *Text(const char *s) noexcept {
    return reinterpret_cast<SQLCHAR *>(const_cast<char *>(s));
}
SQLCHAR *Buffer(char *s) noexcept { return reinterpret_cast<SQLCHAR *>(s); }

bool EqualNoCase(const char *a, const std::string &b) noexcept { return CompareIgnoreCase(a, b) == 0; }

// A failure can carry many records; more than these tell nothing new and
// a driver that never ends its list must not hang the caller.
constexpr int kMaxDiagnosticRecords = 64;

}  // namespace

const OdbcApi &Odbc() { return *gApi; }

// Only the address is stored, so `api` must outlive this object. Nested scopes have to end in
// reverse order, since each destructor puts back the table it found.
ScopedOdbcApi::ScopedOdbcApi(const OdbcApi &api) : previous_(gApi) { gApi = &api; }
ScopedOdbcApi::~ScopedOdbcApi() { gApi = previous_; }

// ---- CENV ------------------------------------------------------------------

CENV::CENV() {
    OdbcLockGuard lock;
    // A refused environment is not raised. The null handle tells the destructor that there is
    // nothing to free, and LastCode still holds the reason.
    if (!OdbcSucceeded(Keep(Odbc().AllocEnv(&handle_)))) {
        handle_ = SQL_NULL_HENV;
        return;
    }
    // Date, time and timestamp keep their ODBC 2 codes 9, 10 and 11.
    Keep(Odbc().SetEnvAttr(handle_, SQL_ATTR_ODBC_VERSION,
                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_OV_ODBC2)), 0));
}

CENV::~CENV() {
    if (handle_ == SQL_NULL_HENV)
        return;
    OdbcLockGuard lock;
    Keep(Odbc().FreeEnv(handle_));
}

SQLRETURN CENV::GetError(char *sqlState, SQLINTEGER *nativeError, char *message,
                         SQLSMALLINT messageSize, SQLSMALLINT *messageLength) {
    OdbcLockGuard lock;
    // Null connection and statement handles select the environment's own records. SQLError takes a
    // record off the list as it returns it, so repeated calls walk through them. Keep overwrites
    // LastCode here: read the code of the failed call before asking for its diagnostics.
    return Keep(Odbc().Error(handle_, SQL_NULL_HDBC, SQL_NULL_HSTMT, Buffer(sqlState), nativeError,
                             Buffer(message), messageSize, messageLength));
}

SQLRETURN CENV::FetchDataSource(SQLUSMALLINT direction, char *name, SQLSMALLINT nameSize,
                                SQLSMALLINT *nameLength, char *description,
                                SQLSMALLINT descriptionSize) {
    OdbcLockGuard lock;
    return Keep(Odbc().DataSources(handle_, direction, Buffer(name), nameSize, nameLength,
                                   Buffer(description), descriptionSize, nullptr));
}

bool CENV::DataSourceListed(const std::string &name) {
    // Room for the longest name the tool accepts and its terminator; a
    // longer configured name comes back cut and must not match.
    char dsn[CDBC::kMaxDataSourceName + 1];
    char description[512];
    SQLSMALLINT length = 0;
    // The position in the listing belongs to the environment handle, while the lock covers one
    // call and not the walk. Two walks on the same environment must therefore not be interleaved.
    SQLRETURN code = FetchDataSource(SQL_FETCH_FIRST, dsn, sizeof dsn, &length, description,
                                     sizeof description);
    // The loop ends at SQL_NO_DATA and equally at an error, so false can also mean that the
    // listing could not be read; LastCode tells the two apart.
    while (OdbcSucceeded(code)) {
        // The buffer has 33 bytes. A 32-character name reports length 32 and is compared; a
        // 40-character one reports 40, is skipped, and the walk goes on, because a cut name comes
        // back with SQL_SUCCESS_WITH_INFO, which counts as success.
        if (length >= 0 && static_cast<size_t>(length) < sizeof dsn && EqualNoCase(dsn, name))
            return true;
        code = FetchDataSource(SQL_FETCH_NEXT, dsn, sizeof dsn, &length, description,
                               sizeof description);
    }
    return false;
}

std::vector<std::string> CENV::DataSourceNames() {
    std::vector<std::string> names;
    char dsn[256];
    char description[512];
    SQLSMALLINT length = 0;
    SQLRETURN code = FetchDataSource(SQL_FETCH_FIRST, dsn, sizeof dsn, &length, description,
                                     sizeof description);
    while (OdbcSucceeded(code)) {
        // This buffer takes names of up to 255 characters, so the list can hold names of 33
        // characters or more, which Connect refuses.
        if (length >= 0 && static_cast<size_t>(length) < sizeof dsn)
            names.emplace_back(dsn);
        code = FetchDataSource(SQL_FETCH_NEXT, dsn, sizeof dsn, &length, description,
                               sizeof description);
    }
    return names;
}

// ---- CDBC ------------------------------------------------------------------

CDBC::CDBC(CENV &environment) : environment_(environment) {
    OdbcLockGuard lock;
    if (!OdbcSucceeded(Keep(Odbc().AllocConnect(environment.Handle(), &handle_))))
        handle_ = SQL_NULL_HDBC;
}

CDBC::~CDBC() {
    // Held-back rows go with the transaction they belong to; kept
    // statements before the connection they live on.
    deferred_.reset();
    // The rows had to go first, because the destructor of a statement that still holds rows would
    // send them. Kept objects cannot wait for member destruction either: by then the connection
    // handle is freed, and their statements would be dropped on a dead connection.
    DropKept();
    if (handle_ == SQL_NULL_HDBC)
        return;
    OdbcLockGuard lock;
    if (connected_) {
        // The result of the rollback is not tested; the code traced below is that of the
        // disconnect, which overwrites it.
        Keep(Odbc().Transact(SQL_NULL_HENV, handle_, SQL_ROLLBACK));
        if (!OdbcSucceeded(Keep(Odbc().Disconnect(handle_))))
            VTRACE(Error, "disconnect failed with code %d while closing a connection", LastCode());
    }
    // Tried even after a failed disconnect. A destructor has no caller to report to, so failures
    // are only traced.
    if (!OdbcSucceeded(Keep(Odbc().FreeConnect(handle_))))
        VTRACE(Error, "freeing a connection handle failed with code %d", LastCode());
}

SQLRETURN CDBC::GetError(char *sqlState, SQLINTEGER *nativeError, char *message,
                         SQLSMALLINT messageSize, SQLSMALLINT *messageLength) {
    OdbcLockGuard lock;
    return Keep(Odbc().Error(SQL_NULL_HENV, handle_, SQL_NULL_HSTMT, Buffer(sqlState), nativeError,
                             Buffer(message), messageSize, messageLength));
}

SQLRETURN CDBC::SetOption(SQLUSMALLINT option, SQLULEN value) {
    // Switching autocommit on commits the open transaction: one whose
    // held-back rows fail is refused and rolled back as by EndTransaction.
    if (option == SQL_AUTOCOMMIT && value == SQL_AUTOCOMMIT_ON && (deferred_ || deferredFailed_)) {
        // EndTransaction sends the rows first. If they fail now or failed earlier, it rolls back
        // and answers SQL_ERROR, so this method returns with autocommit still off.
        const SQLRETURN committed = EndTransaction(SQL_COMMIT);
        if (!OdbcSucceeded(committed))
            return committed;
    }
    OdbcLockGuard lock;
    const SQLRETURN code = Keep(Odbc().SetConnectOption(handle_, option, value));
    // The remembered mode follows the driver only when the driver accepted the change.
    // NoteStatementFailure and DefersInserts decide by it, so a refused switch must leave it
    // alone.
    if (option == SQL_AUTOCOMMIT && OdbcSucceeded(code)) {
        autocommit_ = value == SQL_AUTOCOMMIT_ON;
        transactionAborted_ = deferredFailed_ = false;
    }
    return code;
}

SQLRETURN CDBC::GetOption(SQLUSMALLINT option, SQLPOINTER value) {
    OdbcLockGuard lock;
    return Keep(Odbc().GetConnectOption(handle_, option, value));
}

bool CDBC::DefersInserts() const noexcept {
    // Worked out anew at each call: a DeferralPause or a switch to autocommit makes it false at
    // once, yet rows already held stay until something sends them. For example, PostgreSQL at
    // level 0 with autocommit off can defer, while the same connection at level 2 cannot.
    return defersInserts_ && !DeferralPause::Active() && !autocommit_ && !statementRollback_ && rollbackLevel_ == 0 &&
           dialect_->Kind() == DialectKind::Postgres;
}

void CDBC::HoldBack(std::unique_ptr<DeferredInserts> rows) {
    // If the earlier rows fail here, the new ones are still held, but deferredFailed_ stays set
    // and the commit is refused all the same.
    if (deferred_)
        SendDeferredBefore();
    deferred_ = std::move(rows);
}

bool CDBC::SendDeferred(ExceptOdbcDb &failure) {
    // Having nothing to send counts as success even when earlier rows failed; that failure lives
    // on in deferredFailed_, and `failure` is left untouched.
    if (!deferred_)
        return true;
    // Taken off first: the calls that send them must not send them again.
    const std::unique_ptr<DeferredInserts> rows = std::move(deferred_);
    // Failed rows are reported by false. An exception leaves this method with the flags unchanged,
    // and SendDeferredBefore sets them in its handler. Either way the rows are gone and are not
    // sent twice.
    if (rows->Send(failure))
        return true;
    // The two flags differ: an ordinary failed statement sets only transactionAborted_, and a
    // commit then still goes to the driver. deferredFailed_ is what makes EndTransaction turn a
    // commit into a rollback.
    transactionAborted_ = deferredFailed_ = true;
    NoteHeldBackRowFailure();
    return false;
}

void CDBC::SendDeferredBefore() noexcept {
    // This runs from destructors and from calls that have no way to report the rows' error, so a
    // failure becomes flags and a trace instead of an exception.
    try {
        ExceptOdbcDb failure(0);
        if (!SendDeferred(failure))
            VTRACE(Error, "held-back rows failed; the transaction cannot commit: %s", failure.Why().c_str());
    } catch (const std::exception &e) {
        transactionAborted_ = deferredFailed_ = true;
        deferred_.reset();
        NoteHeldBackRowFailure();
        VTRACE(Error, "held-back rows were not sent; the transaction cannot commit: %s", e.what());
    }
}

SQLRETURN CDBC::Disconnect() {
    // Held-back rows are discarded unsent, and before the kept statements, whose destructors would
    // otherwise send them.
    deferred_.reset();
    DropKept();
    OdbcLockGuard lock;
    SQLRETURN code = Keep(Odbc().Disconnect(handle_));
    // No rollback is made here. When the driver refuses to disconnect, for instance because a
    // transaction is open, connected_ stays true and the destructor rolls back and tries again.
    if (OdbcSucceeded(code))
        connected_ = false;
    return code;
}

SQLRETURN CDBC::EndTransaction(SQLUSMALLINT type) {
    if (deferred_) {
        // A commit needs the rows on the server first; a rollback would undo them anyway, so they
        // are dropped without a round trip.
        if (type == SQL_COMMIT)
            SendDeferredBefore();
        deferred_.reset();
    }
    // Rows held back failed: the work is not all there, and psqlODBC would
    // report this commit of an aborted transaction as a success.
    if (type == SQL_COMMIT && deferredFailed_) {
        OdbcLockGuard lock;
        // The caller asked for a commit and gets SQL_ERROR although the rollback itself may have
        // succeeded. That code is the wrapper's own, so the driver's diagnostic records need not
        // explain it.
        Keep(Odbc().Transact(SQL_NULL_HENV, handle_, SQL_ROLLBACK));
        transactionAborted_ = deferredFailed_ = false;
        return Keep(SQL_ERROR);
    }
    OdbcLockGuard lock;
    // With a null environment handle the call ends the transaction of this connection alone, not
    // those of other connections in the environment.
    const SQLRETURN code = Keep(Odbc().Transact(SQL_NULL_HENV, handle_, type));
    // After a failed call the transaction is not known to have ended, so the flags stay.
    if (OdbcSucceeded(code))
        transactionAborted_ = deferredFailed_ = false;
    return code;
}

SQLRETURN CDBC::DriverConnect(const std::string &text) {
    // The completed connection text may hold a password: it is not used,
    // never traced, and wiped before the buffer goes.
    char completed[512];
    SQLRETURN code;
    {
        OdbcLockGuard lock;
        code = Keep(Odbc().DriverConnect(handle_, nullptr, Text(text.c_str()), SQL_NTS,
                                         Buffer(completed), sizeof completed, nullptr,
                                         SQL_DRIVER_COMPLETE));
    }
    // Writing through a volatile pointer keeps the compiler from removing stores to a buffer that
    // is about to go out of scope.
    volatile char *p = completed;
    for (size_t i = 0; i < sizeof completed; ++i)
        p[i] = 0;
    return code;
}

bool CDBC::RunSessionSetup(SQLRETURN &code, std::string &text) {
    const char *sql = dialect_->SessionSetup();
    if (!sql)
        return true;
    CSTMT statement(*this);
    code = statement.ExecDirect(sql);
    VTRACE(Event, "session set-up (%d): %s", code, sql);
    if (OdbcSucceeded(code))
        return true;
    // The records hang on the statement's handle, so they must be read before the statement is
    // destroyed at the end of this method.
    text = ErrorText(code, this, &statement);
    return false;
}

std::string CDBC::CheckDataSourceName(const std::string &name) {
    // The limit counts bytes: 32 pass, 33 are refused. An empty name passes here; Connect deals
    // with it beforehand.
    if (name.size() > kMaxDataSourceName)
        return "The data-source name \"" + name + "\" is longer than " +
               std::to_string(kMaxDataSourceName) + " characters.";
    for (char c : name) {
        // Plain char may be signed: the byte 0xC3 of a UTF-8 letter would be -61 and fall under
        // the control-character test, while as unsigned it is 195 and passes.
        unsigned char u = static_cast<unsigned char>(c);
        // ';' and '=' would add attributes to the connection text (unixODBC
        // honours DRIVER= and Database= there), braces would quote them.
        if (c == ';' || c == '{' || c == '}' || c == '=')
            return "The data-source name \"" + name + "\" must not contain '" + c + "'.";
        if (u == 0)
            return "The data-source name must not contain a zero byte.";
        if (u < 0x20 || u == 0x7F)
            return "The data-source name must not contain control characters.";
    }
    return {};
}

std::unique_ptr<CDBC> CDBC::Connect(CENV &environment, const std::string &name, SQLRETURN &code,
                                    std::string &text, const std::string &attributes,
                                    bool statementRollback) {
    code = SQL_SUCCESS;
    text.clear();
    // An empty name gives null with SQL_SUCCESS and no text, so a null result alone does not mean
    // that connecting failed.
    if (name.empty())
        return nullptr;
    text = CheckDataSourceName(name);
    if (!text.empty()) {
        code = SQL_ERROR;
        return nullptr;
    }
    if (!environment.DataSourceListed(name)) {
        code = SQL_ERROR;
        text = "The data source \"" + name + "\" is not configured.";
        return nullptr;
    }
    auto connection = std::make_unique<CDBC>(environment);
    // Without a handle there are no driver records to read, hence the fixed text with the code
    // kept by the constructor.
    if (connection->handle_ == SQL_NULL_HDBC) {
        code = connection->LastCode();
        text = "Cannot make an ODBC connection handle for \"" + name + "\".";
        return nullptr;
    }
    // The driver's own cursors: the driver manager's cursor library returns
    // wrong rows for relative and absolute moves, and both drivers scroll.
    code = connection->SetOption(SQL_ODBC_CURSORS, SQL_CUR_USE_DRIVER);
    // The cursor choice has to be made before connecting. On this and the next failure connected_
    // is still false, so destroying the object frees the handle without a rollback or disconnect.
    if (!OdbcSucceeded(code)) {
        text = ErrorText(code, connection.get(), nullptr);
        return nullptr;
    }
    // The parts are joined as they are, so each must be empty or bring its own leading ';'. With
    // "sales", no dialect attributes and ";A=1" the result is "DSN=sales;A=1".
    std::string connectionText = "DSN=" + name + DialectConnectAttributes(name) + attributes;
    const std::string withoutRollback = NoStatementRollbackAttributes(name);
    if (!statementRollback)
        connectionText += withoutRollback;
    // Any failure is followed by one more try, without a pause. Only the records of the last
    // attempt are reported, as they are read after the loop.
    for (int attempt = 0; attempt < 2; ++attempt) {
        code = connection->DriverConnect(connectionText);
        if (OdbcSucceeded(code))
            break;
    }
    if (!OdbcSucceeded(code)) {
        text = ErrorText(code, connection.get(), nullptr);
        return nullptr;
    }
    // Set before any later step can fail, so that an early return makes the destructor roll back
    // and disconnect.
    connection->connected_ = true;

    char dbms[128] = "";
    SQLSMALLINT length = 0;
    {
        OdbcLockGuard lock;
        // A driver that does not tell its name is no failure: the dialect is then chosen from an
        // empty name.
        if (!OdbcSucceeded(Odbc().GetInfo(connection->handle_, SQL_DBMS_NAME, dbms, sizeof dbms, &length)))
            dbms[0] = '\0';
    }
    connection->dialect_ = &Dialect::FromDbmsName(dbms);
    connection->switchable_ = !withoutRollback.empty();
    // False only when the caller declined statement rollback and there were attributes to switch
    // it off. If the request added nothing to the text, the level in force is still the data
    // source's own.
    connection->ownRollbackLevel_ = statementRollback || withoutRollback.empty();
    // The operator's data source (or the text) may set a level of its own:
    // at 0 or 1 a failed statement ends the transaction as without the
    // savepoint, and the same guards hold.
    if (connection->switchable_ || connection->dialect_->Kind() == DialectKind::Postgres)
        connection->rollbackLevel_ = PostgresRollbackLevel(name, connectionText);
    connection->statementRollback_ = RollsBackStatementOnly(connection->rollbackLevel_);
    if (connection->dialect_->Kind() == DialectKind::Postgres)
        connection->serverCursorRows_ = PostgresDeclareFetchRows(name, connectionText);
    // A separate code keeps a SQL_SUCCESS_WITH_INFO from connecting in `code` when the set-up
    // succeeds. When it fails, `text` is already filled and returning null closes the connection.
    SQLRETURN setupCode = SQL_SUCCESS;
    if (!connection->RunSessionSetup(setupCode, text)) {
        code = setupCode;
        return nullptr;
    }
    return connection;
}

std::string CDBC::ErrorText(SQLRETURN code, const CDBC *connection, const CSTMT *statement,
                            OdbcDiagnostics &diagnostics) {
    if (code == SQL_SUCCESS || code == SQL_NO_DATA || code == SQL_STILL_EXECUTING)
        return {};
    // A statement alone is enough, since it knows its connection. With several handles given,
    // SQLError reads the records of the most specific one that is not null.
    if (!connection && statement)
        connection = &statement->Connection();
    SQLHENV env = connection ? connection->Environment().Handle() : SQL_NULL_HENV;
    SQLHDBC dbc = connection ? connection->Handle() : SQL_NULL_HDBC;
    SQLHSTMT stmt = statement ? statement->Handle() : SQL_NULL_HSTMT;
    std::string text;
    // Reading removes the records, so a second call for the same failure finds none. The codes of
    // these reads are not kept, which leaves LastCode at the call that failed.
    for (int i = 0; i < kMaxDiagnosticRecords; ++i) {
        char state[6] = "";
        SQLINTEGER native = 0;
        char message[OdbcDiagnostics::kMessageSize] = "";
        SQLSMALLINT length = 0;
        SQLRETURN rc;
        {
            OdbcLockGuard lock;
            rc = Odbc().Error(env, dbc, stmt, Buffer(state), &native, Buffer(message),
                              sizeof message, &length);
        }
        if (!OdbcSucceeded(rc))
            break;
        state[sizeof state - 1] = '\0';
        message[sizeof message - 1] = '\0';
        // Each record replaces the one before. Two records, S1000 with native error 1 and 01000
        // with native error 0, give two lines of text, while `diagnostics` ends with 01000 and 0.
        std::memcpy(diagnostics.sqlState, state, sizeof state);
        diagnostics.nativeError = native;
        std::memcpy(diagnostics.message, message, sizeof message);
        if (!text.empty())
            text += '\n';
        text += "SQLSTATE ";
        text += state;
        text += ", native error ";
        text += std::to_string(native);
        text += ": ";
        text += message;
    }
    return text;
}

std::string CDBC::ErrorText(SQLRETURN code, const CDBC *connection, const CSTMT *statement) {
    OdbcDiagnostics diagnostics;
    return ErrorText(code, connection, statement, diagnostics);
}

// ---- CSTMT -----------------------------------------------------------------

CSTMT::CSTMT(CDBC &connection) : connection_(connection) {
    OdbcLockGuard lock;
    // A refused statement is not counted, and the destructor skips the count for a null handle in
    // the same way; otherwise LiveStatements would drift.
    if (!OdbcSucceeded(Keep(Odbc().AllocStmt(connection.Handle(), &handle_)))) {
        handle_ = SQL_NULL_HSTMT;
        return;
    }
    ++connection_.liveStatements_;
}

CSTMT::~CSTMT() {
    // Held-back rows need the statement that carries them, so they are sent while its handle still
    // exists. Rows of another statement stay held.
    if (connection_.deferred_ && &connection_.deferred_->Statement() == this)
        connection_.SendDeferredBefore();
    if (handle_ == SQL_NULL_HSTMT)
        return;
    OdbcLockGuard lock;
    Keep(Odbc().FreeStmt(handle_, SQL_DROP));
    --connection_.liveStatements_;
}

std::unique_ptr<CSTMT> CSTMT::Create(CDBC &connection) { return std::make_unique<CSTMT>(connection); }

SQLRETURN CSTMT::GetError(char *sqlState, SQLINTEGER *nativeError, char *message,
                          SQLSMALLINT messageSize, SQLSMALLINT *messageLength) {
    OdbcLockGuard lock;
    return Keep(Odbc().Error(SQL_NULL_HENV, SQL_NULL_HDBC, handle_, Buffer(sqlState), nativeError,
                             Buffer(message), messageSize, messageLength));
}

SQLRETURN CSTMT::FreeStmt(SQLUSMALLINT option) {
    // Dropping belongs to the destructor: a dropped handle left in the
    // object would be used again.
    if (option == SQL_DROP)
        return Keep(SQL_ERROR);
    SendHeldBack();
    // The held-back rows went first because they may rely on these bindings. The epoch moves even
    // if the call then fails: binding again needlessly costs only work, while trusting dropped
    // bindings would send wrong parameters.
    if (option == SQL_RESET_PARAMS)
        ParamsDropped();
    OdbcLockGuard lock;
    return Ran(Odbc().FreeStmt(handle_, option));
}

SQLRETURN CSTMT::SetAttr(SQLINTEGER attribute, SQLPOINTER value) {
    OdbcLockGuard lock;
    return Keep(Odbc().SetStmtAttr(handle_, attribute, value, 0));
}

SQLRETURN CSTMT::SetOption(SQLUSMALLINT option, SQLULEN value) {
    SendHeldBack();
    OdbcLockGuard lock;
    return Keep(Odbc().SetStmtOption(handle_, option, value));
}

namespace {
// Relaxed ordering is enough, as the counter publishes no other data; users only compare it with a
// value they remembered.
std::atomic<uint64_t> gSchemaChanges{0};
}  // namespace

uint64_t SchemaChanges() noexcept { return gSchemaChanges.load(std::memory_order_relaxed); }
void NoteSchemaChange() noexcept { gSchemaChanges.fetch_add(1, std::memory_order_relaxed); }

ConnectionKept *CDBC::FindKept(const std::string &key) const {
    // The pointer stays owned by the map and is valid only until its key is stored again or
    // forgotten, or everything is dropped.
    auto it = kept_.find(key);
    return it == kept_.end() ? nullptr : it->second.get();
}

ConnectionKept &CDBC::StoreKept(const std::string &key, std::unique_ptr<ConnectionKept> value) {
    // A new key gets an empty slot; for a known one the old value is destroyed, so references to
    // it end here. Storing "Sales" and then "SALES" leaves one entry, under the first spelling.
    std::unique_ptr<ConnectionKept> &slot = kept_[key];
    slot = std::move(value);
    return *slot;
}

void CDBC::ForgetKept(const std::string &key) noexcept { kept_.erase(key); }

void CDBC::DropKept() noexcept { kept_.clear(); }

std::string CSTMT::CursorName() {
    char name[128] = "";
    SQLSMALLINT length = 0;
    OdbcLockGuard lock;
    if (!OdbcSucceeded(Keep(Odbc().GetCursorName(handle_, reinterpret_cast<SQLCHAR *>(name), sizeof name, &length))))
        return {};
    return name;
}

// Only SQL_ERROR counts as a statement failure. SQL_NO_DATA (100) at the end of a result and
// SQL_NEED_DATA (99) pass through without marking the transaction.
SQLRETURN CSTMT::Ran(SQLRETURN code) noexcept {
    if (code == SQL_ERROR)
        connection_.NoteStatementFailure();
    return Keep(code);
}

SQLRETURN CSTMT::ExecDirect(const char *text, SQLINTEGER length) {
    // A failure of the held-back rows does not stop this call: it still goes to the driver and
    // returns the driver's own answer, and the commit is refused later.
    SendHeldBack();
    OdbcLockGuard lock;
    return Ran(Odbc().ExecDirect(handle_, Text(text), length));
}

SQLRETURN CSTMT::Prepare(const char *text, SQLINTEGER length) {
    SendHeldBack();
    OdbcLockGuard lock;
    return Ran(Odbc().Prepare(handle_, Text(text), length));
}

SQLRETURN CSTMT::Execute() {
    SendHeldBack();
    OdbcLockGuard lock;
    return Ran(Odbc().Execute(handle_));
}

SQLRETURN CSTMT::BindParameter(SQLUSMALLINT number, SQLSMALLINT direction, SQLSMALLINT cType,
                               SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT scale,
                               SQLPOINTER buffer, SQLLEN bufferSize, SQLLEN *indicator) {
    // Binding again would change the buffers that waiting rows of this statement are sent from.
    // The driver stores the addresses of `buffer` and `indicator`, so both must stay alive and in
    // place until the execution is finished.
    SendHeldBack();
    OdbcLockGuard lock;
    return Keep(Odbc().BindParameter(handle_, number, direction, cType, sqlType, columnSize, scale,
                                     buffer, bufferSize, indicator));
}

// Serves parameters supplied during execution: after Execute answers SQL_NEED_DATA, this names the
// value wanted, PutData sends it in one or more pieces, and the next ParamData moves on or
// completes the statement. OdbcSucceeded is false for that 99, so callers must test for it
// separately.
SQLRETURN CSTMT::ParamData(SQLPOINTER *value) {
    SendHeldBack();
    OdbcLockGuard lock;
    return Ran(Odbc().ParamData(handle_, value));
}

SQLRETURN CSTMT::PutData(SQLPOINTER data, SQLLEN length) {
    SendHeldBack();
    OdbcLockGuard lock;
    return Ran(Odbc().PutData(handle_, data, length));
}

// The driver writes to these addresses at each later fetch, so the buffers must live until the
// column is unbound or the statement dropped.
SQLRETURN CSTMT::BindCol(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER buffer,
                         SQLLEN bufferSize, SQLLEN *indicator) {
    SendHeldBack();
    OdbcLockGuard lock;
    return Keep(Odbc().BindCol(handle_, column, cType, buffer, bufferSize, indicator));
}

SQLRETURN CSTMT::Fetch() {
    SendHeldBack();
    OdbcLockGuard lock;
    return Ran(Odbc().Fetch(handle_));
}

// A long value can be read in pieces by repeated calls: a cut piece comes with
// SQL_SUCCESS_WITH_INFO, and SQL_NO_DATA follows the last one.
SQLRETURN CSTMT::GetData(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER buffer,
                         SQLLEN bufferSize, SQLLEN *length) {
    SendHeldBack();
    OdbcLockGuard lock;
    return Ran(Odbc().GetData(handle_, column, cType, buffer, bufferSize, length));
}

SQLRETURN CSTMT::ExtendedFetch(SQLUSMALLINT fetchType, SQLLEN row, SQLULEN *rowsFetched,
                               SQLUSMALLINT *rowStatus) {
    SendHeldBack();
    OdbcLockGuard lock;
    return Ran(Odbc().ExtendedFetch(handle_, fetchType, row, rowsFetched, rowStatus));
}

SQLRETURN CSTMT::ColAttributes(SQLUSMALLINT column, SQLUSMALLINT attribute, SQLPOINTER text,
                               SQLSMALLINT bufferSize, SQLSMALLINT *textLength, SQLLEN *number) {
    SendHeldBack();
    OdbcLockGuard lock;
    // Kept without Ran, so a failed description call does not mark the transaction as aborted.
    return Keep(Odbc().ColAttributes(handle_, column, attribute, text, bufferSize, textLength, number));
}

SQLRETURN CSTMT::NumResultCols(SQLSMALLINT *count) {
    SendHeldBack();
    OdbcLockGuard lock;
    return Keep(Odbc().NumResultCols(handle_, count));
}

SQLRETURN CSTMT::RowCount(SQLLEN *count) {
    SendHeldBack();
    OdbcLockGuard lock;
    return Keep(Odbc().RowCount(handle_, count));
}

// Answers by opening a result set that is read with the fetch calls. The table name is a search
// pattern in which '_' stands for one character: "order_x" also finds "orderax", so callers must
// compare the names they get.
SQLRETURN CSTMT::Tables(const char *qualifier, SQLSMALLINT qualifierLength, const char *owner,
                        SQLSMALLINT ownerLength, const char *table, SQLSMALLINT tableLength,
                        const char *type, SQLSMALLINT typeLength) {
    SendHeldBack();
    OdbcLockGuard lock;
    return Ran(Odbc().Tables(handle_, Text(qualifier), qualifierLength, Text(owner), ownerLength,
                              Text(table), tableLength, Text(type), typeLength));
}

SQLRETURN CSTMT::Columns(const char *qualifier, SQLSMALLINT qualifierLength, const char *owner,
                         SQLSMALLINT ownerLength, const char *table, SQLSMALLINT tableLength,
                         const char *column, SQLSMALLINT columnLength) {
    SendHeldBack();
    OdbcLockGuard lock;
    return Ran(Odbc().Columns(handle_, Text(qualifier), qualifierLength, Text(owner), ownerLength,
                               Text(table), tableLength, Text(column), columnLength));
}

// Here the table name is taken literally, not as a pattern. The result may include a row of table
// statistics that carries no index name.
SQLRETURN CSTMT::Statistics(const char *qualifier, SQLSMALLINT qualifierLength, const char *owner,
                            SQLSMALLINT ownerLength, const char *table, SQLSMALLINT tableLength,
                            SQLUSMALLINT unique, SQLUSMALLINT accuracy) {
    SendHeldBack();
    OdbcLockGuard lock;
    return Ran(Odbc().Statistics(handle_, Text(qualifier), qualifierLength, Text(owner),
                                  ownerLength, Text(table), tableLength, unique, accuracy));
}

SQLRETURN CSTMT::GetTypeInfo(SQLSMALLINT sqlType) {
    SendHeldBack();
    OdbcLockGuard lock;
    return Ran(Odbc().GetTypeInfo(handle_, sqlType));
}
