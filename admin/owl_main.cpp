/*
 * Builds the tool's services, runs the application within their lifetime and turns a failure that
 * escapes into a message and an exit code. ReportingMain wraps OwlMain, which hands RunApplication
 * to OwlMainWithRun. The order there matters: the preferences must exist before tracing is set up
 * from them, and tracing must be set up before the start line is written, or the line would miss
 * the host and the file.
 */
#include "admin/owl_main.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <string>

#include "admin/run_application.h"
#include "core/str_printf.h"
#include "core/user_pref.h"
#include "core/win_helpers.h"
#include "db/db_cache.h"
#include "db/vdb_mgr.h"
#include "platform/kernel.h"
#include "platform/message_box.h"
#include "platform/xmsg.h"
#include "script_lib/std_builtins.h"
#include "trace_net/socket.h"
#include "trace_net/trace.h"

namespace {
constexpr const char *kStartFormat = "%s started %s";
constexpr const char *kTitle = "velmordb - database administration";
}  // namespace

std::vector<StartupStep> StartupSteps() {
    return {
        MakeStartupStep<MaskFloatExceptions>("MaskFloatExceptions"),
        MakeStartupStep<IgnoreBrokenPipe>("IgnoreBrokenPipe"),
        MakeStartupStep<SocketInit>("SocketInit"),
        MakeStartupStep<TraceInit>("TraceInit"),
        MakeStartupStep<DbCacheInit>("DbCacheInit"),
        MakeStartupStep<VdbMgr>("VdbMgr"),
        // Empties the database cache when it goes, so the cached databases
        // release their connections while VdbMgr's registries still exist.
        MakeStartupStep<DbCacheFlushGuard>("DbCacheFlushGuard"),
        MakeStartupStep<UserPrefInit>("UserPrefInit", kAppKeyPrefix),
    };
}

void SetUpTracing() {
    if (UserPref::LogMode() == user_pref::kLogModeOff)
        return;
    if (UserPref::TraceToHostOn())
        TraceToHost(UserPref::TraceHost().c_str());
    // The three parts are joined with no separator, so any slash between them must come from the
    // preference values themselves.
    if (UserPref::TraceToFileOn())
        TraceSetDirectory(StrPrintf("%s%s%s", UserPref::BaseDirectory().c_str(), UserPref::LogDirectory().c_str(),
                                    UserPref::KeyPrefix().c_str()));
}

void WriteStartLine() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    LocalTime(now, tm);
    char calendar[64] = "";
    // asctime_r ends its text with a newline, which the start line keeps. If it fails, the line
    // goes out without a time.
    if (asctime_r(&tm, calendar) == nullptr)
        calendar[0] = '\0';
    std::string line = StrPrintf(kStartFormat, kTitle, calendar);
    TracePrintf("%s", line.c_str());
}

int OwlMain(int argc, char *argv[]) { return OwlMainWithRun(argc, argv, RunApplication); }

int OwlMainWithRun(int argc, char *argv[], const std::function<int(int, char *[])> &run) {
    // Trigger scripts find the runtime library's built-ins.
    InstallScriptLibrary();
    // A local object, so the services go down when run returns and also while an exception
    // unwinds, before ReportingMain's handler builds its message.
    StartupObjects services(StartupSteps());
    SetUpTracing();
    WriteStartLine();
    return run(argc, argv);
}

int ReportingMain(int argc, char *argv[], const std::function<int(int, char *[])> &main) {
    std::string why;
    try {
        return main(argc, argv);
    } catch (const std::exception &e) {
        why = e.what();
    } catch (...) {
        why = "an unknown error";
    }
    std::string text = "The tool stopped: " + why;
    std::fprintf(stderr, "%s\n", text.c_str());
    // The text is already on stderr, so a failure of the message box is swallowed and the exit
    // code is still 1.
    try {
        if (MessageBoxSinkInstalled())
            ShowMessageBox(kTitle, text);
    } catch (...) {
    }
    return 1;
}
