// Dump and reload on the real drivers: lossless round trips (also from one
// driver into the other), broken records, a reload killed part way, the
// dump's temporary file, older dumps, and the two commands.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "admin/db_edit_window.h"
#include "admin/dump_reload.h"
#include "admin/scripted/scripted_window_layer.h"
#include "db/db_table.h"
#include "db/field_str_value.h"
#include "db/odbc_db.h"
#include "db/odbc_handles.h"
#include "db/rrid.h"
#include "db/sqlite_file.h"
#include "db/vdb_mgr.h"
#include "posting/fire_triggers.h"
#include "posting/post_record.h"
#include "posting/trigger_table.h"
#include "tests/support/child_process.h"
#include "tests/support/test_dsn.h"
#include "core/str_printf.h"
#include "tests/support/test_env.h"

namespace {

using namespace std::string_literals;
using Rows = std::vector<std::string>;

enum class Engine { Sqlite, Postgres };

std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}
void WriteFile(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class DumpReloadTest : public testing::Test {
protected:
    static Engine UnderTest() {
        return velmor_test::TestDriver() == "postgres" ? Engine::Postgres : Engine::Sqlite;
    }
    std::string TestName() const {
        return std::string(testing::UnitTest::GetInstance()->current_test_info()->name()).substr(0, 20);
    }
    // A DSN on a fresh, empty database of the engine; the name may be
    // given again for a fresh database under the same name.
    std::string FreshDsn(const std::string &name, Engine e, const velmor_test::DsnAttributes &extra = {}) {
        CloseAllDatabases();
        velmor_test::RemoveDsn(name);
        if (e == Engine::Sqlite)
            velmor_test::MakeSqliteDsn(name, lastFile_ = velmor_test::PrivateDir() + "/" + name +
                                                         std::to_string(serial_++) + ".db", extra);
        else
            velmor_test::MakePostgresDsn(name, velmor_test::CreatePostgresDatabase(), extra);
        RRID::ForgetDatabase(name);
        return name;
    }
    std::string Path(const std::string &file) const { return velmor_test::PrivateDir() + "/" + file; }

    static void CreateAllTypes(const std::string &dsn, Engine e) {
        OdbcDb db(dsn);
        const bool pg = e == Engine::Postgres;
        db.DoSql((std::string("CREATE TABLE AllTypes (RK VARCHAR(15)") + (pg ? " COLLATE \"C\"" : "") +
                  " PRIMARY KEY, Txt VARCHAR(80), Fix CHAR(5), Memo TEXT, I INTEGER, S SMALLINT, B BIGINT, "
                  "N NUMERIC(12,3), D " + (pg ? "DOUBLE PRECISION" : "DOUBLE") +
                  ", R REAL, Dt DATE, Tm TIME, Ts TIMESTAMP, Bin " + (pg ? "BYTEA" : "BLOB") +
                  ", Flag " + (pg ? "BOOLEAN" : "BIT") + ")")
                     .c_str());
        db.DoSql("CREATE TABLE Items (RK VARCHAR(15) PRIMARY KEY, Name VARCHAR(40), Qty INTEGER, Amount "
                 "NUMERIC(10,2), Memo VARCHAR(300))");
    }

    // Typed rows posted through the row form of posting: every type, NULLs,
    // empty texts, blanks and the bytes a record text must escape.
    static void FillAllTypes(const std::string &dsn) {
        std::string bytes;
        for (int i = 0; i < 256; ++i)
            bytes.push_back(char(i));
        std::string memo;
        for (int i = 0; i < 400; ++i)
            memo += "line " + std::to_string(i) + " & 100% +\n";
        auto text = [](const char *n, int32_t t, int32_t size, const char *v) {
            return Ptr<FieldValueBase>(new FieldString(Field(n, t, size, nullptr), v));
        };
        {
            FieldValueList row;
            row.Append(text("RK", sqltype::VarChar, 15, "R1"));
            row.Append(text("Txt", sqltype::VarChar, 80, "a&b%c+d e=f\x1b\nline2\r\t\x7f\xc3\xa9 end "));
            row.Append(text("Fix", sqltype::Char, 5, "abcde"));
            row.Append(Ptr<FieldValueBase>(new FieldString(Field("Memo", sqltype::LongVarChar, 0, nullptr), memo)));
            row.Append(Ptr<FieldValueBase>(new FieldInteger(Field("I", sqltype::Integer, 4, nullptr), INT32_MIN)));
            row.Append(Ptr<FieldValueBase>(new FieldSmallInt(Field("S", sqltype::SmallInt, 2, nullptr), short(-32768))));
            row.Append(Ptr<FieldValueBase>(new FieldBigInt(Field("B", sqltype::BigInt, 8, nullptr), INT64_MAX)));
            row.Append(text("N", sqltype::Numeric, 12, "1234.567"));
            row.Append(Ptr<FieldValueBase>(new FieldDouble(Field("D", sqltype::Double, 8, nullptr), 0.1)));
            row.Append(Ptr<FieldValueBase>(new FieldReal(Field("R", sqltype::Real, 4, nullptr), 1.25f)));
            row.Append(Ptr<FieldValueBase>(new FieldDate(Field("Dt", sqltype::Date, 0, nullptr), DATE_STRUCT{2024, 2, 29})));
            row.Append(Ptr<FieldValueBase>(new FieldTime(Field("Tm", sqltype::Time, 0, nullptr), TIME_STRUCT{23, 59, 58})));
            row.Append(Ptr<FieldValueBase>(new FieldTimestamp(Field("Ts", sqltype::Timestamp, 0, nullptr),
                                                              TIMESTAMP_STRUCT{2024, 2, 29, 12, 34, 56, 125000000})));
            row.Append(Ptr<FieldValueBase>(new FieldBlob(Field("Bin", sqltype::VarBinary, 256, nullptr), bytes)));
            InsertInfo loc(dsn.c_str(), "AllTypes", nullptr);
            PostInsertValues(row, loc, false);
        }
        // NULL in every column but the key; empty texts, an empty binary
        // value and blanks.
        PostInsertFromText(("Database=" + dsn + "&Table=AllTypes&RK=R2&").c_str(), false);
        PostInsertFromText(("Database=" + dsn + "&Table=AllTypes&RK=R3&Txt=+++&Memo=&Fix=%25%26%2B++&Bin=&Flag=1&").c_str(), false);
        PostInsertFromText(("Database=" + dsn + "&Table=AllTypes&RK=R4&Flag=0&").c_str(), false);
        PostInsertFromText(("Database=" + dsn + "&Table=Items&Name=drawn+key&Qty=3&Amount=-0.5&").c_str(), true);
    }

    // Every row of a table as name=dump-text lines, ordered by key.
    static Rows ReadRows(const std::string &dsn, const std::string &table) {
        OdbcDb db(dsn);
        Rows rows;
        RecSet rs(db, ("SELECT * FROM " + table + " ORDER BY RK").c_str());
        for (; rs.HasRow(); rs.Next()) {
            std::string line;
            for (const Ptr<FieldValueBase> &v : rs.GetRow()) {
                std::string name = v->GetField().Name();
                std::transform(name.begin(), name.end(), name.begin(), ::tolower);
                std::string value = v->IsNull() ? "<NULL>" : EscapeFieldStrValue(FieldValueDumpText(*v));
                // One number, whatever scale the engine keeps: -0.50 is -0.5.
                if (IsNumericSqlType(v->GetField().SqlType()) && value.find('.') != std::string::npos) {
                    value.erase(value.find_last_not_of('0') + 1);
                    if (value.back() == '.')
                        value.pop_back();
                }
                line += name + "=" + value + " ";
            }
            rows.push_back(line);
        }
        return rows;
    }

    // Dumps `from`, gives its name a fresh database of engine `to`, reloads.
    void RoundTrip(Engine from, Engine to) {
        const std::string dsn = FreshDsn(TestName().substr(0, 16) + (from == Engine::Sqlite ? "_sq" : "_pg"), from);
        CreateAllTypes(dsn, from);
        FillAllTypes(dsn);
        const Rows all = ReadRows(dsn, "AllTypes"), items = ReadRows(dsn, "Items");
        ASSERT_EQ(all.size(), 4u);
        ASSERT_EQ(items.size(), 1u);
        const std::string dump = Path(dsn + ".dmp");
        const DumpSummary dumped = DumpDataSource(nullptr, dsn, dump);
        EXPECT_EQ(dumped.records, 5u);

        // The records name their data source: a fresh one of another name
        // takes them once the name is changed (the driver manager may keep
        // reading a DSN's old driver for a while after it was rewritten).
        const std::string target = FreshDsn(dsn.substr(0, 18) + "_t", to);
        std::string text = ReadFile(dump);
        const std::string from = kDatabaseNameField + "="s + dsn + "&";
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
            text.replace(at, from.size(), kDatabaseNameField + "="s + target + "&");
        WriteFile(dump, text);
        CreateAllTypes(target, to);
        const ReloadSummary reloaded = ReloadDump(nullptr, dump);
        EXPECT_EQ(reloaded.posted, 5u);
        EXPECT_EQ(reloaded.failed, 0u) << ReadFile(reloaded.logPath);
        EXPECT_EQ(ReadRows(target, "AllTypes"), all);
        EXPECT_EQ(ReadRows(target, "Items"), items);
    }

    // Dumps dsn and reloads the dump into target, which takes the records
    // in place of dsn.
    ReloadSummary DumpInto(const std::string &dsn, const std::string &target) {
        const std::string dump = Path(dsn + ".dmp");
        DumpDataSource(nullptr, dsn, dump);
        std::string text = ReadFile(dump);
        const std::string from = kDatabaseNameField + "="s + dsn + "&";
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
            text.replace(at, from.size(), kDatabaseNameField + "="s + target + "&");
        WriteFile(dump, text);
        return ReloadDump(nullptr, dump);
    }

    // The rows of table in the SQLite file `copy` that differ from those of
    // `original` in storage class or in any bit (the sign of a zero too),
    // and the rows either lacks, as "key column" texts.
    static Rows SqliteDifferences(const std::string &dsn, const std::string &original, const std::string &table,
                                  const std::vector<std::string> &columns) {
        OdbcDb db(dsn);
        db.DoSql(("ATTACH DATABASE '" + original + "' AS original").c_str());
        Rows out;
        auto collect = [&](const std::string &sql, const std::string &what) {
            RecSet rs(db, sql.c_str());
            for (; rs.HasRow(); rs.Next())
                out.push_back(FieldValueDumpText(*rs.GetRow()[0]) + " " + what);
        };
        const std::string q = "\"" + table + "\"";
        collect("SELECT RK FROM original." + q + " WHERE RK NOT IN (SELECT RK FROM main." + q + ")", "missing");
        collect("SELECT RK FROM main." + q + " WHERE RK NOT IN (SELECT RK FROM original." + q + ")", "added");
        for (const std::string &c : columns) {
            const std::string a = "a.\"" + c + "\"", b = "b.\"" + c + "\"";
            collect("SELECT a.RK FROM main." + q + " a JOIN original." + q + " b ON a.RK = b.RK WHERE NOT (typeof(" + a +
                        ") = typeof(" + b + ") AND " + a + " IS " + b + " AND (typeof(" + a + ") <> 'real' OR atan2(" +
                        a + ", -1) = atan2(" + b + ", -1)) AND (typeof(" + a + ") NOT IN ('text', 'blob') OR hex(" +
                        a + ") = hex(" + b + ")))",
                    c);
        }
        db.DoSql("DETACH DATABASE original");
        return out;
    }

    VdbMgr mgr_;
    int serial_ = 0;
    std::string lastFile_;
};

// Values of every SQLite storage class, in columns of every declared type
// and of none: each comes back in its class with the same bytes.
constexpr const char *kOddTable =
    "CREATE TABLE Odd (RK VARCHAR(15) PRIMARY KEY, I INTEGER, N NUMERIC, D DATE, T TIME, Ts TIMESTAMP, "
    "R REAL, U, B BLOB, Txt VARCHAR(20), \"_Under\" VARCHAR(10))";
constexpr const char *kOddRows[] = {
    "'R1', 5000000000, 9007199254740993, '2024-02-30', '25:61:00', '2024-02-29 12:34:56.123456789+05:30', "
    "0.30000000000000004, 42, x'00ff1b0a25', 'plain', 'under'",
    "'R2', -9223372036854775808, 'abc', 'abc', 'abc', '2024-02-29T12:34:56Z', 1.7976931348623157e308, 1.5, "
    "'blob as text', '', NULL",
    "'R3', 9223372036854775807, 12345678901234567890.5, '2024-02-29', '23:59:59.999', 'later', "
    "4.9406564584124654e-324, 'text 12', 1, 'a&b%c+d e', '_'",
    "'R4', 1.5, x'41', 1e-300, -1, x'', -0.0, x'0102', 'text in a blob column', '123', NULL",
    "'R5', 'abc', 1e300, NULL, 0.5, 20240229, 2.2250738585072014e-308, 9e999, -9e999, '12', ''",
    "'R6', NULL, -0.0, 0.0, '', ' padded ', -1.7976931348623157e308, -0.0, 2.5, 'x', 'y'",
    // Texts beginning with byte 1, and doubles of six decimals or fewer
    // around the 15 digits that still have no shorter decimal.
    "'R7', '', 8999999999.999999, char(1) || 'x', char(1), '', 0.000001, 123456789.123456, x'01', "
    "char(1) || 'lead', char(1)",
    "'R8', -5, -1234.5, NULL, NULL, NULL, 5.0, -0.000001, NULL, '-12', NULL",
};
const std::vector<std::string> kOddColumns = {"I", "N", "D", "T", "Ts", "R", "U", "B", "Txt", "_Under"};

TEST_F(DumpReloadTest, RoundTripKeepsEveryValue) { RoundTrip(UnderTest(), UnderTest()); }

TEST_F(DumpReloadTest, RoundTripFromOneDriverIntoTheOther) {
    if (UnderTest() != Engine::Postgres)
        GTEST_SKIP() << "runs where both drivers are at hand: the PostgreSQL run";
    RoundTrip(Engine::Sqlite, Engine::Postgres);
    RoundTrip(Engine::Postgres, Engine::Sqlite);
}

TEST_F(DumpReloadTest, BrokenRecordsAreCountedAndNamedAndTheGoodOnesPosted) {
    const std::string dsn = FreshDsn(TestName(), UnderTest());
    CreateAllTypes(dsn, UnderTest());
    const std::string good = "Database=" + dsn + "&Table=Items&Name=ok&RK=";
    const std::string file = good + "G1&\x1b\n" +                                   // 1
                             "Table=Items&Name=b&\x1b\n" +                          // 2 no database name
                             "Database=" + dsn + "&Table=Nope&Name=c&\x1b\n" +      // 3 unknown table
                             "Database=" + dsn + "&Table=Items&Nmae=d&\x1b\n" +     // 4 unknown field
                             good + "G2&\x1b\n" +                                   // 5
                             good + "G9&Memo=" + std::string(3000, 'x') + "&\x1b\n" +  // 6 over the limit
                             good + "G3&\x1b\n" +                                   // 7
                             good + "G4&Memo=cut off he";                            // 8 truncated
    const std::string path = Path("broken.dmp");
    WriteFile(path, file);
    ScriptedWindowLayer layer;
    const ReloadSummary s = ReloadDump(&layer, path, 2000);
    EXPECT_EQ(s.posted, 3u);
    EXPECT_EQ(s.failed, 5u);
    EXPECT_EQ(ReadRows(dsn, "Items").size(), 3u);
    const std::string log = ReadFile(s.logPath);
    for (const char *expected : {"record 2 ", "database name", "record 3 ", "Nope", "record 4 ", "Nmae",
                                 "record 6 ", "longer", "record 8 ", "ends inside"})
        EXPECT_NE(log.find(expected), std::string::npos) << expected << " not in\n" << log;
    bool named = false;
    for (const std::string &line : layer.StatusLines())
        named = named || line.find("record 8 failed") != std::string::npos;
    EXPECT_TRUE(named) << "the last failure is on the status line";
    EXPECT_NE(layer.StatusLines().back().find("3 posted"), std::string::npos) << layer.StatusLines().back();
    EXPECT_NE(layer.StatusLines().back().find("5 failed"), std::string::npos);

    // A file that opens but cannot be read is no finished reload.
    ASSERT_EQ(mkdir(Path("folder.dmp").c_str(), 0700), 0);
    EXPECT_THROW(ReloadDump(&layer, Path("folder.dmp")), xmsg);
    EXPECT_NE(layer.StatusLines().back().find("stopped"), std::string::npos) << layer.StatusLines().back();
}

// Reloaded keys of this site above the target's counter: neither a
// record of the reload nor a later posting draws one of them again.
TEST_F(DumpReloadTest, KeysDrawnAfterReloadedOnesNeverRepeatThem) {
    const std::string dsn = FreshDsn(TestName(), UnderTest());
    CreateAllTypes(dsn, UnderTest());
    // The target has drawn a key of its own, so it has a low counter.
    const std::string own = PostInsertFromText(("Database=" + dsn + "&Table=Items&Name=own&").c_str(), true)
                                .GetRecordKey();
    const uint32_t site = RRID::SiteNumber();
    const std::string reloaded = RRID::Encode(site, 700, 2);
    auto blockOf = [](const std::string &key) {
        uint32_t s = 0, b = 0;
        uint16_t q = 0;
        EXPECT_TRUE(RRID::Decode(key, s, b, q)) << key;
        return b;
    };
    ASSERT_LT(blockOf(own), 700u);
    WriteFile(Path("keys.dmp"), "Database=" + dsn + "&Table=Items&RK=" + reloaded + "&Name=kept&\x1b\n" +
                                    "Database=" + dsn + "&Table=Items&Name=drawn&\x1b\n");
    const ReloadSummary s = ReloadDump(nullptr, Path("keys.dmp"));
    EXPECT_EQ(s.posted, 2u) << ReadFile(s.logPath);
    EXPECT_EQ(s.counterFailures, 0u);
    const std::string later =
        PostInsertFromText(("Database=" + dsn + "&Table=Items&Name=later&").c_str(), true).GetRecordKey();
    EXPECT_GT(blockOf(later), 700u);
    OdbcDb db(dsn);
    RecSet rs(db, "SELECT RK FROM Items WHERE Name = 'drawn'");
    ASSERT_TRUE(rs.HasRow());
    EXPECT_GT(blockOf(FieldValueDumpText(*rs.GetRow()[0])), 700u);
}

// Records without a key draw theirs from one block, as postings do: the
// reload's own keys never pass for reloaded ones that need the counter
// rebuilt, which would take a block per record.
TEST_F(DumpReloadTest, RecordsWithoutKeysShareABlock) {
    const std::string dsn = FreshDsn(TestName(), UnderTest());
    CreateAllTypes(dsn, UnderTest());
    std::string text;
    for (int i = 0; i < 5; ++i)
        text += "Database=" + dsn + "&Table=Items&Name=n" + std::to_string(i) + "&\x1b\n";
    // A reloaded key of this site between them still moves the counter above it.
    text += "Database=" + dsn + "&Table=Items&RK=" + RRID::Encode(RRID::SiteNumber(), 900, 9) + "&Name=kept&\x1b\n";
    text += "Database=" + dsn + "&Table=Items&Name=after&\x1b\n";
    WriteFile(Path("nokeys.dmp"), text);
    const ReloadSummary s = ReloadDump(nullptr, Path("nokeys.dmp"));
    EXPECT_EQ(s.posted, 7u) << ReadFile(s.logPath);
    OdbcDb db(dsn);
    RecSet rs(db, "SELECT RK, Name FROM Items ORDER BY Name");
    std::vector<uint32_t> blocks;
    uint32_t afterBlock = 0;
    for (; rs.HasRow(); rs.Next()) {
        uint32_t site = 0, block = 0;
        uint16_t sequence = 0;
        const std::string key = FieldValueDumpText(*rs.GetRow()[0]);
        ASSERT_TRUE(RRID::Decode(key, site, block, sequence)) << key;
        const std::string name = FieldValueDumpText(*rs.GetRow()[1]);
        if (name == "after")
            afterBlock = block;
        else if (name != "kept")
            blocks.push_back(block);
    }
    ASSERT_EQ(blocks.size(), 5u);
    EXPECT_EQ(std::count(blocks.begin(), blocks.end(), blocks[0]), 5) << "keys of one reload spread over blocks";
    EXPECT_GT(afterBlock, 900u);
}

TEST_F(DumpReloadTest, OlderDumpsStillReload) {
    const std::string dsn = FreshDsn(TestName(), UnderTest());
    CreateAllTypes(dsn, UnderTest());
    // Display texts: digit groups, "col=&" for NULL, raw line breaks.
    WriteFile(Path("old.dmp"), "Database=" + dsn + "&\nTable=Items&\nRK=O1&\nName=Old+name\nhere&\nQty=1,234&\n" +
                                   "Amount=1,234.57&\n\x1b\n\nDatabase=" + dsn +
                                   "&\nTable=Items&\nRK=O2&\nName=&\nQty=&\nAmount=&\n\x1b\n\n");
    const ReloadSummary s = ReloadDump(nullptr, Path("old.dmp"));
    EXPECT_EQ(s.failed, 0u) << ReadFile(s.logPath);
    const Rows rows = ReadRows(dsn, "Items");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0].find("qty=1234 "), std::string::npos) << rows[0];
    EXPECT_NE(rows[0].find("amount=1234.57 "), std::string::npos) << rows[0];
    EXPECT_NE(rows[0].find("name=Old+name%0Ahere "), std::string::npos) << rows[0];
    EXPECT_NE(rows[1].find("qty=<NULL> "), std::string::npos) << rows[1];
}

