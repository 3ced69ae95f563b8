#include "db/odbc_ini_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "core/win_helpers.h"
#include "db/except_db.h"
#include "platform/profile.h"
#include "platform/win_error.h"
#include "platform/xmsg.h"

namespace {

// How long a copy waits for another that changes the configuration (a
// sample being made holds it for a fraction of a second).
constexpr auto kLockWait = std::chrono::seconds(10);
constexpr auto kLockPoll = std::chrono::milliseconds(10);

// The process's hold on the lock file: the flock belongs to one open file,
// so nested holders in this process share it instead of opening the file
// again (a second open would wait for the first for ever).
struct LockState {
    std::recursive_mutex mutex;
    int depth = 0;
    int fd = -1;
};

LockState &Lock() {
    static LockState state;
    return state;
}

[[noreturn]] void Fail(const std::string &text) { VTHROW(ExceptDb(-1, text)); }

std::string FailureText(const std::string &what, const std::string &path) {
    return std::string("Cannot ") + what + " the ODBC configuration file " + path + " (error " +
           std::to_string(GetLastError()) + "); it is left as it was.";
}

}  // namespace

std::string OdbcIniPath(bool system) {
    if (system) {
        const char *dir = std::getenv("ODBCSYSINI");
        std::string folder = dir && *dir ? dir : "/etc";
        if (folder.back() != '/')
            folder += '/';
        return folder + "odbc.ini";
    }
    if (const char *file = std::getenv("ODBCINI"); file && *file)
        return file;
    const passwd *pw = getpwuid(getuid());
    return std::string(pw && pw->pw_dir ? pw->pw_dir : "") + "/.odbc.ini";
}

std::string OdbcConfigLockPath() { return UserConfigDirectory() + "odbc-config.lock"; }

OdbcConfigLock::OdbcConfigLock() {
    LockState &s = Lock();
    std::unique_lock<std::recursive_mutex> hold(s.mutex);
    if (s.depth > 0) {
        ++s.depth;
        hold.release();
        return;
    }
    // Beside the user's odbc.ini when the configuration folder cannot be
    // used: the data sources can still be changed, one copy at a time.
    std::string path;
    int fd = -1;
    try {
        path = OdbcConfigLockPath();
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    } catch (const std::exception &) {
    }
    if (fd < 0) {
        path = OdbcIniPath(false) + ".velmordb-lock";
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    }
    if (fd < 0)
        Fail("Cannot open the lock file " + path + " of the ODBC configuration: " + std::strerror(errno) + ".");
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if ((err != EWOULDBLOCK && err != EINTR) || std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            Fail(err == EWOULDBLOCK ? "Another copy of the tool is changing the ODBC configuration; try again."
                                    : "Cannot lock " + path + ": " + std::strerror(err) + ".");
        }
        std::this_thread::sleep_for(kLockPoll);
    }
    s.fd = fd;
    s.depth = 1;
    hold.release();  // the mutex stays held until the destructor
}

OdbcConfigLock::~OdbcConfigLock() {
    LockState &s = Lock();
    if (--s.depth == 0) {
        ::close(s.fd);  // lets go of the flock
        s.fd = -1;
    }
    s.mutex.unlock();
}

void WriteOdbcIniSection(const std::string &name, const OdbcIniEntries &entries, bool system) {
    OdbcConfigLock lock;
    const std::string path = OdbcIniPath(system);
    if (!WriteProfileSection(name, entries, path))
        Fail(FailureText("write the data source " + name + " to", path));
}

bool RemoveOdbcIniSection(const std::string &name, bool system) {
    OdbcConfigLock lock;
    const std::string path = OdbcIniPath(system);
    bool removed = false;
    if (!RemoveProfileSection(name, path, &removed))
        Fail(FailureText("remove the data source " + name + " from", path));
    return removed;
}
