#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/profile.h"
#include "platform/tests/temp_dir.h"
#include "platform/win_error.h"

namespace {
// Shared by the string and integer tests. It holds one example of each oddity: a key before any
// section, blanks around name and value, a quoted value, a key without '=', and a second section
// whose name differs only in case.
const char *kSample =
    "; leading comment\r\n"
    "top=ignored\r\n"
    "[Paths]\r\n"
    "  Base  =  /srv/data/  \r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Long=abcdefghij\r\n"
    "; inside comment\r\n"
    "NoEquals\r\n"
    "\r\n"
    "[Numbers]\r\n"
    "neg=-42\r\n"
    "plus=+7\r\n"
    "lead=12abc\r\n"
    "word=abc\r\n"
    "empty=\r\n"
    "big=99999999999\r\n"
    "[paths]\r\n"
    "Base=second section of the same name is not read\r\n";

// Reads one value through a buffer of the given size. The buffer starts full of '#', so a
// terminator that was not written shows up; the returned count leaves the terminator out and must
// therefore stay below the size.
std::string Get(const std::string &file, const char *sec, const char *key, const char *def, size_t size) {
    std::vector<char> buf(size, '#');
    size_t n = GetPrivateProfileString(sec, key, def, buf, file);
    EXPECT_LT(n, size);
    EXPECT_EQ(buf[n], '\0');
    return std::string(buf.data(), n);
}
}  // namespace

TEST(Profile, ReadsValuesWithWindowsRules) {
    TempDir dir;
    std::string f = dir.Write("a.ini", kSample);
    struct Case {
        const char *section, *key, *def;
        size_t size;
        std::string want;
    } cases[] = {
        {"Paths", "base", "d", 64, "/srv/data/"},      // names ignore case, blanks trimmed
        {"PATHS", "Quoted", "d", 64, "  spaced  "},    // one pair of quotes removed
        {"Paths", "Long", "d", 5, "abcd"},             // cut to size - 1
        {"Paths", "Long", "d", 11, "abcdefghij"},      // exactly fits
        {"Paths", "NoEquals", "d", 64, ""},            // present without a value
        {"Paths", "missing", "dflt", 64, "dflt"},      // missing key
        {"Paths", "missing", "dflt", 3, "df"},         // the default is cut too
        {"Nowhere", "Base", "dflt", 64, "dflt"},       // missing section
        {"Paths", "top", "dflt", 64, "dflt"},          // lines before any section belong to none
        {"Paths", "; inside comment", "dflt", 64, "dflt"},
    };
    // The first row also shows that the first of two sections with the same name wins. The last
    // row asks for a comment line by its own text, which is no key, so the default comes back.
    for (const Case &c : cases)
        EXPECT_EQ(Get(f, c.section, c.key, c.def, c.size), c.want) << c.section << "/" << c.key;
    EXPECT_EQ(Get(dir / "missing.ini", "Paths", "Base", "dflt", 64), "dflt");
    // The default is returned as for any missing key; only the last error tells that the file
    // itself was missing.
    EXPECT_EQ(GetLastError(), ToNumber(WinError::FileNotFound));
}

TEST(Profile, ReadsIntegersIncludingNegatives) {
    TempDir dir;
    std::string f = dir.Write("a.ini", kSample);
    struct Case {
        const char *key;
        int def, want;
    } cases[] = {
        {"neg", 5, -42}, {"plus", 5, 7}, {"lead", 5, 12}, {"word", 5, 0},
        {"empty", 5, 5}, {"missing", -1, -1}, {"big", 0, 2147483647},
    };
    // A value that is present but no number gives 0, while an empty or missing one gives the
    // default. Digits are read up to the first other character, so "12abc" is 12, and a number too
    // large stops at the largest int.
    for (const Case &c : cases)
        EXPECT_EQ(GetPrivateProfileInt("numbers", c.key, c.def, f), c.want) << c.key;
    EXPECT_EQ(GetPrivateProfileInt("numbers", "neg", 3, dir / "missing.ini"), 3);
}

