#include "admin/create_db.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "admin/db_edit_window.h"
#include "admin/resource_folder.h"
#include "admin/tool_settings.h"
#include "core/url_codec.h"
#include "core/win_helpers.h"
#include "db/dialect.h"
#include "db/except_db.h"
#include "db/odbc_db.h"
#include "db/schema_objects.h"
#include "platform/win_error.h"
#include "posting/post_record.h"
#include "posting/trigger_table.h"
#include "trace_net/trace.h"

namespace {

constexpr char kCaption[] = "Create database";
constexpr char kCleanUpCaption[] = "Create database failed";
constexpr char kSchemaFilter[] = "Schema files (*.schema)|*.schema|All files|*";
constexpr char kSchemaExtension[] = "schema";
constexpr char kDefaultFile[] = "shop.db";
constexpr char kDefaultDataSource[] = "VelmorShop";

bool IsSqlite(const CreateDbRecord &record) { return DriverKindOf(record.driver) == DataSourceDriver::Sqlite; }

// An empty folder leaves the file name relative to the working directory; "data" and "data/" with
// shop.db both give data/shop.db.
std::string JoinFolder(const std::string &folder, const std::string &file) {
    if (folder.empty())
        return file;
    return folder.back() == '/' ? folder + file : folder + "/" + file;
}

// The Windows number of errno for a call on `path`.
int WinErrorOf(int err, const std::string &path) { return int(ToNumber(WinErrorFromErrno(err, path))); }

}  // namespace

std::string CheckReadable(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return FileErrorText(WinErrorOf(errno, path), path);
    // The access test below would accept a readable folder, which cannot be read as a schema file,
    // so folders are turned away first.
    if (S_ISDIR(st.st_mode))
        return FileErrorText(WinErrorOf(EISDIR, path), path);
    if (::access(path.c_str(), R_OK) != 0)
        return FileErrorText(WinErrorOf(errno, path), path);
    return {};
}

