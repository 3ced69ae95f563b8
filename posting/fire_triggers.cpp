// Trigger firing. Each SQL text of a trigger is expanded with the values of
// one row: a field reference becomes a '?' marker whose value is bound, so
// no stored value can change what the statement does.
#include "posting/fire_triggers.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <sstream>

#include "core/datum.h"
#include "core/str_printf.h"
#include "core/user_pref.h"
#include "db/db_table.h"
#include "db/deferred_inserts.h"
#include "db/except_db.h"
#include "db/odbc_bind.h"
#include "db/odbc_db.h"
#include "db/odbc_glue.h"
#include "db/record_key_column.h"
#include "db/rrid.h"
#include "db/schema_objects.h"
#include "db/sql_types.h"
#include "platform/xmsg.h"
#include "script/script.h"
#include "script/script_context.h"
#include "script/url_arg_list.h"
#include "trace_net/trace.h"

namespace {

// Changed only by TriggerDepthGuard, so a cascade and a posting made from a script on the same
// thread add to one count.
thread_local int tDepth = 0;

// Row texts are built only when someone reads them.
bool DetailTraced() {
    return UserPref::LogFlagBits(trace_flags::kLevel) >= static_cast<unsigned>(TraceLevel::Detail);
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && NameEquals(text.substr(0, prefix.size()), prefix);
}

// The cast matters for bytes above 127: a negative char passed to std::isspace is undefined
// behaviour.
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The value a reference binds: its own type and bytes; a NULL of a
// character type is the empty text.
Ptr<FieldValueBase> ReferenceValue(const FieldValueBase &v) {
    // ExpandFieldReferences passes a NULL only for character types; it writes other NULLs into the
    // SQL itself.
    if (v.IsNull())
        return Ptr<FieldValueBase>(new FieldString(v.GetField(), ""));
    return Ptr<FieldValueBase>(new FieldValueBase(v));
}

// The row a trigger works on: values of their own, sharing the bytes, so
// reconciling names and sizes leaves the record set's row untouched.
FieldValueList CopyRow(const FieldValueList &row) {
    FieldValueList copy;
    for (const Ptr<FieldValueBase> &v : row)
        copy.Append(Ptr<FieldValueBase>(new FieldValueBase(*v)));
    return copy;
}

// The key row of a firing: one character value under the record-key name.
FieldValueList KeyRow(const std::string &key) {
    // The declared length grows with the key, so a key longer than RRID::TextLength() is not
    // described as narrower than its text.
    Field f(RecordKeyColumn, sqltype::VarChar, int32_t(std::max(RRID::TextLength(), key.size())), nullptr);
    FieldValueList row;
    row.Append(Ptr<FieldValueBase>(new FieldString(f, key.c_str())));
    return row;
}

// The empty text stands for a missing key column as well as a NULL key. Apply reads it as "no
// key": an insert then fires nothing further, and a delete or update does nothing.
std::string RowKey(const FieldValueList &row) {
    const FieldValueBase *v = FindFieldValue(row, RecordKeyColumn);
    return v && !v->IsNull() ? FieldValueText(*v) : std::string();
}

// Runs an expanded statement with its values, retried like every direct
// SQL of the tool.
void RunStatement(OdbcDb &db, const ExpandedSql &statement) {
    // The statement and its binder are created inside the call, so each try begins with a new
    // handle and new bindings.
    RetryCall(
        [&] {
            std::unique_ptr<CSTMT> st = NewStatement(db);
            ParamBinder binder;
            SQLRETURN rc = SQL_SUCCESS;
            // The first failed bind skips the remaining binds and the execution, so rc still holds
            // that failure when it is traced and raised.
            for (const Ptr<FieldValueBase> &p : statement.parameters)
                if (OdbcSucceeded(rc))
                    rc = binder.BindValue(*st, *p);
            if (OdbcSucceeded(rc))
                rc = binder.SendDataAtExecution(*st, st->ExecDirect(statement.sql.c_str()));
            VTRACE(Event, "(%d) %s", rc, TraceFoldLineBreaks(statement.sql).c_str());
            // ODBC reports SQL_NO_DATA for an update or delete that touches no row; for a trigger
            // that is a normal outcome.
            if (!OdbcSucceeded(rc) && rc != SQL_NO_DATA)
                VTHROW(ExceptOdbcDb(rc, &st->Connection(), st.get()));
        },
        kRetryTries, kRetryDelayMs);
}

void RunScriptTrigger(const TriggerInfo &t, const std::string &key) {
    // std::size counts the terminating zero, so 8 - 1 = 7 characters are cut for "script:".
    // FireTriggers has already checked the prefix, so the action is at least that long.
    const std::string_view source = std::string_view(t.action).substr(std::size(kScriptPrefix) - 1);
    VTRACE(Detail, "trigger %s script: %.*s", t.id.c_str(), int(source.size()), source.data());
    Ptr<URLArgList> variables(new URLArgList);
    variables->Set(RecordKeyColumn, MakeDatum<DatumString>(key));
    VdbContext context(variables);
    Script script;
    std::istringstream in{std::string(source)};
    Script::Compile(script, *context.GetFnTbl(), in);
    Datum result;
    // The script's result is only traced and decides nothing; a script stops the posting by
    // raising an exception.
    if (Script::Execute(script, context, result) && !result.IsA<DatumNull>())
        VTRACE(Detail, "trigger %s returned %s", t.id.c_str(), result.Text().c_str());
}

// One SQL trigger: its target table, whose fields are read when an action
// first needs them.
class SqlTrigger {
public:
    // Keeps references to the database and the trigger, so it must not outlive either;
    // FireTriggers uses it as a temporary inside its loop.
    SqlTrigger(OdbcDb &db, const TriggerInfo &t, int event) : db_(db), t_(t), event_(event), target_(db, t.target.c_str()) {}

