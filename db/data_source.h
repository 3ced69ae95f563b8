// Data sources: creating and removing ODBC data sources per driver.
//
// The driver manager's configure call does not work for either driver as
// Debian packages them, so each driver has its own steps here, each one
// checked: a SQLite data source is a DSN naming a database file, which the
// driver creates on the first connect; a PostgreSQL one is a new database
// made with CREATE DATABASE over an administrative data source, then a
// DSN for it. A creation that fails part way removes what it made.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/str_printf.h"

// The driver names as the ODBC installer registers them.
inline constexpr char kSqliteDriverName[] = "SQLite3";
inline constexpr char kPostgresDriverName[] = "PostgreSQL ANSI";
// The administrative data source of a PostgreSQL server, by default.
inline constexpr char kDefaultAdminDataSource[] = "postgres";
// Names of the data sources the tool creates hold at most this many
// characters (the dialogs' limit).
inline constexpr size_t kMaxNewDataSourceName = 31;

enum class DataSourceDriver { Sqlite, Postgres };

// The database file a SQLite data source names, or empty for a data
// source of another driver (or one that names none).
std::string SqliteDatabaseFileOf(const std::string &dsn);

// The kind of a driver name (ignoring case); raises ExceptDb -1 naming a
// driver the tool cannot create data sources for.
DataSourceDriver DriverKindOf(const std::string &driver);

// An attribute list: items each ended by a NUL, the whole list ended by a
// second NUL. AppendAttribute formats one item at `position` (dropping what
// stood from there on), closes the list and returns the position just
// after the item's NUL, where the next item goes.
size_t AppendAttribute(std::string &list, size_t position, const char *format, ...) VELMOR_PRINTF(3, 4);
// The items of a list, without their NULs.
std::vector<std::string> AttributeItems(const std::string &list);

// Why `name` cannot be the name of a new data source, or empty: at most
// kMaxNewDataSourceName characters, none of ; { } = [ ] or a control
// character.
std::string CheckNewDataSourceName(const std::string &name);

struct DataSourceMade {
    std::string name;
    bool system = false;       // a system DSN (else a user DSN)
    bool systemAsked = false;  // a system DSN was asked for
    std::string database;  // the file path (SQLite) or the database name (PostgreSQL)
    // One sentence for the operator: what was made and where.
    std::string Describe() const;
};

// Creates the database and registers the data source `name`. SQLite: the
// DSN names the file `file` in `folder` (a lock wait, WAL, normal sync,
// streamed forward-only reads). PostgreSQL: CREATE DATABASE `file` over
// the data source `adminDsn`, whose server, port and user the new DSN
// takes (never a password). With `system` the DSN is a system one where
// the tool may write the system ODBC file, otherwise a user one (the
// result says which). Refuses a name already configured, unless `replace`
// is set: then the configured DSN is removed once the database is made,
// just before the new DSN is written. Raises ExceptDb; nothing of this
// call stays behind then (a replaced DSN stays as it was unless the
// failure came after its removal).
DataSourceMade CreateDataSource(const std::string &driver, const std::string &folder, const std::string &file,
                                const std::string &name, bool system,
                                const std::string &adminDsn = kDefaultAdminDataSource, bool replace = false);

// True when the PostgreSQL server of the data source `adminDsn` holds a
// database named `database` (compared as the server spells it). Raises
// ExceptDb when the server cannot be asked.
bool PostgresDatabaseExists(const std::string &adminDsn, const std::string &database);
// The same with the folder taken from the path (SQLite only).
DataSourceMade RegisterDataSource(const std::string &driver, const std::string &path, const std::string &name,
                                  bool system);

// Removes the DSN `name` (user or system); its database stays. Raises
// ExceptDb when the DSN is still configured afterwards.
void RemoveDataSource(const std::string &name);

// True when the system ODBC file may be written by this process.
bool SystemDataSourcesWritable();
