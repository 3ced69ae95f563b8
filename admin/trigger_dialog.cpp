/*
 * Runs the update triggers of existing records table by table, and rebuilds a data source's record
 * keys after asking for its name. Choosing a data source fills the table list through LoadTables;
 * OK passes the selection to FireForSelectedTables, which opens one connection and calls FireTable
 * for each table in turn. FireTable leaves the record it was working on in currentKey_ when it
 * raises, and the caller reads it there to word the failure. The four counters start from zero on
 * each run and feed the closing status line.
 */
#include "admin/trigger_dialog.h"

#include <chrono>
#include <memory>
#include <vector>

#include "admin/db_edit_window.h"
#include "core/win_helpers.h"
#include "db/db_table.h"
#include "db/except_db.h"
#include "db/field.h"
#include "db/odbc_db.h"
#include "db/record_key_column.h"
#include "db/rrid.h"
#include "db/vdb_mgr.h"
#include "platform/xmsg.h"
#include "posting/fire_triggers.h"
#include "trace_net/trace.h"

namespace {

// One byte more than kTriggerDataSourceLimit: a 32-byte buffer holds a name of at most 31 bytes.
constexpr size_t kDsnBufferSize = 32;
constexpr char kDefaultDsn[] = "VelmorSample";
constexpr char kRebuildTitle[] = "Rebuild record keys";

using Clock = std::chrono::steady_clock;
// Per-record status lines at most this often; every table line is shown.
constexpr auto kStatusInterval = std::chrono::milliseconds(100);

// The combo's own limit counts characters, so a name with multi-byte characters can exceed 31
// bytes; the cut here keeps the bound in bytes.
std::string ChosenDataSource(DialogControls &dlg) {
    std::string name = dlg.GetText(kTriggerDataSourceCombo);
    if (name.size() > kTriggerDataSourceLimit)
        name.resize(kTriggerDataSourceLimit);
    return name;
}

}  // namespace

void DlgTriggerDb::SetupWindow(DialogControls &dlg) {
    dlg.SetTextLimit(kTriggerDataSourceCombo, kTriggerDataSourceLimit);
    // Adding items raises no selection event, so no schema is read until the operator chooses a
    // data source.
    for (const std::string &name : VdbMgr::OdbcEnvironment().DataSourceNames())
        dlg.AddItem(kTriggerDataSourceCombo, name);
}

void DlgTriggerDb::OnSelectionChanged(DialogControls &dlg, int id) {
    if (id == kTriggerDataSourceCombo)
        LoadTables(dlg);
}

bool DlgTriggerDb::OnOk(DialogControls &dlg) {
    FireForSelectedTables(dlg);
    // The dialog closes even when tables failed; failures are reported by status line and trace,
    // not by keeping it open.
    return true;
}

void DlgTriggerDb::LoadTables(DialogControls &dlg) {
    const std::string name = ChosenDataSource(dlg);
    if (name.empty())
        return;
    dlg.ClearItems(kTriggerTableList);
    // List and schema are emptied before the read, so a failure cannot leave the previous data
    // source's tables on offer under the new name.
    schema_ = DbInfo();
    try {
        DbInfo read(name.c_str());
        schema_ = std::move(read);
    } catch (const ExceptDb &e) {
        // Shown here rather than raised, because an exception leaving a handler would end the
        // dialog; the operator can choose another data source instead.
        window_.Layer().ShowError(kMessageBoxCaption, "The tables of " + name + " cannot be read: " + e.Why());
        return;
    }
    for (const Ptr<TableBaseInfo> &t : schema_.Tables()) {
        const int last = dlg.AddItem(kTriggerTableList, t->name);
        // Selects everything from the first item to the one just added: after the third table the
        // range is 0 to 2.
        dlg.SelectRange(kTriggerTableList, 0, last, true);
    }
}

