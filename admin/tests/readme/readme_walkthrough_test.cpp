// The README's two walk-throughs, step by step in its order, through the
// commands of the main window on the scripted layer and the SQLite driver:
// what the README tells the user to do and to see must hold, so the README
// and the tool cannot drift apart. The binary runs on its own, as a fresh
// start of the tool does: nothing of another test is remembered.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "admin/create_db.h"
#include "admin/db_edit_window.h"
#include "admin/dump_reload.h"
#include "admin/sample_data_source.h"
#include "admin/schema_dialog.h"
#include "admin/scripted/scripted_window_layer.h"
#include "admin/tool_settings.h"
#include "core/win_helpers.h"
#include "db/data_source.h"
#include "db/field.h"
#include "db/odbc_db.h"
#include "db/tests/support/query_text.h"
#include "db/vdb_mgr.h"
#include "tests/support/test_dsn.h"
#include "tests/support/test_env.h"

namespace {

bool Exists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The records of a dump by table, each table's sorted.
std::map<std::string, std::vector<std::string>> RecordsByTable(const std::string &dump) {
    std::map<std::string, std::vector<std::string>> out;
    for (size_t at = 0; at < dump.size();) {
        size_t end = dump.find('\x1b', at);
        if (end == std::string::npos)
            end = dump.size();
        const std::string record = dump.substr(at, end - at);
        at = end + 1;
        const size_t table = record.find("Table=");
        if (table == std::string::npos)
            continue;
        out[record.substr(table + 6, record.find('&', table) - table - 6)].push_back(record);
    }
    for (auto &[table, records] : out)
        std::sort(records.begin(), records.end());
    return out;
}

int Item(const ScriptedDialog &d, int id, const std::string &text) {
    for (int i = 0; i < d.ItemCount(id); ++i)
        if (NameEquals(d.ItemText(id, i).substr(0, text.size()), text))
            return i;
    ADD_FAILURE() << "no item " << text << " in list " << id;
    return -1;
}

std::string LastStatusStartingWith(const ScriptedWindowLayer &layer, const std::string &prefix) {
    const auto lines = layer.StatusLines();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->rfind(prefix, 0) == 0)
            return *it;
    return "<no status line \"" + prefix + "...\">";
}

class ReadmeWalkThrough : public testing::Test {
protected:
    void SetUp() override {
        if (velmor_test::TestDriver() != "sqlite")
            GTEST_SKIP() << "the walk-throughs use the SQLite defaults";
        window_.SetStatusTarget(&layer_);
    }
    void TearDown() override {
        EXPECT_TRUE(layer_.Faults().empty()) << testing::PrintToString(layer_.Faults());
        EXPECT_EQ(layer_.PendingAnswers(), 0u);
        CloseAllDatabases();
    }

    VdbMgr manager_;
    ScriptedWindowLayer layer_;
    DbEditWindow window_{layer_};
};

// "Trying dump and reload".
TEST_F(ReadmeWalkThrough, TryingDumpAndReload) {
    // The first start registers the sample.
    ASSERT_TRUE(EnsureSampleDataSource());
    ASSERT_TRUE(OdbcDb::DataSourceExists(kSampleDsn));
    const std::string folder = UserConfigDirectory();
    ASSERT_TRUE(Exists(folder + "sample.db"));

    // 1. Dump VelmorSample, keeping the proposed file beside the sample.
    layer_.AnswerInput(kSampleDsn);
    layer_.KeepProposedFile();
    ASSERT_TRUE(window_.RunCommand(int(CommandId::Dump)));
    const std::string dump = folder + "VelmorSample.dmp";
    ASSERT_TRUE(Exists(dump)) << LastStatusStartingWith(layer_, "Dump");
    for (const char *table : {"Customers", "Products", "Orders"})
        EXPECT_NE(LastStatusStartingWith(layer_, std::string("Dumped table ") + table), "") << table;
    EXPECT_NE(LastStatusStartingWith(layer_, "Dump done: ").find(" of 3 tables of VelmorSample, into " + dump),
              std::string::npos)
        << LastStatusStartingWith(layer_, "Dump done: ");

    // 2. Reload it into the sample itself: every key is there already.
    size_t records = 0;
    for (const auto &[table, list] : RecordsByTable(ReadFile(dump)))
        records += list.size();
    ASSERT_GT(records, 0u);
    layer_.AnswerFile(dump);
    ASSERT_TRUE(window_.RunCommand(int(CommandId::Reload)));
    EXPECT_EQ(LastStatusStartingWith(layer_, "Reload done: "),
              LastStatusStartingWith(layer_, "Reload done: 0 posted, " + std::to_string(records) +
                                                 " already present, 0 failed"));
    // The reload log lies beside the dump.
    const std::string log = ReloadLogPath(dump);
    EXPECT_EQ(log, folder + "VelmorSample.dmp.log");
    EXPECT_TRUE(Exists(log));
    EXPECT_TRUE(layer_.Messages().empty()) << "nothing failed: no box";
}

