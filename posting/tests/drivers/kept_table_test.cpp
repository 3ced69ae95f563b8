// What postings learn about a table (its catalogue spelling, its columns,
// its prepared statement) is kept by the connection while it is open, and
// learned again after a schema change through the tool or a failed change.
#include <gtest/gtest.h>

#include <string>

#include "db/field_str_value.h"
#include "db/odbc_db.h"
#include "db/odbc_handles.h"
#include "db/odbc_table.h"
#include "db/rrid.h"
#include "db/tests/support/query_text.h"
#include "db/vdb_mgr.h"
#include "posting/post_record.h"
#include "tests/support/test_dsn.h"

namespace {

// Catalogue reads of column lists, counted through the driver-manager seam.
int gColumnReads = 0;
SQLRETURN SQL_API CountingColumns(SQLHSTMT st, SQLCHAR *a, SQLSMALLINT al, SQLCHAR *b, SQLSMALLINT bl, SQLCHAR *c,
                                  SQLSMALLINT cl, SQLCHAR *d, SQLSMALLINT dl) {
    ++gColumnReads;
    return ::SQLColumns(st, a, al, b, bl, c, cl, d, dl);
}

class KeptTableTest : public testing::Test {
protected:
    void SetUp() override {
        dsn_ = velmor_test::MakeDsnForCurrentTest();
        db_ = OpenDatabase(dsn_);  // holds the connection open between postings
        RRID::ForgetDatabase(dsn_);
        db_->DoSql("CREATE TABLE Items (RK VARCHAR(15) PRIMARY KEY, Name VARCHAR(40))");
        api_ = Odbc();
        api_.Columns = &CountingColumns;
        scoped_ = std::make_unique<ScopedOdbcApi>(api_);
        gColumnReads = 0;
    }
    void TearDown() override {
        scoped_.reset();
        db_ = Ptr<OdbcDb>();
        RRID::ForgetDatabase(dsn_);
    }
    void Post(std::initializer_list<std::pair<const char *, const char *>> fields) {
        std::string text;
        AppendFieldStrValue(text, kDatabaseNameField, dsn_);
        AppendFieldStrValue(text, kTableNameField, "Items");
        for (auto [n, v] : fields)
            AppendFieldStrValue(text, n, v);
        PostInsertFromText(text.c_str(), false);
    }
    std::string Query(const std::string &sql) { return velmor_test::QueryText(*db_, sql); }

    VdbMgr mgr_;
    std::string dsn_;
    Ptr<OdbcDb> db_;
    OdbcApi api_;
    std::unique_ptr<ScopedOdbcApi> scoped_;
};

TEST_F(KeptTableTest, LearnedOncePerConnectionAndAgainAfterASchemaChange) {
    Post({{"RK", "A1"}, {"Name", "a"}});
    Post({{"RK", "A2"}, {"Name", "b"}});
    Post({{"RK", "A3"}, {"Name", "c"}});
    EXPECT_EQ(gColumnReads, 1);
    // A column added through the tool's DoSql: the next posting uses it.
    db_->DoSql("ALTER TABLE Items ADD COLUMN Qty INTEGER");
    Post({{"RK", "A4"}, {"Name", "d"}, {"Qty", "4"}});
    EXPECT_EQ(gColumnReads, 2);
    EXPECT_EQ(Query("SELECT Qty FROM Items WHERE RK = 'A4'"), "4");
    // Dropped again: a posting naming it meets the posting's own refusal.
    db_->DoSql("ALTER TABLE Items DROP COLUMN Qty");
    try {
        Post({{"RK", "A5"}, {"Qty", "5"}});
        ADD_FAILURE() << "a dropped column was posted";
    } catch (const ExceptDb &e) {
        EXPECT_NE(e.Why().find("There is no field 'Qty'"), std::string::npos) << e.Why();
    }
    // The table made anew through the tool's table object, with other columns.
    {
        ODBCTable items(db_.Get(), "Items");
        items.Drop();
        FieldList fields;
        fields.push_back(Ptr<Field>(new Field("RK", sqltype::VarChar, 15, nullptr)));
        fields.push_back(Ptr<Field>(new Field("Note", sqltype::VarChar, 40, nullptr)));
        items.Create(fields);
        items.CreateIndex("ItemsByKey", true, "RK");
    }
    gColumnReads = 0;
    Post({{"RK", "B1"}, {"Note", "n"}});
    EXPECT_EQ(gColumnReads, 1);
    EXPECT_EQ(Query("SELECT Note FROM Items WHERE RK = 'B1'"), "n");
    // A failed change lets go of what was kept; the next posting goes on.
    EXPECT_THROW(Post({{"RK", "B1"}, {"Note", "again"}}), ExceptDb);
    Post({{"RK", "B2"}, {"Note", "m"}});
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Items"), "2");
}

// What a connection keeps goes with it: a connection opened anew learns
// the table again, and nothing kept holds a closed connection.
TEST_F(KeptTableTest, GoesWithTheConnection) {
    Post({{"RK", "A1"}, {"Name", "a"}});
    db_ = Ptr<OdbcDb>();  // the last user: the connection closes
    EXPECT_EQ(Dbc::Find(dsn_) ? Dbc::Find(dsn_)->Connection() : nullptr, nullptr);
    db_ = OpenDatabase(dsn_);
    Post({{"RK", "A2"}, {"Name", "b"}});
    EXPECT_EQ(gColumnReads, 2);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Items"), "2");
}

}  // namespace
