// The trigger table of a database and the trigger cache.
//
// Every database keeps its triggers in one table, one row per trigger:
// the table and event it belongs to, and what it does. GetTriggers hands
// out the triggers of one table and one event; while the cache is on, the
// list read for (database, table, event) is kept until ClearTriggerCache,
// so a table's triggers cost one select per run. A change of the trigger
// table is not seen while an older list for the same key is cached.
//
// docs/triggers.md describes the table for the people who write triggers.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "core/ptr.h"

class OdbcDb;
class VelmorDb;

// The trigger table and its columns (the tool creates them unquoted, so
// plain SQL finds them on both engines).
inline constexpr char kTriggerTableName[] = "VelmorTriggers";
inline constexpr char kTriggerIdColumn[] = "TriggerId";
inline constexpr char kTriggerNumberColumn[] = "Number";
inline constexpr char kTriggerTableColumn[] = "TableName";
inline constexpr char kTriggerEventColumn[] = "Event";
inline constexpr char kTriggerTargetColumn[] = "TargetTable";
inline constexpr char kTriggerSelectColumn[] = "SelectText";
inline constexpr char kTriggerConditionColumn[] = "ConditionText";
inline constexpr char kTriggerActionColumn[] = "ActionText";
inline constexpr char kTriggerAlternativeColumn[] = "AltActionText";

// One trigger row. Each text holds at most its width less one bytes; a
// stored text that does not fit is refused when the row is read, never
// run cut.
class TriggerInfo {
public:
    static constexpr size_t kIdWidth = 32;
    static constexpr size_t kTargetWidth = 255;  // table names reach 254 characters
    static constexpr size_t kSelectWidth = 512;
    static constexpr size_t kConditionWidth = 255;
    static constexpr size_t kActionWidth = 64000;
    static constexpr size_t kAlternativeWidth = 512;

    TriggerInfo() = default;
    virtual ~TriggerInfo() = default;

    // Empties the six texts; the number stays.
    void Clear();

    std::string id;
    int32_t number = 1;
    std::string target;
    std::string select;
    std::string condition;
    std::string action;
    std::string alternative;
};

using TriggerList = std::deque<Ptr<TriggerInfo>>;

// Reads the triggers of `table` (compared ignoring case) and `event` (0 to
// 3) from the database's trigger table, ordered by trigger id. A database
// without a trigger table has none. Raises ExceptDb / ExceptOdbcDb when the
// select or a fetch fails, or a stored text is longer than its width.
TriggerList LoadTriggers(VelmorDb &db, const char *table, int event);

// The triggers of `table` and `event`: from the cache while it is on (a
// list read once, an empty one too, serves until ClearTriggerCache), else
// read anew. What reading raises passes on and nothing is cached then.
TriggerList GetTriggers(VelmorDb &db, const char *table, int event);

// Forgets every cached list. Lists handed out stay valid.
void ClearTriggerCache();

// The trigger-cache switch (on at start).
void SetTriggerCacheOn(bool on) noexcept;
bool TriggerCacheOn() noexcept;
// The number of cached lists (for tests).
size_t CachedTriggerLists() noexcept;

// Creates the trigger table with the tool's columns; for new databases and
// tests. Raises what the statement raises.
void CreateTriggerTable(OdbcDb &db);
// The statement CreateTriggerTable runs.
std::string TriggerTableSql();
// Adds a trigger row for `table` and `event` with bound values; an empty
// condition or alternative is stored as NULL.
void StoreTrigger(OdbcDb &db, const std::string &table, int event, const TriggerInfo &trigger);
