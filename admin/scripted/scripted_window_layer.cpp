#include "admin/scripted/scripted_window_layer.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "admin/resource_folder.h"
#include "platform/xmsg.h"

namespace {
std::string ReadWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        VTHROW(xmsg("Dialog resource file " + path + " cannot be read."));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The value of attribute `name` inside one tag's text, if present.
std::optional<std::string> Attribute(std::string_view tag, std::string_view name) {
    std::string key = std::string(name) + "=\"";
    for (size_t at = tag.find(key); at != std::string_view::npos; at = tag.find(key, at + 1)) {
        // The key may be the tail of a longer attribute name: a search for name also hits
        // classname. Only a hit after white space counts, and the search moves on from any other.
        if (at > 0 && tag[at - 1] != ' ' && tag[at - 1] != '\t' && tag[at - 1] != '\n')
            continue;
        size_t begin = at + key.size();
        size_t end = tag.find('"', begin);
        if (end == std::string_view::npos)
            return std::nullopt;
        return std::string(tag.substr(begin, end - begin));
    }
    return std::nullopt;
}

// The whole name must be a number: "107" gives 107, while "wxID_OK", "107a" and an empty name give
// nothing.
std::optional<int> ControlNumber(const std::string &name) {
    int value = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), value);
    if (ec != std::errc() || end != name.data() + name.size())
        return std::nullopt;
    return value;
}

// A class not listed here gets no control, so a handler or script that uses such an object's id
// fails in Find.
std::optional<ControlKind> KindOfClass(const std::string &cls) {
    if (cls == "wxStaticText")
        return ControlKind::Label;
    if (cls == "wxTextCtrl")
        return ControlKind::Edit;
    if (cls == "wxComboBox" || cls == "wxChoice")
        return ControlKind::Combo;
    if (cls == "wxListBox")
        return ControlKind::List;
    if (cls == "wxButton")
        return ControlKind::Button;
    return std::nullopt;
}

// Decodes in a single pass and steps over each entity it replaces, so a decoded ampersand never
// starts another entity. An ampersand that begins none of the five is copied as it stands.
std::string DecodeXml(std::string_view text) {
    static const std::pair<std::string_view, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto &[name, ch] : entities)
            if (text.substr(i, name.size()) == name) {
                out += ch;
                i += name.size();
                replaced = true;
                break;
            }
        if (!replaced)
            out += text[i++];
    }
    return out;
}

// A label as the operator reads it: in XRC "__" is an underscore and a
// single '_' marks the mnemonic, which shows as no character.
std::string LabelText(std::string_view xrc) {
    // "Save__as _now" becomes "Save_as now": the pair yields one underscore and skips its second
    // half, the single one yields nothing.
    std::string out;
    for (size_t i = 0; i < xrc.size(); ++i) {
        if (xrc[i] != '_')
            out += xrc[i];
        else if (i + 1 < xrc.size() && xrc[i + 1] == '_')
            out += xrc[i++];
    }
    return out;
}

// The text of child element <tag> of the object whose own part runs over
// [begin, end) of the resource.
std::optional<std::string> ChildText(const std::string &xrc, size_t begin, size_t end, const std::string &tag) {
    std::string open = "<" + tag + ">", close = "</" + tag + ">";
    size_t at = xrc.find(open, begin);
    // A hit at or past end belongs to a later object, so this object simply lacks the property.
    if (at == std::string::npos || at >= end)
        return std::nullopt;
    at += open.size();
    size_t stop = xrc.find(close, at);
    if (stop == std::string::npos)
        return std::nullopt;
    return DecodeXml(std::string_view(xrc).substr(at, stop - at));
}

std::string KindName(ControlKind kind) {
    switch (kind) {
    case ControlKind::Label: return "label";
    case ControlKind::Edit: return "edit field";
    case ControlKind::Combo: return "combo box";
    case ControlKind::List: return "list box";
    case ControlKind::Button: return "button";
    }
    return "control";
}
}  // namespace

