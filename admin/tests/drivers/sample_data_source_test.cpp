// The sample data source of the first start: made once, by the tool's own
// posting, and ready to dump and reload.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "admin/dump_reload.h"
#include "admin/scripted/scripted_window_layer.h"
#include "admin/sample_data_source.h"
#include "admin/tool_settings.h"
#include "core/win_helpers.h"
#include "db/db_table.h"
#include "db/odbc_db.h"
#include "db/tests/support/query_text.h"
#include "db/vdb_mgr.h"
#include "admin/owl_main.h"
#include "platform/profile.h"
#include "tests/support/child_process.h"
#include "tests/support/test_dsn.h"
#include "tests/support/test_env.h"

namespace {

int32_t Rows(OdbcDb &db, const char *table) { return DbTable(db, table).RowCount(); }

TEST(SampleDataSource, MadeOnTheFirstStartOnlyAndReadyToDump) {
    if (velmor_test::TestDriver() != "sqlite")
        GTEST_SKIP() << "the sample is a SQLite file";
    VdbMgr mgr;
    ASSERT_TRUE(EnsureSampleDataSource());
    EXPECT_EQ(ReadToolSetting(kSampleMadeKey, ""), "yes");
    {
        OdbcDb db(kSampleDsn);
        EXPECT_EQ(Rows(db, "Customers"), 4);
        EXPECT_EQ(Rows(db, "Products"), 3);
        EXPECT_EQ(Rows(db, "Orders"), 4);
        EXPECT_EQ(velmor_test::QueryText(db, "PRAGMA journal_mode"), "wal");
    }
    // Removed by the user: not made again.
    velmor_test::RemoveDsn(kSampleDsn);
    EXPECT_FALSE(EnsureSampleDataSource());
    EXPECT_FALSE(OdbcDb::DataSourceExists(kSampleDsn));

    // Made again once its old file is gone too.
    for (const char *suffix : {"", "-wal", "-shm"})
        ::unlink((UserConfigDirectory() + "sample.db" + suffix).c_str());
    WriteToolSetting(kSampleMadeKey, "no");
    ASSERT_TRUE(EnsureSampleDataSource());
    const std::string dump = DefaultDumpPath(kSampleDsn);
    EXPECT_EQ(DumpDataSource(nullptr, kSampleDsn, dump).records, 11u);
    // Reloaded onto itself, every record names a key that is there already.
    const ReloadSummary s = ReloadDump(nullptr, dump);
    EXPECT_EQ(s.posted, 0u);
    EXPECT_EQ(s.present, 11u);
    EXPECT_EQ(s.failed, 0u);
}

// A sample that fails half way (here its file cannot be made) leaves no
// data source behind, so the next start makes it whole.
TEST(SampleDataSource, AFailedSampleIsMadeAgainOnTheNextStart) {
    if (velmor_test::TestDriver() != "sqlite")
        GTEST_SKIP() << "the sample is a SQLite file";
    VdbMgr mgr;
    velmor_test::RemoveDsn(kSampleDsn);
    WriteToolSetting(kSampleMadeKey, "no");
    const std::string file = UserConfigDirectory() + "sample.db";
    ::unlink(file.c_str());
    ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
    EXPECT_FALSE(EnsureSampleDataSource());
    EXPECT_FALSE(OdbcDb::DataSourceExists(kSampleDsn));
    EXPECT_NE(ReadToolSetting(kSampleMadeKey, ""), "yes");

    ASSERT_EQ(::rmdir(file.c_str()), 0);
    ASSERT_TRUE(EnsureSampleDataSource());
    OdbcDb db(kSampleDsn);
    EXPECT_EQ(Rows(db, "Customers"), 4);
}

// A sample.db that no data source names may be an operator's own data: it
// is replaced only when they say yes, and never without a window to ask in.
TEST(SampleDataSource, AnExistingFileIsReplacedOnlyWhenTheOperatorSaysSo) {
    if (velmor_test::TestDriver() != "sqlite")
        GTEST_SKIP() << "the sample is a SQLite file";
    VdbMgr mgr;
    velmor_test::RemoveDsn(kSampleDsn);
    const std::string file = UserConfigDirectory() + "sample.db";
    auto contents = [&] {
        std::ifstream f(file, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    };
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "the operator's own bytes";

    WriteToolSetting(kSampleMadeKey, "no");
    EXPECT_FALSE(EnsureSampleDataSource());  // no window to ask in
    EXPECT_EQ(contents(), "the operator's own bytes");
    EXPECT_FALSE(OdbcDb::DataSourceExists(kSampleDsn));
    EXPECT_EQ(ReadToolSetting(kSampleMadeKey, ""), "no");  // asked at a start with a window

    {
        ScriptedWindowLayer layer;
        WriteToolSetting(kSampleMadeKey, "no");
        layer.AnswerYesNo(false);
        EXPECT_FALSE(EnsureSampleDataSource());
        EXPECT_EQ(contents(), "the operator's own bytes");
        EXPECT_EQ(layer.PendingAnswers(), 0u);

        WriteToolSetting(kSampleMadeKey, "no");
        layer.AnswerYesNo(true);
        ASSERT_TRUE(EnsureSampleDataSource());
    }
    OdbcDb db(kSampleDsn);
    EXPECT_EQ(Rows(db, "Customers"), 4);
}

// Two copies of the tool started at once on a fresh configuration: both
// run the start-up path up to the sample data source. The operator's own
// data sources must come through every time, with one sample beside them.
TEST(SampleDataSource, DISABLED_StartUpChild) {
    if (!velmor_test::TakeOverParentEnvironment())
        GTEST_SKIP() << "runs only as a child of the test below";
    char name[] = "velmordb";
    char *argv[] = {name, nullptr};
    const int code = OwlMainWithRun(1, argv, [](int, char *[]) {
        EnsureSampleDataSource();
        return OdbcDb::DataSourceExists(kSampleDsn) ? 0 : 3;
    });
    EXPECT_EQ(code, 0) << "the sample data source is missing after the start";
}

std::string FileText(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

size_t Occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(SampleDataSource, TwoCopiesStartingAtOnceKeepTheUsersDataSources) {
    if (velmor_test::TestDriver() != "sqlite")
        GTEST_SKIP() << "the sample is a SQLite file";
    VdbMgr mgr;
    const std::string userIni = std::getenv("ODBCINI");
    const std::string own =
        "; the operator's own data sources\n"
        "[Ledger]\nDriver=SQLite3\nDatabase=/srv/ledger.db\n\n"
        "[Archive]\nDriver=PostgreSQL ANSI\nServername=db.example.org\nDatabase=archive\n\n"
        "[Reports]\nDriver=SQLite3\nDatabase=/srv/reports.db\nTimeout=2000\n";
    const std::string file = UserConfigDirectory() + "sample.db";
    // The data sources of the other tests come back afterwards.
    struct Restore {
        std::string path, text;
        ~Restore() { std::ofstream(path, std::ios::binary | std::ios::trunc) << text; }
    } restore{userIni, FileText(userIni)};
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        CloseAllDatabases();
        std::ofstream(userIni, std::ios::binary | std::ios::trunc) << own;
        for (const char *suffix : {"", "-wal", "-shm", "-journal"})
            ::unlink((file + suffix).c_str());
        ::unlink(ToolSettingsPath().c_str());

        std::vector<pid_t> children;
        for (int copy = 0; copy < 2; ++copy)
            children.push_back(velmor_test::SpawnTestChild("SampleDataSource.DISABLED_StartUpChild", {}));
        for (int code : velmor_test::WaitForChildren(children, std::chrono::seconds(120)))
            EXPECT_EQ(code, 0) << "a copy failed or did not end in time";

        const std::string text = FileText(userIni);
        EXPECT_EQ(text.substr(0, own.size()), own);
        EXPECT_EQ(Occurrences(text, "[VelmorSample]"), 1u) << text;
        EXPECT_EQ(ReadProfileValue("Reports", "Timeout", userIni).value_or(""), "2000");
        {
            OdbcDb db(kSampleDsn);
            EXPECT_EQ(Rows(db, "Customers"), 4);
            EXPECT_EQ(Rows(db, "Orders"), 4);
        }
        if (HasFailure())
            break;
    }
}

// A start killed while it makes the sample leaves nothing that counts as
// made: the next start clears what it left and makes the sample whole.
TEST(SampleDataSource, AStartKilledWhileMakingTheSampleIsMadeWholeNextTime) {
    if (velmor_test::TestDriver() != "sqlite")
        GTEST_SKIP() << "the sample is a SQLite file";
    VdbMgr mgr;
    const std::string userIni = std::getenv("ODBCINI");
    const std::string file = UserConfigDirectory() + "sample.db";
    auto freshStart = [&] {
        CloseAllDatabases();
        velmor_test::RemoveDsn(kSampleDsn);
        for (const char *suffix : {"", "-wal", "-shm", "-journal"})
            ::unlink((file + suffix).c_str());
        WriteToolSetting(kSampleMadeKey, "no");
    };
    auto expectWhole = [&] {
        ASSERT_TRUE(EnsureSampleDataSource());
        EXPECT_EQ(ReadToolSetting(kSampleMadeKey, ""), "yes");
        EXPECT_EQ(Occurrences(FileText(userIni), "[VelmorSample"), 1u) << FileText(userIni);
        OdbcDb db(kSampleDsn);
        EXPECT_EQ(Rows(db, "Customers"), 4);
        EXPECT_EQ(Rows(db, "Orders"), 4);
    };

    // Killed by the operator as soon as the configuration names the sample.
    freshStart();
    const pid_t child = velmor_test::SpawnTestChild("SampleDataSource.DISABLED_StartUpChild", {});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (FileText(userIni).find("[VelmorSample") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline && ::waitpid(child, nullptr, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    ::kill(child, SIGKILL);
    velmor_test::WaitForChildren({child}, std::chrono::seconds(60));
    expectWhole();

    // What a kill right after the working data source was written leaves:
    // it names a file that holds no tables yet.
    freshStart();
    velmor_test::MakeSqliteDsn("VelmorSampleBeingMade", file);
    std::ofstream(file, std::ios::binary | std::ios::trunc).flush();
    expectWhole();

    // What an older version left when killed: the sample's own name over a
    // file not made yet, then over an empty one.
    for (bool emptyFile : {false, true}) {
        freshStart();
        ASSERT_TRUE(WriteProfileSection(kSampleDsn, {{"Driver", "SQLite3"}, {"Database", file}}, userIni));
        if (emptyFile)
            std::ofstream(file, std::ios::binary | std::ios::trunc).flush();
        expectWhole();
    }
}

}  // namespace
