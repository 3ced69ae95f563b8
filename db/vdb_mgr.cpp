#include "db/vdb_mgr.h"

#include <atomic>

#include "db/deferred_inserts.h"
#include "db/except_db.h"
#include "db/odbc_db.h"
#include "trace_net/trace.h"

namespace {

int gInstances = 0;
std::unique_ptr<VdbMgr::DatabaseRegistry> gDatabases;
std::unique_ptr<VdbMgr::ConnectionRegistry> gConnections;
std::unique_ptr<CENV> gEnvironment;
ForgetDatabaseHook gForgetDatabase = nullptr;

void RequireManager() {
    if (gInstances <= 0)
        VTHROW(ExceptDb(-1, std::string("The database manager is not running.")));
}

// Key blocks reserved inside work that was rolled back are gone with it.
void ForgetRecordKeys(const std::string &name) noexcept {
    // The callers run while a transaction is being undone, and this function is noexcept: a hook
    // that throws would end the process.
    if (gForgetDatabase)
        gForgetDatabase(name);
}

[[noreturn]] void RaiseNoConnection(const std::string &name) {
    std::string text = OdbcDb::NoConnectionText(name);
    VTRACE(Error, "%s", text.c_str());
    VTHROW(ExceptOdbcDb(-1, text));
}

}  // namespace

ForgetDatabaseHook SetForgetDatabaseHook(ForgetDatabaseHook hook) noexcept {
    // The previous hook is returned so that a caller can put it back later.
    ForgetDatabaseHook previous = gForgetDatabase;
    gForgetDatabase = hook;
    return previous;
}

// ---- VdbMgr ----------------------------------------------------------------

VdbMgr::VdbMgr() {
    if (gInstances++ == 0) {
        gDatabases = std::make_unique<DatabaseRegistry>();
        gConnections = std::make_unique<ConnectionRegistry>();
    }
}

VdbMgr::~VdbMgr() {
    if (gInstances > 1) {
        --gInstances;
        return;
    }
    // The databases release their connection shares through the registry,
    // so the manager still counts as running while they go.
    gDatabases.reset();
    if (gConnections && !gConnections->empty())
        VTRACE(Error, "%zu shared connections are still registered at shutdown", gConnections->size());
    gConnections.reset();
    // ODBC connection handles belong to an environment, so it is freed after the registry that
    // holds the connections.
    gEnvironment.reset();
    gInstances = 0;
}

bool VdbMgr::Running() noexcept { return gInstances > 0; }

VdbMgr::DatabaseRegistry &VdbMgr::DatabaseMap() {
    RequireManager();
    if (!gDatabases)
        gDatabases = std::make_unique<DatabaseRegistry>();
    return *gDatabases;
}

VdbMgr::ConnectionRegistry &VdbMgr::ConnectionMap() {
    RequireManager();
    if (!gConnections)
        gConnections = std::make_unique<ConnectionRegistry>();
    return *gConnections;
}

CENV &VdbMgr::OdbcEnvironment() {
    RequireManager();
    if (!gEnvironment)
        gEnvironment = std::make_unique<CENV>();
    return *gEnvironment;
}

// ---- Dbc -------------------------------------------------------------------

Dbc::~Dbc() {
    if (users_ != 0 || !open_.empty() || connection_)
        VTRACE(Error, "shared connection %s destroyed with %d users, %zu transactions%s",
               name_.c_str(), users_, open_.size(), connection_ ? " and its connection open" : "");
}

Dbc *Dbc::Find(const std::string &name) {
    auto &map = VdbMgr::ConnectionMap();
    auto it = map.find(name);
    return it == map.end() ? nullptr : &it->second;
}

Dbc &Dbc::Acquire(const std::string &name) {
    // A map node keeps its address while other entries come and go, so the returned reference
    // holds until this entry is erased.
    auto [it, added] = VdbMgr::ConnectionMap().try_emplace(name);
    it->second.Connect(name);
    if (added)
        VTRACE(Detail, "shared connection entry for %s", name.c_str());
    return it->second;
}

