// Scripts on the real drivers: queries, field maps posted as records,
// transactions, the database cache, schema objects and the threaded record
// set, each inside the transactions a posting runs.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "db/db_cache.h"
#include "db/field_str_value.h"
#include "db/odbc_db.h"
#include "db/rrid.h"
#include "db/threaded_rec_set.h"
#include "db/vdb_mgr.h"
#include "db/tests/support/query_text.h"
#include "posting/post_record.h"
#include "script_lib/tests/run_script.h"
#include "tests/support/test_dsn.h"

namespace {

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Fixture for the tests below: it opens one database per test through OpenDatabase and hands its
// name to scripts, so script code and the db_ handle work on the same data. The threaded tests
// derive from it and add their own table.
class DbScriptTest : public testing::Test {
protected:
    void SetUp() override {
        dsn_ = velmor_test::MakeDsnForCurrentTest();
        db_ = OpenDatabase(dsn_);
        // Called both before and after each test for this data-source name, so that what RRID
        // keeps for the name does not carry over from one test to another.
        RRID::ForgetDatabase(dsn_);
        // Items and Copies have the same columns, so a row map read from one can be posted into
        // the other. The primary keys matter too: a second insert of the same RK must fail.
        Sql("CREATE TABLE Items (RK VARCHAR(15) PRIMARY KEY, Name VARCHAR(40), Qty INTEGER)");
        Sql("CREATE TABLE Copies (RK VARCHAR(15) PRIMARY KEY, Name VARCHAR(40), Qty INTEGER)");
    }
    void TearDown() override {
        // Assigning an empty Ptr lets go of the fixture's handle here, ahead of ForgetDatabase and
        // of the destruction of the cache members.
        db_ = Ptr<OdbcDb>();
        RRID::ForgetDatabase(dsn_);
    }

