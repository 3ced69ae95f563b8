// OdbcLock: the one process-wide lock around every driver-manager call.
//
// It is recursive: the thread that holds it may take it again, and the
// record-key generator holds it across a whole key reservation while the
// wrappers it calls take it once per call.
#pragma once

#include <mutex>

std::recursive_mutex &OdbcLock();

// Holds OdbcLock for one scope.
class OdbcLockGuard {
public:
    OdbcLockGuard() : lock_(OdbcLock()) {}

private:
    std::lock_guard<std::recursive_mutex> lock_;
};
