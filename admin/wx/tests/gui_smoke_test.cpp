// The real main window on a private X server: opens it, checks its
// decorations, that a status line paints while a command holds the event
// loop, drives the about box, a message box and the input dialog, saves a
// screenshot and closes with exit code 0.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/textctrl.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/timer.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "admin/resource_folder.h"
#include "admin/tests/dialog_contract.h"
#include "admin/wx/tests/private_x_server.h"
#include "admin/wx/tests/screen_grab.h"
#include "admin/wx/velmordb_app.h"
#include "db/data_source.h"
#include "db/odbc_db.h"
#include "db/vdb_mgr.h"
#include "platform/message_box.h"
#include "posting/trigger_table.h"
#include "tests/support/test_env.h"
#include "trace_net/socket.h"
#include "trace_net/tests/loopback.h"
#include "trace_net/trace.h"

namespace {
// Names the data source that the trigger, schema, dump and reload steps share. The tables created
// for it near the top of the GuiSmoke test fix the counts checked at its end, so a change to the
// tables changes those numbers too.
constexpr char kGuiDsn[] = "GuiTriggers";

// Installed with wxSetAssertHandler in place of the toolkit's own handler, which could open a
// dialog the drive does not expect. ADD_FAILURE only records the failure and returns, so the code
// that tripped the assertion runs on.
void FailOnAssert(const wxString &file, int line, const wxString &func, const wxString &cond, const wxString &msg) {
    ADD_FAILURE() << "wx assertion " << cond << " failed in " << func << " at " << file << ":" << line << ": "
                  << msg;
}

// Errors the toolkit logs would open a log window at idle time; here they
// fail the test.
class FailingLog : public wxLog {
protected:
    // wxLog levels grow less severe as their number grows, so the comparison takes fatal errors
    // and errors. Warnings and lower levels are dropped here, since the base class is not called.
    void DoLogTextAtLevel(wxLogLevel level, const wxString &msg) override {
        if (level <= wxLOG_Error)
            ADD_FAILURE() << "wx logged an error: " << msg;
    }
};

// Called for each screenshot path. mkdir fails when the folder already exists, which is expected,
// so its result is ignored. It makes only the last part of the path; the parent has to be there.
std::string ArtifactDir() {
    std::string dir = VELMOR_ARTIFACT_DIR;
    mkdir(dir.c_str(), 0777);
    return dir;
}

// Takes a rectangle in screen coordinates, not in those of a window. Callers pass GetScreenRect(),
// not GetRect().
ScreenPixels Grab(const wxRect &r) { return GrabScreen(r.GetX(), r.GetY(), r.GetWidth(), r.GetHeight()); }

// Writes the whole screen, so overlapping windows appear as they are stacked. Returns false when
// the screen cannot be read or the file cannot be written. PNG output depends on the handler that
// DrivenApp::OnInit registers, so this works only while the app runs.
bool SaveScreenshot(const std::string &path) {
    int w = 0, h = 0;
    ScreenSize(w, h);
    ScreenPixels pixels = GrabScreen(0, 0, w, h);
    if (pixels.rgb.empty())
        return false;
    // The final true marks the pixels as static data: the image neither copies nor frees them.
    // They belong to `pixels`, which is declared earlier and so outlives the image.
    wxImage image(w, h, pixels.rgb.data(), true);
    return image.SaveFile(ToWx(path), wxBITMAP_TYPE_PNG);
}

// Returns the first match in the toolkit's list of top-level windows, or null when no modal dialog
// is on screen. The IsShown test skips a dialog that is already hidden but not yet destroyed.
wxDialog *OpenModalDialog() {
    for (wxWindow *w : wxTopLevelWindows)
        if (auto *d = dynamic_cast<wxDialog *>(w); d && d->IsModal() && d->IsShown())
            return d;
    return nullptr;
}

// ProcessEvent runs the handlers before it returns, so a caller can look at the dialog's state on
// its next line. The failed ASSERT leaves only this function; the caller carries on.
void PressOk(wxDialog *d) {
    auto *ok = dynamic_cast<wxButton *>(d->FindWindow(wxID_OK));
    ASSERT_NE(ok, nullptr) << "the dialog has no OK button";
    wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
    click.SetEventObject(ok);
    ok->GetEventHandler()->ProcessEvent(click);
}

// Like PressOk for any button id, but it accepts any window with that id instead of insisting on a
// wxButton.
void PressButton(wxDialog *d, int id) {
    wxWindow *button = d->FindWindow(id);
    ASSERT_NE(button, nullptr) << "the dialog has no button " << id;
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
}

// The first edit field of a window.
wxTextCtrl *FirstEdit(wxWindow *w) {
    // Searches depth first: a child's whole subtree is looked through before its next sibling.
    // Null means that no text control exists at any depth.
    for (wxWindow *child : w->GetChildren()) {
        if (auto *t = dynamic_cast<wxTextCtrl *>(child))
            return t;
        if (wxTextCtrl *t = FirstEdit(child))
            return t;
    }
    return nullptr;
}

// All texts of a window's static texts, one line each.
std::string LabelsOf(wxWindow *w) {
    // Collects the labels depth first, with GetLabelText removing the mnemonic markers so that
    // tests can search for plain words. The newline after each label keeps the end of one and the
    // start of the next from forming a false match.
    std::string out;
    for (wxWindow *child : w->GetChildren()) {
        if (auto *s = dynamic_cast<wxStaticText *>(child))
            out += FromWx(s->GetLabelText()) + "\n";
        out += LabelsOf(child);
    }
    return out;
}

// One step of the drive: start something, then handle the modal dialog it
// opens (none for a step without `onDialog`). A step without `start`
// handles the next dialog of a command still running, the first open one
// that `expects` accepts.
struct Step {
    // Shown by SCOPED_TRACE for failures inside `onDialog`. Failures inside `start` are reported
    // without it.
    std::string name;
    // Runs inside a timer tick. Commands that open a modal dialog are therefore posted or passed
    // to CallAfter, so that the tick ends before the modal loop begins.
    std::function<void(DbEditFrame &)> start;
    // Must leave the dialog closed or closing. An ASSERT that fails before the closing click
    // leaves it open, and the next step that has a `start` then waits until the tick limit ends
    // the drive.
    std::function<void(wxDialog &)> onDialog;
    // When empty, whichever modal dialog is found first is accepted. It is needed where the
    // previous dialog may still be up, or where the handler casts to a particular dialog class.
    std::function<bool(wxDialog &)> expects = {};
};

// Runs the real application with a timer that works through the steps. Timer events are also
// delivered inside modal loops, which is how one handler can both start a command and answer the
// dialog that the command is waiting on. A step moves from waiting to started, and on to the next
// index, through `started_`, `settle_` and Next().
class DrivenApp : public VelmorDbApp {
public:
    explicit DrivenApp(std::vector<Step> steps) : steps_(std::move(steps)) {}