    void Run(const FieldValueList &keyRow) {
        if (t_.select.empty())
            VTHROW(ExceptDb(-1, "Trigger '" + t_.id + "' has no select."));
        // Only the key is known at this point, so the select can refer to the record-key field by
        // name or as $field(1); other references vanish.
        const ExpandedSql select = ExpandFieldReferences(t_.select, keyRow);
        RecSet rows(db_, select.sql.c_str(), &select.parameters);
        // A reference binds the value as the database holds it.
        rows.ReadNumbersAsStored(true);
        for (; rows.HasRow(); rows.Next())
            Apply(CopyRow(rows.GetRow()));
    }

private:
    // Runs the action for one selected row. With no condition it is always the main action;
    // otherwise the condition, expanded with this row's values, picks the action when it selects a
    // row and the alternative when it does not.
    void Apply(FieldValueList row) {
        const std::string *action = &t_.action;
        if (!t_.condition.empty()) {
            const ExpandedSql condition = ExpandFieldReferences(t_.condition, row);
            bool selects;
            {
                // The inner block closes the test record set before the action starts its own work
                // on the database.
                RecSet test(db_, condition.sql.c_str(), &condition.parameters);
                selects = test.HasRow();
            }
            if (selects) {
                VTRACE(Detail, "trigger %s: the condition holds", t_.id.c_str());
            } else {
                VTRACE(Detail, "trigger %s: the condition selects nothing, alternative action", t_.id.c_str());
                action = &t_.alternative;
            }
        }
        // A condition that selects nothing, with no alternative given, ends here and leaves the
        // row without effect.
        if (action->empty())
            return;
        // Taken before ReconcileFieldTypes may change the row's names and sizes.
        const std::string key = RowKey(row);
        if (DetailTraced())
            VTRACE(Detail, "trigger %s row: %s", t_.id.c_str(), FieldAssignList(row, true).c_str());
        const char *target = t_.target.c_str();
        if (NameEquals(*action, kInsertWord)) {
            ReconcileFieldTypes(row, Fields());
            target_.Insert(row);
            if (!key.empty())
                FireTriggers(db_, target, key.c_str(), int(TriggerEvent::AfterInsert));
        } else if (NameEquals(*action, kDeleteWord)) {
            // Without a key there is no single target row to name, so the row is skipped and no
            // trigger fires.
            if (key.empty())
                return;
            // Fires while the target row still exists, so those triggers can still select it.
            FireTriggers(db_, target, key.c_str(), int(TriggerEvent::BeforeDelete));
            // Must come before the Delete call, because KeyCondition also fills keySql_, which
            // that call passes on.
            const FieldValueList condition = KeyCondition(key);
            target_.Delete(keySql_.c_str(), &condition);
        } else if (NameEquals(*action, kUpdateWord)) {
            if (key.empty())
                return;
            FireTriggers(db_, target, key.c_str(), int(TriggerEvent::BeforeUpdate));
            ReconcileFieldTypes(row, Fields());
            const FieldValueList condition = KeyCondition(key);
            target_.Update(row, keySql_.c_str(), &condition);
            FireTriggers(db_, target, key.c_str(), int(TriggerEvent::AfterUpdate));
        } else {
            // A free statement does not say which kind of change it makes, so the target's
            // triggers fire for this trigger's own event: ahead of the statement for events 0 and
            // 2, after it for 1 and 3. A trigger whose target is its own table can thus fire
            // itself again, until TriggerDepthGuard raises.
            const bool before = event_ == int(TriggerEvent::BeforeDelete) || event_ == int(TriggerEvent::BeforeUpdate);
            if (before)
                FireTriggers(db_, target, key.c_str(), event_);
            RunStatement(db_, ExpandFieldReferences(*action, row));
            if (!before)
                FireTriggers(db_, target, key.c_str(), event_);
        }
    }

    const FieldList &Fields() {
        // Read at most once per SqlTrigger, so all rows of the select share one list.
        if (!fields_)
            fields_ = target_.GetFields();
        return *fields_;
    }

    // The bound key condition on the target's own record-key column.
    FieldValueList KeyCondition(const std::string &key) {
        const Field *column = Fields().Find(RecordKeyColumn);
        if (!column)
            VTHROW(ExceptDb(-1, "Trigger '" + t_.id + "': target table '" + t_.target +
                                    "' has no record-key column " + RecordKeyColumn + "."));
        // A column name cannot be bound, so it is quoted in the catalogue's spelling; the key is
        // the value for the '?'.
        keySql_ = QuoteSqlName(column->Name()) + " = ?";
        return KeyRow(key);
    }

