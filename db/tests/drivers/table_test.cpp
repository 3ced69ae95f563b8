// Tables, row changes, record sets and the catalogue on the real drivers.
#include <algorithm>
#include <cstring>

#include "db/db_info.h"
#include "db/except_db.h"
#include "db/vdb_mgr.h"
#include "db/tests/drivers/table_fixture.h"

namespace {
using namespace sqltype;

// Sends one row through the bound insert and reads it back, with the texts compared by column
// position. The SELECT list must therefore keep the order of the row, or texts[n] points at
// another column.
TEST_F(TableTest, WideRowRoundTripsEveryType) {
    ODBCTable t(&Db(), "wide");
    t.Create(Fields({F("i", Integer), F("c", Char, 10), F("v", VarChar, 300), F("n", Numeric, 10),
                     F("b", BigInt), F("r", Real), F("d", Double), F("e", Double), F("dt", Date), F("tm", Time),
                     F("ts", Timestamp), F("lt", LongVarChar, 200000), F("bin", LongVarBinary, 200000),
                     F("si", SmallInt), F("ti", TinyInt), F("bit", Bit)}));
    // Creating a table must leave no statement open on the handle.
    EXPECT_FALSE(t.HoldsStatement());

    std::string longText;
    // A long text of 100000 letters, cycling a to z so that a lost or repeated piece shifts the
    // rest and shows in the comparison.
    for (int i = 0; i < 100000; ++i)
        longText += char('a' + i % 26);
    std::string binary(100000, '\0');
    // The step of 7 shares no factor with 256, so the bytes run through all 256 values. The first
    // zero byte comes at index 219 (219 * 7 + 3 = 1536 = 6 * 256), so a read that stops at a zero
    // would return too little.
    for (size_t i = 0; i < binary.size(); ++i)
        binary[i] = char(i * 7 + 3);
    // The last member counts nanoseconds: 125000000 is an eighth of a second, read back below as
    // ".125".
    TIMESTAMP_STRUCT ts{2013, 7, 5, 8, 4, 9, 125000000};
    FieldValueList row;
    row.Append(Value<int32_t>("i", Integer, -2147483647));
    row.Append(Text("c", Char, "abc", 10));
    row.Append(Text("v", VarChar, std::string(300, 'v'), 300));
    row.Append(Text("n", Numeric, "-1234.5"));
    // This is 2^53 + 1, the first whole number a double cannot hold. A detour through double would
    // bring it back ending in 992.
    row.Append(Value<int64_t>("b", BigInt, 9007199254740993));
    row.Append(Value<float>("r", Real, 1.5f));
    row.Append(Value<double>("d", Double, 0.1));
    row.Append(Value<double>("e", Double, 1e300));
    row.Append(Value<DATE_STRUCT>("dt", Date, DATE_STRUCT{2024, 2, 29}));
    row.Append(Value<TIME_STRUCT>("tm", Time, TIME_STRUCT{23, 59, 58}));
    row.Append(Value<TIMESTAMP_STRUCT>("ts", Timestamp, ts));
    row.Append(Text("lt", LongVarChar, longText));
    row.Append(Bytes("bin", LongVarBinary, binary));
    row.Append(Value<short>("si", SmallInt, -32768));
    // 200 fits a byte only when it is unsigned; read as signed it would come back as -56.
    row.Append(Value<unsigned char>("ti", TinyInt, 200));
    row.Append(Bytes("bit", Bit, std::string_view("\1", 1)));
    t.Insert(row);
    EXPECT_EQ(t.LastErrorCode(), 0);

    RecSet rs(Db(), "SELECT i, c, v, n, b, r, d, e, dt, tm, ts, lt, bin, si, ti, bit FROM wide");
    ASSERT_TRUE(rs.HasRow());
    FieldValueList &got = rs.GetRow();
    ASSERT_EQ(got.size(), 16u);
    std::vector<std::string> texts;
    // FieldValueDumpText is used because it gives back the short exact form, such as "0.1", where
    // FieldValueText writes a double with six decimals ("0.100000" in a later test).
    for (const Ptr<FieldValueBase> &v : got)
        texts.push_back(FieldValueDumpText(*v));
    EXPECT_EQ(texts[0], "-2147483647");
    EXPECT_EQ(texts[1].substr(0, 3), "abc");  // a CHAR(10) may come back padded
    EXPECT_EQ(texts[2], std::string(300, 'v'));
    // Compared as a number, so the digits a driver may add after the point don't matter.
    EXPECT_EQ(std::stod(texts[3]), -1234.5);
    EXPECT_EQ(texts[4], "9007199254740993");
    EXPECT_EQ(texts[5], "1.5");
    EXPECT_EQ(texts[6], "0.1");
    // The dump must write a one and 300 zeros. Printing the full binary value of 1e300 would show
    // other digits after the first sixteen or so.
    EXPECT_EQ(texts[7], "1" + std::string(300, '0'));
    EXPECT_EQ(texts[8], "2024-02-29");
    EXPECT_EQ(texts[9], "23:59:58");
    EXPECT_EQ(texts[10], "2013-07-05 08:04:09.125");
    EXPECT_EQ(texts[11], longText);
    EXPECT_EQ(texts[12], binary);
    EXPECT_EQ(texts[13], "-32768");
    EXPECT_EQ(texts[14], "200");
    EXPECT_EQ(texts[15], "1");
    // Reading again without a move costs nothing and gives the same row.
    EXPECT_EQ(&rs.GetRow(), &got);
    // The value still knows its column's type, so a BIGINT is not narrowed to a plain integer
    // field on reading.
    EXPECT_EQ(got[4]->GetField().SqlType(), BigInt);
}

TEST_F(TableTest, NumericIsBoundAndStoredExactly) {
    ODBCTable t(&Db(), "money");
    t.Create(Fields({F("k", Integer), F("amount", Numeric, 10, Postgres() ? "(12,2)" : nullptr)}));
    FieldValueList row;
    row.Append(Value<int32_t>("k", Integer, 1));
    row.Append(Text("amount", Numeric, "12.50"));
    t.Insert(row);
    EXPECT_EQ(t.LastSql().find("12.50"), std::string::npos);  // bound, not written into the text
    EXPECT_EQ(std::stod(One("SELECT amount FROM money")), 12.5);
    // The database itself makes this comparison. A column holding the text '12.50' would not equal
    // 12.5, so a count of 1 shows that a number was stored.
    EXPECT_EQ(One("SELECT COUNT(*) FROM money WHERE amount = 12.5"), "1");
}

// A loading loop refills one row and inserts it again: every row must
// arrive as it was when inserted, whether a value kept its buffer and
// length, kept its buffer with another length, or moved to a new buffer.
TEST_F(TableTest, RefilledRowStoresEachInsertAsItWas) {
    // One ODBCTable serves all the inserts, since the case of interest is a later insert meeting
    // whatever the handle kept from the one before.
    ODBCTable t(&Db(), "refill");
    t.Create(Fields({F("k", Integer), F("name", VarChar, 60), F("amount", Numeric, 10, Postgres() ? "(12,2)" : nullptr),
                     F("img", LongVarBinary, 1000)}));
    // The values are also held by plain pointers so that the loop can refill them. They belong to
    // the Ptrs in row, which lives until the end of the test, so they must not be deleted here.
    auto *k = new FieldInteger(Field("k", Integer, 0, nullptr), int32_t(0));
    auto *name = new FieldString(Field("name", VarChar, 60, nullptr), std::string_view("-"));
    auto *amount = new FieldString(Field("amount", Numeric, 0, nullptr), std::string_view("-"));
    auto *img = new FieldBlob(Field("img", LongVarBinary, 0, nullptr), std::string_view("-"));
    FieldValueList row;
    for (FieldValueBase *v : std::initializer_list<FieldValueBase *>{k, name, amount, img})
        row.Append(Ptr<FieldValueBase>(v));
    // cents is the expected amount times 100 as whole-number text, for instance "1.5" gives "150".
    struct Case {
        const char *name, *amount;
        std::string img;
        const char *cents;
    };
    const Case cases[] = {
        {"abc", "-12.51", "\x01\x02", "-1251"},
        {"xyz", "12.51", "\x03\x04", "1251"},  // same buffers; an amount of the same shape, shorter
        {"xyz", "-12.51", "\x03\x04", "-1251"},  // and longer again
        {"a name longer than any before it", "1.5", std::string(300, 'i'), "150"},
        {"ab", "7.25", std::string("\0", 1), "725"},
    };
    Table expected;
    int32_t key = 0;
    for (const Case &c : cases) {
        ++key;
        k->CopyData(&key, sizeof key);
        // A text is copied with its terminating zero, hence the + 1. The blob below is copied with
        // its bare byte count, because a zero in it is data.
        name->CopyData(c.name, std::strlen(c.name) + 1);
        amount->CopyData(c.amount, std::strlen(c.amount) + 1);
        img->CopyData(c.img.data(), c.img.size());
        // Nothing is appended or rebuilt between rounds; the insert has to notice by itself that
        // lengths or buffers have changed since the last one.
        t.Insert(row);
        expected.push_back({std::to_string(key), c.name, c.cents, c.img});
    }
    // Whole cents read the same on both drivers, while the amount itself could come back as 1.5 or
    // 1.50. ROUND comes before CAST because a product just under a whole number would otherwise be
    // cut to one cent less.
    EXPECT_EQ(Rows("SELECT k, name, CAST(ROUND(amount * 100) AS INTEGER), img FROM refill ORDER BY k"), expected);
}

TEST_F(TableTest, SixCursorMoves) {
    ODBCTable t(&Db(), "moves");
    t.Create(Fields({F("k", Integer)}));
    // The keys are 10 to 50, so a key divided by ten is the row's position counted from 1.
    for (int32_t k = 1; k <= 5; ++k) {
        FieldValueList row;
        row.Append(Value<int32_t>("k", Integer, k * 10));
        t.Insert(row);
    }
    RecSet rs(Db(), "SELECT k FROM moves ORDER BY k");
    // Gives the first column of the current row, or "none" when the cursor stands on no row.
    auto at = [&]() { return rs.HasRow() ? FieldValueText(*rs.GetRow()[0]) : std::string("none"); };
    EXPECT_EQ(at(), "10");
    // The comma operator finishes the move before at() reads, so the text belongs to the new
    // position.
    EXPECT_EQ((rs.Next(), at()), "20");
    EXPECT_EQ((rs.Last(), at()), "50");
    EXPECT_EQ((rs.Prior(), at()), "40");
    // Skip is relative to the current row: from the fourth row two back is the second, key 20.
    EXPECT_EQ((rs.Skip(-2), at()), "20");
    // MoveTo is absolute and counts from 1, so 4 means key 40 wherever the cursor stood.
    EXPECT_EQ((rs.MoveTo(4), at()), "40");
    EXPECT_EQ((rs.First(), at()), "10");
    EXPECT_EQ((rs.Last().MoveTo(1), at()), "10");  // a move returns the record set that moved
    EXPECT_EQ((rs.Skip(3), at()), "40");
    FieldValueList kept = rs.GetRow();  // a row someone keeps is not read over
    rs.Next();
    EXPECT_EQ(FieldValueText(*kept[0]), "40");
    EXPECT_EQ(at(), "50");
    // Stepping past the last row is no error: the record set has no row, reports SQL_NO_DATA and
    // gives an empty list. The MoveTo below shows that it can still come back from there.
    rs.Last();
    rs.Next();
    EXPECT_FALSE(rs.HasRow());
    EXPECT_EQ(rs.ReturnCode(), SQL_NO_DATA);
    EXPECT_TRUE(rs.GetRow().empty());
    EXPECT_EQ((rs.MoveTo(2), at()), "20");

    // A result with no rows behaves like a cursor past its end: GetRow gives an empty list and
    // doesn't throw.
    RecSet empty(Db(), "SELECT k FROM moves WHERE k > 1000");
    EXPECT_FALSE(empty.HasRow());
    EXPECT_TRUE(empty.GetRow().empty());
}

TEST_F(TableTest, ForwardOnlyRecordSetReadsEveryRowOnce) {
    ODBCTable t(&Db(), "stream");
    t.Create(Fields({F("k", Integer), F("memo", LongVarChar, 10000)}));
    // The memo grows by ten characters with each row, from 10 to 3000, so a length left over from
    // the row before would be noticed.
    for (int32_t k = 1; k <= 300; ++k) {
        FieldValueList row;
        row.Append(Value<int32_t>("k", Integer, k));
        row.Append(Text("memo", LongVarChar, std::string(size_t(k) * 10, 'm')));
        t.Insert(row);
    }
    RecSet rs(Db(), "SELECT k, memo FROM stream ORDER BY k", nullptr, RecSetCursor::ForwardOnly);
    if (Postgres()) {
        // The test DSNs fetch through a server cursor, so the driver holds
        // one batch of rows, not the whole result.
        RecSet cursors(Db(), "SELECT COUNT(*) FROM pg_cursors WHERE strpos(statement, 'memo ' || 'FROM stream') > 0",
                       nullptr, RecSetCursor::ForwardOnly);
        // This must be asked while rs is still open, as its server cursor is the one counted. The
        // searched text is joined from two pieces, so this query doesn't contain it whole and its
        // own cursor is not counted as well.
        ASSERT_TRUE(cursors.HasRow());
        EXPECT_EQ(FieldValueText(*cursors.GetRow()[0]), "1");
    }
    int32_t expected = 1;
    for (; rs.HasRow(); rs.Next(), ++expected) {
        ASSERT_EQ(FieldValueText(*rs.GetRow()[0]), std::to_string(expected));
        // The length of a text includes its terminating zero: row 1 gives 11 and row 300 gives
        // 3001.
        ASSERT_EQ(rs.GetRow()[1]->Length(), size_t(expected) * 10 + 1);
    }
    // The counter stops one past the last row, so 301 means that all 300 rows came, in order and
    // without a gap.
    EXPECT_EQ(expected, 301);
}

// With StepAPI=1 the SQLite driver streams forward-only results and still
// scrolls the others (it reads those whole at execution).
TEST_F(TableTest, StreamingConnectionStillScrolls) {
    // StepAPI is an option of the SQLite driver, so there is nothing to test on PostgreSQL.
    if (Postgres())
        return;
    // The option is set on a DSN of its own, which leaves the fixture's connection as it was.
    velmor_test::MakeTestDsn("stepapi", {{"StepAPI", "1"}});
    Ptr<OdbcDb> db = OpenDatabase("stepapi");
    db->DoSql("CREATE TABLE s (k INTEGER)");
    for (int k = 1; k <= 5; ++k)
        db->DoSql(("INSERT INTO s VALUES (" + std::to_string(k) + ")").c_str());
    RecSet rs(*db, "SELECT k FROM s ORDER BY k");
    auto at = [&]() { return rs.HasRow() ? FieldValueText(*rs.GetRow()[0]) : std::string("none"); };
    EXPECT_EQ((rs.Last(), at()), "5");
    EXPECT_EQ((rs.Prior(), at()), "4");
    EXPECT_EQ((rs.MoveTo(2), at()), "2");
    EXPECT_EQ((rs.Skip(2), at()), "4");
    // The scrolling record set is closed first, so that the forward-only one is read with no other
    // result open.
    rs.Close();
    RecSet forward(*db, "SELECT k FROM s ORDER BY k", nullptr, RecSetCursor::ForwardOnly);
    int n = 0;
    for (; forward.HasRow(); forward.Next())
        ++n;
    EXPECT_EQ(n, 5);
}

// SQLite keeps a text that is no number as text in a number column; read
// as stored it stays that text, on a plain and a streaming connection, in
// both cursors, and a number stays a number of its type.
TEST_F(TableTest, NumbersReadAsStoredKeepTextsThatAreNoNumbers) {
    if (Postgres())
        return;  // its number columns hold numbers only
    velmor_test::MakeTestDsn("asstored", {{"StepAPI", "1"}});
    for (const char *dsn : {"asstored", ""}) {
        Ptr<OdbcDb> db = *dsn ? OpenDatabase(dsn) : db_;
        db->DoSql("CREATE TABLE IF NOT EXISTS n (i BIGINT, d DOUBLE)");
        db->DoSql("DELETE FROM n");
        db->DoSql("INSERT INTO n VALUES ('2 OR 1=1', '2.5x'), (20, 0.1), (NULL, NULL)");
        for (RecSetCursor cursor : {RecSetCursor::Scrollable, RecSetCursor::ForwardOnly}) {
            // Both sort terms are 0 or 1. The first puts the NULL row last and the second puts the
            // row with the number 20 before the one with text, which gives a fixed order: 20, '2
            // OR 1=1', NULL.
            RecSet rs(*db, "SELECT i, d FROM n ORDER BY i IS NULL, typeof(i) = 'text'", nullptr, cursor);
            // Switched on before the first row is taken, so that it holds for all of them.
            rs.ReadNumbersAsStored(true);
            std::vector<std::string> seen;
            for (; rs.HasRow(); rs.Next())
                for (const Ptr<FieldValueBase> &v : rs.GetRow())
                    seen.push_back((v->IsNull() ? std::string("NULL") : FieldValueText(*v)) + "/" +
                                   std::to_string(v->GetField().SqlType()));
            // A number keeps its column's type, a text that is no number comes back as VarChar,
            // and a NULL keeps the column's type because there is no stored value to go by.
            const std::vector<std::string> expected = {"20/" + std::to_string(BigInt), "0.100000/" + std::to_string(Double),
                                                       "2 OR 1=1/" + std::to_string(VarChar), "2.5x/" + std::to_string(VarChar),
                                                       "NULL/" + std::to_string(BigInt), "NULL/" + std::to_string(Double)};
            EXPECT_EQ(seen, expected) << dsn;
        }
    }
}

TEST_F(TableTest, NullsEmptiesAndVariableLengths) {
    ODBCTable t(&Db(), "vals");
    t.Create(Fields({F("k", Integer), F("v", VarChar, 40), F("lb", LongVarBinary, 1000)}));
    // With the switch off, empty values are stored as empty ones. Rows 1 and 3 and the first
    // update depend on this.
    t.SetEmptyAsNull(false);
    FieldValueList row;
    row.Append(Value<int32_t>("k", Integer, 1));
    row.Append(Text("v", VarChar, ""));
    row.Append(Bytes("lb", LongVarBinary, ""));  // an empty binary value stays apart from NULL
    t.Insert(row);
    FieldValueList nulls;
    nulls.Append(Value<int32_t>("k", Integer, 2));
    nulls.Append(Null("v", VarChar));
    nulls.Append(Null("lb", LongVarBinary));
    t.Insert(nulls);
    // A NULL is written into the statement text itself and not bound as a parameter.
    EXPECT_NE(t.LastSql().find("NULL"), std::string::npos);
    // The column v is not named here, so row 3 gets NULL in it, while its empty lb is stored as an
    // empty value.
    std::deque<FieldStrValue> pairs{FieldStrValue("k", "3"), FieldStrValue("lb", "")};
    t.InsertFieldStrs(pairs);
    FieldValueList cond;
    cond.Append(Value<int32_t>("k", Integer, 2));
    FieldValueList emptied;
    emptied.Append(Bytes("lb", LongVarBinary, ""));
    // Turns the NULL in row 2 into an empty value. After it no row holds a NULL in lb, which the
    // query below confirms.
    t.Update(emptied, "k = ?", &cond);

    RecSet rs(Db(), "SELECT v, lb FROM vals ORDER BY k");
    ASSERT_TRUE(rs.HasRow());
    // This reference is used up before rs.Next(), since a move may read the next row into the same
    // values.
    const FieldValueBase &empty = *rs.GetRow()[0];
    EXPECT_FALSE(empty.IsNull());
    EXPECT_EQ(empty.Length(), 1u);  // the terminating zero only
    EXPECT_FALSE(rs.GetRow()[1]->IsNull());
    // A binary value has no terminating zero, so an empty one has length 0 where the empty text
    // above has 1.
    EXPECT_EQ(rs.GetRow()[1]->Length(), 0u);
    rs.Next();
    EXPECT_TRUE(rs.GetRow()[0]->IsNull());
    EXPECT_FALSE(rs.GetRow()[1]->IsNull());
    rs.Next();
    EXPECT_FALSE(rs.GetRow()[1]->IsNull());
    EXPECT_EQ(Rows("SELECT k FROM vals WHERE lb IS NULL"), Table{});

    // With the switch on an empty binary value is NULL again.
    t.SetEmptyAsNull(true);
    // The same update now writes NULL. Rows 1 and 3 are not touched and keep their empty values,
    // so only key 2 is found.
    t.Update(emptied, "k = ?", &cond);
    EXPECT_EQ(Rows("SELECT k FROM vals WHERE lb IS NULL"), (Table{{"2"}}));
}

TEST_F(TableTest, PairsInsertUpdateDeleteWithBoundValues) {
    ODBCTable t(&Db(), "people");
    t.Create(Fields({F("k", Integer), F("name", VarChar, 60), F("note", VarChar, 300), F("n", Integer),
                     F("img", LongVarBinary, 100)}));
    // The text is decoded like a web form: %27 is a quote, + a space, %3B a semicolon, and
    // %00%FF%01 become three bytes. The empty note and n turn into NULL, as the switch has not
    // been turned off yet.
    t.InsertText("k=1&name=O%27Brien&note=&n=&img=%00%FF%01");
    // Names match their columns without regard to case. The value holds SQL text, which must
    // arrive as plain characters.
    t.InsertText("K=2&NAME=x+y%3B+DROP+TABLE+people&n=7");
    EXPECT_EQ(Rows("SELECT k, name, note, n FROM people ORDER BY k"),
              (Table{{"1", "O'Brien", "<NULL>", "<NULL>"}, {"2", "x y; DROP TABLE people", "<NULL>", "7"}}));
    EXPECT_EQ(One("SELECT img FROM people WHERE k = 1"), std::string("\0\xff\1", 3));

    // Empty values with the switch off: text stays empty, a number is left out.
    t.SetEmptyAsNull(false);
    // For a number column there is no empty value to store, so n is dropped from the insert and
    // the column stays NULL.
    std::deque<FieldStrValue> pairs{FieldStrValue("k", "3"), FieldStrValue("note", ""), FieldStrValue("n", "")};
    t.InsertFieldStrs(pairs);
    EXPECT_EQ(Rows("SELECT note, n FROM people WHERE k = 3"), (Table{{"", "<NULL>"}}));

    FieldValueList cond;
    cond.Append(Value<int32_t>("k", Integer, 2));
    std::deque<FieldStrValue> change{FieldStrValue("name", "changed"), FieldStrValue("n", "8")};
    // The changed values and the one in the condition are both bound, so their order must follow
    // the question marks: first the columns set, then the condition.
    t.UpdateFieldStrs(change, "k = ?", &cond);
    FieldValueList typed;
    typed.Append(Text("note", VarChar, "typed"));
    t.Update(typed, "k = ?", &cond);
    EXPECT_EQ(Rows("SELECT name, n, note FROM people WHERE k = 2"), (Table{{"changed", "8", "typed"}}));

    // No row matches: no failure.
    FieldValueList nobody;
    nobody.Append(Value<int32_t>("k", Integer, 99));
    t.Update(typed, "k = ?", &nobody);
    t.Delete("k = ?", &nobody);
    // Of the two deletes only this one finds a row, which takes the table from three rows to two.
    t.Delete("k = ?", &cond);
    EXPECT_EQ(One("SELECT COUNT(*) FROM people"), "2");
    // The same condition again without its value: the old binding is gone.
    EXPECT_THROW(t.Delete("k = ?"), ExceptOdbcDb);
    EXPECT_EQ(One("SELECT COUNT(*) FROM people"), "2");
    // Refused by the layer before any SQL is sent; without a condition the delete would empty the
    // table.
    EXPECT_THROW(t.Delete(""), ExceptDb);  // a delete needs a condition
    EXPECT_EQ(One("SELECT COUNT(*) FROM people"), "2");
    EXPECT_FALSE(t.HoldsStatement());
}

TEST_F(TableTest, PreparedInsertOutlivesARolledBackTransaction) {
    ODBCTable t(&Db(), "trx_rows");
    t.Create(Fields({F("k", Integer), F("n", Numeric, 10)}));
    // Each call builds a new row but goes through the same t, so an insert prepared inside a
    // transaction is used again after that transaction has ended.
    auto insert = [&](int32_t k) {
        FieldValueList row;
        row.Append(Value<int32_t>("k", Integer, k));
        row.Append(Text("n", Numeric, "1.25"));
        t.Insert(row);
    };
    {
        // Leaving the block without Commit rolls back, so keys 1 and 2 disappear.
        Trx trx(Db());
        insert(1);
        insert(2);
    }  // rolled back
    // This insert runs outside a transaction, directly after the rollback. It fails if the handle
    // still relies on a statement that the rollback made useless.
    insert(3);
    {
        Trx trx(Db());
        insert(4);
        trx.Commit();
    }
    EXPECT_EQ(Rows("SELECT k FROM trx_rows ORDER BY k"), (Table{{"3"}, {"4"}}));
}

TEST_F(TableTest, CharactersAreBoundWithTheirOwnLength) {
    ODBCTable t(&Db(), "chars");
    t.Create(Fields({F("k", Integer), F("c", Char, 10), F("c5", Char, 5), F("v", VarChar, 1000)}));
    FieldValueList row;
    row.Append(Value<int32_t>("k", Integer, 1));
    row.Append(Text("c", Char, "abc", 10));       // the value holds its terminating zero too
    row.Append(Text("c5", Char, "12345678", 5));  // longer than its column: refused, never cut
    row.Append(Text("v", VarChar, std::string(254, 'x'), 1000));
    // One value that is too long refuses the whole row, so nothing is stored, not even the columns
    // that fit.
    EXPECT_THROW(t.Insert(row), ExceptDb);
    EXPECT_EQ(One("SELECT COUNT(*) FROM chars"), "0");
    // Starts from an empty list, because the refused value would otherwise still be in the row.
    row = FieldValueList();
    row.Append(Value<int32_t>("k", Integer, 1));
    row.Append(Text("c", Char, "abc", 10));
    // The limit is counted in characters, not bytes: the accented letter takes two bytes in UTF-8.
    row.Append(Text("c5", Char, "h\xC3\xA9llo", 5));  // five characters in six bytes fit
    row.Append(Text("v", VarChar, std::string(254, 'x'), 1000));
    t.Insert(row);
    FieldValueList row2;
    row2.Append(Value<int32_t>("k", Integer, 2));
    row2.Append(Text("v", VarChar, std::string(255, 'y'), 1000));
    t.Insert(row2);
    EXPECT_EQ(One("SELECT COUNT(*) FROM chars WHERE c = 'abc'"), "1");
    EXPECT_EQ(One("SELECT c5 FROM chars WHERE k = 1"), "h\xC3\xA9llo");
    FieldValueList match;
    match.Append(Text("v", VarChar, std::string(255, 'y')));
    // The stored value was bound with a declared size of 1000 and this one without. They are equal
    // only if neither the size nor a terminating zero on one side becomes part of the text.
    EXPECT_EQ(Rows("SELECT k FROM chars WHERE v = ?", &match), (Table{{"2"}}));
    EXPECT_EQ(One("SELECT LENGTH(v) FROM chars WHERE k = 1"), "254");
}

TEST_F(TableTest, UnsafeNamesAreRefusedAndNothingIsStored) {
    ODBCTable t(&Db(), "safe");
    t.Create(Fields({F("k", Integer), F("v", VarChar, 20)}));
    t.InsertText("k=1&v=kept");
    // Each case is a call that has to be refused; what names it in the failure messages.
    struct Case {
        const char *what;
        std::function<void()> run;
    } cases[] = {
        {"pair name", [&] { t.InsertText("k=2&a);--=x"); }},
        {"pair update", [&] {
             // The name carries an assignment and a comment mark. Put into the UPDATE unchecked,
             // it would alter what the statement does.
             std::deque<FieldStrValue> p{FieldStrValue("v=v||'x' --", "y")};
             t.UpdateFieldStrs(p, "k = 1");
         }},
        {"typed name", [&] {
             FieldValueList r;
             r.Append(Text("v\" = 'x' --", VarChar, "y"));
             t.Update(r, "k = 1");
         }},
        {"drop field", [&] { t.DropField("v; DROP TABLE safe"); }},
        {"index columns", [&] { t.CreateIndex("ix", false, "k); DROP TABLE safe; --"); }},
        {"empty index column", [&] { t.CreateIndex("ix", false, "k,,v"); }},
    };
    for (const Case &c : cases) {
        // ExceptOdbcDb is caught first because it is the more specific type. With the handlers
        // swapped, an error from the driver would pass for a refusal by the layer.
        try {
            c.run();
            ADD_FAILURE() << c.what << " was not refused";
        } catch (const ExceptOdbcDb &e) {
            ADD_FAILURE() << c.what << " reached the driver: " << e.Why();
        } catch (const ExceptDb &e) {
            // Code -1 with a reason text is how the layer reports its own refusals, as opposed to
            // an error the driver gave.
            EXPECT_EQ(e.Code(), -1) << c.what;
            EXPECT_FALSE(e.Why().empty()) << c.what;
        }
        EXPECT_FALSE(t.HoldsStatement()) << c.what;
    }
    // The table still exists and its one row is unchanged, so none of the calls had an effect.
    EXPECT_EQ(Rows("SELECT k, v FROM safe"), (Table{{"1", "kept"}}));

    // A name with a quote in it is quoted, not interpreted.
    ODBCTable odd(&Db(), "odd\"name");
    // The quote in a name has to be doubled wherever the name is written into SQL; the insert, the
    // count and the field list below each go through such a name.
    odd.Create(Fields({F("we\"ird", VarChar, 10)}));
    odd.InsertText("we\"ird=ok");
    EXPECT_EQ(odd.RowCount(), 1);
    EXPECT_EQ(odd.GetFields().size(), 1u);
}

TEST_F(TableTest, SchemaChangesAndCatalogueLookUps) {
    ODBCTable t(&Db(), "Orders");
    t.Create(Fields({F("k", Integer), F("c", Char, 10), F("memo", LongVarChar, 10000)}));
    // A second handle on the same table, its name written in another case. It has to find the
    // table and its fields all the same.
    ODBCTable other(&Db(), "ORDERS");
    EXPECT_TRUE(other.Exists());
    EXPECT_EQ(other.GetFields().size(), 3u);
    EXPECT_EQ(other.GetFields().size(), 3u);  // read twice, not doubled
    const Field *c = other.GetFields().Find("C");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->SqlType(), Char);
    EXPECT_EQ(c->Size(), 10);

