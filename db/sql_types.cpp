/*
 * Names and classifies SQL type codes and picks the driver type that will hold a requested column.
 * The name lookups walk fixed tables from the top, so the order of entries decides which name a
 * code shows. SelectDriverType asks a TypeInfoSource for the rows of one type and weighs them by
 * preferred name, size and precision. When they do not settle the matter, FallbackSqlType moves
 * the query to the next type, and the tried set passed between the two keeps the chain from
 * circling.
 */
#include "db/sql_types.h"

#include <array>
#include <climits>
#include <strings.h>

namespace {
struct TypeEntry {
    int16_t code;
    const char *name;
};

// The names schema files and the schema dialog accept and show. The first
// entry of a code is its own name; later ones are spellings users write.
constexpr std::array<TypeEntry, 25> kSqlTypes{{
    {sqltype::Char, "CHAR"},
    {sqltype::Numeric, "NUMERIC"},
    {sqltype::Decimal, "DECIMAL"},
    {sqltype::Integer, "INTEGER"},
    {sqltype::SmallInt, "SMALLINT"},
    {sqltype::Float, "FLOAT"},
    {sqltype::Real, "REAL"},
    {sqltype::Double, "DOUBLE"},
    {sqltype::Date, "DATE"},
    {sqltype::Time, "TIME"},
    {sqltype::Timestamp, "TIMESTAMP"},
    {sqltype::VarChar, "VARCHAR"},
    {sqltype::LongVarChar, "LONGVARCHAR"},
    {sqltype::Binary, "BINARY"},
    {sqltype::VarBinary, "VARBINARY"},
    {sqltype::LongVarBinary, "LONGVARBINARY"},
    {sqltype::BigInt, "BIGINT"},
    {sqltype::TinyInt, "TINYINT"},
    {sqltype::Bit, "BIT"},
    {sqltype::Integer, "INT"},
    {sqltype::Char, "CHARACTER"},
    {sqltype::LongVarChar, "TEXT"},
    {sqltype::Timestamp, "DATETIME"},
    {sqltype::Double, "DOUBLE PRECISION"},
    {sqltype::LongVarBinary, "BLOB"},
}};

// Driver type names taken at once when they fit: the plain SQL spelling
// (SQLite lists several names per type) and PostgreSQL's own names.
constexpr std::array<TypeEntry, 25> kPreferredTypes{{
    {sqltype::Char, "char"},
    {sqltype::VarChar, "varchar"},
    {sqltype::LongVarChar, "text"},
    {sqltype::Numeric, "numeric"},
    {sqltype::Decimal, "decimal"},
    {sqltype::Integer, "integer"},
    {sqltype::Integer, "int4"},
    {sqltype::SmallInt, "smallint"},
    {sqltype::SmallInt, "int2"},
    {sqltype::BigInt, "bigint"},
    {sqltype::BigInt, "int8"},
    {sqltype::TinyInt, "tinyint"},
    {sqltype::Bit, "bit"},
    {sqltype::Bit, "bool"},
    {sqltype::Real, "real"},
    {sqltype::Real, "float4"},
    {sqltype::Float, "float"},
    {sqltype::Double, "double"},
    {sqltype::Double, "float8"},
    {sqltype::Date, "date"},
    {sqltype::Time, "time"},
    {sqltype::Timestamp, "timestamp"},
    {sqltype::VarBinary, "varbinary"},
    {sqltype::LongVarBinary, "longvarbinary"},
    {sqltype::LongVarBinary, "bytea"},
}};

bool IsCharOrBinary(int32_t t) { return IsCharSqlType(t) || IsBinarySqlType(t); }

// Enters the fallback types that may be reached twice into the tried set.
void NoteTried(int32_t type, TriedSet &tried) {
    // Only the character types and the FLOAT and DOUBLE pair can lead back to each other. The
    // other chains run one way, so their types need no mark.
    switch (type) {
    case sqltype::Char: tried |= uint16_t(TriedTypes::Char); break;
    case sqltype::VarChar: tried |= uint16_t(TriedTypes::VarChar); break;
    case sqltype::LongVarChar: tried |= uint16_t(TriedTypes::LongVarChar); break;
    case sqltype::Float: tried |= uint16_t(TriedTypes::Float); break;
    case sqltype::Double: tried |= uint16_t(TriedTypes::Double); break;
    default: break;
    }
}

bool Has(TriedSet tried, TriedTypes t) { return (tried & uint16_t(t)) != 0; }
}  // namespace

const char *SqlTypeName(int32_t code) {
    for (const TypeEntry &e : kSqlTypes)
        if (e.code == code)
            return e.name;
    return nullptr;
}

