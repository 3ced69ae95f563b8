#include "admin/wx/wx_window_layer.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/display.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/toolbar.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <dlfcn.h>

#include <algorithm>
#include <exception>
#include <map>

#include "admin/commands.h"
#include "admin/resource_folder.h"
#include "platform/xmsg.h"

// Reads the bytes as UTF-8 first; FromUTF8 gives an empty string for invalid input, and the text
// is then taken as Latin-1, which has a character for every byte. A lone byte 0xE9 is no UTF-8 and
// comes out as an e with an acute accent.
wxString ToWx(std::string_view text) {
    if (text.empty())
        return {};
    wxString s = wxString::FromUTF8(text.data(), text.size());
    if (s.empty())
        s = wxString(text.data(), wxConvISO8859_1, text.size());
    return s;
}

std::string FromWx(const wxString &text) {
    wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

// Keeps a modal window on the layer's stack while it runs, so message boxes
// raised from inside it get it as their owner.
class ModalScope {
public:
    ModalScope(WxWindowLayer &layer, wxWindow *w) : layer_(layer) { layer_.modal_.push_back(w); }
    // Pops the last entry without looking at it, so scopes have to end in the reverse order of
    // their making. As locals declared after their window they do, and they leave before the
    // window is destroyed.
    ~ModalScope() { layer_.modal_.pop_back(); }
    ModalScope(const ModalScope &) = delete;
    ModalScope &operator=(const ModalScope &) = delete;

private:
    WxWindowLayer &layer_;
};

namespace {
// The width in characters at which box texts wrap: the generic box does not
// wrap, and a long line would push the box off the screen.
constexpr size_t kBoxLineChars = 72;

// Breaks the lines of a box text at blanks so that none is longer than
// kBoxLineChars where a blank allows (a long path stays whole).
std::string WrapForBox(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        while (line.size() > kBoxLineChars) {
            size_t cut = line.rfind(' ', kBoxLineChars);
            if (cut == std::string_view::npos || cut == 0)
                cut = line.find(' ', kBoxLineChars);
            if (cut == std::string_view::npos)
                break;
            out.append(line.substr(0, cut));
            out += '\n';
            line.remove_prefix(cut + 1);
        }
        out.append(line);
        if (end == std::string_view::npos)
            break;
        out += '\n';
        text.remove_prefix(end + 1);
    }
    return out;
}

// The work area of the screen `w` is on.
wxRect WorkArea(wxWindow *w) {
    const int at = w ? wxDisplay::GetFromWindow(w) : wxNOT_FOUND;
    return wxDisplay(at == wxNOT_FOUND ? 0u : unsigned(at)).GetClientArea();
}

// A window of `size` over the middle of `parent`, inside the work area of
// the parent's screen and no larger than it.
wxRect PlaceOver(wxWindow *parent, wxSize size) {
    const wxRect area = WorkArea(parent);
    size.SetWidth(std::min(size.GetWidth(), area.GetWidth()));
    size.SetHeight(std::min(size.GetHeight(), area.GetHeight()));
    const wxRect over = parent ? parent->GetScreenRect() : area;
    wxPoint pos(over.GetX() + (over.GetWidth() - size.GetWidth()) / 2,
                over.GetY() + (over.GetHeight() - size.GetHeight()) / 2);
    pos.x = std::clamp(pos.x, area.GetLeft(), area.GetRight() + 1 - size.GetWidth());
    pos.y = std::clamp(pos.y, area.GetTop(), area.GetBottom() + 1 - size.GetHeight());
    return wxRect(pos, size);
}

void PlaceOnParent(wxWindow &dlg) { dlg.SetSize(PlaceOver(dlg.GetParent(), dlg.GetSize())); }

// GTK's own file dialog takes the size it likes when it is mapped (from the
// toolkit's stored settings, else as large as its lists ask, beyond the
// screen), and the toolkit passes no size or place on to it: tell GTK
// itself, which the toolkit has loaded into the process.
void PlaceFileDialog(wxWindow &dlg) {
    using SizeCall = void (*)(void *, int, int);
    static const auto resize = reinterpret_cast<SizeCall>(::dlsym(RTLD_DEFAULT, "gtk_window_resize"));
    static const auto move = reinterpret_cast<SizeCall>(::dlsym(RTLD_DEFAULT, "gtk_window_move"));
    void *window = dlg.GetHandle();
    if (!resize || !move || !window)
        return;
    const wxRect area = WorkArea(dlg.GetParent());
    const wxRect r = PlaceOver(dlg.GetParent(), wxSize(std::min(760, area.GetWidth() * 9 / 10),
                                                        std::min(520, area.GetHeight() * 9 / 10)));
    resize(window, r.GetWidth(), r.GetHeight());
    move(window, r.GetX(), r.GetY());
}

// The controls of a dialog made from an XRC resource, found by the numeric
// names the resource gives them.
class WxDialogControls : public DialogControls {
public:
    WxDialogControls(wxDialog &dlg, int resourceId) : dlg_(dlg), resourceId_(resourceId) {}

    int ResourceId() const override { return resourceId_; }

    std::string GetText(int id) const override {
        wxWindow *w = Window(id);
        if (auto *t = dynamic_cast<wxTextCtrl *>(w))
            return FromWx(t->GetValue());
        // The combo box is tested before the choice because in some ports, wxGTK among them,
        // wxComboBox derives from wxChoice; the other order would give the list selection and not
        // the typed text.
        if (auto *c = dynamic_cast<wxComboBox *>(w))
            return FromWx(c->GetValue());
        if (auto *c = dynamic_cast<wxChoice *>(w))
            return FromWx(c->GetStringSelection());
        if (auto *s = dynamic_cast<wxStaticText *>(w))
            return FromWx(s->GetLabelText());
        Unfit(id, "has no text");
    }

    void SetText(int id, std::string_view text) override {
        wxWindow *w = Window(id);
        // ChangeValue sends no text event, so filling a dialog does not look like typing.
        if (auto *t = dynamic_cast<wxTextCtrl *>(w))
            t->ChangeValue(ToWx(text));
        else if (auto *c = dynamic_cast<wxComboBox *>(w))
            c->ChangeValue(ToWx(text));
        else if (auto *s = dynamic_cast<wxStaticText *>(w)) {
            s->SetLabelText(ToWx(text));  // literally: no mnemonics
            dlg_.Layout();
        } else
            Unfit(id, "has no text");
    }

    void SetTextLimit(int id, size_t maxBytes) override {
        wxWindow *w = Window(id);
        // The toolkit counts characters; for the ASCII of names they are bytes.
        if (auto *t = dynamic_cast<wxTextCtrl *>(w))
            t->SetMaxLength((unsigned long)maxBytes);
        else if (auto *c = dynamic_cast<wxComboBox *>(w))
            c->SetMaxLength((unsigned long)maxBytes);
        else
            Unfit(id, "takes no text limit");
    }

    void ClearItems(int id) override { Items(id)->Clear(); }
    int AddItem(int id, std::string_view text) override { return Items(id)->Append(ToWx(text)); }
    int ItemCount(int id) const override { return int(Items(id)->GetCount()); }

    std::string ItemText(int id, int index) const override {
        wxItemContainer *items = Items(id);
        if (index < 0 || unsigned(index) >= items->GetCount())
            Unfit(id, "has no item " + std::to_string(index));
        return FromWx(items->GetString(unsigned(index)));
    }

    int Selection(int id) const override {
        // GetSelection is not meant for multiple-selection lists, so there the first entry of
        // GetSelections stands for the selection, or -1 when nothing is selected.
        if (auto *list = dynamic_cast<wxListBox *>(Window(id)); list && list->HasMultipleSelection()) {
            wxArrayInt sel;
            return list->GetSelections(sel) ? sel[0] : -1;
        }
        return Items(id)->GetSelection();
    }

    void SetSelection(int id, int index) override {
        wxItemContainer *items = Items(id);
        if (index >= 0 && unsigned(index) >= items->GetCount())
            Unfit(id, "has no item " + std::to_string(index));
        if (auto *list = dynamic_cast<wxListBox *>(Window(id))) {
            // In a multiple-selection list SetSelection adds to what is selected, so the old
            // selection has to go first.
            list->DeselectAll();
            if (index >= 0)
                list->SetSelection(index);
            return;
        }
        items->SetSelection(index < 0 ? wxNOT_FOUND : index);
        if (auto *c = dynamic_cast<wxComboBox *>(Window(id)); c && index >= 0)
            c->ChangeValue(c->GetString(unsigned(index)));
    }

    std::vector<int> Selections(int id) const override {
        wxListBox *list = MultiList(id);
        wxArrayInt sel;
        list->GetSelections(sel);
        std::vector<int> out(sel.begin(), sel.end());
        std::sort(out.begin(), out.end());
        return out;
    }

    void SelectRange(int id, int first, int last, bool select) override {
        wxListBox *list = MultiList(id);
        // The range is cut to the list: with 5 items, -2 to 9 becomes 0 to 4. An empty list gives
        // last = -1 and the loop does not run.
        first = std::max(first, 0);
        last = std::min(last, int(list->GetCount()) - 1);
        for (int i = first; i <= last; ++i)
            list->SetSelection(i, select);
    }

    void Enable(int id, bool on) override { Window(id)->Enable(on); }
    // IsThisEnabled asks for the control's own state; IsEnabled would also report false while a
    // parent is disabled.
    bool IsEnabled(int id) const override { return Window(id)->IsThisEnabled(); }

private:
    [[noreturn]] void Unfit(int id, const std::string &why) const {
        VTHROW(xmsg("Dialog " + std::to_string(resourceId_) + ", control " + std::to_string(id) + ": " + why));
    }

    // The resource names its controls by number, so the id is turned into text and looked up as an
    // XRC name. A missing control raises, so the result is never null and callers use it
    // unchecked.
    wxWindow *Window(int id) const {
        wxWindow *w = dlg_.FindWindow(wxXmlResource::GetXRCID(std::to_string(id)));
        if (!w)
            Unfit(id, "the resource has no such control");
        return w;
    }

    wxItemContainer *Items(int id) const {
        wxWindow *w = Window(id);
        if (auto *l = dynamic_cast<wxListBox *>(w))
            return l;
        if (auto *c = dynamic_cast<wxComboBox *>(w))
            return c;
        if (auto *c = dynamic_cast<wxChoice *>(w))
            return c;
        Unfit(id, "has no items");
    }

    wxListBox *MultiList(int id) const {
        auto *l = dynamic_cast<wxListBox *>(Window(id));
        if (!l || !l->HasMultipleSelection())
            Unfit(id, "is no multiple-selection list");
        return l;
    }

    wxDialog &dlg_;
    int resourceId_;
};

// The control id of a window named by a number in its resource, else 0.
int ControlIdOf(wxWindow *w) {
    wxString name = wxXmlResource::FindXRCIDById(w->GetId());
    long value = 0;
    // A name counts only when the whole of it is a positive number: "1005" gives 1005, while an
    // empty name or "wxID_CANCEL" gives 0, which keeps the window out of the router's ids_.
    return !name.empty() && name.ToLong(&value) && value > 0 ? int(value) : 0;
}

// Routes a dialog's events to its handler. What the handler raises ends the
// dialog and is kept to be raised again once the toolkit's modal loop has
// returned: exceptions never unwind through toolkit frames.
class DialogRouter {
public:
    DialogRouter(wxDialog &dlg, DialogHandler &handler, DialogControls &controls)
        : dlg_(dlg), handler_(handler), controls_(controls) {
        Collect(&dlg);
        dlg.Bind(wxEVT_BUTTON, &DialogRouter::OnButton, this);
        dlg.Bind(wxEVT_LISTBOX, &DialogRouter::OnChoice, this);
        dlg.Bind(wxEVT_COMBOBOX, &DialogRouter::OnChoice, this);
        dlg.Bind(wxEVT_CHOICE, &DialogRouter::OnChoice, this);
    }

    void RaiseKept() {
        if (kept_)
            std::rethrow_exception(kept_);
    }

private:
    void Collect(wxWindow *parent) {
        for (wxWindow *child : parent->GetChildren()) {
            if (int id = ControlIdOf(child))
                ids_[child->GetId()] = id;
            // The search goes on below windows without a number too, since a numbered control may
            // sit in an unnumbered panel.
            Collect(child);
        }
    }

    template <class F>
    void Guarded(F &&f) {
        // After a failure the dialog is on its way out: later events must not reach the handler or
        // replace the first exception.
        if (kept_)
            return;
        try {
            f();
        } catch (...) {
            kept_ = std::current_exception();
            if (dlg_.IsModal())
                dlg_.EndModal(wxID_CANCEL);
        }
    }

    void OnButton(wxCommandEvent &e) {
        // The event is not skipped, so wxDialog's own OK handling does not close the dialog; OK
        // ends it only when OnOk returns true.
        if (e.GetId() == wxID_OK) {
            Guarded([&] {
                if (handler_.OnOk(controls_))
                    dlg_.EndModal(wxID_OK);
            });
            return;
        }
        auto it = ids_.find(e.GetId());
        if (it == ids_.end()) {
            e.Skip();  // Cancel and the toolkit's own buttons
            return;
        }
        Guarded([&] { handler_.OnCommand(controls_, it->second); });
    }

    void OnChoice(wxCommandEvent &e) {
        auto it = ids_.find(e.GetId());
        if (it == ids_.end()) {
            e.Skip();
            return;
        }
        Guarded([&] { handler_.OnSelectionChanged(controls_, it->second); });
    }

    wxDialog &dlg_;
    DialogHandler &handler_;
    DialogControls &controls_;
    std::map<int, int> ids_;  // toolkit id -> control id
    std::exception_ptr kept_;
};

// The single-line input dialog: refuses on OK a text its buffer cannot hold.
class InputDialog : public wxDialog {
public:
    InputDialog(WxWindowLayer &layer, wxWindow *parent, std::string_view title, std::string_view prompt,
                const std::string &text, size_t bufferSize)
        : wxDialog(parent, wxID_ANY, ToWx(title)), layer_(layer), limit_(bufferSize ? bufferSize - 1 : 0) {
        auto *sizer = new wxBoxSizer(wxVERTICAL);
        auto *label = new wxStaticText(this, wxID_ANY, wxString());
        label->SetLabelText(ToWx(prompt));
        sizer->Add(label, 0, wxALL, 10);
        edit_ = new wxTextCtrl(this, wxID_ANY, ToWx(text), wxDefaultPosition, wxSize(360, -1));
        edit_->SetMaxLength((unsigned long)limit_);
        sizer->Add(edit_, 0, wxLEFT | wxRIGHT | wxEXPAND, 10);
        if (wxSizer *buttons = CreateSeparatedButtonSizer(wxOK | wxCANCEL))
            sizer->Add(buttons, 0, wxALL | wxEXPAND, 10);
        SetSizerAndFit(sizer);
        PlaceOnParent(*this);
        edit_->SetFocus();
        edit_->SelectAll();
        Bind(wxEVT_BUTTON, &InputDialog::OnOk, this, wxID_OK);
    }

    std::string Text() const { return FromWx(edit_->GetValue()); }

private:
    void OnOk(wxCommandEvent &e) {
        // SetMaxLength counts characters, this check UTF-8 bytes. With a limit of 31, twenty
        // two-byte letters fit the field but make 40 bytes and are refused; the dialog stays open
        // because the event is not skipped.
        if (Text().size() > limit_) {
            layer_.ShowMessage(FromWx(GetTitle()),
                               "The text is longer than " + std::to_string(limit_) + " bytes.");
            return;
        }
        e.Skip();
    }

    WxWindowLayer &layer_;
    size_t limit_;
    wxTextCtrl *edit_;
};

}  // namespace

