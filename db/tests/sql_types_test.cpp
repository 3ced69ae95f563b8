/*
 * Checks how a column's SQL type becomes a type the driver really offers, using scripted type
 * lists in place of a driver. Codes are first looked up by name, mapped to buffer types and
 * normalised; FallbackSqlType then yields the next type to try when one is not available.
 * SelectDriverType combines the two sides: it queries a TypeInfoSource for the wanted type, judges
 * the rows and moves along the fallback chain. Field takes over the chosen row and builds its
 * column definition from it. The expected query orders in the selection tests therefore follow the
 * chains tested here, and a changed chain breaks both.
 */
#include "db/sql_types.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "db/field.h"

namespace {
using namespace sqltype;

// Code 0 means "no such type", for an unknown name as well as for null. In the other direction an
// unknown code gives a null pointer, so callers must test before printing.
TEST(SqlTypes, NamesAndCodes) {
    EXPECT_EQ(SqlTypeByName("varchar"), VarChar);
    EXPECT_EQ(SqlTypeByName("LongVarBinary"), LongVarBinary);
    EXPECT_EQ(SqlTypeByName("int"), Integer);
    EXPECT_EQ(SqlTypeByName("nosuchtype"), 0);
    EXPECT_EQ(SqlTypeByName(nullptr), 0);
    EXPECT_STREQ(SqlTypeName(Integer), "INTEGER");  // the first entry, not the alias
    EXPECT_STREQ(SqlTypeName(Timestamp), "TIMESTAMP");
    EXPECT_EQ(SqlTypeName(99), nullptr);
    EXPECT_EQ(SqlTypeName(DefinitionText), nullptr);
}

// Numeric and Decimal go through character buffers, which keep decimal digits that a double could
// round. Codes outside the list, such as 0 and 12345, end up as binary.
TEST(SqlTypes, BufferTypes) {
    struct Case {
        int32_t sql;
        SQLSMALLINT c;
    } cases[] = {
        {Char, SQL_C_CHAR},       {Numeric, SQL_C_CHAR},          {Decimal, SQL_C_CHAR},
        {VarChar, SQL_C_CHAR},    {LongVarChar, SQL_C_CHAR},      {BigInt, SQL_C_SBIGINT},
        {Integer, SQL_C_LONG},    {SmallInt, SQL_C_SHORT},        {Float, SQL_C_DOUBLE},
        {Double, SQL_C_DOUBLE},   {Real, SQL_C_FLOAT},            {Date, 9},
        {Time, 10},               {Timestamp, 11},                {Bit, SQL_C_BIT},
        {TinyInt, SQL_C_UTINYINT}, {Binary, SQL_C_BINARY},        {LongVarBinary, SQL_C_BINARY},
        {0, SQL_C_BINARY},        {12345, SQL_C_BINARY},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SqlCType(c.sql), c.c) << c.sql;
}

// Wide-character codes fold onto the plain character types, and a code that is already one of ours
// passes unchanged. One without a counterpart becomes 0, which the buffer mapping above treats as
// binary.
TEST(SqlTypes, DriverCodesAreMappedWhereTheyEnter) {
    EXPECT_EQ(MapDriverSqlType(-9), VarChar);
    EXPECT_EQ(MapDriverSqlType(-10), LongVarChar);
    EXPECT_EQ(MapDriverSqlType(-8), Char);
    EXPECT_EQ(MapDriverSqlType(93), Timestamp);
    EXPECT_EQ(MapDriverSqlType(-11), 0);  // psqlODBC's uuid
    EXPECT_EQ(MapDriverSqlType(BigInt), BigInt);
    EXPECT_EQ(MapDriverSqlType(VarChar), VarChar);
}

// Every starting type's whole chain, to its end.
TEST(SqlTypes, FallbackChains) {
    // Each list holds what successive calls return, without the start. The start is not marked as
    // tried, so a chain may come back to it once: Float goes to Double, Float, and then on to
    // Char. The step after a type thus depends on the history: VarChar leads to Char at first, to
    // LongVarChar once Char has been tried.
    const std::map<int32_t, std::vector<int32_t>> chains = {
        {Char, {VarChar, Char}},
        {VarChar, {Char, VarChar, LongVarChar}},
        {LongVarChar, {Char, VarChar, LongVarChar}},
        {Numeric, {Decimal, Char, VarChar, LongVarChar}},
        {Decimal, {Char, VarChar, LongVarChar}},
        {Integer, {BigInt, Numeric, Decimal, Char, VarChar, LongVarChar}},
        {SmallInt, {Integer, BigInt, Numeric, Decimal, Char, VarChar, LongVarChar}},
        {TinyInt, {SmallInt, Integer, BigInt, Numeric, Decimal, Char, VarChar, LongVarChar}},
        {Bit, {TinyInt, SmallInt, Integer, BigInt, Numeric, Decimal, Char, VarChar, LongVarChar}},
        {BigInt, {Numeric, Decimal, Char, VarChar, LongVarChar}},
        {Real, {Float, Double, Char, VarChar, LongVarChar}},
        {Float, {Double, Float, Char, VarChar, LongVarChar}},
        {Double, {Float, Double, Char, VarChar, LongVarChar}},
        {Date, {Timestamp, Char, VarChar, LongVarChar}},
        {Time, {Timestamp, Char, VarChar, LongVarChar}},
        {Timestamp, {Char, VarChar, LongVarChar}},
        // Binary data never falls back to a character column.
        {Binary, {VarBinary, LongVarBinary}},
        {VarBinary, {LongVarBinary}},
        {LongVarBinary, {}},
        {0, {}},
    };
    for (const auto &[start, expected] : chains) {
        int32_t t = start;
        // The set must start empty for each chain and be kept between its calls. Without that
        // memory Float and Double would hand over to each other for ever; the bound of 20 is well
        // above the longest chain, the nine steps from Bit.
        TriedSet tried = 0;
        std::vector<int32_t> got;
        while (FallbackSqlType(t, tried)) {
            got.push_back(t);
            ASSERT_LT(got.size(), 20u) << "endless chain from " << start;
        }
        EXPECT_EQ(got, expected) << "from " << start;
    }
}

// A driver type list scripted per SQL type; records what was queried.
class ScriptedTypes : public TypeInfoSource {
public:
    // Keyed by the type asked for. A type without an entry acts like one with an empty list: the
    // query succeeds and yields no row.
    std::map<int32_t, std::vector<TypeInfoRow>> lists;
    // Kept in order and with repeats, so a test can compare the whole path of a search.
    std::vector<int32_t> queried;
    bool failQuery = false;

