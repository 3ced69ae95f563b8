/*
 * Wraps system services for locating the program's and the user's folders, creating directories
 * and showing formatted text. MakeDirectoryPath walks a path from the top and leaves each level to
 * EnsureDirectory, which does the checking and raises the errors. UserConfigDirectory builds on
 * both but makes its last level itself to give it a tighter mode. The printf-style functions
 * format the whole text into a string before passing it on.
 */
#include "core/win_helpers.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/debug_output.h"
#include "platform/kernel.h"
#include "platform/win_error.h"
#include "platform/xmsg.h"

namespace {
constexpr char kSeparator = '/';

// stat() of "a/file/" fails with ENOTDIR; the entry itself is what we ask about.
std::string WithoutTrailingSeparators(std::string_view path) {
    // Stops at one character so that "/" stays the root instead of becoming empty.
    while (path.size() > 1 && path.back() == kSeparator)
        path.remove_suffix(1);
    return std::string(path);
}

[[noreturn]] void RaiseSystemError(WinError error, std::string_view path) {
    VTHROW(xmsg(StrPrintf("Error %u while making the directory %.*s.", ToNumber(error),
                          static_cast<int>(path.size()), path.data())));
}
}  // namespace

std::string ShortPathName(std::string_view path) { return std::string(path); }

std::string ProgramDirectory() {
    std::string exe = ModuleFileName();
    // Keeps the separator: "/opt/bin/tool" gives "/opt/bin/". A bare name gives the current
    // directory.
    std::size_t slash = exe.rfind('/');
    if (slash == std::string::npos)
        return "./";
    return exe.substr(0, slash + 1);
}

std::string UserConfigDirectory() {
    std::string base;
    // A relative XDG_CONFIG_HOME is ignored, as the folder would otherwise move with the working
    // directory.
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
        base = xdg;
    } else {
        const char *home = std::getenv("HOME");
        // Without a usable HOME, the user database supplies the home folder.
        if (home == nullptr || *home == '\0') {
            const passwd *pw = getpwuid(getuid());
            home = pw ? pw->pw_dir : nullptr;
        }
        if (home == nullptr)
            VTHROW(xmsg("The user's home folder is unknown, so the tool has no folder for its settings."));
        base = std::string(home) + "/.config";
    }
    // back() needs a non-empty string: base either starts with '/' or ends in "/.config".
    if (base.back() != '/')
        base += '/';
    std::string dir = base + "velmordb/";
    struct stat st{};
    // An existing folder keeps the mode it has; 0700 applies only when it is made here.
    if (stat(dir.c_str(), &st) != 0) {
        // The parents get the ordinary mode, so only the last level is left to the mkdir below.
        // Its EEXIST is let through because EnsureDirectory then checks that the entry is a
        // directory.
        MakeDirectoryPath(base);
        // Settings and logs may hold data-source names: keep them to the user.
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            RaiseSystemError(WinErrorFromErrno(errno, dir), dir);
    }
    EnsureDirectory(dir);
    return dir;
}

std::string ShareDirectory() { return ProgramDirectory() + "../share/velmordb/"; }

void DebugPrintf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    VaListEnd end(args);
    std::string text = StrVPrintf(format, args);
    DebugOutput(text);
}

namespace {
MessageBoxResult ShowFormatted(const void *owner, const char *caption, const char *format, va_list args)
    VELMOR_PRINTF(3, 0);
MessageBoxResult ShowFormatted(const void *owner, const char *caption, const char *format, va_list args) {
    std::string text = StrVPrintf(format, args);
    // A null caption falls back to the tool's own.
    return ShowMessageBox(caption ? caption : kMessageBoxCaption, text, MessageBoxStyle::Ok, owner);
}
}  // namespace

MessageBoxResult MessageBoxPrintf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    VaListEnd end(args);
    return ShowFormatted(nullptr, kMessageBoxCaption, format, args);
}

MessageBoxResult MessageBoxPrintfOwned(const void *owner, const char *caption, const char *format, ...) {
    va_list args;
    va_start(args, format);
    VaListEnd end(args);
    return ShowFormatted(owner, caption, format, args);
}

void EnsureDirectory(std::string_view pathText) {
    std::string path = WithoutTrailingSeparators(pathText);
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) {
        // Only FileNotFound leads on to creation; other failures, such as a refused access, raise
        // at once with the path as the caller wrote it.
        WinError e = WinErrorFromErrno(errno, path);
        if (e != WinError::FileNotFound)
            RaiseSystemError(e, pathText);
        if (mkdir(path.c_str(), 0777) == 0)
            return;
        // Saved because the stat below may overwrite errno, and the message must report why mkdir
        // failed.
        int err = errno;
        // Someone else may have made it between our look and our mkdir.
        if (err == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return;
        RaiseSystemError(WinErrorFromErrno(err, path), pathText);
    }
    // stat follows symbolic links, so a link to a directory is accepted.
    if (!S_ISDIR(st.st_mode))
        VTHROW(xmsg(StrPrintf("%.*s exists and is not a directory.", static_cast<int>(pathText.size()),
                              pathText.data())));
}

void MakeDirectoryPath(std::string_view path) {
    // Parents come first, as mkdir makes one level only. "/a/b" asks for "/", "/a/" and finally
    // "/a/b".
    for (std::size_t sep = path.find(kSeparator); sep != std::string_view::npos;
         sep = path.find(kSeparator, sep + 1)) {
        // A separator at the very end is left to the final call, so "t/u/" asks for "t/" and then
        // "t/u/" just once. An empty path does nothing.
        if (sep + 1 < path.size())
            EnsureDirectory(path.substr(0, sep + 1));
    }
    if (!path.empty())
        EnsureDirectory(path);
}