    void Sql(const std::string &sql) { db_->DoSql(sql.c_str()); }
    std::string Query(const std::string &sql) { return velmor_test::QueryText(*db_, sql); }
    // Names come back in the catalogue's case (lower case on PostgreSQL).
    static std::string Folded(std::string s) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which a plain char above 127 can have.
        for (char &c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
    // Runs a script that sees the data-source name as the variable db.
    std::string Script(const std::string &source) {
        // The name travels as a field value and not as part of the script source, so it needs no
        // script quoting and every script can simply say db.
        std::string vars;
        AppendFieldStrValue(vars, "db", dsn_);
        return script_test::RunScript(source, vars).Text();
    }
    // Tests branch on this where the drivers really differ: the bytes a text may hold, descending
    // index columns, the digits of a double and integer keys compared with text.
    bool IsSqlite() const { return velmor_test::TestDriver() == "sqlite"; }

    // Order matters: members are built from top to bottom and destroyed in reverse. The cache and
    // the manager therefore exist before SetUp opens db_, and db_ is gone before they are.
    DbCacheInit cache_;
    VdbMgr mgr_;
    DbCacheFlushGuard flush_;
    std::string dsn_;
    Ptr<OdbcDb> db_;
};

// The trigger script of the issue: walk another table, build a field map of
// each row, change a field and post it as a new record.
constexpr const char *kCopyScript = R"(
var q = new Query(db, 'SELECT * FROM Items ORDER BY RK');
var n = 0;
while (!q.AtEnd()) {
    var m = q.RowMap();
    m.Set('Qty', m.Get('Qty') * 10);
    m.InsertRecord(db, 'Copies');
    n++;
    q.Next();
}
return n;
)";

TEST_F(DbScriptTest, ScriptInsidePostingCommitsWithItOrRollsBackWithIt) {
    Sql("INSERT INTO Items (RK, Name, Qty) VALUES ('A1', 'one', 1)");
    Sql("INSERT INTO Items (RK, Name, Qty) VALUES ('A2', 'two', 2)");
    {
        // A posting that runs the script and then fails: nothing stays.
        Trx posting(*db_);
        // The script returns the number of rows it copied. The count read through db_ on the next
        // line is also 2 before any commit, which shows that the script's inserts belong to the
        // posting's transaction.
        EXPECT_EQ(Script(kCopyScript), "2");
        EXPECT_EQ(Query("SELECT COUNT(*) FROM Copies"), "2");  // seen inside the transaction
        // A1 was copied a moment ago, so this insert runs into the primary key of Copies. The
        // failure comes back as text of the script and does not throw here.
        EXPECT_TRUE(Contains(Script("var m = new FieldMap(); m.Set('RK', 'A1'); return m.InsertRecord(db, 'Copies');"),
                             "error"));
    }
    // The block ended without Commit, so leaving the scope rolled back both copied rows.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Copies"), "0");
    {
        // The same script with the same keys can succeed only because the first round left nothing
        // behind; a surviving A1 would be a duplicate.
        Trx posting(*db_);
        EXPECT_EQ(Script(kCopyScript), "2");
        posting.Commit();
    }
    // A2 had Qty 2 and the script multiplies by 10, hence 20.
    EXPECT_EQ(Query("SELECT Qty FROM Copies WHERE RK = 'A2'"), "20");
    EXPECT_EQ(Query("SELECT Name FROM Copies WHERE RK = 'A1'"), "one");
}

TEST_F(DbScriptTest, UncommittedScriptTransactionRollsThePostingBack) {
    {
        Trx posting(*db_);
        PostInsertFromText(("Database=" + dsn_ + "&Table=Items&RK=P1&Name=posted&").c_str(), false);
        // The script opens a transaction, inserts S1 and ends without committing. It still returns
        // 1, so the script itself reports nothing.
        EXPECT_EQ(Script("var t = new Transaction(db); new Db(db).DoSql(\"INSERT INTO Items (RK) VALUES ('S1')\");"
                         "return 1;"),
                  "1");
        // The unfinished inner transaction shows up here: the outer commit throws instead of
        // storing part of the work.
        EXPECT_THROW(posting.Commit(), ExceptDb);
    }
    // Zero means that P1, posted before the script ran, went together with the script's own S1.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Items"), "0");
    // Committed, a script transaction leaves the posting to commit the work.
    {
        Trx again(*db_);
        EXPECT_EQ(Script("var t = new Db(db).BeginTransaction(); new Db(db).DoSql(\"INSERT INTO Items (RK) VALUES "
                         "('S2')\"); t.Commit(); return 2;"),
                  "2");
        again.Commit();
    }
    // The one row is S2; P1 and S1 from the first block are still absent.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Items"), "1");
}

TEST_F(DbScriptTest, ValuesGoBackIntoRowsUnchanged) {
    // Both tables are created from one text, so columns line up by position when the rows are
    // compared at the end. Neither has a primary key.
    for (const char *table : {"Src", "Dst"})
        Sql(std::string("CREATE TABLE ") + table +
            " (RK VARCHAR(15), Big BIGINT, Amount NUMERIC(15,3), Real1 REAL, Dbl DOUBLE PRECISION, Day DATE, "
            "Stamp TIMESTAMP, Txt VARCHAR(300), Small SMALLINT)");
    // One text with every byte the driver takes. It starts at 1 because a zero byte is refused.
    // SQLite gets all values up to 255; other drivers get plain ASCII plus two valid UTF-8
    // characters, since stray high bytes would not be valid text there. Either way it fits
    // VARCHAR(300).
    std::string every;
    for (int c = 1; c < (IsSqlite() ? 256 : 128); ++c)
        every.push_back(static_cast<char>(c));
    if (!IsSqlite())
        every += "\xc3\xbc\xe2\x82\xac";
    // Values sit where a careless conversion shows. 9007199254740993 is 2^53 + 1, which a double
    // would turn into ...992; the other BIGINT is the smallest 64-bit number, and the SMALLINT
    // values are the two ends of its range. The second text holds quotes, a percent sequence, an
    // ampersand and an equals sign, which would split or change the record text if left unescaped.
    struct Row {
        const char *key, *big, *amount, *real, *dbl, *day, *stamp;
        std::string txt;
        const char *small;
    } rows[] = {
        {"R1", "9007199254740993", "1234.567", "1.5", "0.1", "2013-12-25", "2024-02-29 23:59:58.5", every, "-32768"},
        {"R2", "-9223372036854775808", "-0.001", "-3.25", "1e+300", "0001-01-01", "1999-12-31 00:00:00",
         "O'Brien \"q\" %41&x=y", "32767"},
    };
    for (const Row &r : rows) {
        std::string text;
        AppendFieldStrValue(text, "Database", dsn_);
        AppendFieldStrValue(text, "Table", "Src");
        // The first element spells out its type because the list's element type is deduced from
        // it; the bare braced pairs after it convert to that type.
        for (auto [n, v] : {std::pair<const char *, std::string>{"RK", r.key}, {"Big", r.big}, {"Amount", r.amount},
                            {"Real1", r.real}, {"Dbl", r.dbl}, {"Day", r.day}, {"Stamp", r.stamp}, {"Txt", r.txt},
                            {"Small", r.small}})
            AppendFieldStrValue(text, n, v);
        PostInsertFromText(text.c_str(), false);
    }
    // The copy needs no ORDER BY, because both tables are read back sorted by RK. ASSERT stops the
    // test here, as comparing rows makes no sense after a failed copy.
    ASSERT_EQ(Script("var q = new Query(db, 'SELECT * FROM Src'); while (!q.AtEnd()) {"
                     "  q.RowMap().InsertRecord(db, 'Dst'); q.Next(); } return 'ok';"),
              "ok");
    // Script types: BIGINT and NUMERIC arrive as their digits.
    EXPECT_EQ(Script("var m = new Query(db, \"SELECT * FROM Src WHERE RK = 'R1'\").RowMap();"
                     "return TypeName(m.Get('Big')) + ' ' + m.Get('Big') + ' ' + ToText(m.Get('Amount')) + ' ' +"
                     "TypeName(m.Get('Dbl')) + ' ' + TypeName(m.Get('Stamp'));"),
              "string 9007199254740993 1234.567 number datetime");
    // Source and copy are read by the same driver and compared as dump texts, so a formatting
    // habit of the driver affects both sides alike and only a changed value makes a difference.
    RecSet src(*db_, "SELECT * FROM Src ORDER BY RK");
    RecSet dst(*db_, "SELECT * FROM Dst ORDER BY RK");
    int compared = 0;
    // Both sets step together. The check inside the loop catches a missing copy, and the one after
    // it catches a surplus row.
    for (; src.HasRow(); src.Next(), dst.Next()) {
        ASSERT_TRUE(dst.HasRow());
        const FieldValueList &a = src.GetRow();
        const FieldValueList &b = dst.GetRow();
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i, ++compared)
            EXPECT_EQ(FieldValueDumpText(*a[i]), FieldValueDumpText(*b[i])) << a[i]->GetField().Name();
    }
    EXPECT_FALSE(dst.HasRow());
    // Two rows of nine columns give 18. Without this count the test would also pass if the loop
    // never ran.
    EXPECT_EQ(compared, 18);
}

