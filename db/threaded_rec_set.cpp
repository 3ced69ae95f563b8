/*
 * Walks a table's parent links depth first, with one open query per level. UseCatalogueNames
 * settles the spelling of the names, Open runs the first level, and Next and Prior open child
 * levels on the way down and drop them on the way up. current_ is the level being read; ancestors_
 * holds the levels above it, each standing on the row whose children come below. The number of
 * ancestors is thus the depth that GetRow appends.
 */
#include "db/threaded_rec_set.h"

#include "core/str_printf.h"
#include "db/except_db.h"
#include "db/field.h"
#include "db/odbc_db.h"
#include "db/odbc_glue.h"
#include "db/record_key_column.h"
#include "db/sql_types.h"

namespace {

constexpr const char *kLevelFormat = "SELECT * FROM %s WHERE %s%s";
constexpr const char *kNoTableFormat = "the tree table %s does not exist in %s";
constexpr const char *kNoColumnFormat = "the tree table %s has no column %s";
constexpr const char *kDepthErrorFormat =
    "the tree of table %s is deeper than %zu levels below key %s: its parent chain loops";

}  // namespace

ThreadedRecSet::ThreadedRecSet(VelmorDb &db, const char *parentColumn, const char *table, const char *startKey,
                               const char *orderColumn)
    : db_(db),
      parentColumn_(parentColumn ? parentColumn : ""),
      table_(table ? table : ""),
      orderColumn_(orderColumn ? orderColumn : RecordKeyColumn) {
    UseCatalogueNames();
    Open(startKey);
}

// Names are quoted in the level queries, so they must be spelt as the
// catalogue spells them (PostgreSQL folds unquoted names to lower case).
// Unknown names are refused before any query runs.
void ThreadedRecSet::UseCatalogueNames() {
    auto *odbc = dynamic_cast<OdbcDb *>(&db_);
    if (odbc == nullptr)
        return;
    std::string found;
    if (!FindCatalogueTable(*odbc, table_, found))
        throw ExceptDb(-1, StrPrintf(kNoTableFormat, table_.c_str(), db_.GetName().c_str()));
    table_ = found;
    DbTable table(db_, table_.c_str());
    const FieldList &fields = table.GetFields();
    for (std::string *column : {&parentColumn_, &orderColumn_}) {
        // An empty order column means no ORDER BY and needs no lookup. An empty parent column is
        // not skipped, because both forms of the level query filter on it.
        if (column->empty() && column == &orderColumn_)
            continue;
        const Field *field = fields.Find(*column);
        if (field == nullptr)
            throw ExceptDb(-1, StrPrintf(kNoColumnFormat, table_.c_str(), column->c_str()));
        *column = field->Name();
    }
}

std::string ThreadedRecSet::OrderClause() const {
    return orderColumn_.empty() ? std::string() : " ORDER BY " + QuoteSqlName(orderColumn_);
}

// The parent key is always the one bound parameter; the empty key stands
// for "no parent" and also selects NULL parents.
std::string ThreadedRecSet::LevelQuery(bool topLevel) const {
    const std::string parent = QuoteSqlName(parentColumn_);
    // With parent column P and order column K, the top level gives WHERE (P IS NULL OR P = ?)
    // ORDER BY K and a lower level WHERE P = ? ORDER BY K, the names quoted. Both forms have one
    // placeholder, so OpenLevel binds its single value either way.
    const std::string where = topLevel ? "(" + parent + " IS NULL OR " + parent + " = ?)" : parent + " = ?";
    return StrPrintf(kLevelFormat, QuoteSqlName(table_).c_str(), where.c_str(), OrderClause().c_str());
}

Ptr<RecSet> ThreadedRecSet::OpenLevel(const std::string &parentKey) {
    Field keyField(RecordKeyColumn, sqltype::VarChar, static_cast<int32_t>(parentKey.size() + 1), nullptr);
    FieldValueList parameters;
    parameters.Append(Ptr<FieldValueBase>(new FieldString(keyField, std::string_view(parentKey))));
    return Ptr<RecSet>(new RecSet(db_, LevelQuery(parentKey.empty()).c_str(), &parameters));
}

