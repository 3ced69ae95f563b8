/*
 * Writes trigger rows to a database's trigger table, reads them back over ODBC and keeps the lists
 * read. GetTriggers looks in the cache first and calls LoadTriggers on a miss, which finds the
 * table in the catalogue, binds the parameters and columns, and turns each fetched row into a
 * TriggerInfo. The cache and its switch are shared by the whole process. StoreTrigger does not
 * touch the cache, so a new row for a key already cached shows only after ClearTriggerCache.
 */
#include "posting/trigger_table.h"

#include <array>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "core/str_printf.h"
#include "core/string_less.h"
#include "db/except_db.h"
#include "db/field.h"
#include "db/field_value.h"
#include "db/odbc_bind.h"
#include "db/sql_types.h"
#include "db/odbc_db.h"
#include "db/odbc_glue.h"
#include "db/odbc_handles.h"
#include "platform/xmsg.h"
#include "trace_net/trace.h"

namespace {

// The cache key: database, table, event; names compare ignoring case.
struct TriggerKey {
    std::string database;
    std::string table;
    int event;
};
// Each name is compared both ways, and only when neither is less does the next part decide. Thus
// ("Db", "orders", 1) and ("DB", "ORDERS", 1) are one key, while event 2 makes another.
struct TriggerKeyLess {
    bool operator()(const TriggerKey &a, const TriggerKey &b) const {
        const StringILess less;
        if (less(a.database, b.database))
            return true;
        if (less(b.database, a.database))
            return false;
        if (less(a.table, b.table))
            return true;
        if (less(b.table, a.table))
            return false;
        return a.event < b.event;
    }
};
using TriggerMap = std::map<TriggerKey, TriggerList, TriggerKeyLess>;

// The map is built on the first call, so it does not depend on the order in which static objects
// are initialised.
TriggerMap &Cache() {
    static TriggerMap map;
    return map;
}
bool gCacheOn = true;

void CheckEvent(int event) {
    if (event < 0 || event > 3)
        VTHROW(ExceptDb(-1, StrPrintf("Trigger event %d is none of 0 to 3.", event)));
}

// One bound text column: its buffer, its own length indicator and its name
// for the message when a stored text does not fit.
struct TextColumn {
    const char *name;
    std::vector<char> buffer;
    // The driver writes here on each fetch: the byte length of the text, or a negative code such
    // as SQL_NULL_DATA.
    SQLLEN indicator = 0;

    TextColumn(const char *n, size_t width) : name(n), buffer(width) {}
    // The fetched text, empty for NULL; false when the driver cut it.
    bool Take(std::string &out) const {
        // SQL_NULL_DATA is itself negative, so it must be tested before the check that rejects
        // negative values.
        if (indicator == SQL_NULL_DATA) {
            out.clear();
            return true;
        }
        // The driver reports the full length even when it cuts the text, and it needs one byte for
        // the terminator. A 32-byte buffer therefore holds 31 bytes, and an indicator of 32 means
        // the text was cut.
        if (indicator == SQL_NO_TOTAL || indicator < 0 || size_t(indicator) >= buffer.size())
            return false;
        out.assign(buffer.data(), size_t(indicator));
        return true;
    }
};

[[noreturn]] void RaiseStatement(SQLRETURN rc, CSTMT &st) { VTHROW(ExceptOdbcDb(rc, &st.Connection(), &st)); }

}  // namespace

void TriggerInfo::Clear() {
    id.clear();
    target.clear();
    select.clear();
    condition.clear();
    action.clear();
    alternative.clear();
}

// The names must be passed in the order of the placeholders. The lengths for id, target, select,
// condition and alternative are TriggerInfo's widths less one, such as 31 for kIdWidth 32. The
// action is TEXT without a length, so only reading checks it against kActionWidth.
std::string TriggerTableSql() {
    return StrPrintf("CREATE TABLE %s (%s VARCHAR(31) NOT NULL, %s INTEGER, %s VARCHAR(254) NOT NULL, "
                     "%s INTEGER NOT NULL, %s VARCHAR(254), %s VARCHAR(511), %s VARCHAR(254), %s TEXT, "
                     "%s VARCHAR(511))",
                     kTriggerTableName, kTriggerIdColumn, kTriggerNumberColumn, kTriggerTableColumn,
                     kTriggerEventColumn, kTriggerTargetColumn, kTriggerSelectColumn, kTriggerConditionColumn,
                     kTriggerActionColumn, kTriggerAlternativeColumn);
}