    Ptr<Field> added = F("extra", VarChar, 20);
    t.AddField(*added);
    // AddField fills in the driver's type name on the very Field passed to it, so the caller can
    // read which type was chosen.
    EXPECT_FALSE(added->DriverTypeName().empty());
    t.CreateIndex("orders_k", true, "k, c DESC");
    // The catalogue is read when DbInfo is constructed, so this has to come after the new column
    // and index.
    DbInfo info(dsn_.c_str());
    // The cast gives null both for a missing entry and for a view, so the check below covers the
    // two.
    auto *ti = dynamic_cast<TableInfo *>(info.FindTable("orders"));
    ASSERT_NE(ti, nullptr);
    EXPECT_EQ(ti->fields.size(), 4u);
    auto ix = std::find_if(ti->indexes.begin(), ti->indexes.end(),
                           [](const IndexInfo &i) { return NameEquals(i.name, "orders_k"); });
    ASSERT_NE(ix, ti->indexes.end());
    // 0 means unique, matching the true passed to CreateIndex. The flag is the negated one, as in
    // ODBC's own catalogue answer.
    EXPECT_EQ(ix->nonUnique, 0);
    ASSERT_EQ(ix->columns.size(), 2u);
    // The index was made on "k, c DESC", but the catalogue gives bare column names in index order,
    // without the sort word.
    EXPECT_TRUE(NameEquals(ix->columns[0].name, "k"));
    EXPECT_TRUE(NameEquals(ix->columns[1].name, "c"));