// The row sets only its key, so Name and Qty are NULL. The script sees the text as empty, printed
// as [], and the number as 0.
TEST_F(DbScriptTest, NullsReachScriptsAsEmptyValues) {
    Sql("INSERT INTO Items (RK) VALUES ('N1')");
    EXPECT_EQ(Script("var m = new Query(db, 'SELECT RK, Name, Qty FROM Items').RowMap();"
                     "return '[' + m.Get('Name') + '] ' + ToText(m.Get('Qty'));"),
              "[] 0");
    // Posted back, the empty text stays apart from NULL only where the column has one.
    EXPECT_EQ(Script("var m = new Query(db, 'SELECT RK, Name FROM Items').RowMap(); return m.InsertRecord(db, 'Copies');"),
              "N1");
    EXPECT_EQ(Query("SELECT Name FROM Copies"), "");
}

TEST_F(DbScriptTest, PostingFromFieldMaps) {
    // An insert without a key draws one; with a key it comes back unchanged.
    const std::string key = Script("var m = new FieldMap(); m.Set('Name', 'new'); return m.InsertRecord(db, 'Items');");
    // The drawn key is used in the queries below, so a result of another length, such as an error
    // text, ends the test here.
    ASSERT_EQ(key.size(), RRID::TextLength()) << key;
    EXPECT_EQ(Query("SELECT Name FROM Items WHERE RK = '" + key + "'"), "new");
    // The key is set as 'rk' in lower case and still serves as the RK column: field names are
    // matched without regard to case.
    EXPECT_EQ(Script("var m = new FieldMap(); m.Set('rk', 'K1'); m.Set('Name', 'a'); m.Set('Qty', 1);"
                     "return m.InsertRecord(db, 'Items');"),
              "K1");
    // The key field updates exactly its row; the locator fields are no columns.
    EXPECT_EQ(Script("var m = new FieldMap(); m.Set('RK', 'K1'); m.Set('Qty', 7); m.Set('DATABASE', db);"
                     "m.Set('table', 'Items'); m.Set('PostMode', 'update'); return m.PostRecord();"),
              "K1");
    EXPECT_EQ(Query("SELECT Qty FROM Items WHERE RK = 'K1'"), "7");
    EXPECT_EQ(Query("SELECT Name FROM Items WHERE RK = '" + key + "'"), "new");
    // Arguments override the map's mode, database and table.
    EXPECT_EQ(Script("var m = new FieldMap(); m.Set('RK', 'K2'); m.Set('Name', 'b'); m.Set('Database', 'nowhere');"
                     "m.Set('Table', 'Copies'); m.Set('PostMode', 'delete'); return m.PostRecord(db, 'Items', 'insert');"),
              "K2");
    // K2 is found in Items with its name, although the map itself asked for a delete from Copies
    // in a database called nowhere. All three arguments won over the map.
    EXPECT_EQ(Query("SELECT Name FROM Items WHERE RK = 'K2'"), "b");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Copies"), "0");
    EXPECT_EQ(Script("var m = new FieldMap(); m.Set('RK', 'K2'); return m.DeleteRecord(db, 'Items');"), "K2");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Items WHERE RK = 'K2'"), "0");
    // Refusals leave the rows as they were.
    EXPECT_TRUE(Contains(Script("var m = new FieldMap(); m.Set('Nmae', 'x'); return m.InsertRecord(db, 'Items');"),
                         "Nmae"));
    // No row has the key K9. An update that finds no row is an error naming the key, not a silent
    // success and not an insert.
    EXPECT_TRUE(Contains(Script("var m = new FieldMap(); m.Set('RK', 'K9'); m.Set('Qty', 1);"
                                "return m.UpdateRecord(db, 'Items');"),
                         "K9"));
    // The table name is not passed on as SQL. The last count below reads Copies, which would fail
    // had the second statement run.
    EXPECT_TRUE(Contains(Script("return new FieldMap().InsertRecord(db, 'Items; DROP TABLE Copies');"), "error"));
    // Two rows are left: the one with the drawn key and K1. K2 was deleted above and the refused
    // calls added none.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Items"), "2");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Copies"), "0");
}

