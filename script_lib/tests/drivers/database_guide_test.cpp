// Every example of docs/database-scripts.md, run in order against the data
// source the guide describes: each gives what its "// gives" or "// fails:"
// comment says.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "db/db_cache.h"
#include "db/odbc_db.h"
#include "db/rrid.h"
#include "db/vdb_mgr.h"
#include "db/tests/support/query_text.h"
#include "platform/tests/temp_dir.h"
#include "script_lib/tests/run_script.h"
#include "tests/support/test_dsn.h"

namespace {

// line is where the opening fence stands in the guide, for use in failure messages; source holds
// the lines between the fences.
struct Example {
    int line = 0;
    std::string source;
};

// Only blocks opened by the exact script fence are collected. The closing fence of another kind of
// block is ignored because inBlock is false at that point.
std::vector<Example> GuideExamples() {
    std::ifstream in(VELMOR_DOCS_DIR "/database-scripts.md");
    EXPECT_TRUE(in);
    std::vector<Example> examples;
    std::string line;
    bool inBlock = false;
    for (int n = 1; std::getline(in, line); ++n) {
        if (!inBlock && line == "```script") {
            inBlock = true;
            examples.push_back({n, ""});
        } else if (inBlock && line == "```") {
            inBlock = false;
        } else if (inBlock) {
            // getline strips the line end, and it is put back because the test later searches for
            // it to find where the expected text stops.
            examples.back().source += line + "\n";
        }
    }
    return examples;
}

TEST(DatabaseGuideTest, EveryExampleGivesWhatItSays) {
    DbCacheInit cache;
    VdbMgr mgr;
    // Locals are destroyed in reverse order, so the flush guard goes before the manager and the
    // cache.
    DbCacheFlushGuard flush;
    velmor_test::MakeTestDsn("Shop");
    RRID::ForgetDatabase("Shop");
    {
        // The inner block releases this handle before the first example runs.
        Ptr<OdbcDb> db = OpenDatabase("Shop");
        for (const char *sql : {
                 "CREATE TABLE Customers (RK VARCHAR(15) PRIMARY KEY, Name VARCHAR(40), City VARCHAR(40), "
                 "Credit INTEGER)",
                 "CREATE TABLE Orders (RK VARCHAR(15) PRIMARY KEY, Customer VARCHAR(15), Amount NUMERIC(10,2))",
                 "CREATE TABLE Archive (RK VARCHAR(15) PRIMARY KEY, Name VARCHAR(40), City VARCHAR(40), "
                 "Credit INTEGER)",
                 "INSERT INTO Customers (RK, Name, City, Credit) VALUES ('C1', 'Ada', 'Oslo', 100)",
                 "INSERT INTO Customers (RK, Name, City, Credit) VALUES ('C2', 'Bert', 'Rome', 250)",
                 "INSERT INTO Customers (RK, Name, City, Credit) VALUES ('C3', 'Cleo', 'Oslo', 50)",
                 "INSERT INTO Orders (RK, Customer, Amount) VALUES ('O1', 'C1', 12.50)",
                 "INSERT INTO Orders (RK, Customer, Amount) VALUES ('O2', 'C1', 7.25)",
             })
            db->DoSql(sql);
    }
    // The file example reads credits.csv from the working folder.
    TempDir dir;
    dir.Write("credits.csv", "C1,500\nC3,70\n");
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);

    const std::vector<Example> examples = GuideExamples();
    // Without a minimum, a guide whose fences no longer match would give no examples and the loop
    // would pass without testing anything.
    EXPECT_GE(examples.size(), 8u);
    for (const Example &e : examples) {
        SCOPED_TRACE("guide line " + std::to_string(e.line));
        // rfind picks the last marker in the example. If both kinds appear, the "gives" one is
        // used.
        const size_t gives = e.source.rfind("// gives "), fails = e.source.rfind("// fails: ");
        ASSERT_TRUE(gives != std::string::npos || fails != std::string::npos) << e.source;
        const script_test::Outcome out = script_test::RunScript(e.source);
        if (gives != std::string::npos) {
            // The marker is 9 characters long. For "// gives 42" at position 0 the line end is at
            // 11, so 11 - 0 - 9 = 2 characters are taken.
            const std::string want = e.source.substr(gives + 9, e.source.find('\n', gives) - gives - 9);
            EXPECT_EQ(out.Text(), want) << e.source;
        } else {
            // The marker has 10 characters here, and the text need only occur somewhere in the
            // error, whereas a result must match in full.
            const std::string want = e.source.substr(fails + 10, e.source.find('\n', fails) - fails - 10);
            EXPECT_FALSE(out.ok) << e.source;
            EXPECT_NE(out.error.find(want), std::string::npos) << out.error;
        }
    }
    Ptr<OdbcDb> db = OpenDatabase("Shop");
    // C3 started with a credit of 50; the 70 is the figure in credits.csv, so the file example's
    // change must have reached the table.
    EXPECT_EQ(velmor_test::QueryText(*db, "SELECT Credit FROM Customers WHERE RK = 'C3'"), "70");
    ASSERT_EQ(chdir(old), 0);
    RRID::ForgetDatabase("Shop");
}

}  // namespace
