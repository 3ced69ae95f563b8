// Data sources made and removed by the tool on the driver under test, and
// the schema objects made from a schema model: tables with indexes, views,
// field reading and reconciliation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "db/data_source.h"
#include "db/schema_objects.h"
#include "db/tests/drivers/table_fixture.h"
#include "db/tests/support/query_text.h"
#include "tests/support/test_dsn.h"
#include "tests/support/test_env.h"

namespace {

// A file that cannot be opened reads as empty text, the same as an empty one, because the stream
// then inserts nothing.
std::string FileText(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// gtest builds a new fixture object for each test, so mgr_ exists before a test body starts and
// outlives the databases opened in it. Create hides the difference between the two drivers, which
// lets most tests run unchanged on either.
class DataSourceTest : public testing::Test {
protected:
    static bool Postgres() { return velmor_test::TestDriver() == "postgres"; }
    // Creates `name` for the driver under test.
    DataSourceMade Create(const std::string &name, const std::string &file, bool system = false) {
        // On Postgres the database is made through a second data source, PgAdmin. It is set up by
        // whichever Create call first finds it absent, and later calls reuse it.
        if (Postgres()) {
            if (!OdbcDb::DataSourceExists("PgAdmin"))
                velmor_test::MakePostgresDsn("PgAdmin", "postgres");
            return CreateDataSource(kPostgresDriverName, "", file, name, system, "PgAdmin");
        }
        // Here `file` names a file, on Postgres the database itself: "made_by_tool" gives
        // made_by_tool.db in the private folder, or a database called made_by_tool.
        return CreateDataSource(kSqliteDriverName, velmor_test::PrivateDir(), file + ".db", name, system);
    }
    VdbMgr mgr_;
};

TEST_F(DataSourceTest, MadeDataSourceIsListedConnectableAndRemovable) {
    const DataSourceMade made = Create("MadeByTool", "made_by_tool");
    EXPECT_FALSE(made.system);
    EXPECT_TRUE(OdbcDb::DataSourceExists("MadeByTool"));
    {
        // The inner block ends the life of db before CloseAllDatabases runs.
        OdbcDb db("MadeByTool");
        db.DoSql("CREATE TABLE t (a INTEGER)");
        db.DoSql("INSERT INTO t (a) VALUES (1)");
        EXPECT_EQ(velmor_test::QueryText(db, "SELECT COUNT(*) FROM t"), "1");
        // Write-ahead logging matters beyond this test: OpenStreamingQuery declines a SQLite
        // database in any other journal mode. The unbraced else belongs to this if, since
        // EXPECT_EQ expands to a complete statement of its own.
        if (!Postgres())
            EXPECT_EQ(velmor_test::QueryText(db, "PRAGMA journal_mode"), "wal");

        else
            EXPECT_EQ(velmor_test::QueryText(db, "SELECT current_database()"), "made_by_tool");
    }
    // Connections go before the file is unlinked below: on POSIX an open handle would keep the
    // deleted file usable, and the missing file would go unnoticed.
    CloseAllDatabases();
    // The search covers the whole file, not only the section of the new data source.
    EXPECT_EQ(FileText(velmor_test::OdbcDir() + "/user-odbc.ini").find("Password"), std::string::npos);

    // A second one under the same name is refused; the first stays.
    EXPECT_THROW(Create("MadeByTool", "other"), ExceptDb);
    EXPECT_TRUE(OdbcDb::DataSourceExists("MadeByTool"));

    // A connect never makes a database file: one gone missing is reported,
    // not replaced by an empty database.
    if (!Postgres()) {
        // An ASSERT, because the checks after it mean nothing while the file is still there.
        ASSERT_EQ(::unlink(made.database.c_str()), 0);
        // Constructor and statement share one expression, so the error may come from either.
        EXPECT_ANY_THROW(OdbcDb("MadeByTool").DoSql("SELECT 1"));
        CloseAllDatabases();
        EXPECT_NE(::access(made.database.c_str(), F_OK), 0) << "the connect made the file again";
    }

    RemoveDataSource("MadeByTool");
    EXPECT_FALSE(OdbcDb::DataSourceExists("MadeByTool"));
    RemoveDataSource("MadeByTool");  // nothing left to remove is no failure
}

// The user's own lines of odbc.ini come through a creation and a removal
// as they stand, also when the tool's configuration folder cannot hold its
// lock file (the lock then goes beside odbc.ini).
TEST_F(DataSourceTest, MakingAndRemovingKeepsTheRestOfTheUsersFile) {
    const std::string userIni = velmor_test::OdbcDir() + "/user-odbc.ini";
    const std::string before = FileText(userIni);
    const std::string mine = "\n; kept as written\n[Mine]\nDriver = SQLite3\nDatabase = /srv/mine.db\n";
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // Create touches the file.
    std::ofstream(userIni, std::ios::app) << mine;
    // Copied into a string because setenv may invalidate the pointer getenv returned. The variable
    // must already be set, as a string cannot be built from null.
    const std::string previous = std::getenv("XDG_CONFIG_HOME");
    // A regular file in place of the folder makes every path below it fail, even for root, which
    // removing permissions would not achieve.
    std::ofstream(velmor_test::PrivateDir() + "/not-a-folder") << "x";
    for (const std::string &config : {previous, velmor_test::PrivateDir() + "/not-a-folder"}) {
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        Create("KeepsTheRest", "keeps_the_rest");
        CloseAllDatabases();
        // Only the leading part is compared, since the new section may follow it. With an empty
        // file before, that is the 67 bytes of `mine`.
        EXPECT_EQ(FileText(userIni).substr(0, before.size() + mine.size()), before + mine) << config;
        RemoveDataSource("KeepsTheRest");
        // After the removal the whole file must match, so even a leftover blank line fails.
        EXPECT_EQ(FileText(userIni), before + mine) << config;
        // The database is deleted separately from its data source, so the second round can create
        // the same name again.
        if (Postgres())
            velmor_test::PostgresAdminSql("DROP DATABASE keeps_the_rest");
        else
            std::remove((velmor_test::PrivateDir() + "/keeps_the_rest.db").c_str());
    }
    // The environment belongs to the process, so later tests would otherwise inherit the changed
    // folder.
    setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
}

TEST_F(DataSourceTest, SystemDataSourceGoesToTheWritableSystemFile) {
    ASSERT_TRUE(SystemDataSourcesWritable());  // the test's own ODBCSYSINI folder
    const DataSourceMade made = Create("SystemMade", "system_made", true);
    EXPECT_TRUE(made.system);
    EXPECT_NE(FileText(velmor_test::OdbcDir() + "/odbc.ini").find("[SystemMade]"), std::string::npos);
    EXPECT_NE(made.Describe().find("system data source SystemMade"), std::string::npos);
    RemoveDataSource("SystemMade");
    EXPECT_FALSE(OdbcDb::DataSourceExists("SystemMade"));
}

TEST_F(DataSourceTest, FailingCreationRaisesAndLeavesNoDataSource) {
    EXPECT_THROW(Create("bad;name", "x"), ExceptDb);
    // One character over the limit: a name of 31 is accepted, 32 is refused.
    EXPECT_THROW(Create(std::string(32, 'n'), "x"), ExceptDb);
    EXPECT_THROW(CreateDataSource("NoSuchDriver", "/tmp", "x.db", "NoDriver", false), ExceptDb);
    EXPECT_FALSE(OdbcDb::DataSourceExists("NoDriver"));
    if (Postgres()) {
        Create("PgFirst", "pg_taken");
        // The database exists already: CREATE DATABASE fails, no DSN is left.
        EXPECT_THROW(Create("PgSecond", "pg_taken"), ExceptDb);
        EXPECT_FALSE(OdbcDb::DataSourceExists("PgSecond"));
        // Written out as it stands, this name would become two lines, the second a Driver entry of
        // its own.
        EXPECT_THROW(Create("PgNewline", "a\nDriver=x"), ExceptDb);
        EXPECT_FALSE(OdbcDb::DataSourceExists("PgNewline"));
        EXPECT_THROW(CreateDataSource(kPostgresDriverName, "", "pg_noadmin", "PgNoAdmin", false, "NoAdmin"),
                     ExceptDb);
        EXPECT_FALSE(OdbcDb::DataSourceExists("PgNoAdmin"));
    } else {
        EXPECT_THROW(CreateDataSource(kSqliteDriverName, "/tmp", "a\nDriver=x", "SqNewline", false), ExceptDb);
        EXPECT_FALSE(OdbcDb::DataSourceExists("SqNewline"));
    }
}

TEST_F(TableTest, SchemaTablesWithIndexesAndViews) {
    TableInfo t;
    t.name = "People";
    t.fields = Fields({F("RK", sqltype::VarChar, 15), F("Name", sqltype::VarChar, 40), F("Age", sqltype::Integer)});
    IndexInfo byName;
    byName.name = "PeopleByName";
    byName.nonUnique = 1;
    // The flag beside each column means ascending: true gives ASC, false gives DESC.
    byName.columns = {{"Name", true}, {"Age", false}};
    IndexInfo byKey;
    byKey.name = "PeopleByKey";
    // nonUnique keeps its default here, and the repeated RK '1' below shows that this makes the
    // index unique.
    byKey.columns = {{"RK", true}};
    t.indexes = {byName, byKey};
    EXPECT_EQ(IndexColumnsText(byName), "Name ASC, Age DESC");
    CreateTable(Db(), t);
    Db().DoSql("INSERT INTO People (RK, Name, Age) VALUES ('1', 'Ada', 36)");
    // Same Name and Age as the row before: it goes in only because PeopleByName allows duplicates,
    // while RK differs for PeopleByKey.
    Db().DoSql("INSERT INTO People (RK, Name, Age) VALUES ('2', 'Ada', 36)");
    EXPECT_THROW(Db().DoSql("INSERT INTO People (RK, Name, Age) VALUES ('1', 'Bo', 1)"), ExceptOdbcDb)
        << "the index with non-unique flag 0 is unique";

    ViewInfo v;
    v.name = "Adults";
    v.definition = "SELECT Name FROM People WHERE Age >= 18";
    CreateView(Db(), v);
    // Both Ada rows are 36 and pass Age >= 18; the refused Bo row left nothing behind.
    EXPECT_EQ(velmor_test::QueryText(Db(), "SELECT COUNT(*) FROM Adults"), "2");
    // CREATE VIEW does not replace, so a second run under the same name fails.
    EXPECT_THROW(CreateView(Db(), v), ExceptOdbcDb);

    // The table was created as "People"; the lower-case name must find it too.
    const FieldList fields = ReadTableFields(Db(), "people");
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_TRUE(NameEquals(fields[1]->Name(), "Name"));
}

TEST(ReconcileFieldTypes, ValuesTakeNameAndSizeAndKeepTheirType) {
    // The value is a FieldString whatever type code is passed, so a test can pair any declared
    // type with a text buffer.
    auto text = [](const char *name, int32_t type, int32_t size) {
        return Ptr<FieldValueBase>(new FieldString(Field(name, type, size, nullptr), "v"));
    };
    FieldList fields;
    fields.push_back(Ptr<Field>(new Field("Key", sqltype::VarChar, 15, nullptr)));
    fields.push_back(Ptr<Field>(new Field("Amount", sqltype::Numeric, 10, nullptr)));
    // Three values meet two fields, so the walk ends after the second and "extra" is never
    // reached.
    FieldValueList row;
    row.Append(text("rk", sqltype::VarChar, 40));
    row.Append(text("x", sqltype::VarChar, 5));
    row.Append(text("extra", sqltype::Integer, 4));
    ReconcileFieldTypes(row, fields);
    EXPECT_EQ(row[0]->GetField().Name(), "Key");
    EXPECT_EQ(row[0]->GetField().Size(), 15);
    EXPECT_EQ(row[1]->GetField().Name(), "Amount");
    // The column is NUMERIC but the buffer holds characters, so taking over the column's type
    // would misdescribe the data.
    EXPECT_EQ(row[1]->GetField().SqlType(), sqltype::VarChar);
    EXPECT_EQ(row[2]->GetField().Name(), "extra") << "a value beyond the table's fields stays as it was";

    // The opposite case: one value against two fields. The walk stops at the end of the row and
    // adds no value for Amount.
    FieldValueList shorter;
    shorter.Append(text("a", sqltype::VarChar, 1));
    ReconcileFieldTypes(shorter, fields);
    EXPECT_EQ(shorter.size(), 1u);
    EXPECT_EQ(shorter[0]->GetField().Name(), "Key");
}

}  // namespace
