// Applying a schema file to an existing data source, and the schema
// dialog, through the scripted window layer on the real drivers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "admin/apply_schema.h"
#include "admin/create_db.h"
#include "admin/db_edit_window.h"
#include "admin/schema_dialog.h"
#include "admin/scripted/scripted_window_layer.h"
#include "db/db_info.h"
#include "db/odbc_db.h"
#include "db/rrid.h"
#include "db/schema_objects.h"
#include "db/tests/support/query_text.h"
#include "db/vdb_mgr.h"
#include "posting/trigger_table.h"
#include "tests/support/test_dsn.h"
#include "tests/support/test_env.h"

namespace {

// Reads a schema text the way a schema file is read. A syntax problem is a non-fatal failure that
// prints the text, so the test goes on with whatever was parsed.
DbInfo Schema(const std::string &text) {
    std::istringstream in(text);
    DbInfo s;
    DbInfo::ReadSchema(in, s);
    EXPECT_TRUE(s.SchemaProblem().empty()) << s.SchemaProblem() << "\n" << text;
    return s;
}

// Gives each test its own empty data source, a window layer that answers from a script, and a
// report stream. Tests set up a state with Make or raw SQL, queue the answers, apply a schema,
// then read the catalogue again to see what changed.
class SchemaTest : public testing::Test {
protected:
    void SetUp() override {
        static int serial = 0;
        // The serial number stands before the test name, so names cut to the same 20 characters
        // still differ. As the first test run, AnIdenticalSchemaAsksNothingAndReportsNothing gets
        // Apply1AnIdenticalSchemaAsk, 26 characters.
        dsn_ = "Apply" + std::to_string(++serial) +
               std::string(testing::UnitTest::GetInstance()->current_test_info()->name()).substr(0, 20);
        velmor_test::MakeTestDsn(dsn_);
        RRID::ForgetDatabase(dsn_);
        ClearTriggerCache();
        db_ = OpenDatabase(dsn_);
        // The report gathers over the whole test: a second Apply adds to the text of the first.
        options_.reportStream = &report_;
    }
    void TearDown() override {
        // The streamed part runs only when the check fails, so front() is never called on an empty
        // list.
        EXPECT_TRUE(layer_.Faults().empty()) << layer_.Faults().front();
        // An answer left over means that a question the test expected was not asked. This makes
        // the number of queued answers part of every test, even one that does not count its
        // questions.
        EXPECT_EQ(layer_.PendingAnswers(), 0u);
        // The fixture's own handle is let go before the shared databases are closed.
        db_ = Ptr<OdbcDb>();
        CloseAllDatabases();
    }

