// The SQL type vocabulary of the database layer: type codes and names, the
// buffer type each SQL type travels in, the type predicates, and the search
// of a driver's type list for the type that will hold a column.
//
// Codes are the ODBC 2 codes (DATE 9, TIME 10, TIMESTAMP 11) held as signed
// integers. 0 means "no type" and -8 a column whose definition is given as
// text; -8 never comes from a driver (see MapDriverSqlType).
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace sqltype {
inline constexpr int32_t None = 0;
inline constexpr int32_t Char = SQL_CHAR;                    // 1
inline constexpr int32_t Numeric = SQL_NUMERIC;              // 2
inline constexpr int32_t Decimal = SQL_DECIMAL;              // 3
inline constexpr int32_t Integer = SQL_INTEGER;              // 4
inline constexpr int32_t SmallInt = SQL_SMALLINT;            // 5
inline constexpr int32_t Float = SQL_FLOAT;                  // 6
inline constexpr int32_t Real = SQL_REAL;                    // 7
inline constexpr int32_t Double = SQL_DOUBLE;                // 8
inline constexpr int32_t Date = 9;                           // ODBC 2 SQL_DATE
inline constexpr int32_t Time = 10;                          // ODBC 2 SQL_TIME
inline constexpr int32_t Timestamp = 11;                     // ODBC 2 SQL_TIMESTAMP
inline constexpr int32_t VarChar = SQL_VARCHAR;              // 12
inline constexpr int32_t LongVarChar = SQL_LONGVARCHAR;      // -1
inline constexpr int32_t Binary = SQL_BINARY;                // -2
inline constexpr int32_t VarBinary = SQL_VARBINARY;          // -3
inline constexpr int32_t LongVarBinary = SQL_LONGVARBINARY;  // -4
inline constexpr int32_t BigInt = SQL_BIGINT;                // -5
inline constexpr int32_t TinyInt = SQL_TINYINT;              // -6
inline constexpr int32_t Bit = SQL_BIT;                      // -7
inline constexpr int32_t DefinitionText = -8;
}  // namespace sqltype

// Name of the first entry of the SQL type table with this code; null when none.
const char *SqlTypeName(int32_t code);
// Code of the first entry whose name equals name ignoring case; 0 when none.
int32_t SqlTypeByName(const char *name);
// The type a SQLite column declaration names by its words before any
// bracket ("numeric(10,2)" NUMERIC, "double precision" and "float" DOUBLE);
// 0 when they name no type of the table. SQLite keeps the declaration as
// written, and its driver describes some declared types as others.
int32_t SqliteDeclaredSqlType(std::string_view declaration);

// The ODBC buffer type (SQL_C_...) a column of this SQL type is read and
// bound with. BIGINT travels as a 64-bit integer; NUMERIC and DECIMAL as text.
// A code outside the table gives SQL_C_BINARY: bytes are never lost.
SQLSMALLINT SqlCType(int32_t sqlType);

// A type code as a driver reports it, brought into the table: the wide
// character types become their narrow ones, anything unknown becomes 0
// (read as raw bytes).
int32_t MapDriverSqlType(int32_t driverType);

bool IsCharSqlType(int32_t t);     // CHAR, VARCHAR, LONGVARCHAR
bool IsNumericSqlType(int32_t t);  // NUMERIC, DECIMAL
bool IsBinarySqlType(int32_t t);   // BINARY, VARBINARY, LONGVARBINARY
// Types whose length is known only when a value is read.
bool IsVariableLengthSqlType(int32_t t);

// The preferred type-name table holds (code, name), names ignoring case.
bool IsPreferredTypeName(int32_t code, const char *name);

// The fallback types already reached during one driver-type selection.
enum class TriedTypes : uint16_t {
    Char = 1,
    VarChar = 2,
    LongVarChar = 4,
    Float = 8,
    Double = 16,
};
using TriedSet = uint16_t;

// Replaces type by the next type to try and returns true, or returns false
// when the chain of the type is exhausted. Binary types never fall back to a
// character type: binary data in a text column would be corrupted.
bool FallbackSqlType(int32_t &type, TriedSet &tried);

// One row of a driver's type list, as the selection reads it.
struct TypeInfoRow {
    std::string typeName;
    SQLSMALLINT dataType = 0;
    // A NULL column size counts as unlimited.
    SQLINTEGER columnSize = 0;
    std::string createParams;
    SQLSMALLINT nullable = 0;
    bool autoIncrement = false;  // the column is NULL or not 1 otherwise
    bool fixedPrecision = false;
};

struct TypeRequest {
    SQLSMALLINT sqlType = 0;
    uint32_t size = 0;
    bool wantsFixedPrecision = false;
};

// Where the selection reads the driver's type list from: a statement in the
// real tool, a scripted list in tests.
class TypeInfoSource {
public:
    virtual ~TypeInfoSource() = default;
    // Asks for the driver's types of one SQL type; false when that fails.
    virtual bool Query(SQLSMALLINT sqlType) = 0;
    // The next row of the current answer; false at its end or on failure.
    virtual bool Fetch(TypeInfoRow &row) = 0;
    virtual void Close() = 0;
    // True where a column keeps its declaration as written, so a length
    // after any type name is accepted and read back (SQLite): the length is
    // then written whatever the type list says about it.
    virtual bool KeepsDeclaredLengths() const { return false; }
};

// Searches the type list for the driver type that holds the request: a
// preferred name wins, an exact numeric request looks for a fixed-precision
// type, then fallback types, then the largest character or binary type seen.
bool SelectDriverType(TypeInfoSource &source, const TypeRequest &request, TypeInfoRow &row);
