// Create database through the scripted window layer, on the real drivers:
// the sample schema made into a working database, refused schema files,
// and the clean-up of a failed creation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "admin/create_db.h"
#include "admin/db_edit_window.h"
#include "admin/dump_reload.h"
#include "admin/scripted/scripted_window_layer.h"
#include "admin/tool_settings.h"
#include "db/db_info.h"
#include "db/odbc_db.h"
#include "db/rrid.h"
#include "db/tests/support/query_text.h"
#include "db/vdb_mgr.h"
#include "posting/post_record.h"
#include "posting/trigger_table.h"
#include "tests/support/test_dsn.h"
#include "tests/support/test_env.h"

namespace {

// Any failure of stat counts as absent, so a path that cannot be reached for lack of permission
// reads as false too.
bool Exists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The stream is a temporary that ends with its statement, so the text is flushed and the file
// closed before the path is returned. An existing file of that name is overwritten, which lets a
// test reuse one name for several texts.
std::string WriteFile(const std::string &name, const std::string &text) {
    const std::string path = velmor_test::PrivateDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

bool Pg() { return velmor_test::TestDriver() == "postgres"; }

// Each test gets a record_ that describes a database nobody has made yet, under names of its own.
// A test changes the fields it cares about, queues the operator's answers in layer_, then runs
// Create or CreateThroughCommand. TearDown removes what is left.
class CreateDbTest : public testing::Test {
protected:
    void SetUp() override {
        // Static, so it counts on over the tests of one process; with the process id it keeps
        // names apart. Process 4321 gives its second test the id "c4321_2", which is also the
        // PostgreSQL database name.
        static int serial = 0;
        const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
        id_ = "c" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
        dsn_ = "Made" + std::to_string(serial) + test.substr(0, 20);
        record_.driver = Pg() ? kPostgresDriverName : kSqliteDriverName;
        // Two levels are missing, the id and "nested" below it. That is why a SQLite test that
        // keeps this directory queues one yes for making the folder.
        record_.directory = velmor_test::PrivateDir() + "/" + id_ + "/nested";
        record_.file = Pg() ? id_ : "shop.db";
        record_.dataSource = dsn_;
        record_.schemaFile = SampleSchemaPath();
        if (Pg()) {
            // Made by the first test that needs it and then left in place: TearDown removes only
            // the data source named dsn_.
            if (!OdbcDb::DataSourceExists("PgAdmin"))
                velmor_test::MakePostgresDsn("PgAdmin", "postgres");
            // A fatal failure in SetUp keeps the test body from running, so no test goes on
            // without this setting. TearDown still runs.
            ASSERT_TRUE(WriteToolSetting(kAdminDataSourceKey, "PgAdmin"));
        }
        ClearTriggerCache();
    }
    void TearDown() override {
        // The text after << is evaluated only when the expectation fails, so front() is not called
        // on an empty list.
        EXPECT_TRUE(layer_.Faults().empty()) << layer_.Faults().front();
        // An answer left in the queue fails the test. Every queued yes or no therefore also checks
        // that its question was really asked.
        EXPECT_EQ(layer_.PendingAnswers(), 0u);
        // Must come before the DROP DATABASE below: PostgreSQL refuses to drop a database that
        // still has sessions connected.
        CloseAllDatabases();
        RRID::ForgetDatabase(dsn_);
        ClearTriggerCache();
        if (OdbcDb::DataSourceExists(dsn_))
            RemoveDataSource(dsn_);
        // IF EXISTS, because many tests expect a refused creation and leave no database behind.
        if (Pg())
            velmor_test::PostgresAdminSql("DROP DATABASE IF EXISTS \"" + id_ + "\"");
    }

    // Skips the command and its dialog fields and hands record_ straight to the creation.
    // Questions still go to layer_, so the answers must be queued before the call.
    bool Create() {
        DlgCreateDb dialog(layer_, record_);
        return dialog.CreateDatabase(record_);
    }
    // The same through the command: the dialog's fields typed from the
    // record, OK pressed, the questions answered in order; true when the
    // closing message says it was made.
    bool CreateThroughCommand(std::initializer_list<bool> answers) {
        // Only stores the script; it runs inside OnCreateDb below. The captures by reference hold
        // because the command ends before this method returns.
        layer_.ScriptDialog(int(DialogId::CreateDb), [&](ScriptedDialog &d) {
            d.Type(kCreateDbDriver, record_.driver);
            d.Type(kCreateDbDirectory, record_.directory);
            d.Type(kCreateDbFile, record_.file);
            d.Type(kCreateDbDataSource, record_.dataSource);
            d.Type(kCreateDbSchemaFile, record_.schemaFile);
            EXPECT_TRUE(d.PressOk());
        });
        for (bool yes : answers)
            layer_.AnswerYesNo(yes);
        // Counted before the command so that a run that shows no message is not judged by the
        // closing message of an earlier creation in the same test.
        const size_t shown = layer_.Messages().size();
        DbEditWindow window(layer_);
        window.OnCreateDb();
        return layer_.Messages().size() > shown && LastMessage().rfind("Created the database", 0) == 0;
    }
    // Opens the data source anew for each query and closes it on return, so a result also shows
    // that the data source leads to the database.
    std::string Query(const std::string &sql) {
        OdbcDb db(dsn_);
        return velmor_test::QueryText(db, sql);
    }
    // Gives an empty string when nothing was shown, so it can be used in failure texts without a
    // check first.
    std::string LastMessage() const {
        const auto m = layer_.Messages();
        return m.empty() ? std::string() : m.back();
    }

    VdbMgr mgr_;
    std::string id_, dsn_;
    CreateDbRecord record_;
    ScriptedWindowLayer layer_;
};

TEST_F(CreateDbTest, TheSampleSchemaMakesAWorkingDatabase) {
    // Through the command and its dialog: the fields typed, OK pressed.
    layer_.ScriptDialog(int(DialogId::CreateDb), [&](ScriptedDialog &d) {
        EXPECT_FALSE(d.GetText(kCreateDbSchemaFile).empty()) << "the sample schema is proposed";
        d.Type(kCreateDbDriver, record_.driver);
        d.Type(kCreateDbDirectory, record_.directory);
        d.Type(kCreateDbFile, record_.file);
        d.Type(kCreateDbDataSource, dsn_);
        // A wrong path is typed on purpose: the field can then hold the right one only if Browse
        // put it there.
        d.Type(kCreateDbSchemaFile, "elsewhere.schema");
        d.Click(kCreateDbBrowse);
        EXPECT_EQ(d.GetText(kCreateDbSchemaFile), record_.schemaFile) << "the file chosen";
        EXPECT_TRUE(d.PressOk());
    });
    // Consumed by the Browse click in the script above, which does not run until OnCreateDb is
    // called.
    layer_.AnswerFile(record_.schemaFile);
    if (!Pg())
        layer_.AnswerYesNo(true);  // make the missing folder
    ScriptedWindowLayer &layer = layer_;
    DbEditWindow window(layer);
    window.OnCreateDb();
    ASSERT_EQ(LastMessage().rfind("Created the database", 0), 0u) << LastMessage();
    EXPECT_NE(LastMessage().find(" data source " + dsn_), std::string::npos) << LastMessage();
    // Either kind is accepted; the test does not fix which one the machine it runs on gets.
    EXPECT_TRUE(LastMessage().find("system data source") != std::string::npos ||
                LastMessage().find("user data source") != std::string::npos);
    EXPECT_EQ(ReadToolSetting(kCreateDbDataSourceKey, ""), dsn_) << "the inputs are remembered";
    if (!Pg()) {
        EXPECT_TRUE(Exists(record_.DatabasePath()));
    }

    EXPECT_EQ(Query("SELECT COUNT(*) FROM Customers"), "3");
    EXPECT_EQ(Query("SELECT City FROM Customers WHERE Name = 'Mei Chen'"), "Vancouver");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Customers WHERE RK IS NOT NULL"), "3") << "keys were drawn";
    EXPECT_EQ(Query("SELECT COUNT(*) FROM CustomerCities WHERE City = 'Cork'"), "1");
    // The name carries a two-byte UTF-8 letter and an apostrophe, so it comes back whole only if
    // neither the encoding nor the quoting spoiled it on the way in.
    EXPECT_EQ(Query("SELECT Name FROM Customers WHERE City = 'Cork'"), "Tom\xc3\xa1s O'Brien");

    // Reads the structure back from the database itself, not from the schema file, so the checks
    // below cover what was really created.
    DbInfo read(dsn_.c_str());
    // The cast gives null for a missing table and for one that is not a TableInfo; the assertion
    // after it stops the test before the pointer is used.
    const auto *customers = dynamic_cast<const TableInfo *>(read.FindTable("Customers"));
    ASSERT_NE(customers, nullptr);
    ASSERT_EQ(customers->fields.size(), 4u);
    EXPECT_TRUE(NameEquals(customers->fields[0]->Name(), "RK"));
    EXPECT_TRUE(NameEquals(customers->fields[3]->Name(), "Since"));
    const IndexInfo *byCity = nullptr;
    for (const IndexInfo &i : customers->indexes)
        if (NameEquals(i.name, "CustomersByCity"))
            byCity = &i;
    ASSERT_NE(byCity, nullptr);
    ASSERT_EQ(byCity->columns.size(), 2u);
    EXPECT_TRUE(NameEquals(byCity->columns[0].name, "City"));
    // The index mixes directions, City descending and the second column ascending, so a creation
    // that dropped the direction would show here.
    EXPECT_FALSE(byCity->columns[0].ascending);
    EXPECT_TRUE(byCity->columns[1].ascending);
    ASSERT_NE(read.FindTable("CustomerCities"), nullptr);
    EXPECT_EQ(read.FindTable("CustomerCities")->Kind(), TableBaseInfo::kView);

    // The trigger row among the initial records fires for a later posting.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM OrderLog"), "0");
    PostInsertFromText(("Database=" + dsn_ + "&Table=Orders&Customer=C1&Amount=12.5").c_str(), true);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM OrderLog WHERE Customer = 'C1' AND Amount = 12.5"), "1");
    // The join finds a row only when the key in the log equals the RK of the stored order, so the
    // trigger must have seen the key that was drawn.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM OrderLog o JOIN Orders r ON r.RK = o.OrderKey"), "1");
}

// The README's path: a created database dumped, emptied and reloaded comes
// back whole, and its trigger still works for the orders reloaded.
TEST_F(CreateDbTest, ACreatedDatabaseDumpsAndReloadsIntoItself) {
    if (!Pg())
        layer_.AnswerYesNo(true);  // the folder
    ASSERT_TRUE(Create()) << LastMessage();
    PostInsertFromText(("Database=" + dsn_ + "&Table=Orders&Customer=C1&Amount=3").c_str(), true);
    const std::string before = Query("SELECT RK FROM Orders");
    const std::string path = velmor_test::PrivateDir() + "/" + id_ + ".dmp";
    DumpDataSource(nullptr, dsn_, path);
    {
        // The block closes this connection before the reload starts. VelmorTriggers is emptied as
        // well, so the trigger has to come back from the dump.
        OdbcDb db(dsn_);
        for (const char *table : {"Customers", "Orders", "OrderLog", "VelmorTriggers"})
            db.DoSql(("DELETE FROM " + std::string(table)).c_str());
    }
    // The rows went by plain SQL, so triggers remembered from the earlier posting are dropped
    // here; the reload must work from the table it fills.
    ClearTriggerCache();
    const ReloadSummary summary = ReloadDump(nullptr, path);
    EXPECT_EQ(summary.failed, 0u);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Customers"), "3");
    EXPECT_EQ(Query("SELECT RK FROM Orders"), before) << "the record keeps its key";
    EXPECT_EQ(Query("SELECT COUNT(*) FROM VelmorTriggers"), "1");
    // The dumped log row, and the one the reloaded order's trigger wrote.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM OrderLog WHERE OrderKey = '" + before + "'"), "2");
}

TEST_F(CreateDbTest, CheckPathsMakesAMissingRelativeFolderLevelByLevel) {
    if (Pg())
        GTEST_SKIP() << "a PostgreSQL database has no folder";
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    // The record's directory is relative, so the folders land under whatever the working directory
    // is. It is put back at the end, because it belongs to the whole process and later tests would
    // inherit it.
    ASSERT_EQ(::chdir(velmor_test::PrivateDir().c_str()), 0);
    record_.directory = id_ + "/a/b";
    DlgCreateDb dialog(layer_, record_);
    std::string error;
    EXPECT_TRUE(dialog.CheckPaths(record_, true, error)) << error;
    // Outermost folder first, one entry per level made.
    EXPECT_EQ(dialog.FoldersMade(), (std::vector<std::string>{id_, id_ + "/a", id_ + "/a/b"}));
    EXPECT_TRUE(Exists(velmor_test::PrivateDir() + "/" + id_ + "/a/b"));
    EXPECT_TRUE(layer_.ShownItems().empty()) << "quiet: no question";
    ASSERT_EQ(::chdir(old), 0);
}

struct BadSchema {
    const char *text;
    const char *where;  // what the message names
};

TEST_F(CreateDbTest, ASchemaThatCannotBeUsedMakesNothing) {
    const BadSchema cases[] = {
        {"table A field x integer\n", "line 1, \"table\""},
        {"schema s\ntable A\n  field x integer\n  field y varch", "line 4, at \"varch\""},
        {"schema s\ntable A\n  field x integer\ntabel B field y integer\n", "line 4, at \"tabel\""},
        {"schema s\ntable A field x integer\nrecord Table=A&x=1\n", "line 3, at \"record\""},
        {"schema s\n", "names no table"},
    };
    for (const BadSchema &c : cases) {
        record_.schemaFile = WriteFile("bad.schema", c.text);
        EXPECT_FALSE(Create()) << c.text;
        EXPECT_NE(LastMessage().find(c.where), std::string::npos) << LastMessage();
        EXPECT_NE(LastMessage().find("Nothing was created"), std::string::npos) << LastMessage();
        EXPECT_FALSE(OdbcDb::DataSourceExists(dsn_));
        if (!Pg()) {
            EXPECT_FALSE(Exists(record_.directory)) << "no folder was made";
        }
    }
    record_.schemaFile = velmor_test::PrivateDir() + "/missing.schema";
    EXPECT_FALSE(Create());
    EXPECT_EQ(LastMessage(), "Error 2 (not found): " + record_.schemaFile);
    // Root can read a file of mode 0, so the refusal can only be seen as another user.
    if (::geteuid() != 0) {
        // This text would be refused for naming no table if it could be read, so the exact message
        // below shows that the reading itself failed.
        record_.schemaFile = WriteFile("locked.schema", "schema s\n");
        ::chmod(record_.schemaFile.c_str(), 0);
        EXPECT_FALSE(Create());
        EXPECT_EQ(LastMessage(), "Error 5 (access denied): " + record_.schemaFile);
    }
}

// A folder the database file cannot be made in is refused in words before
// anything is made, as a missing folder is. Root writes anywhere, so the
// check runs in a child that is nobody then.
TEST_F(CreateDbTest, AFolderThatCannotBeWrittenIsRefusedBeforeAnythingIsMade) {
    if (Pg())
        GTEST_SKIP() << "a PostgreSQL database has no folder";
    // An array, not a pointer to a literal, because mkdtemp writes the final name over the X's.
    // The folder starts with mode 0700 and is opened to 0755 so that the child can pass through it
    // as another user.
    char base[] = "/tmp/velmor-ro-XXXXXX";
    ASSERT_NE(::mkdtemp(base), nullptr);
    ::chmod(base, 0755);
    record_.directory = std::string(base) + "/locked";
    ASSERT_EQ(::mkdir(record_.directory.c_str(), 0555), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // Expectations that fail in the child would not reach the parent's results, so the child
    // reports by exit code and pipe: 0 refused as wanted, 1 let pass, 2 user not changed, 3 text
    // not written. It leaves by _exit, which runs no exit handlers or destructors copied from the
    // parent.
    if (pid == 0) {
        ::close(fds[0]);
        if (::geteuid() == 0 && ::setuid(65534) != 0)
            ::_exit(2);
        ScriptedWindowLayer layer;
        DlgCreateDb dialog(layer, record_);
        std::string error;
        const bool ok = dialog.CheckPaths(record_, true, error);
        const ssize_t n = ::write(fds[1], error.data(), error.size());
        ::_exit(ok ? 1 : n < 0 ? 3 : 0);
    }
    ::close(fds[1]);
    std::string error;
    char buffer[512];
    // Ends when the child's end of the pipe closes, which works only because the parent closed its
    // own write end first. Reading before waitpid keeps a child with a long text from blocking on
    // a full pipe.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        error.append(buffer, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::rmdir(record_.directory.c_str());
    ::rmdir(base);
    // Checked only after the folders are removed, so a failing run does not leave them behind.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the paths were let pass: " << error;
    EXPECT_NE(error.find("folder " + record_.directory + " (permission denied)"), std::string::npos) << error;
}

TEST_F(CreateDbTest, AFailureOffersTheCleanUpAndRemovesOnlyWhatThisRunMade) {
    // The second record names a table the schema lacks: tables are made,
    // the first record posted, then the posting fails.
    record_.schemaFile = WriteFile("fails.schema", "schema s\ntable A field RK rrid field x integer\n"
                                                   "record Table=A&x=1 end\nrecord Table=Missing&x=2 end\n");
    if (!Pg()) {
        // The test makes this level itself and puts a file in it; only "deeper" and "db" below it
        // are made by the creation. The clean-up must tell the two apart.
        record_.directory = velmor_test::PrivateDir() + "/" + id_;
        ::mkdir(record_.directory.c_str(), 0700);
        WriteFile(id_ + "/other.db", "kept");  // not made by this run
        record_.directory += "/deeper/db";
        layer_.AnswerYesNo(true);  // the folder
    }
    // Answers are used in the order queued: first the folder, then this no to the clean-up.
    layer_.AnswerYesNo(false);  // keep what was made
    EXPECT_FALSE(Create());
    EXPECT_NE(LastMessage().find("stay"), std::string::npos) << LastMessage();
    ASSERT_TRUE(OdbcDb::DataSourceExists(dsn_));
    EXPECT_EQ(Query("SELECT COUNT(*) FROM A"), "1") << "the records before the failing one stay";
    CloseAllDatabases();
    RemoveDataSource(dsn_);
    if (Pg())
        velmor_test::PostgresAdminSql("DROP DATABASE \"" + id_ + "\"");

    // The first run kept its folder and file, so the second one asks about the existing file
    // instead of a missing folder.
    if (!Pg())
        layer_.AnswerYesNo(true);  // the database file exists: delete it
    layer_.AnswerYesNo(true);      // clean up
    EXPECT_FALSE(Create());
    const std::vector<Shown> &shown = layer_.ShownItems();
    ASSERT_GE(shown.size(), 2u);
    // The last two items shown are the clean-up question, which names the failing table, and then
    // the report of what was removed.
    EXPECT_NE(shown[shown.size() - 2].text.find("Missing"), std::string::npos) << shown[shown.size() - 2].text;
    EXPECT_EQ(LastMessage().rfind("Removed the data source " + dsn_, 0), 0u) << LastMessage();
    EXPECT_FALSE(OdbcDb::DataSourceExists(dsn_));
    if (Pg()) {
        // A fresh data source aimed at the dropped database: opening it must throw, which shows
        // that the database is gone and not just its data source.
        velmor_test::MakePostgresDsn("Gone" + std::to_string(::getpid()), id_);
        OdbcDb *none = nullptr;
        EXPECT_ANY_THROW(OdbcDb db("Gone" + std::to_string(::getpid()))) << "the database was dropped";
        (void)none;
        velmor_test::RemoveDsn("Gone" + std::to_string(::getpid()));
    } else {
        EXPECT_FALSE(Exists(record_.DatabasePath()));
        EXPECT_TRUE(Exists(velmor_test::PrivateDir() + "/" + id_ + "/other.db"));
    }
}

TEST_F(CreateDbTest, ExistingFileAndDataSourceAreReplacedOnlyAfterYes) {
    if (Pg()) {
        velmor_test::MakePostgresDsn(dsn_, "postgres");
        layer_.AnswerYesNo(false);  // do not replace the data source
        EXPECT_FALSE(Create());
        EXPECT_TRUE(OdbcDb::DataSourceExists(dsn_));
        return;
    }
    record_.directory = velmor_test::PrivateDir();
    record_.file = id_ + ".db";
    const std::string path = WriteFile(record_.file, "old bytes");
    layer_.AnswerYesNo(false);
    EXPECT_FALSE(Create());
    EXPECT_TRUE(layer_.Messages().empty()) << "a NO ends the command quietly";
    EXPECT_TRUE(Exists(path));
    // One yes is enough: the folder exists, and the refused run left no data source to ask about.
    layer_.AnswerYesNo(true);
    EXPECT_TRUE(Create()) << LastMessage();
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Customers"), "3");
}

TEST_F(CreateDbTest, AnExistingDataSourceGoesOnlyOnceTheNewDatabaseIsMade) {
    if (!Pg()) {
        // The data source is asked for before the file is deleted.
        record_.directory = velmor_test::PrivateDir();
        record_.file = id_ + ".db";
        const std::string path = WriteFile(record_.file, "old bytes");
        velmor_test::MakeSqliteDsn(dsn_, path);
        layer_.AnswerYesNo(false);  // keep the data source
        EXPECT_FALSE(Create());
        EXPECT_TRUE(Exists(path)) << "the file stays when the data source is kept";
        EXPECT_TRUE(OdbcDb::DataSourceExists(dsn_));
        return;
    }
    velmor_test::PostgresAdminSql("CREATE DATABASE \"" + id_ + "\"");
    velmor_test::MakePostgresDsn(dsn_, id_);
    {
        OdbcDb db(dsn_);
        // Marks the old database. A later count of "0" means that the empty table is still there;
        // in a database made anew the query would find no such table.
        db.DoSql("CREATE TABLE Kept (x INTEGER)");
    }
    CloseAllDatabases();
    EXPECT_FALSE(CreateThroughCommand({true, false}));  // replace the data source, keep the database
    const std::vector<std::string> questions = layer_.Texts(ShownKind::Question);
    ASSERT_EQ(questions.size(), 2u);
    // The data source is asked about first, so the question about the database is the second one.
    EXPECT_NE(questions[1].find("The PostgreSQL database " + id_ + " exists already"), std::string::npos)
        << questions[1];
    ASSERT_TRUE(OdbcDb::DataSourceExists(dsn_));
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Kept"), "0") << "the database and its data source stay";
    CloseAllDatabases();

    // A creation that fails leaves the data source it would replace.
    const std::string file = record_.file;
    // 70 characters, above the 63 bytes PostgreSQL keeps of a name by default. The yes queued
    // below is still used up, so the data source question comes before the refusal.
    record_.file = std::string(70, 'd');
    layer_.AnswerYesNo(true);  // replace the data source
    EXPECT_FALSE(Create());
    EXPECT_NE(LastMessage().find("Nothing was made"), std::string::npos) << LastMessage();
    ASSERT_TRUE(OdbcDb::DataSourceExists(dsn_));
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Kept"), "0");
    CloseAllDatabases();

    // Back to the name the data source leads to and TearDown drops.
    record_.file = file;
    // Replace the data source, drop the database and make it anew.
    EXPECT_TRUE(CreateThroughCommand({true, true})) << LastMessage();
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Customers"), "3");
}

TEST_F(CreateDbTest, ANameTheServerWouldCutMakesNothing) {
    record_.schemaFile =
        WriteFile("long.schema", "schema s\ntable A field x integer\ntable " + std::string(80, 't') + " field y integer\n");
    if (!Pg())
        layer_.AnswerYesNo(true);  // make the folder
    const bool made = Create();
    // SQLite has no such limit on names, so the same schema is expected to succeed there.
    if (!Pg()) {
        EXPECT_TRUE(made) << LastMessage();
        return;
    }
    EXPECT_FALSE(made);
    EXPECT_NE(LastMessage().find("line 3: the table name "), std::string::npos) << LastMessage();
    EXPECT_FALSE(OdbcDb::DataSourceExists(dsn_));
    // Leads to the database that should not exist, so that opening it can be seen to fail. It is
    // removed by hand below, since TearDown knows only dsn_.
    velmor_test::MakePostgresDsn("NotMade" + id_.substr(0, 20), id_);
    EXPECT_ANY_THROW(OdbcDb db("NotMade" + id_.substr(0, 20))) << "no database was made";
    velmor_test::RemoveDsn("NotMade" + id_.substr(0, 20));
}

}  // namespace