    // Builds the starting state directly, past the comparison and its questions, and posts the
    // records of the text too. A failure comes out as ExceptDb, not as a message in the window
    // layer.
    void Make(const std::string &text) { CreateDatabaseObjects(*db_, Schema(text)); }
    // Compares the text with the data source as it is now, since the catalogue is read afresh on
    // each call. The closing message belongs to ApplySchemaFile, so tests that check it use
    // ApplyFile or ApplyThroughDialog instead.
    SchemaSyncOutcome Apply(const std::string &text) {
        const DbInfo file = Schema(text);
        const DbInfo source(dsn_.c_str());
        return ApplySchema(layer_, file, source, options_);
    }
    // Applies the text through ApplySchemaFile, as the dialog does; the
    // closing message.
    std::string ApplyFile(const std::string &text) {
        // Each call overwrites the same file. The result is empty when no message was shown, and
        // otherwise the last message of the whole test so far.
        const std::string path = velmor_test::PrivateDir() + "/apply.schema";
        std::ofstream(path, std::ios::binary) << text;
        ApplySchemaFile(layer_, path, dsn_, options_);
        return layer_.Messages().empty() ? std::string() : layer_.Messages().back();
    }
    // The same through Edit schema: the data source chosen, Apply schema
    // file clicked, the file chosen, the questions answered in order.
    std::string ApplyThroughDialog(const std::string &text, std::initializer_list<bool> answers = {}) {
        const std::string path = velmor_test::PrivateDir() + "/dialog.schema";
        std::ofstream(path, std::ios::binary) << text;
        // Only queued here: the steps run while OnEditDb below has the dialog open. The references
        // they capture stay valid because OnEditDb returns before this function does.
        layer_.ScriptDialog(int(DialogId::EditDb), [&](ScriptedDialog &d) {
            for (int i = 0; i < d.ItemCount(kEditDbDataSource); ++i)
                if (d.ItemText(kEditDbDataSource, i) == dsn_)
                    d.Choose(kEditDbDataSource, i);
            d.Click(kEditDbApplySchema);
            EXPECT_TRUE(d.PressOk());
        });
        // The file and the answers must be queued before the window opens, because the click on
        // Apply schema file uses them up inside OnEditDb.
        layer_.AnswerFile(path);
        for (bool yes : answers)
            layer_.AnswerYesNo(yes);
        DbEditWindow window(layer_);
        window.OnEditDb();
        return layer_.Messages().empty() ? std::string() : layer_.Messages().back();
    }
    std::string Query(const std::string &sql) { return velmor_test::QueryText(*db_, sql); }
    // Reads the catalogue again each time, so it sees changes made through any connection. Views
    // count as well as tables.
    bool Has(const std::string &table) { return DbInfo(dsn_.c_str()).FindTable(table) != nullptr; }
    // The names come in catalogue order and spelling, which may differ in case from the schema
    // text; hence the NameEquals in most callers. A table that is not there gives an empty list.
    std::vector<std::string> Columns(const std::string &table) {
        std::vector<std::string> names;
        DbInfo read(dsn_.c_str());
        if (const TableBaseInfo *t = read.FindTable(table))
            for (const Ptr<Field> &f : t->fields)
                names.push_back(f->Name());
        return names;
    }
    std::vector<std::string> Questions() const { return layer_.Texts(ShownKind::Question); }

