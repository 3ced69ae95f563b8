// The scripted window layer: runs the tool's commands without a display.
// Answers come from a queue the test fills beforehand (input texts, file
// choices, YES/NO answers, and what the operator does inside each dialog);
// everything shown is recorded in order. Dialogs are built from the same XRC
// resources as on screen, so a handler that uses a control the resource
// lacks fails here as it would there.
//
// A service called with no fitting answer at the head of the queue records a
// fault and answers Cancel (NO for a question); tests check Faults() is
// empty. While the layer exists it is the platform's message-box sink.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "admin/window_layer.h"

enum class ShownKind { Status, Message, Question, Input, FileOpen, FileSave, Dialog };

struct Shown {
    ShownKind kind;
    std::string caption;  // caption, title; the dialog's resource number as text
    std::string text;     // text, prompt; the file dialog's proposed name
    bool error = false;   // a message shown as an error
};

enum class ControlKind { Label, Edit, Combo, List, Button };

// One running dialog: the handler's DialogControls plus the operator's
// actions for the test's script.
class ScriptedDialog : public DialogControls {
public:
    ScriptedDialog(int resourceId, std::string path, DialogHandler &handler);

    // Operator actions. Acting on a missing, disabled or unfitting control,
    // or after the dialog closed, raises xmsg: a test that does so is wrong.
    void Type(int id, std::string_view text);  // cut to the text limit, as typing is
    void Choose(int id, int index);             // selects one item and reports the choice
    void ChooseItems(int id, const std::vector<int> &indices);  // multiple-selection lists
    void Click(int id);
    bool PressOk();  // true when the handler let the dialog close
    void PressCancel();

    bool Closed() const { return result_.has_value(); }
    std::optional<DialogResult> Result() const { return result_; }
    bool HasControl(int id) const { return controls_.count(id) != 0; }
    size_t TextLimit(int id) const;

    // DialogControls
    int ResourceId() const override { return resourceId_; }
    std::string GetText(int id) const override;
    void SetText(int id, std::string_view text) override;
    void SetTextLimit(int id, size_t maxBytes) override;
    void ClearItems(int id) override;
    int AddItem(int id, std::string_view text) override;
    int ItemCount(int id) const override;
    std::string ItemText(int id, int index) const override;
    int Selection(int id) const override;
    void SetSelection(int id, int index) override;
    std::vector<int> Selections(int id) const override;
    void SelectRange(int id, int first, int last, bool select) override;
    void Enable(int id, bool on) override;
    bool IsEnabled(int id) const override;

private:
    struct Control {
        ControlKind kind = ControlKind::Label;
        bool multiple = false;
        bool enabled = true;
        size_t limit = 0;
        std::string text;
        std::vector<std::string> items;
        std::vector<bool> selected;
    };

    const Control &Find(int id, std::initializer_list<ControlKind> kinds) const;
    Control &Find(int id, std::initializer_list<ControlKind> kinds);
    Control &Operable(int id, std::initializer_list<ControlKind> kinds);
    [[noreturn]] void Fail(int id, const std::string &why) const;

    int resourceId_;
    std::string path_;
    DialogHandler &handler_;
    bool hasOk_ = false;
    std::map<int, Control> controls_;
    std::optional<DialogResult> result_;
};

class ScriptedWindowLayer : public WindowLayer {
public:
    using DialogScript = std::function<void(ScriptedDialog &)>;

    ScriptedWindowLayer();
    ~ScriptedWindowLayer() override;
    ScriptedWindowLayer(const ScriptedWindowLayer &) = delete;
    ScriptedWindowLayer &operator=(const ScriptedWindowLayer &) = delete;

    // Queue answers, taken in order as the services are called.
    void AnswerInput(std::string text);
    void CancelInput();
    // File answers serve the open and the save dialog alike.
    void AnswerFile(std::string path);
    // The operator keeps the file the dialog proposes.
    void KeepProposedFile();
    void CancelFile();
    void AnswerYesNo(bool yes);
    // What the operator does in the next dialog, which must be resourceId.
    // A script that leaves the dialog open ends it with Cancel (a fault).
    void ScriptDialog(int resourceId, DialogScript script);

    // What the operator does while a command runs: the real layer runs the
    // event loop at each status line a busy command shows, so here `action`
    // runs there, with the line shown (a close asked for, a second command).
    void WhileBusy(std::function<void(const std::string &status)> action) { whileBusy_ = std::move(action); }
    bool Busy() const { return busy_; }

    const std::vector<Shown> &ShownItems() const { return shown_; }
    std::vector<std::string> Texts(ShownKind kind) const;
    std::vector<std::string> StatusLines() const { return Texts(ShownKind::Status); }
    std::vector<std::string> Messages() const { return Texts(ShownKind::Message); }
    const std::vector<std::string> &Faults() const { return faults_; }
    size_t PendingAnswers() const { return answers_.size(); }
    // The last dialog started, with its controls as its handler left them.
    const ScriptedDialog *LastDialog() const { return dialogs_.empty() ? nullptr : dialogs_.back().get(); }

    // WindowLayer
    void ShowStatus(std::string_view text) override;
    bool InputText(std::string_view title, std::string_view prompt, std::string &text, size_t bufferSize) override;
    bool OpenFile(FileOpenRecord &record) override;
    bool SaveFile(FileOpenRecord &record) override;
    DialogResult RunDialog(int resourceId, DialogHandler &handler) override;
    void ShowMessage(std::string_view caption, std::string_view text) override;
    void ShowError(std::string_view caption, std::string_view text) override;
    bool AskYesNo(std::string_view caption, std::string_view text) override;
    void SetBusy(bool busy) override { busy_ = busy; }

private:
    enum class AnswerKind { Input, File, YesNo, Dialog };
    struct Answer {
        AnswerKind kind = AnswerKind::Input;
        bool ok = true;
        std::string text;
        int resourceId = 0;
        DialogScript script;
        bool keepProposed = false;
    };

    void Queue(AnswerKind kind, bool ok, std::string text = {}, int resourceId = 0, DialogScript script = {});
    std::optional<Answer> Take(AnswerKind kind, const std::string &what);
    bool AnswerFileDialog(ShownKind kind, FileOpenRecord &record);

    std::deque<Answer> answers_;
    std::vector<Shown> shown_;
    std::vector<std::string> faults_;
    std::vector<std::unique_ptr<ScriptedDialog>> dialogs_;  // kept: nested dialogs refer to outer ones
    MessageBoxSink previousSink_;
    std::function<void(const std::string &)> whileBusy_;
    bool busy_ = false;
    bool inWhileBusy_ = false;
};