// Installs a message box sink made for this layer and keeps the one it replaces for the
// destructor. Layers alive at the same time must therefore go in reverse order, or an old sink
// comes back too early.
WxWindowLayer::WxWindowLayer(wxFrame &frame)
    : frame_(frame), previousSink_(SetMessageBoxSink(MessageBoxSinkFor(*this))) {}

WxWindowLayer::~WxWindowLayer() { SetMessageBoxSink(std::move(previousSink_)); }

wxWindow *WxWindowLayer::TopWindow() const { return modal_.empty() ? &frame_ : modal_.back(); }

void WxWindowLayer::ShowStatus(std::string_view text) {
    wxStatusBar *bar = frame_.GetStatusBar();
    if (!bar)
        return;
    bar->SetStatusText(ToWx(text));
    bar->Refresh();
    bar->Update();
    // A command holds the event loop until it ends: run the loop here, so
    // the whole window paints and a close can be asked for. Its commands
    // are disabled meanwhile, and DbEditWindow starts none while one runs.
    // Inside a dialog's own code the loop is left alone: the dialog's
    // buttons would run that code again.
    if (busy_ && modal_.empty())
        wxYieldIfNeeded();
}

void WxWindowLayer::SetBusy(bool busy) {
    busy_ = busy;
    wxMenuBar *menu = frame_.GetMenuBar();
    wxToolBar *tools = frame_.GetToolBar();
    for (const CommandInfo &c : kCommands) {
        if (menu && menu->FindItem(int(c.id)))
            menu->Enable(int(c.id), !busy);
        if (tools && tools->FindById(int(c.id)))
            tools->EnableTool(int(c.id), !busy);
    }
}

