/*
 * Compiles one SQL text into a statement object that owns it.
 */
#include "db/sqlite_statement.h"

#include "db/sqlite_file.h"

std::unique_ptr<SqliteStatement> SqliteStatement::Prepare(SqliteFile &file, std::string_view sql, std::string &why) {
    sqlite3_stmt *st = nullptr;
    // Text holding no SQL, such as a lone comment, succeeds with a null statement.
    if (sqlite3_prepare_v2(file.Handle(), sql.data(), int(sql.size()), &st, nullptr) != SQLITE_OK || !st) {
        sqlite3_finalize(st);
        why = file.ErrorText();
        return nullptr;
    }
    return std::unique_ptr<SqliteStatement>(new SqliteStatement(st));
}
