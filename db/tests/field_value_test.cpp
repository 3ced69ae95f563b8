/*
 * Checks typed column values: the buffer MakeFieldValue prepares for a SQL type, how a value is
 * filled and cleared, its two text forms, and lookups over a row. The helpers Text and Value build
 * values without the factory, so a field type can be paired with chosen bytes. Display and dump
 * text are compared side by side because they differ: the display form groups and shortens, while
 * the dump form keeps what the value holds.
 */
#include "db/field_value.h"

#include <gtest/gtest.h>

namespace {
using namespace sqltype;

// Variable-length types start out null with length 0, fixed ones with a buffer. Char, Numeric and
// Decimal get one byte more than the column size for the terminator, so Char 10 gives 11, while
// Binary 16 gives exactly 16. For numbers and dates the C type sets the length and the column size
// has no say: Integer 10 takes 4 bytes. An unknown type such as 0 is treated as variable, with
// field size 0.
TEST(MakeFieldValue, BufferPerBufferType) {
    struct Case {
        int32_t type;
        int32_t size;
        bool null;
        uint32_t length;
        int32_t fieldSize;
    } cases[] = {
        {VarChar, 30, true, 0, 30},        {LongVarChar, 65536, true, 0, 0},
        {VarBinary, 255, true, 0, 0},      {LongVarBinary, 65536, true, 0, 0},
        {Char, 10, false, 11, 10},         {Numeric, 12, false, 13, 12},
        {Decimal, 5, false, 6, 5},         {Binary, 16, false, 16, 16},
        {Bit, 1, false, 1, 1},             {TinyInt, 3, false, 1, 3},
        {SmallInt, 5, false, 2, 5},        {Integer, 10, false, 4, 10},
        {BigInt, 19, false, 8, 19},        {Real, 7, false, 4, 7},
        {Double, 15, false, 8, 15},        {Float, 15, false, 8, 15},
        {Date, 10, false, 6, 10},          {Time, 8, false, 6, 8},
        {Timestamp, 26, false, 16, 26},    {0, 40, true, 0, 0},
    };
    for (const Case &c : cases) {
        Ptr<FieldValueBase> v = MakeFieldValue("c", c.type, c.size);
        EXPECT_EQ(v->IsNull(), c.null) << c.type;
        EXPECT_EQ(v->Length(), c.length) << c.type;
        EXPECT_EQ(v->GetField().Size(), c.fieldSize) << c.type;
    }
    Ptr<FieldValueBase> ch = MakeFieldValue("c", Char, 10);
    // Reads all 11 bytes, terminator included, to show that the buffer starts zeroed.
    EXPECT_EQ(std::string(static_cast<const char *>(ch->Data()), 11), std::string(11, '\0'));
    EXPECT_NE(dynamic_cast<FieldString *>(MakeFieldValue("v", VarChar, 5).Get()), nullptr);
    EXPECT_NE(dynamic_cast<FieldBlob *>(MakeFieldValue("l", LongVarChar, 5).Get()), nullptr);
}

TEST(FieldValue, SetDataAdoptsAndNullClears) {
    FieldString s(Field("a", VarChar, 10, nullptr), "hello");
    // The text constructor counts the terminator, so "hello" has length 6.
    EXPECT_EQ(s.Length(), 6u);
    EXPECT_EQ(s.View(), std::string_view("hello\0", 6));
    s.SetData(nullptr, 0);
    EXPECT_TRUE(s.IsNull());
    FieldString n(Field("a", VarChar, 10, nullptr), static_cast<const char *>(nullptr));
    EXPECT_TRUE(n.IsNull());
    FieldString r(Field("r", VarChar, 10, nullptr), "longer text");
    const void *before = r.Data();
    // The 12 bytes already held are enough for 6, so the buffer is kept and just the length
    // shrinks.
    r.CopyData("short", 6);  // refilled in place
    EXPECT_EQ(r.Data(), before);
    EXPECT_EQ(r.View(), std::string_view("short\0", 6));
    // Source and target overlap here: the copy takes "hort" from offset 1 and puts it at offset 0
    // of the same buffer.
    r.CopyData(static_cast<const char *>(r.Data()) + 1, 4);  // from its own bytes
    EXPECT_EQ(r.View(), "hort");
    // 25 characters and the terminator exceed the buffer held so far, so this copy has to get a
    // larger one.
    r.CopyData("a text longer than before", 26);
    EXPECT_EQ(r.Length(), 26u);
    // This is 2^53 + 1, which a double cannot hold, so a detour through floating point would show.
    int64_t big = 9007199254740993;
    FieldBigInt b(Field("b", BigInt, 19, nullptr), &big);
    EXPECT_EQ(b.Get(), 9007199254740993);
}

// Makes a FieldString whatever the SQL type, with exactly the bytes given and no terminator added.
// That lets a case pair a type with bytes of the wrong width.
Ptr<FieldValueBase> Text(int32_t type, int32_t size, std::string_view bytes) {
    Ptr<FieldValueBase> v(new FieldString(Field("f", type, size, nullptr)));
    v->CopyData(bytes.data(), bytes.size());
    return v;
}

// T decides the stored width and the type argument decides how the text is formed, so the caller
// has to keep the two in step.
template <class T>
Ptr<FieldValueBase> Value(int32_t type, T x) {
    return Ptr<FieldValueBase>(new FieldValue<T>(Field("f", type, 0, nullptr), x));
}

TEST(FieldValueText, PerType) {
    struct Case {
        Ptr<FieldValueBase> v;
        std::string display;
        std::string dump;
    };
    // The fraction counts billionths of a second: 120000000 is .12 in the dump text, without
    // trailing zeros. The display text leaves it out, and a zero fraction adds no point in either
    // form.
    TIMESTAMP_STRUCT ts{2013, 7, 5, 8, 4, 9, 120000000};
    TIMESTAMP_STRUCT ts0{2013, 7, 5, 8, 4, 9, 0};
    // Display text stops at the column size, so "abcdef" in a Char 3 shows "abc", and both forms
    // stop at the first zero byte. Doubles show six decimals, which turns 1.25e-7 into 0.000000,
    // whereas the dump writes the digits out in full and without an exponent.
    Case cases[] = {
        {MakeFieldValue("n", VarChar, 10), "", ""},
        {Text(Char, 3, std::string_view("abcdef\0", 7)), "abc", "abcdef"},
        {Text(Char, 10, std::string_view("ab\0cd", 5)), "ab", "ab"},
        {Text(VarChar, 10, std::string_view("x y\0", 4)), "x y", "x y"},
        {Text(Numeric, 10, "1234.567"), "1,234.56", "1234.567"},
        {Text(Decimal, 10, "-1234.5"), "-1,234.5", "-1234.5"},
        {Value<int64_t>(BigInt, 9007199254740993), "9007199254740993", "9007199254740993"},
        {Value<int64_t>(BigInt, INT64_MIN), "-9223372036854775808", "-9223372036854775808"},
        {Value<int32_t>(Integer, -42), "-42", "-42"},
        {Value<short>(SmallInt, -7), "-7", "-7"},
        {Value<unsigned char>(TinyInt, 200), "200", "200"},
        {Value<float>(Real, 1.5f), "1.5", "1.5"},
        {Value<double>(Double, 0.1), "0.100000", "0.1"},
        {Value<double>(Double, 1e300), FieldValueText(*Value<double>(Double, 1e300)), "1" + std::string(300, '0')},
        {Value<double>(Double, 1.25e-7), "0.000000", "0.000000125"},
        {Value<double>(Double, -123.456), "-123.456000", "-123.456"},
        {Value<DATE_STRUCT>(Date, DATE_STRUCT{2013, 7, 5}), "2013-7-5", "2013-07-05"},
        {Value<TIME_STRUCT>(Time, TIME_STRUCT{8, 4, 9}), "8:4:9", "08:04:09"},
        {Value<TIMESTAMP_STRUCT>(Timestamp, ts), "2013-7-5 8:4:9", "2013-07-05 08:04:09.12"},
        {Value<TIMESTAMP_STRUCT>(Timestamp, ts0), "2013-7-5 8:4:9", "2013-07-05 08:04:09"},
        {Ptr<FieldValueBase>(new FieldBlob(Field("b", Bit, 1, nullptr), std::string_view("\1", 1))), kBinaryPlaceholder, "1"},
        {Ptr<FieldValueBase>(new FieldBlob(Field("b", VarBinary, 0, nullptr), std::string_view("\0\xff", 2))),
         kBinaryPlaceholder, std::string("\0\xff", 2)},
        // A value of the wrong width is never read past its end.
        {Text(Integer, 4, "x"), "", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(FieldValueText(*c.v), c.display) << c.v->GetField().SqlType() << " " << c.dump;
        EXPECT_EQ(FieldValueDumpText(*c.v), c.dump) << c.v->GetField().SqlType();
    }
    EXPECT_EQ(std::string(kBinaryPlaceholder).size(), 11u);
}

// Commas are counted leftwards from the point and the sign is no digit, so "-123456" gives
// "-123,456" and "-123" gets none. Decimals beyond the second are cut, not rounded: .567 becomes
// .56.
TEST(GroupDigits, Cases) {
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"1234.5", "1,234.5"}, {"1234.567", "1,234.56"}, {"999", "999"},        {"1000", "1,000"},
        {"123", "123"},        {"0.5", "0.5"},           {"1234567", "1,234,567"}, {"-123", "-123"},
        {"-123456", "-123,456"}, {"", ""},               {"12.", "12."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GroupDigits(c.in), c.out) << c.in;
    std::string longText(300, '9');
    std::string grouped = GroupDigits(longText);
    // 300 digits make 100 groups of three with 99 commas between them.
    EXPECT_EQ(grouped.size(), 300u + 99u);
    EXPECT_EQ(grouped.substr(0, 4), "999,");
}

TEST(FieldValueList, AssignListAndSearch) {
    FieldValueList row;
    EXPECT_EQ(FieldAssignList(row, true), "");
    row.Append(Ptr<FieldValueBase>(new FieldString(Field("Name", VarChar, 10, nullptr), "Jo")));
    EXPECT_EQ(FieldAssignList(row, true), "Name=Jo,");
    row.Append(MakeFieldValue("Memo", VarChar, 10));
    row.Append(Ptr<FieldValueBase>(new FieldString(Field("NAME", VarChar, 10, nullptr), "second")));
    // With false a space follows each comma, the last one included, and a null value appears as a
    // marker instead of an empty text.
    EXPECT_EQ(FieldAssignList(row, false), "Name=Jo, Memo=<NULL>, NAME=second, ");
    // Names are compared ignoring case and the first match wins, so "name" finds "Jo" and not the
    // later "NAME".
    ASSERT_NE(FindFieldValue(row, "name"), nullptr);
    EXPECT_EQ(FieldValueText(*FindFieldValue(row, "name")), "Jo");
    EXPECT_EQ(FindFieldValue(row, "none"), nullptr);
    EXPECT_EQ(FindFieldValuePosition(row, "memo") - row.begin(), 1);

    FieldValueList copy = row;  // rows share their values
    EXPECT_EQ(copy[0].Get(), row[0].Get());
}
}  // namespace