CDBC &Dbc::Connect(const std::string &name) {
    // A live connection is simply shared. With users but no connection, as after a failed Reopen,
    // the code below connects again instead of counting a user on nothing.
    if (users_ != 0 && connection_) {
        ++users_;
        return *connection_;
    }
    if (!OdbcDb::DataSourceExists(name)) {
        std::string text = "The data source \"" + name + "\" is not configured.";
        VTRACE(Error, "%s", text.c_str());
        VTHROW(ExceptOdbcDb(-1, text));
    }
    SQLRETURN code = SQL_SUCCESS;
    std::string text;
    // A failure leaves connection_ null and users_ unchanged, so a caller whose Connect raised has
    // no share to release.
    connection_ = CDBC::Connect(VdbMgr::OdbcEnvironment(), name, code, text, {}, statementRollback_);
    if (!connection_) {
        VTRACE(Error, "connecting to %s failed (%d): %s", name.c_str(), code, text.c_str());
        VTHROW(ExceptOdbcDb(code, text));
    }
    // An entry left without a connection by a failed reconnect keeps its
    // users: each of them still releases its share.
    ++users_;
    name_ = name;
    broken_ = false;
    VTRACE(Event, "connected to %s (%s)", name.c_str(), connection_->GetDialect().Name());
    return *connection_;
}

void Dbc::Release(const std::string &name) {
    if (users_ <= 0) {
        VTRACE(Error, "shared connection %s released without a user", name.c_str());
        return;
    }
    if (--users_ > 0)
        return;
    if (connection_) {
        connection_->Disconnect();
        connection_.reset();
        VTRACE(Event, "disconnected from %s", name.c_str());
    }
}

bool Dbc::RunsStatementRollback(bool on) const noexcept {
    // With no connection, or a driver that cannot switch, there is nothing to reopen for, so
    // either setting counts as met. SetStatementRollback then just stores the wish, which the next
    // connect passes on.
    if (!connection_ || !connection_->StatementRollbackSwitchable())
        return true;
    // Asked for, the statement rollback is what the data source itself
    // sets, which may be none: its level is never overridden but to open
    // without the savepoint.
    return connection_->OwnRollbackLevel() == on;
}

bool Dbc::NeedsReopen() const noexcept {
    // The last test carries out a postponed switch. After SetStatementRollback(false, true) inside
    // a transaction, statementRollback_ is false while the connection still has its own level, so
    // this turns true and Live reopens once nothing is open.
    return !connection_ || broken_ || connection_->Lost() || !RunsStatementRollback(statementRollback_);
}

bool Dbc::SetStatementRollback(bool on, bool wait) {
    if (RunsStatementRollback(on)) {
        statementRollback_ = on;
        return true;
    }
    if (users_ > 0 && open_.empty() && connection_)
        connection_->DropKept();  // kept statements never hold the connection back
    if (users_ > 0 && open_.empty() && connection_->LiveStatements() == 0) {
        statementRollback_ = on;
        Reopen(name_);
        return true;
    }
    if (wait)
        statementRollback_ = on;
    return false;
}

CDBC &Dbc::Live(const std::string &dbName) {
    // Statements still alive on the old connection would dangle: they hold
    // it until they go (their next call fails and reports the link lost).
    if (users_ > 0 && open_.empty() && NeedsReopen() && connection_)
        connection_->DropKept();  // kept statements never hold the connection back
    if (users_ > 0 && open_.empty() && NeedsReopen() && (!connection_ || connection_->LiveStatements() == 0))
        Reopen(name_.empty() ? dbName : name_);
    if (!connection_)
        RaiseNoConnection(dbName);
    return *connection_;
}

