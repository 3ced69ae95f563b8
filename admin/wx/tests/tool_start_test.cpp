// The program itself, started as the README starts it: OwlMain brings the
// services up, the main window comes up on the display, and a close request
// ends the program with exit code 0. The smoke test drives the window from
// inside; this one sees that the program links and runs the real window
// (the headless application run of the admin library would return at once).
#include <gtest/gtest.h>

// The tool's headers before Xlib's, whose macros (None, Status) would take
// over their names.
#include "admin/wx/tests/private_x_server.h"
#include "admin/wx/velmordb_app.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

extern char **environ;

namespace {
using Clock = std::chrono::steady_clock;

// The viewable window titled `title` below `w`, else 0.
Window FindTitled(Display *d, Window w, const std::string &title) {
    char *name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        bool hit = title == name;
        XFree(name);
        XWindowAttributes a;
        if (hit && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable)
            return w;
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i)
        found = FindTitled(d, children[i], title);
    if (children)
        XFree(children);
    return found;
}

// What the window manager sends when the operator closes the window.
void RequestClose(Display *d, Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
}

// Waits up to `limit` for the child; true with its status when it ended.
bool WaitFor(pid_t pid, int &status, std::chrono::seconds limit) {
    for (auto end = Clock::now() + limit; Clock::now() < end;) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

TEST(ToolStart, MainWindowOpensAndACloseRequestEndsWithExitCodeZero) {
    PrivateXServer x;
    ASSERT_FALSE(x.Failed()) << "no X server: Xvfb did not start";
    // As on a desktop: under a window manager that reports frame extents
    // GTK maps the frame differently (its tool bar was once laid out in 2
    // pixels there, with a CRITICAL on stderr, while bare Xvfb showed none).
    if (!x.StartWindowManager())
        std::printf("note: no window manager (openbox) runs; the start is tried on the bare server\n");
    Display *d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);

    const std::string errors = testing::TempDir() + "velmordb-start.err";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char name[] = "velmordb";
    char *argv[] = {name, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, VELMOR_TOOL_PATH, &files, nullptr, argv, environ), 0) << VELMOR_TOOL_PATH;
    posix_spawn_file_actions_destroy(&files);

    Window frame = 0;
    int status = 0;
    bool ended = false;
    for (auto end = Clock::now() + std::chrono::seconds(30); !frame && !ended && Clock::now() < end;) {
        frame = FindTitled(d, DefaultRootWindow(d), kFrameTitle);
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!frame && !ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(ended) << "the program ended before its window showed: " << ReadFile(errors);
    EXPECT_NE(frame, 0u) << "no window titled \"" << kFrameTitle << "\"";
    if (frame)
        RequestClose(d, frame);
    if (!ended && !WaitFor(pid, status, std::chrono::seconds(30))) {
        ADD_FAILURE() << "the program did not end after the close request";
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    XCloseDisplay(d);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(errors);
    EXPECT_EQ(ReadFile(errors).find("velmordb:"), std::string::npos) << ReadFile(errors);
    // The toolkit's complaints about the window's layout (the tool bar's
    // allocation among them) show on stderr at start.
    EXPECT_EQ(ReadFile(errors).find("-CRITICAL"), std::string::npos) << ReadFile(errors);
}
