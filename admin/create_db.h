// Create database: a new database and its data source from a schema file
// in one go. The five inputs are entered in dialog 502 and remembered in
// the tool settings file between runs.
#pragma once

#include <string>
#include <vector>

#include "admin/window_layer.h"
#include "db/data_source.h"
#include "db/db_info.h"

class DbEditWindow;
class VelmorDb;

// Control ids of dialog 502.
enum CreateDbControl : int {
    kCreateDbDriver = 101,
    kCreateDbDirectory = 102,
    kCreateDbFile = 103,
    kCreateDbDataSource = 104,
    kCreateDbSchemaFile = 105,
    kCreateDbBrowse = 106,
};
inline constexpr size_t kCreateDbFieldBuffer = 260;

// Settings keys of the command.
inline constexpr char kCreateDbDriverKey[] = "CreateDriver";
inline constexpr char kCreateDbSchemaKey[] = "CreateSchemaFile";
inline constexpr char kCreateDbDirectoryKey[] = "CreateDirectory";
inline constexpr char kCreateDbFileKey[] = "CreateFile";
inline constexpr char kCreateDbDataSourceKey[] = "CreateDataSource";
// The data source over which PostgreSQL databases are created.
inline constexpr char kAdminDataSourceKey[] = "AdminDataSource";

struct CreateDbRecord {
    std::string driver = kSqliteDriverName;
    std::string directory;  // the database file's folder (SQLite)
    std::string file;       // the file name (SQLite) or the database name (PostgreSQL)
    std::string dataSource;
    std::string schemaFile;

    std::string DatabasePath() const;
};

// The record as the settings file leaves it, the defaults where it is silent.
CreateDbRecord LoadCreateDbSettings();
void SaveCreateDbSettings(const CreateDbRecord &record);
// The sample schema the tool ships.
std::string SampleSchemaPath();

// The error text for a file that could not be used: the error number, its
// word and the path.
std::string FileErrorText(int winError, const std::string &path);
// Empty when the file at `path` can be read, else its error text.
std::string CheckReadable(const std::string &path);

class DlgCreateDb : public DialogHandler {
public:
    DlgCreateDb(WindowLayer &layer, CreateDbRecord &record) : layer_(layer), record_(record) {}

    void SetupWindow(DialogControls &dlg) override;
    void OnCommand(DialogControls &dlg, int id) override;
    bool OnOk(DialogControls &dlg) override;

    // True when the command may go on. Asks before deleting an existing
    // database file and before making a missing folder (unless quiet); a
    // NO answer gives false with an empty error text.
    bool CheckPaths(CreateDbRecord &record, bool quiet, std::string &error);
    // The whole creation with its messages. True when the database was made.
    bool CreateDatabase(CreateDbRecord &record);

    // Folders made by the last CheckPaths, outermost first.
    const std::vector<std::string> &FoldersMade() const { return foldersMade_; }

private:
    void CleanUp(const CreateDbRecord &record, const DataSourceMade &made);
    // PostgreSQL, before anything is made: every name of the schema fits
    // the server, and a database of the record's name is dropped only
    // after YES. False when the command ends (the reason was shown).
    bool CheckOnServer(const CreateDbRecord &record, const DbInfo &schema);

    WindowLayer &layer_;
    CreateDbRecord &record_;
    FileOpenRecord open_;
    std::vector<std::string> foldersMade_;
};

// Creates the schema's tables and views in order, then posts its initial
// records with the trigger cache off, so trigger rows among them work at
// once. A failing record ends the posting there; what was posted stays.
void CreateDatabaseObjects(VelmorDb &db, const DbInfo &schema);

// Posts one initial record into the database named `database`.
void PostInitialRecord(const std::string &database, const std::string &text);

// Turns the trigger cache off (and empties it) while it lives.
class TriggerCacheOff {
public:
    TriggerCacheOff();
    ~TriggerCacheOff();
    TriggerCacheOff(const TriggerCacheOff &) = delete;
    TriggerCacheOff &operator=(const TriggerCacheOff &) = delete;

private:
    bool was_;
};
