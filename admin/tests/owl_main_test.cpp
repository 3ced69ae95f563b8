#include <gtest/gtest.h>

#include <fenv.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "admin/owl_main.h"
#include "admin/startup.h"
#include "core/user_pref.h"
#include "db/db_cache.h"
#include "db/vdb_mgr.h"
#include "platform/tests/temp_dir.h"
#include "platform/xmsg.h"
#include "platform/message_loop.h"
#include "trace_net/socket.h"
#include "trace_net/tests/loopback.h"
#include "trace_net/trace.h"

namespace {
// Shared by the recorders because they are built and destroyed inside StartupObjects, where a test
// holds no reference to them.
std::vector<std::string> gLog;

// Logs its construction and destruction. The throw comes before the log entry, and C++ runs no
// destructor for an object whose constructor threw, so a failing recorder leaves no trace in the
// log.
struct Recorder {
    explicit Recorder(int n) : n_(n) {
        if (n == gFailAt)
            throw xmsg("service " + std::to_string(n) + " failed");
        gLog.push_back("build " + std::to_string(n));
    }
    ~Recorder() { gLog.push_back("destroy " + std::to_string(n_)); }
    int n_;
    // Number of the recorder that is to fail; 0 means none, as the numbers start at 1.
    static int gFailAt;
};
int Recorder::gFailAt = 0;

std::vector<StartupStep> Recorders() {
    std::vector<StartupStep> steps;
    for (int i = 1; i <= 6; ++i)
        steps.push_back(MakeStartupStep<Recorder>("recorder", i));
    return steps;
}
}  // namespace

TEST(Startup, BuildsInOrderAndDestroysInReverse) {
    struct Case {
        int failAt;
        std::vector<std::string> want;
    } cases[] = {
        {0, {"build 1", "build 2", "build 3", "build 4", "build 5", "build 6", "destroy 6", "destroy 5", "destroy 4",
             "destroy 3", "destroy 2", "destroy 1"}},
        {6, {"build 1", "build 2", "build 3", "build 4", "build 5", "destroy 5", "destroy 4", "destroy 3",
             "destroy 2", "destroy 1"}},
        {1, {}},
    };
    for (const Case &c : cases) {
        gLog.clear();
        Recorder::gFailAt = c.failAt;
        std::string error;
        try {
            // The object lives only inside the try block, so on success as on failure the
            // destructors have written their entries before the log is compared.
            StartupObjects objects(Recorders());
        } catch (const xmsg &e) {
            error = e.why();
        }
        EXPECT_EQ(gLog, c.want) << c.failAt;
        EXPECT_EQ(error, c.failAt ? "service " + std::to_string(c.failAt) + " failed" : "") << c.failAt;
    }
    Recorder::gFailAt = 0;
}

TEST(Startup, ReportingMainGivesRunResultOrReportsFailure) {
    char arg0[] = "velmordb";
    char *argv[] = {arg0, nullptr};
    // 7 differs from both 0 and the failure code 1, so it can only be the callback's own result.
    EXPECT_EQ(ReportingMain(1, argv, [](int, char *[]) { return 7; }), 7);
    testing::internal::CaptureStderr();
    int rc = ReportingMain(1, argv, [](int, char *[]) -> int { throw xmsg("the preference file is bad"); });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 1);
    EXPECT_NE(err.find("the preference file is bad"), std::string::npos) << err;
    testing::internal::CaptureStderr();
    // An int is no exception class, so this passes only if ReportingMain also catches what carries
    // no message.
    EXPECT_EQ(ReportingMain(1, argv, [](int, char *[]) -> int { throw 42; }), 1);
    testing::internal::GetCapturedStderr();
}

namespace {
// Gives each test its own preference directory and trace listener, and puts the default lookup
// paths back afterwards.
class OwlMainTest : public ::testing::Test {
protected:
    // Some tests call this again in mid-run to start over, so it must undo what an earlier
    // start-up left and not rely on a fresh process.
    void SetUp() override {
        // No test writes absent.ini, so the settings come from the velmordb.ini that is put in the
        // directory given second.
        UserPref::SetLookupPaths(dir_ / "absent.ini", dir_.path());
        UserPref::ResetForTesting();
        TraceResetForTesting();
        SetTracePort(host_.Port());
    }
    void TearDown() override {
        TraceResetForTesting();
        UserPref::ResetForTesting();
        UserPref::SetLookupPaths(user_pref::kFixedPath, "");
    }
    // The caller's lines land in the [Log] section because it is the last one opened. Each needs
    // its own line end, and the file is read only when a UserPrefInit is built afterwards.
    void Prefs(const std::string &logLines) {
        dir_.Write("velmordb.ini", "[Settings]\nBaseDirectory=" + dir_.path() +
                                       "\n[Log]\nLogDirectory=logs\nTraceHost=127.0.0.1\n" + logLines);
    }
    TempDir dir_;
    loopback::Listener host_;
};
}  // namespace