    // Declared first, so it is built before the other members and destroyed after them.
    VdbMgr mgr_;
    std::string dsn_;
    Ptr<OdbcDb> db_;
    ScriptedWindowLayer layer_;
    std::ostringstream report_;
    SchemaSyncOptions options_;
};

// The record matters as much as the table: posting it draws a key for RK, which brings the table
// VelmorIds into the data source although no schema names it.
constexpr char kShop[] =
    "schema shop\n"
    "table Customers field RK rrid field Name varchar 40 index unique ByKey RK index ByName Name desc\n"
    "view Names select Name from Customers\n"
    "record Table=Customers&Name=Ann end\n";

TEST_F(SchemaTest, AnIdenticalSchemaAsksNothingAndReportsNothing) {
    Make(kShop);
    ASSERT_TRUE(Has("VelmorIds")) << "the posting drew a key";
    // VelmorIds is in the data source but not in the file, and still no drop is offered. The
    // record is not posted again either, as the count of 1 at the end shows.
    Apply(kShop);
    EXPECT_TRUE(layer_.ShownItems().empty());
    // This text also leaves out both indexes and the record of kShop. Neither counts as a
    // difference to ask about.
    EXPECT_EQ(report_.str(), "");
    // Names that differ only in case count as present.
    Apply("schema shop\ntable CUSTOMERS field rk rrid field NAME varchar 40\nview names select name from customers\n");
    EXPECT_TRUE(layer_.ShownItems().empty());
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Customers"), "1");
}

// Runs all four groups of differences at once, in their fixed order: create, drop, add fields,
// drop fields. B and V are only in the file, C and W only in the data source, and A has old where
// the file has new.
TEST_F(SchemaTest, MissingAndSuperfluousTablesViewsAndFields) {
    Make("schema s\ntable A field x integer field old varchar 10\ntable C field z integer\n"
         "view W select x from A\n");
    db_->DoSql("INSERT INTO A (x, old) VALUES (1, 'gone')");
    CreateTriggerTable(*db_);
    for (int i = 0; i < 4; ++i)
        layer_.AnswerYesNo(true);
    Apply("schema s\ntable A field x integer field new varchar 10\n"
          "table B field RK rrid field y integer\nview V select x from A\n"
          "record Table=B&y=7 end\nrecord Table=A&x=2 end\n");
    const std::vector<std::string> questions = Questions();
    ASSERT_EQ(questions.size(), 4u);
    EXPECT_NE(questions[0].find("Create the tables and views B V "), std::string::npos) << questions[0];
    EXPECT_NE(questions[1].find("Drop the tables and views "), std::string::npos) << questions[1];
    // The catalogue may spell the names in either case, so the question is lowered first. The
    // blanks around c and w make the one-letter names match as whole words only.
    std::string lower = questions[1];
    for (char &c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char *name : {" c ", " w "})
        EXPECT_NE(lower.find(name), std::string::npos) << questions[1];
    EXPECT_EQ(questions[1].find("VelmorTriggers"), std::string::npos) << "the trigger table is never superfluous";
    EXPECT_EQ(questions[1].find("VelmorIds"), std::string::npos);
    EXPECT_NE(questions[2].find("Add the fields new "), std::string::npos) << questions[2];
    EXPECT_NE(questions[3].find("Drop the fields old "), std::string::npos) << questions[3];
    const std::string report = report_.str();
    // The report holds each question word for word, then one line for each record posted. B was
    // made by this run, so y=7 goes in; A was there before, so the record x=2 is left out.
    EXPECT_EQ(report, questions[0] + "\n" + questions[1] + "\n" + questions[2] + "\n" + questions[3] +
                          "\nPosting the initial record Table=B&y=7\n");
    EXPECT_EQ(Query("SELECT y FROM B"), "7");
    // V reads A, whose one row is the one inserted above; a posted x=2 would have made this 2.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM V"), "1");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM A"), "1") << "records of tables that were there are not posted";
    EXPECT_FALSE(Has("C"));
    EXPECT_FALSE(Has("W"));
    EXPECT_TRUE(Has("VelmorTriggers"));
    const std::vector<std::string> columns = Columns("A");
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_TRUE(NameEquals(columns[0], "x"));
    EXPECT_TRUE(NameEquals(columns[1], "new"));
}

// A no to one group drops only that group. B is not made, so its record has no table to go to and
// is skipped without a message, while C is still offered and dropped.
TEST_F(SchemaTest, NoToTheCreationSkipsItsRecordsAndTheOtherGroupsStillRun) {
    Make("schema s\ntable A field x integer\ntable C field z integer\n");
    layer_.AnswerYesNo(false);  // create B
    layer_.AnswerYesNo(true);   // drop C
    Apply("schema s\ntable A field x integer\ntable B field y integer\nrecord Table=B&y=1 end\n");
    EXPECT_FALSE(Has("B"));
    EXPECT_FALSE(Has("C"));
    EXPECT_EQ(report_.str().find("Posting"), std::string::npos);
}

TEST_F(SchemaTest, AFailingCreationPostsNoRecordsForTheTablesNotMade) {
    Make("schema s\ntable A field x integer\n");
    layer_.AnswerYesNo(true);
    // Objects are made in file order: B, then V, then D. V fails because Nowhere does not exist,
    // so D is never reached, but B stays and its record is posted.
    Apply("schema s\ntable A field x integer\ntable B field y integer\nview V select nothing from Nowhere\n"
          "table D field d integer\nrecord Table=B&y=1 end\nrecord Table=D&d=1 end\n");
    ASSERT_EQ(layer_.Messages().size(), 1u);
    EXPECT_NE(layer_.Messages()[0].find("Creating tables in the data source " + dsn_), std::string::npos)
        << layer_.Messages()[0];
    EXPECT_EQ(Query("SELECT y FROM B"), "1");
    EXPECT_FALSE(Has("D")) << "the group ends at the failing view";
}

TEST_F(SchemaTest, ASurplusFieldGoesWithTheIndexesOverIt) {
    // The field old is used by ByOld alone and by ByBoth together with x. Both indexes must go
    // before the column does on SQLite, which refuses to drop an indexed column. ByX does not
    // touch old and must stay.
    Make("schema s\ntable A field x integer field old integer index ByOld old index ByBoth x old index ByX x\n");
    db_->DoSql("INSERT INTO A (x, old) VALUES (1, 2)");
    layer_.AnswerYesNo(true);
    const std::string closing = ApplyFile("schema s\ntable A field x integer index ByX x\n");
    ASSERT_EQ(Questions().size(), 1u);
    EXPECT_NE(Questions()[0].find(" with the indexes "), std::string::npos) << Questions()[0];
    EXPECT_EQ(closing.find("Failed"), std::string::npos) << closing;
    ASSERT_EQ(Columns("A").size(), 1u);
    DbInfo read(dsn_.c_str());
    // Only TableInfo carries indexes. The cast gives null for a missing table and for a view
    // alike, and the check below stops the test in both cases.
    const auto *a = dynamic_cast<const TableInfo *>(read.FindTable("A"));
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->indexes.size(), 1u);
    EXPECT_TRUE(NameEquals(a->indexes[0].name, "ByX"));
    EXPECT_EQ(Query("SELECT x FROM A"), "1");
}