TEST(Profile, ReadsWholeSectionWithOverflowRule) {
    TempDir dir;
    std::string f = dir.Write("a.ini", "[Log]\nappFile=1\n;c\nappHost = 0 \nx\n[Other]\nk=v\n");
    // The length is given because a plain literal would end at its first zero byte: 10 bytes for
    // "appFile=1", 10 for "appHost=0" and 2 for "x", each with its terminator. The comment line is
    // left out and the blanks around '=' are gone.
    const std::string want("appFile=1\0appHost=0\0x\0", 22);

    std::vector<char> big(64, '#');
    size_t n = GetPrivateProfileSection("log", big, f);
    EXPECT_EQ(n, want.size());
    // One more zero byte ends the list; the returned count leaves it out.
    EXPECT_EQ(std::string(big.data(), n + 1), want + '\0');

    // The whole list needs 23 bytes, so 22, 17 and 2 are all too small. The call then returns size
    // - 2 and ends the buffer with two zero bytes: with 17 the caller gets 15 bytes, "appFile=1",
    // a zero byte and "appHo".
    for (size_t size : {want.size(), want.size() - 5, size_t{2}}) {
        std::vector<char> small(size, '#');
        n = GetPrivateProfileSection("log", small, f);
        EXPECT_EQ(n, size - 2) << size;
        EXPECT_EQ(small[size - 2], '\0');
        EXPECT_EQ(small[size - 1], '\0');
        EXPECT_EQ(std::string(small.data(), n), want.substr(0, n));
    }
    // 23 bytes, the smallest buffer that takes the list uncut.
    std::vector<char> fits(want.size() + 1, '#');
    EXPECT_EQ(GetPrivateProfileSection("log", fits, f), want.size());

    // A missing section still writes both zero bytes, so a caller walking the list finds it empty.
    std::vector<char> empty(8, '#');
    EXPECT_EQ(GetPrivateProfileSection("none", empty, f), 0u);
    EXPECT_EQ(empty[0], '\0');
    EXPECT_EQ(empty[1], '\0');
    EXPECT_EQ(GetPrivateProfileSection("log", empty, dir / "missing.ini"), 0u);
}

TEST(Profile, WriteKeepsCommentsOrderAndLineEnds) {
    TempDir dir;
    std::string f = dir.Write("a.ini", "; head\r\n[One]\r\na=1\r\n; note\r\nb=2\r\n\r\n[Two]\r\nc=3\r\n");
    ASSERT_TRUE(WritePrivateProfileString("one", "B", "20", f));
    ASSERT_TRUE(WritePrivateProfileString("One", "new", "x y", f));
    ASSERT_TRUE(WritePrivateProfileString("Three", "d", "4", f));
    // The replaced line stays in its place but takes the caller's spelling, B for b. The new key
    // goes behind the last key of its section, before the blank line, and the new section follows
    // at the end after a blank line. The added lines use the CRLF ends already found in the file.
    EXPECT_EQ(dir.Read("a.ini"),
              "; head\r\n[One]\r\na=1\r\n; note\r\nB=20\r\nnew=x y\r\n\r\n[Two]\r\nc=3\r\n\r\n[Three]\r\nd=4\r\n");

    std::string g = dir / "made.ini";
    ASSERT_TRUE(WritePrivateProfileString("S", "k", "v", g));
    // A file that did not exist is created, with plain line feeds.
    EXPECT_EQ(dir.Read("made.ini"), "[S]\nk=v\n");
    EXPECT_EQ(ReadProfileValue("s", "K", g).value_or("?"), "v");
}

