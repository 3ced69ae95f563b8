// Posting of single records: insert, update or delete one record in one
// table of one database, inside one transaction, with the table's
// triggers fired around the change.
//
// Every refusal is an ExceptDb with code -1 whose text names what was
// wrong; nothing here catches, so a failure anywhere, a trigger's
// included, leaves the transaction uncommitted and the database as it was.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "db/field_str_value.h"
#include "db/field_value.h"
#include "core/ptr.h"
#include "core/str_printf.h"
#include "db/record_key_column.h"
#include "posting/insert_info.h"

class FieldList;
class OdbcDb;
class Trx;

// The locator fields of a record text; the record-key field is the
// record-key column.
inline constexpr char kDatabaseNameField[] = "Database";
inline constexpr char kTableNameField[] = "Table";
inline constexpr const char *kRecordKeyField = RecordKeyColumn;
// PostFromText's action field and its words (compared ignoring case).
inline constexpr char kActionField[] = "Action";
inline constexpr char kActionInsert[] = "insert";
inline constexpr char kActionUpdate[] = "update";
inline constexpr char kActionDelete[] = "delete";
inline constexpr char kActionNone[] = "none";
// No action field and no default: the posting is refused.
inline constexpr char kDefaultAction[] = "";

using FieldStrRecord = std::deque<FieldStrValue>;

// Moves the record's locator fields into the locator (refusing over-long
// ones); a non-empty key field stays in the record.
void TakeLocatorFields(FieldStrRecord &record, InsertInfo &locator);
// What becomes of a field whose name starts with '_'.
enum class UnderscoreFields {
    Drop,     // never reaches the table (the posting rule)
    Columns,  // goes to the column of that name, and is dropped where there is none (the reload of a dump)
};

// Drops underscore fields (unless told otherwise); refuses a field the
// table lacks.
void CheckRecordFields(FieldStrRecord &record, const InsertInfo &locator, const FieldList &fields,
                       UnderscoreFields underscore = UnderscoreFields::Drop);

// An adjustment of a record to its table's columns before its fields are
// checked (the reload of dumps uses one); null for none.
using RecordFixer = void (*)(FieldStrRecord &record, const FieldList &fields);

void PostInsert(FieldStrRecord &record, bool allowNewKey, InsertInfo &locator, RecordFixer fix = nullptr,
                UnderscoreFields underscore = UnderscoreFields::Drop);
void PostUpdate(FieldStrRecord &record, InsertInfo &locator);
void PostDelete(InsertInfo &locator);

InsertInfo PostInsertFromText(const char *text, bool allowNewKey);
InsertInfo PostUpdateFromText(const char *text);
InsertInfo PostDeleteFromText(const char *text);
InsertInfo PostFromText(const char *text);

void PostInsertValues(FieldValueList &row, InsertInfo &locator, bool allowNewKey);
void PostUpdateValues(FieldValueList &row, InsertInfo &locator);
void PostDeleteValues(FieldValueList &row, InsertInfo &locator);

// While on, each table's catalogue look-ups and prepared statement are
// kept from one posting to the next (a bulk load whose schema does not
// change meanwhile); switching it off releases them. Off at start.
void KeepPostingTables(bool on);

// A transaction on one database that every posting into it joins until
// the batch commits: a bulk load posts many records in one commit this
// way. A posting that fails inside the batch dooms it (Doomed() then
// holds), and ending the batch uncommitted rolls all of it back, trigger
// work included; the records then have to be posted again.
//
// With `statementRollback` false the batch runs, where the driver allows
// it and nothing else is open on the connection, without the driver's
// savepoint before each statement (a round trip less per statement on
// PostgreSQL); a statement that fails inside it then aborts the whole
// batch at once, and no statement of it is tried again (see
// StatementRollback()).
class PostingBatch {
public:
    // Begins the batch's transaction; raises what beginning it raises
    // (and what opening the connection anew raises).
    // With `deferInserts` too, where the connection then aborts the batch
    // on a failed statement (PostgreSQL at psqlODBC's level 0), the rows
    // of its inserts go to the server in arrays (see DeferredInserts): a
    // failure of one of them then fails the whole batch, at the statement
    // that sent them or at the commit.
    explicit PostingBatch(const std::string &database, bool statementRollback = true, bool deferInserts = false);
    PostingBatch(const PostingBatch &) = delete;
    PostingBatch &operator=(const PostingBatch &) = delete;
    ~PostingBatch();

    // Gives the connection of `database` back the driver's statement
    // rollback now where nothing else holds it (kept tables go), so work
    // that a posting's triggers do there can try a statement again.
    static void RestoreStatementRollback(const std::string &database);

    const std::string &Database() const noexcept { return database_; }
    bool Doomed() const noexcept;
    // The batch's connection rolls back only a failed statement, so a
    // statement that waited for a lock is tried again inside the batch.
    bool StatementRollback() const noexcept { return statementRollback_; }
    // Asked to hold the rows of its inserts back.
    bool DefersInserts() const noexcept { return defersInserts_; }
    // Commits every posting of the batch; raises when that fails (nothing
    // of the batch is then stored).
    void Commit();

private:
    std::string database_;
    Ptr<OdbcDb> db_;
    std::unique_ptr<Trx> trx_;
    bool statementRollback_ = true;
    bool defersInserts_ = false;
};

// Appends the text and a LF to the posting log when one is open.
void WritePostLog(const char *format, ...) VELMOR_PRINTF(1, 2);
// Opens (appending) or, with an empty path, closes the posting log.
void SetPostLog(const std::string &path);