bool WxWindowLayer::InputText(std::string_view title, std::string_view prompt, std::string &text,
                              size_t bufferSize) {
    InputDialog dlg(*this, TopWindow(), title, prompt, text, bufferSize);
    ModalScope scope(*this, &dlg);
    if (dlg.ShowModal() != wxID_OK)
        return false;
    text = dlg.Text();
    return true;
}

bool WxWindowLayer::OpenFile(FileOpenRecord &record) { return RunFileDialog(record, false); }

bool WxWindowLayer::SaveFile(FileOpenRecord &record) { return RunFileDialog(record, true); }

bool WxWindowLayer::RunFileDialog(FileOpenRecord &record, bool save) {
    wxString filter = record.filter.empty() ? wxString("All files|*") : ToWx(record.filter);
    long style = save ? wxFD_SAVE
                      : wxFD_OPEN | (HasFlag(record.flags, FileOpenFlag::FileMustExist) ? wxFD_FILE_MUST_EXIST : 0);
    const wxString title = save ? "Save" : "Open";
    wxFileName proposed(ToWx(record.fileName));
    wxString folder = record.initialDir.empty() ? proposed.GetPath() : ToWx(record.initialDir);
    wxFileDialog dlg(TopWindow(), title, folder, proposed.GetFullName(), filter, style);
    PlaceFileDialog(dlg);
    ModalScope scope(*this, &dlg);
    for (;;) {
        dlg.CallAfter([&dlg] { PlaceFileDialog(dlg); });  // GTK sized it on mapping
        if (dlg.ShowModal() != wxID_OK)
            return false;
        std::string path = WithDefaultExtension(record, FromWx(dlg.GetPath()));
        if (path.size() < record.bufferSize) {
            record.fileName = path;
            return true;
        }
        ShowError(FromWx(title), "The path " + path + " is longer than " + std::to_string(record.bufferSize - 1) +
                                     " bytes; choose a shorter one.");
    }
}

