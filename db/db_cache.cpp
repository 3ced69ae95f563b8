/*
 * Holds the process-wide map from data-source names to nodes and hands out databases and query
 * handles from it. DbCacheInit creates and destroys the map; the static calls in between raise
 * xmsg when it is absent, except Running. They work under the map's lock and call one another
 * while holding it, so that lock must be re-entrant.
 */
#include "db/db_cache.h"

#include <memory>

#include "platform/xmsg.h"
#include "trace_net/trace.h"

namespace {

constexpr const char *kExistsText = "the database cache exists already";
constexpr const char *kMissingText = "the database cache is not running";

// Null means no cache. The lock lives inside the map and cannot guard this pointer, so the cache
// must be made before other threads use it and outlast their calls.
std::unique_ptr<DbCache::NodeMap> gNodeMap;

DbCache::NodeMap &RequireNodeMap() {
    if (!gNodeMap)
        VTHROW(xmsg(kMissingText));
    return *gNodeMap;
}

}  // namespace

DbCacheInit::DbCacheInit() {
    if (gNodeMap)
        VTHROW(xmsg(kExistsText));
    gNodeMap = std::make_unique<DbCache::NodeMap>();
}

DbCacheInit::~DbCacheInit() {
    if (!gNodeMap) {
        VTRACE(Error, "%s at its end", kMissingText);
        return;
    }
    // Taking the map out first makes Running false while the nodes are destroyed. The lock is
    // declared after the map, so it is released before the map that contains it is freed.
    std::unique_ptr<DbCache::NodeMap> map = std::move(gNodeMap);
    CriticalSection::Lock hold(map->lock);
    map->nodes.clear();
}

DbCacheFlushGuard::~DbCacheFlushGuard() {
    // An exception leaving a destructor would end the program, so failures are only traced.
    try {
        if (DbCache::Running())
            DbCache::FlushAll();
    } catch (const std::exception &e) {
        VTRACE(Error, "emptying the database cache: %s", e.what());
    }
}

bool DbCache::Running() noexcept { return gNodeMap != nullptr; }

// The reference outlives the lock taken here but not the node: a caller must hold the map's lock
// while using it, or FlushAll may free the node.
DbCache::Node &DbCache::GetNode(const std::string &name) {
    NodeMap &map = RequireNodeMap();
    CriticalSection::Lock hold(map.lock);
    Ptr<Node> &node = map.nodes[name];
    if (!node)
        node = Ptr<Node>(new Node());
    return *node;
}

Ptr<VelmorDb> &DbCache::GetNodeDatabase(const std::string &name) {
    NodeMap &map = RequireNodeMap();
    CriticalSection::Lock hold(map.lock);
    RefuseZeroByte(name, "the data-source name");
    Node &node = GetNode(name);
    if (!node.database)
        node.database = Ptr<VelmorDb>(new OdbcDb(name));
    return node.database;
}

// Returns a share copied under the lock, which stays valid after a flush, unlike the reference
// from GetNodeDatabase.
Ptr<VelmorDb> DbCache::GetDatabase(const std::string &name) {
    NodeMap &map = RequireNodeMap();
    CriticalSection::Lock hold(map.lock);
    return GetNodeDatabase(name);
}

Ptr<DbQuery<RecSet>> DbCache::Query(const std::string &name, const std::string &query) {
    NodeMap &map = RequireNodeMap();
    CriticalSection::Lock hold(map.lock);
    // The text is passed on as a C string, which would end at a zero byte.
    RefuseZeroByte(query, "the query text");
    Ptr<VelmorDb> database = GetNodeDatabase(name);
    Node &node = GetNode(name);
    Ptr<RecSet> recSet;
    auto idle = node.idleRecSets.find(query);
    if (idle != node.idleRecSets.end()) {
        recSet = idle->second;
        // Leaving the pool gives the record set to this handle alone.
        node.idleRecSets.erase(idle);
    } else {
        // A query that meets another connection's lock waits and tries
        // again as every other database call of a script does.
        RetryCall([&] { recSet = Ptr<RecSet>(new RecSet(*database, query.c_str())); }, kRetryTries, kRetryDelayMs);
    }
    return Ptr<DbQuery<RecSet>>(new DbQuery<RecSet>(database, recSet, query, node.generation));
}

Ptr<DbQuery<ThreadedRecSet>> DbCache::ThreadedQuery(const std::string &name, const char *parentColumn,
                                                    const char *table, const char *startKey,
                                                    const char *orderColumn) {
    NodeMap &map = RequireNodeMap();
    CriticalSection::Lock hold(map.lock);
    Ptr<VelmorDb> database = GetNodeDatabase(name);
    Node &node = GetNode(name);
    auto text = [](const char *s) { return std::string(s ? s : ""); };
    // Null arguments count as empty: "p", "t", null and "o" give "p~t~~o".
    std::string key = text(parentColumn) + "~" + text(table) + "~" + text(startKey) + "~" + text(orderColumn);
    Ptr<ThreadedRecSet> recSet;
    auto idle = node.idleThreadedRecSets.find(key);
    if (idle != node.idleThreadedRecSets.end()) {
        recSet = idle->second;
        node.idleThreadedRecSets.erase(idle);
    } else {
        recSet = Ptr<ThreadedRecSet>(new ThreadedRecSet(*database, parentColumn, table, startKey, orderColumn));
    }
    return Ptr<DbQuery<ThreadedRecSet>>(new DbQuery<ThreadedRecSet>(database, recSet, key, node.generation));
}

void DbCache::Flush(const std::string &name) {
    NodeMap &map = RequireNodeMap();
    CriticalSection::Lock hold(map.lock);
    // An unknown name gains an empty node here. The database of a known one stays cached.
    Node &node = GetNode(name);
    ++node.generation;
    node.idleRecSets.clear();
    node.idleThreadedRecSets.clear();
}

void DbCache::FlushAll() {
    NodeMap &map = RequireNodeMap();
    CriticalSection::Lock hold(map.lock);
    map.nodes.clear();
}
