/*
 * Makes the tables, indexes and views of a schema model in a database, and compares the model's
 * names with the lengths the engine keeps. Tables go through DbTable, while views and name limits
 * need an ODBC connection. SchemaNamesTooLong changes nothing in the database, so it can be asked
 * before anything is made. The remaining functions read a table's fields and fit a row's values to
 * them by position.
 */
#include "db/schema_objects.h"

#include <memory>

#include "db/db_table.h"
#include "db/except_db.h"
#include "db/odbc_db.h"
#include "db/odbc_glue.h"
#include "db/odbc_handles.h"
#include "db/odbc_lock.h"
#include "db/sql_types.h"
#include "platform/xmsg.h"
#include "trace_net/trace.h"

namespace {
const char *TypeText(int32_t type) {
    const char *name = SqlTypeName(type);
    // A type without a name must not reach the trace as a null pointer, since its %s needs a
    // string.
    return name ? name : "unknown";
}
}  // namespace

// Each column is its name followed directly by its direction word, with the separator only between
// columns. The names go in as they stand, without quoting.
std::string IndexColumnsText(const IndexInfo &index) {
    std::string text;
    for (const IndexColInfo &c : index.columns) {
        if (!text.empty())
            text += kIndexColumnSeparator;
        text += c.name;
        text += c.ascending ? kIndexAscendingWord : kIndexDescendingWord;
    }
    return text;
}

void CreateTable(VelmorDb &db, const TableInfo &table) {
    DbTable handle(db, table.name.c_str());
    handle.Create(table.fields);
    for (const IndexInfo &index : table.indexes)
        handle.CreateIndex(index.name.c_str(), index.nonUnique == 0, IndexColumnsText(index).c_str());
}

void CreateView(VelmorDb &db, const ViewInfo &view) {
    auto *odbc = dynamic_cast<OdbcDb *>(&db);
    if (!odbc)
        VTHROW(ExceptDb(-1, "View " + view.name + " can only be made in an ODBC database."));
    if (view.name.empty())
        VTHROW(ExceptDb(-1, std::string("A view needs a name.")));
    // The name is quoted below, which keeps its case. On an engine that folds, SalesView is
    // therefore made as salesview, and plain SQL finds it.
    const std::string name = FoldsCreatedNames(*odbc) ? AsciiLower(view.name) : view.name;
    const std::string text = "CREATE VIEW " + QuoteSqlName(name) + " AS " + view.definition;
    std::unique_ptr<CSTMT> st = NewStatement(*odbc);
    VTRACE(Event, "%s", text.c_str());
    SQLRETURN rc = st->ExecDirect(text.c_str(), SQLINTEGER(text.size()));
    if (!OdbcSucceeded(rc))
        VTHROW(ExceptOdbcDb(rc, &st->Connection(), st.get()));
    // SQLite makes a view over a missing table or column and fails only
    // when it is read: read it once, and a view that cannot be read goes
    // again and fails like one the engine refused.
    st = NewStatement(*odbc);
    // The condition yields no rows, but the engine still has to resolve each table and column the
    // view uses.
    const std::string probe = "SELECT * FROM " + QuoteSqlName(name) + " WHERE 1 = 0";
    rc = st->ExecDirect(probe.c_str(), SQLINTEGER(probe.size()));
    if (OdbcSucceeded(rc) || rc == SQL_NO_DATA)
        return;
    // The diagnostics belong to the statement, so they are read before it is released. It is
    // released before the drop, which an open statement on the view could block.
    ExceptOdbcDb failure(rc, &st->Connection(), st.get());
    st.reset();
    try {
        odbc->DoSql(("DROP VIEW " + QuoteSqlName(name)).c_str());
    } catch (const ExceptDb &e) {
        // Only traced, so that the caller gets the reason the view cannot be read and not the
        // failed drop.
        VTRACE(Error, "the view %s that cannot be read could not be dropped again: %s", name.c_str(), e.Why().c_str());
    }
    VTHROW(failure);
}

NameLimits EngineNameLimits(OdbcDb &db) {
    NameLimits limits;
    CDBC &connection = db.Connection();
    // A driver that gives no answer counts as 0, the value ODBC also uses for no limit or an
    // unknown one; LongNameProblem skips it.
    const auto ask = [&](SQLUSMALLINT what) -> size_t {
        SQLUSMALLINT value = 0;
        SQLSMALLINT length = 0;
        OdbcLockGuard lock;
        if (!OdbcSucceeded(Odbc().GetInfo(connection.Handle(), what, &value, sizeof value, &length)))
            return 0;
        return value;
    };
    limits.table = ask(SQL_MAX_TABLE_NAME_LEN);
    limits.column = ask(SQL_MAX_COLUMN_NAME_LEN);
    return limits;
}

std::string SchemaNamesTooLong(OdbcDb &db, const DbInfo &schema) {
    return schema.LongNameProblem(EngineNameLimits(db));
}

FieldList ReadTableFields(VelmorDb &db, const char *table) {
    DbTable handle(db, table);
    return handle.GetFields();
}

// Pairs values and columns by position, not by name: with three values and five columns only the
// first three pairs are handled. The value takes over the column's name and size but keeps its own
// SQL type; a differing type is only traced.
void ReconcileFieldTypes(FieldValueList &row, const FieldList &fields) {
    const size_t n = std::min(row.size(), fields.size());
    for (size_t i = 0; i < n; ++i) {
        Field &value = row[i]->GetField();
        const Field &column = *fields[i];
        // Traced before the assignments below, which would overwrite the old name and size.
        if (value.SqlType() != column.SqlType() || value.Size() != column.Size())
            VTRACE(Detail, "field %s to column %s: type %s to %s, size %d to %d", value.Name().c_str(),
                   column.Name().c_str(), TypeText(value.SqlType()), TypeText(column.SqlType()),
                   int(value.Size()), int(column.Size()));
        value.SetName(column.Name());
        value.SetSize(column.Size());
    }
}
