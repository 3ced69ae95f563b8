// The database cache of the script runtime library: one shared database
// object per database name (names compared ignoring case), so every script
// working on a database uses one connection and one transaction stack, and
// query handles that own the record sets they opened.
//
// The cache exists while a DbCacheInit lives. The cached databases hold
// shares of their connections; DbCacheFlushGuard empties the cache when it
// goes, so a start-up list that builds it after VdbMgr releases them while
// VdbMgr's registries still exist.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/ptr.h"
#include "core/string_less.h"
#include "db/db_table.h"
#include "db/odbc_db.h"
#include "db/streaming_rec_set.h"
#include "db/threaded_rec_set.h"
#include "platform/critical_section.h"

template <class T>
class DbQuery;

class DbCache {
public:
    struct Node {
        Ptr<VelmorDb> database;
        // Pools of idle record sets by query text; nothing returns record
        // sets to them yet, so every query opens its own.
        std::multimap<std::string, Ptr<RecSet>, StringLess> idleRecSets;
        std::multimap<std::string, Ptr<ThreadedRecSet>, StringLess> idleThreadedRecSets;
        int32_t generation = 0;
        // The reading connection kept for the database's next query read
        // row by row; it goes with the node.
        Ptr<StreamingReaders> readers;
        Node() = default;
        Node(const Node &) = delete;
        Node &operator=(const Node &) = delete;
        ~Node() {
            if (readers)
                readers->Close();
        }
    };
    struct NodeMap {
        std::map<std::string, Ptr<Node>, StringILess> nodes;
        CriticalSection lock;
    };

    // The node of the name, made empty when missing.
    static Node &GetNode(const std::string &name);
    // The node's database, made on first use (its failures reach the caller
    // and leave the node without one, so the next call tries again).
    static Ptr<VelmorDb> &GetNodeDatabase(const std::string &name);
    static Ptr<VelmorDb> GetDatabase(const std::string &name);
    // Opens and executes the query on the name's database.
    static Ptr<DbQuery<RecSet>> Query(const std::string &name, const std::string &query);
    static Ptr<DbQuery<ThreadedRecSet>> ThreadedQuery(const std::string &name, const char *parentColumn,
                                                      const char *table, const char *startKey,
                                                      const char *orderColumn);
    // Empties the node's pools and raises its generation.
    static void Flush(const std::string &name);
    // Removes every node (databases still held by handles or scripts live on).
    static void FlushAll();
    static void ReturnRecSet(DbQuery<RecSet> *) noexcept {}
    static void ReturnThreadedRecSet(DbQuery<ThreadedRecSet> *) noexcept {}

    // Whether a cache exists.
    static bool Running() noexcept;
};

// A query handle: a share of the database and the record set it owns.
template <class T>
class DbQuery {
public:
    DbQuery(const Ptr<VelmorDb> &database, const Ptr<T> &recSet, std::string key, int32_t generation)
        : database_(database), recSet_(recSet), key_(std::move(key)), generation_(generation) {}
    DbQuery(const DbQuery &) = delete;
    DbQuery &operator=(const DbQuery &) = delete;
    ~DbQuery();

    T &RecordSet() const noexcept { return *recSet_; }
    VelmorDb &Database() const noexcept { return *database_; }
    const std::string &Key() const noexcept { return key_; }
    int32_t Generation() const noexcept { return generation_; }

private:
    Ptr<VelmorDb> database_;
    Ptr<T> recSet_;
    std::string key_;
    int32_t generation_;
};

template <>
inline DbQuery<RecSet>::~DbQuery() {
    DbCache::ReturnRecSet(this);
}
template <>
inline DbQuery<ThreadedRecSet>::~DbQuery() {
    DbCache::ReturnThreadedRecSet(this);
}

// Creates the cache; a second one while one exists raises xmsg.
class DbCacheInit {
public:
    DbCacheInit();
    DbCacheInit(const DbCacheInit &) = delete;
    DbCacheInit &operator=(const DbCacheInit &) = delete;
    // Deletes the cache with its nodes; traces when there is none.
    ~DbCacheInit();
};

// Empties the cache when it goes (see above).
class DbCacheFlushGuard {
public:
    DbCacheFlushGuard() = default;
    DbCacheFlushGuard(const DbCacheFlushGuard &) = delete;
    DbCacheFlushGuard &operator=(const DbCacheFlushGuard &) = delete;
    ~DbCacheFlushGuard();
};