void DlgTriggerDb::FireTable(OdbcDb &db, const std::string &table) {
    WindowLayer *status = window_.StatusTarget();
    currentKey_.clear();
    // A table without update triggers has nothing to fire: its records are
    // not read, and not counted as fired.
    if (GetTriggers(db, table.c_str(), int(TriggerEvent::BeforeUpdate)).empty() &&
        GetTriggers(db, table.c_str(), int(TriggerEvent::AfterUpdate)).empty()) {
        ++quietTables_;
        DbEditWindow::SetStatusText(status, "Table %s has no update triggers", table.c_str());
        return;
    }
    // The keys are read first and the record set closed: each record's
    // commit would end a server cursor still open on the connection.
    std::vector<std::string> keys;
    {
        const std::string select = "SELECT * FROM " + QuoteSqlName(table);
        RecSet rows(db, select.c_str());
        for (; rows.HasRow(); rows.Next()) {
            const FieldValueBase *key = FindFieldValue(rows.GetRow(), RecordKeyColumn);
            // Records without a key column or with a null key are skipped, as FireTriggers
            // addresses a record by its key.
            if (key && !key->IsNull())
                keys.push_back(FieldValueText(*key));
        }
    }
    // Set one interval back so that the first record's status line appears at once.
    auto last = Clock::now() - kStatusInterval;
    for (size_t i = 0; i < keys.size(); ++i) {
        const std::string &key = keys[i];
        // The last record is shown whatever the interval, so the display ends on the full count,
        // such as 250 of 250.
        if (Clock::now() - last >= kStatusInterval || i + 1 == keys.size()) {
            DbEditWindow::SetStatusText(status, "Table %s: record %s (%zu of %zu)", table.c_str(), key.c_str(),
                                        i + 1, keys.size());
            last = Clock::now();
        }
        // One transaction per record: a failing trigger takes back that
        // record's trigger work only.
        currentKey_ = key;
        // The transaction opens before the first event and commits after the second, so both
        // events' work for a record stands or falls together.
        Trx trx(db);
        FireTriggers(db, table.c_str(), key.c_str(), int(TriggerEvent::BeforeUpdate));
        FireTriggers(db, table.c_str(), key.c_str(), int(TriggerEvent::AfterUpdate));
        trx.Commit();
        ++records_;
        // Counted after the first commit, so a table whose second record fails counts as fired and
        // as failed, with one record added to records_.
        if (i == 0)
            ++firedTables_;
    }
    currentKey_.clear();
}

void DlgTriggerDb::FireForSelectedTables(DialogControls &dlg) {
    WindowLayer *status = window_.StatusTarget();
    records_ = firedTables_ = failedTables_ = quietTables_ = 0;
    const std::string name = ChosenDataSource(dlg);
    if (name.empty())
        return;
    const std::vector<int> chosen = dlg.Selections(kTriggerTableList);
    // Triggers edited since they were last read are the ones to run.
    ClearTriggerCache();
    // Opened outside the try below: a failed connection concerns every table, so it ends the
    // dialog and reaches the command that ran it.
    OdbcDb db(name);
    for (int index : chosen) {
        const std::string table = dlg.ItemText(kTriggerTableList, index);
        DbEditWindow::SetStatusText(status, "Firing the update triggers of table %s", table.c_str());
        try {
            FireTable(db, table);
        } catch (const std::exception &e) {
            const auto *dbError = dynamic_cast<const ExceptDb *>(&e);
            // A script trigger's error ends its table's run as a database
            // error does; the other tables still run.
            if (!dbError && !dynamic_cast<const xmsg *>(&e))
                throw;
            // Records committed before the failure stay committed and counted; only the rest of
            // this table is given up.
            ++failedTables_;
            const std::string at = currentKey_.empty() ? std::string() : " at record " + currentKey_;
            // For a database error with code 7 at record 12, the line reads "failed at record 12
            // (7): " and the reason; a script error has no code.
            const std::string why = dbError ? " (" + std::to_string(int(dbError->Code())) + "): " + dbError->Why()
                                            : std::string(": ") + e.what();
            VTRACE(Error, "firing the triggers of table %s failed%s%s", table.c_str(), at.c_str(), why.c_str());
            DbEditWindow::SetStatusText(status, "Table %s failed%s%s", table.c_str(), at.c_str(), why.c_str());
        }
    }
    DbEditWindow::SetStatusText(status,
                                "Update triggers fired for %zu records of %zu tables; %zu tables failed; %zu tables "
                                "have no update triggers",
                                records_, firedTables_, failedTables_, quietTables_);
}

// The message box appears only after a successful rebuild, as an exception from connecting or
// rebuilding leaves before it.
void RebuildRecordIds(DbEditWindow &window, const std::string &name) {
    DbEditWindow::SetStatusText(window.StatusTarget(), "Rebuilding the record keys of %s", name.c_str());
    OdbcDb db(name);
    const RRIDRebuildReport report = RRID::RebuildFromDb(db);
    const std::string text = "Record keys of " + name + " rebuilt: " + report.Describe();
    DbEditWindow::SetStatusText(window.StatusTarget(), "%s", text.c_str());
    window.Layer().ShowMessage(kRebuildTitle, text);
}

void DbEditWindow::OnTriggerDb() {
    DlgTriggerDb dialog(*this);
    // The result is not needed: the firing has already happened inside OnOk when RunDialog
    // returns.
    layer_.RunDialog(int(DialogId::TriggerDb), dialog);
}

void DbEditWindow::OnRebuildIds() {
    std::string name = kDefaultDsn;
    if (!layer_.InputText(kRebuildTitle, "Data source whose record-key blocks to rebuild:", name, kDsnBufferSize))
        return;
    RebuildRecordIds(*this, name);
}
