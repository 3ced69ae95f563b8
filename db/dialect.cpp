#include "db/dialect.h"

#include <odbcinst.h>
#include <sqlext.h>

#include <algorithm>
#include <charconv>
#include <climits>

#include "core/string_less.h"
#include "db/odbc_lock.h"

namespace {

bool EqualNoCase(std::string_view a, std::string_view b) noexcept { return CompareIgnoreCase(a, b) == 0; }

bool ContainsNoCase(std::string_view text, std::string_view part) noexcept {
    for (size_t i = 0; i + part.size() <= text.size(); ++i)
        if (EqualNoCase(text.substr(i, part.size()), part))
            return true;
    return false;
}

bool OwnPairRetryable(SQLINTEGER native, std::string_view state) noexcept {
    return native == kRetryableNativeError && state == kRetryableSqlState;
}

bool OwnPairLost(SQLINTEGER native, std::string_view state) noexcept {
    return native == kLostConnectionNativeError && EqualNoCase(state, kLostConnectionSqlState);
}

// SQLite result codes the driver passes on as the native error.
constexpr SQLINTEGER kSqliteBusy = 5;
constexpr SQLINTEGER kSqliteLocked = 6;

struct TypeNameEntry {
    SQLSMALLINT sqlType;
    const char *name;
};

// The SQLite driver lists no NUMERIC, DECIMAL or REAL type, so the search
// through its list would end at a text type (and '9' would sort after
// '10'); the names below give the columns numeric affinity.
constexpr TypeNameEntry kSqliteTypeNames[] = {
    {SQL_NUMERIC, "numeric"},
    {SQL_DECIMAL, "decimal"},
    {SQL_REAL, "real"},
};

// psqlODBC lists only timestamptz for TIMESTAMP, which would shift stored
// times with the session's time zone.
constexpr TypeNameEntry kPostgresTypeNames[] = {
    {SQL_TIMESTAMP, "timestamp"},
};

template <size_t N>
const char *LookUp(const TypeNameEntry (&table)[N], SQLSMALLINT sqlType) noexcept {
    for (const TypeNameEntry &e : table)
        if (e.sqlType == sqlType)
            return e.name;
    return nullptr;
}

std::string ProfileString(const std::string &section, const char *key, const char *file) {
    char buf[1024] = "";
    OdbcLockGuard lock;
    SQLSetConfigMode(ODBC_BOTH_DSN);
    int n = SQLGetPrivateProfileString(section.c_str(), key, "", buf, sizeof buf, file);
    if (n <= 0)
        return {};
    return std::string(buf);
}

}  // namespace

const Dialect &Dialect::ForKind(DialectKind kind) {
    static constexpr Dialect kSqlite(DialectKind::Sqlite, "SQLite");
    static constexpr Dialect kPostgres(DialectKind::Postgres, "PostgreSQL");
    static constexpr Dialect kGenericDialect(DialectKind::Generic, "generic");
    switch (kind) {
        case DialectKind::Sqlite:
            return kSqlite;
        case DialectKind::Postgres:
            return kPostgres;
        case DialectKind::Generic:
            break;
    }
    return kGenericDialect;
}

const Dialect &Dialect::FromDbmsName(std::string_view dbmsName) {
    if (ContainsNoCase(dbmsName, "sqlite"))
        return ForKind(DialectKind::Sqlite);
    if (ContainsNoCase(dbmsName, "postgres"))
        return ForKind(DialectKind::Postgres);
    return ForKind(DialectKind::Generic);
}

bool Dialect::IsRetryable(SQLINTEGER native, std::string_view state) const noexcept {
    if (OwnPairRetryable(native, state))
        return true;
    switch (kind_) {
        case DialectKind::Sqlite:
            // Every SQLite error has the one generic SQLSTATE: the native
            // code tells busy and locked apart from the rest.
            return native == kSqliteBusy || native == kSqliteLocked;
        case DialectKind::Postgres:
            // psqlODBC gives native 1 for every server error: the SQLSTATE
            // tells serialization failure, deadlock and lock timeout.
            return state == "40001" || state == "40P01" || state == "55P03";
        case DialectKind::Generic:
            break;
    }
    return false;
}

bool Dialect::IsLostConnection(SQLINTEGER native, std::string_view state) const noexcept {
    if (OwnPairLost(native, state))
        return true;
    if (kind_ != DialectKind::Postgres || state.size() != 5)
        return false;
    // Class 08 is a broken link. psqlODBC reports a session the server
    // ended (pg_terminate_backend, a restart) with the server's own state,
    // 57P01 administrator shutdown or 57P02 crash shutdown, on every later
    // statement too.
    return state.substr(0, 2) == "08" || state == "57P01" || state == "57P02";
}

std::string Dialect::QuoteIdentifier(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 2);
    out += '"';
    for (char c : name) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string Dialect::DropIndexSql(std::string_view index, std::string_view) const {
    return "DROP INDEX " + QuoteIdentifier(index);
}

const char *Dialect::RecordKeyCollation() const noexcept {
    // PostgreSQL's default collation follows the database locale; SQLite's
    // default BINARY collation already compares bytes.
    return kind_ == DialectKind::Postgres ? " COLLATE \"C\"" : "";
}

const char *Dialect::TypeName(SQLSMALLINT sqlType) const noexcept {
    switch (kind_) {
        case DialectKind::Sqlite:
            return LookUp(kSqliteTypeNames, sqlType);
        case DialectKind::Postgres:
            return LookUp(kPostgresTypeNames, sqlType);
        case DialectKind::Generic:
            break;
    }
    return nullptr;
}

const char *Dialect::SessionSetup() const noexcept {
    static_assert(kLockWaitMs == 1000, "the session set-up text states the lock wait");
    return kind_ == DialectKind::Postgres ? "SET lock_timeout = '1s'" : nullptr;
}