TEST_F(DumpReloadTest, AFailedDumpLeavesTheOlderDumpAndNoTemporaryFile) {
    const std::string dsn = FreshDsn(TestName(), UnderTest());
    CreateAllTypes(dsn, UnderTest());
    const std::string path = Path("kept.dmp");
    WriteFile(path, "older dump");
    EXPECT_ANY_THROW(DumpDataSource(nullptr, "NoSuchSource", path));
    EXPECT_EQ(ReadFile(path), "older dump");
    EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);
    EXPECT_ANY_THROW(DumpDataSource(nullptr, dsn, Path("no/such/folder/x.dmp")));

    DumpDataSource(nullptr, dsn, path);
    EXPECT_EQ(ReadFile(path), "");  // the tables are empty
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The reload of a test below, as a process of its own that the test kills.
TEST(ReloadChild, DISABLED_Reload) {
    if (!velmor_test::TakeOverParentEnvironment())
        GTEST_SKIP() << "runs only as a child of the test below";
    VdbMgr mgr;
    ReloadDump(nullptr, std::getenv("VELMOR_RELOAD_DUMP"));
    // Done before the kill came: waits for it, so the test's kill never
    // depends on how fast the machine posts.
    for (;;)
        ::pause();
}

// A reload killed at random moments, again and again: each time every
// record is posted whole or not at all, and a last reload completes the
// job, counting what the killed ones posted as already present.
TEST_F(DumpReloadTest, AKilledReloadLeavesEveryRecordWholeOrAbsent) {
    const std::string dsn = FreshDsn(TestName(), UnderTest());
    CreateAllTypes(dsn, UnderTest());
    constexpr int kRecords = 20000;
    constexpr int kKills = 6;
    auto memo = [](int i) { return std::string(size_t(50 + i % 200), char('a' + i % 26)); };
    std::string file;
    std::vector<size_t> recordEnds;
    for (int i = 0; i < kRecords; ++i) {
        file += "Database=" + dsn + "&Table=Items&RK=K" + std::to_string(100000 + i) + "&Name=name+" +
                std::to_string(i) + "&Qty=" + std::to_string(i) + "&Memo=" + memo(i) + "&\x1b\n";
        recordEnds.push_back(file.size());
    }
    const std::string path = Path("kill.dmp");
    WriteFile(path, file);
    CloseAllDatabases();
    auto count = [&] {
        OdbcDb db(dsn);
        RecSet rs(db, "SELECT COUNT(*) FROM Items");
        return rs.HasRow() ? std::stoi(FieldValueDumpText(*rs.GetRow()[0])) : 0;
    };
    auto expectWhole = [&](const Rows &rows) {
        for (const std::string &row : rows) {
            const size_t at = row.find("rk=K") + 4;
            const int i = std::stoi(row.substr(at, 6)) - 100000;
            const std::string expected = "rk=K" + std::to_string(100000 + i) + " name=name+" + std::to_string(i) +
                                         " qty=" + std::to_string(i) + " amount=<NULL> memo=" + memo(i) + " ";
            ASSERT_EQ(row, expected);
        }
    };

    std::random_device seed;
    const unsigned seedValue = seed();
    SCOPED_TRACE("seed " + std::to_string(seedValue));
    std::mt19937 random(seedValue);
    int before = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        // Killed once it posted a random number of records more than the
        // last one left, a random few milliseconds later. The child reloads
        // only the records up to a random point past that number, so however
        // fast it posts, the kill comes before the last record.
        const int target = before + 1 + int(random() % 2000);
        const int prefix = std::min(kRecords - 1, target + 1 + int(random() % 1000));
        const std::string part = Path("kill-part.dmp");
        WriteFile(part, file.substr(0, recordEnds[size_t(prefix - 1)]));
        const pid_t pid = velmor_test::SpawnTestChild("ReloadChild.DISABLED_Reload", {{"VELMOR_RELOAD_DUMP", part}});
        int seen = before;
        for (int waited = 0; waited < 120000 && seen < target; waited += 5) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            seen = count();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the reload ended before it was killed";
        const Rows rows = ReadRows(dsn, "Items");
        EXPECT_GE(rows.size(), size_t(target)) << "kill " << kill;
        ASSERT_LT(rows.size(), size_t(kRecords)) << "kill " << kill;
        expectWhole(rows);
        before = int(rows.size());
    }

    CloseAllDatabases();
    const ReloadSummary last = ReloadDump(nullptr, path);
    EXPECT_EQ(last.failed, 0u) << ReadFile(last.logPath);
    EXPECT_EQ(last.present, uint64_t(before));
    EXPECT_EQ(last.posted + last.present, uint64_t(kRecords));
    const Rows rows = ReadRows(dsn, "Items");
    EXPECT_EQ(rows.size(), size_t(kRecords));
    expectWhole(rows);
}

