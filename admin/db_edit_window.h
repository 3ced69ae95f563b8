// The main window's client: receives the tool's seven commands and runs each
// to its end inside its handler, showing progress on the status line. It
// reaches the screen only through a WindowLayer, so every command also runs
// on the scripted layer of the tests.
#pragma once

#include <optional>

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
    // command is reported in an error box and on the status line and goes
    // no further, so the caller's event loop goes on. While a command runs
    // (the layer keeps the window painted meanwhile) another one does not
    // start. False for an id that names no command.
    bool RunCommand(int id);

    bool Busy() const { return running_.has_value(); }
    // The operator asks to close the main window: true when it may close
    // now. While a command runs the operator is asked first: a reload then
    // stops after the batch it is posting (every record whole), another
    // command is let finish; once it has ended, ClosePending() tells the
    // frame to close.
    bool CloseRequested();
    bool ClosePending() const { return closePending_; }
    // The running command was asked to stop (checked by the reload).
    bool StopRequested() const { return stopRequested_; }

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
    std::optional<CommandId> running_;
    bool stopRequested_ = false;
    bool closePending_ = false;
};