const char *Dialect::BeginTransactionSql() const noexcept {
    return kind_ == DialectKind::Sqlite ? "BEGIN IMMEDIATE" : nullptr;
}

const char *Dialect::CreationLockSql() const noexcept {
    // A transaction-scoped advisory lock of a number of the tool's own
    // ("Velm"); the lock wait bounds it like any other lock.
    return kind_ == DialectKind::Postgres ? "SELECT pg_advisory_xact_lock(1449487469)" : nullptr;
}

namespace {
// The DSN's own positive Timeout, else 0.
long DsnSqliteTimeout(const std::string &dsn) {
    const std::string timeout = ProfileString(dsn, "Timeout", "odbc.ini");
    long value = 0;
    auto [end, ec] = std::from_chars(timeout.data(), timeout.data() + timeout.size(), value);
    return ec == std::errc() && end == timeout.data() + timeout.size() && value > 0 ? value : 0;
}
}  // namespace

std::string DialectConnectAttributes(const std::string &dsn) {
    std::string driver = ProfileString(dsn, "Driver", "odbc.ini");
    if (driver.empty())
        return {};
    bool sqlite = ContainsNoCase(driver, "sqlite");
    if (!sqlite && driver.find('/') == std::string::npos)
        sqlite = ContainsNoCase(ProfileString(driver, "Driver", "odbcinst.ini"), "sqlite");
    if (!sqlite)
        return {};
    if (DsnSqliteTimeout(dsn) > 0)
        return {};
    return ";Timeout=" + std::to_string(kSqliteBusyTimeoutMs);
}

int SqliteDriverTimeoutMs(const std::string &dsn) {
    const long own = DsnSqliteTimeout(dsn);
    return own > 0 ? int(std::min<long>(own, INT_MAX)) : kSqliteBusyTimeoutMs;
}

namespace {
// Whether the driver of `dsn` (its odbc.ini Driver entry, or the library
// its odbcinst.ini entry names) mentions `word`.
bool DriverOfDsnMentions(const std::string &dsn, std::string_view word) {
    const std::string driver = ProfileString(dsn, "Driver", "odbc.ini");
    if (driver.empty())
        return false;
    if (ContainsNoCase(driver, word))
        return true;
    return driver.find('/') == std::string::npos &&
           ContainsNoCase(ProfileString(driver, "Driver", "odbcinst.ini"), word);
}
}  // namespace

namespace {
bool PostgresDsn(const std::string &dsn) {
    return DriverOfDsnMentions(dsn, "psql") || DriverOfDsnMentions(dsn, "postgres");
}
}  // namespace

std::string DialectStreamingAttributes(const std::string &dsn) {
    if (DriverOfDsnMentions(dsn, "sqlite"))
        return ";StepAPI=1";
    if (PostgresDsn(dsn))
        return ";UseDeclareFetch=1";
    return {};
}

std::string NoStatementRollbackAttributes(const std::string &dsn) {
    return PostgresDsn(dsn) ? ";Protocol=7.4-0" : std::string();
}

int ProtocolRollbackLevel(std::string_view value, int unset) {
    const size_t dash = value.find('-');
    if (dash == std::string_view::npos)
        return unset;
    // The driver reads the rest with atoi into a signed char.
    std::string_view rest = value.substr(dash + 1);
    size_t i = 0;
    while (i < rest.size() && (rest[i] == ' ' || (rest[i] >= '\t' && rest[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < rest.size() && (rest[i] == '-' || rest[i] == '+'))
        negative = rest[i++] == '-';
    long long number = 0;
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
        number = number * 10 + (rest[i] - '0');
        if (number > INT_MAX)
            return 0;
    }
    const auto byte = static_cast<unsigned char>(static_cast<unsigned long long>(negative ? -number : number));
    return static_cast<signed char>(byte);
}

namespace {
// Calls f(key, value) for each key=value attribute of a connection text, in order.
template <class F>
void ForEachAttribute(std::string_view text, F f) {
    while (!text.empty()) {
        const size_t end = text.find(';');
        const std::string_view pair = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const size_t equals = pair.find('=');
        if (equals != std::string_view::npos)
            f(pair.substr(0, equals), pair.substr(equals + 1));
    }
}
}  // namespace

int PostgresDeclareFetchRows(const std::string &dsn, std::string_view text) {
    auto on = [](std::string_view value) { return !value.empty() && value.front() == '1'; };
    auto rows = [](std::string_view value, int unset) {
        int n = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        return ec == std::errc() && n > 0 ? n : unset;
    };
    bool declare = on(ProfileString(dsn, "UseDeclareFetch", "odbc.ini"));
    int fetch = rows(ProfileString(dsn, "Fetch", "odbc.ini"), kPostgresFetchRows);
    ForEachAttribute(text, [&](std::string_view key, std::string_view value) {
        if (EqualNoCase(key, "UseDeclareFetch") || EqualNoCase(key, "B6"))
            declare = on(value);
        else if (EqualNoCase(key, "Fetch") || EqualNoCase(key, "A7"))
            fetch = rows(value, fetch);
    });
    return declare ? fetch : 0;
}

int PostgresRollbackLevel(const std::string &dsn, std::string_view text) {
    // The driver reads the data source first, then each attribute of the
    // connection text in turn.
    int level = kDefaultRollbackLevel;
    const std::string own = ProfileString(dsn, "Protocol", "odbc.ini");
    if (!own.empty())
        level = ProtocolRollbackLevel(own, level);
    ForEachAttribute(text, [&](std::string_view key, std::string_view value) {
        if (EqualNoCase(key, "Protocol") || EqualNoCase(key, "A1"))
            level = ProtocolRollbackLevel(value, level);
    });
    return level;
}