TEST_F(DbScriptTest, QueriesAndTheirCursor) {
    // Three rows, A to C, are enough to tell first, middle and last position apart in the cursor
    // cases.
    for (const char *k : {"A", "B", "C"})
        Sql(std::string("INSERT INTO Items (RK, Name, Qty) VALUES ('") + k + "', 'n" + k + "', 1)");
    // Each case is a script body and its expected text. A wanted text starting with "error" is
    // only a pattern, described at the comparison below. Row numbers count from 0 and lose their
    // fraction, so MoveTo(2.9) lands on C; negative, NaN and huge numbers are refused. Assigning a
    // query shares its cursor, so c follows q to B. 22 is two columns times 10 plus a row of two
    // values.
    struct Case {
        const char *body;
        const char *want;
    } cases[] = {
        {"var q = new Query(db, \"SELECT * FROM Items WHERE RK = 'none'\"); return q.AtEnd();", "true"},
        {"var q = new Query(db, \"SELECT * FROM Items WHERE RK = 'none'\"); return q.RowMap();", "error"},
        {"var q = new Query(db, \"SELECT RK, Qty FROM Items WHERE RK = 'none'\"); return q.ColumnMap().QueryText();",
         "Qty=0&RK="},
        {"var q = new Query(db, 'SELECT RK FROM Items ORDER BY RK'); q.MoveTo(0); return q.RowList().First().Value();",
         "A"},
        {"var q = new Query(db, 'SELECT RK FROM Items ORDER BY RK'); q.MoveTo(2.9); return q.RowMap().Get('RK');", "C"},
        {"var q = new Query(db, 'SELECT RK FROM Items'); return q.MoveTo(-1);", "error: row number"},
        {"var q = new Query(db, 'SELECT RK FROM Items'); return q.MoveTo(Sqrt(-1));", "error: row number"},
        {"var q = new Query(db, 'SELECT RK FROM Items'); return q.MoveTo(1e20);", "error: row number"},
        {"var q = new Query(db, 'SELECT RK FROM Items ORDER BY RK'); var c = q; q.Next();"
         "return c.RowMap().Get('RK');",
         "B"},
        {"var q = new Db(db).Query('SELECT RK, Name FROM Items ORDER BY RK');"
         "return q.ColumnList().Count() * 10 + q.Next().RowList().Count();",
         "22"},
        {"return new Query(db, 'SELECT * FROM Missing');", "error"},
        {"return new Db(db).GetName() == db;", "true"},
        {"return Length(new Db(db).NewIdText()) + Length(NewIdText(db));", "30"},
    };
    for (const Case &c : cases) {
        const std::string got = Script(c.body);
        // For a wanted error the result must begin with "error", and anything after the first
        // seven characters, the length of "error: ", must occur somewhere in it. "error: row
        // number" thus looks for "row number", while a plain "error" accepts any message. Other
        // results are compared whole but folded, because column names come back in the catalogue's
        // case.
        if (std::string(c.want).rfind("error", 0) == 0)
            EXPECT_TRUE(got.rfind("error", 0) == 0 &&
                        (std::string(c.want).size() <= 7 || Contains(got, std::string(c.want).substr(7))))
                << c.body << " gave " << got;
        else
            EXPECT_EQ(Folded(got), Folded(c.want)) << c.body;
    }
}

TEST_F(DbScriptTest, TheCacheSharesOneDatabasePerName) {
    Ptr<VelmorDb> a = DbCache::GetDatabase(dsn_);
    std::string upper = dsn_;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The pointers are compared, not the names: the upper-case spelling must yield the very same
    // database object, so cache names ignore case.
    EXPECT_EQ(DbCache::GetDatabase(upper).Get(), a.Get());
    Ptr<DbQuery<RecSet>> q1 = DbCache::Query(dsn_, "SELECT * FROM Items");
    Ptr<DbQuery<RecSet>> q2 = DbCache::Query(dsn_, "SELECT * FROM Items");
    // Queries with the same text share the database but never a record set; otherwise moving one
    // cursor would move the other.
    EXPECT_NE(&q1->RecordSet(), &q2->RecordSet());
    EXPECT_EQ(&q1->Database(), a.Get());
    // A name never used gets an empty node whose generation the flush raised.
    DbCache::Flush("NeverUsedName");
    EXPECT_EQ(DbCache::GetNode("NeverUsedName").generation, 1);
    // Asking for a node does not open its database, so the pointer is still empty.
    EXPECT_FALSE(DbCache::GetNode("NeverUsedName").database);
    // An open failure reaches the caller, and the next call tries again.
    EXPECT_ANY_THROW(DbCache::GetDatabase("NoSuchSource"));
    EXPECT_ANY_THROW(DbCache::GetDatabase("NoSuchSource"));
    // The failed open left no half-open database in the node, which is why the second attempt
    // failed afresh instead of returning something cached.
    EXPECT_FALSE(DbCache::GetNode("NoSuchSource").database);
    // The fixture's cache_ is still alive, and a second DbCacheInit beside it is refused.
    EXPECT_THROW(DbCacheInit second, xmsg);
    // Dropping every node leaves the handles' databases alive.
    DbCache::FlushAll();
    // Either answer passes. The point is that the call reaches the record set after its cache node
    // has been dropped, which works because q1 holds on to what it uses.
    EXPECT_TRUE(q1->RecordSet().HasRow() || !q1->RecordSet().HasRow());
    // The result is the number of fields in the map, one, and not the number of items, which is 0.
    // It also shows that a script can use the name again after the flush.
    EXPECT_EQ(Script("return new Query(db, 'SELECT COUNT(*) AS n FROM Items').RowMap().Count();"), "1");
}