// Scans the resource as text, object by object, and records a control for each one with a numeric
// name and a known class. Raises when the file cannot be read or holds no wxDialog named by the
// resource id.
ScriptedDialog::ScriptedDialog(int resourceId, std::string path, DialogHandler &handler)
    : resourceId_(resourceId), path_(std::move(path)), handler_(handler) {
    const std::string xrc = ReadWholeFile(path_);
    const std::string dialogName = std::to_string(resourceId);
    bool hasDialog = false;
    for (size_t at = xrc.find("<object"); at != std::string::npos; at = xrc.find("<object", at + 1)) {
        size_t close = xrc.find('>', at);
        if (close == std::string::npos)
            break;
        std::string_view tag(xrc.data() + at, close - at);
        std::string cls = Attribute(tag, "class").value_or("");
        std::string name = Attribute(tag, "name").value_or("");
        if (cls == "wxDialog" && name == dialogName)
            hasDialog = true;
        // The OK button has no numeric name and so never enters controls_; this flag is what
        // PressOk goes by.
        if (name == "wxID_OK")
            hasOk_ = true;
        std::optional<int> id = ControlNumber(name);
        std::optional<ControlKind> kind = KindOfClass(cls);
        if (!id || !kind || cls == "wxDialog")
            continue;
        Control c;
        c.kind = *kind;
        // The object's own properties come before its first child.
        size_t next = std::min(xrc.find("<object", close), xrc.find("</object>", close));
        // The search ends at the next opening or closing object tag, whichever is nearer. If one
        // is not found, its npos is the largest value and std::min picks the other.
        if (std::optional<std::string> style = ChildText(xrc, close, next, "style"))
            c.multiple = style->find("wxLB_EXTENDED") != std::string::npos ||
                         style->find("wxLB_MULTIPLE") != std::string::npos;
        if (c.kind == ControlKind::Label)
            c.text = LabelText(ChildText(xrc, close, next, "label").value_or(""));
        else if (c.kind == ControlKind::Edit)
            c.text = ChildText(xrc, close, next, "value").value_or("");
        controls_[*id] = c;
    }
    if (!hasDialog)
        VTHROW(xmsg("Dialog resource " + dialogName + " is missing from " + path_ + "."));
}

// Raises instead of returning, so the callers go on without a check. Errors that concern no single
// control pass id 0.
void ScriptedDialog::Fail(int id, const std::string &why) const {
    VTHROW(xmsg("Dialog " + std::to_string(resourceId_) + ", control " + std::to_string(id) + ": " + why));
}

// An empty list of kinds accepts a control of any kind, which Enable and IsEnabled use.
const ScriptedDialog::Control &ScriptedDialog::Find(int id, std::initializer_list<ControlKind> kinds) const {
    auto it = controls_.find(id);
    if (it == controls_.end())
        Fail(id, "the resource has no such control");
    if (kinds.size() && std::find(kinds.begin(), kinds.end(), it->second.kind) == kinds.end())
        Fail(id, "a " + KindName(it->second.kind) + " cannot do that");
    return it->second;
}

ScriptedDialog::Control &ScriptedDialog::Find(int id, std::initializer_list<ControlKind> kinds) {
    // The cast takes off only the const added in this line; the object itself was reached as
    // non-const.
    return const_cast<Control &>(static_cast<const ScriptedDialog *>(this)->Find(id, kinds));
}

// The gate for what an operator does, as opposed to what a handler does through Find: the dialog
// must be open and the control enabled. It also keeps a closed dialog from calling its handler,
// which may no longer exist.
ScriptedDialog::Control &ScriptedDialog::Operable(int id, std::initializer_list<ControlKind> kinds) {
    if (Closed())
        Fail(id, "the dialog is closed");
    Control &c = Find(id, kinds);
    if (!c.enabled)
        Fail(id, "the control is disabled");
    return c;
}

void ScriptedDialog::Type(int id, std::string_view text) {
    Control &c = Operable(id, {ControlKind::Edit, ControlKind::Combo});
    // A limit of 0 means none. With a limit of 3, typing "1234" leaves "123", counted in bytes.
    // The handler is not told about typed text.
    c.text = std::string(c.limit ? text.substr(0, c.limit) : text);
}

void ScriptedDialog::Choose(int id, int index) {
    Control &c = Operable(id, {ControlKind::List, ControlKind::Combo});
    // Checked here because SetSelection takes a negative index as a request to clear the
    // selection.
    if (index < 0 || size_t(index) >= c.items.size())
        Fail(id, "no item " + std::to_string(index) + " to choose");
    // The selection, and a combo box's text with it, must be in place before the handler is told,
    // as the handler reads them back.
    SetSelection(id, index);
    handler_.OnSelectionChanged(*this, id);
}

