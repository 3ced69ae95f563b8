// Shared connections and transactions.
//
// All database objects of one data-source name share one connection, a Dbc,
// which counts its users and keeps the stack of transactions open on it. A
// Trx is a scoped transaction: the first one stacked switches autocommit off,
// a commit becomes the physical commit once no other stacked transaction is
// still open, and a transaction that ends uncommitted dooms the whole stack;
// the last doomed one to end rolls the connection back. Nested postings,
// trigger cascades and script transactions thus form one physical
// transaction per connection.
//
// VdbMgr is the start-up object that owns the layer's registries and the
// shared ODBC environment. The registries are used from the GUI thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "core/ptr.h"
#include "core/string_less.h"
#include "db/odbc_handles.h"

class OdbcDb;
class Trx;
class VelmorDb;

enum class TrxState : int32_t { Open = 0, Committed = 1, RolledBack = 2 };

class Dbc {
public:
    Dbc() = default;
    Dbc(const Dbc &) = delete;
    Dbc &operator=(const Dbc &) = delete;
    virtual ~Dbc();

    // The registry entry of `name` (ignoring case), or null.
    static Dbc *Find(const std::string &name);
    // Finds or adds the entry and connects it (one more user). Raises what
    // Connect raises; the entry then stays without user and connection.
    static Dbc &Acquire(const std::string &name);

    // Adds one user, opening the connection when there is none. Raises
    // ExceptOdbcDb -1 when the name is not configured, and the driver's
    // code and text when connecting fails.
    CDBC &Connect(const std::string &name);
    // Removes one user; the last one closes the connection.
    void Release(const std::string &name);

    void BeginTrx(Trx &t);
    void CommitTrx(Trx &t);
    void EndTrx(Trx &t) noexcept;
    std::deque<Trx *>::iterator FindTrx(const Trx &t);

    // The open connection for statements of database `dbName`. A connection
    // that was lost, whose rollback failed or that could not be opened
    // again is opened anew here once nothing is open on it. Raises the
    // no-connection error, or the connect failure, when there is none.
    CDBC &Live(const std::string &dbName);
    // The connection must be opened anew before it serves again (it was
    // lost, its rollback failed, or reopening it failed).
    bool NeedsReopen() const noexcept;
    // Closes and reopens the connection, keeping users and transactions.
    void Reopen(const std::string &name);
    // Every stacked transaction becomes rolled back (the physical rollback
    // comes when the last of them ends).
    void DoomAll() noexcept;
    // Asks for a connection with (`on`) or without the driver's statement
    // rollback (see CDBC::StatementRollback) from now on. With it means
    // with the data source's own level of rollback on errors, which may
    // set none (Protocol=7.4-0 or 7.4-1): StatementRollback() then stays
    // false, and the connection still runs as asked. A live connection
    // of the other kind is opened anew at once when nothing is open on it;
    // otherwise, with `wait`, at its next use once nothing is open, and
    // without `wait` it stays as it is. Answers whether the connection now
    // runs as asked (always, for a driver without that savepoint). Raises
    // what reconnecting raises.
    bool SetStatementRollback(bool on, bool wait);

    const std::string &Name() const noexcept { return name_; }
    int32_t Users() const noexcept { return users_; }
    CDBC *Connection() const noexcept { return connection_.get(); }
    const std::deque<Trx *> &Transactions() const noexcept { return open_; }
    bool Broken() const noexcept { return broken_; }

private:
    void AutocommitOn() noexcept;
    // Runs one of the connection's own transaction statements; raises with
    // the statement's diagnostics.
    void ExecTransactionSql(const char *sql);
    void BeginPhysical();
    void CommitPhysical();
    // Rolls the connection back; false when that failed (the connection is
    // then marked for reopening).
    bool RollBackPhysical() noexcept;
    [[noreturn]] void RaiseLost();
    [[noreturn]] void RaiseAborted();
    bool RunsStatementRollback(bool on) const noexcept;

    std::string name_;
    int32_t users_ = 0;
    std::unique_ptr<CDBC> connection_;
    std::deque<Trx *> open_;
    bool broken_ = false;  // a rollback failed: reopen before the next use
    bool statementRollback_ = true;  // how the connection is opened
};

// Removes one user of the entry of `name`, and the entry with its last user.
void ReleaseSharedConnection(const std::string &name);

// Transactions begun on a connection of this process so far (those nested
// in an open one not counted): a caller sees whether some work began one
// of its own, on another database.
uint64_t TransactionsBegun() noexcept;
// Of those, the ones committed so far: work that no rollback undoes.
uint64_t TransactionsCommitted() noexcept;

class Trx {
public:
    // Begins a transaction on `database`, which must be an OdbcDb that
    // outlives the transaction. Raises when autocommit cannot be switched
    // off (every statement would then commit on its own).
    explicit Trx(VelmorDb &database);
    Trx(const Trx &) = delete;
    Trx &operator=(const Trx &) = delete;
    // Ends the transaction; uncommitted, it dooms every stacked one.
    virtual ~Trx();

    // Commits (physically once every stacked transaction has committed).
    // Raises ExceptDb -1 when the transaction was rolled back already: the
    // work it stands for is gone, and a caller must not report success.
    void Commit();

    TrxState State() const noexcept { return state_; }
    void SetState(TrxState state) noexcept { state_ = state; }
    VelmorDb &Database() const noexcept { return database_; }

private:
    OdbcDb &Odbc() const;

    VelmorDb &database_;
    TrxState state_ = TrxState::Open;
};

class VdbMgr {
public:
    using DatabaseRegistry = std::map<std::string, Ptr<OdbcDb>, StringILess>;
    using ConnectionRegistry = std::map<std::string, Dbc, StringILess>;

    VdbMgr();
    VdbMgr(const VdbMgr &) = delete;
    VdbMgr &operator=(const VdbMgr &) = delete;
    // The last instance empties the registries (databases first, so their
    // connection shares go back while the connection registry exists) and
    // frees the shared environment.
    ~VdbMgr();

    // Each raises ExceptDb -1 when no VdbMgr exists.
    static DatabaseRegistry &DatabaseMap();
    static ConnectionRegistry &ConnectionMap();
    static CENV &OdbcEnvironment();
    static bool Running() noexcept;
};

// Called with a database name whenever work open on it was rolled back or
// lost, so the record-key cache forgets the key blocks reserved in it.
using ForgetDatabaseHook = void (*)(const std::string &name);
// Returns the hook it replaces.
ForgetDatabaseHook SetForgetDatabaseHook(ForgetDatabaseHook hook) noexcept;