// Blanks around a section or key name are trimmed on reading as on writing,
// so a name written with blanks reads back under the same name, through
// every kind of read.
TEST(Profile, BlanksAroundRequestedNamesAreTrimmed) {
    TempDir dir;
    std::string f = dir / "blanks.ini";
    ASSERT_TRUE(WritePrivateProfileString(" Sec ", "\tkey ", "42", f));
    EXPECT_EQ(dir.Read("blanks.ini"), "[Sec]\nkey=42\n");
    EXPECT_EQ(Get(f, " Sec ", "\tkey ", "d", 16), "42");
    EXPECT_EQ(Get(f, "Sec", "key", "d", 16), "42");
    EXPECT_EQ(ReadProfileValue("  sec", "KEY  ", f).value_or("?"), "42");
    EXPECT_EQ(GetPrivateProfileInt(" Sec ", " key ", 0, f), 42);
    std::vector<char> list(16, '#');
    // Seven bytes are "key=42" and its terminator; the comparison below takes the closing zero
    // byte along.
    EXPECT_EQ(GetPrivateProfileSection(" Sec\t", list, f), 7u);
    EXPECT_EQ(std::string(list.data(), 8), std::string("key=42\0\0", 8));
    // A second write under blanks replaces the key instead of adding one.
    ASSERT_TRUE(WritePrivateProfileString("Sec ", " key", "43", f));
    EXPECT_EQ(dir.Read("blanks.ini"), "[Sec]\nkey=43\n");
    // A name of blanks only names nothing.
    EXPECT_EQ(Get(f, "Sec", "  ", "d", 16), "d");
}

// A byte-order mark in front is no part of the first section's header, and
// a write keeps it.
TEST(Profile, ByteOrderMarkInFrontOfTheFirstSection) {
    TempDir dir;
    std::string f = dir.Write("bom.ini", "\xEF\xBB\xBF[Log]\r\nk=v\r\n");
    // If the three mark bytes counted as text, the line would not begin with '[' and the section
    // would not be found.
    EXPECT_EQ(Get(f, "Log", "k", "d", 16), "v");
    std::vector<char> list(16, '#');
    EXPECT_EQ(GetPrivateProfileSection("log", list, f), 4u);
    EXPECT_EQ(std::string(list.data(), 5), std::string("k=v\0\0", 5));
    ASSERT_TRUE(WritePrivateProfileString("Log", "k", "w", f));
    EXPECT_EQ(dir.Read("bom.ini"), "\xEF\xBB\xBF[Log]\r\nk=w\r\n");
}

// Each row would change the structure of the file: a line break in the value starts a new line,
// ']' ends the header early, '=' moves the split between key and value, and a leading '[' or ';'
// turns the key line into a header or a comment. Empty or blank names are refused as well.
TEST(Profile, WriteRefusesTextsThatWouldAddLines) {
    TempDir dir;
    std::string f = dir.Write("a.ini", "[S]\nk=v\n");
    struct Case {
        std::string section, key, value;
    } cases[] = {
        {"S", "k", "v\r\n[x]"}, {"S", "k", "v\nz=1"}, {"S", std::string("k\0", 2), "v"},
        {"S]x", "k", "v"},      {"S", "a=b", "v"},    {"S", "[k", "v"},
        {"S", ";k", "v"},       {"", "k", "v"},       {"S", " ", "v"},
    };
    for (const Case &c : cases) {
        EXPECT_FALSE(WritePrivateProfileString(c.section, c.key, c.value, f)) << c.key << c.value;
        EXPECT_EQ(GetLastError(), ToNumber(WinError::InvalidParameter));
    }
    // The refusals must come before any writing, so the file is still the same byte for byte.
    EXPECT_EQ(dir.Read("a.ini"), "[S]\nk=v\n");
}

TEST(Profile, WriteFailureLeavesFileAndSetsError) {
    TempDir dir;
    // Missing folders are not created on the way.
    EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", dir / "no/such/dir/a.ini"));
    EXPECT_EQ(GetLastError(), ToNumber(WinError::PathNotFound));
}

