/*
 * Checks how InsertInfo stores its database name, table name and record key: the length limits,
 * the refusal of zero bytes, null arguments, and copying. The helpers Get, SetText and SetBytes
 * choose the field by a Which value, so one loop can put each field through the same steps. A
 * refused text must raise ExceptDb and leave the object as it was.
 */
#include "posting/insert_info.h"

#include <gtest/gtest.h>

#include <string>

#include "db/except_db.h"

namespace {

enum class Which { Database, Table, Key };

// Returns a std::string of its own, so a value taken before a setter call still shows the old text
// afterwards.
std::string Get(const InsertInfo &loc, Which w) {
    switch (w) {
    case Which::Database: return loc.GetDatabaseName();
    case Which::Table: return loc.GetTableName();
    case Which::Key: return loc.GetRecordKey();
    }
    return {};
}

// Passes only a pointer, so the setter has to find the length from the terminator. A text with a
// zero byte inside would arrive cut, which is why that test uses SetBytes.
void SetText(InsertInfo &loc, Which w, const std::string &s) {
    switch (w) {
    case Which::Database: loc.SetDatabaseName(s.c_str()); break;
    case Which::Table: loc.SetTableName(s.c_str()); break;
    case Which::Key: loc.SetRecordKey(s.c_str()); break;
    }
}

void SetBytes(InsertInfo &loc, Which w, std::string_view s) {
    switch (w) {
    case Which::Database: loc.SetDatabaseNameBytes(s); break;
    case Which::Table: loc.SetTableNameBytes(s); break;
    case Which::Key: loc.SetRecordKeyBytes(s); break;
    }
}

struct LengthCase {
    Which which;
    size_t length;
    bool accepted;
    const char *fieldName;
};

// The text is built on the heap at exactly its length, so ASan sees any
// read past it, and a write past a body array lands in the next one (or
// past the body), which the check of the neighbours below catches.
TEST(InsertInfo, SettersTakeUpToTheLimitAndRefuseOneMore) {
    // Each field is tried one below its limit, at it and one above: the limits are 32, 254 and 25
    // bytes.
    const LengthCase cases[] = {
        {Which::Database, 31, true, "database name"}, {Which::Database, 32, true, "database name"},
        {Which::Database, 33, false, "database name"}, {Which::Table, 253, true, "table name"},
        {Which::Table, 254, true, "table name"},       {Which::Table, 255, false, "table name"},
        {Which::Key, 24, true, "record key"},          {Which::Key, 25, true, "record key"},
        {Which::Key, 26, false, "record key"},
    };
    for (const auto &c : cases) {
        for (bool bytes : {false, true}) {
            SCOPED_TRACE(std::string(c.fieldName) + " length " + std::to_string(c.length) +
                         (bytes ? " (bytes)" : " (text)"));
            InsertInfo loc("db", "tbl", "key");
            const std::string before = Get(loc, c.which);
            std::string text(c.length, 'x');
            try {
                if (bytes)
                    SetBytes(loc, c.which, text);
                else
                    SetText(loc, c.which, text);
                // Reached only when the setter did not throw, so a refusal that fails to happen
                // shows up here.
                EXPECT_TRUE(c.accepted);
                EXPECT_EQ(Get(loc, c.which), text);
            } catch (const ExceptDb &e) {
                EXPECT_FALSE(c.accepted);
                EXPECT_EQ(e.Code(), -1);
                EXPECT_NE(e.Why().find(c.fieldName), std::string::npos) << e.Why();
                EXPECT_EQ(Get(loc, c.which), before);  // a refused text changes nothing
            }
            // The neighbours are intact whatever happened.
            if (c.which != Which::Database) {
                // The field under test is left out of these checks, as it may rightly have
                // changed.
                EXPECT_EQ(loc.GetDatabaseName(), "db");
            }
            if (c.which != Which::Table) {
                EXPECT_EQ(loc.GetTableName(), "tbl");
            }
            if (c.which != Which::Key) {
                EXPECT_EQ(loc.GetRecordKey(), "key");
            }
        }
    }
}

TEST(InsertInfo, ZeroByteInsideARangeIsRefused) {
    using namespace std::string_literals;
    for (Which w : {Which::Database, Which::Table, Which::Key}) {
        InsertInfo loc("db", "tbl", "key");
        const std::string before = Get(loc, w);
        // The s suffix keeps all eight bytes, the zero included; a plain literal converted to a
        // view would end after "Orders".
        EXPECT_THROW(SetBytes(loc, w, "Orders\0x"s), ExceptDb);
        EXPECT_EQ(Get(loc, w), before);
    }
}

TEST(InsertInfo, ConstructorRefusesLikeTheSetters) {
    EXPECT_THROW(InsertInfo(std::string(33, 'd').c_str(), nullptr, nullptr), ExceptDb);
    InsertInfo empty(nullptr, nullptr, nullptr);
    EXPECT_EQ(empty.GetDatabaseName(), "");
    EXPECT_EQ(empty.GetTableName(), "");
    EXPECT_EQ(empty.GetRecordKey(), "");
    EXPECT_EQ(empty.Flag(), 0);
}

TEST(InsertInfo, CopiesAreIndependentAndSelfAssignmentKeepsTheTexts) {
    InsertInfo original("db", "tbl", nullptr);
    original.SetFlag(7);
    InsertInfo copy(original);
    InsertInfo assigned;
    assigned = original;
    // Changed only after both copies were made, so a copy sharing storage with the original would
    // show the new key.
    original.SetRecordKey("0123456789ABCDE");
    EXPECT_EQ(copy.GetRecordKey(), "");
    EXPECT_EQ(assigned.GetRecordKey(), "");
    EXPECT_EQ(copy.GetTableName(), "tbl");
    EXPECT_EQ(copy.Flag(), 7);

    InsertInfo &self = original;
    original = self;
    EXPECT_EQ(original.GetDatabaseName(), "db");
    EXPECT_EQ(original.GetRecordKey(), "0123456789ABCDE");
}

}  // namespace
