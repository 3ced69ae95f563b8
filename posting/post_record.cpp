// Posting of single records. Each operation opens its database, starts a
// transaction, changes one table and fires the table's triggers inside
// the transaction; the commit comes last, so any exception leaves the
// transaction to roll back when it goes out of scope.
#include "posting/post_record.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <cstdio>
#include <map>
#include <memory>

#include "core/string_less.h"
#include "db/except_db.h"
#include "db/field.h"
#include "db/odbc_db.h"
#include "db/odbc_glue.h"
#include "db/odbc_handles.h"
#include "db/odbc_table.h"
#include "db/rrid.h"
#include "db/vdb_mgr.h"
#include "platform/xmsg.h"
#include "posting/fire_triggers.h"
#include "trace_net/trace.h"

namespace {

std::FILE *&PostLog() {
    static std::FILE *log = nullptr;
    return log;
}

[[noreturn]] void Refuse(const std::string &text) { VTHROW(ExceptDb(-1, text)); }

[[noreturn]] void RefuseLogged(const std::string &text) {
    WritePostLog("%s", text.c_str());
    Refuse(text);
}

std::string Where(const InsertInfo &loc) {
    return "database '" + loc.GetDatabaseName() + "', table '" + loc.GetTableName() + "', record key '" +
           loc.GetRecordKey() + "'";
}

void RequireTable(const InsertInfo &loc, const char *operation) {
    if (!*loc.Body().databaseName || !*loc.Body().tableName)
        Refuse(std::string(operation) + " needs a database name and a table name; got " + Where(loc) + ".");
}

void RequireKey(const InsertInfo &loc, const char *operation) {
    RequireTable(loc, operation);
    if (!*loc.Body().recordKey)
        Refuse(std::string(operation) + " needs a record key; got " + Where(loc) + ".");
}

// Tables kept between postings while a bulk load runs: the catalogue
// look-ups and the prepared insert of a table then serve every record.
// The column list is read once too: reading it again closes the table's
// statement, so every record would prepare its insert afresh.
//
// Otherwise the connection keeps them, for as long as it is open: the
// table's statement lives on it, and a schema change through the tool
// (SchemaChanges() moving) has them learned again.
struct KeptTable : ConnectionKept {
    Ptr<OdbcDb> db;  // the table's statement lives on this database's connection (bulk loads only)
    std::string name;
    std::unique_ptr<ODBCTable> table;
    FieldList columns;
    uint64_t schema = SchemaChanges();
};

// The key of what a connection keeps about a table for postings.
std::string KeptTableKey(const std::string &table) { return "posting table\n" + table; }
bool gKeepTables = false;
std::map<std::string, KeptTable, StringILess> &KeptTables() {
    static std::map<std::string, KeptTable, StringILess> kept;
    return kept;
}

void DropKeptTablesOf(const std::string &database) {
    auto &kept = KeptTables();
    for (auto it = kept.begin(); it != kept.end();) {
        if (NameEquals(std::string_view(it->first).substr(0, it->first.find('\n')), database))
            it = kept.erase(it);
        else
            ++it;
    }
}

// The database, its transaction and the table of one posting. The table
// must exist in the catalogue (its name is matched ignoring case and used
// in the catalogue's spelling, quoted): a name such as "Orders --" never
// reaches SQL.
struct Target {
    Ptr<OdbcDb> db;
    std::unique_ptr<Trx> trx;
    std::unique_ptr<ODBCTable> owned;
    ODBCTable *table = nullptr;
    KeptTable *kept = nullptr;
    bool connectionKept = false;  // kept lives on the connection
    std::string name;  // the catalogue's spelling
    FieldList *columns = nullptr;

