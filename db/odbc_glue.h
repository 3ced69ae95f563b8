// What the table, record-set and catalogue code share on top of the
// handles: statements that raise when none can be made, catalogue look-ups
// of table and index names, and the driver facts of column descriptions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "db/except_db.h"
#include "db/odbc_db.h"
#include "db/odbc_handles.h"

class Field;

// A statement on the database's live connection; raises ExceptOdbcDb when
// the driver refuses one.
std::unique_ptr<CSTMT> NewStatement(OdbcDb &db);
// Raises a copy of a kept error.
[[noreturn]] void ThrowCopy(const ExceptOdbcDb &kept);

std::string AsciiLower(std::string_view s);
std::string AsciiUpper(std::string_view s);
// Whether names the tool creates are folded to lower case first.
bool FoldsCreatedNames(OdbcDb &db);

// The catalogue's spelling of table `name` (compared ignoring case); false
// when the catalogue lists no such table. Raises when the catalogue cannot
// be read.
bool FindCatalogueTable(OdbcDb &db, const std::string &name, std::string &found);
// The same for an index of `table`.
bool FindCatalogueIndex(OdbcDb &db, const std::string &table, const std::string &index, std::string &found);
// Brings a column's catalogue type and size to the declared ones where the
// driver reports them only in the type name (SQLite: "char(10)" comes as
// VARCHAR, "numeric(10,2)" as DOUBLE).
void CatalogueColumnType(OdbcDb &db, const std::string &typeName, int32_t &type, int32_t &size);
// Gives the field its driver type (the dialect's own name first).
void SelectFieldType(CSTMT &st, Field &field);
bool IsLostConnection(OdbcDb &db, const ExceptOdbcDb &e);
void ReconnectDb(OdbcDb &db);