void ThreadedRecSet::Open(const char *startKey) {
    std::string start = startKey ? startKey : "";
    // The level is opened before any member changes, so a failing query leaves the old position as
    // it was. start is a copy because Reset passes a pointer into startKey_ itself.
    Ptr<RecSet> top = OpenLevel(start);
    startKey_ = std::move(start);
    ancestors_.clear();
    current_ = top;
}

std::string ThreadedRecSet::CurrentKey() {
    if (!current_->HasRow())
        return std::string();
    const FieldValueBase *key = FindFieldValue(current_->GetRow(), RecordKeyColumn);
    if (key == nullptr || key->IsNull())
        return std::string();
    return FieldValueDumpText(*key);
}

FieldValueList ThreadedRecSet::GetRow() {
    FieldValueList row = current_->GetRow();
    const int32_t depth = static_cast<int32_t>(ancestors_.size());
    row.Append(Ptr<FieldValueBase>(new FieldInteger(Field(kThreadDepthField, sqltype::Integer, 0, nullptr), depth)));
    return row;
}

void ThreadedRecSet::Next() {
    if (!current_->HasRow())
        return;
    const std::string key = CurrentKey();
    // A row without a key has no children: the empty key would select the
    // top level again.
    if (!key.empty()) {
        Ptr<RecSet> child = OpenLevel(key);
        if (child->HasRow()) {
            // Depths 0 to 99 are allowed: with 99 ancestors, a child level that has rows gives 99
            // + 1 >= 100 and raises. The test comes before the push, so the position stays on the
            // current row.
            if (ancestors_.size() + 1 >= kThreadedDepthLimit)
                throw ExceptDb(-1, StrPrintf(kDepthErrorFormat, table_.c_str(), kThreadedDepthLimit, key.c_str()));
            ancestors_.push_back(current_);
            current_ = child;
            return;
        }
    }
    current_->Next();
    if (current_->HasRow())
        return;
    // This level is used up, so climb to the nearest ancestor with a next sibling. With ancestors
    // at depths 0, 1 and 2 and a sibling found at depth 1, i is 1, that level becomes current and
    // one ancestor remains.
    for (size_t i = ancestors_.size(); i-- > 0;) {
        RecSet &ancestor = *ancestors_[i];
        ancestor.Next();
        if (ancestor.HasRow()) {
            current_ = ancestors_[i];
            ancestors_.erase(ancestors_.begin() + static_cast<std::ptrdiff_t>(i), ancestors_.end());
            return;
        }
        // Steps back onto the row whose children were just read. When no ancestor has a sibling,
        // the stack still marks the path to the last row, and Prior can return there from the end.
        ancestor.Prior();
    }
}

void ThreadedRecSet::Prior() {
    current_->Prior();
    if (current_->HasRow()) {
        // Down to the last descendant of the previous sibling.
        for (;;) {
            const std::string key = CurrentKey();
            if (key.empty())
                return;
            Ptr<RecSet> children = OpenLevel(key);
            if (!children->HasRow())
                return;
            if (ancestors_.size() + 1 >= kThreadedDepthLimit)
                throw ExceptDb(-1, StrPrintf(kDepthErrorFormat, table_.c_str(), kThreadedDepthLimit, key.c_str()));
            // The row before a sibling in depth-first order is the last child of the last child
            // and so on, so each level is entered at its end.
            children->Last();
            ancestors_.push_back(current_);
            current_ = children;
        }
    }
    // Without a previous sibling the row before is the parent, on which the ancestor still stands.
    // On the top level there is none, and HasRow stays false.
    if (!ancestors_.empty()) {
        current_ = ancestors_.back();
        ancestors_.pop_back();
    }
}
