// One statement on a SqliteFile, stepped row by row: the library holds one
// row at a time, and the statement's read lock (its snapshot) lasts until
// the statement is freed or has given its last row.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class SqliteFile;

class SqliteStatement {
public:
    enum class Step { Row, Done, Failed };
    enum class Class { Integer = SQLITE_INTEGER, Real = SQLITE_FLOAT, Text = SQLITE_TEXT, Blob = SQLITE_BLOB,
                       Null = SQLITE_NULL };

    // Prepares `sql` on `file`. Null, with the library's reason in `why`,
    // when it refuses the statement.
    static std::unique_ptr<SqliteStatement> Prepare(SqliteFile &file, std::string_view sql, std::string &why);

    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    Step Next() noexcept {
        switch (sqlite3_step(handle_.get())) {
        case SQLITE_ROW: return Step::Row;
        case SQLITE_DONE: return Step::Done;
        default: return Step::Failed;
        }
    }

    // Values of the current row; c counts from 0. ClassOf first: reading a
    // value in another form converts it.
    Class ClassOf(int c) const noexcept { return Class(sqlite3_column_type(handle_.get(), c)); }
    int64_t Integer(int c) const noexcept { return sqlite3_column_int64(handle_.get(), c); }
    double Real(int c) const noexcept { return sqlite3_column_double(handle_.get(), c); }
    std::string_view Text(int c) const noexcept {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(handle_.get(), c));
        return text ? std::string_view(text, size_t(sqlite3_column_bytes(handle_.get(), c))) : std::string_view();
    }
    std::string_view Blob(int c) const noexcept {
        // An empty blob gives no pointer.
        const auto *bytes = static_cast<const char *>(sqlite3_column_blob(handle_.get(), c));
        return bytes ? std::string_view(bytes, size_t(sqlite3_column_bytes(handle_.get(), c))) : std::string_view();
    }

    // The last value read came empty only because the library ran out of
    // memory converting it.
    bool OutOfMemory() const noexcept {
        return sqlite3_errcode(sqlite3_db_handle(handle_.get())) == SQLITE_NOMEM;
    }

private:
    struct Finalize {
        void operator()(sqlite3_stmt *st) const noexcept { sqlite3_finalize(st); }
    };
    explicit SqliteStatement(sqlite3_stmt *st) : handle_(st) {}

    std::unique_ptr<sqlite3_stmt, Finalize> handle_;
};
