/*
 * Runs the tool's commands by id: a table maps the id to a member function, which runs with the
 * window marked busy. What the handler throws is turned into one sentence for the trace, the
 * status line and an error box. The optional holding the running command is the shared state: it
 * refuses a second command and makes a close request ask first. A close agreed to meanwhile only
 * sets flags, which others read while the command runs or after it ends.
 */
#include "admin/db_edit_window.h"

#include <cstdarg>
#include <exception>
#include <new>
#include <string>

#include "core/win_helpers.h"
#include "platform/xmsg.h"
#include "trace_net/trace.h"

#ifndef VELMOR_VERSION
// Without a version from the build, the about box reads "Version unknown".
#define VELMOR_VERSION "unknown"
#endif

namespace {
using Handler = void (DbEditWindow::*)();

struct Route {
    CommandId id;
    Handler handler;
};

// A command without a row here makes RunCommand answer false, even when FindCommand knows its id.
constexpr Route kRoutes[] = {
    {CommandId::Reload, &DbEditWindow::OnReload},       {CommandId::Dump, &DbEditWindow::OnDump},
    {CommandId::CreateDb, &DbEditWindow::OnCreateDb},   {CommandId::EditDb, &DbEditWindow::OnEditDb},
    {CommandId::TriggerDb, &DbEditWindow::OnTriggerDb}, {CommandId::RebuildIds, &DbEditWindow::OnRebuildIds},
    {CommandId::About, &DbEditWindow::OnAbout},
};

// The about box: the program's name and version.
class AboutHandler : public DialogHandler {
public:
    void SetupWindow(DialogControls &dlg) override {
        dlg.SetText(kAboutVersionText, std::string("Version ") + VELMOR_VERSION);
    }
};

// An id that FindCommand does not know still gets a readable name: 900 would give "command 900".
std::string CommandName(int id) {
    const CommandInfo *info = FindCommand(id);
    return info ? info->shortHint : "command " + std::to_string(id);
}

// The text of what left a command, as the operator reads it: the command
// and the failure's own sentence. Where it was thrown goes to the trace.
std::string FailureText(int id, const char *what) { return CommandName(id) + " failed: " + what; }

// `own` is null for exceptions that are not xmsg; they carry no throw site, so the sentence is
// traced alone.
void TraceFailure(const std::string &failure, const xmsg *own) {
    if (own && own->SiteFile())
        VTRACE(Error, "%s (%s:%d)", failure.c_str(), own->SiteFile(), int(own->SiteLine()));
    else
        VTRACE(Error, "%s", failure.c_str());
}

// Marks a command running for its length, however it ends.
class RunningScope {
public:
    RunningScope(WindowLayer &layer, std::optional<CommandId> &running, CommandId id)
        : layer_(layer), running_(running) {
        running_ = id;
        layer_.SetBusy(true);
    }
    // The command is cleared first, so Busy() turns false even if the layer throws. That exception
    // is swallowed because one leaving a destructor would end the program.
    ~RunningScope() {
        running_.reset();
        try {
            layer_.SetBusy(false);
        } catch (...) {
        }
    }
    RunningScope(const RunningScope &) = delete;
    RunningScope &operator=(const RunningScope &) = delete;

private:
    WindowLayer &layer_;
    std::optional<CommandId> &running_;
};
}  // namespace

void DbEditWindow::SetStatusText(WindowLayer *target, const char *format, ...) {
    if (!target)
        return;
    va_list args;
    va_start(args, format);
    std::string text;
    try {
        text = StrVPrintf(format, args);
    } catch (...) {
        // The argument list has to be ended on the throwing path too, before the exception goes
        // on.
        va_end(args);
        throw;
    }
    va_end(args);
    target->ShowStatus(text);
}

// True means only that the id is known: a command that failed, or was refused because another is
// running, also answers true.
bool DbEditWindow::RunCommand(int id) {
    const Route *route = nullptr;
    for (const Route &r : kRoutes)
        if (int(r.id) == id)
            route = &r;
    if (!route)
        return false;
    if (Busy()) {
        // Reached only through the event loop the layer runs for painting.
        VTRACE(Event, "%s not started: %s is running", CommandName(id).c_str(), CommandName(int(*running_)).c_str());
        return true;
    }
    // Cleared only after the busy check, so a second command arriving during a reload cannot wipe
    // out the stop asked of it.
    stopRequested_ = false;
    // Reporting is itself guarded: a failing message box must not take the
    // event loop down either.
    std::string failure;
    bool traced = false;
    {
        RunningScope running(layer_, running_, route->id);
        try {
            (this->*route->handler)();
            return true;
        } catch (const xmsg &e) {
            failure = FailureText(id, e.what());
            TraceFailure(failure, &e);
            traced = true;
        } catch (const std::bad_alloc &e) {
            // bad_alloc derives from std::exception, so its handler must stand before the general
            // one.
            failure = FailureText(id, OutOfMemoryText(e));
        } catch (const std::exception &e) {
            failure = FailureText(id, e.what());
        } catch (...) {
            failure = FailureText(id, "an unknown exception");
        }
    }
    // The running scope has ended by now, so the error box appears with Busy() already false.
    try {
        if (!traced)
            TraceFailure(failure, nullptr);
        // The status line must not go on naming the step that failed.
        SetStatusText(statusTarget_, "%s", TraceFoldLineBreaks(failure).c_str());
        layer_.ShowError(kMessageBoxCaption, failure);
    } catch (...) {
    }
    return true;
}

// While a command runs the answer is false even after YES; the frame has to look at ClosePending()
// later. After NO both flags stay as they were, so the next request asks again.
bool DbEditWindow::CloseRequested() {
    if (!Busy())
        return true;
    if (closePending_)
        return false;  // asked already; the window closes when the command ends
    const std::string name = CommandName(int(*running_));
    if (*running_ == CommandId::Reload) {
        if (layer_.AskYesNo(kMessageBoxCaption,
                            "A reload is running. Stop it and close the tool?\n\nThe reload stops after the "
                            "records it is posting; every record is posted whole or not at all, and a later "
                            "reload of the same file counts those posted now as already present.")) {
            stopRequested_ = true;
            closePending_ = true;
        }
    } else if (layer_.AskYesNo(kMessageBoxCaption,
                               "\"" + name + "\" is running. Close the tool when it has ended?")) {
        closePending_ = true;
    }
    return false;
}

void DbEditWindow::OnAbout() {
    AboutHandler about;
    layer_.RunDialog(int(DialogId::About), about);
}

void DbEditWindow::CommandNotAvailable(CommandId id) {
    layer_.ShowMessage(kMessageBoxCaption, "The command \"" + CommandName(int(id)) + "\" is not available yet.");
}