void Dbc::Reopen(const std::string &name) {
    // The old connection is closed before the new one is tried. If that fails, connection_ stays
    // null while users_ and open_ are kept, and NeedsReopen makes the next Live try again. The
    // callers here have checked that no transaction is stacked.
    if (connection_) {
        connection_->Disconnect();
        connection_.reset();
        VTRACE(Event, "disconnected from %s to reconnect", name.c_str());
    }
    SQLRETURN code = SQL_SUCCESS;
    std::string text;
    connection_ = CDBC::Connect(VdbMgr::OdbcEnvironment(), name, code, text, {}, statementRollback_);
    if (!connection_) {
        VTRACE(Error, "reconnecting to %s failed (%d): %s", name.c_str(), code, text.c_str());
        VTHROW(ExceptOdbcDb(code, text));
    }
    broken_ = false;
    VTRACE(Detail, "reconnected to %s%s", name.c_str(),
           connection_->StatementRollback() ? "" : " (no statement rollback)");
}

void Dbc::DoomAll() noexcept {
    // This overrides Committed as well: an inner transaction that has committed is undone with the
    // rest as long as the physical commit has not come. The pointers stay in open_, since EndTrx
    // needs the stack to find the last one.
    for (Trx *t : open_)
        t->SetState(TrxState::RolledBack);
}

std::deque<Trx *>::iterator Dbc::FindTrx(const Trx &t) {
    for (auto it = open_.begin(); it != open_.end(); ++it)
        if (*it == &t)
            return it;
    return open_.end();
}

void Dbc::AutocommitOn() noexcept {
    // A failure is just logged, because the commit or rollback before it has already succeeded and
    // must not be reported as failed.
    SQLRETURN code = connection_->SetOption(SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON);
    if (!OdbcSucceeded(code))
        VTRACE(Error, "switching autocommit on for %s failed (%d)", name_.c_str(), code);
}

void Dbc::ExecTransactionSql(const char *sql) {
    std::unique_ptr<CSTMT> s = CSTMT::Create(*connection_);
    SQLRETURN code = s->ExecDirect(sql);
    VTRACE(Detail, "(%d) %s on %s", code, sql, name_.c_str());
    // The diagnostics are read from the statement handle, so the error is built while s is still
    // alive.
    if (!OdbcSucceeded(code))
        VTHROW(ExceptOdbcDb(code, connection_.get(), s.get()));
}

void Dbc::RaiseAborted() {
    // Dooming comes before the raise, so the transactions still stacked can no longer commit and
    // the last one to end rolls back.
    DoomAll();
    std::string text = "A statement failed inside the transaction on \"" + name_ +
                       "\", which the server then aborted; its work was not stored.";
    VTRACE(Error, "%s", text.c_str());
    ExceptOdbcDb error(-1, text);
    // The mark lets a caller tell this error from others that carry the same code -1, such as the
    // one from RaiseLost.
    error.MarkAbortedTransaction();
    VTHROW(error);
}

void Dbc::RaiseLost() {
    DoomAll();
    std::string text = "The connection to \"" + name_ +
                       "\" was lost; the work of its open transaction was not stored.";
    VTRACE(Error, "%s", text.c_str());
    VTHROW(ExceptOdbcDb(-1, text));
}

namespace {
// Plain counts that publish no other data, so relaxed ordering is enough and they may be read from
// other threads.
std::atomic<uint64_t> gTransactionsBegun{0};
std::atomic<uint64_t> gTransactionsCommitted{0};
}  // namespace

uint64_t TransactionsBegun() noexcept { return gTransactionsBegun.load(std::memory_order_relaxed); }
uint64_t TransactionsCommitted() noexcept { return gTransactionsCommitted.load(std::memory_order_relaxed); }

void Dbc::BeginPhysical() {
    if (const char *begin = connection_->GetDialect().BeginTransactionSql()) {
        // Autocommit stays on: the transaction is the statement's own. It
        // waits for another writer's lock, and is retried like any change.
        RetryCall([&] { ExecTransactionSql(begin); }, kRetryTries, kRetryDelayMs);
        return;
    }
    // With autocommit off, ODBC opens the transaction implicitly with the next statement, so no
    // begin statement is sent.
    SQLRETURN code = connection_->SetOption(SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF);
    if (!OdbcSucceeded(code)) {
        ExceptOdbcDb error(code, connection_.get(), nullptr);
        VTRACE(Error, "autocommit off for %s failed: %s", name_.c_str(), error.Why().c_str());
        VTHROW(error);
    }
}

