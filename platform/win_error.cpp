/*
 * Keeps one last-error number per thread and translates errno values into Windows numbers. The
 * form with a path looks at the file system to tell a missing entry from a missing folder and
 * leaves all else to the plain table.
 */
#include "platform/win_error.h"

#include <cerrno>
#include <string>

#include <sys/stat.h>

namespace {
// Starts at 0 in each thread, and a failure in one thread does not change what another reads.
thread_local uint32_t tLastError = 0;

// The folder part of a path, trailing separators of the entry dropped;
// "." for a bare name.
std::string ParentOf(std::string_view path) {
    // Stops at one character so that "/" itself survives. "a/b//" becomes "a/b", whose parent is
    // "a".
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    if (slash == 0)
        return "/";
    return std::string(path.substr(0, slash));
}

// Follows links. Any failure of stat counts as no directory.
bool IsDirectory(const std::string &path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

uint32_t GetLastError() { return tLastError; }
void SetLastError(uint32_t error) { tLastError = error; }

WinError WinErrorFromErrno(int err) {
    switch (err) {
    case 0: return WinError::Success;
    case ENOENT: return WinError::FileNotFound;
    case ENOTDIR: return WinError::PathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return WinError::AccessDenied;
    case EMFILE:
    case ENFILE: return WinError::TooManyOpenFiles;
    case EBADF: return WinError::InvalidHandle;
    case ENOMEM: return WinError::NotEnoughMemory;
    case EXDEV: return WinError::NotSameDevice;
    case EROFS: return WinError::WriteProtect;
    case ETXTBSY:
    case EBUSY: return WinError::SharingViolation;
    case EEXIST: return WinError::AlreadyExists;
    case EINVAL: return WinError::InvalidParameter;
    case ENOSPC:
    case EDQUOT: return WinError::DiskFull;
    case ENOTEMPTY: return WinError::DirNotEmpty;
    case ENAMETOOLONG: return WinError::FilenameTooLong;
    case ELOOP: return WinError::CantResolveFilename;
    case EIO: return WinError::IoDevice;
    // Unlisted values must not come out as 0, which would read as success.
    default: return WinError::GenFailure;
    }
}

WinError WinErrorFromErrno(int err, std::string_view path) {
    // Only ENOENT is ambiguous, so only then is the file system asked: for "a/b/c" the answer is
    // PathNotFound when "a/b" is not a folder. The errno value was passed in, so stat may
    // overwrite errno here.
    if (err == ENOENT && !path.empty() && !IsDirectory(ParentOf(path)))
        return WinError::PathNotFound;
    return WinErrorFromErrno(err);
}

WinError SetLastErrorFromErrno(int err, std::string_view path) {
    WinError e = path.empty() ? WinErrorFromErrno(err) : WinErrorFromErrno(err, path);
    SetLastError(e);
    return e;
}