namespace {

bool Exists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Why the database file cannot be made in `folder` (or replace the file at
// `path`), in words; empty when it can.
std::string NotWritableText(const std::string &folder, const std::string &path) {
    auto words = [](int err) -> std::string {
        if (err == EROFS)
            return "read-only file system";
        if (err == EACCES || err == EPERM)
            return "permission denied";
        return std::strerror(err);
    };
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return "The database file cannot be made in the folder " + folder + " (" + words(errno) +
               "). Nothing was created.";
    if (Exists(path) && ::access(path.c_str(), W_OK) != 0)
        return "The database file " + path + " cannot be replaced (" + words(errno) + "). Nothing was created.";
    return {};
}

// SQLite keeps side files under the database's name plus a suffix. One left over from a deleted
// database could be taken as belonging to a new file of the same name. A missing one is normal, so
// the results of unlink are not looked at.
void RemoveSqliteFiles(const std::string &path) {
    for (const char *suffix : {"-wal", "-shm", "-journal"})
        ::unlink((path + suffix).c_str());
}

// Loaded from the settings on the first call and kept from then on, so later openings of the
// dialog start with the inputs of this process without reading the settings again.
CreateDbRecord &ProcessRecord() {
    static CreateDbRecord record = LoadCreateDbSettings();
    return record;
}

}  // namespace

std::string CreateDbRecord::DatabasePath() const { return JoinFolder(directory, file); }

std::string FileErrorText(int winError, const std::string &path) {
    const char *word = winError == 5 ? "access denied" : winError == 2 || winError == 3 ? "not found"
                                                                                          : "cannot be used";
    return "Error " + std::to_string(winError) + " (" + word + "): " + path;
}

std::string SampleSchemaPath() {
    try {
        // Nothing is put between the two parts, so the folder has to come with its closing slash.
        // When the resource folder cannot be found, the bare file name remains, relative to the
        // working directory.
        return ResourceFolder() + "schemas/sample.schema";
    } catch (const std::exception &) {
        return "sample.schema";
    }
}

CreateDbRecord LoadCreateDbSettings() {
    CreateDbRecord r;
    std::string folder;
    try {
        folder = UserConfigDirectory() + "databases";
    } catch (const std::exception &) {
        folder = "databases";
    }
    r.driver = ReadToolSetting(kCreateDbDriverKey, kSqliteDriverName);
    r.schemaFile = ReadToolSetting(kCreateDbSchemaKey, SampleSchemaPath());
    r.directory = ReadToolSetting(kCreateDbDirectoryKey, folder);
    r.file = ReadToolSetting(kCreateDbFileKey, kDefaultFile);
    r.dataSource = ReadToolSetting(kCreateDbDataSourceKey, kDefaultDataSource);
    return r;
}

void SaveCreateDbSettings(const CreateDbRecord &r) {
    const std::pair<const char *, const std::string *> keys[] = {{kCreateDbDriverKey, &r.driver},
                                                                 {kCreateDbSchemaKey, &r.schemaFile},
                                                                 {kCreateDbDirectoryKey, &r.directory},
                                                                 {kCreateDbFileKey, &r.file},
                                                                 {kCreateDbDataSourceKey, &r.dataSource}};
    for (const auto &[key, value] : keys)
        if (!WriteToolSetting(key, *value))
            VTRACE(Error, "the setting %s could not be written to %s", key, ToolSettingsPath().c_str());
}

void DlgCreateDb::SetupWindow(DialogControls &dlg) {
    const std::pair<int, const std::string *> fields[] = {{kCreateDbDriver, &record_.driver},
                                                          {kCreateDbDirectory, &record_.directory},
                                                          {kCreateDbFile, &record_.file},
                                                          {kCreateDbDataSource, &record_.dataSource},
                                                          {kCreateDbSchemaFile, &record_.schemaFile}};
    for (const char *driver : {kSqliteDriverName, kPostgresDriverName})
        dlg.AddItem(kCreateDbDriver, driver);
    for (const auto &[id, value] : fields) {
        // One less than the buffer size of 260 leaves room for the terminating null, so these
        // fields take 259 characters; the data source name has its own limit.
        dlg.SetTextLimit(id, id == kCreateDbDataSource ? kMaxNewDataSourceName : kCreateDbFieldBuffer - 1);
        dlg.SetText(id, *value);
    }
    open_.flags = FileOpenFlag::FileMustExist | FileOpenFlag::HideReadOnly;
    open_.filter = kSchemaFilter;
    open_.defaultExt = kSchemaExtension;
    open_.initialDir.clear();
}

void DlgCreateDb::OnCommand(DialogControls &dlg, int id) {
    if (id != kCreateDbBrowse)
        return;
    record_.schemaFile = dlg.GetText(kCreateDbSchemaFile);
    // The file dialog starts from what is typed in the field now. When it is cancelled, the field
    // keeps its text.
    open_.fileName = record_.schemaFile;
    if (layer_.OpenFile(open_))
        dlg.SetText(kCreateDbSchemaFile, open_.fileName);
}

// Takes the fields over without judging them, so OK closes the dialog in every case;
// CreateDatabase does the checking afterwards.
bool DlgCreateDb::OnOk(DialogControls &dlg) {
    record_.driver = dlg.GetText(kCreateDbDriver);
    record_.directory = dlg.GetText(kCreateDbDirectory);
    record_.file = dlg.GetText(kCreateDbFile);
    record_.dataSource = dlg.GetText(kCreateDbDataSource);
    record_.schemaFile = dlg.GetText(kCreateDbSchemaFile);
    return true;
}

bool DlgCreateDb::CheckPaths(CreateDbRecord &record, bool quiet, std::string &error) {
    error.clear();
    foldersMade_.clear();
    error = CheckReadable(record.schemaFile);
    if (!error.empty())
        return false;
    // A PostgreSQL database lives on its server: there are no files to check.
    if (!IsSqlite(record))
        return true;
    if (record.file.empty() || record.file.find('/') != std::string::npos) {
        error = "The database file name \"" + record.file + "\" must be a name without a folder.";
        return false;
    }
    const std::string path = record.DatabasePath();
    if (::access(path.c_str(), R_OK | W_OK) == 0) {
        if (!quiet && !layer_.AskYesNo(kCaption, "The database file " + path +
                                                     " exists already. Delete it and create a new database?"))
            return false;
        if (::unlink(path.c_str()) != 0) {
            error = FileErrorText(WinErrorOf(errno, path), path);
            return false;
        }
        RemoveSqliteFiles(path);
    } else if (!record.directory.empty() && !Exists(record.directory)) {
        if (!quiet && !layer_.AskYesNo(kCaption, "The folder " + record.directory +
                                                     " does not exist. Create it?"))
            return false;
        // Level by level, each prefix that ends before a '/', then the whole.
        const std::string &dir = record.directory;
        for (size_t at = dir.find('/', 1); ; at = dir.find('/', at + 1)) {
            const std::string prefix = at == std::string::npos ? dir : dir.substr(0, at);
            if (!prefix.empty() && !Exists(prefix)) {
                if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
                    error = FileErrorText(WinErrorOf(errno, prefix), prefix);
                    return false;
                }
                foldersMade_.push_back(prefix);
            }
            if (at == std::string::npos)
                break;
        }
    }
    // Checked before anything is made, so a folder the tool may not write
    // in leaves no data source behind.
    error = NotWritableText(record.directory.empty() ? "." : record.directory, path);
    if (!error.empty())
        return false;
    record.directory = ShortPathName(record.directory);
    return true;
}