void Dbc::CommitPhysical() {
    if (connection_->GetDialect().BeginTransactionSql()) {
        // A commit kept from its lock by readers (a database not in WAL
        // mode) leaves the transaction open: trying again is sound.
        RetryCall([&] { ExecTransactionSql("COMMIT"); }, kRetryTries, kRetryDelayMs);
        return;
    }
    SQLRETURN code = connection_->EndTransaction(SQL_COMMIT);
    if (!OdbcSucceeded(code))
        VTHROW(ExceptOdbcDb(code, connection_.get(), nullptr));
    // Autocommit comes back after the commit has succeeded. When the commit fails, the raise above
    // skips this, and CommitTrx rolls back with autocommit still off.
    AutocommitOn();
}

bool Dbc::RollBackPhysical() noexcept {
    bool done = false;
    if (connection_) {
        if (connection_->GetDialect().BeginTransactionSql()) {
            try {
                ExecTransactionSql("ROLLBACK");
                done = true;
            } catch (const std::exception &e) {
                VTRACE(Error, "rollback on %s: %s", name_.c_str(), e.what());
            }
        } else if (OdbcSucceeded(connection_->EndTransaction(SQL_ROLLBACK))) {
            AutocommitOn();
            done = true;
        }
    }
    if (!done) {
        // Autocommit stays as it is (off where switching it on would commit
        // the work the rollback could not undo); the next use reconnects.
        broken_ = true;
        VTRACE(Error, "rollback on %s failed; the connection will be reopened", name_.c_str());
    }
    return done;
}

void Dbc::BeginTrx(Trx &t) {
    if (open_.empty()) {
        if (!connection_)
            RaiseNoConnection(name_);
        if (connection_->Lost())
            RaiseLost();
        BeginPhysical();
        ++gTransactionsBegun;
        t.SetState(TrxState::Open);
        VTRACE(Event, "transaction begins on %s", name_.c_str());
    } else {
        // Begun inside a doomed transaction, or on a connection lost under
        // the open ones, it is doomed from the start.
        if (!connection_ || connection_->Lost())
            DoomAll();
        // The front stands for the whole stack, because DoomAll marks the stacked transactions
        // together.
        t.SetState(open_.front()->State() == TrxState::RolledBack ? TrxState::RolledBack
                                                                   : TrxState::Open);
    }
    // The push comes last, so a begin that raised leaves no pointer behind to a Trx whose
    // constructor failed and whose destructor will not run.
    open_.push_back(&t);
    VTRACE(Detail, "%zu transactions open on %s", open_.size(), name_.c_str());
}

void Dbc::CommitTrx(Trx &t) {
    // A second commit of the same transaction does nothing. Trx::Commit has already refused a
    // rolled-back one.
    if (t.State() != TrxState::Open)
        return;
    bool found = false;
    int pending = 0;
    // Counts the other transactions not yet committed. With an outer and an inner one open, the
    // inner commit finds pending 1 and just changes its state; the outer commit then finds 0 and
    // commits physically. The order does not matter: whichever commits last does the work.
    for (Trx *p : open_) {
        if (p == &t)
            found = true;
        else if (p->State() != TrxState::Committed)
            ++pending;
    }
    if (!found)
        VTHROW(ExceptDb(-1, "A transaction on \"" + name_ + "\" is not open on its connection."));
    // The server dropped the open work with the link: no commit, inner or
    // outer, may report it stored.
    if (!connection_ || connection_->Lost())
        RaiseLost();
    // psqlODBC reports the commit of an aborted transaction as a success,
    // though the server rolled it back.
    if (connection_->TransactionAborted())
        RaiseAborted();
    if (pending == 0) {
        try {
            // Rows held back are sent now; their failure is the commit's.
            if (connection_->Deferred())
                SendHeldBackRows(*connection_);
            CommitPhysical();
        } catch (const ExceptDb &e) {
            // Nothing of the work is stored: undo it all and say so, so no
            // caller reports a commit that never happened.
            VTRACE(Error, "commit on %s failed: %s", name_.c_str(), e.Why().c_str());
            // DoomAll walks open_, so it must run before the clear; it also marks t itself. With
            // the stack empty, the later EndTrx of these transactions finds nothing to roll back a
            // second time.
            DoomAll();
            open_.clear();
            RollBackPhysical();
            ForgetRecordKeys(name_);
            throw;
        }
        // Inner transactions that have committed but are still in scope leave the stack here too.
        // Their EndTrx sees Committed and no stack entry, and changes nothing.
        open_.clear();
        ++gTransactionsCommitted;
        VTRACE(Event, "committed on %s", name_.c_str());
    }
    t.SetState(TrxState::Committed);
}

