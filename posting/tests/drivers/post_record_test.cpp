// Posting on the real drivers: inserts with and without keys, field
// checks, refused names, the action words, updates and deletes, and
// refusals that leave the database as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "db/field_str_value.h"
#include "db/odbc_db.h"
#include "db/rrid.h"
#include "db/vdb_mgr.h"
#include "posting/post_record.h"
#include "db/tests/support/query_text.h"
#include "platform/xmsg.h"
#include "tests/support/child_process.h"
#include "tests/support/test_dsn.h"

namespace {

class PostTest : public testing::Test {
protected:
    void SetUp() override {
        dsn_ = velmor_test::MakeDsnForCurrentTest();
        db_ = OpenDatabase(dsn_);
        RRID::ForgetDatabase(dsn_);
        db_->DoSql("CREATE TABLE Items (RK VARCHAR(15) PRIMARY KEY, Name VARCHAR(40), Qty INTEGER)");
        db_->DoSql("CREATE TABLE Plain (Name VARCHAR(40), Qty INTEGER)");
        db_->DoSql("CREATE TABLE Other (Name VARCHAR(40))");
        db_->DoSql("CREATE TABLE Checked (RK VARCHAR(15) PRIMARY KEY, Qty INTEGER CHECK (Qty > 0))");
        db_->DoSql("INSERT INTO Other (Name) VALUES ('keep')");
    }
    void TearDown() override {
        db_ = Ptr<OdbcDb>();
        RRID::ForgetDatabase(dsn_);
    }

    std::string Query(const std::string &sql) { return velmor_test::QueryText(*db_, sql); }
    std::string Count(const std::string &table) { return Query("SELECT COUNT(*) FROM " + table); }

    // A record text for the test's data source.
    std::string Rec(const std::string &table, std::initializer_list<std::pair<const char *, const char *>> f) {
        std::string text;
        AppendFieldStrValue(text, kDatabaseNameField, dsn_);
        AppendFieldStrValue(text, kTableNameField, table);
        for (auto [n, v] : f)
            AppendFieldStrValue(text, n, v);
        return text;
    }

    // Runs f, which must raise ExceptDb -1 whose text holds each fragment.
    template <class F>
    void ExpectRefused(F f, std::initializer_list<const char *> fragments) {
        try {
            f();
            ADD_FAILURE() << "not refused";
        } catch (const ExceptDb &e) {
            EXPECT_EQ(e.Code(), -1) << e.Why();
            for (const char *frag : fragments)
                EXPECT_NE(e.Why().find(frag), std::string::npos) << e.Why() << " lacks " << frag;
        }
    }

