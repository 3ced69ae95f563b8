// The trigger dialog and the record-key rebuild: two maintenance commands
// of the main window.
//
// The dialog lists the data sources; choosing one lists its tables and
// views, all selected. OK fires the update triggers (events 2 and 3) once
// for every record of each selected table, each record in a transaction
// of its own, so the work of triggers can be redone over existing data. A
// failure in one table is shown on the status line and the next table
// still runs.
#pragma once

#include <string>

#include "admin/window_layer.h"
#include "db/db_info.h"

class DbEditWindow;

// Control ids of dialog 505.
inline constexpr int kTriggerDataSourceCombo = 107;
inline constexpr int kTriggerTableList = 109;
inline constexpr size_t kTriggerDataSourceLimit = 31;

class DlgTriggerDb : public DialogHandler {
public:
    explicit DlgTriggerDb(DbEditWindow &window) : window_(window) {}

    void SetupWindow(DialogControls &dlg) override;
    void OnSelectionChanged(DialogControls &dlg, int id) override;
    bool OnOk(DialogControls &dlg) override;

    // Reads the chosen data source's schema and lists its entries, all
    // selected. A schema that cannot be read is shown; the list stays empty.
    void LoadTables(DialogControls &dlg);
    // Fires events 2 and 3 for every record of each selected table.
    void FireForSelectedTables(DialogControls &dlg);

    // What the last run did: records whose triggers fired, tables that
    // had some fire, tables that failed, tables without update triggers.
    size_t RecordsFired() const { return records_; }
    size_t TablesFired() const { return firedTables_; }
    size_t TablesFailed() const { return failedTables_; }
    size_t TablesWithoutTriggers() const { return quietTables_; }

private:
    // Fires the table's records; raises what reading or firing raises,
    // with currentKey_ the record it was firing for (empty while reading).
    void FireTable(class OdbcDb &db, const std::string &table);

    DbEditWindow &window_;
    DbInfo schema_;
    std::string currentKey_;
    size_t records_ = 0;
    size_t firedTables_ = 0;
    size_t failedTables_ = 0;
    size_t quietTables_ = 0;
};

// Rebuilds the record-key counter of data source `name` and shows the new
// counter; what the rebuild raises passes to the caller.
void RebuildRecordIds(DbEditWindow &window, const std::string &name);
