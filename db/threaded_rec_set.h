// A record set over a table whose rows form a tree: each row names its
// parent's key in a parent column, and the rows come depth first (a row,
// then its children and their children, then its next sibling). Every row
// carries one more value, its depth (0 on the top level).
//
// One record set per level: the current one and the stack of its
// ancestors. Keys travel as bound parameters and names are quoted, so a key
// holding a quote selects exactly its children. A parent chain that loops
// stops at kThreadedDepthLimit levels with an error.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include "core/ptr.h"
#include "db/db_table.h"
#include "db/field_value.h"

class VelmorDb;

inline constexpr std::size_t kThreadedDepthLimit = 100;
// The depth value appended to each row.
inline constexpr char kThreadDepthField[] = "ThreadDepth";

class ThreadedRecSet {
public:
    // A null start key selects the rows without a parent; a null order
    // column orders siblings by their key, an empty one leaves them unordered.
    ThreadedRecSet(VelmorDb &db, const char *parentColumn, const char *table, const char *startKey,
                   const char *orderColumn);
    ThreadedRecSet(const ThreadedRecSet &) = delete;
    ThreadedRecSet &operator=(const ThreadedRecSet &) = delete;

    void Open(const char *startKey);
    void Reset() { Open(startKey_.c_str()); }

    bool HasRow() { return current_->HasRow(); }
    void GetColumns(FieldList &out) { current_->GetColumns(out); }
    // A copy of the current row with the depth value appended.
    FieldValueList GetRow();
    void Next();
    void Prior();
    // The current row's key as text; empty when it has none.
    std::string CurrentKey();
    std::size_t Depth() const noexcept { return ancestors_.size(); }

    // The level query for the children of one key, or of no parent.
    std::string LevelQuery(bool topLevel) const;
    std::string OrderClause() const;

private:
    void UseCatalogueNames();
    Ptr<RecSet> OpenLevel(const std::string &parentKey);

    std::string startKey_;
    Ptr<RecSet> current_;
    VelmorDb &db_;
    std::string parentColumn_;
    std::string table_;
    std::deque<Ptr<RecSet>> ancestors_;
    std::string orderColumn_;
};
