// vscript as a user runs it: what it prints and its exit code.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/tests/temp_dir.h"
#include "tools/tests/run_vscript.h"

namespace {

TEST(Vscript, RunsAScriptAndPrintsItsResult) {
    TempDir dir;
    VscriptRun run = RunVscript({dir.Write("ok.vs", "return limit + 'x';"), "limit=30"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "returned string: 30x\n");
    // A text is printed whole, zero bytes and all.
    const std::string zero = dir.Write("zero.bin", std::string(1, '\0'));
    run = RunVscript({dir.Write("zero.vs", "return 'ab' + new FileImage('" + zero + "').Contents() + 'cd';")}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, std::string("returned string: ab\0cd\n", 23));
    run = RunVscript({dir.Write("none.vs", "var a = 1;")}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "ended without return\n");
}

TEST(Vscript, FailuresExitWithOne) {
    TempDir dir;
    const std::string compile = dir.Write("compile.vs", "var x = 1\nx = 2;");
    const std::string runtime = dir.Write("runtime.vs", "var a = 1;\rvar b = 2;\r\rreturn c;");
    // The "novalue" row reuses the script that cannot compile, yet expects 2: the variables are
    // parsed before the script is compiled, so bad usage wins.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // a part of what it says on stderr
    } cases[] = {
        {{compile}, 1, "compile error: Line 2: Syntax error: ';' expected, found name 'x'."},
        {{runtime}, 1, "error: Line 4: Unknown variable or constant: c"},
        {{dir.path()}, 1, "cannot read " + dir.path() + ": it is a folder, not a script file"},
        {{dir / "missing.vs"}, 1, "cannot read " + dir / "missing.vs" + ": No such file or directory"},
        // A read that fails part way: nothing of the file runs.
        {{"/proc/self/mem"}, 1, "cannot read /proc/self/mem: Input/output error"},
        {{compile, "novalue"}, 2, "vscript: variables"},
        {{}, 2, "usage: vscript FILE [VARIABLES]"},
    };
    for (const Case &c : cases) {
        VscriptRun run = RunVscript(c.args, dir.path());
        EXPECT_EQ(run.status, c.status) << (c.args.empty() ? "" : c.args[0]) << ": " << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        // A failed run leaves stdout empty, so whoever reads the result there cannot mistake an
        // error text for it.
        EXPECT_EQ(run.out, "");
    }
}

// The preference file is read as the tool reads it: a copy of the program
// finds velmordb.ini beside itself.
TEST(Vscript, ReadsThePreferenceFileAsTheToolDoes) {
    struct stat st {};
    if (::stat("/etc/velmordb.ini", &st) == 0)
        GTEST_SKIP() << "/etc/velmordb.ini is the preference file here";
    TempDir dir;
    const std::string program = dir / "vscript";
    std::filesystem::copy_file(VSCRIPT_PATH, program);
    dir.Write("velmordb.ini", "[Texts]\nOperator=Ann\n[Settings]\nSiteNumber=7\n");
    const std::string script =
        dir.Write("p.vs", "return PrefString('Texts', 'Operator') + ' ' + ToText(PrefInt('Settings', 'SiteNumber'));");
    VscriptRun run = RunVscript({script}, dir.path(), program);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "returned string: Ann 7\n");
    // A setting the tool refuses stops vscript as it stops the tool.
    dir.Write("velmordb.ini", "[Texts]\nOperator=" + std::string(300, 'a') + "\n");
    run = RunVscript({script}, dir.path(), program);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("vscript: preferences: The preference Operator is too long"), std::string::npos) << run.err;
}

TEST(Vscript, UnreadableFileExitsWithOne) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    TempDir dir;
    const std::string file = dir.Write("secret.vs", "return 1;");
    // With the mode unchanged the script would run and exit with 0, so the test stops here instead
    // of reporting misleading failures below.
    ASSERT_EQ(chmod(file.c_str(), 0), 0);
    VscriptRun run = RunVscript({file}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
}

}  // namespace