    explicit Target(const InsertInfo &loc) {
        db = OpenDatabase(loc.GetDatabaseName());
        // Kept statements hold a lost connection: let them go, so the
        // transaction below begins on a new one.
        if (gKeepTables && db->NeedsReconnect())
            DropKeptTablesOf(loc.GetDatabaseName());
        trx = std::make_unique<Trx>(*db);
        const std::string key = loc.GetDatabaseName() + '\n' + loc.GetTableName();
        if (gKeepTables) {
            auto it = KeptTables().find(key);
            if (it != KeptTables().end() && it->second.schema != SchemaChanges()) {
                KeptTables().erase(it);  // the schema changed since: learned again below
                it = KeptTables().end();
            }
            if (it != KeptTables().end()) {
                kept = &it->second;
                name = kept->name;
                table = kept->table.get();
                return;
            }
        } else if (auto *k = dynamic_cast<KeptTable *>(db->Connection().FindKept(KeptTableKey(loc.GetTableName())));
                   k && k->schema == SchemaChanges()) {
            // Kept by the connection: it now works through this posting's
            // database object.
            kept = k;
            connectionKept = true;
            name = k->name;
            table = k->table.get();
            table->SetDatabase(db.Get());
            return;
        }
        if (!FindCatalogueTable(*db, loc.GetTableName(), name))
            Refuse("There is no table '" + loc.GetTableName() + "' in database '" + loc.GetDatabaseName() + "'.");
        owned = std::make_unique<ODBCTable>(db.Get(), name.c_str());
        // A record's empty text stays an empty text; only an absent or
        // NULL value is SQL NULL.
        owned->SetEmptyAsNull(false);
        table = owned.get();
        if (gKeepTables) {
            KeptTable &k = KeptTables()[key];
            k.db = db;
            k.name = name;
            k.table = std::move(owned);
            k.columns = table->LoadColumns();
            kept = &k;
        } else {
            auto k = std::make_unique<KeptTable>();
            k->name = name;
            k->table = std::move(owned);
            k->columns = table->LoadColumns();
            kept = &static_cast<KeptTable &>(db->Connection().StoreKept(KeptTableKey(loc.GetTableName()), std::move(k)));
            connectionKept = true;
        }
    }

    // After a failed change the connection learns the table again at the
    // next posting: the failure may come from a schema changed elsewhere.
    void ForgetAfterFailure(const InsertInfo &loc) noexcept {
        if (!connectionKept)
            return;
        try {
            db->Connection().ForgetKept(KeptTableKey(loc.GetTableName()));
        } catch (...) {
            // No connection left: nothing is kept on it either.
        }
        kept = nullptr;
        table = nullptr;
    }

    // The columns, read from the catalogue once per posting; a kept table
    // gives the list it read when first kept.
    FieldList &Columns() {
        if (kept)
            return kept->columns;
        if (!columns)
            columns = &table->LoadColumns();
        return *columns;
    }
    // A record naming a column the kept list lacks reads the catalogue
    // again, so a column added while the load runs is found.
    void RefreshColumnsFor(const FieldStrRecord &record, UnderscoreFields underscore) {
        if (!kept)
            return;
        for (const FieldStrValue &pair : record)
            if ((underscore == UnderscoreFields::Columns || pair.NameRef().empty() || pair.NameRef()[0] != '_') &&
                !kept->columns.Find(pair.NameRef())) {
                kept->columns = table->LoadColumns();
                return;
            }
    }
    // The table's own spelling of the record-key column, or null.
    const Field *KeyColumn() { return Columns().Find(RecordKeyColumn); }
    const char *TableName() { return name.c_str(); }
};

// Runs one change of the target's table; a failure lets go of what the
// connection kept about the table.
template <class F>
void ChangeTable(Target &target, const InsertInfo &loc, F change) {
    try {
        change(*target.table);
    } catch (...) {
        target.ForgetAfterFailure(loc);
        throw;
    }
}

// The key condition binds the key; only the column name, quoted, is SQL.
struct KeyCondition {
    std::string sql;
    FieldValueList parameters;