// Replaces the whole selection and notifies the handler once, not per item. An empty list of
// indices deselects everything.
void ScriptedDialog::ChooseItems(int id, const std::vector<int> &indices) {
    Control &c = Operable(id, {ControlKind::List});
    if (!c.multiple)
        Fail(id, "the list takes one item at a time");
    std::fill(c.selected.begin(), c.selected.end(), false);
    for (int i : indices) {
        if (i < 0 || size_t(i) >= c.items.size())
            Fail(id, "no item " + std::to_string(i) + " to choose");
        c.selected[size_t(i)] = true;
    }
    handler_.OnSelectionChanged(*this, id);
}

void ScriptedDialog::Click(int id) {
    // Called for its checks alone: a script cannot click a button the handler has disabled.
    Operable(id, {ControlKind::Button});
    handler_.OnCommand(*this, id);
}

bool ScriptedDialog::PressOk() {
    if (Closed())
        Fail(0, "OK pressed on a closed dialog");
    if (!hasOk_)
        Fail(0, "the resource has no OK button");
    // A handler that refuses leaves the dialog open, so the script can correct its input and press
    // OK again.
    if (!handler_.OnOk(*this))
        return false;
    result_ = DialogResult::Ok;
    return true;
}

// Closes without asking the handler, unlike PressOk.
void ScriptedDialog::PressCancel() {
    if (Closed())
        Fail(0, "Cancel pressed on a closed dialog");
    result_ = DialogResult::Cancel;
}

size_t ScriptedDialog::TextLimit(int id) const { return Find(id, {ControlKind::Edit, ControlKind::Combo}).limit; }

std::string ScriptedDialog::GetText(int id) const {
    return Find(id, {ControlKind::Edit, ControlKind::Combo, ControlKind::Label}).text;
}

// Text set by the handler is neither cut to the limit nor stopped by a disabled control; those
// rules bind Type alone.
void ScriptedDialog::SetText(int id, std::string_view text) {
    Find(id, {ControlKind::Edit, ControlKind::Combo, ControlKind::Label}).text = std::string(text);
}

void ScriptedDialog::SetTextLimit(int id, size_t maxBytes) {
    Find(id, {ControlKind::Edit, ControlKind::Combo}).limit = maxBytes;
}

void ScriptedDialog::ClearItems(int id) {
    Control &c = Find(id, {ControlKind::List, ControlKind::Combo});
    // The two vectors run in parallel, so they are emptied together. A combo box keeps its current
    // text.
    c.items.clear();
    c.selected.clear();
}

int ScriptedDialog::AddItem(int id, std::string_view text) {
    Control &c = Find(id, {ControlKind::List, ControlKind::Combo});
    c.items.emplace_back(text);
    c.selected.push_back(false);
    // The new item's index, which is also its line number, since items are kept in the order they
    // were added.
    return int(c.items.size() - 1);
}

int ScriptedDialog::ItemCount(int id) const { return int(Find(id, {ControlKind::List, ControlKind::Combo}).items.size()); }

std::string ScriptedDialog::ItemText(int id, int index) const {
    const Control &c = Find(id, {ControlKind::List, ControlKind::Combo});
    if (index < 0 || size_t(index) >= c.items.size())
        Fail(id, "no item " + std::to_string(index));
    return c.items[size_t(index)];
}

// The first selected item, or -1 for none; in a multiple-selection list there may be more, which
// Selections returns.
int ScriptedDialog::Selection(int id) const {
    const Control &c = Find(id, {ControlKind::List, ControlKind::Combo});
    auto it = std::find(c.selected.begin(), c.selected.end(), true);
    return it == c.selected.end() ? -1 : int(it - c.selected.begin());
}

// A negative index clears the selection but leaves a combo box's text. The handler is not
// notified; Choose does that for the operator.
void ScriptedDialog::SetSelection(int id, int index) {
    Control &c = Find(id, {ControlKind::List, ControlKind::Combo});
    if (index >= 0 && size_t(index) >= c.items.size())
        Fail(id, "no item " + std::to_string(index) + " to select");
    std::fill(c.selected.begin(), c.selected.end(), false);
    if (index >= 0) {
        c.selected[size_t(index)] = true;
        if (c.kind == ControlKind::Combo)
            c.text = c.items[size_t(index)];
    }
}