    VdbMgr mgr_;
    std::string dsn_;
    Ptr<OdbcDb> db_;
};

TEST_F(PostTest, InsertDrawsAKeyOnlyWhenAllowedAndNeeded) {
    const InsertInfo drawn = PostInsertFromText(Rec("items", {{"Name", "a"}, {"RK", ""}}).c_str(), true);
    ASSERT_EQ(drawn.GetRecordKey().size(), RRID::TextLength());
    EXPECT_EQ(Query("SELECT Name FROM Items WHERE RK = '" + drawn.GetRecordKey() + "'"), "a");

    const InsertInfo given = PostInsertFromText(Rec("Items", {{"RK", "GIVEN"}, {"Name", "b"}}).c_str(), false);
    EXPECT_EQ(given.GetRecordKey(), "GIVEN");
    EXPECT_EQ(Query("SELECT Name FROM Items WHERE RK = 'GIVEN'"), "b");

    ExpectRefused([&] { PostInsertFromText(Rec("Items", {{"Name", "c"}}).c_str(), false); },
                  {dsn_.c_str(), "Items"});
    EXPECT_EQ(Count("Items"), "2");

    // No record-key column: no key at all.
    const InsertInfo plain = PostInsertFromText(Rec("Plain", {{"Name", "d"}}).c_str(), true);
    EXPECT_EQ(plain.GetRecordKey(), "");
    EXPECT_EQ(Count("Plain"), "1");
}

TEST_F(PostTest, FieldsAreCheckedAgainstTheColumnsBeforeAnythingIsWritten) {
    // Underscore fields never reach the table.
    PostInsertFromText(Rec("Items", {{"RK", "K1"}, {"_note", "x"}, {"Name", "a"}}).c_str(), true);
    EXPECT_EQ(Query("SELECT Name FROM Items WHERE RK = 'K1'"), "a");

    const std::string counter = Query("SELECT COUNT(*) FROM Items");
    ExpectRefused([&] { PostInsertFromText(Rec("Items", {{"Nmae", "a"}}).c_str(), true); },
                  {"Nmae", dsn_.c_str(), "Items"});
    // A locator field given twice: the second stays in the record and is refused.
    ExpectRefused([&] { PostInsertFromText((Rec("Items", {{"Name", "a"}}) + "Table=Plain&").c_str(), true); },
                  {"Table"});
    EXPECT_EQ(Count("Items"), counter);
}

TEST_F(PostTest, UnsafeOrUnknownTableNamesAreRefusedAndChangeNothing) {
    for (const char *name : {"Other --", "Other; DROP TABLE Other", "Other'x", "Missing"}) {
        SCOPED_TRACE(name);
        ExpectRefused([&] { PostInsertFromText(Rec(name, {{"Name", "z"}}).c_str(), true); }, {name});
        InsertInfo loc(dsn_.c_str(), name, "K");
        ExpectRefused([&] { PostDelete(loc); }, {name});
    }
    EXPECT_EQ(Count("Other"), "1");
    ExpectRefused([&] { PostInsertFromText("Table=Items&Name=a&", true); }, {"database name"});
    ExpectRefused([&] { PostInsertFromText(("Database=" + dsn_ + "&Name=a&").c_str(), true); }, {"table name"});
    ExpectRefused([&] { PostInsertFromText(Rec(std::string(255, 't'), {}).c_str(), true); }, {"table name"});
}

TEST_F(PostTest, ActionWordsUpdateAndDelete) {
    PostFromText(Rec("Items", {{"Action", "InSeRt"}, {"RK", "K1"}, {"Name", "a"}, {"Qty", "1"}}).c_str());
    EXPECT_EQ(Query("SELECT Qty FROM Items WHERE RK = 'K1'"), "1");
    PostFromText(Rec("Items", {{"Action", "UPDATE"}, {"RK", "K1"}, {"Qty", "5"}}).c_str());
    EXPECT_EQ(Query("SELECT Qty FROM Items WHERE RK = 'K1'"), "5");
    EXPECT_EQ(Query("SELECT Name FROM Items WHERE RK = 'K1'"), "a");

    ExpectRefused([&] { PostFromText(Rec("Items", {{"Action", "update"}, {"RK", "K9"}, {"Qty", "5"}}).c_str()); },
                  {"K9"});
    ExpectRefused([&] { PostFromText(Rec("Items", {{"Action", "delet"}, {"RK", "K1"}}).c_str()); }, {"delet"});
    ExpectRefused([&] { PostFromText(Rec("Items", {{"RK", "K1"}}).c_str()); }, {"action"});
    ExpectRefused([&] { PostFromText(Rec("Items", {{"Action", "none"}, {"RK", "K1"}}).c_str()); }, {"none"});
    EXPECT_EQ(Count("Items"), "1");

    // A key holding a quote is a bound value, never SQL.
    PostFromText(Rec("Items", {{"Action", "insert"}, {"RK", "K'2"}, {"Name", "q"}}).c_str());
    PostFromText(Rec("Items", {{"Action", "delete"}, {"RK", "K'2"}}).c_str());
    PostDeleteFromText(Rec("Items", {{"RK", "K1"}}).c_str());
    EXPECT_EQ(Count("Items"), "0");
}

TEST_F(PostTest, ValueFormsReplaceAnEmptyKeyFieldInsteadOfAddingOne) {
    FieldValueList row;
    row.Append(Ptr<FieldValueBase>(new FieldString(Field("Name", sqltype::VarChar, 40, nullptr), "v")));
    row.Append(Ptr<FieldValueBase>(new FieldString(Field("RK", sqltype::VarChar, 15, nullptr))));  // NULL
    InsertInfo loc(dsn_.c_str(), "Items", nullptr);
    PostInsertValues(row, loc, true);
    ASSERT_EQ(loc.GetRecordKey().size(), RRID::TextLength());
    EXPECT_EQ(Query("SELECT Name FROM Items WHERE RK = '" + loc.GetRecordKey() + "'"), "v");

    FieldValueList change;
    change.Append(Ptr<FieldValueBase>(new FieldInteger(Field("Qty", sqltype::Integer, 4, nullptr), 7)));
    InsertInfo same(dsn_.c_str(), "Items", loc.GetRecordKey().c_str());
    PostUpdateValues(change, same);
    EXPECT_EQ(Query("SELECT Qty FROM Items WHERE RK = '" + loc.GetRecordKey() + "'"), "7");
    InsertInfo none(dsn_.c_str(), "Items", nullptr);
    ExpectRefused([&] { PostDeleteValues(change, none); }, {"record key"});
    PostDeleteValues(change, same);
    EXPECT_EQ(Count("Items"), "0");
}

// A posting that fails after drawing its key leaves no row and no counter
// step: the whole transaction rolls back.
TEST_F(PostTest, AFailedInsertLeavesTheDatabaseAsItWas) {
    PostInsertFromText(Rec("Items", {{"Name", "first"}}).c_str(), true);
    const std::string table = velmor_test::TestDriver() == "postgres" ? "\"velmorids\"" : "\"VelmorIds\"";
    const std::string counter = Query("SELECT * FROM " + table);
    RRID::ForgetDatabase(dsn_);  // the next key reserves a block
    EXPECT_THROW(PostInsertFromText(Rec("Checked", {{"Qty", "-1"}}).c_str(), true), ExceptDb);
    EXPECT_EQ(Count("Checked"), "0");
    EXPECT_EQ(Query("SELECT * FROM " + table), counter);
}

// A bulk load keeps each table's column list between records; a column
// added while it runs is still found, a misspelt one still refused, and
// the kept table goes on posting after a refusal.
TEST_F(PostTest, KeptTablesSeeAColumnAddedDuringTheLoad) {
    struct Unkeep {
        ~Unkeep() { KeepPostingTables(false); }
    } unkeep;
    KeepPostingTables(true);
    PostInsertFromText(Rec("Items", {{"RK", "K1"}, {"Name", "a"}}).c_str(), false);
    ExpectRefused([&] { PostInsertFromText(Rec("Items", {{"RK", "K2"}, {"Nmae", "b"}}).c_str(), false); },
                  {"Nmae"});
    PostInsertFromText(Rec("Items", {{"RK", "K3"}, {"Name", "c"}, {"Qty", "3"}}).c_str(), false);
    db_->DoSql("ALTER TABLE Items ADD COLUMN City VARCHAR(40)");
    PostInsertFromText(Rec("Items", {{"RK", "K4"}, {"Name", "d"}, {"City", "there"}}).c_str(), false);
    PostInsertFromText(Rec("Items", {{"RK", "K5"}, {"Name", "e"}}).c_str(), false);
    EXPECT_EQ(Count("Items"), "4");
    EXPECT_EQ(Query("SELECT City FROM Items WHERE RK = 'K4'"), "there");
    EXPECT_EQ(Query("SELECT Qty FROM Items WHERE RK = 'K3'"), "3");
    EXPECT_EQ(Query("SELECT Name FROM Items WHERE RK = 'K5'"), "e");
}

// Concurrent postings: four processes post into one data source whose id
// table does not exist yet, so all of them make it at once, and each draws
// every hundredth key from a fresh block. Nobody posts a record twice:
// every posting must land the first time, with a key of its own.
constexpr int kPostingChildren = 4;
constexpr int kPostsPerChild = 5000;

TEST(ConcurrentPosting, DISABLED_Child) {
    if (!velmor_test::TakeOverParentEnvironment())
        GTEST_SKIP() << "runs only as a child of the test below";
    const std::string dsn = std::getenv("VELMOR_POST_DSN");
    const std::string who = std::getenv("VELMOR_POST_WHO");
    VdbMgr mgr;
    // The connection stays open between postings, as the tool's database
    // cache keeps it.
    Ptr<OdbcDb> held = OpenDatabase(dsn);
    // Half of them post as a bulk load does, keeping each table's prepared
    // insert from one record to the next.
    struct Unkeep {
        ~Unkeep() { KeepPostingTables(false); }
    } unkeep;
    KeepPostingTables(std::atoi(who.c_str()) % 2 == 1);
    int failures = 0;
    std::string first;
    for (int i = 0; i < kPostsPerChild; ++i) {
        if (i % 100 == 0)
            RRID::ForgetDatabase(dsn);
        std::string text;
        AppendFieldStrValue(text, kDatabaseNameField, dsn);
        AppendFieldStrValue(text, kTableNameField, "Items");
        AppendFieldStrValue(text, "Name", who + "-" + std::to_string(i));
        AppendFieldStrValue(text, "Qty", std::to_string(i));
        try {
            PostInsertFromText(text.c_str(), true);
        } catch (const xmsg &e) {
            if (failures++ == 0)
                first = e.why();
        }
    }
    EXPECT_EQ(failures, 0) << "posting " << who << " failed " << failures << " times; first: " << first;
}

TEST_F(PostTest, FourProcessesPostingAtOnceAllSucceedWithDistinctKeys) {
    std::vector<pid_t> children;
    for (int who = 0; who < kPostingChildren; ++who)
        children.push_back(velmor_test::SpawnTestChild(
            "ConcurrentPosting.DISABLED_Child", {{"VELMOR_POST_DSN", dsn_}, {"VELMOR_POST_WHO", std::to_string(who)}}));
    const std::vector<int> codes = velmor_test::WaitForChildren(children, std::chrono::seconds(600));
    for (int code : codes)
        EXPECT_EQ(code, 0) << "a posting process failed or did not end in time";
    const std::string all = std::to_string(kPostingChildren * kPostsPerChild);
    EXPECT_EQ(Count("Items"), all);
    EXPECT_EQ(Query("SELECT COUNT(DISTINCT RK) FROM Items"), all);
    EXPECT_EQ(Query("SELECT COUNT(DISTINCT Name) FROM Items"), all);
}

}  // namespace
