// The schema dialog: browse the tables, views, fields and indexes of one
// data source and change them (apply a schema file, add or drop a field,
// drop a table or view, delete all rows of a table). Every change but
// deleting rows reads the schema again, so the lists show the data source
// as it now is.
#pragma once

#include <string>
#include <vector>

#include "admin/window_layer.h"
#include "db/db_info.h"

// Control ids of dialog 503.
enum EditDbControl : int {
    kEditDbDataSource = 107,
    kEditDbApplySchema = 108,
    kEditDbTables = 109,
    kEditDbAddField = 110,
    kEditDbDropTable = 111,
    kEditDbFields = 112,
    kEditDbIndexes = 113,
    kEditDbIndexColumns = 114,
    kEditDbDropField = 115,
    kEditDbDeleteRows = 116,
};
inline constexpr size_t kEditDbDataSourceLimit = 31;

// Control ids of dialog 504.
enum AddFieldControl : int { kAddFieldType = 101, kAddFieldName = 102, kAddFieldSize = 103 };
inline constexpr size_t kAddFieldNameLimit = 79;
inline constexpr int32_t kAddFieldMaxSize = 255;

// The texts after an index column in the index column list.
inline constexpr char kSortAscendingText[] = " (ascending)";
inline constexpr char kSortDescendingText[] = " (descending)";

// A view's line in the table list carries one of these after its name, so
// tables and views are told apart.
inline constexpr char kViewMark[] = " (view)";
inline constexpr char kUnreadableViewMark[] = " (view, cannot be read)";
// The line of a table list entry.
std::string EntryLine(const TableBaseInfo &entry);

class DlgAddField : public DialogHandler {
public:
    explicit DlgAddField(WindowLayer &layer) : layer_(layer) {}

    void SetupWindow(DialogControls &dlg) override;
    bool OnOk(DialogControls &dlg) override;

    std::string name;
    int32_t sqlType = 0;
    int32_t size = 0;

private:
    WindowLayer &layer_;
};

class DlgEditDb : public DialogHandler {
public:
    explicit DlgEditDb(WindowLayer &layer) : layer_(layer) {}

    void SetupWindow(DialogControls &dlg) override;
    void OnCommand(DialogControls &dlg, int id) override;
    void OnSelectionChanged(DialogControls &dlg, int id) override;

    void LoadSchema(DialogControls &dlg);
    void ShowTable(DialogControls &dlg);
    void ShowIndex(DialogControls &dlg);
    void CmApplySchema(DialogControls &dlg);
    void CmAddField(DialogControls &dlg);
    void CmDropField(DialogControls &dlg);
    void CmDropTable(DialogControls &dlg);
    void CmDeleteRows(DialogControls &dlg);

    const DbInfo &Schema() const { return schema_; }

private:
    std::string DataSource(DialogControls &dlg) const;
    // The entry behind the selected line of the table list, or null.
    const TableBaseInfo *SelectedEntry(DialogControls &dlg) const;
    // Reads the schema again and shows the table `name` (when still there).
    void Reshow(DialogControls &dlg, const std::string &name);
    void ShowError(const char *caption, const std::string &what, const std::exception &e);

    WindowLayer &layer_;
    FileOpenRecord open_;
    std::string schemaFile_;
    DbInfo schema_;
    std::string schemaSource_;  // the data source schema_ was read from
    // What each line of the table and field lists stands for.
    std::vector<const TableBaseInfo *> shownEntries_;
    std::vector<const Field *> shownFields_;
};