    // The base class goes first and may refuse to start, in which case no timer is set up. wxImage
    // takes ownership of the PNG handler and deletes it at shutdown.
    bool OnInit() override {
        if (!VelmorDbApp::OnInit())
            return false;
        wxImage::AddHandler(new wxPNGHandler);
        timer_.SetOwner(this);
        Bind(wxEVT_TIMER, &DrivenApp::OnTick, this);
        // One tick is 50 ms. The limits in OnTick are counted in ticks, so changing this interval
        // changes them as well: 6 ticks are 0.3 s and 600 ticks are 30 s.
        timer_.Start(50);
        return true;
    }

    // The event loop can end without Finish(), for example when the last reload step makes the
    // window close itself. The timer is stopped here too, before the base class tears the
    // application down.
    int OnExit() override {
        timer_.Stop();
        return VelmorDbApp::OnExit();
    }

private:
    void OnTick(wxTimerEvent &) {
        ++ticks_;
        // The budget covers the whole drive, not one step. A step with a start and a dialog uses
        // about twelve ticks, six before the start and six before the handler, or 0.6 s, so added
        // steps eat into the 30 s.
        if (ticks_ > 600) {  // 30 s: something hangs
            // Ends the open dialog first, because its modal loop would otherwise keep the command
            // beneath it from returning, and then closes the window so that the test can report
            // its results.
            ADD_FAILURE() << "the drive is stuck at step " << index_;
            if (wxDialog *d = OpenModalDialog())
                d->EndModal(wxID_CANCEL);
            Finish();
            return;
        }
        if (done_)
            return;
        wxDialog *dialog = OpenModalDialog();
        // GTK's own file dialogs are no top-level windows of the toolkit's
        // list; the layer knows them.
        if (!dialog && MainFrame())
            dialog = dynamic_cast<wxFileDialog *>(MainFrame()->Layer().TopWindow());
        // A step without `start` counts as started at once and goes straight to waiting for its
        // dialog. The index is tested first because it equals steps_.size() once the last step is
        // done.
        if (!started_ && index_ < steps_.size() && !steps_[index_].start)
            started_ = true;
        // While a dialog from the step before is still up, the tick returns without counting.
        // Otherwise the sixth tick acts: five ticks raise settle_ to 5 and return, the next makes
        // it 6 and goes on.
        if (!started_) {
            // Let the window paint before each step.
            if (dialog || ++settle_ < 6)
                return;
            settle_ = 0;
            if (index_ == steps_.size()) {
                Finish();
                return;
            }
            // Set before the call, so a tick that arrives while `start` is running cannot start
            // the same step twice. Next() clears it again for steps that have no dialog.
            started_ = true;
            steps_[index_].start(*MainFrame());
            if (!steps_[index_].onDialog)
                Next();
            return;
        }
        // Only the one dialog found in this tick is tested. If `expects` rejects it, settle_ is
        // left as it is and the next tick looks again, until the wanted dialog is the one found.
        if (!dialog || (steps_[index_].expects && !steps_[index_].expects(*dialog)))
            return;
        if (++settle_ < 6)
            return;
        // Cleared before the handler runs, because the handler may yield and let further ticks in.
        // A pause of twenty 10 ms sleeps is about four ticks, below the six that would enter the
        // same handler again; a much longer pause would not be.
        settle_ = 0;
        SCOPED_TRACE(steps_[index_].name);
        steps_[index_].onDialog(*dialog);
        Next();
    }

    void Next() {
        started_ = false;
        ++index_;
    }

    // Close(true) forces the close, so the window cannot veto it or keep the drive alive with a
    // question. The window may already be gone, hence the null test.
    void Finish() {
        done_ = true;
        timer_.Stop();
        if (MainFrame())
            MainFrame()->Close(true);
    }

