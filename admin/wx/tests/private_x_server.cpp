/*
 * Starts Xvfb and, on request, openbox as child processes, and ends both with the object. The
 * constructor reads the display number from a pipe and publishes it in DISPLAY, which the window
 * manager, Xlib and Failed() then read. A pid_ of 0 with DISPLAY set means the caller's own
 * display is in use, which is neither changed nor stopped.
 */
#include "admin/wx/tests/private_x_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {
// Runs `file` with stdout and stderr on /dev/null; the child's id, or -1.
pid_t SpawnQuiet(const char *file, const char *const argv[]) {
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        execvp(file, const_cast<char *const *>(argv));
        // Reached only when exec fails; _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    return pid;
}

// True once a window manager has announced itself on the root window.
bool WindowManagerRuns(Display *d) {
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    // A missing property also returns Success, but with a count of 0, hence the second test.
    bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type, &format,
                                    &count, &after, &data) == Success &&
                 count == 1;
    if (data)
        XFree(data);
    return found;
}
}  // namespace

PrivateXServer::PrivateXServer() {
    if (const char *d = std::getenv("DISPLAY"); d && *d)
        return;
    int fds[2];
    if (pipe(fds) != 0)
        return;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);  // the server keeps only the end it writes to
    std::string fd = std::to_string(fds[1]);
    const char *const argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
                                "-nolisten", "tcp", nullptr};
    pid_ = SpawnQuiet("Xvfb", argv);
    // With the parent's copy closed, a server that dies early gives end of file below instead of a
    // read that blocks forever.
    close(fds[1]);
    std::string number;
    char c;
    // If the server writes "99" and a newline, DISPLAY becomes ":99".
    while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (!number.empty())
        setenv("DISPLAY", (":" + number).c_str(), 1);
}

bool PrivateXServer::StartWindowManager() {
    if (pid_ <= 0 || Failed())
        return false;  // a display of the caller's own: leave it as it is
    const char *const argv[] = {"openbox", "--sm-disable", nullptr};
    windowManager_ = SpawnQuiet("openbox", argv);
    if (windowManager_ <= 0)
        return false;
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    bool runs = false;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !runs && std::chrono::steady_clock::now() < end;) {
        runs = WindowManagerRuns(d);
        int status = 0;
        // This reaps a child that has ended; clearing the id keeps the destructor from signalling
        // a process that later reuses it.
        if (!runs && waitpid(windowManager_, &status, WNOHANG) == windowManager_) {
            windowManager_ = 0;  // not installed, or it could not start
            break;
        }
        if (!runs)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XCloseDisplay(d);
    return runs;
}

PrivateXServer::~PrivateXServer() {
    // On a timeout the id is still set, so a slow window manager is ended here too.
    if (windowManager_ > 0) {
        kill(windowManager_, SIGKILL);
        waitpid(windowManager_, nullptr, 0);
    }
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        unsetenv("DISPLAY");
    }
}

bool PrivateXServer::Failed() const { return pid_ < 0 || !std::getenv("DISPLAY"); }
