/*
 * Carries the catalogue searches and small driver adaptations shared by the code above the ODBC
 * handles. A search makes its statement through NewStatement, starts a catalogue call on it and
 * passes statement and code to ScanCatalogue, which walks one column until a comparison hits.
 * Failures on the way are raised as ExceptOdbcDb, so a false result stands for a name not found,
 * not for a failed read.
 */
#include "db/odbc_glue.h"

#include <cstring>

#include "db/field.h"
#include "trace_net/trace.h"

namespace {
constexpr SQLLEN kNameBuffer = 256;

// Folds ASCII letters only, whatever the locale; the bytes of a UTF-8 character stay as they are.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Reads one character column of every catalogue row, stopping at the first
// row for which match(text) is true.
template <class Match>
bool ScanCatalogue(CSTMT &st, SQLRETURN rc, SQLUSMALLINT column, Match match) {
    if (!OdbcSucceeded(rc))
        ThrowCopy(ExceptOdbcDb(rc, &st.Connection(), &st));
    char text[kNameBuffer];
    SQLLEN ind = 0;
    // The driver keeps the addresses of these two locals, so the statement must not be fetched
    // from after this function returns unless the column is bound anew.
    st.BindCol(column, SQL_C_CHAR, text, kNameBuffer, &ind);
    while (true) {
        rc = st.Fetch();
        if (rc == SQL_NO_DATA)
            return false;
        if (!OdbcSucceeded(rc))
            ThrowCopy(ExceptOdbcDb(rc, &st.Connection(), &st));
        // A negative indicator means NULL or an unknown length. At 256 or more the text did not
        // fit with its terminator; 255 characters still pass.
        if (ind < 0 || ind >= kNameBuffer)
            continue;  // a cut name names some other object
        if (match(std::string(text, size_t(ind))))
            return true;
    }
}
}  // namespace

std::unique_ptr<CSTMT> NewStatement(OdbcDb &db) {
    std::unique_ptr<CSTMT> st = CSTMT::CreateForDb(db);
    // Making a CSTMT raises nothing when the driver refuses: the handle is null and LastCode()
    // tells why.
    if (!st || !st->Handle()) {
        SQLRETURN rc = st ? st->LastCode() : SQL_ERROR;
        ExceptOdbcDb e(rc, &db.Connection(), nullptr);
        if (e.Why().empty())
            e = ExceptOdbcDb(rc, "no statement could be made on database " + db.GetName());
        ThrowCopy(e);
    }
    return st;
}

void ThrowCopy(const ExceptOdbcDb &kept) { VTHROW(ExceptOdbcDb(kept)); }

std::string AsciiLower(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        c = Lower(c);
    return out;
}

std::string AsciiUpper(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        c = Upper(c);
    return out;
}

bool FoldsCreatedNames(OdbcDb &db) { return db.GetDialect().FoldsNamesToLower(); }

// A catalogue pattern that matches only the name itself.
static std::string EscapedPattern(const std::string &name) {
    std::string pattern;
    for (char c : name) {
        // "order_1" becomes "order\_1"; unescaped, the underscore would match any character and
        // "orderX1" would be listed too.
        if (c == '_' || c == '%' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

bool FindCatalogueTable(OdbcDb &db, const std::string &name, std::string &found) {
    if (name.empty())
        return false;
    auto match = [&](const std::string &t) {
        if (!NameEquals(t, name))
            return false;
        found = t;
        return true;
    };
    // The name itself first (one row to read); where the catalogue compares
    // case-sensitively (PostgreSQL) and misses, every table is compared.
    std::string pattern = EscapedPattern(name);
    {
        // The inner scope drops this statement before the second search makes its own.
        std::unique_ptr<CSTMT> st = NewStatement(db);
        SQLRETURN rc = st->Tables(nullptr, 0, nullptr, 0, pattern.c_str(), SQL_NTS, "TABLE,VIEW", SQL_NTS);
        if (ScanCatalogue(*st, rc, 3, match))
            return true;
    }
    std::unique_ptr<CSTMT> st = NewStatement(db);
    SQLRETURN rc = st->Tables(nullptr, 0, nullptr, 0, "%", SQL_NTS, "TABLE,VIEW", SQL_NTS);
    return ScanCatalogue(*st, rc, 3, match);
}

bool FindCatalogueIndex(OdbcDb &db, const std::string &table, const std::string &index, std::string &found) {
    if (index.empty() || table.empty())
        return false;
    std::unique_ptr<CSTMT> st = NewStatement(db);
    SQLRETURN rc = st->Statistics(nullptr, 0, nullptr, 0, table.c_str(), SQL_NTS, SQL_INDEX_ALL, SQL_ENSURE);
    // Column 6 is the index name. It is NULL in the row that describes the table itself, which
    // ScanCatalogue passes over by its negative indicator.
    return ScanCatalogue(*st, rc, 6, [&](const std::string &i) {
        if (!NameEquals(i, index))
            return false;
        found = i;
        return true;
    });
}

void CatalogueColumnType(OdbcDb &db, const std::string &typeName, int32_t &type, int32_t &size) {
    if (db.GetDialect().Kind() != DialectKind::Sqlite)
        return;
    // SQLite keeps the declaration as written: "varchar(300)", "numeric(10,2)".
    const int32_t declared = SqliteDeclaredSqlType(typeName);
    // An unknown type name leaves both outputs as the caller passed them.
    if (declared == 0)
        return;
    type = declared;
    // "numeric(10,2)" gives 10, as the digits end at the comma. Without a parenthesis, or with a
    // length of 0, the size stays as it was.
    if (const size_t open = typeName.find('('); open != std::string::npos) {
        int32_t n = 0;
        for (size_t i = open + 1; i < typeName.size() && typeName[i] >= '0' && typeName[i] <= '9'; ++i)
            n = n * 10 + (typeName[i] - '0');
        if (n > 0)
            size = n;
    }
}

void SelectFieldType(CSTMT &st, Field &field) { field.SelectDriverType(st); }

bool IsLostConnection(OdbcDb &, const ExceptOdbcDb &e) { return e.IsLostConnection(); }

void ReconnectDb(OdbcDb &db) { db.Reconnect(); }
