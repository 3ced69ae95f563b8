// Main of every test binary: runs the tests inside a private environment.
#include <gtest/gtest.h>

#include "tests/support/test_dsn.h"
#include "tests/support/test_env.h"

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    velmor_test::SetUpPrivateEnvironment();
    int rc = RUN_ALL_TESTS();
    velmor_test::DropTestDatabases();
    velmor_test::TearDownPrivateEnvironment();
    return rc;
}