    KeyCondition(Target &target, const InsertInfo &loc) {
        const Field *key = target.KeyColumn();
        if (!key)
            Refuse("Table '" + loc.GetTableName() + "' of database '" + loc.GetDatabaseName() +
                   "' has no record-key column " + RecordKeyColumn + ".");
        sql = QuoteSqlName(key->Name()) + " = ?";
        Field f(key->Name().c_str(), sqltype::VarChar, int32_t(InsertInfoX::kRecordKeyMax), nullptr);
        parameters.Append(Ptr<FieldValueBase>(new FieldString(f, loc.Body().recordKey)));
    }
};

// An update that matches no row is no failure to the driver; to posting
// it is: the record it was meant for is not there.
void RequireRow(Target &target, const KeyCondition &condition, const InsertInfo &loc) {
    std::unique_ptr<CSTMT> s = CSTMT::CreateForDb(*target.db);
    const std::string sql =
        "SELECT COUNT(*) FROM " + QuoteSqlName(target.name) + " WHERE " + condition.sql;
    char key[InsertInfoX::kRecordKeyMax + 1];
    std::memcpy(key, loc.Body().recordKey, sizeof key);
    SQLLEN keyLength = SQLLEN(std::strlen(key));
    SQLINTEGER count = 0;
    SQLLEN countLength = 0;
    SQLRETURN rc = s->Prepare(sql.c_str());
    if (OdbcSucceeded(rc))
        rc = s->BindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, InsertInfoX::kRecordKeyMax, 0, key,
                              SQLLEN(sizeof key), &keyLength);
    if (OdbcSucceeded(rc))
        rc = s->Execute();
    if (OdbcSucceeded(rc))
        rc = s->Fetch();
    if (OdbcSucceeded(rc))
        rc = s->GetData(1, SQL_C_LONG, &count, sizeof count, &countLength);
    if (!OdbcSucceeded(rc))
        VTHROW(ExceptOdbcDb(rc, &s->Connection(), s.get()));
    if (count == 0)
        Refuse("There is no record to update in " + Where(loc) + ".");
}

// Removes the first field named `name` and gives its value, or false.
bool TakeField(FieldStrRecord &record, const char *name, std::string_view &value, FieldStrRecord::iterator &at) {
    for (auto it = record.begin(); it != record.end(); ++it) {
        if (NameEquals(it->NameRef(), name)) {
            value = it->Value();
            at = it;
            return true;
        }
    }
    return false;
}

// The key given in a row's record-key field, when the locator has none.
void KeyFromRow(const FieldValueList &row, InsertInfo &loc) {
    if (*loc.Body().recordKey)
        return;
    if (FieldValueBase *v = FindFieldValue(row, RecordKeyColumn); v && !v->IsNull())
        loc.SetRecordKey(FieldValueText(*v).c_str());
}

}  // namespace

void WritePostLog(const char *format, ...) {
    std::FILE *log = PostLog();
    if (!log)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(log, format, args);
    va_end(args);
    std::fputc('\n', log);
    std::fflush(log);
}

void KeepPostingTables(bool on) {
    gKeepTables = on;
    if (!on)
        KeptTables().clear();
}

PostingBatch::PostingBatch(const std::string &database, bool statementRollback, bool deferInserts)
    : database_(database), db_(OpenDatabase(database)) {
    // As for a single posting: kept statements would hold a lost
    // connection, so they go before the batch begins on a new one. So
    // too where the connection is opened anew with or without the
    // driver's statement rollback.
    const bool asAsked = db_->SetStatementRollback(statementRollback, false);
    if (gKeepTables && (db_->NeedsReconnect() || !asAsked)) {
        DropKeptTablesOf(database);
        db_->SetStatementRollback(statementRollback, false);
    }
    trx_ = std::make_unique<Trx>(*db_);
    CDBC &connection = db_->Connection();
    statementRollback_ = connection.StatementRollback();
    connection.SetDefersInserts(deferInserts);
    defersInserts_ = deferInserts;
}

void PostingBatch::RestoreStatementRollback(const std::string &database) {
    Ptr<OdbcDb> db = OpenDatabase(database);
    if (!db->SetStatementRollback(true, false) && gKeepTables) {
        DropKeptTablesOf(database);
        db->SetStatementRollback(true, false);
    }
}

PostingBatch::~PostingBatch() {
    // Uncommitted, the transaction goes with every row it held back.
    trx_.reset();
    if (!defersInserts_)
        return;
    try {
        if (Dbc *dbc = Dbc::Find(database_))
            if (CDBC *connection = dbc->Connection())
                connection->SetDefersInserts(false);
    } catch (...) {
        VTRACE(Error, "batch on %s: the connection could not stop holding rows back", database_.c_str());
    }
}

bool PostingBatch::Doomed() const noexcept { return trx_->State() == TrxState::RolledBack; }

void PostingBatch::Commit() { trx_->Commit(); }

void SetPostLog(const std::string &path) {
    if (PostLog())
        std::fclose(PostLog());
    PostLog() = path.empty() ? nullptr : std::fopen(path.c_str(), "a");
}