TEST_F(OwlMainTest, TracingSetUpFollowsModeAndSwitches) {
    struct Case {
        const char *mode;
        bool host, file;
        bool wantHost, wantFile;
    } cases[] = {
        {"Off", true, true, false, false}, {"Each", true, false, true, false},
        {"Each", false, true, false, true}, {"All", true, true, true, true},
        {"Each", false, false, false, false},
    };
    SocketInit sockets;
    for (const Case &c : cases) {
        // Tracing turned on by one case would still be on in the next, so each case starts from a
        // reset state.
        SetUp();
        Prefs(std::string("VelmorDbLogMode=") + c.mode + "\nVelmorDbToHost=" + (c.host ? "1" : "0") +
              "\nVelmorDbToFile=" + (c.file ? "1" : "0") + "\n");
        // Built after the file is written and before SetUpTracing, which takes its settings from
        // it; it goes at the end of each pass.
        UserPrefInit prefs(kAppKeyPrefix);
        SetUpTracing();
        EXPECT_EQ(TraceHostOn(), c.wantHost) << c.mode << c.host << c.file;
        EXPECT_EQ(TraceFileOpen(), c.wantFile) << c.mode << c.host << c.file;
        if (c.wantHost) {
            EXPECT_EQ(TraceHostName(), "127.0.0.1");
        }
        if (c.wantFile) {
            // The relative LogDirectory "logs" is taken from BaseDirectory, and the tool's own
            // folder is added below it.
            EXPECT_EQ(TraceDirectory(), dir_ / "logs/VelmorDb/");
        }
    }
}

// An empty trace-host setting reaches the trace layer as it stands, which
// then traces to this machine.
TEST_F(OwlMainTest, EmptyTraceHostIsPassedOnUnchanged) {
    dir_.Write("velmordb.ini", "[Log]\nTraceHost=\nVelmorDbToHost=1\n");
    UserPrefInit prefs(kAppKeyPrefix);
    EXPECT_EQ(UserPref::TraceHost(), "");
    SocketInit sockets;
    SetUpTracing();
    EXPECT_TRUE(TraceHostOn());
    EXPECT_EQ(TraceHostName(), LocalHostName());
}

TEST_F(OwlMainTest, RunWritesStartLineAndTakesServicesDown) {
    Prefs("VelmorDbToFile=1\nVelmorDbToHost=1\n");
    char arg0[] = "velmordb";
    char *argv[] = {arg0, nullptr};
    EXPECT_EQ(ReportingMain(1, argv, OwlMain), 0);
    EXPECT_FALSE(TraceHostOn());  // TraceInit went
    // The file sets this flag to 1, so reading 0 shows that the loaded preferences are gone.
    EXPECT_EQ(UserPref::LookupLogFlag("ToFile"), 0u);  // UserPrefInit went
    std::string text;
    // The test does not rely on the log file's name: it joins all files below the folder, cutting
    // the directory off each path because Read takes names relative to it.
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir_ / "logs/VelmorDb"))
        if (e.is_regular_file())
            text += dir_.Read(e.path().string().substr(dir_.path().size()));
    EXPECT_NE(text.find("velmordb - database administration started"), std::string::npos) << text;
    EXPECT_EQ(SocketManager::Instance(), nullptr);  // SocketInit went last
}

// The configured trace host gets the start line over the connection the
// start-up made, while the run goes on.
TEST_F(OwlMainTest, TraceHostGetsTheStartLine) {
    Prefs("VelmorDbToHost=1\n");
    char arg0[] = "velmordb";
    char *argv[] = {arg0, nullptr};
    std::string got;
    const auto run = [&](int, char *[]) {
        loopback::Fd peer = host_.Accept(5000);
        // Reading and sending share this thread. Each check takes what has arrived without
        // waiting, so the message loop can go on between checks until a full line is there or 5
        // seconds have passed.
        message_loop::PumpUntil(
            [&] { return loopback::ReadSome(peer.Get(), got, 0) && got.find("\r\n") != std::string::npos; }, 5000);
        return 0;
    };
    EXPECT_EQ(ReportingMain(1, argv, [&](int argc, char *v[]) { return OwlMainWithRun(argc, v, run); }), 0);
    EXPECT_NE(got.find("velmordb - database administration started"), std::string::npos) << got;
    EXPECT_EQ(got.substr(got.size() - 2), "\r\n");
}

