// The sample data source of the first start: made once, by the tool's own
// posting, and ready to dump and reload.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "admin/dump_reload.h"
#include "admin/scripted/scripted_window_layer.h"
#include "admin/sample_data_source.h"
#include "admin/tool_settings.h"
#include "core/win_helpers.h"
#include "db/db_table.h"
#include "db/odbc_db.h"
#include "db/tests/support/query_text.h"
#include "db/vdb_mgr.h"
#include "tests/support/test_dsn.h"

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

}  // namespace