// A record that fails inside a batch (its key is there already, a trigger
// of the database raises after it wrote, a trigger of the trigger table
// runs a statement that fails, a check refuses a value) leaves no trace,
// the writes of every trigger included, and every neighbour is posted
// exactly once, its triggers fired once.
TEST_F(DumpReloadTest, ARecordFailingInsideABatchLeavesNoTraceAndItsNeighboursArePosted) {
    const std::string dsn = FreshDsn(TestName(), UnderTest());
    CreateAllTypes(dsn, UnderTest());
    {
        OdbcDb db(dsn);
        db.DoSql("CREATE TABLE Audit (RK VARCHAR(15), Note VARCHAR(40))");
        db.DoSql("CREATE TABLE Checked (RK VARCHAR(15) PRIMARY KEY, Qty INTEGER CHECK (Qty >= 0))");
        db.DoSql("CREATE TABLE Log (K VARCHAR(15), Qty INTEGER CHECK (Qty >= 0))");
        CreateTriggerTable(db);
        TriggerInfo t;
        t.id = "log";
        t.target = "Log";
        t.select = "SELECT RK, Qty FROM Items WHERE RK = $field(RK)";
        t.action = "INSERT INTO Log (K, Qty) VALUES ($field(RK), $field(Qty))";
        StoreTrigger(db, "Items", int(TriggerEvent::AfterInsert), t);
        // Every insert into Items writes an audit row; one named boom then
        // fails.
        if (UnderTest() == Engine::Postgres) {
            db.DoSql("CREATE FUNCTION audit_items() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                     "INSERT INTO Audit VALUES (NEW.RK, NEW.Name); "
                     "IF NEW.Name = 'boom' THEN RAISE EXCEPTION 'boom refused'; END IF; RETURN NEW; END $$");
            db.DoSql("CREATE TRIGGER audit AFTER INSERT ON Items FOR EACH ROW EXECUTE FUNCTION audit_items()");
        } else {
            db.DoSql("CREATE TRIGGER audit AFTER INSERT ON Items BEGIN INSERT INTO Audit VALUES (NEW.RK, NEW.Name); "
                     "SELECT RAISE(ABORT, 'boom refused') WHERE NEW.Name = 'boom'; END");
        }
    }
    constexpr int kRecords = 300, kDuplicate = 100, kTriggerFails = 150, kCheckFails = 200, kLogFails = 250;
    std::string file;
    for (int i = 1; i <= kRecords; ++i) {
        if (i == kDuplicate)
            file += "Database=" + dsn + "&Table=Items&RK=K40&Name=again&\x1b\n";
        else if (i == kTriggerFails)
            file += "Database=" + dsn + "&Table=Items&RK=K" + std::to_string(i) + "&Name=boom&\x1b\n";
        else if (i >= kCheckFails - 1 && i <= kCheckFails + 1)
            file += "Database=" + dsn + "&Table=Checked&RK=C" + std::to_string(i) +
                    "&Qty=" + (i == kCheckFails ? "-1" : "1") + "&\x1b\n";
        else
            file += "Database=" + dsn + "&Table=Items&RK=K" + std::to_string(i) + "&Name=n" + std::to_string(i) +
                    "&Qty=" + (i == kLogFails ? "-5" : "5") + "&\x1b\n";
    }
    const std::string path = Path("midbatch.dmp");
    WriteFile(path, file);
    const ReloadSummary s = ReloadDump(nullptr, path);
    const std::string log = ReadFile(s.logPath);
    EXPECT_EQ(s.posted, uint64_t(kRecords - 4)) << log;
    // Record 100 carries the key of record 40 with other values.
    EXPECT_EQ(s.present, 0u) << log;
    EXPECT_EQ(s.failed, 4u) << log;
    for (const std::string expected : {"record 100 ", "'K40' is held by a different row", "record 150 ",
                                       "boom refused", "record 200 ", "record 250 "})
        EXPECT_NE(log.find(expected), std::string::npos) << expected << " not in\n" << log;

    OdbcDb db(dsn);
    auto query = [&](const std::string &sql) {
        RecSet rs(db, sql.c_str());
        return rs.HasRow() ? FieldValueDumpText(*rs.GetRow()[0]) : std::string("<none>");
    };
    const std::string items = std::to_string(kRecords - 6);  // three in Checked, three failed
    EXPECT_EQ(query("SELECT COUNT(*) FROM Items"), items);
    EXPECT_EQ(query("SELECT Name FROM Items WHERE RK = 'K40'"), "n40");
    EXPECT_EQ(query("SELECT COUNT(*) FROM Items WHERE RK IN ('K150', 'K250')"), "0");
    // One row of each trigger for each posted record, none for the failed ones.
    EXPECT_EQ(query("SELECT COUNT(*) FROM Audit"), items);
    EXPECT_EQ(query("SELECT COUNT(DISTINCT RK) FROM Audit"), items);
    EXPECT_EQ(query("SELECT COUNT(*) FROM Audit WHERE Note IN ('boom', 'again') OR RK = 'K250'"), "0");
    EXPECT_EQ(query("SELECT COUNT(*) FROM Log"), items);
    EXPECT_EQ(query("SELECT COUNT(DISTINCT K) FROM Log"), items);
    EXPECT_EQ(query("SELECT COUNT(*) FROM Log WHERE K IN ('K150', 'K250')"), "0");
    EXPECT_EQ(query("SELECT COUNT(*) FROM Checked"), "2");
    EXPECT_EQ(query("SELECT COUNT(*) FROM Checked WHERE RK = 'C200'"), "0");
}

// The largest array of rows sent in one execution while a test runs.
namespace arrays {
SQLULEN largest = 1;
SQLRETURN SQL_API SetStmtAttr(SQLHSTMT st, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
    if (attribute == SQL_ATTR_PARAMSET_SIZE)
        largest = std::max(largest, reinterpret_cast<SQLULEN>(value));
    return ::SQLSetStmtAttr(st, attribute, value, length);
}
}  // namespace arrays

// Records of a table without triggers, whose rows go to PostgreSQL in
// arrays: one whose key an earlier record of the file took, one whose key
// the database held before, and (on PostgreSQL) a text in a number column,
// each in another array. Each is counted with its own reason, leaves no
// trace, and every neighbour is posted once.
TEST_F(DumpReloadTest, RecordsFailingAmongRowsSentTogetherMeetTheirOwnReasons) {
    const bool pg = UnderTest() == Engine::Postgres;
    const std::string dsn = FreshDsn(TestName(), UnderTest());
    CreateAllTypes(dsn, UnderTest());
    {
        OdbcDb db(dsn);
        db.DoSql("INSERT INTO Items (RK, Name) VALUES ('K2000', 'old')");
    }
    constexpr int kRecords = 700, kTakenInFile = 40, kTakenBefore = 400, kNotANumber = 650;
    std::string file;
    for (int i = 1; i <= kRecords; ++i) {
        const std::string key = i == kTakenInFile ? "K5" : i == kTakenBefore ? "K2000" : "K" + std::to_string(i);
        const std::string qty = pg && i == kNotANumber ? "abc" : std::to_string(i);
        file += "Database=" + dsn + "&Table=Items&RK=" + key + "&Name=n" + std::to_string(i) + "&Qty=" + qty +
                "&\x1b\n";
    }
    const std::string path = Path("arrays.dmp");
    WriteFile(path, file);
    OdbcApi api = Odbc();
    api.SetStmtAttr = &arrays::SetStmtAttr;
    arrays::largest = 1;
    ReloadSummary s;
    {
        ScopedOdbcApi scoped(api);
        s = ReloadDump(nullptr, path);
    }
    if (pg)
        EXPECT_GT(arrays::largest, 100u) << "the rows did not go in arrays";
    const std::string log = ReadFile(s.logPath);
    // The two taken keys hold other rows: neither record is present.
    const uint64_t failed = pg ? 3 : 2;
    EXPECT_EQ(s.present, 0u) << log;
    EXPECT_EQ(s.failed, failed) << log;
    EXPECT_EQ(s.posted, kRecords - failed) << log;
    for (const int record : {kTakenInFile, kTakenBefore})
        EXPECT_NE(log.find("record " + std::to_string(record) + " (database '" + dsn.substr(0, 20) +
                           "', table 'Items', key 'K"),
                  std::string::npos)
            << record << " not in\n" << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), std::ptrdiff_t(2 + s.present + s.failed)) << log;
    if (pg) {
        EXPECT_NE(log.find("record 650 "), std::string::npos) << log;
        EXPECT_NE(log.find("22P02"), std::string::npos) << "the failure names another reason:\n" << log;
    }
    OdbcDb db(dsn);
    auto query = [&](const std::string &sql) {
        RecSet rs(db, sql.c_str());
        return rs.HasRow() ? FieldValueDumpText(*rs.GetRow()[0]) : std::string("<none>");
    };
    EXPECT_EQ(query("SELECT COUNT(*) FROM Items"), std::to_string(s.posted + 1));
    EXPECT_EQ(query("SELECT Name FROM Items WHERE RK = 'K5'"), "n5");
    EXPECT_EQ(query("SELECT Name FROM Items WHERE RK = 'K2000'"), "old");
    EXPECT_EQ(query("SELECT COUNT(*) FROM Items WHERE RK <> 'K2000' AND Qty = CAST(SUBSTR(Name, 2) AS INTEGER)"),
              std::to_string(s.posted));
    EXPECT_EQ(query("SELECT COUNT(*) FROM Items WHERE RK = 'K650'"), pg ? "0" : "1");
}

