// Column values as scripts see them, from synthetic rows: every value type,
// NULLs, message columns and their shared bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/date_time.h"
#include "core/datum_date_time.h"
#include "db/sql_types.h"
#include "platform/xmsg.h"
#include "script_lib/db_value.h"

namespace {

// T picks the FieldValue instantiation while type is what the field reports, so each call has to
// pair the two itself, such as short with SmallInt. Nothing in this helper compares them.
template <class T>
Ptr<FieldValueBase> Value(const char *name, int32_t type, const T &v) {
    return Ptr<FieldValueBase>(new FieldValue<T>(Field(name, type, 0, nullptr), v));
}
// Numeric and Decimal test values are built here as well, from their digits, so 1234567.891 is
// never turned into a double on its way in.
Ptr<FieldValueBase> Text(const char *name, int32_t type, std::string_view text) {
    return Ptr<FieldValueBase>(new FieldString(Field(name, type, 300, nullptr), text));
}
// A value without bytes is SQL NULL, whatever its class.
Ptr<FieldValueBase> Null(const char *name, int32_t type) {
    return Ptr<FieldValueBase>(new FieldValueBase(Field(name, type, 10, nullptr)));
}

// With the type name in front, one comparison checks kind and content together: an empty string
// reads "string:", a zero "number:0".
std::string Describe(const Datum &d) { return std::string(d.TypeName()) + ":" + d.Text(); }

TEST(DbValueTest, EachValueTypeReachesScriptsAsItsValue) {
    // BigInt arrives as a string because a double cannot hold all of its values: 9007199254740993
    // is 2^53 + 1 and would round to 9007199254740992. The NULL rows show that the column type
    // alone decides between an empty string and 0.
    struct Case {
        Ptr<FieldValueBase> value;
        const char *want;
    } cases[] = {
        {Value<unsigned char>("t", sqltype::TinyInt, 200), "number:200"},
        {Value<short>("s", sqltype::SmallInt, -32768), "number:-32768"},
        {Value<int32_t>("i", sqltype::Integer, 2147483647), "number:2147483647"},
        {Value<float>("r", sqltype::Real, 1.5f), "number:1.5"},
        {Value<double>("d", sqltype::Double, 0.1), "number:0.1"},
        {Value<int64_t>("b", sqltype::BigInt, 9007199254740993LL), "string:9007199254740993"},
        {Value<int64_t>("b", sqltype::BigInt, INT64_MIN), "string:-9223372036854775808"},
        {Text("n", sqltype::Numeric, "1234567.891"), "string:1234567.891"},
        {Text("n", sqltype::Decimal, "-0.5"), "string:-0.5"},
        {Text("v", sqltype::VarChar, "O'Brien \"x\" \\ %41"), "string:O'Brien \"x\" \\ %41"},
        {Text("MimeBody", sqltype::VarChar, "not a message"), "string:not a message"},
        {Null("v", sqltype::VarChar), "string:"},
        {Null("n", sqltype::Numeric), "string:"},
        {Null("b", sqltype::BigInt), "string:"},
        {Null("i", sqltype::Integer), "number:0"},
        {Null("r", sqltype::Real), "number:0"},
        {Null("MIMEbody", sqltype::LongVarChar), "string:"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Describe(FieldToDatum(*c.value)), c.want) << c.value->GetField().Name();
}

TEST(DbValueTest, DatesAndTimes) {
    DATE_STRUCT date{2013, 12, 25};
    EXPECT_EQ(FieldToDatum(*Value("d", sqltype::Date, date)).Text(), "2013-12-25 00:00:00");
    // The fraction counts billionths of a second, so 500000000 comes out as ".5".
    TIMESTAMP_STRUCT ts{2024, 2, 29, 23, 59, 58, 500000000};
    Datum stamp = FieldToDatum(*Value("ts", sqltype::Timestamp, ts));
    EXPECT_EQ(stamp.BufText(), "2024-02-29 23:59:58.5");
    // A time gets today's date; NULL dates give the current date and time.
    TIME_STRUCT time{7, 8, 9};
    Datum t = FieldToDatum(*Value("t", sqltype::Time, time));
    const DateTime now = DateTime::Now();
    // The cast is to a reference, so a letter of another class throws std::bad_cast and fails the
    // test.
    const DateTime &got = dynamic_cast<const DatumDateTime &>(t.Letter()).Value();
    EXPECT_EQ(got.Year(), now.Year());
    EXPECT_EQ(got.Day(), now.Day());
    EXPECT_EQ(got.Hour(), 7);
    for (int32_t type : {sqltype::Date, sqltype::Time, sqltype::Timestamp}) {
        Datum d = FieldToDatum(*Null("x", type));
        // This has to be an ASSERT, since the cast on the next line relies on it.
        ASSERT_TRUE(d.IsA<DatumDateTime>());
        EXPECT_EQ(dynamic_cast<const DatumDateTime &>(d.Letter()).Value().Year(), now.Year());
    }
}

TEST(DbValueTest, BitBinaryAndUnknownTypesRaiseEvenWhenNull) {
    // The values carry no bytes, so an exception here can only come from the column type.
    for (int32_t type : {sqltype::Bit, sqltype::Binary, sqltype::VarBinary, sqltype::LongVarBinary, 0, 77}) {
        try {
            FieldToDatum(*Null("x", type));
            // Reached only if nothing was thrown. The try block replaces EXPECT_THROW because the
            // message text is checked too.
            ADD_FAILURE() << type;
        } catch (const xmsg &e) {
            EXPECT_NE(std::string(e.what()).find("Scripts cannot use columns of type"), std::string::npos);
        }
        EXPECT_THROW(SqlValueToDatum(type), xmsg);
    }
    EXPECT_NE(SqlTypeErrorText(77).find("unknown"), std::string::npos);
    // The same refusal for a Bit column that does hold a byte.
    EXPECT_THROW(FieldToDatum(*Ptr<FieldValueBase>(new FieldBlob(Field("b", sqltype::Bit, 1, nullptr), "\1"))),
                 xmsg);
}

TEST(DbValueTest, MessageColumnsShareTheirBytes) {
    // The length is given because a plain C string would end at the first NUL. It is 7 for "From:
    // a", 4 for the line ends, 4 for "body" and 2 NULs, 17 in all.
    Ptr<FieldValueBase> col(new FieldBlob(Field("mimeData", sqltype::LongVarChar, 0, nullptr),
                                          std::string_view("From: a\r\n\r\nbody\0\0", 17)));
    BufMimeEncodedData buf(col->SharedBuffer());
    // Comparing addresses, not contents, proves that the buffer did not copy the bytes.
    EXPECT_EQ(buf.Data(), static_cast<const char *>(col->Data()));
    // One trailing NUL is dropped, a second one stays.
    EXPECT_EQ(buf.Length(), 16u);
    // Both name and type have to fit: the right name on a VarChar column fails, and so does a
    // LongVarChar column with another name.
    EXPECT_TRUE(IsMessageColumn(col->GetField()));
    EXPECT_FALSE(IsMessageColumn(Field("mimeData", sqltype::VarChar, 10, nullptr)));
    EXPECT_FALSE(IsMessageColumn(Field("Mim", sqltype::LongVarChar, 10, nullptr)));
    // The bytes outlive the row.
    Ptr<Buf> held(new BufMimeEncodedData(col->SharedBuffer()));
    // This drops the only handle to the value, so held can read on only through the blob it
    // shares.
    col = Ptr<FieldValueBase>();
    EXPECT_EQ(held->View().substr(0, 7), "From: a");
    // As a script value: the encoded message bytes, the same bytes.
    Ptr<FieldValueBase> stored(new FieldBlob(Field("MIMEbody", sqltype::LongVarChar, 0, nullptr),
                                             std::string_view("Subject: x\r\n\r\nhi\0", 17)));
    Datum msg = FieldToDatum(*stored);
    EXPECT_STREQ(msg.TypeName(), "mimeencodeddata");
    // 10 characters for "Subject: x", 4 for the line ends and 2 for "hi" make 16; the closing NUL
    // is not counted.
    EXPECT_EQ(msg.AsBuf()->Length(), 16u);
    EXPECT_EQ(msg.AsBuf()->Data(), static_cast<const char *>(stored->Data()));
    // A value without bytes is an empty buffer.
    BufMimeEncodedData empty{Ptr<Blob>()};
    EXPECT_EQ(empty.Length(), 0u);
    // Even at length 0 the pointer must not be null.
    EXPECT_NE(empty.Data(), nullptr);
}

// Here only the type code is given, and the results match those of the NULL fields in the first
// test.
TEST(DbValueTest, EmptyValuesPerType) {
    EXPECT_EQ(Describe(SqlValueToDatum(sqltype::Char)), "string:");
    EXPECT_EQ(Describe(SqlValueToDatum(sqltype::BigInt)), "string:");
    EXPECT_EQ(Describe(SqlValueToDatum(sqltype::Double)), "number:0");
    EXPECT_EQ(Describe(SqlValueToDatum(sqltype::TinyInt)), "number:0");
    EXPECT_TRUE(SqlValueToDatum(sqltype::Timestamp).IsA<DatumDateTime>());
}

}  // namespace
