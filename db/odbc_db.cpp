/*
 * Runs SQL on databases known by name and retries failures marked retryable. An OdbcDb acquires a
 * shared Dbc entry under its name and releases it on destruction; in between, its calls look the
 * entry up by name again. DoSql wraps an FncDoSql in RetryCall, and every attempt asks for the
 * connection anew and makes its own statement. OpenDatabase gives a fresh object, or with
 * gKeepOpen set one shared through VdbMgr's map. That flag and the retry sleeper are process-wide
 * and take no lock here.
 */
#include "db/odbc_db.h"

#include <strings.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "db/vdb_mgr.h"
#include "trace_net/trace.h"

namespace {

// Read at each OpenDatabase call; turning it off leaves objects already in the map there until
// CloseAllDatabases.
bool gKeepOpen = false;

void RealSleep(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

RetrySleeper &Sleeper() {
    static RetrySleeper sleeper = RealSleep;
    return sleeper;
}

// The trace line shows the statement on one line; the statement itself is
// sent as written (folding it would let a "--" comment swallow the rest).
std::string FoldForTrace(const char *text) {
    std::string copy(text);
    for (char &c : copy)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return copy;
}

}  // namespace

// ---- OdbcDb ----------------------------------------------------------------

OdbcDb::OdbcDb(const std::string &name) {
    VTRACE(Detail, "database %s (%p)", name.c_str(), static_cast<void *>(this));
    VdbMgr::OdbcEnvironment();
    Dbc::Acquire(name);
    name_ = name;
}

OdbcDb::~OdbcDb() {
    VTRACE(Detail, "database %s goes (%p)", name_.c_str(), static_cast<void *>(this));
    if (name_.empty() || !VdbMgr::Running())
        return;
    // An exception leaving a destructor would end the process, so a failed release is only traced.
    try {
        ReleaseSharedConnection(name_);
    } catch (const std::exception &e) {
        VTRACE(Error, "releasing %s: %s", name_.c_str(), e.what());
    }
}

std::string OdbcDb::NoConnectionText(const std::string &name) {
    return "The database \"" + name + "\" has no open connection.";
}

Dbc &OdbcDb::Entry() {
    Dbc *dbc = Dbc::Find(name_);
    if (!dbc) {
        std::string text = NoConnectionText(name_);
        VTRACE(Error, "%s", text.c_str());
        VTHROW(ExceptOdbcDb(-1, text));
    }
    return *dbc;
}

CDBC &OdbcDb::Connection() { return Entry().Live(name_); }

bool OdbcDb::NeedsReconnect() { return Entry().NeedsReopen(); }

// Without an entry this is a plain acquire. With one, the link is reopened only if no transaction
// and no live statement depends on it; otherwise the work is doomed and the caller gets an
// exception.
void OdbcDb::Reconnect() {
    Dbc *dbc = Dbc::Find(name_);
    if (!dbc) {
        VTRACE(Detail, "reconnect of %s: no entry, connecting", name_.c_str());
        Dbc::Acquire(name_);
        return;
    }
    CDBC *live = dbc->Connection();
    if (live && dbc->Transactions().empty())
        live->DropKept();  // what it kept dies with the link
    if (!dbc->Transactions().empty() || (live && live->LiveStatements() > 0)) {
        // The server dropped the open work with the link; opening a fresh
        // connection under it would let the rest of the transaction commit
        // on its own.
        dbc->DoomAll();
        std::string text = "The connection to \"" + name_ +
                           "\" was lost while work was open on it; that work is rolled back.";
        VTRACE(Error, "%s", text.c_str());
        VTHROW(ExceptOdbcDb(-1, text));
    }
    dbc->Reopen(name_);
}

void OdbcDb::DoSql(const char *text) { RetryCall(FncDoSql(this, text), kRetryTries, kRetryDelayMs); }

// The text goes on as a C string, which ends at its first zero byte: a DELETE with such a byte
// before its WHERE would run without the condition. Hence the check comes first.
void OdbcDb::DoSql(const std::string &text) {
    RefuseZeroByte(text, "the SQL text");
    DoSql(text.c_str());
}

// The binder is called again on each attempt, for a new statement, so it must give the same
// parameters every time. It is held by address, which is enough because RetryCall returns before
// the reference ends.
void OdbcDb::DoSql(const char *text, const SqlParameterBinder &bind) {
    RetryCall(FncDoSql(this, text, &bind), kRetryTries, kRetryDelayMs);
}

bool OdbcDb::SetStatementRollback(bool on, bool wait) { return Entry().SetStatementRollback(on, wait); }

// Live() comes first, so if it throws, t has not been begun.
void OdbcDb::BeginTrx(Trx &t) {
    Entry().Live(name_);
    Entry().BeginTrx(t);
}

void OdbcDb::CommitTrx(Trx &t) { Entry().CommitTrx(t); }

void OdbcDb::EndTrx(Trx &t) { Entry().EndTrx(t); }

bool OdbcDb::DataSourceExists(const std::string &name) {
    return VdbMgr::OdbcEnvironment().DataSourceListed(name);
}

std::unique_ptr<CSTMT> CSTMT::CreateForDb(OdbcDb &database) {
    return Create(database.Connection());
}

// ---- FncDoSql --------------------------------------------------------------

namespace {
// A text that changes the schema: what connections keep about tables must
// be learned again.
bool ChangesSchema(const char *text) {
    // Leading blanks and parentheses are skipped, then the words are compared as prefixes in any
    // case: " (create table t" counts, "SELECT 1" does not.
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n' || *text == '(')
        ++text;
    for (const char *word : {"CREATE", "ALTER", "DROP", "RENAME", "TRUNCATE"})
        if (strncasecmp(text, word, std::strlen(word)) == 0)
            return true;
    return false;
}
}  // namespace

void FncDoSql::Run() const {
    CDBC &connection = database_->Connection();
    std::unique_ptr<CSTMT> statement = CSTMT::CreateForDb(*database_);
    statement->SetOption(SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
    // Tested after the connection is fetched, so even an empty text throws when the database has
    // no entry.
    if (!text_ || !*text_)
        return;
    // Parameters have to be bound before ExecDirect, which reads them.
    if (bind_ && *bind_) {
        SQLRETURN code = (*bind_)(*statement);
        if (!OdbcSucceeded(code))
            VTHROW(ExceptOdbcDb(code, &connection, statement.get()));
    }
    if (ChangesSchema(text_))
        NoteSchemaChange();
    SQLRETURN code = statement->ExecDirect(text_, SQL_NTS);
    VTRACE(Event, "(%d) %s", code, FoldForTrace(text_).c_str());
    // ODBC 3 reports an UPDATE or DELETE that matched no row as SQL_NO_DATA, which is not a
    // failure.
    if (!OdbcSucceeded(code) && code != SQL_NO_DATA)
        VTHROW(ExceptOdbcDb(code, &connection, statement.get()));
}

// ---- RetryCall -------------------------------------------------------------

void RetryCall(const std::function<void()> &f, int tries, int delayMs) {
    // Counts failed calls, so tries is the total number of runs: with 3, f runs at most three
    // times and the third failure is rethrown, after its pause. Exceptions of other types pass
    // straight through.
    int failures = 0;
    for (;;) {
        try {
            f();
            return;
        } catch (const ExceptOdbcDb &e) {
            // A statement of an aborted transaction fails again at once:
            // the caller rolls the transaction back and tries it whole.
            if (!e.IsRetryable() || e.AbortedTransaction())
                throw;
            VTRACE(Event, "retryable failure %d of %d: %s", failures + 1, tries, e.Why().c_str());
            Sleeper()(delayMs);
            if (++failures >= tries)
                throw;
        }
    }
}

// Scopes may nest if they end in reverse order, since each one puts back the sleeper it found.
ScopedRetrySleeper::ScopedRetrySleeper(RetrySleeper sleeper) : previous_(std::move(Sleeper())) {
    Sleeper() = std::move(sleeper);
}

ScopedRetrySleeper::~ScopedRetrySleeper() { Sleeper() = std::move(previous_); }

// ---- OpenDatabase ----------------------------------------------------------

void SetKeepDatabasesOpen(bool on) noexcept { gKeepOpen = on; }
bool KeepDatabasesOpen() noexcept { return gKeepOpen; }

Ptr<OdbcDb> OpenDatabase(const std::string &name) {
    if (!gKeepOpen)
        return Ptr<OdbcDb>(new OdbcDb(name));
    auto &map = VdbMgr::DatabaseMap();
    auto it = map.find(name);
    if (it != map.end())
        return it->second;
    // Constructed before it is entered in the map, so a failed connect leaves no entry behind and
    // the next call tries again.
    Ptr<OdbcDb> db(new OdbcDb(name));
    map.emplace(name, db);
    return db;
}

void CloseAllDatabases() { VdbMgr::DatabaseMap().clear(); }
