// The window layer: the few services the tool's commands need of a window
// system, as one interface. The real tool runs on the wxWidgets layer
// (admin/wx); tests run the same commands on the scripted layer
// (admin/scripted), which answers from a queue and records what was shown.
// Nothing that includes this header depends on a toolkit.
//
// Texts are bytes (UTF-8 passes through). Buffer sizes are those of the
// commands' text buffers: a text fits a buffer of size n when it holds at
// most n - 1 bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/message_box.h"

enum class DialogResult { Ok, Cancel };

// Flags of the file-open dialog record.
enum class FileOpenFlag : unsigned {
    None = 0,
    FileMustExist = 1u << 0,
    HideReadOnly = 1u << 1,  // no read-only box; GTK's dialog has none anyway
};
constexpr FileOpenFlag operator|(FileOpenFlag a, FileOpenFlag b) {
    return FileOpenFlag(unsigned(a) | unsigned(b));
}
constexpr bool HasFlag(FileOpenFlag set, FileOpenFlag f) { return (unsigned(set) & unsigned(f)) != 0; }

// The record a file-open dialog runs over. Its owner keeps it between runs,
// so the next run starts from the last choice.
struct FileOpenRecord {
    std::string fileName;    // in: the proposed file; out: the chosen path
    FileOpenFlag flags = FileOpenFlag::None;
    std::string filter;      // "Dump files (*.dmp)|*.dmp|All files|*"
    std::string defaultExt;  // without the dot; added when the name has none
    std::string initialDir;  // empty: the folder of fileName
    size_t bufferSize = 260; // the chosen path must fit it
};

// The path a file-open dialog answers for the operator's choice `path`: the
// record's default extension is added to a name that has none, unless a
// file of that name exists as chosen. The file the operator picked is the
// file opened, also one named without an extension.
std::string WithDefaultExtension(const FileOpenRecord &record, std::string path);

// A running modal dialog seen from its handler: its controls by the
// resource's control ids. An id the resource lacks, or a control of the
// wrong kind for the call, raises xmsg naming the dialog and the id.
class DialogControls {
public:
    virtual ~DialogControls() = default;

    virtual int ResourceId() const = 0;

    // Edit fields, and the edit part of combo boxes.
    virtual std::string GetText(int id) const = 0;
    virtual void SetText(int id, std::string_view text) = 0;
    // The most the operator may type; 0 lifts the limit. The toolkit counts
    // characters, which are bytes for the ASCII of names; a handler that
    // needs a byte bound on other text checks what it reads.
    virtual void SetTextLimit(int id, size_t maxBytes) = 0;

    // List boxes and the lists of combo boxes. Items keep the order in
    // which they were added; indices count from 0.
    virtual void ClearItems(int id) = 0;
    virtual int AddItem(int id, std::string_view text) = 0;  // the new index
    virtual int ItemCount(int id) const = 0;
    virtual std::string ItemText(int id, int index) const = 0;
    // The selected item, -1 when none (single-selection lists, combos).
    virtual int Selection(int id) const = 0;
    // Selects one item (-1: none). Like every call here it raises no event.
    virtual void SetSelection(int id, int index) = 0;
    // Multiple-selection lists: the selected indices in ascending order,
    // and selecting or deselecting the items first..last (both included,
    // cut to the list).
    virtual std::vector<int> Selections(int id) const = 0;
    virtual void SelectRange(int id, int first, int last, bool select) = 0;

    // Any control.
    virtual void Enable(int id, bool on) = 0;
    virtual bool IsEnabled(int id) const = 0;
};

// The code of one dialog. The layer calls it on the operator's actions;
// whatever it raises ends the dialog with Cancel and passes out of
// WindowLayer::RunDialog to the command (never through toolkit frames).
class DialogHandler {
public:
    virtual ~DialogHandler() = default;
    // The controls exist, the dialog is not shown yet.
    virtual void SetupWindow(DialogControls &dlg) {}
    // A button other than OK and Cancel was pressed.
    virtual void OnCommand(DialogControls &dlg, int id) {}
    // The operator chose an item of a list box or combo box.
    virtual void OnSelectionChanged(DialogControls &dlg, int id) {}
    // OK was pressed: true closes the dialog with Ok, false keeps it open.
    virtual bool OnOk(DialogControls &dlg) { return true; }
};

class WindowLayer {
public:
    virtual ~WindowLayer() = default;

    // 1. The main window's status line, painted before this returns (a
    // command holds the event loop while it runs).
    virtual void ShowStatus(std::string_view text) = 0;

    // 2. A modal single-line input dialog. `text` brings the initial text
    // and takes the answer on OK; the answer fits bufferSize. False on
    // Cancel, and `text` is then unchanged.
    virtual bool InputText(std::string_view title, std::string_view prompt, std::string &text,
                           size_t bufferSize) = 0;

    // 3. A modal file-open dialog over the record; false on Cancel.
    virtual bool OpenFile(FileOpenRecord &record) = 0;
    // The save dialog over the same record: the operator may name a file
    // that does not exist yet. It asks nothing about a file that exists;
    // the command that writes it does.
    virtual bool SaveFile(FileOpenRecord &record) = 0;

    // 4. The modal dialog of a dialog resource (an XRC file named by its
    // number) run with the handler's code.
    virtual DialogResult RunDialog(int resourceId, DialogHandler &handler) = 0;

    // 5. Message boxes: a text with an OK button, and a YES/NO question
    // (true for YES). Owned by the topmost window of the tool. ShowError is
    // the box of a failure: the same with the error icon.
    virtual void ShowMessage(std::string_view caption, std::string_view text) = 0;
    virtual void ShowError(std::string_view caption, std::string_view text) = 0;
    virtual bool AskYesNo(std::string_view caption, std::string_view text) = 0;

    // A command starts (true) or has ended (false). While one runs, the
    // layer keeps the window painted at each status line, shows the
    // commands as unavailable and lets none of them start; a close asked
    // for meanwhile goes to DbEditWindow::CloseRequested.
    virtual void SetBusy(bool busy) = 0;
};

// A message-box sink that shows the platform layer's boxes (MessageBoxPrintf
// and friends) through a window layer; the layer must outlive the sink.
MessageBoxSink MessageBoxSinkFor(WindowLayer &layer);