TEST_F(SchemaTest, DroppingOrderDateNextToOrderDropsExactlyThatColumn) {
    // One name is the start of the other, holds a blank, and begins with a reserved word. Loose
    // matching or missing quotes would hit the wrong column. The quotes also fix the case, so the
    // last check can compare exactly.
    db_->DoSql("CREATE TABLE T (Id INTEGER, \"Order\" VARCHAR(10), \"Order Date\" DATE)");
    layer_.AnswerYesNo(true);
    Apply("schema s\ntable T field Id integer field Order varchar 10\n");
    ASSERT_EQ(Questions().size(), 1u);
    EXPECT_NE(Questions()[0].find("Drop the fields Order Date from the table"), std::string::npos) << Questions()[0];
    const std::vector<std::string> columns = Columns("T");
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[1], "Order");
}

TEST_F(SchemaTest, ASchemaFileThatCannotBeUsedChangesNothing) {
    Make("schema s\ntable A field x integer\n");
    const std::string path = velmor_test::PrivateDir() + "/cut.schema";
    // The first text lacks the schema line; the second breaks off inside table C. Its table B is
    // complete, yet it must not be made: the whole file has to read well before anything changes.
    for (const char *text : {"table B field y integer\n", "schema s\ntable B field y integer\ntable C field"}) {
        std::ofstream(path) << text;
        ApplySchemaFile(layer_, path, dsn_, options_);
        EXPECT_NE(layer_.Messages().back().find("Nothing was changed"), std::string::npos)
            << layer_.Messages().back();
        EXPECT_NE(layer_.Messages().back().find("line "), std::string::npos);
    }
    EXPECT_TRUE(Has("A"));
    EXPECT_FALSE(Has("B"));
    EXPECT_TRUE(Questions().empty());
}

