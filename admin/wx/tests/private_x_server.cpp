/*
 * Starts an Xvfb child when DISPLAY is unset or empty, reads its display number from a pipe and
 * publishes it in DISPLAY; the destructor stops the child and unsets the variable. With a display
 * already there pid_ stays 0, so the destructor touches nothing.
 */
#include "admin/wx/tests/private_x_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

PrivateXServer::PrivateXServer() {
    if (const char *d = std::getenv("DISPLAY"); d && *d)
        return;
    int fds[2];
    if (pipe(fds) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        std::string fd = std::to_string(fds[1]);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               static_cast<char *>(nullptr));
        _exit(127);
    }
    // The parent's own write end would keep the read below from seeing end of file when Xvfb fails
    // to start.
    close(fds[1]);
    std::string number;
    char c;
    while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (!number.empty())
        setenv("DISPLAY", (":" + number).c_str(), 1);
}

PrivateXServer::~PrivateXServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        unsetenv("DISPLAY");
    }
}

bool PrivateXServer::Failed() const { return pid_ < 0 || !std::getenv("DISPLAY"); }
