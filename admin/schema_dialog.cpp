/*
 * Shows the tables, views, fields and indexes of a chosen data source and changes them on
 * connections opened for one command. Choosing a data source reads its schema into schema_;
 * shownEntries_ and shownFields_ hold plain pointers into it, in the same order as the list rows,
 * so a selection is resolved by position. The commands that add or drop something read the schema
 * again afterwards, which replaces the entries behind those pointers, so they copy the names they
 * need first.
 */
#include "admin/schema_dialog.h"

#include "admin/apply_schema.h"
#include "admin/create_db.h"
#include "admin/db_edit_window.h"
#include "core/win_helpers.h"
#include "db/db_table.h"
#include "db/except_db.h"
#include "db/odbc_db.h"
#include "db/vdb_mgr.h"
#include "platform/xmsg.h"
#include "trace_net/trace.h"

namespace {

constexpr char kEditCaption[] = "Edit schema";
constexpr char kAddFieldCaption[] = "Add field";
// Every row meets it: a delete without a condition is refused below.
constexpr char kAllRows[] = "1 = 1";

// The buttons that act on a whole entry, which ShowTable switches together. Drop field is not
// among them because it also needs a selected field.
constexpr int kTableButtons[] = {kEditDbAddField, kEditDbDropTable, kEditDbDeleteRows};

// True for one or more decimal digits and nothing else: "12" passes, while "", "-1" and " 5" do
// not. It says nothing about the size of the number.
bool AllDigits(const std::string &s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

}  // namespace

// The line is for display only. A view's line carries a mark after the name, so code that needs
// the name takes it from the entry, not from the list.
std::string EntryLine(const TableBaseInfo &entry) {
    if (entry.Kind() != TableBaseInfo::kView)
        return entry.name;
    return entry.name + (entry.readProblem.empty() ? kViewMark : kUnreadableViewMark);
}

void DlgAddField::SetupWindow(DialogControls &dlg) {
    dlg.SetTextLimit(kAddFieldName, kAddFieldNameLimit);
    dlg.SetTextLimit(kAddFieldSize, 3);
    // Walks the whole range of type codes. Codes without a name give null and are left out, so
    // gaps in the numbering do no harm. OnOk turns the chosen name back into its code with
    // SqlTypeByName.
    for (int32_t code = sqltype::DefinitionText; code <= sqltype::VarChar; ++code) {
        // No type and a definition text are no types a field can be added with.
        if (code == sqltype::None || code == sqltype::DefinitionText)
            continue;
        if (const char *typeName = SqlTypeName(code))
            dlg.AddItem(kAddFieldType, typeName);
    }
}

bool DlgAddField::OnOk(DialogControls &dlg) {
    const std::string fieldName = dlg.GetText(kAddFieldName);
    const std::string typeName = dlg.GetText(kAddFieldType);
    const std::string sizeText = dlg.GetText(kAddFieldSize);
    const int32_t code = SqlTypeByName(typeName.c_str());
    std::string refusal;
    if (fieldName.empty() || fieldName.size() > kAddFieldNameLimit)
        refusal = "A field needs a name of 1 to " + std::to_string(kAddFieldNameLimit) + " characters.";
    else if (code == sqltype::None || code == sqltype::DefinitionText)
        refusal = "Choose the field's type from the list.";
    // A throwaway field of length 1 tells whether the type is declared with a length:
    // DeclaredLength is then not 0. The answer is used only once the name and type have passed.
    const Field probe("x", code, 1, nullptr);
    const bool needsSize = probe.DeclaredLength() != 0;
    int32_t value = 0;
    if (refusal.empty()) {
        // An empty size is accepted as 0 only for a type declared without a length. Any other
        // entry must be from 1 to kAddFieldMaxSize, so "0" is refused for every type. AllDigits
        // runs first because stoi would throw on text such as "abc"; the three-character limit
        // from SetupWindow keeps the number within stoi's range.
        if (sizeText.empty() && !needsSize) {
            value = 0;
        } else if (!AllDigits(sizeText) || (value = std::stoi(sizeText)) < 1 || value > kAddFieldMaxSize) {
            refusal = "The size \"" + sizeText + "\" is not a number from 1 to " + std::to_string(kAddFieldMaxSize) +
                      ".";
        }
    }
    if (!refusal.empty()) {
        layer_.ShowError(kAddFieldCaption, refusal);
        return false;
    }
    // The results are stored only after every check has passed, so a refused entry leaves name,
    // sqlType and size as they were.
    name = fieldName;
    sqlType = code;
    size = value;
    return true;
}

std::string DlgEditDb::DataSource(DialogControls &dlg) const {
    std::string name = dlg.GetText(kEditDbDataSource);
    if (name.size() > kEditDbDataSourceLimit)
        name.resize(kEditDbDataSourceLimit);
    return name;
}

// The entry behind the selected list row, or null when no row is selected or the row is out of
// range. The pointer belongs to schema_ and must not be used after LoadSchema.
const TableBaseInfo *DlgEditDb::SelectedEntry(DialogControls &dlg) const {
    const int at = dlg.Selection(kEditDbTables);
    if (at < 0 || size_t(at) >= shownEntries_.size())
        return nullptr;
    return shownEntries_[size_t(at)];
}

void DlgEditDb::SetupWindow(DialogControls &dlg) {
    dlg.SetTextLimit(kEditDbDataSource, kEditDbDataSourceLimit);
    for (const std::string &name : VdbMgr::OdbcEnvironment().DataSourceNames())
        dlg.AddItem(kEditDbDataSource, name);
    // These buttons need a data source, an entry or a field, so they stay off until a selection
    // turns them on.
    for (int id : {kEditDbApplySchema, kEditDbAddField, kEditDbDropTable, kEditDbDeleteRows, kEditDbDropField})
        dlg.Enable(id, false);
    open_.flags = FileOpenFlag::FileMustExist | FileOpenFlag::HideReadOnly;
    open_.filter = "Schema files (*.schema)|*.schema|All files|*";
    open_.defaultExt = "schema";
}

void DlgEditDb::OnSelectionChanged(DialogControls &dlg, int id) {
    switch (id) {
    case kEditDbDataSource:
        LoadSchema(dlg);
        break;
    case kEditDbTables:
        ShowTable(dlg);
        break;
    case kEditDbFields:
        // A field must be selected; ShowTable turns the button off again whenever it refills the
        // list.
        dlg.Enable(kEditDbDropField, dlg.Selection(kEditDbFields) >= 0);
        break;
    case kEditDbIndexes:
        ShowIndex(dlg);
        break;
    default:
        break;
    }
}

void DlgEditDb::OnCommand(DialogControls &dlg, int id) {
    switch (id) {
    case kEditDbApplySchema:
        CmApplySchema(dlg);
        break;
    case kEditDbAddField:
        CmAddField(dlg);
        break;
    case kEditDbDropTable:
        CmDropTable(dlg);
        break;
    case kEditDbDropField:
        CmDropField(dlg);
        break;
    case kEditDbDeleteRows:
        CmDeleteRows(dlg);
        break;
    default:
        break;
    }
}

void DlgEditDb::LoadSchema(DialogControls &dlg) {
    // Enabled even when the name turns out empty, since CmApplySchema checks for that itself and
    // asks for a data source.
    dlg.Enable(kEditDbApplySchema, true);
    const std::string name = DataSource(dlg);
    if (name.empty())
        return;
    for (int id : {kEditDbTables, kEditDbFields, kEditDbIndexes, kEditDbIndexColumns})
        dlg.ClearItems(id);
    // The pointers are dropped before schema_ is replaced below, as they would otherwise point
    // into the old schema. This also holds when the read fails and the method returns early.
    shownEntries_.clear();
    shownFields_.clear();
    for (int id : {kEditDbAddField, kEditDbDropTable, kEditDbDeleteRows, kEditDbDropField})
        dlg.Enable(id, false);
    try {
        // Read into a local first, so schema_ is assigned only from a complete read.
        DbInfo read(name.c_str());
        schema_ = std::move(read);
        schemaSource_ = name;
    } catch (const std::exception &e) {
        // Only database errors and xmsg are reported here; any other exception goes on to the
        // caller as it is.
        if (!dynamic_cast<const ExceptDb *>(&e) && !dynamic_cast<const xmsg *>(&e))
            throw;
        schema_ = DbInfo();
        schemaSource_.clear();
        ShowError(kEditCaption, "The schema of " + name + " cannot be read:", e);
        return;
    }
    std::string unreadable;
    for (const Ptr<TableBaseInfo> &t : schema_.Tables()) {
        dlg.AddItem(kEditDbTables, EntryLine(*t));
        // Pushed in step with AddItem, since SelectedEntry takes list row i to be
        // shownEntries_[i].
        shownEntries_.push_back(t.Get());
        if (!t->readProblem.empty())
            unreadable += "\n" + t->name + ": " + t->readProblem;
    }
    if (!unreadable.empty())
        layer_.ShowError(kEditCaption, "These views of " + name + " cannot be read; they are listed so that "
                                         "they can be dropped:" + unreadable);
}

void DlgEditDb::ShowTable(DialogControls &dlg) {
    const TableBaseInfo *entry = SelectedEntry(dlg);
    if (!entry)
        return;
    for (int id : {kEditDbIndexColumns, kEditDbIndexes, kEditDbFields})
        dlg.ClearItems(id);
    shownFields_.clear();
    dlg.Enable(kEditDbAddField, false);
    dlg.Enable(kEditDbDropTable, false);
    for (const Ptr<Field> &f : entry->fields) {
        dlg.AddItem(kEditDbFields, f->Describe());
        // Keeps the row's position equal to the field's index, which CmDropField uses to find the
        // name without parsing the text from Describe.
        shownFields_.push_back(f.Get());
    }
    if (entry->Kind() != TableBaseInfo::kView)
        if (const auto *table = dynamic_cast<const TableInfo *>(entry))
            for (const IndexInfo &index : table->indexes)
                dlg.AddItem(kEditDbIndexes, index.name);
    // A view takes no new field and holds no rows of its own: only
    // dropping it is offered.
    const bool view = entry->Kind() == TableBaseInfo::kView;
    // For a table all three buttons go on. For a view only Drop table does, since the test is true
    // for that id alone.
    for (int id : kTableButtons)
        dlg.Enable(id, !view || id == kEditDbDropTable);
    dlg.Enable(kEditDbDropField, false);
}

void DlgEditDb::ShowIndex(DialogControls &dlg) {
    // A missing selection gives null, and the cast passes null through, so the test below covers
    // both that case and an entry that is no TableInfo.
    const auto *table = dynamic_cast<const TableInfo *>(SelectedEntry(dlg));
    const int at = dlg.Selection(kEditDbIndexes);
    dlg.ClearItems(kEditDbIndexColumns);
    // The index list was filled in the order of table->indexes, so the row number is the index
    // into it.
    if (!table || at < 0 || size_t(at) >= table->indexes.size())
        return;
    for (const IndexColInfo &col : table->indexes[size_t(at)].columns)
        dlg.AddItem(kEditDbIndexColumns, col.name + (col.ascending ? kSortAscendingText : kSortDescendingText));
}

void DlgEditDb::ShowError(const char *caption, const std::string &what, const std::exception &e) {
    std::string text = what + " ";
    // A database error is shown with its code in front, as "(code) reason"; others give only their
    // what() text. The same text goes to the trace and to the user.
    if (const auto *db = dynamic_cast<const ExceptDb *>(&e))
        text += "(" + std::to_string(int(db->Code())) + ") " + db->Why();
    else
        text += e.what();
    VTRACE(Error, "%s", text.c_str());
    layer_.ShowError(caption, text);
}

// Reads the schema again and selects the entry called name, found by name because its position may
// have changed and the old pointers are gone. When no entry has that name, nothing is selected.
// The name must not be a reference into schema_, which LoadSchema replaces before the search.
void DlgEditDb::Reshow(DialogControls &dlg, const std::string &name) {
    LoadSchema(dlg);
    for (size_t i = 0; i < shownEntries_.size(); ++i)
        if (NameEquals(shownEntries_[i]->name, name)) {
            dlg.SetSelection(kEditDbTables, int(i));
            ShowTable(dlg);
            return;
        }
}

void DlgEditDb::CmApplySchema(DialogControls &dlg) {
    const std::string dsn = DataSource(dlg);
    if (dsn.empty()) {
        layer_.ShowMessage(kEditCaption, "Choose a data source first.");
        return;
    }
    // Suggests the file chosen last, or the sample schema the first time. The dialog hands its
    // choice back in the same member, and schemaFile_ is left alone when the user cancels.
    open_.fileName = schemaFile_.empty() ? SampleSchemaPath() : schemaFile_;
    if (!layer_.OpenFile(open_))
        return;
    schemaFile_ = open_.fileName.substr(0, 259);
    ApplySchemaFile(layer_, schemaFile_, dsn);
    LoadSchema(dlg);
}

void DlgEditDb::CmAddField(DialogControls &dlg) {
    const std::string dsn = DataSource(dlg);
    const TableBaseInfo *entry = SelectedEntry(dlg);
    if (dsn.empty() || !entry)
        return;
    // A copy, because Reshow still needs the name after LoadSchema has replaced the schema that
    // entry points into.
    const std::string table = entry->name;
    DlgAddField add(layer_);
    if (layer_.RunDialog(int(DialogId::AddField), add) != DialogResult::Ok)
        return;
    try {
        // The connection lives only inside the try block, so it is gone before Reshow reads the
        // schema, whether the change worked or failed.
        OdbcDb db(dsn);
        DbTable handle(db, table.c_str());
        Field field(add.name.c_str(), add.sqlType, add.size, "");
        handle.AddField(field);
    } catch (const ExceptDb &e) {
        ShowError("Add field failed", "The field " + add.name + " could not be added to " + table + ":", e);
    }
    Reshow(dlg, table);
}

void DlgEditDb::CmDropField(DialogControls &dlg) {
    const std::string dsn = DataSource(dlg);
    const TableBaseInfo *entry = SelectedEntry(dlg);
    const int at = dlg.Selection(kEditDbFields);
    if (dsn.empty() || !entry || at < 0 || size_t(at) >= shownFields_.size())
        return;
    const std::string table = entry->name;
    // Both names are copied before the question and the reload, and the real field name is taken
    // from the Field, not from the list text.
    const std::string field = shownFields_[size_t(at)]->Name();
    if (!layer_.AskYesNo("Drop field", "Drop the field " + field + " of " + table + "? Its values are lost."))
        return;
    try {
        OdbcDb db(dsn);
        DbTable handle(db, table.c_str());
        handle.DropField(field.c_str());
    } catch (const ExceptDb &e) {
        ShowError("Drop field failed", "The field " + field + " of " + table + " could not be dropped:", e);
    }
    Reshow(dlg, table);
}

void DlgEditDb::CmDropTable(DialogControls &dlg) {
    const std::string dsn = DataSource(dlg);
    const TableBaseInfo *entry = SelectedEntry(dlg);
    if (dsn.empty() || !entry)
        return;
    const std::string table = entry->name;
    const bool view = entry->Kind() == TableBaseInfo::kView;
    if (!layer_.AskYesNo(view ? "Drop view" : "Drop table",
                         view ? "Drop the view " + table + "?" : "Drop the table " + table + " and all its rows?"))
        return;
    try {
        OdbcDb db(dsn);
        if (view) {
            // A view is dropped by a statement of its own, with the name quoted because it goes
            // straight into the SQL text; a table goes through DbTable.
            db.DoSql(("DROP VIEW " + QuoteSqlName(table)).c_str());
        } else {
            DbTable handle(db, table.c_str());
            handle.Drop();
        }
    } catch (const ExceptDb &e) {
        ShowError("Drop failed", table + " could not be dropped:", e);
    }
    // LoadSchema and not Reshow, as there is normally no entry left to select. After a failure the
    // list is read again too, but without a selection.
    LoadSchema(dlg);
}

void DlgEditDb::CmDeleteRows(DialogControls &dlg) {
    const std::string dsn = DataSource(dlg);
    const TableBaseInfo *entry = SelectedEntry(dlg);
    if (dsn.empty() || !entry)
        return;
    const std::string table = entry->name;
    if (!layer_.AskYesNo("Delete rows", "Delete all rows of " + table + "? No triggers fire."))
        return;
    try {
        OdbcDb db(dsn);
        DbTable handle(db, table.c_str());
        // The figure reported is the difference between two counts: 4 rows before and 0 after give
        // "4 deleted, 0 left". Rows that others add in between lower it. The schema is not read
        // again, since deleting rows leaves tables and fields unchanged.
        const int32_t before = handle.RowCount();
        handle.Delete(kAllRows);
        const int32_t left = handle.RowCount();
        layer_.ShowMessage("Delete rows", "Deleted the rows of " + table + ": " + std::to_string(before - left) +
                                              " deleted, " + std::to_string(left) + " left.");
    } catch (const ExceptDb &e) {
        ShowError("Delete rows failed", "The rows of " + table + " could not be deleted:", e);
    }
}

void DbEditWindow::OnEditDb() {
    DlgEditDb dialog(layer_);
    layer_.RunDialog(int(DialogId::EditDb), dialog);
}