    t.DropIndex("ORDERS_K");
    t.DropField("EXTRA");
    // A new handle is used because t and other may still hold field lists read earlier. Three
    // original fields plus one added and one dropped leave three.
    EXPECT_EQ(ODBCTable(&Db(), "orders").GetFields().size(), 3u);
    EXPECT_THROW(t.DropIndex("no_such_index"), ExceptOdbcDb);
    EXPECT_FALSE(t.HoldsStatement());
    t.Drop();
    // The other handle must ask the database again; its earlier answer was that the table exists.
    EXPECT_FALSE(other.Exists());
    // Counting the rows of a missing table gives 0, while dropping it a second time is an error
    // from the driver.
    EXPECT_EQ(other.RowCount(), 0);
    EXPECT_THROW(t.Drop(), ExceptOdbcDb);
    EXPECT_FALSE(t.HoldsStatement());
}

TEST_F(TableTest, CatalogueReadsTablesViewsFieldsAndIndexes) {
    // In an ODBC catalogue pattern an underscore matches any one character, so t_x also fits tAx.
    // If the name were not escaped, t_x would collect the fields of both tables, four and not one.
    ODBCTable a(&Db(), "t_x");
    a.Create(Fields({F("only_mine", Integer)}));
    ODBCTable b(&Db(), "tAx");
    // WHEN is an SQL keyword, so this column can be created only because its name is quoted.
    b.Create(Fields({F("k", Integer), F("name", VarChar, 30), F("when", Timestamp)}));
    b.CreateIndex("tax_two", false, "name, k");
    Db().DoSql("CREATE VIEW v_tax AS SELECT k, name FROM tAx");

    DbInfo info(dsn_.c_str());
    TableBaseInfo *tx = info.FindTable("T_X");
    TableBaseInfo *tax = info.FindTable("tax");
    TableBaseInfo *view = info.FindTable("V_TAX");
    ASSERT_TRUE(tx && tax && view);
    EXPECT_EQ(tx->Kind(), TableBaseInfo::kTable);
    EXPECT_EQ(view->Kind(), TableBaseInfo::kView);
    ASSERT_EQ(tx->fields.size(), 1u);
    EXPECT_EQ(tx->fields[0]->Name(), "only_mine");
    EXPECT_EQ(tax->fields.size(), 3u);
    EXPECT_EQ(view->fields.size(), 2u);
    // The cast is unchecked and relies on the entry being a table; a view found under this name
    // would make it invalid.
    auto &indexes = static_cast<TableInfo *>(tax)->indexes;
    auto ix = std::find_if(indexes.begin(), indexes.end(), [](const IndexInfo &i) { return NameEquals(i.name, "tax_two"); });
    ASSERT_NE(ix, indexes.end());
    EXPECT_EQ(ix->nonUnique, 1);
    ASSERT_EQ(ix->columns.size(), 2u);
    EXPECT_TRUE(NameEquals(ix->columns[0].name, "name"));
    // The index made on tAx must not show up here through the underscore either.
    EXPECT_TRUE(static_cast<TableInfo *>(tx)->indexes.empty());
    EXPECT_EQ(info.FindTable("nothing"), nullptr);

    if (Postgres())
        return;  // PostgreSQL cuts identifiers at 63 characters itself
    // A name longer than the catalogue buffers is refused, never cut into another name.
    Db().DoSql(("CREATE TABLE " + std::string(130, 'n') + " (k INTEGER)").c_str());
    // The failure comes from constructing DbInfo, so one such table keeps the whole catalogue from
    // being read.
    EXPECT_THROW(DbInfo{dsn_.c_str()}, ExceptDb);
}