// The names are longer than PostgreSQL keeps: 80 characters for the table and 100 for the field,
// against 63. A silently cut name would no longer match the file on the next run.
TEST_F(SchemaTest, ANameTheEngineWouldCutChangesNothingAndIsNeverOfferedForDrop) {
    const std::string table80 = "t" + std::string(79, 'x');
    const std::string field100 = "c" + std::string(99, 'y');
    const NameLimits limits = EngineNameLimits(*db_);
    if (velmor_test::TestDriver() == "postgres") {
        EXPECT_EQ(limits.table, 63u);
        EXPECT_EQ(limits.column, 63u);
    }
    const std::string file = "schema s\ntable A field x integer\n\ntable " + table80 + " field y integer\n";
    // A limit of 0 means no limit, and one of 80 or more also leaves the table name whole.
    if (limits.table == 0 || limits.table >= table80.size()) {
        // The engine keeps the names whole: made once, then present.
        layer_.AnswerYesNo(true);
        // One yes is enough for A, the long table and B, since missing tables share a single
        // question.
        Apply(file + "table B field " + field100 + " integer\n");
        EXPECT_TRUE(Has(table80));
        EXPECT_EQ(Query("SELECT COUNT(" + QuoteSqlName(field100) + ") FROM B"), "0");
        Apply(file + "table B field " + field100 + " integer\n");
        EXPECT_EQ(Questions().size(), 1u) << "nothing to do the second time";
        return;
    }
    // What a run that cut the name made, with a row of the user's.
    const std::string cut = table80.substr(0, limits.table);
    // No schema names this shortened table, so a plain comparison would call it superfluous and
    // offer to drop it, with the user's row in it. The refusal has to come before any question.
    db_->DoSql(("CREATE TABLE " + QuoteSqlName(cut) + " (y INTEGER)").c_str());
    db_->DoSql(("INSERT INTO " + QuoteSqlName(cut) + " (y) VALUES (7)").c_str());
    const SchemaSyncOutcome outcome = Apply(file);
    EXPECT_TRUE(Questions().empty()) << "no drop of " << cut << " is offered";
    // Fatal, because the next line reads the first entry of the failure list.
    ASSERT_TRUE(outcome.refused);
    EXPECT_NE(outcome.failed[0].find("line 4: the table name " + table80), std::string::npos) << outcome.failed[0];
    // A has a good name, but one bad name refuses the whole file.
    EXPECT_FALSE(Has("A"));
    EXPECT_EQ(Query("SELECT y FROM " + QuoteSqlName(cut)), "7");
    const std::string closing = ApplyFile("schema s\ntable A field x integer\ntable B field " + field100 + " integer\n");
    EXPECT_NE(closing.find("line 3: the field name " + field100), std::string::npos) << closing;
    EXPECT_NE(closing.find("Nothing was changed"), std::string::npos) << closing;
    EXPECT_FALSE(Has("A"));
    // Making objects directly has the same guard, but reports it by throwing.
    EXPECT_THROW(Make("schema s\ntable " + table80 + " field y integer\n"), ExceptDb);
    EXPECT_FALSE(Has(table80));
}

TEST_F(SchemaTest, TheClosingMessageSaysWhatWasDoneAndWhatFailed) {
    // A superfluous view over a superfluous table: the view goes first.
    // The field old is used by the index ByOld: dropping it fails on
    // PostgreSQL only when a view uses it, so a view keeps it.
    Make("schema s\ntable A field x integer field old integer index ByOld old\ntable Gone field g integer\n"
         "view OverGone select g from Gone\nview OverOverGone select g from OverGone\n"
         "view Keeps select old from A\n");
    db_->DoSql("INSERT INTO A (x, old) VALUES (1, 2)");
    layer_.AnswerYesNo(true);  // drop the superfluous ones
    layer_.AnswerYesNo(true);  // drop the field old
    // Keeps exists on both sides with different text, and that is not treated as a difference: the
    // old view stays and goes on using old. That is what makes dropping the field fail. The table
    // and the views over it go in dependency order, OverOverGone, OverGone, then Gone.
    const std::string closing = ApplyFile("schema s\ntable A field x integer index ByX x\nview Keeps select x from A\n");
    EXPECT_FALSE(Has("Gone"));
    EXPECT_FALSE(Has("OverGone"));
    EXPECT_FALSE(Has("OverOverGone"));
    EXPECT_NE(closing.find("Dropped "), std::string::npos) << closing;
    ASSERT_EQ(Columns("A").size(), 2u) << "the view Keeps still uses old";
    EXPECT_NE(closing.find("only in part"), std::string::npos) << closing;
    EXPECT_NE(closing.find("Failed:\n  Dropping fields of the table "), std::string::npos) << closing;
    // The full stop right after the name belongs to the wording of full success, which must not
    // appear beside a failure.
    EXPECT_EQ(closing.find(" was applied to " + dsn_ + ".\n"), std::string::npos) << closing;
    // The table's name as the catalogue spells it (PostgreSQL: lower case).
    const std::string note = "The index ByX of the table " + DbInfo(dsn_.c_str()).FindTable("A")->name + " is not made";
    // An index missing from a table that already exists is only reported, both to the operator and
    // in the report.
    EXPECT_NE(closing.find(note), std::string::npos) << closing;
    EXPECT_NE(report_.str().find(note), std::string::npos) << report_.str();
    EXPECT_EQ(Query("SELECT old FROM A"), "2");
    // An unchanged file says so.
    EXPECT_NE(ApplyThroughDialog("schema s\ntable A field x integer field old integer\nview Keeps select old from A\n")
                  .find("nothing was changed"),
              std::string::npos);
    // A character field wider than the driver's varchar is made without a
    // width, and the report says so; one that fits says nothing.
    const std::string made = ApplyThroughDialog("schema s\ntable A field x integer field old integer\nview Keeps select old from A\n"
                                       "table Wide field Fits varchar 40 field Text varchar 511\n", {true});
    EXPECT_NE(made.find("The field Text of the table Wide (VARCHAR 511) is made as "), std::string::npos) << made;
    EXPECT_EQ(made.find("The field Fits"), std::string::npos) << made;
}

