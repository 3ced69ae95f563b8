// An X server of our own when the test has no display: Xvfb picks a free
// display number and tells it through -displayfd. DISPLAY points at it while
// the object lives and is taken back when it goes, so a later test of the
// same binary starts a server of its own.
#pragma once

#include <sys/types.h>

class PrivateXServer {
public:
    PrivateXServer();
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer &) = delete;
    PrivateXServer &operator=(const PrivateXServer &) = delete;

    bool Failed() const;

private:
    pid_t pid_ = 0;
};