// Not an exact inverse of SqlTypeName: "text" gives LONGVARCHAR, whose code is shown again as
// "LONGVARCHAR".
int32_t SqlTypeByName(const char *name) {
    if (!name)
        return 0;
    for (const TypeEntry &e : kSqlTypes)
        if (strcasecmp(e.name, name) == 0)
            return e.code;
    return 0;
}

int32_t SqliteDeclaredSqlType(std::string_view declaration) {
    // Without a bracket find() returns npos and the whole declaration is kept. "varchar (20)"
    // leaves "varchar " and needs the trimming below before it matches.
    std::string base(declaration.substr(0, declaration.find('(')));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    // FLOAT has to be caught here, since the table would answer with its own FLOAT code instead of
    // DOUBLE.
    if (strcasecmp(base.c_str(), "double precision") == 0 || strcasecmp(base.c_str(), "float") == 0)
        return sqltype::Double;
    return SqlTypeByName(base.c_str());
}

SQLSMALLINT SqlCType(int32_t sqlType) {
    switch (sqlType) {
    case sqltype::Char:
    case sqltype::Numeric:
    case sqltype::Decimal:
    case sqltype::VarChar:
    case sqltype::LongVarChar: return SQL_C_CHAR;
    case sqltype::BigInt: return SQL_C_SBIGINT;
    case sqltype::Integer: return SQL_C_LONG;
    case sqltype::SmallInt: return SQL_C_SHORT;
    case sqltype::Float:
    case sqltype::Double: return SQL_C_DOUBLE;
    case sqltype::Real: return SQL_C_FLOAT;
    case sqltype::Date: return SQL_C_DATE;
    case sqltype::Time: return SQL_C_TIME;
    case sqltype::Timestamp: return SQL_C_TIMESTAMP;
    case sqltype::Bit: return SQL_C_BIT;
    // Unsigned, so a TINYINT travels as 0 to 255.
    case sqltype::TinyInt: return SQL_C_UTINYINT;
    default: return SQL_C_BINARY;
    }
}

int32_t MapDriverSqlType(int32_t driverType) {
    // The wide types must be translated before the range test, which would turn them into None.
    // For -8 this also keeps SQL_WCHAR apart from DefinitionText, which has the same number here.
    switch (driverType) {
    case -9: return sqltype::VarChar;       // SQL_WVARCHAR
    case -10: return sqltype::LongVarChar;  // SQL_WLONGVARCHAR
    case -8: return sqltype::Char;          // SQL_WCHAR
    case 91: return sqltype::Date;          // ODBC 3 codes, should a driver send them
    case 92: return sqltype::Time;
    case 93: return sqltype::Timestamp;
    default: break;
    }
    // The codes from Bit (-7) to VarChar (12), zero aside, are all in the type table, so one range
    // test is enough.
    if (driverType >= sqltype::Bit && driverType <= sqltype::VarChar && driverType != 0)
        return driverType;
    return sqltype::None;
}

bool IsCharSqlType(int32_t t) {
    return t == sqltype::Char || t == sqltype::VarChar || t == sqltype::LongVarChar;
}
bool IsNumericSqlType(int32_t t) { return t == sqltype::Numeric || t == sqltype::Decimal; }
bool IsBinarySqlType(int32_t t) {
    return t == sqltype::Binary || t == sqltype::VarBinary || t == sqltype::LongVarBinary;
}
bool IsVariableLengthSqlType(int32_t t) {
    return t == sqltype::VarChar || t == sqltype::LongVarChar || t == sqltype::VarBinary ||
           t == sqltype::LongVarBinary;
}

bool IsPreferredTypeName(int32_t code, const char *name) {
    if (!name)
        return false;
    // Code and name must match together: "text" is preferred for LONGVARCHAR but not for VARCHAR.
    for (const TypeEntry &e : kPreferredTypes)
        if (e.code == int16_t(code) && strcasecmp(e.name, name) == 0)
            return true;
    return false;
}