    std::vector<Step> steps_;
    wxTimer timer_;
    // The step being run or waited for. It equals steps_.size() when all are done, so it must be
    // checked before it is used as an index.
    size_t index_ = 0;
    int ticks_ = 0;
    // Counts ticks for two waits in turn: before a step starts and before its dialog is handled.
    int settle_ = 0;
    bool started_ = false;
    bool done_ = false;
};

// Does what the operator's click or choice does: the control's own event.
void Fire(wxWindow *control, wxEventType type, int selection = -1) {
    // Selecting an item from code sends no event in wxWidgets, so callers set the selection first
    // and then use this to run the handler. The handler has finished when ProcessEvent returns.
    // Buttons keep the default of -1, which means no selection.
    ASSERT_NE(control, nullptr);
    wxCommandEvent e(type, control->GetId());
    e.SetEventObject(control);
    e.SetInt(selection);
    control->GetEventHandler()->ProcessEvent(e);
}

// XRCID looks ids up by name, so the resource number is turned into text first: 107 becomes "107".
// The result is null when the dialog has no such control, and callers assert on that.
wxWindow *Control(wxDialog &d, int id) { return d.FindWindow(XRCID(std::to_string(id).c_str())); }

// Shared by combo boxes and list boxes, which have FindString and SetSelection in common. A null
// box, from a failed cast, is treated like a text that is not listed. FindString ignores case by
// default.
template <class Box>
bool ChooseIn(Box *box, wxEventType type, const std::string &text) {
    const int at = box ? box->FindString(ToWx(text)) : wxNOT_FOUND;
    if (at == wxNOT_FOUND)
        return false;
    box->SetSelection(at);
    Fire(box, type, at);
    return true;
}

// Chooses the item `text` of a combo box or list box as a click does, the
// handler told; false when the control does not list it.
bool ChooseText(wxDialog &d, int id, const std::string &text) {
    wxWindow *w = Control(d, id);
    if (auto *combo = dynamic_cast<wxComboBox *>(w))
        return ChooseIn(combo, wxEVT_COMBOBOX, text);
    // A control that is neither a combo box nor a list box, or that does not exist, gives a null
    // cast here and so false.
    return ChooseIn(dynamic_cast<wxListBox *>(w), wxEVT_LISTBOX, text);
}

// Runs the contract dialog from the event loop, as a command would.
void StartContractDialog(DbEditFrame &f, dialog_contract::Handler &handler, DialogResult &result,
                         std::string &error) {
    // The lambda runs after this function has returned and keeps references to the caller's
    // objects. They must live until the event loop ends; here they are locals of the test that
    // calls RunAppObject.
    f.CallAfter([&f, &handler, &result, &error] {
        OverrideResourceFolder(VELMOR_TEST_RESOURCES "/");
        try {
            result = f.Layer().RunDialog(dialog_contract::kDialog, handler);
        } catch (const xmsg &e) {
            // An xmsg raised in the dialog's handler arrives here through RunDialog. It is kept as
            // text and checked after the run, and `result` keeps its starting value. The override
            // after the catch is reached on both paths.
            error = e.what();
        }
        OverrideResourceFolder("");
    });
}

// Queues the menu event instead of processing it. The step's `start` returns at once, and the
// command opens its dialog later from the event loop, as it would after a real menu choice.
void PostCommand(DbEditFrame &frame, CommandId id) {
    wxCommandEvent e(wxEVT_MENU, int(id));
    e.SetEventObject(&frame);
    wxPostEvent(&frame, e);
}

// Texts are bytes: valid UTF-8 converts both ways unchanged, other bytes
// still show (as Latin-1) instead of vanishing.
TEST(WxText, BytesReachTheToolkit) {
    // Covers the empty text, plain ASCII, two- and three-byte UTF-8 sequences, and a text of 5000
    // bytes that would expose a fixed-size buffer.
    for (std::string text : {std::string(), std::string("orders"), std::string("M\xC3\xBCller \xE2\x82\xAC"),
                             std::string(5000, 'x')})
        EXPECT_EQ(FromWx(ToWx(text)), text);
    // The lone byte FC is not valid UTF-8, so it is read as Latin-1, where it is U+00FC, written
    // C3 BC in UTF-8. The percent signs on the next line must come through as text, not as format
    // directives.
    EXPECT_EQ(ToWx("M\xFCller"), wxString::FromUTF8("M\xC3\xBCller"));
    EXPECT_EQ(ToWx("100%s%n"), wxString("100%s%n"));
}

// Builds the list of steps, runs the application once, and checks the recorded results after the
// loop has ended. The lambdas hold references to locals of this function, which stays on the stack
// throughout the run. Many result variables start with the value that would fail, so a step that
// never ran is noticed.
TEST(GuiSmoke, MainWindowAboutBoxAndMessageBox) {
    PrivateXServer x;
    ASSERT_FALSE(x.Failed()) << "no X server: Xvfb did not start";
    wxSetAssertHandler(&FailOnAssert);
    // Also when run outside ctest: no settings daemon, no accessibility bus.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    // The environment has to be complete before RunAppObject, since the toolkit reads it while
    // starting.
    setenv("NO_AT_BRIDGE", "1", 1);
    // The toolkit takes the locale from here; the tool must put numbers back.
    setenv("LC_ALL", "C.UTF-8", 1);
    // SetActiveTarget hands back the previous log target, which then belongs to the caller, so it
    // is deleted here.
    delete wxLog::SetActiveTarget(new FailingLog);
    const std::string shot = ArtifactDir() + "/gui-smoke.png";
    // Screenshots from an earlier run are removed first. Otherwise the stat checks at the end
    // would accept an old file when this run had saved none.
    std::remove(shot.c_str());
    const std::string triggerShot = ArtifactDir() + "/gui-trigger-dialog.png";
    std::remove(triggerShot.c_str());
    const std::string createShot = ArtifactDir() + "/gui-create-database.png";
    const std::string schemaShot = ArtifactDir() + "/gui-schema-dialog.png";
    std::remove(createShot.c_str());
    std::remove(schemaShot.c_str());
    // A data source for the trigger dialog to list.
    VdbMgr manager;
    // An existing data source is used as it stands. A new one gets Customers, Orders and the
    // trigger table, which are the three tables the trigger dialog must list.
    if (!OdbcDb::DataSourceExists(kGuiDsn)) {
        CreateDataSource(kSqliteDriverName, velmor_test::PrivateDir(), "gui-triggers.db", kGuiDsn, false);
        OdbcDb db(kGuiDsn);
        db.DoSql("CREATE TABLE Customers (RK VARCHAR(15) PRIMARY KEY, Name VARCHAR(40))");
        db.DoSql("CREATE TABLE Orders (RK VARCHAR(15) PRIMARY KEY, Amount INTEGER)");
        CreateTriggerTable(db);
    }

    bool checkedWindow = false, sawAbout = false;
    // Declared here but filled by a later step, so that the sockets live on after that step
    // returns.
    std::unique_ptr<SocketInit> sockets;
    loopback::Listener traceHost;
    std::string traced;
    std::vector<Step> steps;
    steps.push_back({"decorations", [&](DbEditFrame &f) {
                         checkedWindow = true;
                         EXPECT_EQ(FromWx(f.GetTitle()), kFrameTitle);
                         // 100, separator, 102, separator, 101, separator, 205.
                         wxToolBar *bar = f.ControlBar();
                         ASSERT_NE(bar, nullptr);
                         // Tool ids from left to right, with -1 for a separator. The count is
                         // asserted first, so GetToolByPos is not asked for a position that does
                         // not exist.
                         const int expected[] = {100, -1, 102, -1, 101, -1, 205};
                         ASSERT_EQ(bar->GetToolsCount(), std::size(expected));
                         for (size_t i = 0; i < std::size(expected); ++i) {
                             const wxToolBarToolBase *tool = bar->GetToolByPos(int(i));
                             if (expected[i] < 0) {
                                 EXPECT_TRUE(tool->IsSeparator()) << "position " << i;
                             } else {
                                 EXPECT_EQ(tool->GetId(), expected[i]);
                                 EXPECT_TRUE(tool->IsEnabled());
                                 EXPECT_TRUE(tool->GetNormalBitmap().IsOk());
                             }
                         }
                         for (const CommandInfo &c : kCommands)
                             EXPECT_NE(f.GetMenuBar()->FindItem(int(c.id)), nullptr) << c.label;
                         // The environment asked for C.UTF-8; numbers stay C.
                         EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
                         // Menu and button hints go to the status line.
                         const CommandInfo *dump = FindCommand(int(CommandId::Dump));
                         wxMenuEvent highlight(wxEVT_MENU_HIGHLIGHT, int(CommandId::Dump));
                         f.GetEventHandler()->ProcessEvent(highlight);
                         EXPECT_EQ(FromWx(f.GetStatusBar()->GetStatusText()), dump->hint);
                         const CommandInfo *create = FindCommand(int(CommandId::CreateDb));
                         // Calling OnMouseEnter directly stands in for the pointer moving over the
                         // button; -1 is the toolkit's value for the pointer leaving the tool bar.
                         bar->OnMouseEnter(int(CommandId::CreateDb));
                         EXPECT_EQ(FromWx(f.GetStatusBar()->GetStatusText()), create->hint);
                         bar->OnMouseEnter(-1);
                     }, nullptr});
    steps.push_back({"status line paints at once", [&](DbEditFrame &f) {
                         // No event loop runs between the line and the grab,
                         // as inside a long command.
                         wxStatusBar *status = f.GetStatusBar();
                         ASSERT_NE(status, nullptr);
                         wxRect r = status->GetScreenRect();
                         // Three grabs of the same rectangle are compared. Adding a wxYield
                         // between them would defeat the test, because the repaint could then come
                         // from the event loop instead of from SetStatusText.
                         ScreenPixels before = Grab(r);
                         ASSERT_FALSE(before.rgb.empty()) << "the screen cannot be read";
                         DbEditWindow::SetStatusText(&f.Layer(), "Reloading %s: %d%%", "orders.dmp", 42);
                         ScreenPixels after = Grab(r);
                         EXPECT_EQ(FromWx(status->GetStatusText()), "Reloading orders.dmp: 42%");
                         EXPECT_NE(before, after) << "the status line did not repaint";
                         DbEditWindow::SetStatusText(&f.Layer(), "%s", "Ready");
                         EXPECT_NE(after, Grab(r)) << "the second line did not repaint";
                     }, nullptr});
    steps.push_back({"about box", [](DbEditFrame &f) { PostCommand(f, CommandId::About); },
                     [&](wxDialog &d) {
                         sawAbout = true;
                         EXPECT_EQ(FromWx(d.GetTitle()), "About velmordb");
                         auto *version = dynamic_cast<wxStaticText *>(d.FindWindow(XRCID("101")));
                         ASSERT_NE(version, nullptr);
                         // rfind with start position 0 can match only at the beginning, so this is
                         // a prefix test that leaves the version number itself open.
                         EXPECT_EQ(FromWx(version->GetLabelText()).rfind("Version ", 0), 0u);
                         // The whole screen: the main window with the about box over it.
                         EXPECT_TRUE(SaveScreenshot(shot));
                         PressOk(&d);
                     }});
    // The trigger dialog over a data source of three tables: choosing it
    // lists them all selected; Cancel fires nothing.
    size_t listedTables = 0, selectedTables = 0;
    steps.push_back({"trigger dialog", [](DbEditFrame &f) { PostCommand(f, CommandId::TriggerDb); },
                     [&](wxDialog &d) {
                         EXPECT_EQ(FromWx(d.GetTitle()), "Fire triggers");
                         auto *combo = dynamic_cast<wxComboBox *>(Control(d, 107));
                         auto *list = dynamic_cast<wxListBox *>(Control(d, 109));
                         ASSERT_NE(combo, nullptr);
                         ASSERT_NE(list, nullptr);
                         EXPECT_TRUE(list->HasMultipleSelection());
                         const int at = combo->FindString(kGuiDsn);
                         ASSERT_NE(at, wxNOT_FOUND);
                         combo->SetSelection(at);
                         // The handler fills the list before Fire returns, so the counts can be
                         // read straight away. GetSelections returns how many items are selected.
                         Fire(combo, wxEVT_COMBOBOX, at);
                         wxArrayInt sel;
                         listedTables = list->GetCount();
                         selectedTables = size_t(list->GetSelections(sel));
                         // Let the toolkit paint the filled list before the grab.
                         for (int i = 0; i < 20; ++i) {
                             wxYield();
                             wxMilliSleep(10);
                         }
                         EXPECT_TRUE(SaveScreenshot(triggerShot));
                         PressButton(&d, wxID_CANCEL);
                     }});
    // Create database: the dialog with its five inputs and the browse
    // button, the sample schema proposed; Cancel makes nothing.
    bool sawCreate = false;
    steps.push_back({"create database dialog", [](DbEditFrame &f) { PostCommand(f, CommandId::CreateDb); },
                     [&](wxDialog &d) {
                         sawCreate = true;
                         EXPECT_EQ(FromWx(d.GetTitle()), "Create database");
                         for (int id : {101, 102, 103, 104, 105, 106})
                             EXPECT_NE(Control(d, id), nullptr) << id;
                         auto *schema = dynamic_cast<wxTextCtrl *>(Control(d, 105));
                         ASSERT_NE(schema, nullptr);
                         EXPECT_NE(FromWx(schema->GetValue()).find("sample.schema"), std::string::npos);
                         for (int i = 0; i < 20; ++i) {
                             wxYield();
                             wxMilliSleep(10);
                         }
                         EXPECT_TRUE(SaveScreenshot(createShot));
                         PressButton(&d, wxID_CANCEL);
                     }});
    // The schema dialog over the trigger dialog's data source: choosing it
    // lists its tables, choosing a table its fields.
    size_t schemaFields = 0;
    bool dropFieldEnabled = true;
    steps.push_back({"schema dialog", [](DbEditFrame &f) { PostCommand(f, CommandId::EditDb); },
                     [&](wxDialog &d) {
                         EXPECT_EQ(FromWx(d.GetTitle()), "Edit schema");
                         auto *fields = dynamic_cast<wxListBox *>(Control(d, 112));
                         ASSERT_NE(fields, nullptr);
                         ASSERT_TRUE(ChooseText(d, 107, kGuiDsn));
                         ASSERT_TRUE(ChooseText(d, 109, "Customers"));
                         // Read right after the table is chosen and before a field is. Customers
                         // has RK and Name, which gives the 2 expected at the end, and the button
                         // with id 115 must still be disabled.
                         schemaFields = fields->GetCount();
                         dropFieldEnabled = Control(d, 115)->IsEnabled();
                         for (int i = 0; i < 20; ++i) {
                             wxYield();
                             wxMilliSleep(10);
                         }
                         EXPECT_TRUE(SaveScreenshot(schemaShot));
                         PressOk(&d);
                     }});
    steps.push_back({"failing command", [](DbEditFrame &f) {
                         // The about box's resource is gone: the command fails,
                         // says so, and the loop goes on with the next step.
                         OverrideResourceFolder("/nonexistent/");
                         PostCommand(f, CommandId::About);
                     },
                     [&](wxDialog &d) {
                         OverrideResourceFolder("");
                         EXPECT_NE(LabelsOf(&d).find("About failed: Dialog resource 510 cannot be read"),
                                   std::string::npos)
                             << LabelsOf(&d);
                         PressOk(&d);
                     }});
    steps.push_back({"platform message box", [](DbEditFrame &f) {
                         f.CallAfter([] {
                             // ShowMessageBox blocks until the box is answered, so this
                             // expectation is evaluated only after the handler below has clicked
                             // No.
                             EXPECT_EQ(ShowMessageBox("Check", "Through the sink", MessageBoxStyle::YesNo),
                                       MessageBoxResult::No);
                         });
                     },
                     [&](wxDialog &d) {
                         EXPECT_NE(LabelsOf(&d).find("Through the sink"), std::string::npos);
                         wxCommandEvent no(wxEVT_BUTTON, wxID_NO);
                         wxWindow *button = d.FindWindow(wxID_NO);
                         ASSERT_NE(button, nullptr);
                         no.SetEventObject(button);
                         button->GetEventHandler()->ProcessEvent(no);
                     }});

    // The input dialog answers the typed text on OK (bytes in, bytes out)
    // and leaves the text as it was on Cancel.
    std::string typed = "VelmorSample", kept = "keep";
    // Both flags start opposite to the expected answers, true for OK and false for Cancel, so an
    // InputText call that never returned would fail the checks.
    bool typedOk = false, keptOk = true;
    steps.push_back({"input dialog OK",
                     [&](DbEditFrame &f) {
                         f.CallAfter([&f, &typed, &typedOk] {
                             typedOk = f.Layer().InputText("Dump data source", "Data source to dump:", typed, 33);
                         });
                     },
                     [&](wxDialog &d) {
                         EXPECT_EQ(FromWx(d.GetTitle()), "Dump data source");
                         EXPECT_NE(LabelsOf(&d).find("Data source to dump:"), std::string::npos) << LabelsOf(&d);
                         wxTextCtrl *edit = FirstEdit(&d);
                         ASSERT_NE(edit, nullptr);
                         EXPECT_EQ(FromWx(edit->GetValue()), "VelmorSample");
                         // ChangeValue sets the text without sending a text event. The umlaut
                         // checks the conversion in both directions: `typed` must hold the same
                         // UTF-8 bytes afterwards.
                         edit->ChangeValue(ToWx("Kunden M\xC3\xBCller"));
                         PressOk(&d);
                     }});
    steps.push_back({"input dialog Cancel",
                     [&](DbEditFrame &f) {
                         f.CallAfter([&f, &kept, &keptOk] {
                             keptOk = f.Layer().InputText("Dump data source", "Dump file:", kept, 260);
                         });
                     },
                     [&](wxDialog &d) {
                         wxTextCtrl *edit = FirstEdit(&d);
                         ASSERT_NE(edit, nullptr);
                         edit->ChangeValue("other");
                         PressButton(&d, wxID_CANCEL);
                     }});

    namespace dc = dialog_contract;
    dc::Handler contract, failing;
    DialogResult contractResult = DialogResult::Cancel, failingResult = DialogResult::Ok;
    std::string contractError, failingError;
    steps.push_back({"dialog contract",
                     [&](DbEditFrame &f) { StartContractDialog(f, contract, contractResult, contractError); },
                     [&](wxDialog &d) {
                         // The order of the actions in this handler matters, because contract.log
                         // is compared as a whole with the expected log after the run.
                         EXPECT_FALSE(Control(d, dc::kGo)->IsEnabled());
                         auto *combo = dynamic_cast<wxComboBox *>(Control(d, dc::kCombo));
                         ASSERT_NE(combo, nullptr);
                         combo->SetSelection(1);
                         Fire(combo, wxEVT_COMBOBOX, 1);
                         Fire(Control(d, dc::kGo), wxEVT_BUTTON);
                         auto *list = dynamic_cast<wxListBox *>(Control(d, dc::kList));
                         ASSERT_NE(list, nullptr);
                         list->SetSelection(0);
                         Fire(list, wxEVT_LISTBOX, 0);
                         auto *edit = dynamic_cast<wxTextCtrl *>(Control(d, dc::kEdit));
                         ASSERT_NE(edit, nullptr);
                         edit->ChangeValue("refuse");
                         PressOk(&d);
                         // PressOk has already run the OK handler, so the dialog's modal state
                         // shows at once whether "refuse" was turned down. The second OK, with
                         // "fine", has to end the dialog.
                         EXPECT_TRUE(d.IsModal()) << "a refused OK closed the dialog";
                         edit->ChangeValue("fine");
                         PressOk(&d);
                     }});
    // The trace host connection runs on the toolkit's loop: nothing here pumps.
    steps.push_back({"trace host connects", [&](DbEditFrame &) {
                         // Creates the socket support only when no manager exists yet, so one that
                         // is already running is used as it is.
                         if (!SocketManager::Instance())
                             sockets = std::make_unique<SocketInit>();
                         SetTracePort(traceHost.Port());
                         TraceToHost("127.0.0.1");
                         TracePrintf("through the event loop");
                     },
                     {}});
    // Starts at least one later tick after the connecting step, normally about 0.3 s, which gives
    // the event loop time to connect and send.
    steps.push_back({"trace host got the line", [&](DbEditFrame &) {
                         loopback::Fd peer = traceHost.Accept(2000);
                         ASSERT_TRUE(peer);
                         // A line may arrive in several pieces, so reading goes on until CR LF is
                         // seen or ReadSome reports that nothing more came. The text is compared
                         // together with its line ending.
                         while (traced.find("\r\n") == std::string::npos && loopback::ReadSome(peer.Get(), traced, 2000)) {
                         }
                         EXPECT_NE(traced.find("through the event loop\r\n"), std::string::npos) << traced;
                         TraceDisconnect();
                     },
                     {}});
    steps.push_back({"handler exception",
                     [&](DbEditFrame &f) { StartContractDialog(f, failing, failingResult, failingError); },
                     [&](wxDialog &d) { Fire(Control(d, dc::kFail), wxEVT_BUTTON); }});

    // Edit schema on an 800 px screen: views are marked as views, each
    // field shows its type once; the screenshot shows the dialog with a
    // view chosen. Create database shows its whole default folder.
    const std::string schemaViewShot = ArtifactDir() + "/gui-edit-schema-view.png";
    const std::string createFolderShot = ArtifactDir() + "/gui-create-database-folder.png";
    std::remove(schemaViewShot.c_str());
    std::remove(createFolderShot.c_str());
    int schemaWidth = 0, createWidth = 0, folderText = 0, folderRoom = 0;
    std::string viewLine, keyField;
    steps.push_back({"schema dialog with a view",
                     [](DbEditFrame &f) {
                         OdbcDb db(kGuiDsn);
                         // IF NOT EXISTS lets the step go on when a run that ended early left the
                         // view behind. The DROP VIEW at the end of the handler puts the data
                         // source back to its three tables.
                         db.DoSql("CREATE VIEW IF NOT EXISTS CustomerNames AS SELECT Name FROM Customers");
                         PostCommand(f, CommandId::EditDb);
                     },
                     [&](wxDialog &d) {
                         schemaWidth = d.GetSize().GetWidth();
                         auto *tables = dynamic_cast<wxListBox *>(Control(d, 109));
                         auto *fields = dynamic_cast<wxListBox *>(Control(d, 112));
                         ASSERT_TRUE(tables && fields);
                         ASSERT_TRUE(ChooseText(d, 107, kGuiDsn));
                         ASSERT_TRUE(ChooseText(d, 109, "Customers"));
                         if (fields->GetCount() > 0)
                             keyField = FromWx(fields->GetString(0));
                         // Looks for the view by the start of its line, because the marker follows
                         // the name. The whole line, "CustomerNames (view)", is kept for choosing
                         // it and for the check at the end.
                         for (unsigned i = 0; i < tables->GetCount(); ++i)
                             if (FromWx(tables->GetString(i)).rfind("CustomerNames", 0) == 0)
                                 viewLine = FromWx(tables->GetString(i));
                         ChooseText(d, 109, viewLine);
                         for (int i = 0; i < 20; ++i) {
                             wxYield();
                             wxMilliSleep(10);
                         }
                         EXPECT_TRUE(SaveScreenshot(schemaViewShot));
                         PressOk(&d);
                         OdbcDb db(kGuiDsn);
                         db.DoSql("DROP VIEW CustomerNames");
                     }});
    steps.push_back({"create database folder", [](DbEditFrame &f) { PostCommand(f, CommandId::CreateDb); },
                     [&](wxDialog &d) {
                         createWidth = d.GetSize().GetWidth();
                         auto *folder = dynamic_cast<wxTextCtrl *>(Control(d, 102));
                         ASSERT_NE(folder, nullptr);
                         // Measures the text in pixels with the control's own font. It must be
                         // narrower than the client area, or part of the folder name would be
                         // hidden.
                         folderText = folder->GetTextExtent(folder->GetValue()).GetWidth();
                         folderRoom = folder->GetClientSize().GetWidth();
                         for (int i = 0; i < 20; ++i) {
                             wxYield();
                             wxMilliSleep(10);
                         }
                         EXPECT_TRUE(SaveScreenshot(createFolderShot));
                         PressButton(&d, wxID_CANCEL);
                     }});

    // The dump asks for its file in the save dialog, placed on the window.
    const std::string saveShot = ArtifactDir() + "/gui-dump-save-dialog.png";
    std::remove(saveShot.c_str());
    std::string proposedDump;
    long saveStyle = 0;
    steps.push_back({"dump: data source", [](DbEditFrame &f) { PostCommand(f, CommandId::Dump); },
                     [&](wxDialog &d) {
                         wxTextCtrl *edit = FirstEdit(&d);
                         ASSERT_NE(edit, nullptr);
                         edit->ChangeValue(kGuiDsn);
                         PressOk(&d);
                     }});
    steps.push_back({"dump: save dialog", nullptr,
                     [&](wxDialog &d) {
                         // The cast relies on the step's `expects`, which lets only a wxFileDialog
                         // through. The dialog is ended with EndModal because the native dialog's
                         // buttons are not windows that PressButton could find.
                         auto &files = static_cast<wxFileDialog &>(d);
                         proposedDump = FromWx(files.GetFilename());
                         saveStyle = files.GetWindowStyle();
                         for (int i = 0; i < 20; ++i) {
                             wxYield();
                             wxMilliSleep(10);
                         }
                         EXPECT_TRUE(SaveScreenshot(saveShot));
                         d.EndModal(wxID_CANCEL);
                     },
                     [](wxDialog &d) { return dynamic_cast<wxFileDialog *>(&d) != nullptr; }});

    // A long reload: the window stays painted with its menus and tool bar
    // (the commands disabled); a close asks, YES stops the reload between
    // batches, and a box says how far it got before the tool closes. The
    // close is asked for at the reload's first progress line, as the
    // window manager would deliver it while the reload runs.
    struct ProgressWatch : wxStatusBar {
        explicit ProgressWatch(wxWindow *parent) : wxStatusBar(parent) {}
        void DoUpdateStatusText(int number) override {
            wxStatusBar::DoUpdateStatusText(number);
            // The flag is set before the close is queued, so later progress lines do not ask
            // again. CallAfter is used because this runs inside the reload's own status update.
            // Close() without force lets the frame veto the close and ask its question.
            if (!closeAsked && GetStatusText(number).Contains(" posted ")) {
                closeAsked = true;
                GetParent()->CallAfter([w = GetParent()] { w->Close(); });
            }
        }
        bool closeAsked = false;
    };
    // The reload has to last long enough to show a progress line and still be running when the
    // question is answered. A much smaller number could let it finish first.
    constexpr int kReloadRecords = 5000;
    const std::string bigDump = velmor_test::PrivateDir() + "/gui-long-reload.dmp";
    {
        std::string text;
        // For i = 7 the record is "Database=GuiTriggers&Table=Customers&RK=G7&Name=n7&", followed
        // by an escape byte and a newline. The longest key, G4999, has five characters and fits
        // the 15 of the RK column.
        for (int i = 0; i < kReloadRecords; ++i)
            text += "Database=" + std::string(kGuiDsn) + "&Table=Customers&RK=G" + std::to_string(i) + "&Name=n" +
                    std::to_string(i) + "&\x1b\n";
        FILE *out = std::fopen(bigDump.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
    const std::string reloadShot = ArtifactDir() + "/gui-long-reload.png";
    std::remove(reloadShot.c_str());
    bool menusDuringReload = false, toolsDisabled = false;
    std::string closeQuestion, reloadOutcome;
    steps.push_back({"reload: file dialog", [](DbEditFrame &f) {
                         wxStatusBar *old = f.GetStatusBar();
                         // The new bar is installed before the old one is destroyed, so the frame
                         // does not point at a dead window. The size event makes the frame lay out
                         // the new bar.
                         f.SetStatusBar(new ProgressWatch(&f));
                         old->Destroy();
                         f.SendSizeEvent();
                         PostCommand(f, CommandId::Reload);
                     },
                     [&](wxDialog &d) {
                         // No `expects` guards this cast. It relies on the file dialog being the
                         // first dialog the reload command opens; the step itself starts only when
                         // no other dialog is up.
                         static_cast<wxFileDialog &>(d).SetPath(ToWx(bigDump));
                         for (int i = 0; i < 20; ++i) {
                             wxYield();
                             wxMilliSleep(10);
                         }
                         d.EndModal(wxID_OK);
                     }});
    steps.push_back({"reload: close asked", nullptr,
                     [&](wxDialog &d) {
                         closeQuestion = LabelsOf(&d);
                         auto *f = dynamic_cast<DbEditFrame *>(d.GetParent());
                         ASSERT_NE(f, nullptr);
                         // The question is open while the reload is still on the stack below it,
                         // so Busy() must be true. The menu bar and tool bar are to be visible at
                         // this moment with their commands disabled.
                         EXPECT_TRUE(f->Client().Busy());
                         menusDuringReload = f->GetMenuBar() && f->GetMenuBar()->IsShown() && f->ControlBar() &&
                                             f->ControlBar()->IsShown();
                         toolsDisabled = !f->ControlBar()->GetToolEnabled(int(CommandId::Reload)) &&
                                         !f->GetMenuBar()->IsEnabled(int(CommandId::Dump));
                         for (int i = 0; i < 20; ++i) {
                             wxYield();
                             wxMilliSleep(10);
                         }
                         EXPECT_TRUE(SaveScreenshot(reloadShot));
                         PressButton(&d, wxID_YES);
                     },
                     [](wxDialog &d) { return LabelsOf(&d).find("A reload is running") != std::string::npos; }});
    steps.push_back({"reload: how far it got", nullptr,
                     [&](wxDialog &d) {
                         reloadOutcome = LabelsOf(&d);
                         PressOk(&d);
                     },
                     [](wxDialog &d) { return LabelsOf(&d).find("stopped after") != std::string::npos; }});

    // The name is a writable array because argv holds pointers to non-const char; argv ends with a
    // null pointer, which the argument count of 1 leaves out.
    static char name[] = "velmordb";
    char *argv[] = {name, nullptr};
    struct stat st;
    // Returns only after the event loop has ended. All the steps have run by then, or the drive
    // has given up, so the values recorded by the lambdas are final.
    int rc = RunAppObject(new DrivenApp(std::move(steps)), 1, argv);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(proposedDump, std::string(kGuiDsn) + ".dmp");
    EXPECT_TRUE(saveStyle & wxFD_SAVE);
    EXPECT_EQ(stat(saveShot.c_str(), &st), 0) << "no screenshot at " << saveShot;
    EXPECT_TRUE(menusDuringReload);
    EXPECT_TRUE(toolsDisabled);
    EXPECT_NE(closeQuestion.find("Stop it"), std::string::npos) << closeQuestion;
    // Reaching this text means the reload stopped early with an account of its records and none of
    // them failed.
    EXPECT_NE(reloadOutcome.find("already present, 0 failed"), std::string::npos) << reloadOutcome;
    EXPECT_EQ(stat(reloadShot.c_str(), &st), 0) << "no screenshot at " << reloadShot;
    EXPECT_TRUE(checkedWindow);
    EXPECT_TRUE(sawAbout);
    EXPECT_TRUE(sawCreate);
    EXPECT_EQ(schemaFields, 2u);
    EXPECT_FALSE(dropFieldEnabled) << "no field is chosen yet";
    // The wx layer runs the dialog contract as the scripted layer does.
    EXPECT_EQ(contract.log, dc::kExpectedLog);
    EXPECT_EQ(contractResult, DialogResult::Ok);
    EXPECT_EQ(contractError, "");
    // What a handler raised came out of RunDialog once the modal loop ended.
    EXPECT_EQ(failingError, "the Fail button failed");
    EXPECT_TRUE(typedOk);
    EXPECT_EQ(typed, "Kunden M\xC3\xBCller");
    EXPECT_FALSE(keptOk);
    EXPECT_EQ(kept, "keep");
    EXPECT_EQ(stat(shot.c_str(), &st), 0) << "no screenshot at " << shot;
    EXPECT_EQ(stat(triggerShot.c_str(), &st), 0) << "no screenshot at " << triggerShot;
    EXPECT_EQ(stat(createShot.c_str(), &st), 0) << "no screenshot at " << createShot;
    EXPECT_EQ(stat(schemaShot.c_str(), &st), 0) << "no screenshot at " << schemaShot;
    EXPECT_EQ(listedTables, 3u);
    EXPECT_EQ(selectedTables, 3u);
    EXPECT_GT(schemaWidth, 0);
    EXPECT_LE(schemaWidth, 800) << "Edit schema does not fit an 800 px screen";
    EXPECT_EQ(viewLine, "CustomerNames (view)");
    // The first field of Customers is RK VARCHAR(15). A type shown twice, as in "(15)(15)", would
    // contain ")(", so that must be absent while "(15)" itself must be present.
    EXPECT_EQ(keyField.find(")("), std::string::npos) << keyField;
    EXPECT_NE(keyField.find("(15)"), std::string::npos) << keyField;
    EXPECT_LE(createWidth, 800);
    EXPECT_GT(folderText, 0);
    EXPECT_LT(folderText, folderRoom) << "the default folder is cut";
    EXPECT_EQ(stat(schemaViewShot.c_str(), &st), 0) << "no screenshot at " << schemaViewShot;
    EXPECT_EQ(stat(createFolderShot.c_str(), &st), 0) << "no screenshot at " << createFolderShot;
    // Once the window is gone the platform's boxes fall back to stderr.
    EXPECT_EQ(ShowMessageBox("After", "no window", MessageBoxStyle::YesNo), MessageBoxResult::No);
}
}  // namespace