void TakeLocatorFields(FieldStrRecord &record, InsertInfo &locator) {
    std::string_view value;
    FieldStrRecord::iterator at;
    if (TakeField(record, kDatabaseNameField, value, at)) {
        locator.SetDatabaseNameBytes(value);
        record.erase(at);
    }
    if (TakeField(record, kTableNameField, value, at)) {
        locator.SetTableNameBytes(value);
        record.erase(at);
    }
    if (TakeField(record, kRecordKeyField, value, at)) {
        if (value.empty())
            record.erase(at);
        else
            locator.SetRecordKeyBytes(value);
    }
}

void CheckRecordFields(FieldStrRecord &record, const InsertInfo &locator, const FieldList &fields,
                       UnderscoreFields underscore) {
    for (auto it = record.begin(); it != record.end();) {
        if (!it->NameRef().empty() && it->NameRef()[0] == '_' &&
            (underscore == UnderscoreFields::Drop || !fields.Find(it->NameRef()))) {
            it = record.erase(it);
            continue;
        }
        if (!fields.Find(it->NameRef()))
            RefuseLogged("There is no field '" + it->NameRef() + "' in " + Where(locator) + ".");
        ++it;
    }
}

void PostInsert(FieldStrRecord &record, bool allowNewKey, InsertInfo &locator, RecordFixer fix,
                UnderscoreFields underscore) {
    RequireTable(locator, "An insert");
    Target target(locator);
    target.RefreshColumnsFor(record, underscore);
    FieldList &columns = target.Columns();
    if (fix)
        fix(record, columns);
    CheckRecordFields(record, locator, columns, underscore);
    const Field *keyColumn = columns.Find(RecordKeyColumn);
    if (keyColumn && !*locator.Body().recordKey) {
        if (!allowNewKey)
            RefuseLogged("An insert without a record key is not allowed into " + Where(locator) + ".");
        locator.SetRecordKey(RRID::NewIdText(*target.db).c_str());
        // Borrows the locator's bytes, which outlive the insert.
        record.emplace_back(keyColumn->Name().c_str(), locator.Body().recordKey,
                            std::strlen(locator.Body().recordKey));
    }
    ChangeTable(target, locator, [&](ODBCTable &t) { t.InsertFieldStrs(record); });
    FireTriggers(*target.db, target.TableName(), locator.Body().recordKey, int(TriggerEvent::AfterInsert));
    target.trx->Commit();
}

void PostUpdate(FieldStrRecord &record, InsertInfo &locator) {
    RequireKey(locator, "An update");
    Target target(locator);
    CheckRecordFields(record, locator, target.Columns());
    KeyCondition condition(target, locator);
    RequireRow(target, condition, locator);
    FireTriggers(*target.db, target.TableName(), locator.Body().recordKey, int(TriggerEvent::BeforeUpdate));
    ChangeTable(target, locator, [&](ODBCTable &t) { t.UpdateFieldStrs(record, condition.sql.c_str(), &condition.parameters); });
    FireTriggers(*target.db, target.TableName(), locator.Body().recordKey, int(TriggerEvent::AfterUpdate));
    target.trx->Commit();
}

void PostDelete(InsertInfo &locator) {
    RequireKey(locator, "A delete");
    Target target(locator);
    KeyCondition condition(target, locator);
    FireTriggers(*target.db, target.TableName(), locator.Body().recordKey, int(TriggerEvent::BeforeDelete));
    ChangeTable(target, locator, [&](ODBCTable &t) { t.Delete(condition.sql.c_str(), &condition.parameters); });
    target.trx->Commit();
}

InsertInfo PostInsertFromText(const char *text, bool allowNewKey) {
    FieldStrRecord record;
    ParseFieldStrValues(text, record);
    InsertInfo locator;
    TakeLocatorFields(record, locator);
    PostInsert(record, allowNewKey, locator);
    return locator;
}

InsertInfo PostUpdateFromText(const char *text) {
    FieldStrRecord record;
    ParseFieldStrValues(text, record);
    InsertInfo locator;
    TakeLocatorFields(record, locator);
    PostUpdate(record, locator);
    return locator;
}

InsertInfo PostDeleteFromText(const char *text) {
    FieldStrRecord record;
    ParseFieldStrValues(text, record);
    InsertInfo locator;
    TakeLocatorFields(record, locator);
    RequireTable(locator, "A delete");
    PostDelete(locator);
    return locator;
}