TEST_F(DbScriptTest, SchemaObjects) {
    Sql("CREATE VIEW ItemNames AS SELECT Name FROM Items");
    Sql("CREATE UNIQUE INDEX ItemsByName ON Items (Name, Qty DESC)");
    Sql("CREATE INDEX ItemsByQty ON Items (Qty)");
    // The table is looked up as 'items' and the view as 'ItemNames', so the list covers views as
    // well and its lookup ignores case.
    EXPECT_EQ(Script("var t = new DbInfo(db).GetTables(); return t.Has('items') && t.Has('ItemNames') &&"
                     "TypeName(t.Get('ItemNames')) == 'dbtableinfo';"),
              "true");
    // Read from left to right: ItemsByName is unique, ItemsByQty is not, the former has two
    // columns starting with Name, and the table has three columns. The column map holds empty
    // values, and its text lists the names in alphabetical order, not in the order of the table.
    EXPECT_EQ(Folded(Script("var t = new Db(db).GetInfo().GetTables().Get('Items');"
                     "var ix = t.GetIndexes(); var u = ix.Get('ItemsByName'); var c = u.GetColumns();"
                     "return ToText(u.IsUnique()) + ' ' + ToText(ix.Get('ItemsByQty').IsUnique()) + ' ' +"
                     "ToText(c.Count()) + ' ' + c.First().GetName() + ' ' + ToText(t.ColumnList().Count()) + ' ' +"
                     "t.ColumnMap().QueryText();")),
              "true false 2 name 3 name=&qty=0&rk=");
    if (!IsSqlite()) {  // the SQLite driver reports every index column as ascending
        EXPECT_EQ(Script("return new DbInfo(db).GetTables().Get('Items').GetIndexes().Get('ItemsByName')"
                         ".GetColumns().Last().IsAscending();"),
                  "false");
    }
    EXPECT_TRUE(Contains(Script("return new DbInfo(db).CreateTable(1, 2, 3);"), "cannot change the schema"));
    EXPECT_TRUE(Contains(Script("var i = new DbInfo(db); return i.GetName() == db && i.Reload() == null;"), "true"));
}

// ---------------------------------------------------------------- tree walk

class ThreadedTest : public DbScriptTest {
protected:
    // The base SetUp must run first, since it opens the database in which Tree is created.
    void SetUp() override {
        DbScriptTest::SetUp();
        // Tree has no keys or constraints on purpose of these tests: rows may form a loop or name
        // a parent that does not exist.
        Sql("CREATE TABLE Tree (RK VARCHAR(20), Parent VARCHAR(20), Name VARCHAR(20))");
    }
    // Builds an SQL literal by doubling each single quote, so x'y becomes 'x''y' and keys with
    // quotes can be stored as they are.
    static std::string Literal(const char *text) {
        std::string out = "'";
        for (const char *p = text; *p; ++p)
            out += *p == '\'' ? std::string("''") : std::string(1, *p);
        return out + "'";
    }
    // A null parent is stored as SQL NULL, not as an empty text; such a row is a root, where a
    // walk without a start key begins.
    void Row(const char *key, const char *parent) {
        Sql("INSERT INTO Tree (RK, Parent, Name) VALUES (" + Literal(key) + ", " +
            (parent ? Literal(parent) : std::string("NULL")) + ", 'n')");
    }
    // Gives the position as key/depth, for example c1/1. The depth is the last value of the row
    // because the record set appends it after the table's columns. HasRow is asked first, as past
    // the end there is no row to read.
    static std::string Here(ThreadedRecSet &t) {
        if (!t.HasRow())
            return "end";
        return t.CurrentKey() + "/" + FieldValueDumpText(*t.GetRow().back());
    }
};

TEST_F(ThreadedTest, DepthFirstBothWays) {
    // The tree is r with children c1 and c2, and g below c1. Depth first, g must therefore come
    // before c2.
    Row("r", nullptr);
    Row("c1", "r");
    Row("c2", "r");
    Row("g", "c1");
    Ptr<DbQuery<ThreadedRecSet>> q = DbCache::ThreadedQuery(dsn_, "Parent", "Tree", nullptr, nullptr);
    ThreadedRecSet &t = q->RecordSet();
    std::string walk;
    // Five rounds for four rows: the last one sees the end, and its Next steps once more from
    // there. Reset must still find the way back to the root.
    for (int i = 0; i < 5; ++i, t.Next())
        walk += Here(t) + " ";
    EXPECT_EQ(walk, "r/0 c1/1 g/2 c2/1 end ");
    t.Reset();
    EXPECT_EQ(Here(t), "r/0");
    t.Next();
    t.Next();
    t.Next();
    EXPECT_EQ(Here(t), "c2/1");
    t.Prior();
    EXPECT_EQ(Here(t), "g/2");  // the previous sibling's last descendant
    t.Prior();
    EXPECT_EQ(Here(t), "c1/1");
    t.Prior();
    EXPECT_EQ(Here(t), "r/0");  // the parent precedes its first child
    // The depth field is added to a copy, once per call.
    EXPECT_EQ(t.GetRow().size(), 4u);
    // Three table columns and the depth make four. Were the depth added to the stored row itself,
    // this second call would return five.
    EXPECT_EQ(t.GetRow().size(), 4u);
    // Without an order column there is no ordering text.
    ThreadedRecSet plain(*db_, "Parent", "Tree", "r", "");
    EXPECT_FALSE(Contains(plain.LevelQuery(false), "ORDER"));
    EXPECT_TRUE(plain.HasRow());
}