TEST_F(TableTest, EmptyComparisonsTakeNullRows) {
    ODBCTable t(&Db(), "opt");
    t.Create(Fields({F("k", Integer), F("v", VarChar, 10)}));
    // Needed so that row 1 holds an empty text. Row 2 doesn't name v and holds NULL, which makes
    // the two kinds of missing value distinct.
    t.SetEmptyAsNull(false);
    t.InsertText("k=1&v=");
    t.InsertText("k=2");
    t.InsertText("k=3&v=x");
    // Plain SQL would return key 1 alone, as NULL equals nothing. The layer widens the comparison
    // with '' so that key 2 is taken too.
    EXPECT_EQ(Rows("SELECT k FROM opt WHERE v='' ORDER BY k"), (Table{{"1"}, {"2"}}));
    // The same with spaces around the sign and a line break right after the quotes, so the
    // comparison must be recognised in this form as well.
    EXPECT_EQ(Rows("SELECT k FROM opt WHERE v = ''\nORDER BY k"), (Table{{"1"}, {"2"}}));
    // The opposite comparison must leave NULL rows out, so the two together split the table: keys
    // 1 and 2 there, key 3 here.
    EXPECT_EQ(Rows("SELECT k FROM opt WHERE v<>'' ORDER BY k"), (Table{{"3"}}));
    EXPECT_EQ(Rows("SELECT k FROM opt WHERE v <> '' ORDER BY k"), (Table{{"3"}}));
}