TEST_F(DumpReloadTest, DumpAndReloadCommandsThroughTheWindowLayer) {
    const std::string dsn = FreshDsn(TestName(), UnderTest());
    CreateAllTypes(dsn, UnderTest());
    PostInsertFromText(("Database=" + dsn + "&Table=Items&RK=C1&Name=cmd&").c_str(), false);
    ScriptedWindowLayer layer;
    DbEditWindow window(layer);
    window.SetStatusTarget(&layer);
    const std::string path = Path("cmd.dmp");

    layer.CancelInput();
    window.OnDump();
    layer.AnswerInput(dsn);
    layer.CancelFile();
    window.OnDump();
    EXPECT_NE(access(path.c_str(), F_OK), 0);

    layer.AnswerInput(dsn);
    layer.AnswerFile(path);
    window.OnDump();
    std::string dumped = ReadFile(path);
    std::transform(dumped.begin(), dumped.end(), dumped.begin(), ::tolower);
    EXPECT_NE(dumped.find("rk=c1&"), std::string::npos) << dumped;

    FreshDsn(dsn, UnderTest());
    CreateAllTypes(dsn, UnderTest());
    layer.AnswerFile(path);
    window.OnReload();
    EXPECT_EQ(ReadRows(dsn, "Items").size(), 1u);
    EXPECT_TRUE(layer.Faults().empty());
    // The counts come first, so a narrow window still shows them; a clean
    // reload needs no box.
    EXPECT_EQ(layer.StatusLines().back().rfind("Reload done: 1 posted, 0 already present, 0 failed", 0), 0u)
        << layer.StatusLines().back();
    EXPECT_TRUE(layer.Messages().empty());

    // One that had failures says so in an error box too, naming the log.
    WriteFile(path, ReadFile(path) + "Database=" + dsn + "&Table=Items&RK=C2&Nmae=typo&\x1b\n");
    layer.AnswerFile(path);
    window.OnReload();
    EXPECT_EQ(layer.StatusLines().back().rfind("Reload done: 0 posted, 1 already present, 1 failed", 0), 0u)
        << layer.StatusLines().back();
    ASSERT_EQ(layer.Messages().size(), 1u);
    EXPECT_TRUE(layer.ShownItems().back().error);
    EXPECT_NE(layer.Messages()[0].find("0 posted, 1 already present, 1 failed"), std::string::npos)
        << layer.Messages()[0];
    EXPECT_NE(layer.Messages()[0].find(ReloadLogPath(path)), std::string::npos) << layer.Messages()[0];
    EXPECT_TRUE(layer.Faults().empty());
}

// A close asked for during a reload: the operator is asked, the reload
// stops after the batch it is posting, every record stored is whole, the
// log says "stopped" and a box says how far it got. Meanwhile no other
// command starts (the about box would find no answer).
TEST_F(DumpReloadTest, ACloseDuringAReloadStopsItBetweenBatchesAndSaysHowFar) {
    const std::string dsn = FreshDsn(TestName(), UnderTest());
    CreateAllTypes(dsn, UnderTest());
    constexpr int kRecords = 5000;
    std::string text;
    for (int i = 0; i < kRecords; ++i)
        text += "Database=" + dsn + "&Table=Items&RK=K" + std::to_string(i) + "&Name=n" + std::to_string(i) +
                "&Qty=" + std::to_string(i) + "&\x1b\n";
    const std::string path = Path("close.dmp");
    WriteFile(path, text);
    ScriptedWindowLayer layer;
    DbEditWindow window(layer);
    window.SetStatusTarget(&layer);
    bool asked = false;
    layer.WhileBusy([&](const std::string &status) {
        EXPECT_TRUE(window.RunCommand(int(CommandId::About)));
        if (!asked && status.find("posted") != std::string::npos) {
            asked = true;
            EXPECT_FALSE(window.CloseRequested()) << "the window closed under a running reload";
            EXPECT_FALSE(window.CloseRequested()) << "asked twice";
        }
    });
    EXPECT_TRUE(window.CloseRequested()) << "an idle window closes at once";
    layer.AnswerFile(path);
    layer.AnswerYesNo(true);
    EXPECT_TRUE(window.RunCommand(int(CommandId::Reload)));
    EXPECT_TRUE(asked);
    EXPECT_TRUE(window.ClosePending());
    EXPECT_FALSE(window.Busy());
    EXPECT_TRUE(layer.Faults().empty()) << testing::PrintToString(layer.Faults());
    ASSERT_EQ(layer.Texts(ShownKind::Question).size(), 1u);
    EXPECT_NE(layer.Texts(ShownKind::Question)[0].find("Stop it"), std::string::npos);

    OdbcDb db(dsn);
    auto count = [&](const std::string &sql) {
        RecSet rs(db, sql.c_str());
        return rs.HasRow() ? FieldValueDumpText(*rs.GetRow()[0]) : std::string("<none>");
    };
    const std::string stored = count("SELECT COUNT(*) FROM Items");
    EXPECT_LT(std::stoi(stored), kRecords);
    EXPECT_EQ(count("SELECT COUNT(*) FROM Items WHERE Qty = CAST(SUBSTR(Name, 2) AS INTEGER) AND "
                    "RK = 'K' || SUBSTR(Name, 2)"),
              stored);
    ASSERT_FALSE(layer.Messages().empty());
    EXPECT_NE(layer.Messages().back().find("stopped after"), std::string::npos) << layer.Messages().back();
    EXPECT_NE(layer.Messages().back().find(": " + stored + " posted, 0 already present, 0 failed"),
              std::string::npos)
        << layer.Messages().back();
    EXPECT_NE(ReadFile(ReloadLogPath(path)).find("Reload stopped: " + stored + " posted"), std::string::npos)
        << ReadFile(ReloadLogPath(path));
}

// The dump proposes the last file only for the data source it holds, asks
// before it replaces a file, and names the file in its outcome.
TEST_F(DumpReloadTest, TheDumpProposesItsOwnFileAndAsksBeforeReplacingOne) {
    const std::string dsn = FreshDsn(TestName(), UnderTest());
    CreateAllTypes(dsn, UnderTest());
    PostInsertFromText(("Database=" + dsn + "&Table=Items&RK=C1&Name=first&").c_str(), false);
    ScriptedWindowLayer layer;
    DbEditWindow window(layer);
    window.SetStatusTarget(&layer);
    const std::string path = Path("proposed.dmp");
    auto proposed = [&] {
        for (auto it = layer.ShownItems().rbegin(); it != layer.ShownItems().rend(); ++it)
            if (it->kind == ShownKind::FileSave)
                return it->text;
        return std::string("<no save dialog>");
    };

    layer.AnswerInput(dsn);
    layer.AnswerFile(path);
    window.OnDump();
    EXPECT_NE(layer.StatusLines().back().find("into " + path), std::string::npos) << layer.StatusLines().back();
    EXPECT_EQ(layer.StatusLines().back().rfind("Dump done: ", 0), 0u) << layer.StatusLines().back();
    const std::string first = ReadFile(path);
    ASSERT_NE(first.find("first"), std::string::npos);

    // Another data source gets a file of its own name, not the last one.
    layer.AnswerInput("OtherSource");
    layer.CancelFile();
    window.OnDump();
    EXPECT_EQ(proposed(), DefaultDumpPath("OtherSource"));

    // The same one gets the last file; replacing it is asked, NO keeps it
    // and offers the dialog again.
    PostInsertFromText(("Database=" + dsn + "&Table=Items&RK=C2&Name=second&").c_str(), false);
    layer.AnswerInput(dsn);
    layer.AnswerFile(path);
    layer.AnswerYesNo(false);
    layer.CancelFile();
    window.OnDump();
    EXPECT_EQ(proposed(), path);
    ASSERT_EQ(layer.Texts(ShownKind::Question).size(), 1u);
    EXPECT_NE(layer.Texts(ShownKind::Question)[0].find(path + " exists already"), std::string::npos);
    EXPECT_EQ(ReadFile(path), first);

    layer.AnswerInput(dsn);
    layer.AnswerFile(path);
    layer.AnswerYesNo(true);
    window.OnDump();
    EXPECT_NE(ReadFile(path).find("second"), std::string::npos);
    EXPECT_TRUE(layer.Faults().empty()) << testing::PrintToString(layer.Faults());
    EXPECT_EQ(layer.PendingAnswers(), 0u);
}

TEST_F(DumpReloadTest, EveryStorageClassComesBackAsStored) {
    if (UnderTest() != Engine::Sqlite)
        GTEST_SKIP() << "storage classes are SQLite's";
    const std::string dsn = FreshDsn(TestName(), Engine::Sqlite);
    const std::string original = lastFile_;
    {
        OdbcDb db(dsn);
        db.DoSql(kOddTable);
        for (const char *row : kOddRows)
            db.DoSql(("INSERT INTO Odd VALUES (" + std::string(row) + ")").c_str());
    }
    const std::string target = FreshDsn(dsn.substr(0, 18) + "_t", Engine::Sqlite);
    OdbcDb(target).DoSql(kOddTable);
    const ReloadSummary s = DumpInto(dsn, target);
    EXPECT_EQ(s.posted, std::size(kOddRows));
    EXPECT_EQ(s.failed, 0u) << ReadFile(s.logPath);
    EXPECT_EQ(SqliteDifferences(target, original, "Odd", kOddColumns), Rows{});
    // The dump holds plain digits of the largest double, never "inf".
    const std::string dump = ReadFile(Path(dsn + ".dmp"));
    EXPECT_NE(dump.find("R::real=179769313486231570"), std::string::npos);
    EXPECT_EQ(dump.find("inf&"), std::string::npos);
    // Short decimals in their shortest plain digits.
    for (const char *pair : {"N::real=-1234.5&", "R::real=0.000001&", "R::real=5&", "U::real=-0.000001&",
                             "U::real=123456789.123456&", "N::real=8999999999.999998&", "Txt=%01lead&"})
        EXPECT_NE(dump.find(pair), std::string::npos) << pair;
}

