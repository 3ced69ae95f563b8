/*
 * Forwards table and record-set operations to an implementation object that derives from the same
 * class as the handle. The constructors pick it by the database's exact dynamic type and leave
 * impl_ null for other kinds, without raising. Almost every operation then goes through Impl(),
 * which raises on a null impl_, so an unsupported database shows up at the first use and not at
 * construction.
 */
#include "db/db_table.h"

#include <typeinfo>

#include "db/except_db.h"
#include "db/odbc_db.h"
#include "db/odbc_iterator.h"
#include "db/odbc_table.h"

namespace {
// The implementation goes with the exact kind of the database object.
OdbcDb *AsOdbcDb(VelmorDb &db) { return typeid(db) == typeid(OdbcDb) ? static_cast<OdbcDb *>(&db) : nullptr; }
}  // namespace

// Leaves impl_ null, so an operation that a derived implementation does not override runs the
// forwarder here and raises ExceptDb from Impl().
DbTable::DbTable() = default;

// The typeid test matches OdbcDb itself only: a class derived from it gets no implementation
// either.
DbTable::DbTable(VelmorDb &db) {
    if (OdbcDb *o = AsOdbcDb(db))
        impl_ = std::make_unique<ODBCTable>(o);
}

DbTable::DbTable(VelmorDb &db, const char *tableName) {
    if (OdbcDb *o = AsOdbcDb(db))
        impl_ = std::make_unique<ODBCTable>(o, tableName);
}

DbTable::~DbTable() = default;

// Being const, it still hands out a modifiable implementation, because the constness of the handle
// does not extend to what impl_ points to.
DbTable &DbTable::Impl() const {
    if (!impl_)
        VTHROW(ExceptDb(-1, "this table handle has no database of a kind it can work with"));
    return *impl_;
}

bool DbTable::Exists() { return Impl().Exists(); }
int16_t DbTable::LastErrorCode() { return Impl().LastErrorCode(); }
void DbTable::SetEmptyAsNull(bool on) { Impl().SetEmptyAsNull(on); }
void DbTable::Create(const FieldList &fields) { Impl().Create(fields); }
void DbTable::CreateAs(const char *tableName, const FieldList &fields) { Impl().CreateAs(tableName, fields); }
void DbTable::Drop() { Impl().Drop(); }
void DbTable::AddField(Field &field) { Impl().AddField(field); }
void DbTable::DropField(const char *column) { Impl().DropField(column); }
FieldList &DbTable::GetFields() { return Impl().GetFields(); }
const std::string &DbTable::GetName() { return Impl().GetName(); }
void DbTable::Insert(FieldValueList &row) { Impl().Insert(row); }
void DbTable::InsertText(const char *text) { Impl().InsertText(text); }
void DbTable::Delete(const char *condition, const FieldValueList *parameters) { Impl().Delete(condition, parameters); }
void DbTable::Update(FieldValueList &row, const char *condition, const FieldValueList *parameters) {
    Impl().Update(row, condition, parameters);
}
void DbTable::CreateIndex(const char *index, bool unique, const char *columns) {
    Impl().CreateIndex(index, unique, columns);
}
void DbTable::DropIndex(const char *index) { Impl().DropIndex(index); }
int32_t DbTable::RowCount() { return Impl().RowCount(); }
void DbTable::InsertFieldStrs(std::deque<FieldStrValue> &pairs) { Impl().InsertFieldStrs(pairs); }
void DbTable::UpdateFieldStrs(std::deque<FieldStrValue> &pairs, const char *condition,
                              const FieldValueList *parameters) {
    Impl().UpdateFieldStrs(pairs, condition, parameters);
}

RecSet::RecSet() = default;

RecSet::RecSet(VelmorDb &db) {
    if (OdbcDb *o = AsOdbcDb(db))
        impl_ = std::make_unique<ODBCIterator>(o);
}

// For a database of another kind the query is not run and nothing is raised here; the first call
// such as HasRow() raises instead.
RecSet::RecSet(VelmorDb &db, const char *query, const FieldValueList *parameters, RecSetCursor cursor) {
    if (OdbcDb *o = AsOdbcDb(db))
        impl_ = std::make_unique<ODBCIterator>(o, query, parameters, cursor);
}

RecSet::~RecSet() = default;

RecSet &RecSet::Impl() const {
    if (!impl_)
        VTHROW(ExceptDb(-1, "this record set has no database of a kind it can work with"));
    return *impl_;
}

int16_t RecSet::ReturnCode() { return Impl().ReturnCode(); }
bool RecSet::HasRow() { return Impl().HasRow(); }
void RecSet::Execute(const char *query, const FieldValueList *parameters) { Impl().Execute(query, parameters); }
void RecSet::Close() { Impl().Close(); }
// Unlike the other operations this one does nothing without an implementation, so the option can
// be set before it is known whether the handle is usable.
void RecSet::ReadNumbersAsStored(bool on) {
    if (impl_)
        impl_->ReadNumbersAsStored(on);
}
void RecSet::GetColumns(FieldList &out) { Impl().GetColumns(out); }
FieldValueList &RecSet::GetRow() { return Impl().GetRow(); }
// Each move passes on what the implementation returns: itself.
RecSet &RecSet::Next() { return Impl().Next(); }
// The result refers to the object impl_ owns, not to this handle, so in a chain like
// First().Skip(2) the second call goes straight to the implementation. A reference kept from a
// move must not outlive the handle.
RecSet &RecSet::Prior() { return Impl().Prior(); }
RecSet &RecSet::First() { return Impl().First(); }
RecSet &RecSet::Last() { return Impl().Last(); }
RecSet &RecSet::Skip(int32_t rows) { return Impl().Skip(rows); }
RecSet &RecSet::MoveTo(int32_t row) { return Impl().MoveTo(row); }
