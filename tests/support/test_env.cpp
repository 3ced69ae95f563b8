/*
 * Gives the test process a temporary folder of its own and points its environment at it.
 * SetUpPrivateEnvironment makes the folders, copies the driver registrations of the machine into a
 * new odbcinst.ini and only then sets the variables, because the registrations must be read under
 * the machine's own configuration. PrivateDir and OdbcDir return empty strings until it has run.
 */
#include "tests/support/test_env.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace velmor_test {
namespace {
std::string gDir;
std::string gOdbcDir;

// The driver's registration as the machine's driver manager shows it, read
// before our private ODBCSYSINI is in force.
std::string DriverSection(const char *name) {
    std::string cmd = std::string("odbcinst -q -d -n '") + name + "' 2>/dev/null";
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    // A section without a Driver line is treated as not registered. The empty result leaves that
    // driver out of the private odbcinst.ini, and setup goes on without it.
    if (out.find("Driver=") == std::string::npos)
        return {};
    return out;
}

void WriteFile(const std::string &path, const std::string &text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    if (!f)
        throw std::runtime_error("cannot write " + path);
}
}  // namespace

const std::string &PrivateDir() { return gDir; }
const std::string &OdbcDir() { return gOdbcDir; }

std::string Driver() {
    const char *d = std::getenv("VELMOR_TEST_DRIVER");
    return d ? d : "";
}

void SetUpPrivateEnvironment() {
    std::string base = std::filesystem::temp_directory_path().string() + "/velmor-test-XXXXXX";
    // mkdtemp replaces the six X's in place, so base holds the real folder name afterwards.
    if (!mkdtemp(base.data()))
        throw std::runtime_error("cannot make a private test folder");
    gDir = base;
    gOdbcDir = gDir + "/odbc";
    std::filesystem::create_directories(gOdbcDir);
    std::filesystem::create_directories(gDir + "/home/.config");

    std::string drivers = DriverSection("SQLite3");
    drivers += DriverSection("PostgreSQL ANSI");
    WriteFile(gOdbcDir + "/odbcinst.ini", drivers);
    WriteFile(gOdbcDir + "/odbc.ini", "");
    WriteFile(gOdbcDir + "/user-odbc.ini", "");

    // Child processes inherit these variables, so programs started by a test use the same private
    // folders.
    setenv("HOME", (gDir + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (gDir + "/home/.config").c_str(), 1);
    setenv("ODBCSYSINI", gOdbcDir.c_str(), 1);
    setenv("ODBCINSTINI", "odbcinst.ini", 1);
    setenv("ODBCINI", (gOdbcDir + "/user-odbc.ini").c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
}

void TearDownPrivateEnvironment() {
    if (gDir.empty() || std::getenv("VELMOR_KEEP_TEST_DIR"))
        return;
    std::error_code ec;
    // The error_code overload reports failure without throwing, so a failed clean-up does not
    // change the test result.
    std::filesystem::remove_all(gDir, ec);
}
}  // namespace velmor_test
