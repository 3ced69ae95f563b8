/*
 * Checks name matching and folder listing by Windows rules on a POSIX file system. WildcardMatch
 * is tested alone with a table of patterns and names. The other tests create real entries in a
 * TempDir, list them through FindFirstFile and FindNextFile, mostly by way of Walk, and read the
 * outcome from the thread's last error. The last test checks the errno mapping behind those error
 * numbers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/find_file.h"
#include "platform/tests/temp_dir.h"
#include "platform/win_error.h"

// The rows fix the odd corners of the rules. "*.*" takes names without a dot, and "*." takes only
// those. A '?' may stand for nothing at the end of the name or before a dot, so "a?.txt" takes
// "a.txt", but it never stands for a dot itself, so "a?b" refuses "a.b".
TEST(Wildcard, WindowsRules) {
    struct Case {
        const char *pattern, *name;
        bool match;
    } cases[] = {
        {"*", "README", true},        {"*.*", "README", true},     {"*.*", "a.b.c", true},
        {"*.*", ".hidden", true},     {"*.txt", "A.TXT", true},    {"*.txt", "a.txt.bak", false},
        {"*.txt", "a.b.txt", true},   {"*.", "README", true},      {"*.", "a.txt", false},
        {"file?", "file1", true},     {"file?", "file", true},     {"file?", "file12", false},
        {"a?.txt", "a.txt", true},    {"a?.txt", "ab.txt", true},  {"a?b", "a.b", false},
        {"*.???", "x.tx", true},      {"*.???", "x.text", false},  {"Data*", "database.db", true},
        {"data", "DATA", true},       {"data", "data2", false},    {"*a*b*", "xxaxxbxx", true},
        {"*a*b*", "xxbxxaxx", false}, {"", "x", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
    // A long name against many stars must not blow up.
    std::string longName(5000, 'a');
    // The name has no 'b', so the match must fail after trying; a matcher that retried every split
    // of the text among the stars would practically never finish.
    EXPECT_FALSE(WildcardMatch("*a*a*a*a*a*a*a*a*b", longName));
}

namespace {
// Returns the names in the order they are delivered. A search that cannot start gives an empty
// list.
std::vector<std::string> Walk(const std::string &pattern, std::vector<FindData> *all = nullptr) {
    std::vector<std::string> names;
    FindData d;
    UniqueFindHandle h(FindFirstFile(pattern, d));
    if (!h)
        return names;
    // FindFirstFile has already filled d with the first match, so the body runs before the first
    // FindNextFile.
    do {
        names.push_back(d.fileName);
        if (all)
            all->push_back(d);
    } while (FindNextFile(h.get(), d));
    // FindNextFile returns false both at the end and on failure; only the last error tells them
    // apart. It is read before h closes the search on return.
    EXPECT_EQ(GetLastError(), ToNumber(WinError::NoMoreFiles));
    return names;
}
}  // namespace

TEST(FindFile, WalksMatchesInByteOrderWithAttributes) {
    TempDir dir;
    dir.Write("b.txt", "12345");
    dir.Write("A.TXT", "");
    dir.Write("README", "r");
    dir.Write(".hidden", "");
    mkdir((dir / "sub").c_str(), 0755);

    std::vector<FindData> all;
    // Byte order puts '.' before capitals and capitals before small letters, so README precedes
    // b.txt. The indexes below rely on it: 3 is b.txt, 4 is sub.
    EXPECT_EQ(Walk(dir / "*.*", &all), (std::vector<std::string>{".hidden", "A.TXT", "README", "b.txt", "sub"}));
    EXPECT_EQ(all[0].attributes, kFileAttributeArchive | kFileAttributeHidden);
    EXPECT_EQ(all[3].attributes, uint32_t{kFileAttributeArchive});
    EXPECT_EQ(all[3].size, 5u);
    EXPECT_EQ(all[4].attributes, uint32_t{kFileAttributeDirectory});
    EXPECT_TRUE(all[3].alternateFileName.empty());
    time_t now = time(nullptr);
    EXPECT_LE(std::abs(static_cast<long>(all[3].lastWriteTime.ToUnixSeconds() - now)), 60);
    EXPECT_NE(all[3].creationTime.ticks, 0u);

    EXPECT_EQ(Walk(dir / "*.txt"), (std::vector<std::string>{"A.TXT", "b.txt"}));
    EXPECT_EQ(Walk(dir / "readme"), (std::vector<std::string>{"README"}));
}

TEST(FindFile, SizeBeyondFourGigabytes) {
    TempDir dir;
    std::string f = dir.Write("sparse", "");
    // 5 GiB + 3 is 5368709123, which splits into a high half of 1 and a low half of 1073741827.
    // truncate only sets the length, so no such amount of data is written.
    const off_t size = 5LL * 1024 * 1024 * 1024 + 3;
    ASSERT_EQ(truncate(f.c_str(), size), 0);
    std::vector<FindData> all;
    Walk(dir / "sparse", &all);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].size, static_cast<uint64_t>(size));
    // The factor is 2 to the 32nd; a double holds whole numbers of this size exactly.
    EXPECT_EQ(all[0].SizeHigh() * 4294967296.0 + all[0].SizeLow(), static_cast<double>(size));
}

TEST(FindFile, FailuresSetWindowsErrors) {
    TempDir dir;
    dir.Write("file", "x");
    struct Case {
        std::string pattern;
        WinError error;
    } cases[] = {
        {dir / "*.none", WinError::FileNotFound},    // folder exists, nothing matches
        {dir / "missing/*", WinError::PathNotFound}, // folder missing
        {dir / "file/*", WinError::PathNotFound},    // a file on the way
        {dir / "", WinError::FileNotFound},          // empty name pattern
    };
    for (const Case &c : cases) {
        FindData d;
        // Clears the number left by the previous row, so the one checked below comes from this
        // call.
        SetLastError(0);
        EXPECT_EQ(FindFirstFile(c.pattern, d), kInvalidFindHandle) << c.pattern;
        EXPECT_EQ(GetLastError(), ToNumber(c.error)) << c.pattern;
    }
    FindData d;
    EXPECT_FALSE(FindNextFile(kInvalidFindHandle, d));
    EXPECT_EQ(GetLastError(), ToNumber(WinError::InvalidHandle));
    FindClose(kInvalidFindHandle);
}

TEST(FindFile, UnreadableFolderIsAccessDenied) {
    // Root is not held back by permission bits, so the folder below would open.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every folder";
    TempDir dir;
    mkdir((dir / "locked").c_str(), 0);
    FindData d;
    EXPECT_EQ(FindFirstFile(dir / "locked/*", d), kInvalidFindHandle);
    EXPECT_EQ(GetLastError(), ToNumber(WinError::AccessDenied));
}

TEST(WinErrorMap, PathRuleTellsMissingFileFromMissingFolder) {
    TempDir dir;
    EXPECT_EQ(WinErrorFromErrno(ENOENT, dir / "nofile"), WinError::FileNotFound);
    EXPECT_EQ(WinErrorFromErrno(ENOENT, dir / "nodir/nofile"), WinError::PathNotFound);
    // The trailing slash is dropped before the parent is taken, so the parent is the existing test
    // folder and not "nodir".
    EXPECT_EQ(WinErrorFromErrno(ENOENT, dir / "nodir/"), WinError::FileNotFound);
    EXPECT_EQ(WinErrorFromErrno(EACCES), WinError::AccessDenied);
    EXPECT_EQ(WinErrorFromErrno(EPERM), WinError::AccessDenied);
    EXPECT_EQ(WinErrorFromErrno(EEXIST), WinError::AlreadyExists);
    EXPECT_NE(WinErrorFromErrno(12345), WinError::Success);
}
