// The main window's client: receives the tool's seven commands and runs each
// to its end inside its handler, showing progress on the status line. It
// reaches the screen only through a WindowLayer, so every command also runs
// on the scripted layer of the tests.
#pragma once

#include "admin/commands.h"
#include "admin/window_layer.h"
#include "core/str_printf.h"

class DbEditWindow {
public:
    // The layer that shows this window's dialogs and boxes.
    explicit DbEditWindow(WindowLayer &layer) : layer_(layer) {}
    DbEditWindow(const DbEditWindow &) = delete;
    DbEditWindow &operator=(const DbEditWindow &) = delete;

    WindowLayer &Layer() const { return layer_; }

    // The frame whose status line shows the commands' progress.
    void SetStatusTarget(WindowLayer *target) { statusTarget_ = target; }
    WindowLayer *StatusTarget() const { return statusTarget_; }

    // Formats printf-style and shows the text on the target's status line at
    // once. Values are values: a '%' inside one shows as it stands. A null
    // target shows nothing.
    static void SetStatusText(WindowLayer *target, const char *format, ...) VELMOR_PRINTF(2, 3);

    // Runs the command of `id` to its end. An exception that leaves the
    // command is reported in a message box and goes no further, so the
    // caller's event loop goes on. False for an id that names no command.
    bool RunCommand(int id);

    // The commands.
    void OnAbout();
    void OnReload();
    void OnDump();
    void OnRebuildIds();
    void OnCreateDb();
    void OnEditDb();
    void OnTriggerDb();

    // What a command whose code is not in this build shows.
    void CommandNotAvailable(CommandId id);

private:
    WindowLayer &layer_;
    WindowLayer *statusTarget_ = nullptr;
};