std::vector<int> ScriptedDialog::Selections(int id) const {
    const Control &c = Find(id, {ControlKind::List});
    if (!c.multiple)
        Fail(id, "a single-selection list has no selections, only a selection");
    std::vector<int> out;
    for (size_t i = 0; i < c.selected.size(); ++i)
        if (c.selected[i])
            out.push_back(int(i));
    return out;
}

void ScriptedDialog::SelectRange(int id, int first, int last, bool select) {
    Control &c = Find(id, {ControlKind::List});
    if (!c.multiple)
        Fail(id, "a range cannot be selected in a single-selection list");
    // The range is cut to the items there are: with three items, -1 to 99 becomes 0 to 2. In an
    // empty list last becomes -1 and the loop does not run. Items outside the range keep their
    // state.
    first = std::max(first, 0);
    last = std::min(last, int(c.items.size()) - 1);
    for (int i = first; i <= last; ++i)
        c.selected[size_t(i)] = select;
}

void ScriptedDialog::Enable(int id, bool on) { Find(id, {}).enabled = on; }

bool ScriptedDialog::IsEnabled(int id) const { return Find(id, {}).enabled; }

// From here on message boxes go to this layer, and the sink it replaced is kept for the
// destructor. Layers that overlap must therefore end in the reverse order of their creation, or a
// sink for a destroyed layer would be put back.
ScriptedWindowLayer::ScriptedWindowLayer() : previousSink_(SetMessageBoxSink(MessageBoxSinkFor(*this))) {}

ScriptedWindowLayer::~ScriptedWindowLayer() { SetMessageBoxSink(std::move(previousSink_)); }

// Adds to the end of the one queue that all kinds of answer share, so answers must be queued in
// the order the program will ask.
void ScriptedWindowLayer::Queue(AnswerKind kind, bool ok, std::string text, int resourceId, DialogScript script) {
    Answer a;
    a.kind = kind;
    a.ok = ok;
    a.text = std::move(text);
    a.resourceId = resourceId;
    a.script = std::move(script);
    answers_.push_back(std::move(a));
}

void ScriptedWindowLayer::AnswerInput(std::string text) { Queue(AnswerKind::Input, true, std::move(text)); }
void ScriptedWindowLayer::CancelInput() { Queue(AnswerKind::Input, false); }
void ScriptedWindowLayer::AnswerFile(std::string path) { Queue(AnswerKind::File, true, std::move(path)); }
void ScriptedWindowLayer::KeepProposedFile() {
    Queue(AnswerKind::File, true);
    answers_.back().keepProposed = true;
}
void ScriptedWindowLayer::CancelFile() { Queue(AnswerKind::File, false); }
void ScriptedWindowLayer::AnswerYesNo(bool yes) { Queue(AnswerKind::YesNo, yes); }

// An answer needed while the script runs is queued after the script itself, which is taken first.
// To add a field, script dialog 503, then 504.
void ScriptedWindowLayer::ScriptDialog(int resourceId, DialogScript script) {
    Queue(AnswerKind::Dialog, true, {}, resourceId, std::move(script));
}

std::vector<std::string> ScriptedWindowLayer::Texts(ShownKind kind) const {
    std::vector<std::string> out;
    for (const Shown &s : shown_)
        if (s.kind == kind)
            out.push_back(s.text);
    return out;
}

std::optional<ScriptedWindowLayer::Answer> ScriptedWindowLayer::Take(AnswerKind kind, const std::string &what) {
    // Only the front answer is looked at. One of another kind stays in the queue for a later
    // request, and this request counts as unanswered.
    if (answers_.empty() || answers_.front().kind != kind) {
        faults_.push_back("no answer queued for " + what);
        return std::nullopt;
    }
    Answer a = std::move(answers_.front());
    answers_.pop_front();
    return a;
}

void ScriptedWindowLayer::ShowStatus(std::string_view text) {
    shown_.push_back({ShownKind::Status, {}, std::string(text)});
    // As the real layer's event loop, this does not run inside itself.
    if (busy_ && whileBusy_ && !inWhileBusy_) {
        inWhileBusy_ = true;
        try {
            whileBusy_(std::string(text));
        } catch (...) {
            inWhileBusy_ = false;
            throw;
        }
        inWhileBusy_ = false;
    }
}