void CreateTriggerTable(OdbcDb &db) { db.DoSql(TriggerTableSql().c_str()); }

void StoreTrigger(OdbcDb &db, const std::string &table, int event, const TriggerInfo &t) {
    CheckEvent(event);
    FieldValueList values;
    std::string markers;
    // Keeps markers and values in step: a NULL goes into the SQL as a word and adds no value. With
    // an empty condition and a filled alternative there are nine entries but eight bound values.
    // The calls below must follow the column order of the INSERT.
    auto add = [&](const std::string &text, int32_t type, bool nullWhenEmpty) {
        if (!markers.empty())
            markers += ", ";
        if (nullWhenEmpty && text.empty()) {
            markers += "NULL";
            return;
        }
        markers += '?';
        values.Append(Ptr<FieldValueBase>(new FieldString(Field("v", type, 0, nullptr), text)));
    };
    add(t.id, sqltype::VarChar, false);
    add(std::to_string(t.number), sqltype::Numeric, false);
    add(table, sqltype::VarChar, false);
    add(std::to_string(event), sqltype::Numeric, false);
    add(t.target, sqltype::VarChar, false);
    add(t.select, sqltype::VarChar, false);
    add(t.condition, sqltype::VarChar, true);
    add(t.action, sqltype::LongVarChar, false);
    add(t.alternative, sqltype::VarChar, true);
    const std::string sql = StrPrintf("INSERT INTO %s (%s, %s, %s, %s, %s, %s, %s, %s, %s) VALUES (%s)",
                                      kTriggerTableName, kTriggerIdColumn, kTriggerNumberColumn,
                                      kTriggerTableColumn, kTriggerEventColumn, kTriggerTargetColumn,
                                      kTriggerSelectColumn, kTriggerConditionColumn, kTriggerActionColumn,
                                      kTriggerAlternativeColumn, markers.c_str());
    // Lives outside the callback, as do the values, because ODBC reads bound parameters when the
    // statement executes and not when they are bound.
    ParamBinder binder;
    db.DoSql(sql.c_str(), [&](CSTMT &st) {
        binder.Forget();
        for (const Ptr<FieldValueBase> &v : values)
            if (SQLRETURN rc = binder.BindValue(st, *v); !OdbcSucceeded(rc))
                return rc;
        return SQLRETURN(SQL_SUCCESS);
    });
}

