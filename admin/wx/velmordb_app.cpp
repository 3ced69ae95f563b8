#include "admin/wx/velmordb_app.h"

#include "admin/sample_data_source.h"
#include "admin/tool_settings.h"

#include <wx/artprov.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/statusbr.h>

#include <clocale>
#include <cstdio>
#include <exception>

#include "admin/resource_folder.h"
#include "platform/xmsg.h"
#include "trace_net/trace.h"

namespace {
constexpr int kGlyphSize = 24;
// The frame's client area at start (below the menu bar and the tool bar,
// above the status bar).
constexpr int kClientWidth = 640;
constexpr int kClientHeight = 300;

// A command's glyph: its bitmap resource, or the toolkit's "missing" picture
// so that a lost file leaves the button usable.
wxBitmap Glyph(CommandId id) {
    wxBitmap glyph;
    try {
        wxString path = ToWx(BitmapResourcePath(int(id)));
        if (wxFileName::FileExists(path))
            glyph.LoadFile(path, wxBITMAP_TYPE_XPM);
    } catch (const xmsg &e) {
        VTRACE(Error, "%s", e.what());
    }
    if (!glyph.IsOk())
        glyph = wxArtProvider::GetBitmap(wxART_MISSING_IMAGE, wxART_TOOLBAR, wxSize(kGlyphSize, kGlyphSize));
    return glyph;
}

wxIcon FrameIcon() {
    wxIcon icon;
    try {
        wxString path = ToWx(IconResourcePath("velmordb"));
        if (wxFileName::FileExists(path))
            icon.LoadFile(path, wxBITMAP_TYPE_XPM);
    } catch (const xmsg &e) {
        VTRACE(Error, "%s", e.what());
    }
    return icon;
}

const char *MenuTitle(MenuGroup group) {
    switch (group) {
    case MenuGroup::File: return "&File";
    case MenuGroup::Database: return "&Database";
    case MenuGroup::Help: return "&Help";
    }
    return "";
}
}  // namespace

DbEditFrame::DbEditFrame() : wxFrame(nullptr, wxID_ANY, kFrameTitle) {
    icon_ = FrameIcon();
    if (icon_.IsOk())
        SetIcon(icon_);

    // The status bar first: the window layer paints on it.
    wxStatusBar *status = CreateStatusBar(1);
    const int sunken[] = {wxSB_SUNKEN};
    status->SetStatusStyles(1, sunken);
    SetStatusBarPane(0);  // menu and button hints go to the message area

    layer_ = std::make_unique<WxWindowLayer>(*this);
    client_ = std::make_unique<DbEditWindow>(*layer_);
    client_->SetStatusTarget(layer_.get());
    new wxPanel(this);  // the client area

    BuildControlBar();
    BuildMenu();
    // The start size is a client size, set after the bars and as the last
    // size before Show. A frame given its outer size is realised by
    // wxWidgets at a stand-in width of 2 pixels and shown only once the
    // window manager has reported its frame extents (to keep that outer
    // size); GTK then lays the tool bar out in those 2 pixels and prints a
    // CRITICAL. A frame with a client size is shown at once, at its size,
    // and the window manager's frame comes on top.
    SetClientSize(FromDIP(wxSize(kClientWidth, kClientHeight)));
    Bind(wxEVT_MENU, &DbEditFrame::OnCommand, this);
    Bind(wxEVT_CLOSE_WINDOW, &DbEditFrame::OnClose, this);
}

DbEditFrame::~DbEditFrame() = default;

void DbEditFrame::BuildMenu() {
    auto *bar = new wxMenuBar;
    for (MenuGroup group : {MenuGroup::File, MenuGroup::Database, MenuGroup::Help}) {
        auto *menu = new wxMenu;
        for (const CommandInfo &c : kCommands)
            if (c.menu == group)
                menu->Append(int(c.id), c.label, c.hint);
        bar->Append(menu, MenuTitle(group));
    }
    SetMenuBar(bar);
}

void DbEditFrame::BuildControlBar() {
    wxToolBar *bar = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT);
    bar->SetFont(wxFont(wxFontInfo(10).Family(wxFONTFAMILY_SWISS)));
    bar->SetToolBitmapSize(wxSize(kGlyphSize, kGlyphSize));
    bool first = true;
    for (CommandId id : kControlBarButtons) {
        if (!first)
            bar->AddSeparator();
        first = false;
        const CommandInfo *c = FindCommand(int(id));
        bar->AddTool(int(id), c->shortHint, Glyph(id), c->shortHint, wxITEM_NORMAL);
        bar->SetToolLongHelp(int(id), c->hint);  // shown on the status line on entry
    }
    bar->Realize();
    // Every command can run at any time, so the buttons stay enabled.
    for (CommandId id : kControlBarButtons)
        bar->EnableTool(int(id), true);
}

void DbEditFrame::OnCommand(wxCommandEvent &e) {
    // RunCommand reports what a command raises; nothing unwinds into the toolkit.
    if (!client_->RunCommand(e.GetId())) {
        e.Skip();
        return;
    }
    // A close asked for while the command ran waited for its end.
    if (client_->ClosePending() && !client_->Busy())
        Close(true);
}

void DbEditFrame::OnClose(wxCloseEvent &e) {
    // During a command the window stays (the command runs on this frame's
    // stack, also when the close cannot be vetoed); the client asks what to
    // do and the frame closes once the command has ended.
    if (client_->CloseRequested()) {
        e.Skip();  // the default destroys the frame
        return;
    }
    if (e.CanVeto())
        e.Veto();
}

bool VelmorDbApp::OnInit() {
    // Numbers are read and written the C way throughout, whatever locale the
    // toolkit's start-up took from the environment (wx 3.2 on GTK keeps "C"
    // unless a wxLocale is made; GTK itself would take the environment's).
    std::setlocale(LC_NUMERIC, "C");
    wxImage::AddHandler(new wxXPMHandler);
    pump_ = std::make_unique<WxMessagePump>();
    try {
        InitMainWindow();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "velmordb: the main window cannot be built: %s\n", e.what());
        return false;
    }
    // A new user finds a sample data source to dump and reload at once; it
    // comes after the window, which asks before an old sample file goes.
    if (CheckConfigurationFolder())
        EnsureSampleDataSource();
    return true;
}

void VelmorDbApp::InitMainWindow() {
    frame_ = new DbEditFrame;
    // The toolkit deletes the frame once it has closed: forget it then.
    frame_->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent &e) {
        if (e.GetEventObject() == frame_)
            frame_ = nullptr;
        e.Skip();
    });
    SetTopWindow(frame_);
    frame_->Show();
}

int VelmorDbApp::OnExit() {
    pump_.reset();
    return wxApp::OnExit();
}

bool VelmorDbApp::OnExceptionInMainLoop() {
    // Only toolkit code can get here (commands report their own failures);
    // say what it was and keep the tool running.
    try {
        throw;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "velmordb: unexpected exception in the event loop: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "velmordb: unexpected exception in the event loop\n");
    }
    return true;
}

void VelmorDbApp::OnUnhandledException() {
    std::fprintf(stderr, "velmordb: unhandled exception, the tool stops\n");
}

int RunAppObject(VelmorDbApp *app, int argc, char *argv[]) {
    wxApp::SetInstance(app);
    return wxEntry(argc, argv);
}
