// The rows of one table as dump records, read on the dump's own
// connection so that they come back exactly as stored.
//
// SQLite keeps each value in a storage class of its own, whatever the
// column's declared type says, and its driver reads every value through
// the declared type: a REAL to 15 digits, a text in a NUMERIC column as
// NULL, a blob in an untyped column as the text X'..'. So on SQLite the
// select asks for each value's class and an exact form of it (integers
// and texts as stored, blobs in hexadecimal, doubles as an integer and a
// power of two), and a value whose class the reload would not give it
// again from the column's type carries its class in the pair's name:
//
//   <column>::int=<decimal>&   <column>::real=<shortest exact digits>&
//   <column>::text=<text>&     <column>::blob=<every byte escaped>&
//
// Where the dump has the database file open through the SQLite library
// itself (SqliteFile), the rows are read there, each value in its storage
// class and binary form, and written exactly as the driver's would be.
//
// Other drivers give each value as the server's own text (binary columns
// as their bytes), which reloads exactly into a column of the same type.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/field_str_value.h"

class CDBC;
class CSTMT;
class SqliteFile;
class SqliteStatement;

// The storage class a dumped value carries in its pair name.
enum class DumpValueClass { None, Integer, Real, Text, Blob };

// The class named by a pair name's suffix; the name loses it. None (and
// the name untouched) for a name without one.
DumpValueClass TakeDumpValueClass(std::string &name);
// Gives a pair read with a class suffix the bytes and binding of its class
// (8-byte integers and doubles). Raises xmsg for a value that is no
// number of its class.
void ApplyDumpValueClass(FieldStrValue &pair, DumpValueClass valueClass);

class DumpTableReader {
public:
    // Runs the select of every column of `table` on `connection`, or, on
    // SQLite with `file` given (the database file the connection has
    // open), reads the rows from the file and only their columns through
    // the connection. Raises ExceptDb when either refuses.
    DumpTableReader(CDBC &connection, std::string table, SqliteFile *file = nullptr);
    ~DumpTableReader();
    DumpTableReader(const DumpTableReader &) = delete;
    DumpTableReader &operator=(const DumpTableReader &) = delete;

    // Appends the next row's whole record for data source dsn; false when
    // the table has no further row. A read that fails, a value that cannot
    // be read exactly and a column name that would not read back as itself
    // raise, naming the table, the row and the column.
    bool AppendNext(std::string &out, std::string_view dsn);
    // The number of rows appended so far.
    uint64_t Rows() const noexcept { return rows_; }
    // The rows come from the database file, not through the driver.
    bool FromFile() const noexcept { return fileRows_ != nullptr; }

private:
    struct Column {
        std::string name;
        int32_t sqlType = 0;
        // The type the reload posts the column's values as: the catalogue's
        // type of the declaration, which on SQLite may differ from the
        // select's (a DECIMAL column of a select is text to its driver).
        int32_t reloadType = 0;
        // "name=" and "name::class=" by the class marked, built on first use.
        std::array<std::string, size_t(DumpValueClass::Blob) + 1> pairPrefix;
    };

    void Describe(CSTMT &statement);
    // The select of every column: SQLite's exact forms through the driver,
    // the plain columns (from the file), PostgreSQL's dates as text.
    enum class SelectForm { SqliteExact, Plain, Postgres };
    std::string Select(SelectForm form) const;
    // The value of column c (1-based) of the current row; false for NULL.
    bool Read(uint16_t c, bool binary, std::string_view &value);
    [[noreturn]] void Fail(const std::string &column, const std::string &why) const;
    // The dump text of the double digits / 10^6, in decoded_.
    std::string_view MicrosText(const Column &column, std::string_view digits);
    void AppendSqliteValue(std::string &out, Column &column, std::string_view value);
    // Appends column c's pair of the file's current row; false for NULL.
    bool AppendFileValue(std::string &out, Column &column, int c);
    // A SQLite value of class valueClass, marked where the reload would not
    // give it that class again.
    void AppendClassedValue(std::string &out, Column &column, DumpValueClass valueClass, std::string_view text);
    bool FetchOdbcRow();
    bool FetchFileRow();
    void AppendPair(std::string &out, Column &column, DumpValueClass mark, std::string_view value,
                    FieldStrEscape mode);

    CDBC &connection_;
    std::string table_;
    bool sqlite_ = false;
    std::vector<Column> columns_;
    std::unique_ptr<CSTMT> statement_;
    SqliteFile *file_ = nullptr;
    std::unique_ptr<SqliteStatement> fileRows_;  // the rows, when read from the file
    std::vector<char> buffer_;
    std::string decoded_, pairName_;  // reused from value to value
    std::string header_, headerDsn_;  // the record header of data source headerDsn_
    uint64_t rows_ = 0;
    bool reading_ = false;  // a row is being read
};