TEST(Profile, WriteKeepsLinkModeAndFolderRules) {
    TempDir dir;
    std::string real = dir.Write("real.ini", "[S]\nk=1\n");
    // A mode that a newly created file would not normally get, so a replacement that forgot to
    // copy it would be noticed.
    chmod(real.c_str(), 0640);
    ASSERT_EQ(symlink(real.c_str(), (dir / "link.ini").c_str()), 0);
    ASSERT_TRUE(WritePrivateProfileString("S", "k", "2", dir / "link.ini"));
    struct stat st{};
    // lstat looks at the link itself and stat below at its target: the write must go through the
    // link and not put a plain file in its place.
    ASSERT_EQ(lstat((dir / "link.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(dir.Read("real.ini"), "[S]\nk=2\n");

    // Root may write despite the permission bits, which would make the refusal below fail.
    if (geteuid() != 0) {
        // A writable file in a folder we may not add files to is rewritten in place.
        mkdir((dir / "shared").c_str(), 0755);
        std::string f = dir.Write("shared/a.ini", "[S]\nk=1\n");
        // Without the write bit no entry can be added to the folder or renamed in it, while the
        // existing file itself stays writable.
        chmod((dir / "shared").c_str(), 0555);
        EXPECT_TRUE(WritePrivateProfileString("S", "k", "3", f));
        EXPECT_EQ(dir.Read("shared/a.ini"), "[S]\nk=3\n");
        // A new file needs a new folder entry, so here there is no way round the missing
        // permission.
        EXPECT_FALSE(WritePrivateProfileString("S", "k", "4", dir / "shared/new.ini"));
        EXPECT_EQ(GetLastError(), ToNumber(WinError::AccessDenied));
        // TempDir restores only its own top folder on cleanup; without the write bit the file in
        // here could not be removed.
        chmod((dir / "shared").c_str(), 0755);
    }
}

// Files from any editor: LF, CR LF or a lone CR ends a line, and a write
// keeps the file's own line end.
TEST(Profile, EveryLineEndStyleIsReadAndKept) {
    for (const std::string eol : {"\n", "\r\n", "\r"}) {
        TempDir dir;
        std::string f = dir.Write("a.ini", "[A]" + eol + "k=1" + eol + "; c" + eol + "[B]" + eol + "m=2" + eol);
        EXPECT_EQ(Get(f, "A", "k", "d", 16), "1");
        EXPECT_EQ(Get(f, "B", "m", "d", 16), "2");
        ASSERT_TRUE(WritePrivateProfileString("B", "n", "3", f));
        EXPECT_EQ(dir.Read("a.ini"), "[A]" + eol + "k=1" + eol + "; c" + eol + "[B]" + eol + "m=2" + eol + "n=3" + eol);
    }
}

// Section reads give each value as a key read does.
TEST(Profile, SectionValuesAreUnquoted) {
    TempDir dir;
    std::string f = dir.Write("a.ini", "[Log]\nA=\"1\"\nB = ' Off ' \nC=\"2\nD=\"\"\n");
    std::vector<char> list(64, '#');
    const size_t n = GetPrivateProfileSection("log", list, f);
    EXPECT_EQ(std::string(list.data(), n), std::string("A=1\0B= Off \0C=\"2\0D=\0", 20));

    // A zero byte inside a line smuggles no entry into the list.
    f = dir.Write("z.ini", std::string("[Log]\nAppToFile=0\0AppLogMode=All\nB=2\n", 37));
    EXPECT_EQ(GetPrivateProfileSection("log", list, f), 16u);
    EXPECT_EQ(std::string(list.data(), 17), std::string("AppToFile=0\0B=2\0\0", 17));
}

// Something other than a regular file at the path (a FIFO nobody writes
// to would block the reader for ever) reads as missing and takes no write.
TEST(Profile, AFifoIsNeitherReadNorReplaced) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
    EXPECT_EQ(Get(dir / "fifo.ini", "S", "k", "default", 16), "default");
    std::vector<char> list(8, '#');
    EXPECT_EQ(GetPrivateProfileSection("S", list, dir / "fifo.ini"), 0u);
    EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", dir / "fifo.ini"));
    EXPECT_FALSE(WriteProfileSection("S", {{"k", "v"}}, dir / "fifo.ini"));
    struct stat st{};
    ASSERT_EQ(lstat((dir / "fifo.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Whole sections: replaced in place (a second one of the name dropped),
// added at the end, removed with nothing else of the file lost.
TEST(Profile, WholeSectionsAreWrittenAndRemovedLeavingTheRest) {
    const std::string before = "; mine\n[Keep]\na=1\n\n; about Dsn\n[Dsn]\nDriver=x\nOld=1\n\n; next\n[Other]\nb=2\n"
                               "[dsn]\nDriver=dup\n";
    struct Case {
        const char *what;
        std::function<bool(const std::string &)> change;
        std::string after;
    } cases[] = {
        {"replace", [](const std::string &f) { return WriteProfileSection("Dsn", {{"Driver", "y"}, {"Database", "/d"}}, f); },
         "; mine\n[Keep]\na=1\n\n; about Dsn\n[Dsn]\nDriver=y\nDatabase=/d\n\n; next\n[Other]\nb=2\n"},
        {"add", [](const std::string &f) { return WriteProfileSection("New", {{"Driver", "z"}}, f); },
         before + "\n[New]\nDriver=z\n"},
        {"remove", [](const std::string &f) { return RemoveProfileSection("DSN", f); },
         "; mine\n[Keep]\na=1\n\n; about Dsn\n\n; next\n[Other]\nb=2\n"},
        {"remove missing", [](const std::string &f) { return RemoveProfileSection("None", f); }, before},
        {"add and remove", [](const std::string &f) {
             return WriteProfileSection("New", {{"Driver", "z"}}, f) && RemoveProfileSection("New", f);
         }, before},
        {"refused", [](const std::string &f) { return !WriteProfileSection("Dsn", {{"Database", "a\nDriver=evil"}}, f); },
         before},
    };
    for (const Case &c : cases) {
        TempDir dir;
        const std::string f = dir.Write("odbc.ini", before);
        EXPECT_TRUE(c.change(f)) << c.what;
        EXPECT_EQ(dir.Read("odbc.ini"), c.after) << c.what;
    }
    TempDir dir;
    bool removed = true;
    EXPECT_TRUE(RemoveProfileSection("S", dir / "missing.ini", &removed));
    EXPECT_FALSE(removed);
    EXPECT_TRUE(WriteProfileSection("S", {{"k", "v"}}, dir / "made.ini"));
    EXPECT_EQ(dir.Read("made.ini"), "[S]\nk=v\n");
}

// Under a batch the file is parsed once: reads of its sections see the
// file as it was then, reads of other sections read it again.
TEST(Profile, ABatchParsesTheFileOnce) {
    TempDir dir;
    std::string f = dir.Write("a.ini", "[A]\nk=1\n[B]\nm=1\n");
    {
        ProfileReadBatch batch(f, {"a"});
        dir.Write("a.ini", "[A]\nk=2\n[B]\nm=2\n");
        EXPECT_EQ(Get(f, " A ", "k", "d", 16), "1");
        EXPECT_EQ(Get(f, "B", "m", "d", 16), "2");
        EXPECT_EQ(Get(dir / "other.ini", "A", "k", "d", 16), "d");
    }
    EXPECT_EQ(Get(f, "A", "k", "d", 16), "2");
}

// What writes killed half way left beside the file goes with the next
// write; a temporary still being written, a fresh one and files of other
// names stay.
TEST(Profile, AWriteRemovesTheTemporariesOfKilledWrites) {
    TempDir dir;
    const std::string f = dir.Write("tool.ini", "[S]\nk=1\n");
    auto age = [&](const std::string &name, std::time_t seconds) {
        const std::string path = dir.Write(name, "[S]\nk=half");
        const timeval then[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
        EXPECT_EQ(utimes(path.c_str(), then), 0);
        return path;
    };
    age(".tool.ini.Ab12Cd.tmp", 3600);
    age(".tool.ini.zz99ZZ.tmp", 0);
    const std::string heldPath = age(".tool.ini.HELD00.tmp", 3600);
    const int held = open(heldPath.c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    age("tool.ini.backup", 3600);
    age(".other.ini.Ab12Cd.tmp", 3600);

    ASSERT_TRUE(WritePrivateProfileString("S", "k", "2", f));
    close(held);
    EXPECT_NE(access((dir / ".tool.ini.Ab12Cd.tmp").c_str(), F_OK), 0);
    for (const char *kept : {".tool.ini.zz99ZZ.tmp", ".tool.ini.HELD00.tmp", "tool.ini.backup", ".other.ini.Ab12Cd.tmp"})
        EXPECT_EQ(access((dir / kept).c_str(), F_OK), 0) << kept;
    EXPECT_EQ(dir.Read("tool.ini"), "[S]\nk=2\n");
}