void DlgCreateDb::CleanUp(const CreateDbRecord &record, const DataSourceMade &made) {
    try {
        CloseAllDatabases();
    } catch (const std::exception &e) {
        VTRACE(Error, "closing the databases before the clean-up failed: %s", e.what());
    }
    std::string failed;
    try {
        RemoveDataSource(made.name);
    } catch (const ExceptDb &e) {
        failed += e.Why() + "\n";
    }
    if (IsSqlite(record)) {
        if (::unlink(made.database.c_str()) != 0 && errno != ENOENT)
            failed += FileErrorText(WinErrorOf(errno, made.database), made.database) + "\n";
        RemoveSqliteFiles(made.database);
        // Only folders this run made, innermost first; one that holds
        // something else stays.
        for (auto it = foldersMade_.rbegin(); it != foldersMade_.rend(); ++it)
            ::rmdir(it->c_str());
    } else {
        try {
            OdbcDb admin(ReadToolSetting(kAdminDataSourceKey, kDefaultAdminDataSource));
            admin.DoSql(("DROP DATABASE " + Dialect::QuoteIdentifier(made.database)).c_str());
        } catch (const ExceptDb &e) {
            failed += "The database " + made.database + " could not be dropped: " + e.Why() + "\n";
        }
    }
    if (!failed.empty())
        layer_.ShowError(kCleanUpCaption, failed);
    else
        layer_.ShowMessage(kCaption, "Removed the data source " + made.name + " and the database " +
                                         made.database + ".");
}

bool DlgCreateDb::CheckOnServer(const CreateDbRecord &record, const DbInfo &schema) {
    const std::string adminDsn = ReadToolSetting(kAdminDataSourceKey, kDefaultAdminDataSource);
    bool exists = false;
    try {
        std::string problem;
        {
            OdbcDb admin(adminDsn);
            problem = SchemaNamesTooLong(admin, schema);
        }
        if (!problem.empty()) {
            layer_.ShowError(kCaption, "The schema file " + record.schemaFile + " cannot be used: " + problem +
                                             ". Nothing was created.");
            return false;
        }
        exists = PostgresDatabaseExists(adminDsn, record.file);
    } catch (const ExceptDb &e) {
        layer_.ShowError(kCaption, "The server of the data source " + adminDsn + " cannot be asked (" +
                                         std::to_string(int(e.Code())) + "): " + e.Why() + "\nNothing was made.");
        return false;
    }
    if (!exists)
        return true;
    if (!layer_.AskYesNo(kCaption, "The PostgreSQL database " + record.file + " exists already on the server of " +
                                       adminDsn + ". Drop it with all its tables and rows and create it anew?"))
        return false;
    try {
        // A cached connection to the old database would keep it from going.
        CloseAllDatabases();
        OdbcDb admin(adminDsn);
        admin.DoSql(("DROP DATABASE " + Dialect::QuoteIdentifier(record.file)).c_str());
    } catch (const ExceptDb &e) {
        layer_.ShowError(kCaption, "The database " + record.file + " could not be dropped (" +
                                         std::to_string(int(e.Code())) + "): " + e.Why() + "\nNothing was changed.");
        return false;
    }
    return true;
}

