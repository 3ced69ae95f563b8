// The sample data source of the first start: made once, by the tool's own
// posting, and ready to dump and reload.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "admin/dump_reload.h"
#include "admin/sample_data_source.h"
#include "admin/tool_settings.h"
#include "core/win_helpers.h"
#include "db/db_table.h"
#include "db/odbc_db.h"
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
    }
    // Removed by the user: not made again.
    velmor_test::RemoveDsn(kSampleDsn);
    EXPECT_FALSE(EnsureSampleDataSource());
    EXPECT_FALSE(OdbcDb::DataSourceExists(kSampleDsn));

    WriteToolSetting(kSampleMadeKey, "no");
    ASSERT_TRUE(EnsureSampleDataSource());
    const std::string dump = DefaultDumpPath(kSampleDsn);
    EXPECT_EQ(DumpDataSource(nullptr, kSampleDsn, dump).records, 11u);
    // Reloaded onto itself, every record names a key that is there already.
    const ReloadSummary s = ReloadDump(nullptr, dump);
    EXPECT_EQ(s.posted, 0u);
    EXPECT_EQ(s.failed, 11u);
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

}  // namespace
