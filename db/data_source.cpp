/*
 * Turns a request for a data source into a database plus a DSN section in odbc.ini, and takes such
 * sections out again. CreateDataSource picks the driver, takes the ODBC configuration lock, checks
 * the name and hands over to CreateSqlite or CreatePostgres. Both collect the settings in a
 * NUL-separated list through AppendAttribute, drop a replaced DSN once the database is there, and
 * end in WriteDsn, which splits the list again and writes the section. Refusals raise ExceptDb
 * with code -1 and a text for the operator.
 */
#include "db/data_source.h"

#include <odbcinst.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cctype>

#include "db/db_table.h"
#include "db/dialect.h"
#include "db/except_db.h"
#include "db/field.h"
#include "db/odbc_db.h"
#include "db/odbc_glue.h"
#include "db/odbc_ini_file.h"
#include "platform/xmsg.h"
#include "trace_net/trace.h"

namespace {

[[noreturn]] void Refuse(const std::string &text) { VTHROW(ExceptDb(-1, text)); }

// A value written to odbc.ini: a line break would start another key (a
// Driver= line among them).
void CheckValue(const char *key, const std::string &value) {
    for (char c : value)
        if (c == '\n' || c == '\r' || c == '\0')
            Refuse(std::string("The value of ") + key + " must not contain a line break or a zero byte.");
}

// Writes the DSN section whole: the driver, then each "key=value" item.
void WriteDsn(const std::string &name, const char *driver, const std::string &attributes, bool system) {
    OdbcIniEntries entries = {{"Driver", driver}};
    for (const std::string &item : AttributeItems(attributes)) {
        // The first '=' splits the item, so a value may hold more of them: "Database=/d/a=b.db"
        // gives the key Database and the value "/d/a=b.db". An item without '=' becomes a key with
        // an empty value.
        const size_t eq = item.find('=');
        entries.emplace_back(item.substr(0, eq), eq == std::string::npos ? "" : item.substr(eq + 1));
        // Checked before the section is written, so a refused value leaves odbc.ini untouched by
        // this call.
        CheckValue(entries.back().first.c_str(), entries.back().second);
    }
    WriteOdbcIniSection(name, entries, system);
}

// A value of another DSN, read from wherever that DSN is configured.
std::string DsnValue(const std::string &dsn, const char *key) {
    char value[1024] = "";
    SQLGetPrivateProfileString(dsn.c_str(), key, "", value, sizeof value, "odbc.ini");
    return value;
}

std::string JoinPath(const std::string &folder, const std::string &file) {
    if (folder.empty())
        return file;
    return folder.back() == '/' ? folder + file : folder + "/" + file;
}

// Falls back to a user DSN without raising. DataSourceMade keeps the request beside the outcome,
// which lets Describe report the fallback.
bool UseSystem(bool asked) { return asked && SystemDataSourcesWritable(); }

void CheckNew(const std::string &name) {
    const std::string why = CheckNewDataSourceName(name);
    if (!why.empty())
        Refuse(why);
    if (OdbcDb::DataSourceExists(name))
        Refuse("The data source " + name + " is configured already; remove it first.");
}

DataSourceMade CreateSqlite(const std::string &folder, const std::string &file, const std::string &name,
                            bool system, bool replace) {
    if (file.empty())
        Refuse("The SQLite data source " + name + " needs a database file name.");
    // Filled in member order: name, system as granted, system as asked, database.
    DataSourceMade made{name, UseSystem(system), system, JoinPath(folder, file)};
    std::string list;
    size_t at = 0;
    at = AppendAttribute(list, at, "Database=%s", made.database.c_str());
    at = AppendAttribute(list, at, "Timeout=%d", kSqliteBusyTimeoutMs);
    at = AppendAttribute(list, at, "JournalMode=WAL");
    at = AppendAttribute(list, at, "SyncPragma=NORMAL");
    // A connect never makes a database file: one gone missing is reported,
    // not replaced by an empty database that a dump would then write out
    // over an older dump. The file is made here, empty (SQLite takes an
    // empty file for an empty database).
    at = AppendAttribute(list, at, "NoCreat=1");
    // Forward-only reads (the dump's) stream instead of loading a whole
    // table; in WAL mode the reader blocks no writer.
    AppendAttribute(list, at, "StepAPI=1");
    // Without O_EXCL or O_TRUNC a file already at the path keeps its content and is simply
    // registered; a new one is readable and writable by its owner alone.
    const int fd = ::open(made.database.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        Refuse("Cannot create the database file " + made.database + ": " + std::strerror(errno));
    ::close(fd);
    // The DSN it replaces goes only now that the new database is there.
    if (replace)
        RemoveDataSource(name);
    WriteDsn(name, kSqliteDriverName, list, made.system);
    return made;
}

DataSourceMade CreatePostgres(const std::string &database, const std::string &name, bool system,
                              const std::string &adminDsn, bool replace) {
    // PostgreSQL by default cuts identifiers at 63 bytes, so a longer name would create a database
    // that the DSN's Database value does not match. size() counts bytes too.
    if (database.empty() || database.size() > 63)
        Refuse("A PostgreSQL database name needs 1 to 63 characters; got \"" + database + "\".");
    // Done before CREATE DATABASE, since WriteDsn would refuse the same value only after the
    // database was made.
    CheckValue("Database", database);
    if (!OdbcDb::DataSourceExists(adminDsn))
        Refuse("The administrative data source " + adminDsn + " for creating the database " + database +
               " is not configured.");
    DataSourceMade made{name, UseSystem(system), system, database};
    const std::string quoted = Dialect::QuoteIdentifier(database);
    {
        // Stays outside the try below: when CREATE DATABASE fails because the name is taken, the
        // handler must not run, or it would drop a database this call did not make. The braces end
        // this administrative session before the DSN is written.
        OdbcDb admin(adminDsn);
        admin.DoSql(("CREATE DATABASE " + quoted).c_str());
    }
    try {
        std::string list;
        size_t at = 0;
        // Settings the administrative DSN leaves empty are omitted rather than written as empty
        // values.
        for (const char *key : {"Servername", "Port", "Username"}) {
            const std::string value = DsnValue(adminDsn, key);
            if (!value.empty())
                at = AppendAttribute(list, at, "%s=%s", key, value.c_str());
        }
        at = AppendAttribute(list, at, "Database=%s", database.c_str());
        // Large reads go through a server cursor a batch at a time.
        AppendAttribute(list, at, "UseDeclareFetch=1");
        // The DSN it replaces goes only now that the new database is there.
        if (replace)
            RemoveDataSource(name);
        WriteDsn(name, kPostgresDriverName, list, made.system);
    } catch (...) {
        // The drop is a best effort over a new connection. Its own failure is traced here, so that
        // the final throw passes on the error that stopped the creation.
        try {
            OdbcDb admin(adminDsn);
            admin.DoSql(("DROP DATABASE " + quoted).c_str());
        } catch (const std::exception &e) {
            VTRACE(Error, "the new database %s could not be dropped again: %s", database.c_str(), e.what());
        }
        throw;
    }
    return made;
}

}  // namespace

std::string SqliteDatabaseFileOf(const std::string &dsn) {
    const std::string driver = DsnValue(dsn, "Driver");
    std::string lower;
    // The cast matters because std::tolower is undefined for negative char values.
    for (char c : driver)
        lower.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    // A substring match, looser than DriverKindOf: Driver may hold a registered name such as
    // "SQLite3" or a library path such as "/usr/lib/libsqlite3odbc.so", and both count.
    if (lower.find("sqlite") == std::string::npos)
        return {};
    return DsnValue(dsn, "Database");
}

DataSourceDriver DriverKindOf(const std::string &driver) {
    if (NameEquals(driver, kSqliteDriverName))
        return DataSourceDriver::Sqlite;
    if (NameEquals(driver, kPostgresDriverName))
        return DataSourceDriver::Postgres;
    // Refuse does not return, which is why no return statement follows.
    Refuse("The tool creates data sources for the drivers " + std::string(kSqliteDriverName) + " and " +
           kPostgresDriverName + ", not for \"" + driver + "\".");
}

size_t AppendAttribute(std::string &list, size_t position, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::string item;
    // The item is formatted before the list is touched, so a failure leaves the list as it was.
    // va_end has to run on the throwing path as well.
    try {
        item = StrVPrintf(format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    // Cuts off the closing NUL of the previous call. With an empty list, "NoCreat=1" at 0 stores 9
    // characters and two NULs (size 11) and returns 10; the next call at 10 shrinks the list to 10
    // and writes its item there. Passing an old position overwrites the later items.
    list.resize(std::min(position, list.size()));
    list += item;
    list += '\0';
    const size_t next = list.size();
    list += '\0';
    return next;
}

std::vector<std::string> AttributeItems(const std::string &list) {
    std::vector<std::string> items;
    size_t at = 0;
    // An empty item reads as the end of the list. "A=1", NUL, "B=2", NUL, NUL gives items at 0 and
    // 4, then stops at 8. A list lacking its last NULs still yields its final item.
    while (at < list.size() && list[at] != '\0') {
        const size_t end = list.find('\0', at);
        items.push_back(list.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return items;
}

std::string CheckNewDataSourceName(const std::string &name) {
    if (name.empty())
        return "A data source needs a name.";
    if (name.size() > kMaxNewDataSourceName)
        return "The data-source name \"" + name + "\" is longer than " + std::to_string(kMaxNewDataSourceName) +
               " characters.";
    for (char c : name) {
        // Brackets delimit the section header in odbc.ini, so a name holding one could not be read
        // back as written. CDBC::CheckDataSourceName has the last word on the other characters.
        if (c == '[' || c == ']')
            return "The data-source name \"" + name + "\" must not contain '" + c + "'.";
    }
    return CDBC::CheckDataSourceName(name);
}

std::string DataSourceMade::Describe() const {
    std::string text = std::string("Made the ") + (system ? "system" : "user") + " data source " + name +
                       " for the database " + database + ".";
    if (systemAsked && !system)
        text += " The system ODBC file cannot be written here, so it is a user data source.";
    return text;
}

DataSourceMade CreateDataSource(const std::string &driver, const std::string &folder, const std::string &file,
                                const std::string &name, bool system, const std::string &adminDsn,
                                bool replace) {
    // Resolved before the lock is taken, so an unsupported driver is refused without waiting for
    // it.
    const DataSourceDriver kind = DriverKindOf(driver);
    // No other copy of the tool makes or removes a data source between the
    // check and the write.
    OdbcConfigLock lock;
    // With replace set, the name still has to be valid but may be configured already. It need not
    // be: RemoveDataSource returns quietly when there is nothing to remove.
    if (!replace)
        CheckNew(name);
    else if (const std::string why = CheckNewDataSourceName(name); !why.empty())
        Refuse(why);
    // For PostgreSQL, file carries the database name and folder is ignored; adminDsn is ignored
    // for SQLite.
    DataSourceMade made = kind == DataSourceDriver::Sqlite ? CreateSqlite(folder, file, name, system, replace)
                                                           : CreatePostgres(file, name, system, adminDsn, replace);
    VTRACE(Event, "%s", made.Describe().c_str());
    return made;
}

DataSourceMade RegisterDataSource(const std::string &driver, const std::string &path, const std::string &name,
                                  bool system) {
    if (DriverKindOf(driver) != DataSourceDriver::Sqlite)
        Refuse("Only a SQLite data source is registered for a database path.");
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return CreateDataSource(driver, "", path, name, system);
    // The slash stays with the folder: "/data/x.db" gives "/data/" and "x.db", which JoinPath puts
    // together unchanged. A path ending in '/' leaves an empty file name, which CreateSqlite
    // refuses.
    return CreateDataSource(driver, path.substr(0, slash + 1), path.substr(slash + 1), name, system);
}

void RemoveDataSource(const std::string &name) {
    // The length limit for new names is not applied here, so a longer name configured by other
    // means can still be removed.
    const std::string why = CDBC::CheckDataSourceName(name);
    if (!why.empty())
        Refuse(why);
    // CreateDataSource already holds this lock when it replaces a DSN, so the lock must allow
    // nested use by its holder.
    OdbcConfigLock lock;
    // The user section goes first, then the system one if the name is still found. Returning as
    // soon as the name is gone means a user DSN is removed without touching the system file.
    for (bool system : {false, true}) {
        if (!OdbcDb::DataSourceExists(name))
            return;
        RemoveOdbcIniSection(name, system);
    }
    if (OdbcDb::DataSourceExists(name))
        Refuse("Cannot remove the data source " + name + ": it is still configured.");
}

bool PostgresDatabaseExists(const std::string &adminDsn, const std::string &database) {
    if (!OdbcDb::DataSourceExists(adminDsn))
        Refuse("The administrative data source " + adminDsn + " for creating the database " + database +
               " is not configured.");
    OdbcDb admin(adminDsn);
    // The width is at least 1, so an empty name does not declare a zero-length parameter. Passing
    // the name as a parameter spares any quoting.
    Field f("name", sqltype::VarChar, int32_t(std::max<size_t>(database.size(), 1)), nullptr);
    FieldValueList name;
    name.Append(Ptr<FieldValueBase>(new FieldString(f, database.c_str())));
    RecSet rows(admin, "SELECT 1 FROM pg_database WHERE datname = ?", &name);
    return rows.HasRow();
}

bool SystemDataSourcesWritable() {
    const std::string file = OdbcIniPath(true);
    if (::access(file.c_str(), W_OK) == 0)
        return true;
    // A missing file counts as writable when its folder is, because the file can then be created:
    // for "/etc/odbc.ini" the folder tested is "/etc/". errno is examined before the second access
    // call can change it.
    return errno == ENOENT && ::access(file.substr(0, file.rfind('/') + 1).c_str(), W_OK) == 0;
}
