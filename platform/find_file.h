// Directory enumeration with the rules of the Windows find calls: a
// pattern "folder/name-pattern" with Windows wildcards compared ignoring
// case, attribute bits, file times and the last-error numbers callers test.
//
// Port choices: "." and ".." are never returned, entries come in byte order
// of their names (readdir order is arbitrary), short names are always
// empty, and an entry removed while the walk runs is skipped.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

// The Windows attribute bits.
enum FileAttribute : uint32_t {
    kFileAttributeReadOnly = 0x1,
    kFileAttributeHidden = 0x2,
    kFileAttributeSystem = 0x4,
    kFileAttributeDirectory = 0x10,
    kFileAttributeArchive = 0x20,
    kFileAttributeNormal = 0x80,
    kFileAttributeTemporary = 0x100,
    kFileAttributeCompressed = 0x800,
};

// A file time: 100-nanosecond intervals since 1 January 1601 UTC.
struct FileTime {
    uint64_t ticks = 0;

    static FileTime FromUnix(std::time_t seconds, long nanoseconds);
    // Whole seconds since 1970 (negative before it).
    std::time_t ToUnixSeconds() const;
    // The sub-second rest, in milliseconds.
    unsigned Milliseconds() const;
};

struct FindData {
    uint32_t attributes = 0;
    FileTime creationTime;
    FileTime lastAccessTime;
    FileTime lastWriteTime;
    uint64_t size = 0;
    std::string fileName;
    std::string alternateFileName;  // always empty: no short names here

    uint32_t SizeHigh() const { return static_cast<uint32_t>(size >> 32); }
    uint32_t SizeLow() const { return static_cast<uint32_t>(size); }
};

struct FindContext;
using FindHandle = FindContext *;
constexpr FindHandle kInvalidFindHandle = nullptr;

// Opens a walk over the entries matching the pattern and fills the first.
// On failure returns kInvalidFindHandle with the last error set:
// FileNotFound when the folder exists and nothing matches, PathNotFound
// when the folder is missing or not a folder, AccessDenied when it may not
// be read.
FindHandle FindFirstFile(std::string_view pattern, FindData &data);
// The next entry; false at the end (last error NoMoreFiles) or on failure.
bool FindNextFile(FindHandle handle, FindData &data);
// Closes the walk; a null handle is ignored.
void FindClose(FindHandle handle);

struct FindCloser {
    void operator()(FindContext *h) const { FindClose(h); }
};
using UniqueFindHandle = std::unique_ptr<FindContext, FindCloser>;

// Whether a file name matches a Windows wildcard pattern, ignoring ASCII
// case: '*' any run, '?' one character (or none before a dot or at the
// end), "*.*" every name with or without a dot, "*." names without one.
bool WildcardMatch(std::string_view pattern, std::string_view name);
