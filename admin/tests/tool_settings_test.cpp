// The configuration folder at start-up: a folder the tool cannot use is
// said on screen, not only in the trace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "admin/scripted/scripted_window_layer.h"
#include "admin/tool_settings.h"
#include "platform/tests/temp_dir.h"

namespace {

class ConfigFolderTest : public ::testing::Test {
protected:
    void SetUp() override { previous_ = std::getenv("XDG_CONFIG_HOME"); }
    void TearDown() override { setenv("XDG_CONFIG_HOME", previous_.c_str(), 1); }
    std::string previous_;
    TempDir dir_;
};

TEST_F(ConfigFolderTest, AnUnusableFolderIsShownAndAUsableOneIsMade) {
    // The layer must exist before the check runs, since CheckConfigurationFolder shows a box only
    // while a message-box sink is installed.
    ScriptedWindowLayer layer;
    dir_.Write("afile", "x");
    // The configuration home names a regular file, so no folder can be made beneath it, whatever
    // the user's permissions.
    setenv("XDG_CONFIG_HOME", (dir_ / "afile").c_str(), 1);
    EXPECT_FALSE(CheckConfigurationFolder());
    ASSERT_EQ(layer.Messages().size(), 1u);
    EXPECT_NE(layer.Messages()[0].find(dir_ / "afile"), std::string::npos) << layer.Messages()[0];
    EXPECT_NE(layer.Messages()[0].find("keeps no settings"), std::string::npos) << layer.Messages()[0];

    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    EXPECT_TRUE(CheckConfigurationFolder());
    // The count is still the one from the first check: a check that succeeds shows nothing.
    EXPECT_EQ(layer.Messages().size(), 1u);
    EXPECT_EQ(dir_.Read("afile"), "x");
}

}  // namespace