TEST_F(OwlMainTest, FailingPreferencesEndStartUpWithAReport) {
    // The two level keys differ only in case and count as the same key, so loading the file fails
    // with a report that it is set twice.
    Prefs("VelmorDbToHost=1\nVelmorDbLevel=1\nvelmordbLEVEL=2\n");
    char arg0[] = "velmordb";
    char *argv[] = {arg0, nullptr};
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReportingMain(1, argv, OwlMain), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("LEVEL"), std::string::npos) << err;
    EXPECT_NE(err.find("twice"), std::string::npos) << err;
}

TEST(Startup, ServicesOfTheToolInTheirOrder) {
    std::vector<std::string> names;
    for (const StartupStep &step : StartupSteps())
        names.push_back(step.name);
    // Broken pipes are ignored before any socket exists; the preferences come
    // last, so a bad preference file unwinds everything built before it.
    // The cache's flush guard follows VdbMgr, so the cached databases let go of
    // their connections before the connection registry goes.
    const std::vector<std::string> want = {"MaskFloatExceptions", "IgnoreBrokenPipe", "SocketInit",
                                           "TraceInit",           "DbCacheInit",      "VdbMgr",
                                           "DbCacheFlushGuard",   "UserPrefInit"};
    // The whole list is compared, so a step added, removed or moved must be changed here too.
    // Teardown runs backwards: the flush guard goes before VdbMgr, and DbCacheInit after it.
    EXPECT_EQ(names, want);
}

TEST_F(OwlMainTest, RunSeesEveryServiceAndItsResultIsTheExitCode) {
    Prefs("VelmorDbToFile=1\n");
    char arg0[] = "velmordb";
    char *argv[] = {arg0, nullptr};
    feenableexcept(FE_DIVBYZERO);  // a trap the start-up must mask again
    bool ran = false;
    const auto run = [&](int, char *[]) {
        ran = true;
        // Zero means no floating-point trap is left, although division by zero was enabled just
        // before the start-up.
        EXPECT_EQ(fegetexcept(), 0);
        EXPECT_TRUE(VdbMgr::Running());
        EXPECT_TRUE(DbCache::Running());
        EXPECT_EQ(UserPref::KeyPrefix(), kAppKeyPrefix);
        EXPECT_NE(UserPref::LookupLogFlag("ToFile"), 0u);
        EXPECT_TRUE(TraceFileOpen());
        return 3;
    };
    EXPECT_EQ(ReportingMain(1, argv, [&](int argc, char *v[]) { return OwlMainWithRun(argc, v, run); }), 3);
    // Clears the traps whatever state the run left them in, so that a later test in this process
    // cannot be stopped by one.
    fedisableexcept(FE_ALL_EXCEPT);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(VdbMgr::Running());
    EXPECT_FALSE(DbCache::Running());
    EXPECT_EQ(UserPref::LookupLogFlag("ToFile"), 0u);
}

// A failure in the run or in the last constructor leaves OwlMain with every
// service that was built taken down again.
TEST_F(OwlMainTest, FailuresTakeTheBuiltServicesDown) {
    char arg0[] = "velmordb";
    char *argv[] = {arg0, nullptr};
    Prefs("VelmorDbToHost=1\n");
    bool ran = false;
    const auto failingRun = [&](int, char *[]) -> int {
        // Noted before the throw: the checks after the run prove a teardown only if these services
        // were really up.
        ran = VdbMgr::Running() && TraceHostOn();
        throw xmsg("the main window could not be made");
    };
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReportingMain(1, argv, [&](int argc, char *v[]) { return OwlMainWithRun(argc, v, failingRun); }), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("main window"), std::string::npos);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(VdbMgr::Running());
    EXPECT_FALSE(TraceHostOn());
    EXPECT_EQ(UserPref::LookupLogFlag("ToHost"), 0u);

    // The second half needs clean preferences and tracing, as the first start-up used the same
    // process-wide state.
    SetUp();
    Prefs("VelmorDbLevel=1\nvelmordbLEVEL=2\n");
    ran = false;
    testing::internal::CaptureStderr();
    // UserPrefInit is the last step and fails on the doubled key, so the run is never entered and
    // `ran` stays false, while VdbMgr, built earlier, must be gone again.
    EXPECT_EQ(ReportingMain(1, argv, [&](int argc, char *v[]) { return OwlMainWithRun(argc, v, failingRun); }), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(VdbMgr::Running());
}