// The schema dialog.

int Find(const ScriptedDialog &d, int id, const std::string &prefix) {
    // Takes the first item that starts with the prefix, whatever its case, so a short prefix can
    // hit a longer name listed earlier. With no match it records a failure and returns -1, and the
    // caller goes on with that.
    for (int i = 0; i < d.ItemCount(id); ++i)
        if (NameEquals(d.ItemText(id, i).substr(0, prefix.size()), prefix))
            return i;
    ADD_FAILURE() << "no item " << prefix << " in list " << id;
    return -1;
}

// Lists the enabled buttons in a fixed order, each followed by a blank, as in "108 111 ".
// Comparing the whole string therefore also proves that the other watched buttons are off.
std::string Enabled(const ScriptedDialog &d) {
    std::string on;
    for (int id : {108, 110, 111, 115, 116})
        if (d.IsEnabled(id))
            on += std::to_string(id) + " ";
    return on;
}

TEST_F(SchemaTest, DialogButtonsFollowTheChoices) {
    db_->DoSql("CREATE TABLE T (Id INTEGER, Name VARCHAR(10))");
    db_->DoSql("CREATE INDEX TByName ON T (Name DESC)");
    // Cutting before adding the suffix keeps dsn_ from being a prefix of this name, which would
    // confuse Find. Apply1DialogButtonsFollowT becomes Apply1DialogButtonsFollowOther.
    const std::string other = dsn_.substr(0, 25) + "Other";
    velmor_test::MakeTestDsn(other);
    layer_.ScriptDialog(int(DialogId::EditDb), [&](ScriptedDialog &d) {
        EXPECT_EQ(Enabled(d), "");
        d.Choose(kEditDbDataSource, Find(d, kEditDbDataSource, dsn_));
        EXPECT_EQ(Enabled(d), "108 ");
        d.Choose(kEditDbTables, Find(d, kEditDbTables, "T"));
        EXPECT_EQ(Enabled(d), "108 110 111 116 ");
        EXPECT_EQ(d.ItemCount(kEditDbFields), 2);
        d.Choose(kEditDbFields, 1);
        EXPECT_EQ(Enabled(d), "108 110 111 115 116 ");
        d.Choose(kEditDbIndexes, Find(d, kEditDbIndexes, "TByName"));
        ASSERT_EQ(d.ItemCount(kEditDbIndexColumns), 1);
        EXPECT_TRUE(NameEquals(d.ItemText(kEditDbIndexColumns, 0), std::string("Name") + kSortDescendingText));
        // Changing the data source must empty all four lists and switch off the buttons that
        // belonged to the old table, or they would act on a table of the wrong data source.
        d.Choose(kEditDbDataSource, Find(d, kEditDbDataSource, other));
        EXPECT_EQ(Enabled(d), "108 ");
        for (int id : {kEditDbTables, kEditDbFields, kEditDbIndexes, kEditDbIndexColumns})
            EXPECT_EQ(d.ItemCount(id), 0) << id;
        EXPECT_TRUE(d.PressOk());
    });
    DbEditWindow window(layer_);
    window.OnEditDb();
}