DialogResult WxWindowLayer::RunDialog(int resourceId, DialogHandler &handler) {
    const std::string path = DialogResourcePath(resourceId);
    const std::string name = std::to_string(resourceId);
    wxXmlResource resource(wxXRC_NO_RELOADING);
    resource.InitAllHandlers();
    if (!wxFileName::FileExists(ToWx(path)) || !resource.Load(ToWx(path)))
        VTHROW(xmsg("Dialog resource " + name + " cannot be read from " + path + "."));
    wxDialog dlg;
    if (!resource.LoadDialog(&dlg, TopWindow(), ToWx(name)))
        VTHROW(xmsg("Dialog resource " + name + " is missing from " + path + "."));
    WxDialogControls controls(dlg, resourceId);
    DialogRouter router(dlg, handler, controls);
    handler.SetupWindow(controls);
    dlg.Fit();
    PlaceOnParent(dlg);
    int rc;
    {
        ModalScope scope(*this, &dlg);
        rc = dlg.ShowModal();
    }
    router.RaiseKept();
    return rc == wxID_OK ? DialogResult::Ok : DialogResult::Cancel;
}

void WxWindowLayer::ShowMessage(std::string_view caption, std::string_view text) {
    ShowBox(caption, text, wxICON_INFORMATION);
}

void WxWindowLayer::ShowError(std::string_view caption, std::string_view text) { ShowBox(caption, text, wxICON_ERROR); }

void WxWindowLayer::ShowBox(std::string_view caption, std::string_view text, long icon) {
    // The generic box: the same on every toolkit, and a test can close it. It
    // centres itself on its owner when it is shown.
    wxGenericMessageDialog box(TopWindow(), ToWx(WrapForBox(text)), ToWx(caption), wxOK | icon);
    ModalScope scope(*this, &box);
    box.ShowModal();
}

bool WxWindowLayer::AskYesNo(std::string_view caption, std::string_view text) {
    wxGenericMessageDialog box(TopWindow(), ToWx(WrapForBox(text)), ToWx(caption),
                               wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
    ModalScope scope(*this, &box);
    return box.ShowModal() == wxID_YES;
}