TEST_F(TableTest, RecordKeysSortInByteOrder) {
    ODBCTable t(&Db(), "keyed");
    t.Create(Fields({F("RK", VarChar, 20), F("v", Integer)}));
    for (const char *k : {"a", "B", "_", "b"})
        t.InsertText((std::string("RK=") + k).c_str());
    // The byte values are B 0x42, _ 0x5F, a 0x61 and b 0x62. A language's sort order would put a
    // before B.
    EXPECT_EQ(Rows("SELECT rk FROM keyed ORDER BY rk"), (Table{{"B"}, {"_"}, {"a"}, {"b"}}));
    if (Postgres()) {
        // On PostgreSQL the byte order comes from the collation "C" on the column, so it doesn't
        // depend on the database's locale.
        EXPECT_EQ(One("SELECT collation_name FROM information_schema.columns "
                      "WHERE table_name = 'keyed' AND column_name = 'rk'"),
                  "C");
    }
}

TEST_F(TableTest, BigIntegerInAnIntegerColumnIsNeverCut) {
    Db().DoSql("CREATE TABLE wide_int (k INTEGER)");
    Db().DoSql("INSERT INTO wide_int VALUES (2147483647)");
    EXPECT_EQ(One("SELECT k FROM wide_int"), "2147483647");
    if (Postgres())
        return;  // PostgreSQL's integer holds 32 bits only
    // SQLite keeps up to 64 bits in an INTEGER column, so this is stored. It is 2^32, whose low 32
    // bits are all zero; cut to 32 bits it would silently read as 0.
    Db().DoSql("INSERT INTO wide_int VALUES (4294967296)");
    // The first row still fits, so it is the second that makes the read throw.
    EXPECT_THROW(Rows("SELECT k FROM wide_int"), ExceptDb);
}