TEST_F(SchemaTest, DialogDropsFieldsViewsAndRowsAndAddsFields) {
    db_->DoSql("CREATE TABLE T (Id INTEGER, \"Order\" VARCHAR(10), \"Order Date\" DATE)");
    db_->DoSql("INSERT INTO T (Id) VALUES (1)");
    db_->DoSql("CREATE VIEW V AS SELECT Id FROM T");
    // The three yes answers below are taken in the order of the clicks: drop the field, delete the
    // rows, drop the view. The add-field dialog opens in between and runs its own script.
    layer_.ScriptDialog(int(DialogId::EditDb), [&](ScriptedDialog &d) {
        d.Choose(kEditDbDataSource, Find(d, kEditDbDataSource, dsn_));
        d.Choose(kEditDbTables, Find(d, kEditDbTables, "T"));
        // The trailing blank ends the name, and the longer prefix cannot match the field Order,
        // which stands earlier in the list.
        d.Choose(kEditDbFields, Find(d, kEditDbFields, "Order Date "));
        d.Click(kEditDbDropField);  // YES
        EXPECT_EQ(d.ItemCount(kEditDbFields), 2) << "the table is shown again";
        d.Click(kEditDbAddField);  // the add-field dialog below
        d.Click(kEditDbDeleteRows);  // YES
        EXPECT_GE(Find(d, kEditDbTables, "T"), 0) << "the table stays listed";
        d.Choose(kEditDbTables, Find(d, kEditDbTables, "V"));
        EXPECT_TRUE(NameEquals(d.ItemText(kEditDbTables, d.Selection(kEditDbTables)), std::string("V") + kViewMark));
        // A view gets neither 110 nor 116, which a table does; 111 stays on, and the drop button
        // serves tables and views alike.
        EXPECT_EQ(Enabled(d), "108 111 ") << "a view is only dropped";
        d.Click(kEditDbDropTable);  // YES
        EXPECT_EQ(d.ItemCount(kEditDbTables), 1);
        EXPECT_TRUE(d.PressOk());
    });
    layer_.AnswerYesNo(true);
    layer_.ScriptDialog(int(DialogId::AddField), [&](ScriptedDialog &d) {
        d.Type(kAddFieldName, "Note");
        d.Choose(kAddFieldType, Find(d, kAddFieldType, "VARCHAR"));
        // Text, a negative number, one above the limit, zero and nothing are each refused with a
        // message, and the dialog stays open for another try. With 255 accepted below, the range
        // is 1 to 255.
        for (const char *size : {"ab", "-1", "256", "0", ""}) {
            d.Type(kAddFieldSize, size);
            EXPECT_FALSE(d.PressOk()) << size;
            EXPECT_FALSE(d.Closed());
        }
        d.Type(kAddFieldSize, "255");
        EXPECT_TRUE(d.PressOk());
    });
    layer_.AnswerYesNo(true);
    layer_.AnswerYesNo(true);
    DbEditWindow window(layer_);
    window.OnEditDb();
    const std::vector<std::string> messages = layer_.Messages();
    // Five refusals come first, so the message about the deleted rows has index 5.
    ASSERT_EQ(messages.size(), 6u) << "one refusal per wrong size, then what Delete rows did";
    EXPECT_TRUE(NameEquals(messages[5], "Deleted the rows of T: 1 deleted, 0 left.")) << messages[5];
    const std::vector<std::string> columns = Columns("T");
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(columns[1], "Order");
    EXPECT_TRUE(NameEquals(columns[2], "Note"));
    EXPECT_EQ(Query("SELECT COUNT(*) FROM T"), "0");
    EXPECT_FALSE(Has("V"));
}

