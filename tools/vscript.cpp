// vscript: compiles and runs one script file the way a trigger script runs,
// and prints what it returned or where it failed.
//
//   vscript FILE [VARIABLES]
//
// VARIABLES is url-encoded name=value text ("key=ABC&limit=10"); each pair
// becomes a string variable of the script's outermost scope. The preference
// file is read as the tool reads it (/etc/velmordb.ini, else velmordb.ini
// beside the program). Exit status: 0
// when the script ran, 1 when it failed to compile or run, 2 for bad usage.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "admin/owl_main.h"
#include "core/datum.h"
#include "core/user_pref.h"
#include "db/db_cache.h"
#include "db/vdb_mgr.h"
#include "platform/xmsg.h"
#include "script/script.h"
#include "script/script_context.h"
#include "script/url_arg_list.h"
#include "script/xloc.h"
#include "script_lib/std_builtins.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: vscript FILE [VARIABLES]\n"
                         "  VARIABLES: url-encoded name=value text, e.g. key=ABC&limit=10\n");
    return 2;
}

// Reads the whole script file. A folder, a file that cannot be opened and
// a read that fails part way are errors with the reason in why: a script
// read only in part must never run.
bool ReadScriptFile(const char *path, std::string &text, std::string &why) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        why = S_ISDIR(st.st_mode) ? "it is a folder, not a script file" : std::strerror(errno);
        close(fd);
        return false;
    }
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        text.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3)
        return Usage();
    InstallScriptLibrary();
    // The user's preferences as the tool reads them, so Pref... and the
    // settings built-ins use (ScrambleKey) can be tried here.
    std::optional<UserPrefInit> preferences;
    try {
        preferences.emplace(kAppKeyPrefix);
    } catch (const xmsg &e) {
        std::fprintf(stderr, "vscript: preferences: %s\n", e.what());
        return 1;
    }
    // Databases as the tool has them: one cached database per name, whose
    // connections go back before the connection registry goes.
    DbCacheInit cache;
    VdbMgr databases;
    DbCacheFlushGuard flush;
    const char *path = argv[1];
    std::string text, why;
    if (!ReadScriptFile(path, text, why)) {
        std::fprintf(stderr, "vscript: cannot read %s: %s\n", path, why.c_str());
        return 1;
    }
    std::istringstream source(text);

    Ptr<URLArgList> variables;
    try {
        variables = Ptr<URLArgList>(argc == 3 ? new URLArgList(argv[2]) : new URLArgList());
    } catch (const XLoc &e) {
        std::fprintf(stderr, "vscript: variables, at offset %zu: %s\n", e.Position(), e.what());
        return 2;
    }

    VdbContext context(variables);
    Script script;
    try {
        Script::Compile(script, *context.GetFnTbl(), source);
    } catch (const Stmt::X &e) {
        std::fprintf(stderr, "%s: compile error: %s\n", path, e.Describe().c_str());
        return 1;
    }

    Datum result;
    try {
        if (Script::Execute(script, context, result)) {
            // Written whole: a text may hold zero bytes.
            const std::string shown = result.Text();
            std::printf("returned %s: ", result.TypeName());
            std::fwrite(shown.data(), 1, shown.size(), stdout);
            std::fputc('\n', stdout);
        } else
            std::printf("ended without return\n");
    } catch (const Stmt::X &e) {
        std::fprintf(stderr, "%s: error: %s\n", path, e.Describe().c_str());
        return 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: error: %s\n", path, e.what());
        return 1;
    }
    return 0;
}
