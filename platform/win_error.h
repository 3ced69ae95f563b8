// The Windows error numbers the tool tests and shows, the per-thread last
// error, and the mapping of errno values onto them.
#pragma once

#include <cstdint>
#include <string_view>

enum class WinError : uint32_t {
    Success = 0,
    InvalidFunction = 1,
    FileNotFound = 2,
    PathNotFound = 3,
    TooManyOpenFiles = 4,
    AccessDenied = 5,
    InvalidHandle = 6,
    NotEnoughMemory = 8,
    NotSameDevice = 17,
    NoMoreFiles = 18,
    WriteProtect = 19,
    GenFailure = 31,
    SharingViolation = 32,
    FileExists = 80,
    InvalidParameter = 87,
    DiskFull = 112,
    InvalidName = 123,
    DirNotEmpty = 145,
    AlreadyExists = 183,
    FilenameTooLong = 206,
    Directory = 267,
    IoDevice = 1117,
    CantResolveFilename = 1921,
};

constexpr uint32_t ToNumber(WinError e) { return static_cast<uint32_t>(e); }

// The last error of the calling thread, as the Windows calls leave it.
uint32_t GetLastError();
void SetLastError(uint32_t error);
inline void SetLastError(WinError error) { SetLastError(ToNumber(error)); }

// The Windows number for an errno value, for calls where the path does not
// matter. Never 0 for a non-zero errno.
WinError WinErrorFromErrno(int err);

// As above for a call on a path: a missing entry is FileNotFound when its
// folder exists and PathNotFound when a folder on the way is missing, as
// Windows tells the two apart.
WinError WinErrorFromErrno(int err, std::string_view path);

// Sets the last error from errno (with the path rule) and returns it.
WinError SetLastErrorFromErrno(int err, std::string_view path = {});
