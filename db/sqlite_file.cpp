#include "db/sqlite_file.h"

std::unique_ptr<SqliteFile> SqliteFile::OpenReadOnly(const std::string &path, int busyTimeoutMs, std::string &why) {
    sqlite3 *db = nullptr;
    // One thread uses the handle: the library's own mutexes are not needed.
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    // The handle is ours even when the open failed (it holds the reason).
    std::unique_ptr<SqliteFile> file(db ? new SqliteFile(db) : nullptr);
    if (rc != SQLITE_OK || !file) {
        why = file ? file->ErrorText() : sqlite3_errstr(rc);
        return nullptr;
    }
    sqlite3_busy_timeout(db, busyTimeoutMs);
    // The open itself reads nothing: the schema read proves the file is a
    // database the library can read.
    if (sqlite3_exec(db, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr) != SQLITE_OK) {
        why = file->ErrorText();
        return nullptr;
    }
    return file;
}
