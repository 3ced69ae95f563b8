// The private surroundings every test binary runs in: its own HOME,
// XDG_CONFIG_HOME and ODBC configuration folder, made before any test runs
// and removed at the end (kept when VELMOR_KEEP_TEST_DIR is set).
#pragma once

#include <string>

namespace velmor_test {
// The private folder of this test binary (ends without a slash).
const std::string &PrivateDir();
// The ODBC configuration folder D: odbcinst.ini with the drivers, odbc.ini
// (system DSNs) and user-odbc.ini (user DSNs).
const std::string &OdbcDir();
// The driver this run is for ("sqlite", "postgres"), or empty.
std::string Driver();
// Sets up the folders and environment; called once by the test main.
void SetUpPrivateEnvironment();
void TearDownPrivateEnvironment();
}  // namespace velmor_test