void Dbc::EndTrx(Trx &t) noexcept {
    VTRACE(Detail, "transaction ends on %s, %zu open", name_.c_str(), open_.size());
    auto p = FindTrx(t);
    // Still open at its end means it was left without a commit, for example by an exception. t is
    // set separately because DoomAll reaches it just when it is on the stack.
    if (t.State() == TrxState::Open) {
        if (p == open_.end())
            VTRACE(Error, "an open transaction on %s is missing from its stack", name_.c_str());
        DoomAll();
        t.SetState(TrxState::RolledBack);
    }
    // The physical rollback waits for the last stacked transaction. If an inner one ends
    // uncommitted under an outer one, both become RolledBack, but the size is 2 and the inner one
    // is merely erased; when the outer one ends, the size is 1 and the connection rolls back.
    if (t.State() == TrxState::RolledBack && p != open_.end() && open_.size() == 1) {
        VTRACE(Detail, "rolling back on %s", name_.c_str());
        if (!connection_)
            VTRACE(Error, "no connection to roll back on %s", name_.c_str());
        else if (RollBackPhysical())
            VTRACE(Event, "rolled back on %s", name_.c_str());
        ForgetRecordKeys(name_);
    }
    if (p != open_.end())
        open_.erase(p);
    VTRACE(Detail, "%zu transactions open on %s", open_.size(), name_.c_str());
}

void ReleaseSharedConnection(const std::string &name) {
    auto &map = VdbMgr::ConnectionMap();
    auto it = map.find(name);
    if (it == map.end())
        return;
    it->second.Release(name);
    // This also removes an entry that a failed Acquire left without users; Release then logs the
    // missing user first.
    if (it->second.Users() == 0) {
        map.erase(it);
        VTRACE(Detail, "shared connection entry for %s removed", name.c_str());
    }
}

// ---- Trx -------------------------------------------------------------------

OdbcDb &Trx::Odbc() const {
    auto *db = dynamic_cast<OdbcDb *>(&database_);
    if (!db)
        VTHROW(ExceptDb(-1, "Transactions need an ODBC database; \"" + database_.GetName() + "\" is none."));
    return *db;
}

Trx::Trx(VelmorDb &database) : database_(database) {
    VTRACE(Detail, "transaction on %s (%p)", database.GetName().c_str(), static_cast<void *>(&database));
    // Construction can succeed with a doomed transaction: begun inside a rolled-back stack, it
    // starts as RolledBack, and the failure shows when Commit raises.
    Odbc().BeginTrx(*this);
}

Trx::~Trx() {
    VTRACE(Detail, "transaction done on %s (%p)", database_.GetName().c_str(),
           static_cast<void *>(&database_));
    // Odbc() can raise, and an exception leaving a destructor would end the process, so errors are
    // logged here. The database is still used at this point and must outlive the transaction.
    try {
        Odbc().EndTrx(*this);
    } catch (const std::exception &e) {
        VTRACE(Error, "ending a transaction on %s: %s", database_.GetName().c_str(), e.what());
    } catch (...) {
        VTRACE(Error, "ending a transaction on %s failed", database_.GetName().c_str());
    }
}

void Trx::Commit() {
    // CommitTrx returns quietly for a transaction that is not open, so the rolled-back case has to
    // raise here or the caller would take it for stored.
    if (state_ == TrxState::RolledBack)
        VTHROW(ExceptDb(-1, "The transaction on \"" + database_.GetName() +
                                "\" was rolled back and cannot be committed."));
    Odbc().CommitTrx(*this);
}