// Through PostgreSQL and back: what its types hold comes back as it was; a
// text that is not UTF-8 is refused there, and that record counted and named.
TEST_F(DumpReloadTest, SqliteValuesThroughPostgresAndBack) {
    if (UnderTest() != Engine::Postgres)
        GTEST_SKIP() << "runs where both drivers are at hand: the PostgreSQL run";
    const char *sqliteTable = "CREATE TABLE Trip (RK VARCHAR(15) PRIMARY KEY, Big BIGINT, F DOUBLE, N NUMERIC(30,10), "
                              "B BLOB, Txt VARCHAR(40), Stamp VARCHAR(40), \"_U\" VARCHAR(10))";
    const char *pgTable = "CREATE TABLE Trip (RK VARCHAR(15) COLLATE \"C\" PRIMARY KEY, Big BIGINT, F DOUBLE "
                          "PRECISION, N NUMERIC(30,10), B BYTEA, Txt VARCHAR(40), Stamp VARCHAR(40), \"_U\" VARCHAR(10))";
    const std::string dsn = FreshDsn(TestName(), Engine::Sqlite);
    const std::string original = lastFile_;
    {
        OdbcDb db(dsn);
        db.DoSql(sqliteTable);
        for (const char *row : {
                 "'P1', 9223372036854775807, 0.30000000000000004, 1234.567, x'00ff1b0a', 'a&b%c+d e', "
                 "'2024-02-29 12:34:56.123456+05:30', 'u'",
                 "'P2', -9223372036854775808, 1.7976931348623157e308, -0.5, x'', '', '2024-02-30', NULL",
                 "'P3', 0, 4.9406564584124654e-324, 12345678901234567890, NULL, 'caf\xc3\xa9', '', '_'",
                 "'P4', 5000000000, -0.0, NULL, x'41', CAST(x'ff41' AS TEXT), NULL, NULL",
                 "'P5', NULL, 2.2250738585072014e-308, 0, x'0102', 'x', 'y', ''",
             })
            db.DoSql(("INSERT INTO Trip VALUES (" + std::string(row) + ")").c_str());
    }
    const std::string pg = FreshDsn(dsn.substr(0, 17) + "_pg", Engine::Postgres);
    OdbcDb(pg).DoSql(pgTable);
    const ReloadSummary there = DumpInto(dsn, pg);
    EXPECT_EQ(there.posted, 4u);
    ASSERT_EQ(there.failed, 1u);
    const std::string log = ReadFile(there.logPath);
    EXPECT_NE(log.find("record 4 "), std::string::npos) << log;
    EXPECT_NE(log.find("key 'P4'"), std::string::npos) << log;

    const std::string back = FreshDsn(dsn.substr(0, 17) + "_bk", Engine::Sqlite);
    OdbcDb(back).DoSql(sqliteTable);
    const ReloadSummary home = DumpInto(pg, back);
    EXPECT_EQ(home.posted, 4u);
    EXPECT_EQ(home.failed, 0u) << ReadFile(home.logPath);
    EXPECT_EQ(SqliteDifferences(back, original, "Trip", {"Big", "F", "N", "B", "Txt", "Stamp", "_U"}),
              Rows{"P4 missing"});
}

// PostgreSQL to PostgreSQL: doubles to the bit, numerics to the digit,
// time stamps with their fraction and zone, every byte.
TEST_F(DumpReloadTest, PostgresValuesComeBackToTheBit) {
    if (UnderTest() != Engine::Postgres)
        GTEST_SKIP() << "PostgreSQL's types";
    const char *table = "CREATE TABLE Pg (RK VARCHAR(15) COLLATE \"C\" PRIMARY KEY, F DOUBLE PRECISION, R REAL, "
                        "N NUMERIC, Tz TIMESTAMPTZ, Ts TIMESTAMP, D DATE, Tm TIME, B BYTEA, T TEXT, Flag BOOLEAN, "
                        "\"_U\" TEXT)";
    const std::string dsn = FreshDsn(TestName(), Engine::Postgres);
    std::string bytes = "'\\x";
    for (int i = 0; i < 256; ++i)
        bytes += StrPrintf("%02x", i);
    bytes += "'";
    {
        OdbcDb db(dsn);
        db.DoSql(table);
        for (const std::string &row : {
                 "'Q1', 0.30000000000000004, 1.1, 123456789012345678901234567890.123456789, "
                 "'2024-02-29 12:34:56.123456+05:30', '2024-02-29 23:59:59.999999', '2024-02-29', '23:59:58.5', " +
                     bytes + ", 'a&b%c+d e\x1b\n', true, '_'",
                 std::string("'Q2', 1.7976931348623157e308, 3.4028235e38, -0.5, '1970-01-01 00:00:00+00', "
                             "'0001-01-01 00:00:00', '9999-12-31', '00:00:00', '\\x', '', false, ''"),
                 std::string("'Q3', 4.9406564584124654e-324, -0, 'NaN', 'infinity', '-infinity', 'infinity', NULL, "
                             "NULL, NULL, NULL, NULL"),
                 std::string("'Q4', '-0', 'Infinity', 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL"),
                 std::string("'Q5', '-Infinity', 1e-45, 1e-300, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL"),
             })
            db.DoSql(("INSERT INTO Pg VALUES (" + row + ")").c_str());
    }
    const std::string target = FreshDsn(dsn.substr(0, 18) + "_t", Engine::Postgres);
    OdbcDb(target).DoSql(table);
    const ReloadSummary s = DumpInto(dsn, target);
    EXPECT_EQ(s.posted, 5u);
    EXPECT_EQ(s.failed, 0u) << ReadFile(s.logPath);
    // Every value as the server's exact text: the bits of each double, the
    // instant of each time stamp in one zone.
    const char *exact = "SELECT RK, encode(float8send(F), 'hex'), encode(float4send(R), 'hex'), N::text, "
                        "extract(epoch FROM Tz)::text, Ts::text, D::text, Tm::text, encode(B, 'hex'), "
                        "encode(convert_to(T, 'UTF8'), 'hex'), Flag::text, \"_U\" FROM Pg ORDER BY RK";
    auto rows = [&](const std::string &from) {
        OdbcDb db(from);
        Rows out;
        RecSet rs(db, exact);
        for (; rs.HasRow(); rs.Next()) {
            std::string line;
            for (const Ptr<FieldValueBase> &v : rs.GetRow())
                line += (v->IsNull() ? std::string("<NULL>") : FieldValueDumpText(*v)) + " ";
            out.push_back(line);
        }
        return out;
    };
    const Rows before = rows(dsn);
    ASSERT_EQ(before.size(), 5u);
    EXPECT_EQ(rows(target), before);
}

// A window layer that lets a test act when a status line shows.
class HookedLayer : public ScriptedWindowLayer {
public:
    std::function<void(std::string_view)> onStatus;
    void ShowStatus(std::string_view text) override {
        ScriptedWindowLayer::ShowStatus(text);
        if (onStatus)
            onStatus(text);
    }
};

// A dump that cannot read every row whole fails, names table and row,
// and leaves nothing under the chosen name: an older dump there stays.
// Neither data source asks for streaming reads (the SQLite one makes no
// StepAPI, the PostgreSQL one turns UseDeclareFetch off), so the failure
// part way shows only when the dump asks for them itself: a driver that
// reads the whole table at once would fail before the first row.
TEST_F(DumpReloadTest, RowsThatEndWithAnErrorFailTheDump) {
    const std::string dsn = FreshDsn(TestName(), UnderTest(), {{"UseDeclareFetch", "0"}});
    HookedLayer layer;
    std::string failingRow;
    bool ended = false;
    {
        OdbcDb db(dsn);
        if (UnderTest() == Engine::Sqlite) {
            // The driver fails on the third row: a column computed when it
            // is read, added after the rows, finds malformed JSON there.
            db.DoSql("CREATE TABLE Gen (RK VARCHAR(15) PRIMARY KEY, A TEXT)");
            db.DoSql("INSERT INTO Gen (RK, A) VALUES ('G1', '1'), ('G2', '2'), ('G3', '{bad'), ('G4', '4')");
            db.DoSql("ALTER TABLE Gen ADD COLUMN B AS (json(A))");
            failingRow = "row 3";
        } else {
            // The server ends the dump's session part way.
            db.DoSql("CREATE TABLE Gen (RK VARCHAR(15) PRIMARY KEY, A INTEGER, B TEXT)");
            db.DoSql("INSERT INTO Gen SELECT 'G' || i, i, repeat('x', 100) FROM generate_series(1, 200000) i");
            layer.onStatus = [&](std::string_view line) {
                if (ended || line.find("Dumping table gen: row") == std::string_view::npos)
                    return;
                ended = true;
                OdbcDb(dsn).DoSql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                  "WHERE datname = current_database() AND pid <> pg_backend_pid()");
            };
            failingRow = "row ";
        }
    }
    const std::string path = Path("cut.dmp");
    WriteFile(path, "older dump");
    try {
        DumpDataSource(&layer, dsn, path);
        ADD_FAILURE() << "the dump reported success";
    } catch (const xmsg &e) {
        std::string why = e.why();
        std::transform(why.begin(), why.end(), why.begin(), ::tolower);
        EXPECT_NE(why.find("table gen"), std::string::npos) << why;
        EXPECT_NE(why.find(failingRow), std::string::npos) << why;
    }
    EXPECT_TRUE(ReadFile(path) == "older dump") << "the older dump was replaced";
    EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);
}

