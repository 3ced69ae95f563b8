// A fresh database per test for the table, record-set and catalogue tests,
// with small helpers to build rows and read a query back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/db_table.h"
#include "db/odbc_db.h"
#include "db/odbc_iterator.h"
#include "db/odbc_table.h"
#include "db/vdb_mgr.h"
#include "tests/support/test_dsn.h"

// Gives each table test a database named after the running test, with short builders for fields,
// values and rows. SetUp makes the data source and then opens it, since OpenDatabase finds it by
// that name. The test body works through Db(), feeds the built values to tables or conditions, and
// reads results back as text with Rows() or One(). TearDown lets go of the database handle before
// the members are destroyed.
class TableTest : public testing::Test {
protected:
    void SetUp() override {
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        // The test name serves as the data source name, so it is cut to the permitted length. Two
        // tests whose names agree up to that length would share one data source name.
        if (name.size() > CDBC::kMaxDataSourceName)
            name.resize(CDBC::kMaxDataSourceName);
        velmor_test::MakeTestDsn(name);
        dsn_ = name;
        db_ = OpenDatabase(dsn_);
    }
    void TearDown() override { db_ = Ptr<OdbcDb>(); }

    static bool Postgres() { return velmor_test::TestDriver() == "postgres"; }
    OdbcDb &Db() { return *db_; }

    static Ptr<Field> F(const char *name, int32_t type, int32_t size = 0, const char *suffix = nullptr) {
        return Ptr<Field>(new Field(name, type, size, suffix));
    }
    static FieldList Fields(std::initializer_list<Ptr<Field>> list) {
        FieldList out;
        for (const Ptr<Field> &f : list)
            out.push_back(f);
        return out;
    }
    static Ptr<FieldValueBase> Text(const char *name, int32_t type, std::string_view text, int32_t size = 0) {
        return Ptr<FieldValueBase>(new FieldString(Field(name, type, size, nullptr), text));
    }
    // The view carries its own length, so zero bytes inside the value survive. A literal with
    // zeros in it must be passed with an explicit size.
    static Ptr<FieldValueBase> Bytes(const char *name, int32_t type, std::string_view bytes) {
        return Ptr<FieldValueBase>(new FieldBlob(Field(name, type, 0, nullptr), bytes));
    }
    template <class T>
    static Ptr<FieldValueBase> Value(const char *name, int32_t type, T v) {
        return Ptr<FieldValueBase>(new FieldValue<T>(Field(name, type, 0, nullptr), v));
    }
    // A null character pointer makes the value NULL for any SQL type; the tests use it for binary
    // columns too.
    static Ptr<FieldValueBase> Null(const char *name, int32_t type) {
        return Ptr<FieldValueBase>(new FieldString(Field(name, type, 0, nullptr), static_cast<const char *>(nullptr)));
    }

    // Every row of the query, each value as its lossless text ("<NULL>" for NULL).
    std::vector<std::vector<std::string>> Rows(const char *query, const FieldValueList *params = nullptr) {
        std::vector<std::vector<std::string>> out;
        RecSet rs(Db(), query, params);
        for (; rs.HasRow(); rs.Next()) {
            std::vector<std::string> row;
            for (const Ptr<FieldValueBase> &v : rs.GetRow())
                row.push_back(v->IsNull() ? std::string("<NULL>") : FieldValueDumpText(*v));
            out.push_back(row);
        }
        return out;
    }
    std::string One(const char *query) {
        auto rows = Rows(query);
        return rows.empty() || rows[0].empty() ? std::string("<none>") : rows[0][0];
    }

    // Declared before db_ and therefore destroyed after it, so the manager outlives the handle.
    VdbMgr mgr_;
    std::string dsn_;
    Ptr<OdbcDb> db_;
};

using Table = std::vector<std::vector<std::string>>;