    // The query is noted before its result is decided, so failed ones count too. The position
    // returns to 0 because a search may ask for the same type twice and must see its rows again
    // from the first.
    bool Query(SQLSMALLINT t) override {
        queried.push_back(t);
        pos_ = 0;
        current_ = lists.count(t) ? &lists[t] : nullptr;
        return !failQuery;
    }
    // Without an open list, or past its last row, this returns false and leaves the caller's row
    // untouched.
    bool Fetch(TypeInfoRow &row) override {
        if (!current_ || pos_ >= current_->size())
            return false;
        row = (*current_)[pos_++];
        return true;
    }
    void Close() override { current_ = nullptr; }

private:
    // Points into lists and owns nothing; null means that no result is open.
    std::vector<TypeInfoRow> *current_ = nullptr;
    size_t pos_ = 0;
};

// createParams keeps its default here; a test that needs a type taking a length sets it
// afterwards.
TypeInfoRow Row(const char *name, SQLSMALLINT type, SQLINTEGER size, bool fixed = false, bool autoInc = false) {
    TypeInfoRow r;
    r.typeName = name;
    r.dataType = type;
    r.columnSize = size;
    r.fixedPrecision = fixed;
    r.autoIncrement = autoInc;
    return r;
}

TEST(SelectDriverType, PreferredNameWinsAndEndsTheSearch) {
    ScriptedTypes s;
    // Both rows fit, and by the last-row rule of the next test "longvarchar" would win. Only the
    // preference for "text" explains the result, and the single query shows that the chain is not
    // entered.
    s.lists[LongVarChar] = {Row("text", LongVarChar, 65536), Row("longvarchar", LongVarChar, 65536)};
    TypeInfoRow out;
    ASSERT_TRUE(SelectDriverType(s, {LongVarChar, 1000, false}, out));
    EXPECT_EQ(out.typeName, "text");
    EXPECT_EQ(s.queried, std::vector<int32_t>{LongVarChar});
}

TEST(SelectDriverType, WithoutPreferredNameTheLastFittingRowWins) {
    ScriptedTypes s;
    // int_b replaces int_a because it comes later. int_small comes later still but offers 2 where
    // 4 is asked, so it does not count.
    s.lists[Integer] = {Row("int_a", Integer, 10), Row("int_b", Integer, 10), Row("int_small", Integer, 2)};
    TypeInfoRow out;
    ASSERT_TRUE(SelectDriverType(s, {Integer, 4, false}, out));
    EXPECT_EQ(out.typeName, "int_b");
}

TEST(SelectDriverType, AutoIncrementRowIsNeverTaken) {
    ScriptedTypes s;
    s.lists[Integer] = {Row("integer", Integer, 10, false, true), Row("int_plain", Integer, 10)};
    TypeInfoRow out;
    ASSERT_TRUE(SelectDriverType(s, {Integer, 4, false}, out));
    EXPECT_EQ(out.typeName, "int_plain");

    ScriptedTypes only;
    // With nothing but an auto-increment row the search runs through the fallback types, finds no
    // rows there and fails, rather than settle for that row.
    only.lists[Integer] = {Row("integer", Integer, 10, false, true)};
    EXPECT_FALSE(SelectDriverType(only, {Integer, 4, false}, out));
}

TEST(SelectDriverType, NumericWithFixedPrecisionEndsAtOnce) {
    ScriptedTypes s;
    // num_float fits as well, 28 against 10, but a row with fixed precision is preferred and stops
    // the search.
    s.lists[Numeric] = {Row("num_float", Numeric, 28), Row("num_fixed", Numeric, 28, true)};
    TypeInfoRow out;
    ASSERT_TRUE(SelectDriverType(s, {Numeric, 10, true}, out));
    EXPECT_EQ(out.typeName, "num_fixed");
    EXPECT_EQ(s.queried, std::vector<int32_t>{Numeric});
}

TEST(SelectDriverType, NumericWithoutFixedPrecisionKeepsTheFirstFitAndSearchesTheChain) {
    ScriptedTypes s;
    // Here the first fit stays, unlike for Integer, where the last one wins. It does not end the
    // search, since a later type might still offer fixed precision; the char row does not displace
    // it.
    s.lists[Numeric] = {Row("num_a", Numeric, 28), Row("num_b", Numeric, 28)};
    s.lists[Char] = {Row("char", Char, 255)};
    TypeInfoRow out;
    ASSERT_TRUE(SelectDriverType(s, {Numeric, 10, true}, out));
    EXPECT_EQ(out.typeName, "num_a");
    EXPECT_EQ(s.queried, (std::vector<int32_t>{Numeric, Decimal, Char, VarChar, LongVarChar}));
}

TEST(SelectDriverType, CharBeyondEveryCharTypeTakesTheLargestSeen) {
    ScriptedTypes s;
    // None of the rows reached holds 300, so the largest, 255 over 200, is taken and the call
    // still succeeds. A true result therefore does not promise that the size fits. The 65536 of
    // "text" would be enough, but the chain from Char never gets there.
    s.lists[Char] = {Row("char", Char, 255)};
    s.lists[VarChar] = {Row("varchar", VarChar, 200)};
    s.lists[LongVarChar] = {Row("text", LongVarChar, 65536)};
    TypeInfoRow out;
    ASSERT_TRUE(SelectDriverType(s, {Char, 300, false}, out));
    EXPECT_EQ(out.typeName, "char");
    EXPECT_EQ(s.queried, (std::vector<int32_t>{Char, VarChar, Char}));  // never LONGVARCHAR
}

TEST(SelectDriverType, LongVarCharThatNothingHoldsWalksItsChain) {
    ScriptedTypes s;
    s.lists[Char] = {Row("char", Char, 255)};
    TypeInfoRow out;
    ASSERT_TRUE(SelectDriverType(s, {LongVarChar, 100000, false}, out));
    EXPECT_EQ(out.typeName, "char");
    // LongVarChar is asked twice, as the start of the search and as the end of its own chain.
    EXPECT_EQ(s.queried, (std::vector<int32_t>{LongVarChar, Char, VarChar, LongVarChar}));
}

TEST(SelectDriverType, NegativeSizeCountsAsUnlimitedAndNoListFails) {
    ScriptedTypes s;
    // Compared as a plain number, -4 would be too small for 100000 and the type would be refused.
    s.lists[LongVarBinary] = {Row("bytea", LongVarBinary, -4)};  // how psqlODBC lists bytea
    TypeInfoRow out;
    ASSERT_TRUE(SelectDriverType(s, {LongVarBinary, 100000, false}, out));
    EXPECT_EQ(out.typeName, "bytea");

    ScriptedTypes failing;
    failing.failQuery = true;
    EXPECT_FALSE(SelectDriverType(failing, {Integer, 4, false}, out));
}

TEST(Field, SelectDriverTypeTakesTheFallbackType) {
    ScriptedTypes s;
    s.lists[Integer] = {};
    s.lists[BigInt] = {Row("bigint", BigInt, 19)};
    Field f("n", Integer, 4, nullptr);
    f.SelectDriverType(s);
    // The field's own type changes along with the driver name, so code that reads SqlType
    // afterwards sees BigInt, not the Integer it was built with.
    EXPECT_EQ(f.SqlType(), BigInt);
    EXPECT_EQ(f.DriverTypeName(), "bigint");

    // LongVarBinary has no fallback, so an empty driver list leaves the type as it was and the
    // definition empty.
    Field none("x", LongVarBinary, 0, nullptr);
    ScriptedTypes empty;
    none.SelectDriverType(empty);
    EXPECT_EQ(none.SqlType(), LongVarBinary);
    EXPECT_EQ(none.DefinitionText(), "");  // nothing chosen, nothing to define

    // For this type the last argument is the whole definition, not a suffix. It comes back word
    // for word and the driver is not asked.
    Field text("y", DefinitionText, 0, "\"y\" integer default 3");
    ScriptedTypes untouched;
    text.SelectDriverType(untouched);
    EXPECT_TRUE(untouched.queried.empty());
    EXPECT_EQ(text.DefinitionText(), "\"y\" integer default 3");
}

TEST(Field, LengthIsWrittenOnlyWhereTheDriverTypeTakesOne) {
    // psqlODBC lists bytea for both binary types without create parameters:
    // "bytea(16)" is a syntax error there.
    ScriptedTypes s;
    // No row for Binary sends the field on to VarBinary, so both binary fields end up with the
    // same driver type.
    s.lists[Binary] = {};
    s.lists[VarBinary] = {Row("bytea", VarBinary, -4)};
    TypeInfoRow c = Row("char", Char, 255);
    // This text is what lets the length be written: char becomes char(10), while bytea without it
    // stays bare.
    c.createParams = "max. length";
    s.lists[Char] = {c};
    Field bin("b", Binary, 16, nullptr), var("v", VarBinary, 40, nullptr), chr("c", Char, 10, nullptr);
    bin.SelectDriverType(s);
    var.SelectDriverType(s);
    chr.SelectDriverType(s);
    // The trailing blank comes from the missing suffix; a given one such as " NOT NULL" brings its
    // own blank.
    EXPECT_EQ(bin.DefinitionText(), "\"b\" bytea ");
    EXPECT_EQ(var.DefinitionText(), "\"v\" bytea ");
    EXPECT_EQ(chr.DefinitionText(), "\"c\" char(10)");
    // The value buffers keep the declared size.
    EXPECT_EQ(var.DeclaredLength(), 40);
}

TEST(Field, DefinitionAndDescription) {
    Field c("Name", Char, 10, " NOT NULL");
    c.SetDriverTypeName("char");
    EXPECT_EQ(c.DeclaredLength(), 10);
    EXPECT_EQ(c.DefinitionText(), "\"Name\" char(10) NOT NULL");
    EXPECT_EQ(c.Describe(), "Name char(10) NOT NULL [CHAR]");
    // The SQLite catalogue gives the type as declared, its length with it.
    Field declared("Key", Char, 15, nullptr);
    // The name already carries its length, so none is added; otherwise the definition would read
    // char(15)(15).
    declared.SetDriverTypeName("char(15)");
    EXPECT_EQ(declared.Describe(), "Key char(15) [CHAR]");
    EXPECT_EQ(declared.DefinitionText(), "\"Key\" char(15) ");

    Field n("Amount", Numeric, 10, nullptr);
    n.SetDriverTypeName("numeric");
    // A size is given, yet the declared length is 0 and no "(10)" follows the type name.
    EXPECT_EQ(n.DeclaredLength(), 0);
    EXPECT_EQ(n.DefinitionText(), "\"Amount\" numeric ");

    Field lv("Memo", LongVarChar, 100000, nullptr);
    EXPECT_EQ(lv.DeclaredLength(), 0);
    EXPECT_EQ(lv.Describe(), "Memo <no type> [LONGVARCHAR]");

    // A quote inside a name is doubled, so that it does not end the quoted identifier early.
    Field q("a\"b", Integer, 4, nullptr);
    q.SetDriverTypeName("integer");
    EXPECT_EQ(q.DefinitionText(), "\"a\"\"b\" integer ");
}

TEST(FieldList, FindIgnoresCaseAndTakesTheFirst) {
    FieldList list;
    list.push_back(Ptr<Field>(new Field("Name", VarChar, 30, nullptr)));
    // Names that differ only in case may both be in the list; a search by name then reaches only
    // the first.
    list.push_back(Ptr<Field>(new Field("NAME", Integer, 4, nullptr)));
    ASSERT_NE(list.Find("name"), nullptr);
    EXPECT_EQ(list.Find("name")->SqlType(), VarChar);
    EXPECT_EQ(list.Find("other"), nullptr);
    EXPECT_EQ(list.FindPosition("other"), list.end());
}
}  // namespace