TEST_F(SchemaTest, AViewThatCannotBeReadIsNeverMadeAndCanBeDropped) {
    // A has no column y. SQLite accepts such a view and fails only when it is read, so creation
    // has to try it and take it back. A was made before the failure and stays.
    EXPECT_THROW(Make("schema s\ntable A field x integer\nview Broken select y from A\n"), ExceptDb);
    EXPECT_TRUE(Has("A"));
    EXPECT_FALSE(Has("Broken")) << "a view that cannot be read is not left behind";
    if (velmor_test::TestDriver() != "sqlite")
        return;  // PostgreSQL refuses such a view when it is made
    // One an earlier run left, or whose table went since.
    db_->DoSql("CREATE TABLE Gone (g INTEGER)");
    // SQLite lets the table go while a view still reads it, which leaves a view that is in the
    // catalogue but cannot be read.
    db_->DoSql("CREATE VIEW Broken AS SELECT g FROM Gone");
    db_->DoSql("DROP TABLE Gone");
    layer_.ScriptDialog(int(DialogId::EditDb), [&](ScriptedDialog &d) {
        d.Choose(kEditDbDataSource, Find(d, kEditDbDataSource, dsn_));
        ASSERT_EQ(d.ItemCount(kEditDbTables), 2) << "the table and the broken view are listed";
        const int broken = Find(d, kEditDbTables, "Broken");
        EXPECT_EQ(d.ItemText(kEditDbTables, broken), std::string("Broken") + kUnreadableViewMark);
        d.Choose(kEditDbTables, broken);
        d.Click(kEditDbDropTable);  // YES
        EXPECT_EQ(d.ItemCount(kEditDbTables), 1);
        EXPECT_TRUE(d.PressOk());
    });
    layer_.AnswerYesNo(true);
    DbEditWindow window(layer_);
    window.OnEditDb();
    ASSERT_EQ(layer_.Messages().size(), 1u);
    EXPECT_NE(layer_.Messages()[0].find("Broken: "), std::string::npos) << layer_.Messages()[0];
    EXPECT_FALSE(Has("Broken"));
    // The schema reads whole again, and a fixed file applies.
    layer_.AnswerYesNo(true);
    // With Broken gone, the only difference is the missing view Fixed, so one yes covers the run.
    // A has no rows, hence the 0.
    Apply("schema s\ntable A field x integer\nview Fixed select x from A\n");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Fixed"), "0");
}

TEST_F(SchemaTest, ADataSourceThatCannotConnectLeavesTheDialogUsable) {
    // As above, the cut keeps dsn_ from being a prefix of the broken name, so Find tells the two
    // apart.
    const std::string broken = dsn_.substr(0, 24) + "Broken";
    if (velmor_test::TestDriver() == "postgres")
        velmor_test::MakePostgresDsn(broken, "no_such_database_here");
    else
        velmor_test::MakeSqliteDsn(broken, "/nonexistent/folder/x.db");
    db_->DoSql("CREATE TABLE T (Id INTEGER)");
    layer_.ScriptDialog(int(DialogId::EditDb), [&](ScriptedDialog &d) {
        d.Choose(kEditDbDataSource, Find(d, kEditDbDataSource, broken));
        EXPECT_EQ(d.ItemCount(kEditDbTables), 0);
        EXPECT_FALSE(d.Closed());
        // The failed choice leaves an empty list and an open dialog; choosing a working data
        // source afterwards must fill the list as usual.
        d.Choose(kEditDbDataSource, Find(d, kEditDbDataSource, dsn_));
        EXPECT_GE(Find(d, kEditDbTables, "T"), 0);
        EXPECT_TRUE(d.PressOk());
    });
    DbEditWindow window(layer_);
    window.OnEditDb();
    ASSERT_EQ(layer_.Messages().size(), 1u);
    EXPECT_NE(layer_.Messages()[0].find("The schema of " + broken + " cannot be read"), std::string::npos);
    // TearDown removes no data source, so the test takes this one out itself.
    velmor_test::RemoveDsn(broken);
}

}  // namespace