TEST_F(TableTest, DriverTypeChosenForEachSqlType) {
    // The expected names differ where PostgreSQL has no such type: TinyInt becomes int2, for
    // instance, as there is no one-byte integer.
    struct Case {
        int32_t type;
        int32_t size;
        const char *sqlite;
        const char *postgres;
    } cases[] = {
        {Char, 10, "char", "char"},          {VarChar, 100, "varchar", "varchar"},
        {LongVarChar, 100000, "longvarchar", "text"}, {Numeric, 10, "numeric", "numeric"},
        {Decimal, 10, "decimal", "numeric"}, {Integer, 4, "integer", "int4"},
        {SmallInt, 2, "smallint", "int2"},   {BigInt, 8, "bigint", "int8"},
        {TinyInt, 1, "tinyint", "int2"},     {Bit, 1, "bit", "bool"},
        {Real, 4, "real", "float4"},         {Double, 8, "double", "float8"},
        {Float, 8, "double", "float8"},       {Date, 10, "date", "date"},
        {Time, 8, "time", "time"},           {Timestamp, 26, "timestamp", "timestamp"},
        {VarBinary, 100, "varbinary", "bytea"}, {LongVarBinary, 100000, "longvarbinary", "bytea"},
    };
    auto st = CSTMT::CreateForDb(Db());
    for (const Case &c : cases) {
        Field f("x", c.type, c.size, nullptr);
        // The type is chosen from what the connected driver offers, which is why a statement is
        // passed in.
        f.SelectDriverType(*st);
        EXPECT_EQ(f.DriverTypeName(), Postgres() ? c.postgres : c.sqlite) << SqlTypeName(c.type);
    }
}