// A value the dump cannot carry exactly fails it with its table, row and
// column; it never becomes another value.
TEST_F(DumpReloadTest, AValueThatCannotBeCarriedExactlyFailsTheDump) {
    if (UnderTest() != Engine::Sqlite)
        GTEST_SKIP() << "a text with a zero byte is SQLite's";
    const std::string dsn = FreshDsn(TestName(), Engine::Sqlite);
    {
        OdbcDb db(dsn);
        db.DoSql("CREATE TABLE Z (RK VARCHAR(15) PRIMARY KEY, Txt TEXT)");
        db.DoSql("INSERT INTO Z VALUES ('Z1', 'fine'), ('Z2', 'cut' || char(0) || 'here')");
    }
    const std::string path = Path("zero.dmp");
    try {
        DumpDataSource(nullptr, dsn, path);
        ADD_FAILURE() << "the dump reported success";
    } catch (const xmsg &e) {
        const std::string why = e.why();
        for (const char *part : {"table Z", "row 2", "column Txt", "zero byte"})
            EXPECT_NE(why.find(part), std::string::npos) << part << " not in " << why;
    }
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

// Tables whose names hold an apostrophe or a blank, and a column whose
// name starts with '_', dump and reload whole.
TEST_F(DumpReloadTest, OddNamesDumpAndReload) {
    const bool pg = UnderTest() == Engine::Postgres;
    const std::string key = std::string("RK VARCHAR(15)") + (pg ? " COLLATE \"C\"" : "") + " PRIMARY KEY";
    const std::vector<std::string> tables = {
        "CREATE TABLE \"O'Brien\" (" + key + ", \"_Note\" VARCHAR(20), \"Last Name\" VARCHAR(20))",
        "CREATE TABLE \"First Name\" (" + key + ", \"_Note\" VARCHAR(20), Qty INTEGER)",
    };
    const std::string dsn = FreshDsn(TestName(), UnderTest());
    {
        OdbcDb db(dsn);
        for (const std::string &t : tables)
            db.DoSql(t.c_str());
        db.DoSql("INSERT INTO \"O'Brien\" (RK, \"_Note\") VALUES ('B1', 'under''score')");
        db.DoSql("INSERT INTO \"First Name\" VALUES ('F1', '_', 7)");
    }
    const std::string target = FreshDsn(dsn.substr(0, 18) + "_t", UnderTest());
    {
        OdbcDb db(target);
        for (const std::string &t : tables)
            db.DoSql(t.c_str());
    }
    const ReloadSummary s = DumpInto(dsn, target);
    EXPECT_EQ(s.posted, 2u);
    EXPECT_EQ(s.failed, 0u) << ReadFile(s.logPath);
    EXPECT_EQ(ReadRows(target, "\"O'Brien\""), Rows{"rk=B1 _note=under'score last name=<NULL> "});
    EXPECT_EQ(ReadRows(target, "\"First Name\""), Rows{"rk=F1 _note=_ qty=7 "});

    // An underscore field that names no column is left out, as posting does.
    WriteFile(Path("under.dmp"), "Database=" + target + "&Table=First+Name&RK=F2&_Note=kept&_Remark=x&\x1b\n");
    const ReloadSummary more = ReloadDump(nullptr, Path("under.dmp"));
    EXPECT_EQ(more.posted, 1u) << ReadFile(more.logPath);
    EXPECT_EQ(ReadRows(target, "\"First Name\"").back(), "rk=F2 _note=kept qty=<NULL> ");
}

// A second reload of one dump (as after a kill) tells the records already
// there apart from real failures; the log holds whole lines, one per
// failure, the outcome last; failures do not flood the status bar.
TEST_F(DumpReloadTest, ASecondReloadCountsWhatIsThereAlready) {
    const std::string dsn = FreshDsn(TestName(), UnderTest());
    CreateAllTypes(dsn, UnderTest());
    constexpr int kRecords = 1500;
    std::string text;
    for (int i = 0; i < kRecords; ++i)
        text += "Database=" + dsn + "&Table=Items&RK=S" + std::to_string(i) + "&Name=n&\x1b\n";
    // A table name with a line break: the reason that names it is one line.
    text += "Database=" + dsn + "&Table=Line%0ABreak&Name=x&\x1b\n";
    const std::string path = Path("again.dmp");
    WriteFile(path, text);
    const ReloadSummary first = ReloadDump(nullptr, path);
    EXPECT_EQ(first.posted, size_t(kRecords));
    EXPECT_EQ(first.present, 0u);
    EXPECT_EQ(first.failed, 1u);

    ::unlink(first.logPath.c_str());
    ScriptedWindowLayer layer;
    const ReloadSummary second = ReloadDump(&layer, path);
    EXPECT_EQ(second.posted, 0u);
    EXPECT_EQ(second.present, size_t(kRecords));
    EXPECT_EQ(second.failed, 1u);
    const std::string last = layer.StatusLines().back();
    EXPECT_NE(last.find("0 posted"), std::string::npos) << last;
    EXPECT_NE(last.find(std::to_string(kRecords) + " already present, 1 failed"), std::string::npos) << last;
    EXPECT_LT(layer.StatusLines().size(), 100u) << "every failure repainted the status bar";
    for (const std::string &line : layer.StatusLines())
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;

    std::istringstream log(ReadFile(second.logPath));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    // Start, one run of records present, the failure, the outcome.
    ASSERT_EQ(lines.size(), 4u) << ReadFile(second.logPath);
    EXPECT_EQ(lines.front(), "Reload of " + path);
    EXPECT_NE(lines[1].find("records 1 to 1500 (keys 'S0' to 'S1499') already present"), std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("'Line Break'"), std::string::npos) << lines[2];
    EXPECT_NE(lines.back().find("done"), std::string::npos) << lines.back();
}

// A file that is no dump at all is refused at once with one message, and
// nothing of it is posted.
TEST_F(DumpReloadTest, AFileThatIsNoDumpIsRefusedAtOnce) {
    const std::string dsn = FreshDsn(TestName(), UnderTest());
    CreateAllTypes(dsn, UnderTest());
    const std::string picture = "\x89PNG\r\n\x1a\n"s + std::string(4, '\0') + "IHDR Database=" + dsn + "&\x1b\n";
    const std::string prose = "Dear operator,\nthis is a letter & no dump.\x1b\nDatabase=" + dsn +
                              "&Table=Items&RK=L1&\x1b\n";
    for (const std::string &contents : {picture, prose}) {
        const std::string path = Path("letter.dmp");
        WriteFile(path, contents);
        ScriptedWindowLayer layer;
        try {
            ReloadDump(&layer, path);
            ADD_FAILURE() << "reloaded";
        } catch (const xmsg &e) {
            EXPECT_NE(std::string(e.why()).find("is not a dump file"), std::string::npos) << e.why();
        }
        EXPECT_NE(layer.StatusLines().back().find("stopped"), std::string::npos) << layer.StatusLines().back();
    }
    EXPECT_EQ(ReadRows(dsn, "Items").size(), 0u);
}

// The dump reads a SQLite data source's rows from its database file, and
// through the driver where it cannot: both give the same bytes for every
// value of every storage class in a column of every declared type.
constexpr const char *kEveryType[] = {
    "VARCHAR(20)", "CHAR(5)", "TEXT", "LONGVARCHAR", "INTEGER", "SMALLINT", "BIGINT", "TINYINT", "BIT",
    "BOOLEAN", "NUMERIC(12,3)", "NUMERIC", "DECIMAL(10,2)", "DOUBLE", "REAL", "FLOAT", "DATE", "TIME",
    "TIMESTAMP", "BLOB", "VARBINARY(16)", "LONGVARBINARY", "", "ODD THING(3)",
};
constexpr const char *kEveryValue[] = {
    "NULL", "0", "1", "-1", "5000000000", "9223372036854775807", "-9223372036854775808",
    // Doubles: zeros, integral ones, the extremes, 16 and 17 digits, and
    // millionths on both sides of the 15-digit line.
    "0.0", "-0.0", "5.0", "-3.0", "1.5", "0.1", "0.30000000000000004", "1e300", "1e-300",
    "4.9406564584124654e-324", "2.2250738585072014e-308", "1.7976931348623157e308", "-1.7976931348623157e308",
    "9e999", "-9e999", "0.1234567890123456", "1234567890.1234567", "8999999999.999999", "8999999999.9999995",
    "9000000000.5", "999999999.999999", "123456789.123456", "99999999.9999995", "0.000001", "-0.000001",
    "0.0000005", "12.3456785", "-1234.5",
    // Texts, numbers and dates in text, hostile bytes, no UTF-8.
    "''", "'abc'", "char(1) || 'x'", "char(1)", "'12'", "'-12'", "' 12 '", "'1e5'", "'1.5'", "'0x10'",
    "'caf\xc3\xa9'", "'a&b%c+d e=f' || char(10, 13, 9, 27, 127)", "CAST(x'ff41' AS TEXT)", "'2024-02-29'",
    "'23:59:59.999'", "'2024-02-29 12:34:56.123456789+05:30'", "'9e999'",
    // Blobs, and 100 kB of text and of bytes.
    "x''", "x'00ff1b0a25'", "x'41'", "x'01'", "replace(hex(zeroblob(50000)), '0', 'q')", "randomblob(100000)",
};

class EveryValueTest : public DumpReloadTest {
protected:
    static std::string CreateSql() {
        std::string sql = "CREATE TABLE Every (RK VARCHAR(15) PRIMARY KEY";
        for (size_t c = 0; c < std::size(kEveryType); ++c)
            sql += ", C" + std::to_string(c) + " " + kEveryType[c];
        return sql + ")";
    }
    static std::vector<std::string> Columns() {
        std::vector<std::string> out;
        for (size_t c = 0; c < std::size(kEveryType); ++c)
            out.push_back("C" + std::to_string(c));
        return out;
    }
    // A data source whose table Every holds each value in every column.
    std::string Filled() {
        const std::string dsn = FreshDsn(TestName(), Engine::Sqlite);
        OdbcDb db(dsn);
        db.DoSql(CreateSql().c_str());
        for (size_t v = 0; v < std::size(kEveryValue); ++v) {
            std::string row = "INSERT INTO Every VALUES ('V" + std::to_string(v) + "'";
            for (size_t c = 0; c < std::size(kEveryType); ++c)
                row += ", "s + kEveryValue[v];
            db.DoSql((row + ")").c_str());
        }
        return dsn;
    }
};

TEST_F(EveryValueTest, TheFileAndTheDriverGiveTheSameBytes) {
    if (UnderTest() != Engine::Sqlite)
        GTEST_SKIP() << "storage classes are SQLite's";
    const std::string dsn = Filled();
    const DumpSummary fast = DumpDataSource(nullptr, dsn, Path("file.dmp"));
    const DumpSummary slow = DumpDataSource(nullptr, dsn, Path("driver.dmp"), DumpRows::ThroughDriver);
    EXPECT_EQ(fast.tablesFromFile, 1u);
    EXPECT_EQ(slow.tablesFromFile, 0u);
    EXPECT_EQ(fast.records, std::size(kEveryValue));
    const std::string file = ReadFile(Path("file.dmp")), driver = ReadFile(Path("driver.dmp"));
    EXPECT_GT(file.size(), size_t(200'000) * std::size(kEveryType));
    if (file != driver) {
        // The first record that differs, not 5 MB of text.
        size_t at = 0;
        while (at < file.size() && at < driver.size() && file[at] == driver[at])
            ++at;
        const size_t from = file.rfind("Database=", at);
        ADD_FAILURE() << "the dumps differ at byte " << at << ":\n"
                      << file.substr(from, at - from + 80) << "\nthrough the driver:\n"
                      << driver.substr(from, at - from + 80);
    }
}

TEST_F(EveryValueTest, EveryValueComesBackInItsClassToTheBit) {
    if (UnderTest() != Engine::Sqlite)
        GTEST_SKIP() << "storage classes are SQLite's";
    const std::string dsn = Filled();
    const std::string original = lastFile_;
    const std::string target = FreshDsn(dsn.substr(0, 18) + "_t", Engine::Sqlite);
    OdbcDb(target).DoSql(CreateSql().c_str());
    const ReloadSummary s = DumpInto(dsn, target);
    EXPECT_EQ(s.posted, std::size(kEveryValue));
    EXPECT_EQ(s.failed, 0u) << ReadFile(s.logPath);
    EXPECT_EQ(SqliteDifferences(target, original, "Every", Columns()), Rows{});
}

// Texts that the type a reload posts them as would turn into other values
// come back as texts, whichever way the dump read them: in columns the
// driver describes as text though their declaration says otherwise
// (DECIMAL, BINARY), and digit groups, which the older form wrote in
// numbers. Texts the reload keeps stay unmarked.
TEST_F(DumpReloadTest, TextsThatTheColumnTypeWouldChangeComeBackAsTexts) {
    if (UnderTest() != Engine::Sqlite)
        GTEST_SKIP() << "storage classes are SQLite's";
    constexpr const char *kTable = "CREATE TABLE Grouped (RK VARCHAR(15) PRIMARY KEY, Dec DECIMAL(10,2), "
                                   "Bin BINARY(4), I INTEGER, N NUMERIC(12,3), Dt DATE, V VARCHAR(9))";
    constexpr const char *kValues[] = {"''", "'1,234'", "'-12,345.5'", "'abc'", "x'00ff'", "7", "2.5"};
    const std::string dsn = FreshDsn(TestName(), Engine::Sqlite);
    const std::string original = lastFile_;
    {
        OdbcDb db(dsn);
        db.DoSql(kTable);
        for (size_t v = 0; v < std::size(kValues); ++v) {
            std::string row = "INSERT INTO Grouped VALUES ('G" + std::to_string(v) + "'";
            for (int c = 0; c < 6; ++c)
                row += ", "s + kValues[v];
            db.DoSql((row + ")").c_str());
        }
    }
    const std::string dump = Path("grouped.dmp");
    DumpDataSource(nullptr, dsn, dump);
    DumpDataSource(nullptr, dsn, Path("driver.dmp"), DumpRows::ThroughDriver);
    const std::string text = ReadFile(dump);
    EXPECT_EQ(text, ReadFile(Path("driver.dmp")));
    for (const char *pair : {"Dec::text=&", "Bin::text=&", "I::text=&", "Dt::text=&", "V=&", "Dec::text=1,234&",
                             "Bin::text=abc&", "I::text=1,234&", "N::text=-12,345.5&", "Dt=1,234&", "V=1,234&",
                             "Dec=abc&", "I=abc&"})
        EXPECT_NE(text.find("\n"s + pair + "\n"), std::string::npos) << pair;

    const std::string target = FreshDsn(dsn.substr(0, 18) + "_t", Engine::Sqlite);
    OdbcDb(target).DoSql(kTable);
    const ReloadSummary s = DumpInto(dsn, target);
    EXPECT_EQ(s.posted, std::size(kValues));
    EXPECT_EQ(s.failed, 0u) << ReadFile(s.logPath);
    EXPECT_EQ(SqliteDifferences(target, original, "Grouped", {"Dec", "Bin", "I", "N", "Dt", "V"}), Rows{});
}

// Both ways refuse a value they cannot carry with the same words.
TEST_F(EveryValueTest, BothWaysFailAlikeOnATextWithAZeroByte) {
    if (UnderTest() != Engine::Sqlite)
        GTEST_SKIP() << "a text with a zero byte is SQLite's";
    const std::string dsn = FreshDsn(TestName(), Engine::Sqlite);
    {
        OdbcDb db(dsn);
        db.DoSql("CREATE TABLE Z (RK VARCHAR(15) PRIMARY KEY, N NUMERIC, U)");
        db.DoSql("INSERT INTO Z VALUES ('Z1', 1, 'fine'), ('Z2', 2, 'cut' || char(0) || 'here')");
    }
    std::vector<std::string> reasons;
    for (DumpRows way : {DumpRows::Fastest, DumpRows::ThroughDriver}) {
        try {
            DumpDataSource(nullptr, dsn, Path("zero.dmp"), way);
            ADD_FAILURE() << "the dump reported success";
        } catch (const xmsg &e) {
            reasons.push_back(e.why());
        }
    }
    ASSERT_EQ(reasons.size(), 2u);
    EXPECT_EQ(reasons[0], reasons[1]);
    EXPECT_NE(reasons[0].find("table Z, row 2, column U"), std::string::npos) << reasons[0];
}

// Where the connection names no database file (an in-memory database) the
// rows are read through the driver; a file that is none is never opened.
TEST_F(DumpReloadTest, WithoutADatabaseFileTheDumpReadsThroughTheDriver) {
    if (UnderTest() != Engine::Sqlite)
        GTEST_SKIP() << "SQLite's files";
    CloseAllDatabases();
    velmor_test::RemoveDsn("InMemory");
    velmor_test::MakeSqliteDsn("InMemory", ":memory:");
    // A database of no file is read through the driver; a fresh one holds
    // no table, which no dump is made of.
    try {
        DumpDataSource(nullptr, "InMemory", Path("memory.dmp"));
        ADD_FAILURE() << "a data source without a table was dumped";
    } catch (const xmsg &e) {
        EXPECT_NE(e.why().find("holds no table"), std::string::npos) << e.why();
    }
    EXPECT_NE(access(Path("memory.dmp").c_str(), F_OK), 0);

    std::string why;
    EXPECT_EQ(SqliteFile::OpenReadOnly(Path("absent.db"), 100, why), nullptr);
    EXPECT_FALSE(why.empty());
    WriteFile(Path("letter.db"), "Dear operator, this is no database at all, whatever its name says.");
    EXPECT_EQ(SqliteFile::OpenReadOnly(Path("letter.db"), 100, why), nullptr);
    EXPECT_NE(why.find("not a database"), std::string::npos) << why;
    EXPECT_EQ(ReadFile(Path("letter.db")).substr(0, 4), "Dear");
}

}  // namespace

namespace {
// A record text of table Items with the given key, name and quantity.
std::string ItemRecord(const std::string &dsn, const std::string &key, const std::string &name, int qty) {
    return "Database=" + dsn + "&Table=Items&RK=" + key + "&Name=" + name + "&Qty=" + std::to_string(qty) + "&\x1b\n";
}
int CountRows(const std::string &dsn, const std::string &sql) {
    OdbcDb db(dsn);
    RecSet rs(db, sql.c_str());
    return rs.HasRow() ? std::stoi(FieldValueDumpText(*rs.GetRow()[0])) : -1;
}
}  // namespace

// Records no dump writes are refused alone, each naming what is wrong,
// and the good records around them are posted; files that hold no
// records are refused at once.
TEST_F(DumpReloadTest, HostileRecordsFailAloneNamingWhatIsWrong) {
    const std::string dsn = FreshDsn(TestName(), UnderTest());
    CreateAllTypes(dsn, UnderTest());
    const std::string file = ItemRecord(dsn, "H1", "ok", 1) +                                  // 1
                             "Database=" + dsn + "&Table=Items&RK=H2&Name=%zz%4&\x1b\n" +       // 2 bad escape
                             "Database=" + dsn + "&Table=Items&RK=H3&Name=x%4&\x1b\n" +         // 3 cut escape
                             "Database=" + dsn + "&Table=Items&RK=H4&Name=lost+end&\n" +        // 4 no record end
                             ItemRecord(dsn, "H5", "next", 5) +                                 //   ... runs into this
                             ItemRecord(dsn, "H6", "%41%2b", 6);                                // 5 good escapes
    WriteFile(Path("hostile.dmp"), file);
    const ReloadSummary s = ReloadDump(nullptr, Path("hostile.dmp"));
    const std::string log = ReadFile(s.logPath);
    EXPECT_EQ(s.posted, 3u) << log;
    EXPECT_EQ(s.failed, 3u) << log;
    for (const char *expected : {"record 2 ", "field 'Name' holds a '%' without two hexadecimal digits", "record 3 ",
                                 "record 4 ", "runs into the next one"})
        EXPECT_NE(log.find(expected), std::string::npos) << expected << " not in\n" << log;
    EXPECT_EQ(ReadRows(dsn, "Items"),
              (Rows{"rk=H1 name=ok qty=1 amount=<NULL> memo=<NULL> ", "rk=H5 name=next qty=5 amount=<NULL> memo=<NULL> ",
                    "rk=H6 name=A%2B qty=6 amount=<NULL> memo=<NULL> "}));

    // A column named like the database field is no second record.
    {
        OdbcDb db(dsn);
        db.DoSql("CREATE TABLE Sources (RK VARCHAR(15) PRIMARY KEY, \"Database\" VARCHAR(20))");
    }
    WriteFile(Path("column.dmp"), "Database=" + dsn + "&Table=Sources&RK=S1&Database=prod&\x1b\n");
    const ReloadSummary column = ReloadDump(nullptr, Path("column.dmp"));
    EXPECT_EQ(column.posted, 1u) << ReadFile(column.logPath);
    EXPECT_EQ(CountRows(dsn, "SELECT COUNT(*) FROM Sources WHERE \"Database\" = 'prod'"), 1);

    const struct {
        const char *name;
        std::string text;
        const char *message;
    } refused[] = {
        {"empty.dmp", "", "is empty"},
        {"nul.dmp", "Database=x&Table=Items&Name=a\0b&\x1b\n"s, "it holds a NUL byte"},
    };
    for (const auto &c : refused) {
        WriteFile(Path(c.name), c.text);
        try {
            ReloadDump(nullptr, Path(c.name));
            ADD_FAILURE() << c.name << " was reloaded";
        } catch (const xmsg &e) {
            EXPECT_NE(e.why().find(c.message), std::string::npos) << e.why();
        }
    }
}

// A SQLite blob in a column of another type goes to PostgreSQL only into a
// binary column; elsewhere the record fails naming the column.
TEST_F(DumpReloadTest, BytesForAColumnOfAnotherTypeFailNamingTheColumn) {
    if (UnderTest() != Engine::Postgres)
        GTEST_SKIP() << "SQLite stores bytes in any column";
    const std::string dsn = FreshDsn(TestName(), UnderTest());
    CreateAllTypes(dsn, UnderTest());
    WriteFile(Path("blob.dmp"), "Database=" + dsn + "&Table=AllTypes&RK=B1&Ts::blob=%00%01&\x1b\n" +
                                    "Database=" + dsn + "&Table=AllTypes&RK=B2&Bin::blob=%00%01&\x1b\n");
    const ReloadSummary s = ReloadDump(nullptr, Path("blob.dmp"));
    const std::string log = ReadFile(s.logPath);
    EXPECT_EQ(s.posted, 1u) << log;
    EXPECT_EQ(s.failed, 1u) << log;
    EXPECT_NE(log.find("Column ts is of type timestamp"), std::string::npos) << log;
}

// A trigger that writes the key of every item posted into the table Log.
void StoreLogTrigger(const std::string &dsn, const char *id) {
    OdbcDb db(dsn);
    db.DoSql("CREATE TABLE Log (K VARCHAR(15))");
    CreateTriggerTable(db);
    TriggerInfo t;
    t.id = id;
    t.target = "Log";
    t.select = "SELECT RK FROM Items WHERE RK = $field(RK)";
    t.action = "INSERT INTO Log (K) VALUES ($field(RK))";
    StoreTrigger(db, "Items", int(TriggerEvent::AfterInsert), t);
}

// A dump reloaded into the database it came from: its trigger row and its
// records are counted present, so later postings fire the trigger once.
TEST_F(DumpReloadTest, ADumpReloadedIntoItsOwnDatabaseAddsNothing) {
    const std::string dsn = FreshDsn(TestName(), UnderTest());
    CreateAllTypes(dsn, UnderTest());
    StoreLogTrigger(dsn, "log");
    ClearTriggerCache();
    PostInsertFromText(("Database=" + dsn + "&Table=Items&Name=first&").c_str(), true);
    const std::string dump = Path("own.dmp");
    DumpDataSource(nullptr, dsn, dump);
    for (int run = 0; run < 2; ++run) {
        const ReloadSummary s = ReloadDump(nullptr, dump);
        // The log row has no key: it cannot be told from a new one.
        EXPECT_EQ(s.posted, 1u) << ReadFile(s.logPath);
        EXPECT_EQ(s.failed, 0u) << ReadFile(s.logPath);
        EXPECT_EQ(s.present, 2u) << ReadFile(s.logPath);  // the trigger row and the item
    }
    EXPECT_EQ(CountRows(dsn, "SELECT COUNT(*) FROM VelmorTriggers"), 1);
    ClearTriggerCache();
    const std::string later =
        PostInsertFromText(("Database=" + dsn + "&Table=Items&Name=later&").c_str(), true).GetRecordKey();
    EXPECT_EQ(CountRows(dsn, "SELECT COUNT(*) FROM Log WHERE K = '" + later + "'"), 1) << "the trigger fired twice";
    // A stored trigger row with a condition the dumped one lacks is another row.
    OdbcDb(dsn).DoSql("UPDATE VelmorTriggers SET ConditionText = '1 = 1'");
    const ReloadSummary third = ReloadDump(nullptr, dump);
    EXPECT_EQ(third.present, 1u) << ReadFile(third.logPath);
    EXPECT_EQ(third.posted, 2u) << ReadFile(third.logPath);
}

// An empty text is a value of a text column: a stored row that holds
// another text under the key is a different row, not the record again.
TEST_F(DumpReloadTest, AnEmptyTextAgainstAnotherStoredTextIsADifferentRow) {
    const std::string dsn = FreshDsn(TestName(), UnderTest());
    CreateAllTypes(dsn, UnderTest());
    PostInsertFromText(("Database=" + dsn + "&Table=Items&RK=E1&Name=abc&Qty=1&").c_str(), true);
    PostInsertFromText(("Database=" + dsn + "&Table=Items&RK=E2&Name=&Qty=2&").c_str(), true);
    WriteFile(Path("empty.dmp"), ItemRecord(dsn, "E1", "", 1) + ItemRecord(dsn, "E2", "", 2));
    const ReloadSummary s = ReloadDump(nullptr, Path("empty.dmp"));
    const std::string log = ReadFile(s.logPath);
    EXPECT_EQ(s.failed, 1u) << log;
    EXPECT_EQ(s.present, 1u) << log;
    EXPECT_NE(log.find("'E1' is held by a different row"), std::string::npos) << log;
}

// A trigger row far into a dump, after the reload stopped asking which
// records are stored, is still compared with the stored ones, however its
// table is spelled.
TEST_F(DumpReloadTest, ATriggerRowLateInTheDumpIsStillFoundPresent) {
    const std::string dsn = FreshDsn(TestName(), UnderTest());
    CreateAllTypes(dsn, UnderTest());
    StoreLogTrigger(dsn, "late");
    const std::string own = Path("late-own.dmp");
    DumpDataSource(nullptr, dsn, own);
    const std::string dumped = ReadFile(own);
    const std::string triggerRow = dumped.substr(0, dumped.find('\x1b') + 2);
    // The server's catalogue may spell the table in lower case.
    const std::string pair = "table=velmortriggers&";
    const auto at = std::search(triggerRow.begin(), triggerRow.end(), pair.begin(), pair.end(),
                                [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    ASSERT_NE(at, triggerRow.end()) << triggerRow;
    auto spelled = [&](const std::string &table) {
        std::string row = triggerRow;
        row.replace(size_t(at - triggerRow.begin()), pair.size(), table + "&");
        return row;
    };
    std::string file;
    for (int i = 0; i < 1500; ++i)
        file += ItemRecord(dsn, "L" + std::to_string(i), "n", i);
    file += spelled("Table=VelmorTriggers") + spelled("table=velmortriggers") + spelled("Table=Velmor%54riggers");
    WriteFile(Path("late.dmp"), file);
    ClearTriggerCache();
    const ReloadSummary s = ReloadDump(nullptr, Path("late.dmp"));
    EXPECT_EQ(s.posted, 1500u) << ReadFile(s.logPath);
    EXPECT_EQ(s.present, 3u) << ReadFile(s.logPath);
    EXPECT_EQ(CountRows(dsn, "SELECT COUNT(*) FROM VelmorTriggers"), 1);
    EXPECT_EQ(CountRows(dsn, "SELECT COUNT(*) FROM Log"), 1500) << "a trigger fires once a record";
}

// Asked to stop, the reload posts nothing more: every record is whole or
// absent, and the counts and the log say how far it got.
TEST_F(DumpReloadTest, AStopRequestEndsTheReloadWithEveryRecordWhole) {
    const std::string dsn = FreshDsn(TestName(), UnderTest());
    CreateAllTypes(dsn, UnderTest());
    std::string file;
    for (int i = 0; i < 5000; ++i)
        file += ItemRecord(dsn, "T" + std::to_string(i), "n" + std::to_string(i), i);
    WriteFile(Path("stop.dmp"), file);
    int asked = 0;
    const ReloadSummary s = ReloadDump(nullptr, Path("stop.dmp"), kMaxDumpRecordBytes, [&] { return ++asked > 2500; });
    EXPECT_TRUE(s.stopped);
    EXPECT_LT(s.posted, 5000u);
    EXPECT_EQ(CountRows(dsn, "SELECT COUNT(*) FROM Items"), int(s.posted));
    EXPECT_NE(ReadFile(s.logPath).find("stopped"), std::string::npos);
    const ReloadSummary rest = ReloadDump(nullptr, Path("stop.dmp"));
    EXPECT_FALSE(rest.stopped);
    EXPECT_EQ(rest.present, s.posted);
    EXPECT_EQ(rest.posted + rest.present, 5000u) << ReadFile(rest.logPath);
}

// A poster of the test below, as a process of its own.
TEST(ReloadPoster, DISABLED_Post) {
    if (!velmor_test::TakeOverParentEnvironment())
        GTEST_SKIP() << "runs only as a child of the test below";
    VdbMgr mgr;
    const std::string dsn = std::getenv("VELMOR_POSTER_DSN"), id = std::getenv("VELMOR_POSTER_ID");
    for (int i = 0; i < 200; ++i)
        PostInsertFromText(("Database=" + dsn + "&Table=Items&Name=poster+" + id + "&Qty=" + std::to_string(i) + "&")
                               .c_str(),
                           true);
}

// A dump reloaded while four processes post into the same table: no
// posting draws a key that a dumped record carries, every dumped record
// is stored under its key with its values, and every posting is stored.
TEST_F(DumpReloadTest, AReloadWhileOthersPostLosesNoRecord) {
    const std::string dsn = FreshDsn(TestName(), UnderTest());
    CreateAllTypes(dsn, UnderTest());
    constexpr int kRecords = 20000, kPosters = 4, kPostings = 200;
    // The keys a fresh database would hand out itself, from block 2 on.
    auto key = [](int i) { return RRID::Encode(RRID::SiteNumber(), 2 + uint32_t(i / 400), uint16_t(1 + i % 400)); };
    std::string file;
    for (int i = 0; i < kRecords; ++i)
        file += ItemRecord(dsn, key(i), "dumped+" + std::to_string(i), i);
    WriteFile(Path("busy.dmp"), file);
    CloseAllDatabases();
    std::vector<pid_t> posters;
    // The posters start once the reload has begun, as it asks whether to stop.
    const ReloadSummary s = ReloadDump(nullptr, Path("busy.dmp"), kMaxDumpRecordBytes, [&] {
        if (posters.empty())
            for (int p = 0; p < kPosters; ++p)
                posters.push_back(velmor_test::SpawnTestChild(
                    "ReloadPoster.DISABLED_Post", {{"VELMOR_POSTER_DSN", dsn}, {"VELMOR_POSTER_ID", std::to_string(p)}}));
        return false;
    });
    for (int code : velmor_test::WaitForChildren(posters, std::chrono::seconds(300)))
        EXPECT_EQ(code, 0) << "a posting failed";
    EXPECT_EQ(s.posted, uint64_t(kRecords)) << ReadFile(s.logPath);
    EXPECT_EQ(s.failed, 0u) << ReadFile(s.logPath);
    OdbcDb db(dsn);
    RecSet rs(db, "SELECT RK, Name, Qty FROM Items");
    int dumped = 0, posted = 0;
    for (; rs.HasRow(); rs.Next()) {
        const std::string name = FieldValueDumpText(*rs.GetRow()[1]);
        const int qty = std::stoi(FieldValueDumpText(*rs.GetRow()[2]));
        if (name.rfind("poster ", 0) == 0) {
            ++posted;
            continue;
        }
        ASSERT_EQ(name, "dumped " + std::to_string(qty));
        ASSERT_EQ(FieldValueDumpText(*rs.GetRow()[0]), key(qty));
        ++dumped;
    }
    EXPECT_EQ(dumped, kRecords);
    EXPECT_EQ(posted, kPosters * kPostings);
}

// A dump that finds no database file, or no table, fails and keeps the
// older dump; a dump killed before it ended leaves a temporary file that
// the next dump clears.
TEST_F(DumpReloadTest, ADumpOfNothingFailsAndKeepsTheOlderDump) {
    const std::string dsn = FreshDsn(TestName(), UnderTest());
    {
        OdbcDb db(dsn);  // the database file is made, with no table
        db.DoSql("CREATE TABLE Gone (a INTEGER)");
        db.DoSql("DROP TABLE Gone");
    }
    const std::string path = Path("nothing.dmp");
    WriteFile(path, "older dump");
    WriteFile(path + ".tmp", "left by a killed dump");
    const struct {
        const char *what;
        std::function<void()> prepare;
        const char *message;
    } cases[] = {
        {"no table", [] {}, "holds no table"},
        {"no file", [&] {
             if (UnderTest() == Engine::Sqlite) {
                 CloseAllDatabases();
                 ASSERT_EQ(::unlink(lastFile_.c_str()), 0);
             }
         },
         UnderTest() == Engine::Sqlite ? "does not exist" : "holds no table"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        try {
            DumpDataSource(nullptr, dsn, path);
            ADD_FAILURE() << "dumped";
        } catch (const xmsg &e) {
            EXPECT_NE(e.why().find(c.message), std::string::npos) << e.why();
        }
        EXPECT_EQ(ReadFile(path), "older dump");
        EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0) << "the temporary file stayed";
    }
    if (UnderTest() == Engine::Sqlite)
        EXPECT_NE(access(lastFile_.c_str(), F_OK), 0) << "the dump made an empty database file";
}

// Dates and times reach the server as the dump writes them, and its own
// conversion decides: a date before the common era stays one, a seventh
// digit of a fraction is rounded as the server rounds it, and a value the
// server refuses fails the record with the server's reason.
TEST_F(DumpReloadTest, DatesAndTimesReachTheServerAsWritten) {
    if (UnderTest() != Engine::Postgres)
        GTEST_SKIP() << "SQLite stores the texts as they are";
    const std::string dsn = FreshDsn(TestName(), UnderTest());
    CreateAllTypes(dsn, UnderTest());
    WriteFile(Path("dates.dmp"), "Database=" + dsn + "&Table=AllTypes&RK=D1&Dt=0044-03-15+BC&" +
                                     "Ts=2024-02-29+12:34:56.1234567&Tm=23:59:58.5&\x1b\n" +
                                     "Database=" + dsn + "&Table=AllTypes&RK=D2&Dt=2024-02-30&\x1b\n");
    const ReloadSummary s = ReloadDump(nullptr, Path("dates.dmp"));
    const std::string log = ReadFile(s.logPath);
    EXPECT_EQ(s.posted, 1u) << log;
    EXPECT_EQ(s.failed, 1u) << log;
    EXPECT_NE(log.find("table AllTypes, column dt: the server refuses the value"), std::string::npos) << log;
    EXPECT_NE(log.find("out of range"), std::string::npos) << log;
    OdbcDb db(dsn);
    RecSet rs(db, "SELECT CAST(Dt AS TEXT), CAST(Ts AS TEXT) FROM AllTypes WHERE RK = 'D1'");
    ASSERT_TRUE(rs.HasRow());
    EXPECT_EQ(FieldValueDumpText(*rs.GetRow()[0]), "0044-03-15 BC");
    EXPECT_EQ(FieldValueDumpText(*rs.GetRow()[1]), "2024-02-29 12:34:56.123457");
}

// Each run writes a log of its own beside the dump and keeps one older
// copy; two dumps of one base name in two folders keep their logs apart.
TEST_F(DumpReloadTest, EachReloadWritesItsOwnLogBesideTheDump) {
    const std::string dsn = FreshDsn(TestName(), UnderTest());
    CreateAllTypes(dsn, UnderTest());
    ASSERT_EQ(mkdir(Path("a").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Path("b").c_str(), 0700), 0);
    WriteFile(Path("a/same.dmp"), ItemRecord(dsn, "L1", "a", 1));
    WriteFile(Path("b/same.dmp"), ItemRecord(dsn, "L2", "b", 2));
    std::vector<std::string> logs;
    for (const char *dump : {"a/same.dmp", "b/same.dmp", "a/same.dmp", "a/same.dmp"})
        logs.push_back(ReloadDump(nullptr, Path(dump)).logPath);
    EXPECT_EQ(logs[0], Path("a/same.dmp.log"));
    EXPECT_EQ(logs[1], Path("b/same.dmp.log"));
    EXPECT_EQ(logs[3], logs[0]);
    // The last run's log alone, the run before it in the older copy.
    const std::string last = ReadFile(logs[3]), older = ReadFile(logs[3] + ".1");
    EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), 3) << last;
    EXPECT_NE(last.find("record 1 (key 'L1') already present"), std::string::npos) << last;
    EXPECT_EQ(std::count(older.begin(), older.end(), '\n'), 3) << older;
    EXPECT_EQ(access((logs[3] + ".1.1").c_str(), F_OK), -1);
    EXPECT_EQ(ReadFile(logs[1]).find("L1"), std::string::npos) << "the logs of two dumps mixed";
}