    OdbcDb &db_;
    const TriggerInfo &t_;
    int event_;
    DbTable target_;
    std::optional<FieldList> fields_;
    // Empty until KeyCondition sets it; cascades build their own SqlTrigger and so do not disturb
    // it.
    std::string keySql_;
};

}  // namespace

int TriggerDepth() noexcept { return tDepth; }

// Tests before counting: with 32 levels open the 33rd raises. A constructor that throws gets no
// destructor call, so the count must not have been raised by then.
TriggerDepthGuard::TriggerDepthGuard(const char *table, int event) {
    if (tDepth >= kTriggerDepthLimit)
        VTHROW(ExceptDb(-1, StrPrintf("Triggers nest deeper than %d levels at table '%s', event %d: a trigger "
                                      "fires itself again and again.",
                                      kTriggerDepthLimit, table ? table : "", event)));
    ++tDepth;
}

TriggerDepthGuard::~TriggerDepthGuard() { --tDepth; }

// Copies the text one character at a time and replaces each reference. "A = $field(Name)" becomes
// "A = ?" with the value of Name as the first parameter.
ExpandedSql ExpandFieldReferences(std::string_view text, const FieldValueList &row) {
    ExpandedSql out;
    out.sql.reserve(text.size());
    const std::string_view marker = kFieldMarker;
    size_t i = 0;
    while (i < text.size()) {
        if (!StartsWithIgnoringCase(text.substr(i), marker)) {
            out.sql += text[i++];
            continue;
        }
        i += marker.size();
        while (i < text.size() && IsBlank(text[i]))
            ++i;
        // For example "$field + 1" becomes "+ 1".
        if (i >= text.size() || text[i] != '(')
            continue;  // the marker and its blanks are dropped
        ++i;
        while (i < text.size() && IsBlank(text[i]))
            ++i;
        const size_t start = i;
        while (i < text.size() && i - start < kFieldReferenceNameMax && !IsBlank(text[i]) && text[i] != ')')
            ++i;
        const std::string_view name = text.substr(start, i - start);
        while (i < text.size() && IsBlank(text[i]))
            ++i;
        // The closing bracket is optional, so "$field(Name" at the end of the text still counts as
        // a reference.
        if (i < text.size() && text[i] == ')')
            ++i;
        const FieldValueBase *v = FindFieldValue(row, name);
        // The name is tried first, so a column really named "2" wins over the second position.
        if (!v && !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            size_t n = 0;
            // The cap of one past the row's size keeps long digit strings from overflowing. With 3
            // fields, "12" gives 1, then min(12, 4) = 4, which is out of range; "0" fails the
            // lower bound, and "2" reads row[1].
            for (char c : name)
                n = std::min<size_t>(n * 10 + size_t(c - '0'), row.size() + 1);
            if (n >= 1 && n <= row.size())
                v = row[n - 1].Get();
        }
        if (!v)
            continue;  // a field the row lacks: the reference vanishes
        // The word NULL goes in without a parameter, so the markers and the values still match in
        // number.
        if (v->IsNull() && !IsCharSqlType(v->GetField().SqlType())) {
            out.sql += "NULL";
            continue;
        }
        // Marker and value are added together; the parameters are bound by position, so their
        // order must be that of the markers.
        out.sql += '?';
        out.parameters.Append(ReferenceValue(*v));
    }
    return out;
}

void FireTriggers(VelmorDb &database, const char *table, const char *key, int event) {
    // Taken before anything is read, and given back on every way out, including an exception.
    TriggerDepthGuard depth(table, event);
    const TriggerList triggers = GetTriggers(database, table, event);
    // A table without triggers leaves before the held-back rows are sent, so plain bulk inserts go
    // on being deferred.
    if (triggers.empty())
        return;
    auto *db = dynamic_cast<OdbcDb *>(&database);
    if (!db)
        return;
    // Rows held back go before the triggers, which read what was posted
    // and may commit work elsewhere; trigger work holds nothing back.
    if (db->Connection().Deferred())
        SendHeldBackRows(db->Connection());
    // Lives to the end of the function and so covers every trigger below with its cascades.
    DeferralPause pause;
    const std::string recordKey = key ? key : "";
    const FieldValueList keyRow = KeyRow(recordKey);
    VTRACE(Detail, "%zu triggers for event %d of table %s, key %s", triggers.size(), event, table ? table : "",
           recordKey.c_str());
    for (const Ptr<TriggerInfo> &t : triggers) {
        VTRACE(Detail, "trigger %s: target %s, select %s, action %.200s", t->id.c_str(), t->target.c_str(),
               t->select.c_str(), t->action.c_str());
        if (StartsWithIgnoringCase(t->action, kScriptPrefix)) {
            // Scripts are skipped when there is no key, while an SQL trigger still runs with the
            // empty text bound as its key.
            if (!recordKey.empty())
                RunScriptTrigger(*t, recordKey);
        } else {
            SqlTrigger(*db, *t, event).Run(keyRow);
        }
    }
}
