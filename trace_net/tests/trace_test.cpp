/*
 * Compares the trace output byte for byte with expected text, under a clock and a tick count that
 * the tests set themselves. The fixture resets the process-wide trace state around each test and
 * points preferences and day files at a temporary directory. A test usually sets the directory,
 * traces, and reads the day file back. Other cases make the file sink fail, trace from inside the
 * writer, and let two child processes share one file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "core/user_pref.h"
#include "platform/kernel.h"
#include "platform/tests/temp_dir.h"
#include "platform/message_loop.h"
#include "trace_net/socket.h"
#include "trace_net/tests/loopback.h"
#include "trace_net/trace.h"
#include "tests/support/child_process.h"

namespace {
// Tests move this forward by seconds to reach another day; the clock stands still otherwise.
std::time_t gNow = 0;
uint32_t gTick = 0;
std::time_t FakeNow() { return gNow; }
uint32_t FakeTick() { return gTick; }

// 2026-01-31 23:59:30 UTC.
constexpr std::time_t kJan31 = 1769903970;

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Stamps and file names are made from local time, so the zone is fixed to keep the
        // expected text the same on every machine.
        setenv("TZ", "UTC", 1);
        tzset();
        // Half a minute before midnight on the last day of a month: 60 seconds more change the
        // day, the month folder and the file name together.
        gNow = kJan31;
        gTick = 5000;
        SetTraceTimeSource(&FakeNow);
        previousTick_ = SetTickCountSource(&FakeTick);
        TraceResetForTesting();
        // The first path names a file that is not there; Prefs() writes its file into the
        // directory given second.
        UserPref::SetLookupPaths(dir_ / "absent.ini", dir_.path());
        UserPref::ResetForTesting();
    }
    void TearDown() override {
        // Closes the day file before the fixture's members, the temporary directory among them,
        // are destroyed.
        TraceResetForTesting();
        SetTraceTimeSource(nullptr);
        SetTraceMemorySource(nullptr);
        // The tick source belongs to the whole process, so the one found in SetUp is put back for
        // other tests.
        SetTickCountSource(previousTick_);
        UserPref::ResetForTesting();
        UserPref::SetLookupPaths(user_pref::kFixedPath, "");
    }
    void Prefs(const std::string &logLines) {
        dir_.Write("velmordb.ini", "[Log]\nAppToFile=1\n" + logLines);
        // Preferences already read are dropped first; otherwise a second call within one test
        // would keep the old values.
        UserPref::ResetForTesting();
        UserPref::Init("App");
    }
    std::string Day(const char *rel = "trace/2026-01/2026-01-31.log") const { return dir_.Read(rel); }

    TempDir dir_;
    TickCountSource previousTick_ = nullptr;
};
}  // namespace

TEST_F(TraceTest, LevelsFromPreferencesAndNothingFormattedAboveThem) {
    // Level 2 lets Error and Event through and stops Detail.
    Prefs("AppTraceLevel=2\n");
    TraceSetDirectory(dir_ / "trace");
    ASSERT_TRUE(TraceFileOpen());
    VTRACE(Error, "error %d", 1);
    VTRACE(Event, "event %d", 2);
    // Formatting this would crash: the level test must come first.
    VTRACE(Detail, "detail %s", reinterpret_cast<const char *>(1));
    EXPECT_EQ(Day(), "01/31 23:59 error 1\n01/31 23:59 event 2\n");

    Prefs("AppLogMode=Off\n");  // logging off: leveled calls go, level 0 still writes
    VTRACE(Error, "silenced");
    // Level 0 passes because the setting, even at 0, is not below it.
    Trace(static_cast<TraceLevel>(0), __FILE__, __LINE__, "level zero");
    EXPECT_EQ(Day(), "01/31 23:59 error 1\n01/31 23:59 event 2\n01/31 23:59 level zero\n");
}

namespace {
TraceMemoryCounters FakeCounters() { return {123, 4}; }
}  // namespace

TEST_F(TraceTest, DecorationsNestLocationThenMemoryThenElapsed) {
    TraceSetDirectory(dir_ / "trace");
    // The last row shows the nesting: location is put on first and so stands next to the text,
    // elapsed last and so in front.
    struct Case {
        const char *flags;
        bool memorySource;
        std::string want;
    } cases[] = {
        {"AppTraceLocation=1\n", true, "f.cpp(7): x"},
        {"AppTraceMemory=1\n", true, "[123 bytes, 4 blocks] x"},
        {"AppTraceMemory=1\n", false, "x"},  // no allocator counters: left out
        {"AppTraceElapsed=1\n", true, "+250 ms x"},
        {"AppTraceLocation=1\nAppTraceMemory=1\nAppTraceElapsed=1\n", true, "+250 ms [123 bytes, 4 blocks] f.cpp(7): x"},
    };
    for (const Case &c : cases) {
        // Level 3 is needed for the Detail call below to be written at all.
        Prefs(std::string("AppTraceLevel=3\n") + c.flags);
        SetTraceMemorySource(c.memorySource ? &FakeCounters : nullptr);
        // Saved anew in each round, so the elapsed time is 250 and does not add up over the rows.
        TraceSaveStartTick();
        gTick += 250;
        // All rows write to the same day file, so just the part added in this round is compared.
        std::string before = Day();
        Trace(TraceLevel::Detail, "f.cpp", 7, "x");
        EXPECT_EQ(Day().substr(before.size()), "01/31 23:59 " + c.want + "\n") << c.flags;
    }
}

TEST_F(TraceTest, LineBreaksFoldToBlanks) {
    // Each break character becomes one blank, so "\r\n" gives two and the length stays the same.
    EXPECT_EQ(TraceFoldLineBreaks("a\r\nb\nc\r"), "a  b c ");
    EXPECT_EQ(TraceFoldLineBreaks("plain"), "plain");
    TraceSetDirectory(dir_ / "trace");
    TraceWriteLine("one\r\nline");
    // Writes a bare line break without a stamp, which is the second "\n" expected below.
    TraceEndLine();
    EXPECT_EQ(Day(), "01/31 23:59 one  line\n\n");
}

TEST_F(TraceTest, DayAndMonthRollOver) {
    TraceSetDirectory(dir_ / "trace");
    TraceWriteLine("last of january");
    gNow += 60;  // 2026-02-01 00:00:30
    TraceWriteLine("first of february");
    EXPECT_EQ(Day(), "01/31 23:59 last of january\n");
    EXPECT_EQ(Day("trace/2026-02/2026-02-01.log"), "02/01 00:00 first of february\n");
    gNow += 86400;
    TraceWriteLine("next day");
    EXPECT_EQ(Day("trace/2026-02/2026-02-02.log"), "02/02 00:00 next day\n");
}

TEST_F(TraceTest, SecondDirectoryOnTheSameDayKeepsTheOpenFile) {
    // A closing slash is kept and not doubled. The file opens here, so the call below changes the
    // directory but finds today's file already open.
    TraceSetDirectory(dir_ / "trace/");
    TraceSetDirectory(dir_ / "other");
    TraceWriteLine("kept");
    EXPECT_EQ(Day(), "01/31 23:59 kept\n");
    struct stat st{};
    EXPECT_NE(stat((dir_ / "other").c_str(), &st), 0);
}

// An empty directory puts the month folders below the working directory,
// never below the root.
TEST_F(TraceTest, EmptyDirectoryMeansTheWorkingDirectory) {
    // With a null buffer getcwd allocates the text itself, hence the free below.
    char *previous = getcwd(nullptr, 0);
    ASSERT_NE(previous, nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    TraceSetDirectory("");
    TraceWriteLine("here");
    // EXPECT and not ASSERT, so that the buffer is still freed when the way back fails. The day
    // file stays open across the change.
    EXPECT_EQ(chdir(previous), 0);
    free(previous);
    EXPECT_EQ(Day("2026-01/2026-01-31.log"), "01/31 23:59 here\n");
}

TEST_F(TraceTest, UnwritableDirectoryTurnsFileTracingOff) {
    dir_.Write("afile", "x");
    // The first path is a file itself, the second lies below one. In both cases the month folder
    // cannot be made.
    for (std::string bad : {dir_ / "afile", dir_ / "afile/below"}) {
        TraceResetForTesting();
        EXPECT_NO_THROW(TraceSetDirectory(bad));
        EXPECT_FALSE(TraceFileOpen()) << bad;
        EXPECT_EQ(TraceDirectory(), "") << bad;
        EXPECT_NO_THROW(TraceWriteLine("dropped"));
    }
    EXPECT_EQ(dir_.Read("afile"), "x");

    // The host sink stays on while the file sink is off.
    SocketInit sockets;
    loopback::Listener host;
    // Must come before TraceToHost, which connects at once when given a dotted address.
    SetTracePort(host.Port());
    TraceToHost("127.0.0.1");
    TraceSetDirectory(dir_ / "afile");
    EXPECT_TRUE(TraceHostOn());
    EXPECT_NO_THROW(TraceWriteLine("to the host only"));
    loopback::Fd peer = host.Accept(5000);
    std::string got;
    // Lines to the host end in "\r\n", those in the file in "\n".
    ASSERT_TRUE(message_loop::PumpUntil(
        [&] { return loopback::ReadSome(peer.Get(), got, 1) && got.find("to the host only\r\n") != std::string::npos; },
        5000)) << got;
    // Disconnects while the SocketInit above still exists.
    TraceDisconnect();

    // Root may write in spite of mode 0500, so the check makes sense for ordinary users alone.
    if (geteuid() != 0) {
        mkdir((dir_ / "locked").c_str(), 0500);
        TraceSetDirectory(dir_ / "locked");
        EXPECT_FALSE(TraceFileOpen());
    }
}

TEST_F(TraceTest, FileThatStopsWorkingClosesQuietly) {
    TraceSetDirectory(dir_ / "trace");
    TraceWriteLine("before");
    // The month folder is replaced by a file: the next day cannot open.
    gNow += 86400 * 2;  // 2026-02-02
    dir_.Write("trace/2026-02", "blocked");
    // The changed date is noticed while writing: opening the new day fails, and yesterday's file
    // is not used instead.
    EXPECT_NO_THROW(TraceWriteLine("lost"));
    EXPECT_FALSE(TraceFileOpen());
    EXPECT_EQ(Day(), "01/31 23:59 before\n");
}

// A disk that fills up: the write fails after the open succeeded, so the
// file closes and file tracing stays off, without an error for the caller.
TEST_F(TraceTest, WriteErrorClosesTheFile) {
    struct stat st{};
    if (stat("/dev/full", &st) != 0)
        GTEST_SKIP() << "no /dev/full";
    // The folders are made beforehand so that the link can take the day file's place.
    mkdir((dir_ / "trace").c_str(), 0777);
    mkdir((dir_ / "trace/2026-01").c_str(), 0777);
    ASSERT_EQ(symlink("/dev/full", (dir_ / "trace/2026-01/2026-01-31.log").c_str()), 0);
    TraceSetDirectory(dir_ / "trace");
    ASSERT_TRUE(TraceFileOpen());
    EXPECT_NO_THROW(TraceWriteLine("lost"));
    EXPECT_FALSE(TraceFileOpen());
    EXPECT_EQ(TraceDirectory(), "");
    // With the stream gone, later calls return early and do not try the device again.
    EXPECT_NO_THROW(TraceWriteLine("after"));
    EXPECT_NO_THROW(TraceEndLine());
}

namespace {
std::time_t NestedNow() {
    // Called on the writer's own thread. Without the thread's flag this would call the clock again
    // and recurse without end.
    TraceWriteLine("nested");  // inside the writer: must write nothing
    return kJan31;
}
}  // namespace

TEST_F(TraceTest, NestedCallInsideTheWriterWritesNothing) {
    TraceSetDirectory(dir_ / "trace");
    // Installed after the file has opened, so the nested call finds a working sink and is stopped
    // by the flag alone.
    SetTraceTimeSource(&NestedNow);
    TraceWriteLine("outer");
    SetTraceTimeSource(&FakeNow);
    EXPECT_EQ(Day(), "01/31 23:59 outer\n");
}

TEST_F(TraceTest, TimerTracesStartAndElapsed) {
    TraceSetDirectory(dir_ / "trace");
    {
        // The finished name holds a percent sign, which must come out unchanged and not be read as
        // a format again.
        TraceTimer timer("reload %s:", "100%");
        gTick += 1234;
    }
    {
        TraceTimer wrap(std::string("wrap"));
        // The timer began at 5000 + 1234 = 6234. Unsigned, 5 - 6234 is 4294967296 - 6229 =
        // 4294961067.
        gTick = 5;  // the tick count wrapped meanwhile
    }
    EXPECT_EQ(Day(), "01/31 23:59 reload 100%: started\n01/31 23:59 reload 100%: took 1234 ms\n"
                     "01/31 23:59 wrap started\n01/31 23:59 wrap took 4294961067 ms\n");
}

namespace {
constexpr int kLinesPerWriter = 300;
constexpr size_t kLongLine = 20000;
}  // namespace

// One of the writers below, as a process of its own.
TEST(TraceWriter, DISABLED_LongLines) {
    if (!velmor_test::TakeOverParentEnvironment())
        GTEST_SKIP() << "runs only as a child of the test below";
    setenv("TZ", "UTC", 1);
    tzset();
    gNow = kJan31;
    SetTraceTimeSource(&FakeNow);
    TraceSetDirectory(std::getenv("VELMOR_TRACE_DIR"));
    const std::string line(kLongLine, std::getenv("VELMOR_TRACE_LETTER")[0]);
    for (int i = 0; i < kLinesPerWriter; ++i)
        TraceWriteLine(line);
    SetTraceTimeSource(nullptr);
}

// Two processes tracing long lines into the same day file: every line
// comes out whole, none torn by the other's.
TEST_F(TraceTest, TwoProcessesWritingTheSameDayFileKeepEveryLineWhole) {
    std::vector<pid_t> writers;
    // A letter for each writer makes mixing visible, since a line with both letters is not whole.
    for (const char *letter : {"a", "b"})
        writers.push_back(velmor_test::SpawnTestChild(
            "TraceWriter.DISABLED_LongLines", {{"VELMOR_TRACE_DIR", dir_ / "trace"}, {"VELMOR_TRACE_LETTER", letter}}));
    for (int code : velmor_test::WaitForChildren(writers, std::chrono::seconds(120)))
        EXPECT_EQ(code, 0);
    const std::string text = Day();
    int whole = 0, torn = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        // A last line without a break ends at the end of the text; the loop then stops because at
        // lies past it.
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line = std::string_view(text).substr(at, end - at);
        // 12 is the length of "01/31 23:59 ". The min keeps substr from throwing on a shorter
        // piece.
        const std::string_view body = line.substr(std::min(line.size(), size_t(12)));
        // The size is tested before front() is called, which an empty body does not allow.
        const bool ok = line.substr(0, 12) == "01/31 23:59 " && body.size() == kLongLine &&
                        body.find_first_not_of(body.front()) == std::string_view::npos;
        ++(ok ? whole : torn);
        at = end + 1;
    }
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(whole, 2 * kLinesPerWriter);
}
