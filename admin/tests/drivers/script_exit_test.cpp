// The tool's start-up and shutdown around a script that used the database
// cache: the cached database lets go of its connection before the
// connection registry goes, with no assertion and nothing left behind
// (the sanitizer build checks the leaks).
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "admin/owl_main.h"
#include "core/user_pref.h"
#include "db/db_cache.h"
#include "db/vdb_mgr.h"
#include "platform/tests/temp_dir.h"
#include "script/script.h"
#include "script/script_context.h"
#include "script/url_arg_list.h"
#include "tests/support/test_dsn.h"
#include "trace_net/trace.h"

namespace {

TEST(ScriptExitTest, ExitAfterScriptsUsedTheCacheIsClean) {
    TempDir dir;
    UserPref::SetLookupPaths(dir / "absent.ini", dir.path());
    UserPref::ResetForTesting();
    velmor_test::MakeTestDsn("ExitDsn");
    std::string result;
    const auto run = [&](int, char *[]) {
        VdbContext context(Ptr<URLArgList>(new URLArgList()));
        Script script;
        std::istringstream source(
            "var d = new Db('ExitDsn'); d.DoSql('CREATE TABLE Exits (RK VARCHAR(15), N INTEGER)');"
            "var m = new FieldMap(); m.Set('N', 4); m.InsertRecord('ExitDsn', 'Exits');"
            "var q = new Query('exitdsn', 'SELECT N FROM Exits'); return q.RowMap().Get('N');");
        Script::Compile(script, *context.GetFnTbl(), source);
        Datum value;
        Script::Execute(script, context, value);
        result = value.Text();
        EXPECT_TRUE(DbCache::Running());
        EXPECT_NE(Dbc::Find("ExitDsn"), nullptr);
        return 0;
    };
    char arg0[] = "velmordb";
    char *argv[] = {arg0, nullptr};
    EXPECT_EQ(OwlMainWithRun(1, argv, run), 0);
    EXPECT_EQ(result, "4");
    EXPECT_FALSE(DbCache::Running());
    EXPECT_FALSE(VdbMgr::Running());
    UserPref::ResetForTesting();
    UserPref::SetLookupPaths(user_pref::kFixedPath, "");
    TraceResetForTesting();
}

}  // namespace