bool DlgCreateDb::CreateDatabase(CreateDbRecord &record) {
    std::string error;
    try {
        DriverKindOf(record.driver);
    } catch (const ExceptDb &e) {
        layer_.ShowError(kCaption, e.Why());
        return false;
    }
    if (const std::string why = CheckNewDataSourceName(record.dataSource); !why.empty()) {
        layer_.ShowError(kCaption, why);
        return false;
    }
    // The schema is read whole before anything is made or deleted: a file
    // that stops early or names no table changes nothing.
    if (error = CheckReadable(record.schemaFile); !error.empty()) {
        layer_.ShowError(kCaption, error);
        return false;
    }
    DbInfo schema;
    {
        std::ifstream in(record.schemaFile, std::ios::binary);
        DbInfo::ReadSchema(in, schema);
        if (in.bad()) {
            layer_.ShowError(kCaption, FileErrorText(int(ToNumber(WinError::IoDevice)), record.schemaFile));
            return false;
        }
    }
    if (const std::string problem = schema.SchemaProblem(); !problem.empty()) {
        layer_.ShowError(kCaption, "The schema file " + record.schemaFile + " cannot be used: " + problem +
                                       ". Nothing was created.");
        return false;
    }
    // Nothing is removed before the new database is made: an existing data
    // source is replaced only once CREATE DATABASE (or the file check) went
    // through.
    const bool replace = OdbcDb::DataSourceExists(record.dataSource);
    if (replace && !layer_.AskYesNo(kCaption, "The data source " + record.dataSource +
                                                  " exists already. Replace it by the new database?"))
        return false;
    if (!IsSqlite(record) && !CheckOnServer(record, schema))
        return false;
    if (!CheckPaths(record, false, error)) {
        if (!error.empty())
            layer_.ShowError(kCaption, error);
        return false;
    }
    DataSourceMade made;
    try {
        made = CreateDataSource(record.driver, record.directory, record.file, record.dataSource, true,
                                ReadToolSetting(kAdminDataSourceKey, kDefaultAdminDataSource), replace);
    } catch (const ExceptDb &e) {
        layer_.ShowError(kCaption, "The database could not be created (" + std::to_string(e.Code()) +
                                       "): " + e.Why() + "\nNothing was made.");
        for (auto it = foldersMade_.rbegin(); it != foldersMade_.rend(); ++it)
            ::rmdir(it->c_str());
        return false;
    }
    try {
        OdbcDb db(record.dataSource);
        CreateDatabaseObjects(db, schema);
    } catch (const std::exception &e) {
        const ExceptDb *dbError = dynamic_cast<const ExceptDb *>(&e);
        const std::string code = std::to_string(dbError ? int(dbError->Code()) : -1);
        const std::string why = dbError ? dbError->Why() : e.what();
        VTRACE(Error, "creating the database of %s failed (%s): %s", record.dataSource.c_str(), code.c_str(),
               why.c_str());
        if (layer_.AskYesNo(kCleanUpCaption, "Creating the tables and records of " + record.dataSource +
                                                 " failed (" + code + "): " + why +
                                                 "\n\nRemove the data source and the database this run made?")) {
            CleanUp(record, made);
        } else {
            layer_.ShowError(kCleanUpCaption, "The data source " + record.dataSource + " and the database " +
                                                  made.database + " stay as far as they were made. " + why);
        }
        return false;
    }
    std::string where = IsSqlite(record) ? "\nDriver " + record.driver + ", folder " + record.directory +
                                               ", file " + record.DatabasePath() + "."
                                         : "\nDriver " + record.driver + ", database " + record.file + ".";
    layer_.ShowMessage(kCaption, "Created the database from the schema file " + record.schemaFile + ".\n" +
                                     made.Describe() + where);
    return true;
}

// The old state is read before the switch, so guards can be nested: an inner one finds the cache
// off and leaves it off, and the outer one restores the first state. Emptying the cache keeps
// entries from earlier work from being used again.
TriggerCacheOff::TriggerCacheOff() : was_(TriggerCacheOn()) {
    ClearTriggerCache();
    SetTriggerCacheOn(false);
}

TriggerCacheOff::~TriggerCacheOff() { SetTriggerCacheOn(was_); }

void PostInitialRecord(const std::string &database, const std::string &text) {
    // The database name goes in front as a field of its own, joined to the record's fields by '&'.
    // It is encoded because an '&' or '=' inside the name would otherwise break the field apart.
    const std::string record = std::string(kDatabaseNameField) + "=" + UrlEncode(database) + "&" + text;
    PostInsertFromText(record.c_str(), true);
}

void CreateDatabaseObjects(VelmorDb &db, const DbInfo &schema) {
    // A name the engine would cut makes nothing: the cut table would not be
    // the file's, and applying the file again would offer to drop it.
    if (auto *odbc = dynamic_cast<OdbcDb *>(&db))
        if (const std::string problem = SchemaNamesTooLong(*odbc, schema); !problem.empty())
            VTHROW(ExceptDb(-1, "The schema cannot be made: " + problem + "."));
    for (const Ptr<TableBaseInfo> &entry : schema.tables) {
        if (entry->Kind() == TableBaseInfo::kView)
            CreateView(db, static_cast<const ViewInfo &>(*entry));
        else
            CreateTable(db, static_cast<const TableInfo &>(*entry));
    }
    TriggerCacheOff off;
    for (const RecordInfo &record : schema.records)
        PostInitialRecord(db.GetName(), record.text);
}

void DbEditWindow::OnCreateDb() {
    CreateDbRecord &record = ProcessRecord();
    DlgCreateDb dialog(layer_, record);
    if (layer_.RunDialog(int(DialogId::CreateDb), dialog) != DialogResult::Ok)
        return;
    // The result is not needed here, as CreateDatabase shows its own messages. The inputs are
    // saved after a failure too, so they need not be typed again; a cancelled dialog returns above
    // and saves nothing.
    dialog.CreateDatabase(record);
    SaveCreateDbSettings(record);
}
