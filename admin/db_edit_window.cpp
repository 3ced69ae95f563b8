#include "admin/db_edit_window.h"

#include <cstdarg>
#include <exception>
#include <new>
#include <string>

#include "core/win_helpers.h"
#include "platform/xmsg.h"
#include "trace_net/trace.h"

#ifndef VELMOR_VERSION
#define VELMOR_VERSION "unknown"
#endif

namespace {
using Handler = void (DbEditWindow::*)();

struct Route {
    CommandId id;
    Handler handler;
};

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

std::string CommandName(int id) {
    const CommandInfo *info = FindCommand(id);
    return info ? info->shortHint : "command " + std::to_string(id);
}

// The text of what left a command, with the throw site where we know it.
std::string FailureText(int id, const char *what, const xmsg *own) {
    std::string text = CommandName(id) + " failed: " + what;
    if (own && own->SiteFile())
        text += " (" + std::string(own->SiteFile()) + ":" + std::to_string(own->SiteLine()) + ")";
    return text;
}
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
        va_end(args);
        throw;
    }
    va_end(args);
    target->ShowStatus(text);
}

bool DbEditWindow::RunCommand(int id) {
    const Route *route = nullptr;
    for (const Route &r : kRoutes)
        if (int(r.id) == id)
            route = &r;
    if (!route)
        return false;
    // Reporting is itself guarded: a failing message box must not take the
    // event loop down either.
    std::string failure;
    try {
        (this->*route->handler)();
        return true;
    } catch (const xmsg &e) {
        failure = FailureText(id, e.what(), &e);
    } catch (const std::bad_alloc &e) {
        failure = FailureText(id, OutOfMemoryText(e), nullptr);
    } catch (const std::exception &e) {
        failure = FailureText(id, e.what(), nullptr);
    } catch (...) {
        failure = FailureText(id, "an unknown exception", nullptr);
    }
    try {
        VTRACE(Error, "%s", failure.c_str());
        layer_.ShowMessage(kMessageBoxCaption, failure);
    } catch (...) {
    }
    return true;
}

void DbEditWindow::OnAbout() {
    AboutHandler about;
    layer_.RunDialog(int(DialogId::About), about);
}

void DbEditWindow::CommandNotAvailable(CommandId id) {
    layer_.ShowMessage(kMessageBoxCaption, "The command \"" + CommandName(int(id)) + "\" is not available yet.");
}
