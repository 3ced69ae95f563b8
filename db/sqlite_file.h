// A SQLite database file opened through the SQLite library itself, read
// only, beside the ODBC connections that have it open. The dump reads its
// rows this way (see docs/dump-files.md): the library is the one the
// SQLite driver runs on, loaded once in the process, so both share its
// file locks.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

class SqliteFile {
public:
    // Opens the file at `path` read only, waiting at most busyTimeoutMs for
    // a writer's lock on each read. Null, with the reason in `why`, when
    // the file cannot be opened or holds no database.
    static std::unique_ptr<SqliteFile> OpenReadOnly(const std::string &path, int busyTimeoutMs, std::string &why);

    SqliteFile(const SqliteFile &) = delete;
    SqliteFile &operator=(const SqliteFile &) = delete;

    sqlite3 *Handle() const noexcept { return handle_.get(); }
    // The library's text of the last failure on this file.
    std::string ErrorText() const { return sqlite3_errmsg(handle_.get()); }

private:
    struct Close {
        void operator()(sqlite3 *db) const noexcept { sqlite3_close_v2(db); }
    };
    explicit SqliteFile(sqlite3 *db) : handle_(db) {}

    std::unique_ptr<sqlite3, Close> handle_;
};