TEST_F(ThreadedTest, ALoopingParentChainStopsWithAnError) {
    Row("a", "b");
    Row("b", "a");
    ThreadedRecSet t(*db_, "Parent", "Tree", "a", nullptr);
    try {
        // The bound only keeps a broken walk from running forever. It has to be larger than
        // kThreadedDepthLimit, or the loop would end before the error can appear.
        for (int i = 0; i < 1000; ++i)
            t.Next();
        ADD_FAILURE() << "the walk did not stop";
    } catch (const ExceptDb &e) {
        EXPECT_TRUE(Contains(e.Why(), "loops")) << e.Why();
    }
    // Each step goes one level deeper, from b to a and back, starting at depth 0. The last level
    // allowed is thus the limit minus one, and the Next that throws leaves the walk there.
    EXPECT_EQ(t.Depth(), kThreadedDepthLimit - 1);
}

TEST_F(ThreadedTest, AKeyWithAQuoteSelectsOnlyItsChildren) {
    Row("x'y", nullptr);
    Row("k1", "x'y");
    Row("x' OR '1'='1", nullptr);
    Row("k2", "other");
    ThreadedRecSet t(*db_, "Parent", "Tree", "x'y", nullptr);
    // With a start key the walk covers the rows below that key, not the row itself, and counts
    // them from depth 0. That is why k1 shows as k1/0.
    EXPECT_EQ(Here(t), "k1/0");
    t.Next();
    EXPECT_EQ(Here(t), "end");
    // This key exists but has no children. Pasted into the SQL unescaped, its OR part would be
    // true for every row and the walk would not be empty.
    ThreadedRecSet wide(*db_, "Parent", "Tree", "x' OR '1'='1", nullptr);
    EXPECT_FALSE(wide.HasRow());
    // A hostile table name is quoted, never SQL.
    EXPECT_ANY_THROW(ThreadedRecSet(*db_, "Parent", "Tree; DROP TABLE Tree", nullptr, nullptr));
    // All four rows are still there, so the table name with a second statement in it dropped
    // nothing.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Tree"), "4");
}

TEST_F(ThreadedTest, IntegerKeysEnd) {
    if (!IsSqlite())
        GTEST_SKIP() << "integer parent keys compared with text need SQLite's type affinity";
    Sql("CREATE TABLE NumTree (RK INTEGER, Parent INTEGER)");
    Sql("INSERT INTO NumTree (RK, Parent) VALUES (1, NULL)");
    Sql("INSERT INTO NumTree (RK, Parent) VALUES (2, 1)");
    Sql("INSERT INTO NumTree (RK, Parent) VALUES (3, 1)");
    ThreadedRecSet t(*db_, "Parent", "NumTree", nullptr, nullptr);
    std::string walk;
    // Three rows and the end. Rows 2 and 3 are siblings below 1, so neither may appear again as
    // its own descendant.
    for (int i = 0; i < 4; ++i, t.Next())
        walk += Here(t) + " ";
    EXPECT_EQ(walk, "1/0 2/1 3/1 end ");
    // Two steps forward from 1 reach 3, and two back return to 1. One more Prior leaves the walk
    // before its first row, which reads as "end" just like running past the last.
    t.Reset();
    t.Next();
    t.Next();
    t.Prior();
    t.Prior();
    EXPECT_EQ(Here(t), "1/0");
    t.Prior();
    EXPECT_EQ(Here(t), "end");
}

}  // namespace

namespace {

// A stored mail message reaches scripts as its bytes, parses from there and
// posts into another row unchanged.
TEST_F(DbScriptTest, MessageColumnsKeepTheirBytes) {
    // MimeBody and Note have the same SQL type and get the same bytes. The different script types
    // expected below can therefore only come from the column name.
    Sql("CREATE TABLE Msgs (RK VARCHAR(15), MimeBody TEXT, Note TEXT)");
    Sql("CREATE TABLE MsgCopies (RK VARCHAR(15), MimeBody TEXT, Note TEXT)");
    // The line ends are CR LF and one closes the text, so a changed line end or a trimmed tail
    // would show in the final comparison.
    const std::string message = "Subject: hi\r\nContent-Type: text/plain\r\n\r\nbody line\r\n";
    std::string text;
    AppendFieldStrValue(text, "Database", dsn_);
    AppendFieldStrValue(text, "Table", "Msgs");
    AppendFieldStrValue(text, "RK", "M1");
    AppendFieldStrValue(text, "MimeBody", message);
    AppendFieldStrValue(text, "Note", message);
    PostInsertFromText(text.c_str(), false);
    // The 24 characters kept are the two type names with their spaces and the first character of
    // the index text, whose remainder is left unchecked.
    EXPECT_EQ(Script("var m = new Query(db, 'SELECT * FROM Msgs').RowMap(); var body = m.Get('MimeBody');"
                     "var parsed = new MimeMessage(body);"
                     "return TypeName(body) + ' ' + TypeName(m.Get('Note')) + ' ' + parsed.indexText();")
                  .substr(0, 24),
              "mimeencodeddata string 1");
    EXPECT_EQ(Script("var m = new Query(db, 'SELECT * FROM Msgs').RowMap(); return m.InsertRecord(db, 'MsgCopies');"),
              "M1");
    // Here the database itself compares the two copied columns; the check after it compares the
    // bytes with the original message.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM MsgCopies WHERE MimeBody = Note"), "1");
    RecSet copy(*db_, "SELECT MimeBody FROM MsgCopies");
    ASSERT_TRUE(copy.HasRow());
    EXPECT_EQ(FieldValueDumpText(*copy.GetRow().front()), message);
}

}  // namespace

