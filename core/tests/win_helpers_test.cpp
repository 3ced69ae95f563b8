/*
 * Checks the directory, folder and formatted-output helpers against the real file system, with a
 * temporary directory for each directory test. Failures are compared as text: ErrorOf turns a
 * raised xmsg into its message, so one helper serves both the calls that must succeed and those
 * that must fail. The last test puts scoped sinks in place of the message box and the debugger
 * output and records what reaches them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "core/win_helpers.h"
#include "platform/debug_output.h"
#include "platform/message_box.h"
#include "platform/tests/temp_dir.h"
#include "platform/xmsg.h"

namespace {
bool IsDir(const std::string &p) {
    struct stat st{};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Only xmsg is caught; another exception type passes through to the test. The text "no error" is
// the marker for a normal return.
std::string ErrorOf(const std::function<void()> &f) {
    try {
        f();
    } catch (const xmsg &e) {
        return e.why();
    }
    return "no error";
}

// Runs f with the working directory at dir.
void InDirectory(const std::string &dir, const std::function<void()> &f) {
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    // The working directory belongs to the whole process, so it is put back after f. A failed
    // ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    f();
    ASSERT_EQ(chdir(old), 0);
}
}  // namespace

TEST(MakeDirectoryPath, CreatesEachMissingLevel) {
    TempDir dir;
    // The last two names cover a trailing separator and an empty level: "x//y" asks for x twice
    // before y.
    for (const std::string rel : {"a/b/c", "t/u/", "x//y"}) {
        EXPECT_EQ(ErrorOf([&] { MakeDirectoryPath(dir / rel); }), "no error") << rel;
        EXPECT_TRUE(IsDir(dir / rel)) << rel;
        EXPECT_EQ(ErrorOf([&] { MakeDirectoryPath(dir / rel); }), "no error") << rel;  // all exist: nothing to do
    }
    InDirectory(dir.path(), [] {
        EXPECT_EQ(ErrorOf([] { MakeDirectoryPath("plain"); }), "no error");
        EXPECT_EQ(ErrorOf([] { MakeDirectoryPath("c:"); }), "no error");  // no drives here: an ordinary name
    });
    EXPECT_TRUE(IsDir(dir / "plain"));
    EXPECT_TRUE(IsDir(dir / "c:"));
}

TEST(MakeDirectoryPath, FileOnTheWayIsNotADirectory) {
    TempDir dir;
    dir.Write("file", "x");
    // The file is met as the last level, then as a parent; in each case the walk stops there, so
    // the message names it.
    for (const std::string rel : {"file", "file/sub", "file/sub/deeper/"}) {
        std::string err = ErrorOf([&] { MakeDirectoryPath(dir / rel); });
        EXPECT_NE(err.find(dir / "file"), std::string::npos) << err;
        EXPECT_NE(err.find("not a directory"), std::string::npos) << err;
    }
    EXPECT_FALSE(IsDir(dir / "file/sub"));
}

TEST(MakeDirectoryPath, SystemFailureNamesErrorAndPath) {
    TempDir dir;
    // Straight to the last level with its parent missing: Windows says path not found.
    std::string err = ErrorOf([&] { EnsureDirectory(dir / "no/such"); });
    EXPECT_NE(err.find("Error 3"), std::string::npos) << err;
    EXPECT_NE(err.find(dir / "no/such"), std::string::npos) << err;
    // Root ignores permission bits, so mkdir below the 0500 directory would succeed for it.
    if (geteuid() != 0) {
        mkdir((dir / "locked").c_str(), 0500);
        err = ErrorOf([&] { MakeDirectoryPath(dir / "locked/sub"); });
        EXPECT_NE(err.find("Error 5"), std::string::npos) << err;
    }
}

TEST(WinHelpers, ProgramFoldersAndShortNames) {
    std::string p = ProgramDirectory();
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.back(), '/');
    EXPECT_TRUE(IsDir(p));
    EXPECT_EQ(ShareDirectory(), p + "../share/velmordb/");
    EXPECT_EQ(ShortPathName("/no/such/Long Name.txt"), "/no/such/Long Name.txt");

    std::string cfg = UserConfigDirectory();  // the test main gives a private XDG_CONFIG_HOME
    EXPECT_EQ(cfg, std::string(getenv("XDG_CONFIG_HOME")) + "/velmordb/");
    struct stat st{};
    ASSERT_EQ(stat(cfg.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(WinHelpers, PrintfBoxesReachTheSinksWhole) {
    std::vector<MessageBoxRequest> boxes;
    ScopedMessageBoxSink sink([&](const MessageBoxRequest &r) {
        boxes.push_back(r);
        return MessageBoxResult::Ok;
    });
    // Long enough to show up a fixed-size buffer on the way: the box text must come back with
    // 10002 characters.
    std::string big(10000, 'z');
    EXPECT_EQ(MessageBoxPrintf("[%s]", big.c_str()), MessageBoxResult::Ok);
    int owner = 0;
    MessageBoxPrintfOwned(&owner, "Reload", "%d rows", 5);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "[" + big + "]");
    EXPECT_EQ(boxes[0].caption, kMessageBoxCaption);
    EXPECT_EQ(boxes[1].owner, &owner);
    EXPECT_EQ(boxes[1].caption, "Reload");
    EXPECT_EQ(boxes[1].text, "5 rows");

    std::string out;
    ScopedDebugOutputSink dbg([&](std::string_view t) { out.append(t); });
    DebugPrintf("%s", big.c_str());
    EXPECT_EQ(out, big);
}
