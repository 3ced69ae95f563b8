// An X server of our own when the test has no display: Xvfb picks a free
// display number and tells it through -displayfd. DISPLAY points at it while
// the object lives and is taken back when it goes, so a later test of the
// same binary starts a server of its own. A window manager started on it
// goes with it.
#pragma once

#include <sys/types.h>

class PrivateXServer {
public:
    PrivateXServer();
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer &) = delete;
    PrivateXServer &operator=(const PrivateXServer &) = delete;

    bool Failed() const;

    // Starts a window manager (openbox) on the server and waits until it
    // manages the screen. A window manager changes how GTK maps a frame: the
    // toolkit asks it for the frame's extents first. False when none runs.
    bool StartWindowManager();

private:
    pid_t pid_ = 0;
    pid_t windowManager_ = 0;
};