namespace {

// A zero byte in a script text (read from a file, a socket or a message
// part) never cuts SQL, a name or a value: the call is refused, and saying
// so, and nothing is changed.
TEST_F(DbScriptTest, AZeroByteIsRefusedNeverCut) {
    // Two rows are needed: a DELETE cut off before its WHERE clause would take A2 as well, and the
    // count at the end would tell.
    Sql("INSERT INTO Items (RK, Name, Qty) VALUES ('A1', 'one', 1)");
    Sql("INSERT INTO Items (RK, Name, Qty) VALUES ('A2', 'two', 2)");
    const std::string path = (std::filesystem::current_path() / "zero.bin").string();
    // The stream is a temporary, closed at the end of this statement, so the byte is on disk
    // before a script opens the file.
    std::ofstream(path, std::ios::binary).write("\0", 1);
    // This line goes in front of every case and gives the script a variable holding one real zero
    // byte.
    const std::string nul = "var nul = new FileImage('" + path + "').Contents();";
    struct Case {
        const char *body;
        const char *names;  // what the error must name
    } cases[] = {
        {"new Db(db).DoSql(\"DELETE FROM Items\" + nul + \" WHERE RK = 'A1'\");", "SQL text"},
        {"new Db(db).DoSql(\"UPDATE Items SET Qty = 0\" + nul + \" WHERE RK = 'A1'\");", "SQL text"},
        {"return new Query(db, \"SELECT * FROM Items WHERE RK = 'A1'\" + nul + \" OR 1=1\").RowMap();", "query text"},
        {"return new Db(db).Query(\"SELECT * FROM Items\" + nul).AtEnd();", "query text"},
        {"return new Db(db + nul + 'x').GetName();", "data-source name"},
        {"return new DbInfo(db + nul + 'x').GetName();", "data-source name"},
        {"var m = new FieldMap(); m.Set('RK', 'A1'); m.Set('Name' + nul + 'x', 'z'); return m.UpdateRecord(db, 'Items');",
         "field name"},
        {"var m = new FieldMap(); m.Set('RK', 'A1'); m.Set('Name', 'ab' + nul + 'cd'); return m.UpdateRecord(db, 'Items');",
         "field 'Name'"},
        {"var m = new FieldMap(); m.Set('Name', nul + 'cd'); return m.InsertRecord(db, 'Items');", "field 'Name'"},
        {"var m = new FieldMap(); var t = ''; for (var i = 0; i < 256; i++) t += nul; m.Set('Name', t);"
         "return m.InsertRecord(db, 'Items');",
         "field 'Name'"},
        {"var m = new FieldMap(); m.Set('RK', 'A9'); m.Set('Qty', '5' + nul + '0'); return m.InsertRecord(db, 'Items');",
         "field 'Qty'"},
        {"var m = new FieldMap(); m.Set('Name', 'x'); return m.InsertRecord(db, 'Items' + nul + 'x');", "zero byte"},
    };
    for (const Case &c : cases) {
        const std::string got = Script(nul + c.body);
        // Three things are required: an error, the name of the offending part and the words "zero
        // byte". The name is compared folded because a field may be reported in the catalogue's
        // case.
        EXPECT_TRUE(Contains(got, "error") && Contains(Folded(got), Folded(c.names)) && Contains(got, "zero byte"))
            << c.body << " gave " << got;
    }
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Items"), "2");
    // The refused calls would have set Name to 'ab' or Qty to 0 had they worked with the part
    // before the zero byte.
    EXPECT_EQ(Query("SELECT Name FROM Items WHERE RK = 'A1'"), "one");
    EXPECT_EQ(Query("SELECT Qty FROM Items WHERE RK = 'A1'"), "1");

    // Texts posted as record text (the reload's road) and as typed rows
    // (SQL triggers) are refused the same way.
    std::string text;
    AppendFieldStrValue(text, "Database", dsn_);
    AppendFieldStrValue(text, "Table", "Items");
    AppendFieldStrValue(text, "RK", "T1");
    // The length 5 is given explicitly; built from the bare literal, the string would end at the
    // zero byte and hold just "ab".
    AppendFieldStrValue(text, "Name", std::string("ab\0cd", 5));
    try {
        PostInsertFromText(text.c_str(), false);
        ADD_FAILURE() << "a text with a zero byte was posted";
    } catch (const ExceptDb &e) {
        EXPECT_TRUE(Contains(Folded(e.Why()), "field 'name'") && Contains(e.Why(), "zero byte")) << e.Why();
    }
    FieldValueList row;
    row.Append(Ptr<FieldValueBase>(new FieldString(Field("RK", sqltype::VarChar, 15, nullptr), "T2")));
    row.Append(Ptr<FieldValueBase>(new FieldString(Field("Name", sqltype::VarChar, 40, nullptr),
                                                   std::string_view("ab\0cd", 5))));
    // Typed rows carry columns only, so database and table are named separately here instead of as
    // fields of the record text.
    InsertInfo locator;
    locator.SetDatabaseNameBytes(dsn_);
    locator.SetTableNameBytes("Items");
    EXPECT_THROW(PostInsertValues(row, locator, false), ExceptDb);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Items"), "2");
    // A value read from a row and posted back is never taken for one with
    // a zero byte, whatever a longer value before it left in the buffer.
    Sql("CREATE TABLE Fixed (RK VARCHAR(15), Code CHAR(8))");
    // A value filling all eight characters is read first and the short 'ab' after it, so remains
    // of the first would lie right behind the second.
    Sql("INSERT INTO Fixed (RK, Code) VALUES ('F1', 'abcdefgh')");
    Sql("INSERT INTO Fixed (RK, Code) VALUES ('F2', 'ab')");
    // The script inserts into the table it is reading. The new keys CF1 and CF2 sort before F1 and
    // F2, so the copies lie behind the cursor and the loop ends after two rows.
    EXPECT_EQ(Script("var q = new Query(db, 'SELECT RK, Code FROM Fixed ORDER BY RK'); var n = 0;"
                     "while (!q.AtEnd()) { var m = q.RowMap(); m.Set('RK', 'C' + m.Get('RK')); m.InsertRecord(db, 'Fixed');"
                     "n++; q.Next(); } return n;"),
              "2");
}

// A value that cannot be posted names its field.
TEST_F(DbScriptTest, AValueThatCannotBePostedNamesItsField) {
    // Each value is unfit for the integer column in its own way. Name is set properly beforehand,
    // so an error quoting 'Qty' shows that the right field is blamed.
    for (const char *value : {"null", "true", "new List()"}) {
        const std::string got = Script(std::string("var m = new FieldMap(); m.Set('Name', 'x'); m.Set('Qty', ") + value +
                                       "); return m.InsertRecord(db, 'Items');");
        EXPECT_TRUE(Contains(got, "error") && Contains(got, "'Qty'")) << value << " gave " << got;
    }
    // The valid Name was not stored on its own: a refused record leaves no partial row.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Items"), "0");
}

}  // namespace

