#include "db/odbc_lock.h"

std::recursive_mutex &OdbcLock() {
    // Built on first use, so it exists before any static object makes an
    // ODBC call, and never destroyed before the last one.
    static std::recursive_mutex *lock = new std::recursive_mutex;
    return *lock;
}
