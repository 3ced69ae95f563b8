// Reserving record-key blocks from the id table, and rebuilding its counter
// from the keys stored in the data.
#include <cctype>
#include <map>
#include <set>
#include <vector>

#include "core/str_printf.h"
#include "core/string_less.h"
#include "db/except_db.h"
#include "db/field.h"
#include "db/odbc_db.h"
#include "db/odbc_handles.h"
#include "db/odbc_lock.h"
#include "db/record_key_column.h"
#include "db/rrid.h"
#include "db/vdb_mgr.h"
#include "platform/xmsg.h"
#include "trace_net/trace.h"

std::map<std::string, RRID, StringILess> &RRIDCache();

namespace {

// Where the key functions record driver-manager failures before raising a copy.
ExceptOdbcDb &LastError() {
    static ExceptOdbcDb error(0);
    return error;
}

// The spelling under which the tool creates a name on this connection:
// PostgreSQL folds unquoted names to lower case, so the tool's own names
// are lower case there and plain SQL finds them.
std::string ToolName(const CDBC &connection, std::string_view name) {
    std::string out(name);
    if (connection.GetDialect().FoldsNamesToLower())
        for (char &c : out)
            c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string IdTable(const CSTMT &s) { return Dialect::QuoteIdentifier(ToolName(s.Connection(), kIdTableName)); }
std::string IdColumn(const CSTMT &s) {
    return Dialect::QuoteIdentifier(ToolName(s.Connection(), kIdCounterColumn));
}

// Records the call's code and raises on failure; a fetch that finds no row
// is a failure here too.
SQLRETURN Check(CSTMT &s, SQLRETURN code, const char *what) {
    LastError().Record(code, &s.Connection(), &s);
    if (!OdbcSucceeded(code)) {
        if (LastError().Why().empty())
            LastError().SetWhy(StrPrintf("%s failed with code %d", what, int(code)));
        VTHROW(ExceptOdbcDb(LastError()));
    }
    return code;
}

SQLRETURN Exec(CSTMT &s, const std::string &sql) {
    const SQLRETURN code = s.ExecDirect(sql.c_str());
    VTRACE(Event, "%d %s", int(code), sql.c_str());
    return Check(s, code, sql.c_str());
}

// The counter of the id table (one row, one integer).
uint32_t ReadCounter(CSTMT &s) {
    Exec(s, "SELECT " + IdColumn(s) + " FROM " + IdTable(s));
    Check(s, s.Fetch(), "reading the record-key counter");
    SQLINTEGER value = 0;
    SQLLEN length = 0;
    Check(s, s.GetData(1, SQL_C_LONG, &value, sizeof value, &length), "reading the record-key counter");
    s.Close();
    if (length == SQL_NULL_DATA || value < 0)
        VTHROW(ExceptDb(-1, "The record-key counter of the id table is exhausted or damaged."));
    return uint32_t(value);
}

// The tables (not views) of the data source, each with the catalogue
// spelling of its record-key column when it has one.
struct CatalogueTable {
    std::string name;
    std::string keyColumn;
};

std::string ColumnText(CSTMT &s, SQLUSMALLINT column) {
    char buf[512];
    SQLLEN length = 0;
    Check(s, s.GetData(column, SQL_C_CHAR, buf, sizeof buf, &length), "reading the catalogue");
    if (length == SQL_NULL_DATA)
        return {};
    return buf;
}

std::vector<CatalogueTable> ReadTables(CSTMT &s) {
    std::vector<CatalogueTable> tables;
    Check(s, s.Tables(nullptr, 0, nullptr, 0, nullptr, 0, "TABLE", SQL_NTS), "listing the tables");
    for (SQLRETURN rc = s.Fetch(); rc != SQL_NO_DATA; rc = s.Fetch()) {
        Check(s, rc, "listing the tables");
        tables.push_back({ColumnText(s, 3), {}});
    }
    s.Close();
    for (CatalogueTable &t : tables) {
        Check(s, s.Columns(nullptr, 0, nullptr, 0, t.name.c_str(), SQL_NTS, nullptr, 0), "listing the columns");
        for (SQLRETURN rc = s.Fetch(); rc != SQL_NO_DATA; rc = s.Fetch()) {
            Check(s, rc, "listing the columns");
            // The catalogue takes the table name as a pattern: keep the
            // rows of this table only.
            if (ColumnText(s, 3) != t.name)
                continue;
            const std::string column = ColumnText(s, 4);
            if (NameEquals(column, RecordKeyColumn))
                t.keyColumn = column;
        }
        s.Close();
    }
    return tables;
}

bool IdTableExists(CSTMT &s, const std::vector<CatalogueTable> &tables) {
    const std::string name = ToolName(s.Connection(), kIdTableName);
    for (const CatalogueTable &t : tables)
        if (t.name == name)
            return true;
    return false;
}

bool IdTableExists(CSTMT &s) {
    const std::string name = ToolName(s.Connection(), kIdTableName);
    Check(s, s.Tables(nullptr, 0, nullptr, 0, name.c_str(), SQL_NTS, "TABLE", SQL_NTS), "looking for the id table");
    bool found = false;
    for (SQLRETURN rc = s.Fetch(); rc != SQL_NO_DATA; rc = s.Fetch()) {
        Check(s, rc, "looking for the id table");
        found = found || ColumnText(s, 3) == name;
    }
    s.Close();
    return found;
}

// The highest block among this site's clean keys in one table; keys that
// do not decode cleanly are counted and passed over.
bool HighestBlockIn(CSTMT &s, const CatalogueTable &t, uint32_t &block, uint32_t &skipped) {
    const std::string column = Dialect::QuoteIdentifier(t.keyColumn);
    const std::string sql = "SELECT " + column + " FROM " + Dialect::QuoteIdentifier(t.name) + " WHERE " + column +
                            " >= '" + RRID::LowestText() + "' AND " + column + " <= '" + RRID::HighestText() +
                            "' ORDER BY " + column + " DESC";
    Exec(s, sql);
    bool found = false;
    for (SQLRETURN rc = s.Fetch(); rc != SQL_NO_DATA; rc = s.Fetch()) {
        Check(s, rc, sql.c_str());
        uint32_t site, b;
        uint16_t seq;
        const std::string key = ColumnText(s, 1);
        if (RRID::Decode(key, site, b, seq) && site == (RRID::SiteNumber() & 0xFFFFFF) && b <= RRID::kMaxBlock) {
            block = b;
            found = true;
            break;
        }
        VTRACE(Event, "record key '%s' in %s is no clean key of this site; skipped", key.c_str(), t.name.c_str());
        ++skipped;
    }
    s.Close();
    return found;
}

// A rolled-back or lost transaction took its counter step back with it:
// the connection layer tells the cache, which then reserves again.
void ForgetOnRollback(const std::string &name) { RRID::ForgetDatabase(name); }

void CacheBlock(const std::string &name, RRID r) {
    SetForgetDatabaseHook(&ForgetOnRollback);
    RRIDCache()[name] = r;
}

}  // namespace

SQLRETURN RRID::CreateIdTable(CSTMT &s, uint32_t block) {
    std::string sql = "CREATE TABLE " + IdTable(s) + " (" + IdColumn(s) + " INTEGER NOT NULL)";
    SQLRETURN code = s.ExecDirect(sql.c_str());
    VTRACE(Event, "%d %s", int(code), sql.c_str());
    LastError().Record(code, &s.Connection(), &s);
    if (OdbcSucceeded(code)) {
        sql = StrPrintf("INSERT INTO %s (%s) VALUES (%u)", IdTable(s).c_str(), IdColumn(s).c_str(), unsigned(block));
        code = s.ExecDirect(sql.c_str());
        VTRACE(Event, "%d %s", int(code), sql.c_str());
        LastError().Record(code, &s.Connection(), &s);
    }
    return code;
}

// The reservation adds one to the counter first and then reads it back,
// both in one transaction of its own (nested in the posting's when one is
// open): the update holds the row (PostgreSQL) or the write lock (SQLite)
// until that transaction ends, so no other client can move the counter
// between the two and the value read is this client's own. Without the
// transaction, as when a script draws a key outside any posting, each
// statement would commit alone and two clients could both read the
// counter after both increments. On SQLite the transaction begins with
// the write lock held (BEGIN IMMEDIATE), so the look for the id table
// before the update takes no snapshot that another writer could outdate.
uint32_t RRID::ReserveBlock(OdbcDb &db) {
    std::unique_ptr<CSTMT> s = CSTMT::CreateForDb(db);
    if (!s || !s->Handle())
        VTHROW(ExceptOdbcDb(-1, "No statement for reserving a record-key block in " + db.GetName()));
    Trx trx(db);
    if (!IdTableExists(*s)) {
        // Another client may be making it right now: the rebuild looks
        // again under the creation lock and goes on with the table it finds.
        RebuildFromDb(db);
    }
    uint32_t block = 0;
    RetryCall(
        [&] {
            Exec(*s, "UPDATE " + IdTable(*s) + " SET " + IdColumn(*s) + " = " + IdColumn(*s) + " + 1");
            block = ReadCounter(*s);
        },
        kRetryTries, kRetryDelayMs);
    // The counter column holds 32-bit signed numbers; block 0 would read
    // as an exhausted block.
    if (block == 0 || block > kMaxBlock)
        VTHROW(ExceptDb(-1, "The record-key counter of " + db.GetName() + " is exhausted."));
    s.reset();
    trx.Commit();
    VTRACE(Detail, "record-key block %u reserved in %s", unsigned(block), db.GetName().c_str());
    return block;
}

void RRID::RaiseCounterTo(OdbcDb &db, uint32_t block) {
    if (block > kMaxBlock)
        VTHROW(ExceptDb(-1, "The record-key counter of " + db.GetName() + " cannot pass block " +
                                std::to_string(kMaxBlock) + "."));
    std::unique_ptr<CSTMT> s = CSTMT::CreateForDb(db);
    if (!s || !s->Handle())
        VTHROW(ExceptOdbcDb(-1, "No statement for raising the record-key counter of " + db.GetName()));
    Trx trx(db);
    if (!IdTableExists(*s))
        RebuildFromDb(db);
    // One statement: a reservation of another client either comes before
    // it and is raised past, or after it and starts above the block.
    const std::string raise = StrPrintf("UPDATE %s SET %s = %u WHERE %s < %u", IdTable(*s).c_str(),
                                        IdColumn(*s).c_str(), unsigned(block), IdColumn(*s).c_str(), unsigned(block));
    RetryCall([&] { Exec(*s, raise); }, kRetryTries, kRetryDelayMs);
    s.reset();
    trx.Commit();
    // A block cached here may lie below: the next key reserves again.
    ForgetDatabase(db.GetName());
    VTRACE(Detail, "record-key counter of %s raised to at least %u", db.GetName().c_str(), unsigned(block));
}

RRID RRID::ReserveNew(VelmorDb &db) {
    auto *odbc = dynamic_cast<OdbcDb *>(&db);
    if (!odbc)
        VTHROW(ExceptDb(-1, "Record keys are drawn only in ODBC databases; " + db.GetName() + " is none."));
    RRID r;
    r.block = ReserveBlock(*odbc);
    r.sequence = kStartSequence;
    CacheBlock(db.GetName(), r);
    return r;
}

RRID RRID::Next(VelmorDb &db) {
    auto &cache = RRIDCache();
    auto it = cache.find(db.GetName());
    if (it == cache.end() || it->second.sequence == 0 || it->second.sequence == 0xFFFF)
        return ReserveNew(db);
    ++it->second.sequence;
    return it->second;
}

std::string RRID::NewIdText(VelmorDb &db) {
    OdbcLockGuard lock;
    const uint32_t site = SiteNumber();
    const RRID r = Next(db);
    return Encode(site, r.block, r.sequence);
}

// The rebuild runs in a transaction of its own that first takes the
// counter's lock (an update that changes nothing), so no other client
// reserves a block between the counter read here and the one written: it
// would otherwise get a block this rebuild then hands out again.
RRIDRebuildReport RRID::RebuildFromDb(OdbcDb &db) {
    VTRACE(Detail, "record-key rebuild of %s: site %u, keys %s to %s", db.GetName().c_str(), unsigned(SiteNumber()),
           LowestText().c_str(), HighestText().c_str());
    RRIDRebuildReport report;
    std::unique_ptr<CSTMT> s = CSTMT::CreateForDb(db);
    if (!s || !s->Handle())
        VTHROW(ExceptOdbcDb(-1, "No statement for rebuilding the record-key counter of " + db.GetName()));
    // The catalogue is read inside the transaction, after the creation
    // lock: two clients that both found no id table then make it once, and
    // the second goes on with the first one's table.
    Trx trx(db);
    if (const char *lock = s->Connection().GetDialect().CreationLockSql())
        RetryCall([&] { Exec(*s, lock); s->Close(); }, kRetryTries, kRetryDelayMs);
    const std::vector<CatalogueTable> tables = ReadTables(*s);
    report.idTableExisted = IdTableExists(*s, tables);
    if (report.idTableExisted) {
        Exec(*s, "UPDATE " + IdTable(*s) + " SET " + IdColumn(*s) + " = " + IdColumn(*s));
        report.oldCounter = ReadCounter(*s);
    }
    report.highestBlock = 1;
    for (const CatalogueTable &t : tables) {
        if (t.keyColumn.empty())
            continue;
        ++report.tablesScanned;
        uint32_t block = 0;
        if (HighestBlockIn(*s, t, block, report.keysSkipped) && block > report.highestBlock) {
            report.highestBlock = block;
            report.highestTable = t.name;
        }
    }
    const uint32_t base = report.oldCounter > report.highestBlock ? report.oldCounter : report.highestBlock;
    if (base >= kMaxBlock)
        VTHROW(ExceptDb(-1, "The record-key counter of " + db.GetName() + " is exhausted."));
    report.newCounter = base + 1;
    if (report.idTableExisted)
        Exec(*s, StrPrintf("UPDATE %s SET %s = %u", IdTable(*s).c_str(), IdColumn(*s).c_str(),
                           unsigned(report.newCounter)));
    else if (!OdbcSucceeded(CreateIdTable(*s, report.newCounter))) {
        // CreateIdTable read the diagnostics already; reading them again
        // would find none.
        if (LastError().Why().empty())
            LastError().SetWhy("creating the id table failed");
        VTHROW(ExceptOdbcDb(LastError()));
    }
    s.reset();
    trx.Commit();
    CacheBlock(db.GetName(), RRID{report.newCounter, kRebuildSequence});
    VTRACE(Detail, "record-key rebuild of %s: %s", db.GetName().c_str(), report.Describe().c_str());
    return report;
}