// The starting type is not marked, so it can come up once more: VARCHAR goes to CHAR, VARCHAR,
// LONGVARCHAR and ends. NUMERIC goes to DECIMAL, CHAR, VARCHAR, LONGVARCHAR and ends. On false,
// type and tried are unchanged.
bool FallbackSqlType(int32_t &type, TriedSet &tried) {
    int32_t next;
    switch (type) {
    case sqltype::Char:
        if (Has(tried, TriedTypes::VarChar))
            return false;
        next = sqltype::VarChar;
        break;
    case sqltype::VarChar:
        if (Has(tried, TriedTypes::LongVarChar))
            return false;
        next = Has(tried, TriedTypes::Char) ? sqltype::LongVarChar : sqltype::Char;
        break;
    case sqltype::LongVarChar:
        if (Has(tried, TriedTypes::Char))
            return false;
        next = sqltype::Char;
        break;
    case sqltype::Numeric: next = sqltype::Decimal; break;
    case sqltype::Decimal: next = sqltype::Char; break;
    case sqltype::Integer: next = sqltype::BigInt; break;
    case sqltype::SmallInt: next = sqltype::Integer; break;
    case sqltype::TinyInt: next = sqltype::SmallInt; break;
    case sqltype::Bit: next = sqltype::TinyInt; break;
    case sqltype::BigInt: next = sqltype::Numeric; break;
    case sqltype::Real: next = sqltype::Float; break;
    // Each of the pair tries the other before giving up on numbers: REAL goes to FLOAT, then
    // DOUBLE, then CHAR.
    case sqltype::Float: next = Has(tried, TriedTypes::Double) ? sqltype::Char : sqltype::Double; break;
    case sqltype::Double: next = Has(tried, TriedTypes::Float) ? sqltype::Char : sqltype::Float; break;
    case sqltype::Date:
    case sqltype::Time: next = sqltype::Timestamp; break;
    case sqltype::Timestamp: next = sqltype::Char; break;
    case sqltype::Binary: next = sqltype::VarBinary; break;
    case sqltype::VarBinary: next = sqltype::LongVarBinary; break;
    default: return false;  // LONGVARBINARY ends here; so does any unknown code
    }
    type = next;
    NoteTried(next, tried);
    return true;
}

bool SelectDriverType(TypeInfoSource &source, const TypeRequest &request, TypeInfoRow &row) {
    const bool wantsFixed = request.wantsFixedPrecision;
    TypeInfoRow best;
    TypeInfoRow lastResort;
    // candidate means best holds a fitting row with a preferred name, fits that it holds another
    // fitting row; they are never both true. Both last across queries, so a row found early
    // survives the later fallback types.
    bool candidate = false, fits = false, done = false, haveLastResort = false;
    TriedSet tried = 0;
    int32_t query = request.sqlType;

    // The cast makes a negative column size huge: -1 becomes 4294967295 and fits any request.
    auto sizeFits = [&](const TypeInfoRow &r) { return uint32_t(r.columnSize) >= request.size; };

    while (!done) {
        // A failed query ends the whole selection, and row stays untouched because it is written
        // only after the loop.
        if (!source.Query(SQLSMALLINT(query)))
            return false;
        TypeInfoRow r;
        while (!done && source.Fetch(r)) {
            // Auto-increment types are passed over. When fixed precision is wanted, the first
            // fitting row is held as a reserve, and from then on only fixed-precision rows can
            // replace it.
            bool candidateRow = !r.autoIncrement && (!wantsFixed || r.fixedPrecision || !(candidate || fits));
            if (candidateRow && IsPreferredTypeName(r.dataType, r.typeName.c_str()) && sizeFits(r)) {
                best = r;
                if (!wantsFixed) {
                    done = true;
                } else {
                    candidate = true;
                    fits = false;
                }
            } else if (candidateRow && !candidate && sizeFits(r)) {
                // Without a fixed-precision wish, a later fitting row replaces an earlier one, so
                // the last one in the answer stays unless a preferred name turns up.
                best = r;
                fits = true;
            }
            if (candidateRow && wantsFixed && r.fixedPrecision && sizeFits(r)) {
                best = r;
                done = true;
            }
            // Keeps the largest character or binary row, and stops growing once one reaches the
            // request. For size 5000 with rows of 255 and then 4000, the 4000 row is kept.
            if (!done && IsCharOrBinary(r.dataType) && int64_t(request.size) > lastResort.columnSize &&
                r.columnSize > lastResort.columnSize) {
                lastResort = r;
                haveLastResort = true;
            }
        }
        source.Close();
        // An ordinary request is content with any fitting row of this type. A fixed-precision
        // request goes on through the fallback types even with a reserve in hand.
        if (!wantsFixed && fits)
            done = true;
        if (done)
            break;
        if (FallbackSqlType(query, tried))
            continue;
        if (candidate || fits) {
            done = true;
        } else if (haveLastResort) {
            // Reached when no row was accepted as fitting, so the type handed back can be shorter
            // than the request although the result is true.
            best = lastResort;
            done = true;
        } else {
            return false;
        }
    }
    row = best;
    return true;
}
