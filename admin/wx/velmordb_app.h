// The application object and its main window on wxWidgets: a frame with a
// menu, a control bar at the top and a status bar at the bottom. Every
// command goes to the toolkit-free DbEditWindow.
#pragma once

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/toolbar.h>

#include <memory>

#include "admin/db_edit_window.h"
#include "admin/wx/wx_message_pump.h"
#include "admin/wx/wx_window_layer.h"

class DbEditFrame : public wxFrame {
public:
    DbEditFrame();
    ~DbEditFrame() override;

    WxWindowLayer &Layer() { return *layer_; }
    DbEditWindow &Client() { return *client_; }
    wxToolBar *ControlBar() { return GetToolBar(); }

private:
    void BuildMenu();
    void BuildControlBar();
    void OnCommand(wxCommandEvent &e);
    void OnClose(wxCloseEvent &e);

    wxIcon icon_;
    std::unique_ptr<WxWindowLayer> layer_;
    std::unique_ptr<DbEditWindow> client_;
};

class VelmorDbApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;
    bool OnExceptionInMainLoop() override;
    void OnUnhandledException() override;

    // Builds the main window and its decorations.
    virtual void InitMainWindow();
    DbEditFrame *MainFrame() const { return frame_; }

private:
    DbEditFrame *frame_ = nullptr;  // owned by the toolkit
    std::unique_ptr<WxMessagePump> pump_;  // the sockets' events on this loop
};

// Runs the application object (which the toolkit then owns and deletes)
// until its main window closes and returns the run's result, the program's
// exit code. The tool's RunApplication runs a VelmorDbApp through it; tests
// bring an application object of their own.
int RunAppObject(VelmorDbApp *app, int argc, char *argv[]);

// The frame's title.
inline constexpr const char *kFrameTitle = "velmordb - database administration";