namespace {

// A row read and posted back stores what it read: dates stay dates, times
// stay times, doubles keep every digit and their sign, and a time stamp
// made of numbers keeps the fraction of its seconds.
TEST_F(DbScriptTest, ACopiedRowStoresWhatItRead) {
    for (const char *table : {"Moments", "MomentCopies"})
        Sql(std::string("CREATE TABLE ") + table +
            " (RK VARCHAR(15), D DATE, T TIME, S TIMESTAMP, X DOUBLE PRECISION, Z DOUBLE PRECISION)");
    // As doubles, 0.1 + 0.2 gives 0.30000000000000004, which needs 17 digits to survive. The casts
    // force that arithmetic, because plain decimals may be added exactly and give 0.3.
    Sql("INSERT INTO Moments (RK, D, T, S, X, Z) VALUES ('M1', '2024-02-29', '23:59:58', '2024-02-29 23:59:59.5', "
        "CAST(0.1 AS DOUBLE PRECISION) + CAST(0.2 AS DOUBLE PRECISION), 0)");
    // Z is replaced by a negative zero before posting, which tests that the sign is kept, not just
    // the value.
    ASSERT_EQ(Script("var m = new Query(db, 'SELECT * FROM Moments').RowMap(); m.Set('Z', -0.0 * 1);"
                     "return m.InsertRecord(db, 'MomentCopies');"),
              "M1");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM MomentCopies WHERE D = '2024-02-29' AND T = '23:59:58'"), "1");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM MomentCopies c, Moments m WHERE c.S = m.S"), "1");
    if (!IsSqlite()) {  // the SQLite driver hands every double over as a text of 15 digits
        // The second condition matters: a sum rounded to 15 digits would be 0.3, and the copy must
        // differ from it.
        EXPECT_EQ(Query("SELECT COUNT(*) FROM MomentCopies c, Moments m WHERE c.X = m.X AND c.X <> 0.3"), "1");
        RecSet zero(*db_, "SELECT Z FROM MomentCopies");
        ASSERT_TRUE(zero.HasRow());
        // SQL treats -0 and 0 as equal, so the sign can only be seen in the dumped text.
        EXPECT_EQ(FieldValueDumpText(*zero.GetRow().front()), "-0");
        EXPECT_EQ(Script("return ToText(new Query(db, 'SELECT X FROM Moments').RowMap().Get('X') == 0.1 + 0.2);"),
                  "true");
    }
    // A time stamp made of numbers keeps the half second.
    EXPECT_EQ(Script("var m = new FieldMap(); m.Set('RK', 'M2'); m.Set('S', MakeDateTime(2024, 2, 29, 23, 59, 59.5));"
                     "return m.InsertRecord(db, 'MomentCopies');"),
              "M2");
    // The M2 row was built from numbers with 59.5 seconds and must equal the stamp of Moments,
    // stored from a text with the same half second. The filter on RK keeps the earlier copy M1 out
    // of the count.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM MomentCopies c, Moments m WHERE c.RK = 'M2' AND c.S = m.S"), "1");
}

}  // namespace
