// Trigger firing: FireTriggers runs every trigger of one table and one
// event for one record key, inside the caller's transaction when it holds
// one. A script trigger runs its script with the key in the variable RK;
// an SQL trigger selects rows, may test a condition per row, and inserts,
// updates or deletes rows of its target table or runs a statement, firing
// the target's triggers in turn. docs/triggers.md has the details.
//
// Nothing here catches: a failing trigger, or one of its cascade, raises
// out of FireTriggers, so the caller's transaction rolls back the posting
// and every change of its triggers together.
#pragma once

#include <string>
#include <string_view>

#include "db/field_value.h"
#include "posting/trigger_table.h"

class VelmorDb;

// The events posting passes: 0 before a delete, 1 after an insert, 2
// before an update, 3 after an update.
enum class TriggerEvent : int { BeforeDelete = 0, AfterInsert = 1, BeforeUpdate = 2, AfterUpdate = 3 };

// Texts of the trigger table's actions (compared ignoring case): a script
// trigger's action begins with the prefix; an SQL trigger's action is one
// of the three words or an SQL statement. A field reference is the marker,
// then the field's name or its number in brackets: $field(Name), $field(2).
inline constexpr char kScriptPrefix[] = "script:";
inline constexpr char kFieldMarker[] = "$field";
inline constexpr char kInsertWord[] = "insert";
inline constexpr char kDeleteWord[] = "delete";
inline constexpr char kUpdateWord[] = "update";
// A field name in a reference holds at most this many characters.
inline constexpr size_t kFieldReferenceNameMax = 31;

// Nested FireTriggers calls of one thread (cascades, and postings made
// from scripts) stop at this depth with an error.
inline constexpr int kTriggerDepthLimit = 32;

void FireTriggers(VelmorDb &db, const char *table, const char *key, int event);

// The SQL text with every field reference replaced by a '?' marker, and
// the referenced values in marker order. A reference to a field the row
// lacks expands to nothing. A NULL character value is bound as the empty
// text, other NULLs as NULL; every value keeps its own SQL type.
struct ExpandedSql {
    std::string sql;
    FieldValueList parameters;
};
ExpandedSql ExpandFieldReferences(std::string_view text, const FieldValueList &row);

// The current nesting depth of FireTriggers on this thread.
int TriggerDepth() noexcept;

// One level of the shared nesting depth: raises ExceptDb -1 naming the
// table and event when the limit is passed.
class TriggerDepthGuard {
public:
    TriggerDepthGuard(const char *table, int event);
    ~TriggerDepthGuard();
    TriggerDepthGuard(const TriggerDepthGuard &) = delete;
    TriggerDepthGuard &operator=(const TriggerDepthGuard &) = delete;
};