TriggerList LoadTriggers(VelmorDb &database, const char *table, int event) {
    CheckEvent(event);
    TriggerList list;
    // A database that is not reached through ODBC gives an empty list, not an error.
    auto *db = dynamic_cast<OdbcDb *>(&database);
    if (!db)
        return list;
    // Looked up first: on PostgreSQL a failing select would abort the
    // posting's transaction, so a missing table must never be selected.
    std::string triggerTable;
    // triggerTable receives the name found in the catalogue, and the select quotes that one.
    // PostgreSQL folds unquoted names to lower case when a table is created, so quoting the
    // constant's spelling would miss it.
    if (!FindCatalogueTable(*db, kTriggerTableName, triggerTable))
        return list;

    std::unique_ptr<CSTMT> st = NewStatement(*db);
    st->Unbind();
    st->ResetParams();
    // The table name and the event are bound: a name with a quote in it
    // stays a name.
    const std::string sql = StrPrintf(
        "SELECT %s, %s, %s, %s, %s, %s, %s FROM %s WHERE UPPER(%s) = UPPER(?) AND %s = ? ORDER BY %s",
        kTriggerIdColumn, kTriggerNumberColumn, kTriggerTargetColumn, kTriggerSelectColumn,
        kTriggerConditionColumn, kTriggerActionColumn, kTriggerAlternativeColumn,
        QuoteSqlName(triggerTable).c_str(), kTriggerTableColumn, kTriggerEventColumn, kTriggerIdColumn);
    const std::string name = table ? table : "";
    // The driver keeps the addresses of these lengths and values until Execute, so they must stay
    // in scope and unmoved.
    SQLLEN nameLength = SQLLEN(name.size());
    SQLINTEGER eventValue = event;
    SQLLEN eventLength = 0;
    SQLRETURN rc = st->Prepare(sql.c_str());
    if (OdbcSucceeded(rc))
        rc = st->BindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, name.empty() ? 1 : name.size(), 0,
                               const_cast<char *>(name.c_str()), nameLength, &nameLength);
    if (OdbcSucceeded(rc))
        rc = st->BindParameter(2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &eventValue, 0, &eventLength);

    // The order here must match both textColumns and the fields array in the fetch loop, since all
    // three are walked with the same index.
    std::array<TextColumn, 6> texts{{{kTriggerIdColumn, TriggerInfo::kIdWidth},
                                     {kTriggerTargetColumn, TriggerInfo::kTargetWidth},
                                     {kTriggerSelectColumn, TriggerInfo::kSelectWidth},
                                     {kTriggerConditionColumn, TriggerInfo::kConditionWidth},
                                     {kTriggerActionColumn, TriggerInfo::kActionWidth},
                                     {kTriggerAlternativeColumn, TriggerInfo::kAlternativeWidth}}};
    SQLINTEGER number = 1;
    SQLLEN numberIndicator = 0;
    // Column 2 is the number and is bound separately as an integer, so texts[1], the target, goes
    // to column 3.
    const SQLUSMALLINT textColumns[] = {1, 3, 4, 5, 6, 7};
    for (size_t i = 0; i < texts.size() && OdbcSucceeded(rc); ++i)
        rc = st->BindCol(textColumns[i], SQL_C_CHAR, texts[i].buffer.data(), SQLLEN(texts[i].buffer.size()),
                         &texts[i].indicator);
    if (OdbcSucceeded(rc))
        rc = st->BindCol(2, SQL_C_LONG, &number, 0, &numberIndicator);
    if (OdbcSucceeded(rc))
        rc = st->Execute();
    // One check serves the whole chain: after the first failure the later steps are skipped and rc
    // still holds its code.
    if (!OdbcSucceeded(rc))
        RaiseStatement(rc, *st);

    for (;;) {
        // For a NULL the driver leaves the bound number untouched, so it would otherwise still
        // hold the previous row's value.
        number = 1;
        rc = st->Fetch();
        // SQL_NO_DATA is not a success code, so the normal end must be recognised before the error
        // check.
        if (rc == SQL_NO_DATA)
            break;
        if (!OdbcSucceeded(rc))
            RaiseStatement(rc, *st);
        Ptr<TriggerInfo> t(new TriggerInfo);
        std::string *fields[] = {&t->id, &t->target, &t->select, &t->condition, &t->action, &t->alternative};
        for (size_t i = 0; i < texts.size(); ++i) {
            if (!texts[i].Take(*fields[i])) {
                std::string id;
                // Take leaves id empty when the id itself is the text that does not fit, so the
                // message then names the trigger ''.
                texts[0].Take(id);
                VTHROW(ExceptDb(-1, StrPrintf("Trigger '%s' of table '%s': its %s is longer than %zu bytes.",
                                              id.c_str(), name.c_str(), texts[i].name,
                                              texts[i].buffer.size() - 1)));
            }
        }
        t->number = numberIndicator == SQL_NULL_DATA ? 1 : int32_t(number);
        list.push_back(t);
    }
    st->Close();
    return list;
}

TriggerList GetTriggers(VelmorDb &db, const char *table, int event) {
    CheckEvent(event);
    if (!gCacheOn)
        return LoadTriggers(db, table, event);
    // Databases are told apart by name alone, and a null table name shares the key of an empty
    // one.
    TriggerKey key{db.GetName(), table ? table : "", event};
    TriggerMap &cache = Cache();
    if (auto it = cache.find(key); it != cache.end())
        return it->second;
    TriggerList list = LoadTriggers(db, table, event);
    // The key is moved only now, after the lookup has used it; the list is copied because it is
    // still to be returned.
    cache.emplace(std::move(key), list);
    return list;
}

void ClearTriggerCache() { Cache().clear(); }

// Switching off keeps the cached lists, and they serve again once the cache is switched back on.
void SetTriggerCacheOn(bool on) noexcept { gCacheOn = on; }
bool TriggerCacheOn() noexcept { return gCacheOn; }
size_t CachedTriggerLists() noexcept { return Cache().size(); }