// "Creating a database, dumping it and reloading it".
TEST_F(ReadmeWalkThrough, CreatingADatabaseDumpingItAndReloadingIt) {
    const std::string folder = UserConfigDirectory() + "databases";
    ASSERT_FALSE(Exists(folder));

    // 1. Create database with what the dialog proposes; YES to the folder.
    layer_.ScriptDialog(int(DialogId::CreateDb), [&](ScriptedDialog &d) {
        EXPECT_EQ(d.GetText(kCreateDbDriver), kSqliteDriverName);
        EXPECT_EQ(d.GetText(kCreateDbDirectory), folder);
        EXPECT_EQ(d.GetText(kCreateDbFile), "shop.db");
        EXPECT_EQ(d.GetText(kCreateDbDataSource), "VelmorShop");
        const std::string schema = d.GetText(kCreateDbSchemaFile);
        EXPECT_EQ(schema.substr(schema.size() - std::min(schema.size(), size_t(21))), "schemas/sample.schema");
        EXPECT_TRUE(d.PressOk());
    });
    layer_.AnswerYesNo(true);
    ASSERT_TRUE(window_.RunCommand(int(CommandId::CreateDb)));
    ASSERT_FALSE(layer_.Messages().empty());
    const std::string created = layer_.Messages().back();
    EXPECT_NE(created.find("VelmorShop"), std::string::npos) << created;
    EXPECT_TRUE(created.find("system data source") != std::string::npos ||
                created.find("user data source") != std::string::npos)
        << created;
    ASSERT_TRUE(OdbcDb::DataSourceExists("VelmorShop"));

    // 2. Edit schema shows the tables, fields and indexes.
    layer_.ScriptDialog(int(DialogId::EditDb), [](ScriptedDialog &d) {
        d.Choose(kEditDbDataSource, Item(d, kEditDbDataSource, "VelmorShop"));
        d.Choose(kEditDbTables, Item(d, kEditDbTables, "Customers"));
        d.Choose(kEditDbIndexes, Item(d, kEditDbIndexes, "CustomersByCity"));
        ASSERT_GE(d.ItemCount(kEditDbIndexColumns), 1);
        EXPECT_EQ(d.ItemText(kEditDbIndexColumns, 0), std::string("City") + kSortDescendingText);
        d.PressOk();
    });
    ASSERT_TRUE(window_.RunCommand(int(CommandId::EditDb)));

    // 3. Dump VelmorShop into the proposed VelmorShop.dmp.
    layer_.AnswerInput("VelmorShop");
    layer_.KeepProposedFile();
    ASSERT_TRUE(window_.RunCommand(int(CommandId::Dump)));
    const std::string dump = DefaultDumpPath("VelmorShop");
    EXPECT_EQ(dump.substr(dump.rfind('/') + 1), "VelmorShop.dmp");
    ASSERT_TRUE(Exists(dump));
    const auto dumped = RecordsByTable(ReadFile(dump));
    ASSERT_EQ(dumped.count("VelmorTriggers"), 1u);

    // 4. Empty it: Delete rows (YES) in each table.
    const std::vector<std::string> tables{"Customers", "Orders", "OrderLog", "VelmorTriggers"};
    layer_.ScriptDialog(int(DialogId::EditDb), [&](ScriptedDialog &d) {
        d.Choose(kEditDbDataSource, Item(d, kEditDbDataSource, "VelmorShop"));
        for (const std::string &table : tables) {
            d.Choose(kEditDbTables, Item(d, kEditDbTables, table));
            d.Click(kEditDbDeleteRows);
        }
        d.PressOk();
    });
    for (size_t i = 0; i < tables.size(); ++i)
        layer_.AnswerYesNo(true);
    ASSERT_TRUE(window_.RunCommand(int(CommandId::EditDb)));
    {
        OdbcDb db("VelmorShop");
        for (const std::string &table : tables)
            EXPECT_EQ(velmor_test::QueryText(db, "SELECT COUNT(*) FROM " + table), "0") << table;
    }

    // 5. Reload the dump: every record comes back with its key, and a
    // second dump lists the same records (the order log one row more for
    // each order its trigger met again).
    layer_.AnswerFile(dump);
    ASSERT_TRUE(window_.RunCommand(int(CommandId::Reload)));
    EXPECT_NE(LastStatusStartingWith(layer_, "Reload done: ").find(" 0 already present, 0 failed"),
              std::string::npos)
        << LastStatusStartingWith(layer_, "Reload done: ");
    const std::string second = UserConfigDirectory() + "second.dmp";
    layer_.AnswerInput("VelmorShop");
    layer_.AnswerFile(second);
    ASSERT_TRUE(window_.RunCommand(int(CommandId::Dump)));
    auto again = RecordsByTable(ReadFile(second));
    const size_t orders = dumped.count("Orders") ? dumped.at("Orders").size() : 0;
    const size_t logRows = dumped.count("OrderLog") ? dumped.at("OrderLog").size() : 0;
    EXPECT_EQ(again.count("OrderLog") ? again.at("OrderLog").size() : 0, logRows + orders);
    again.erase("OrderLog");
    auto expected = dumped;
    expected.erase("OrderLog");
    EXPECT_EQ(again, expected);
}
}  // namespace
