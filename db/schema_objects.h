// Schema objects in a database: creating the tables and views of a schema
// model, reading a table's fields, and bringing the field descriptions of
// a row in line with the columns of the table it is written to.
#pragma once

#include <string>

#include "db/db_info.h"
#include "db/field.h"
#include "db/field_value.h"

class OdbcDb;
class VelmorDb;

// The words written after an index column and between two columns.
inline constexpr char kIndexAscendingWord[] = " ASC";
inline constexpr char kIndexDescendingWord[] = " DESC";
inline constexpr char kIndexColumnSeparator[] = ", ";

// The column text of an index: each column followed by its direction
// word, the separator between columns.
std::string IndexColumnsText(const IndexInfo &index);

// Creates the table and then its indexes in order (unique when the
// non-unique flag is 0). What the table handle raises passes on; indexes
// after a failing one are not created, and the table stays.
void CreateTable(VelmorDb &db, const TableInfo &table);

// Runs CREATE VIEW with the view's quoted name and its definition (a
// select). Raises ExceptOdbcDb with the statement's diagnostics.
void CreateView(VelmorDb &db, const ViewInfo &view);

// The longest table and column names the connection's engine keeps, as its
// driver reports them (0 where it reports no limit).
NameLimits EngineNameLimits(OdbcDb &db);

// The database's name limits joined with a schema file's names: the first
// name the engine would cut, as one sentence naming its line, or empty.
std::string SchemaNamesTooLong(OdbcDb &db, const DbInfo &schema);

// The table's columns as the catalogue lists them (a copy).
FieldList ReadTableFields(VelmorDb &db, const char *table);

// Walks the row's values and the table's fields side by side, position by
// position, until either ends: each value takes the field's name and size
// and keeps its SQL type (its buffer holds data of that type); a value
// whose type or size differed is traced at the detail level.
void ReconcileFieldTypes(FieldValueList &row, const FieldList &fields);