InsertInfo PostFromText(const char *text) {
    FieldStrRecord record;
    ParseFieldStrValues(text, record);
    InsertInfo locator;
    TakeLocatorFields(record, locator);
    std::string action = kDefaultAction;
    std::string_view given;
    FieldStrRecord::iterator at;
    if (TakeField(record, kActionField, given, at)) {
        action.assign(given.substr(0, 79));
        record.erase(at);
    }
    const std::string_view whole = text ? text : "";
    VTRACE(Detail, "post %.*s", int(whole.size() > 254 ? 255 : whole.size()), whole.data());
    std::string failure;
    if (action.empty()) {
        failure = "The record names no action (" + std::string(kActionField) + "=" + kActionInsert + ", " +
                  kActionUpdate + " or " + kActionDelete + ").";
    } else if (NameEquals(action, kActionInsert)) {
        PostInsert(record, !*locator.Body().recordKey, locator);
    } else if (NameEquals(action, kActionUpdate)) {
        PostUpdate(record, locator);
    } else if (NameEquals(action, kActionDelete)) {
        PostDelete(locator);
    } else if (NameEquals(action, kActionNone)) {
        failure = "The record's action is " + action;
    } else {
        // An action that is none of the words is refused: a misspelled
        // delete must not pass for a posting that succeeded.
        failure = "Unknown action '" + action + "'; use " + kActionInsert + ", " + kActionUpdate + " or " +
                  kActionDelete + ".";
    }
    if (!failure.empty()) {
        VTRACE(Error, "post failed: %d %s", -1, failure.c_str());
        Refuse(failure);
    }
    VTRACE(Detail, "post done: %s", Where(locator).c_str());
    return locator;
}

void PostInsertValues(FieldValueList &row, InsertInfo &locator, bool allowNewKey) {
    RequireTable(locator, "An insert");
    KeyFromRow(row, locator);
    Target target(locator);
    const Field *keyColumn = target.KeyColumn();
    if (keyColumn && !*locator.Body().recordKey) {
        if (!allowNewKey)
            RefuseLogged("An insert without a record key is not allowed into " + Where(locator) + ".");
        locator.SetRecordKey(RRID::NewIdText(*target.db).c_str());
        const std::string key = locator.GetRecordKey();
        Field f(keyColumn->Name().c_str(), sqltype::VarChar,
                int32_t(std::max<size_t>(RRID::TextLength(), key.size())), nullptr);
        Ptr<FieldValueBase> value(new FieldString(f, key.c_str()));
        // A NULL or empty key field of the row takes the key; a second key
        // column would make the insert fail.
        auto it = FindFieldValuePosition(row, RecordKeyColumn);
        if (it != row.end())
            row[size_t(it - row.begin())] = value;
        else
            row.Append(value);
    }
    ChangeTable(target, locator, [&](ODBCTable &t) { t.Insert(row); });
    FireTriggers(*target.db, target.TableName(), locator.Body().recordKey, int(TriggerEvent::AfterInsert));
    target.trx->Commit();
}

void PostUpdateValues(FieldValueList &row, InsertInfo &locator) {
    RequireTable(locator, "An update");
    KeyFromRow(row, locator);
    RequireKey(locator, "An update");
    Target target(locator);
    KeyCondition condition(target, locator);
    RequireRow(target, condition, locator);
    FireTriggers(*target.db, target.TableName(), locator.Body().recordKey, int(TriggerEvent::BeforeDelete));
    ChangeTable(target, locator, [&](ODBCTable &t) { t.Update(row, condition.sql.c_str(), &condition.parameters); });
    FireTriggers(*target.db, target.TableName(), locator.Body().recordKey, int(TriggerEvent::AfterInsert));
    target.trx->Commit();
}

void PostDeleteValues(FieldValueList &row, InsertInfo &locator) {
    RequireTable(locator, "A delete");
    KeyFromRow(row, locator);
    RequireKey(locator, "A delete");
    Target target(locator);
    KeyCondition condition(target, locator);
    FireTriggers(*target.db, target.TableName(), locator.Body().recordKey, int(TriggerEvent::BeforeDelete));
    ChangeTable(target, locator, [&](ODBCTable &t) { t.Delete(condition.sql.c_str(), &condition.parameters); });
    target.trx->Commit();
}