TEST_F(TableTest, FixedAndVariableBinaryFieldsCreateAndKeepTheirBytes) {
    ODBCTable t(&Db(), "bins");
    t.Create(Fields({F("k", Integer), F("b", Binary, 16), F("v", VarBinary, 40)}));
    // The literal is split after \x7f because the letters a to f would otherwise be read as more
    // hex digits. Four bytes and twelve letters fill the 16 of the column exactly, so no padding
    // comes into play. The lengths are given because both values contain a zero byte.
    const std::string fixed("\0\x01\xff\x7f" "abcdefghijkl", 16), variable("\xfe\0z", 3);
    FieldValueList row;
    row.Append(Value<int32_t>("k", Integer, 1));
    row.Append(Bytes("b", Binary, fixed));
    row.Append(Bytes("v", VarBinary, variable));
    t.Insert(row);
    RecSet rs(Db(), "SELECT b, v FROM bins");
    ASSERT_TRUE(rs.HasRow());
    EXPECT_EQ(FieldValueDumpText(*rs.GetRow()[0]), fixed);
    EXPECT_EQ(FieldValueDumpText(*rs.GetRow()[1]), variable);
}

TEST_F(TableTest, HandlesForwardAndRefuseWithoutImplementation) {
    DbTable t(Db(), "fwd");
    t.Create(Fields({F("k", Integer)}));
    t.InsertText("k=5");
    EXPECT_EQ(t.RowCount(), 1);
    EXPECT_TRUE(t.Exists());

    // A database of another kind that supplies a name and nothing more, so the handles made for it
    // have no implementation to forward to.
    struct OtherDb : VelmorDb {
        std::string name = "other";
        const std::string &GetName() const override { return name; }
    } other;
    // Making such a handle is allowed; the refusal comes with the first call on it.
    DbTable none(other, "x");
    RecSet noSet(other);
    EXPECT_THROW(none.RowCount(), ExceptDb);
    EXPECT_THROW(noSet.Next(), ExceptDb);
    // A record set runs its query in the constructor, so a bad query throws there, with the
    // driver's error.
    EXPECT_THROW(RecSet(Db(), "SELECT nope FROM nowhere"), ExceptOdbcDb);
}
}  // namespace

namespace lost {
// A driver manager that loses the link on the next `failures` executions:
// each answers an error whose diagnostic is the layer's lost-connection pair.
int failures = 0;
// Counts the attempts at the test's query, failed ones included; other statements are not counted.
int executions = 0;
// reportLost and endRecords carry a failure from ExecDirect to Error. The first Error call after
// it gives the lost-link record, the next says there are no more, and later calls reach the driver
// again.
bool reportLost = false;
bool endRecords = false;

// Only the test's query loses the link (a reconnect runs session set-up SQL).
SQLRETURN SQL_API ExecDirect(SQLHSTMT st, SQLCHAR *text, SQLINTEGER length) {
    if (!std::strstr(reinterpret_cast<const char *>(text), "FROM link"))
        return ::SQLExecDirect(st, text, length);
    ++executions;
    if (failures > 0) {
        --failures;
        reportLost = true;
        return SQL_ERROR;
    }
    return ::SQLExecDirect(st, text, length);
}

SQLRETURN SQL_API Error(SQLHENV env, SQLHDBC dbc, SQLHSTMT st, SQLCHAR *state, SQLINTEGER *native, SQLCHAR *message,
                        SQLSMALLINT size, SQLSMALLINT *length) {
    if (endRecords) {
        // The failed call made no other record; older ones are not its own.
        endRecords = false;
        return SQL_NO_DATA;
    }
    // Without a made-up failure pending, the question goes to the driver, so real errors keep
    // their own records.
    if (!reportLost)
        return ::SQLError(env, dbc, st, state, native, message, size, length);
    reportLost = false;
    endRecords = true;
    std::strcpy(reinterpret_cast<char *>(state), kLostConnectionSqlState);
    *native = kLostConnectionNativeError;
    std::strcpy(reinterpret_cast<char *>(message), "link lost");
    // 9 is the length of "link lost" without its terminating zero; the two must change together.
    if (length)
        *length = 9;
    return SQL_SUCCESS;
}
}  // namespace lost

namespace busy {
// Executions of prepared statements fail `failures` times with the
// driver's busy answer, then reach the driver.
int failures = 0;
int executions = 0;
// These flags work as in the lost namespace: Execute sets report, and Error then answers one
// record followed by the end.
bool report = false;
bool endRecords = false;

SQLRETURN SQL_API Execute(SQLHSTMT st) {
    ++executions;
    if (failures > 0) {
        --failures;
        report = true;
        return SQL_ERROR;
    }
    return ::SQLExecute(st);
}

SQLRETURN SQL_API Error(SQLHENV env, SQLHDBC dbc, SQLHSTMT st, SQLCHAR *state, SQLINTEGER *native, SQLCHAR *message,
                        SQLSMALLINT size, SQLSMALLINT *length) {
    if (endRecords) {
        endRecords = false;
        return SQL_NO_DATA;
    }
    if (!report)
        return ::SQLError(env, dbc, st, state, native, message, size, length);
    report = false;
    endRecords = true;
    // The code that means busy differs by driver, so the record must match the one in use or the
    // layer would not retry.
    const bool pg = velmor_test::TestDriver() == "postgres";
    std::strcpy(reinterpret_cast<char *>(state), pg ? "55P03" : "S1000");  // lock not available; SQLite busy
    *native = pg ? 1 : 5;
    std::strcpy(reinterpret_cast<char *>(message), "busy");
    if (length)
        *length = 4;
    return SQL_SUCCESS;
}
}  // namespace busy