bool ScriptedWindowLayer::InputText(std::string_view title, std::string_view prompt, std::string &text,
                                    size_t bufferSize) {
    shown_.push_back({ShownKind::Input, std::string(title), std::string(prompt)});
    std::optional<Answer> a = Take(AnswerKind::Input, "input dialog \"" + std::string(title) + "\"");
    if (!a || !a->ok)
        return false;
    // The size must stay below bufferSize: a buffer of 32 takes at most 31 bytes. A longer answer
    // is used up, noted as a fault and treated as a cancel, with text left unchanged.
    if (bufferSize == 0 || a->text.size() >= bufferSize) {
        // The real dialog takes no more than the buffer holds.
        faults_.push_back("input answer longer than the dialog accepts: " + a->text);
        return false;
    }
    text = std::move(a->text);
    return true;
}

bool ScriptedWindowLayer::OpenFile(FileOpenRecord &record) { return AnswerFileDialog(ShownKind::FileOpen, record); }

bool ScriptedWindowLayer::SaveFile(FileOpenRecord &record) { return AnswerFileDialog(ShownKind::FileSave, record); }

bool ScriptedWindowLayer::AnswerFileDialog(ShownKind kind, FileOpenRecord &record) {
    shown_.push_back({kind, record.filter, record.fileName});
    std::optional<Answer> a = Take(AnswerKind::File, kind == ShownKind::FileSave ? "save dialog" : "file-open dialog");
    if (!a || !a->ok)
        return false;
    // The answer is what the operator picked; the dialog completes it.
    std::string path = WithDefaultExtension(record, a->keepProposed ? record.fileName : std::move(a->text));
    if (path.size() >= record.bufferSize) {
        faults_.push_back("file answer longer than the record holds: " + path);
        return false;
    }
    record.fileName = std::move(path);
    return true;
}

DialogResult ScriptedWindowLayer::RunDialog(int resourceId, DialogHandler &handler) {
    shown_.push_back({ShownKind::Dialog, std::to_string(resourceId), {}});
    std::optional<Answer> a = Take(AnswerKind::Dialog, "dialog " + std::to_string(resourceId));
    // The answer has already left the queue here. It is dropped, so the dialog still runs, but
    // without a script, and is cancelled below.
    if (a && a->resourceId != resourceId) {
        faults_.push_back("dialog " + std::to_string(resourceId) + " ran where the script expected " +
                          std::to_string(a->resourceId));
        a.reset();
    }
    // The dialog is built even without a script, so a bad resource shows.
    dialogs_.push_back(std::make_unique<ScriptedDialog>(resourceId, DialogResourcePath(resourceId), handler));
    // The script may click a button whose handler runs another dialog, which adds to dialogs_.
    // This reference survives that, because the vector holds pointers and the dialog itself does
    // not move.
    ScriptedDialog &d = *dialogs_.back();
    handler.SetupWindow(d);
    // The script belongs to the local answer, not to the queue, so dialogs run from inside it can
    // take further answers. An exception it raises passes through to the caller.
    if (a && a->script)
        a->script(d);
    // A dialog still open is cancelled so that there is a result to return. That is a fault only
    // if an answer was accepted for it; otherwise the cause has been noted already.
    if (!d.Closed()) {
        if (a)
            faults_.push_back("the script left dialog " + std::to_string(resourceId) + " open");
        d.PressCancel();
    }
    return *d.Result();
}

void ScriptedWindowLayer::ShowMessage(std::string_view caption, std::string_view text) {
    shown_.push_back({ShownKind::Message, std::string(caption), std::string(text)});
}

void ScriptedWindowLayer::ShowError(std::string_view caption, std::string_view text) {
    shown_.push_back({ShownKind::Message, std::string(caption), std::string(text), true});
}

bool ScriptedWindowLayer::AskYesNo(std::string_view caption, std::string_view text) {
    shown_.push_back({ShownKind::Question, std::string(caption), std::string(text)});
    std::optional<Answer> a = Take(AnswerKind::YesNo, "question \"" + std::string(text) + "\"");
    // A question without a queued answer counts as No, so a confirmation is never given by
    // accident.
    return a && a->ok;
}