TEST_F(TableTest, RowChangesAreRetriedOnTheBusyAnswerOnly) {
    ODBCTable t(&Db(), "retried");
    t.Create(Fields({F("k", Integer)}));
    // A copy of the current call table with two entries replaced, so preparing, binding and the
    // rest still reach the driver.
    OdbcApi api = Odbc();
    api.Execute = &busy::Execute;
    api.Error = &busy::Error;
    ScopedOdbcApi scoped(api);
    std::vector<int> pauses;
    // Takes the place of the real waiting: the pauses are noted in milliseconds and the test
    // doesn't sleep.
    ScopedRetrySleeper sleeper([&](int ms) { pauses.push_back(ms); });

    // Two busy answers and then a success make three executions with a pause of one second after
    // each failure.
    busy::failures = 2;
    busy::executions = 0;
    t.InsertText("k=1");
    EXPECT_EQ(busy::executions, 3);
    EXPECT_EQ(pauses, (std::vector<int>{1000, 1000}));

    // Five failures use up the attempts, so there is no sixth execution. The fifth failure is
    // followed by a pause too, hence five pauses, and then the error is raised.
    busy::failures = 5;
    busy::executions = 0;
    pauses.clear();
    FieldValueList row;
    row.Append(Value<int32_t>("k", Integer, 2));
    EXPECT_THROW(t.Insert(row), ExceptOdbcDb);
    EXPECT_EQ(busy::executions, 5);
    EXPECT_EQ(pauses.size(), 5u);
    EXPECT_FALSE(t.HoldsStatement());
    busy::failures = 0;
    EXPECT_EQ(Rows("SELECT k FROM retried"), (Table{{"1"}}));
}

namespace noted {
// A prepare the driver accepts but answers with information: the change
// must not run on a text the driver may have altered.
int executions = 0;
// The prepare really happens; only a plain success is changed into a success with information, so
// a true failure stays one.
SQLRETURN SQL_API Prepare(SQLHSTMT st, SQLCHAR *text, SQLINTEGER length) {
    SQLRETURN rc = ::SQLPrepare(st, text, length);
    return rc == SQL_SUCCESS ? SQL_SUCCESS_WITH_INFO : rc;
}
SQLRETURN SQL_API Execute(SQLHSTMT st) {
    ++executions;
    return ::SQLExecute(st);
}
}  // namespace noted

TEST_F(TableTest, PrepareAnsweredWithInformationFailsTheChange) {
    ODBCTable t(&Db(), "noted");
    t.Create(Fields({F("k", Integer), F("v", VarChar, 10)}));
    {
        // The block ends the replaced calls before the last insert, which has to run on the real
        // driver.
        OdbcApi api = Odbc();
        api.Prepare = &noted::Prepare;
        api.Execute = &noted::Execute;
        ScopedOdbcApi scoped(api);
        FieldValueList row;
        row.Append(Value<int32_t>("k", Integer, 1));
        EXPECT_THROW(t.Insert(row), ExceptOdbcDb);
        // The three changes take different ways in (a typed row, name and value pairs, an update
        // with a condition) and must all stop before execution.
        EXPECT_THROW(t.InsertText("k=2&v=x"), ExceptOdbcDb);
        FieldValueList cond;
        cond.Append(Value<int32_t>("k", Integer, 1));
        EXPECT_THROW(t.Update(row, "k = ?", &cond), ExceptOdbcDb);
        EXPECT_EQ(noted::executions, 0);
        EXPECT_FALSE(t.HoldsStatement());
    }
    // The same row goes in once the driver answers plainly again.
    FieldValueList row;
    row.Append(Value<int32_t>("k", Integer, 3));
    t.Insert(row);
    EXPECT_EQ(Rows("SELECT k FROM noted"), (Table{{"3"}}));
}

TEST_F(TableTest, LostConnectionIsExecutedOnceMoreAfterAReconnect) {
    Db().DoSql("CREATE TABLE link (k INTEGER)");
    Db().DoSql("INSERT INTO link VALUES (7)");
    OdbcApi api = Odbc();
    api.ExecDirect = &lost::ExecDirect;
    api.Error = &lost::Error;
    ScopedOdbcApi scoped(api);

    // The first execution fails, the layer reconnects and the second one succeeds: two executions
    // and a normal result.
    lost::failures = 1;
    lost::executions = 0;
    RecSet once(Db(), "SELECT k FROM link");
    EXPECT_EQ(lost::executions, 2);
    ASSERT_TRUE(once.HasRow());
    EXPECT_EQ(FieldValueText(*once.GetRow()[0]), "7");
    once.Close();

    // The repeat fails as well. There is no third attempt, so the count stays at 2 and the caller
    // gets the error.
    lost::failures = 2;
    lost::executions = 0;
    try {
        RecSet twice(Db(), "SELECT k FROM link");
        ADD_FAILURE() << "a second lost link was not raised";
    } catch (const ExceptOdbcDb &e) {
        EXPECT_TRUE(e.IsLostConnection());
    }
    EXPECT_EQ(lost::executions, 2);
    lost::failures = 0;
    EXPECT_EQ(One("SELECT k FROM link"), "7");  // the connection works again
}

// A failure that reports the link lost, met inside nested transactions:
// the server dropped their work, so no commit may report it stored, and
// a transaction begun on the lost link is doomed from the start. Once
// nothing is open, the next direct statement runs on a new connection.
TEST_F(TableTest, LostConnectionDoomsEveryOpenTransaction) {
    // Created before any transaction begins, so the table outlives the rollback.
    Db().DoSql("CREATE TABLE link (k INTEGER)");
    OdbcApi api = Odbc();
    api.ExecDirect = &lost::ExecDirect;
    api.Error = &lost::Error;
    {
        Trx outer(Db());
        Db().DoSql("INSERT INTO link VALUES (1)");
        {
            Trx inner(Db());
            {
                // The replaced calls cover just this one statement, so the transactions end and
                // the later statements run on the real driver.
                ScopedOdbcApi scoped(api);
                lost::failures = 1;
                // The odd form of the insert is deliberate: the fake ExecDirect reacts to "FROM
                // link", which an INSERT with VALUES doesn't contain. The error must be raised
                // here and not hidden by a repeat, as a new connection would lack the outer
                // insert.
                EXPECT_THROW(Db().DoSql("INSERT INTO link SELECT 2 FROM link"), ExceptOdbcDb);
            }
            Trx late(Db());
            EXPECT_EQ(late.State(), TrxState::RolledBack);
            EXPECT_THROW(late.Commit(), ExceptDb);
            EXPECT_THROW(inner.Commit(), ExceptDb);
        }
        EXPECT_THROW(outer.Commit(), ExceptDb);
    }
    // With the transactions closed, the connection is still marked for reopening; ending them
    // doesn't reconnect.
    Dbc *entry = Dbc::Find(dsn_);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->NeedsReopen());
    // The first direct statement with nothing open reconnects and clears the mark.
    Db().DoSql("INSERT INTO link VALUES (3)");
    EXPECT_FALSE(entry->NeedsReopen());
    // Key 1 went with the outer transaction and key 2 was never inserted, so key 3 is the single
    // row.
    EXPECT_EQ(One("SELECT COUNT(*) FROM link"), "1");
    EXPECT_EQ(One("SELECT k FROM link"), "3");
}
