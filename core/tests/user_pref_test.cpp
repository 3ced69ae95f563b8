/*
 * Checks how preferences are located, read and turned into trace decisions, by writing small INI
 * files into a temporary directory and comparing what comes back. The fixture points the file
 * lookup at that directory and resets the process-wide state around a test, since settings and log
 * flags would otherwise carry over into the next one. Load is the usual path: write the file,
 * forget the old state, run Init. Expected failures go through ErrorOf, which turns a thrown xmsg
 * into text to search.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "core/user_pref.h"
#include "core/win_helpers.h"
#include "platform/tests/temp_dir.h"
#include "platform/xmsg.h"

namespace {
class UserPrefTest : public ::testing::Test {
protected:
    // The fixed path names a file that is absent, so a preference file installed on the machine is
    // not read and the lookup falls through to the temporary directory. The reset keeps these two
    // paths.
    void SetUp() override {
        UserPref::SetLookupPaths(dir_ / "absent.ini", dir_.path());
        UserPref::ResetForTesting();
    }
    void TearDown() override {
        UserPref::ResetForTesting();
        UserPref::SetLookupPaths(user_pref::kFixedPath, "");
    }
    // Init throws while log flags are loaded, so the reset has to come before it; this is what
    // lets one test load several files in turn.
    void Load(const std::string &ini, const char *prefix = "App") {
        dir_.Write("velmordb.ini", ini);
        UserPref::ResetForTesting();
        UserPref::Init(prefix);
    }
    TempDir dir_;
};

// Gives the text of the xmsg that f throws, or a fixed text when it returns normally. Other
// exception types pass through and fail the test.
std::string ErrorOf(const std::function<void()> &f) {
    try {
        f();
    } catch (const xmsg &e) {
        return e.why();
    }
    return "no error";
}
}  // namespace

TEST_F(UserPrefTest, FindsFixedPathElseFileBesideProgram) {
    EXPECT_EQ(UserPref::IniFilePath(), dir_ / "velmordb.ini");
    std::string fixed = dir_.Write("fixed.ini", "[Log]\n");
    UserPref::SetLookupPaths(fixed, dir_.path());
    EXPECT_EQ(UserPref::IniFilePath(), fixed);
    mkdir((dir_ / "dir.ini").c_str(), 0755);
    UserPref::SetLookupPaths(dir_ / "dir.ini", dir_.path());  // a folder is no preference file
    EXPECT_EQ(UserPref::IniFilePath(), dir_ / "velmordb.ini");
    UserPref::SetLookupPaths(dir_ / "absent.ini", "");
    EXPECT_EQ(UserPref::IniFilePath(), ProgramDirectory() + "velmordb.ini");
}

TEST_F(UserPrefTest, ReadsSettingsAndBuildsDirectories) {
    // The base directory lacks its separator and gets one. The log directory has one already, and
    // the blanks round its value are dropped before the ending is looked at, so it is not doubled.
    Load("[Settings]\nBaseDirectory=/srv/base\n[Log]\nLogDirectory = logs/ \nTraceHost=10.0.0.5\n");
    EXPECT_EQ(UserPref::BaseDirectory(), "/srv/base/");
    EXPECT_EQ(UserPref::LogDirectory(), "logs/");
    EXPECT_EQ(UserPref::TraceHost(), "10.0.0.5");
    EXPECT_EQ(UserPref::KeyPrefix(), "App");
    EXPECT_EQ(UserPref::PreferenceFile(), dir_ / "velmordb.ini");
}

TEST_F(UserPrefTest, MissingFileGivesDefaultsAndLoggingOff) {
    UserPref::Init("App");
    EXPECT_EQ(UserPref::BaseDirectory(), "");
    EXPECT_EQ(UserPref::LogDirectory(), "trace/");
    EXPECT_FALSE(UserPref::TraceToFileOn());
    EXPECT_FALSE(UserPref::TraceToHostOn());
    EXPECT_FALSE(UserPref::LoggingEnabled());
    EXPECT_EQ(UserPref::LogMode(), user_pref::kLogModeEachFlag);
    EXPECT_EQ(UserPref::LogFlagBits("Level"), 0u);
}

TEST_F(UserPrefTest, LogFlagBitsByModeAndSwitches) {
    // Only the mode line and the file switch vary. With All and the switch on, even a flag that is
    // not in the file has all bits; with the switch off, All gives 0 because the switches are
    // asked first. Each is neither of the two mode words and so behaves like a missing mode line.
    struct Case {
        const char *modeLine;  // empty: no mode key
        bool fileSwitch;
        uint32_t level, word, absent;
    } cases[] = {
        {"AppLogMode=Off", true, 0, 0, 0},
        {"applogmode = off", true, 0, 0, 0},
        {"AppLogMode=All", true, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
        {"AppLogMode=ALL", false, 0, 0, 0},
        {"AppLogMode=Each", true, 12, 1, 0},
        {"", true, 12, 1, 0},
        {"", false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        std::string ini = std::string("[Log]\n") + c.modeLine + "\nAppToFile=" + (c.fileSwitch ? "1" : "0") +
                          "\nAppLevel=12\nAppWord=Yes\n";
        Load(ini);
        EXPECT_EQ(UserPref::LogFlagBits("Level"), c.level) << ini;
        EXPECT_EQ(UserPref::LogFlagBits("word"), c.word) << ini;
        EXPECT_EQ(UserPref::LogFlagBits("Absent"), c.absent) << ini;
        EXPECT_EQ(UserPref::IsLogFlagSet("Level"), c.level != 0) << ini;
        EXPECT_EQ(UserPref::TraceToFileOn(), c.fileSwitch) << ini;  // the switches ignore the mode
    }
}

TEST_F(UserPrefTest, LogKeysNeedThePrefixAndAFlagName) {
    // App alone leaves an empty flag name and is dropped, OtherLevel lacks the prefix, and
    // appLEVEL matches it despite its case. AppHuge first saturates to the largest 64-bit number
    // in ParseBool and is then clamped to 0xFFFFFFFF.
    Load("[Log]\nAppToHost=on\nApp=5\nOtherLevel=7\nappLEVEL= 3 \nAppNoValue\nAppBits=4294967295\nAppHuge=99999999999999999999\n");
    EXPECT_TRUE(UserPref::TraceToHostOn());
    EXPECT_EQ(UserPref::LookupLogFlag(""), 0u);
    EXPECT_EQ(UserPref::LookupLogFlag("OtherLevel"), 0u);
    EXPECT_EQ(UserPref::LookupLogFlag("Level"), 3u);
    EXPECT_EQ(UserPref::LookupLogFlag("NoValue"), 0u);
    EXPECT_EQ(UserPref::LookupLogFlag("Bits"), 0xFFFFFFFFu);
    EXPECT_EQ(UserPref::LookupLogFlag("huge"), 0xFFFFFFFFu);
    UserPref::ReleaseLogFlags();
    EXPECT_EQ(UserPref::LookupLogFlag("Level"), 0u);  // asked again during shutdown
    // The host switch is still on after the release, so this call gets past LoggingEnabled and
    // ends at the absent map.
    EXPECT_EQ(UserPref::LogFlagBits("Level"), 0u);
}

// A value beyond 32 bits keeps every bit rather than the low 32 of it
// (2^32 would otherwise switch a flag off).
TEST_F(UserPrefTest, FlagValuesBeyondThirtyTwoBitsSaturate) {
    // Numbers up to 4294967295 fit the unsigned range and stay as they are. Below -2147483648 the
    // clamp holds, so -4294967296 gives 0x80000000 and not the 0 that its low 32 bits would be.
    struct Case {
        const char *value;
        uint32_t bits;
    } cases[] = {
        {"4294967295", 0xFFFFFFFFu}, {"4294967296", 0xFFFFFFFFu}, {"8589934592", 0xFFFFFFFFu},
        {"1099511627776", 0xFFFFFFFFu}, {"9223372036854775807", 0xFFFFFFFFu}, {"2147483648", 0x80000000u},
        {"-1", 0xFFFFFFFFu}, {"-2", 0xFFFFFFFEu}, {"-2147483648", 0x80000000u},
        {"-4294967296", 0x80000000u}, {"-99999999999999999999", 0x80000000u}, {"0", 0u},
    };
    for (const Case &c : cases) {
        Load(std::string("[Log]\nAppToFile=1\nAppLevel=") + c.value + "\n");
        EXPECT_EQ(UserPref::LogFlagBits("Level"), c.bits) << c.value;
    }
}

TEST_F(UserPrefTest, StartUpErrors) {
    std::string longPrefix(256, 'p');
    EXPECT_NE(ErrorOf([] { UserPref::Init(nullptr); }).find("empty"), std::string::npos);
    EXPECT_NE(ErrorOf([] { UserPref::Init(""); }).find("empty"), std::string::npos);
    EXPECT_NE(ErrorOf([&] { UserPref::Init(longPrefix.c_str()); }).find("longer"), std::string::npos);
    EXPECT_EQ(ErrorOf([&] { Load("", std::string(255, 'p').c_str()); }), "no error");
    // Depends on the Load just above having succeeded, as its flags are still held.
    EXPECT_NE(ErrorOf([] { UserPref::LoadLogFlags(); }).find("already"), std::string::npos);

    // The two keys differ only in case, so both come down to the flag Level and the second
    // insertion fails.
    std::string dup = ErrorOf([&] { Load("[Log]\nAppLevel=1\nAPPlevel=2\n"); });
    EXPECT_NE(dup.find("App"), std::string::npos) << dup;
    EXPECT_NE(dup.find("twice"), std::string::npos) << dup;

    std::string big = "[Log]\n";
    while (big.size() < user_pref::kLogSectionSize)
        big += "AppSomeRatherLongFlagName" + std::to_string(big.size()) + "=1\n";
    std::string over = ErrorOf([&] { Load(big); });
    EXPECT_NE(over.find("[Log]"), std::string::npos) << over;
    EXPECT_NE(over.find(dir_ / "velmordb.ini"), std::string::npos) << over;
}

TEST_F(UserPrefTest, ValueLimitIsSizeLessTwo) {
    dir_.Write("velmordb.ini", "[S]\nfits=" + std::string(8, 'x') + "\nfull=" + std::string(9, 'x') +
                                   "\ndir=" + std::string(8, 'd') + "\nslash=a/\nempty=\n");
    // Init is needed even for a section it does not read itself, because it sets the file path
    // that the readers use.
    UserPref::Init("App");
    // With 10 places the limit is 8 characters: 8 + 1 is below 10 and passes, 9 + 1 reaches it and
    // throws.
    std::vector<char> buf(10);
    EXPECT_EQ(UserPref::ReadString(buf, "S", "fits", ""), 8u);
    EXPECT_NE(ErrorOf([&] { UserPref::ReadString(buf, "S", "full", ""); }).find("full"), std::string::npos);
    EXPECT_EQ(UserPref::ReadDirectory(buf, "S", "dir", ""), 9u);
    EXPECT_EQ(std::string(buf.data()), std::string(8, 'd') + "/");
    EXPECT_EQ(UserPref::ReadDirectory("S", "slash", ""), "a/");
    // A key that is present with no value gives the empty text, not the default, and an empty text
    // gets no separator.
    EXPECT_EQ(UserPref::ReadDirectory("S", "empty", "x"), "");
    EXPECT_EQ(UserPref::ReadDirectory("S", "missing", "def"), "def/");
}

TEST_F(UserPrefTest, NumberAndBooleanReaders) {
    dir_.Write("velmordb.ini",
               "[S]\nbig=70000\nneg=-1\nword=abc\nlead=5x\nok=65535\nneg32=-7\nb1= Yes \nb2=false\nb3=maybe\n");
    UserPref::Init("App");
    // 70000 and -1 lie outside 0 to 65535 and give the default 9, as the missing key does. Text
    // without leading digits counts as the number 0, which is in range, so word gives 0 and not 9.
    struct ShortCase {
        const char *key;
        uint16_t want;
    } shorts[] = {{"big", 9}, {"neg", 9}, {"word", 0}, {"lead", 5}, {"ok", 65535}, {"missing", 9}};
    for (const ShortCase &c : shorts)
        EXPECT_EQ(UserPref::ReadShort("S", c.key, 9), c.want) << c.key;
    EXPECT_EQ(UserPref::ReadInt("S", "neg32", 0), -7);
    EXPECT_EQ(UserPref::ReadInt("S", "missing", -3), -3);
    EXPECT_TRUE(UserPref::ReadBool("S", "b1", false));
    EXPECT_FALSE(UserPref::ReadBool("S", "b2", true));
    EXPECT_TRUE(UserPref::ReadBool("S", "b3", true));
    EXPECT_FALSE(UserPref::ReadBool("S", "b3", false));
    EXPECT_TRUE(UserPref::ReadBool("S", "missing", true));
    EXPECT_FALSE(UserPref::ReadBool("S", "missing", false));
}

namespace {
// The ```ini blocks of the users' guide to the preference file, in order.
std::vector<std::string> GuideIniBlocks() {
    std::ifstream guide(VELMOR_DOCS_DIR "/preferences.md");
    // ASSERT_TRUE cannot stand here, as it returns from the function without a value. A guide that
    // fails to open gives no blocks, and the caller's count check then stops the test.
    EXPECT_TRUE(guide) << VELMOR_DOCS_DIR "/preferences.md";
    std::vector<std::string> blocks;
    std::string line;
    bool inside = false;
    while (std::getline(guide, line)) {
        if (!inside && line == "```ini") {
            inside = true;
            blocks.emplace_back();
        } else if (inside && line.rfind("```", 0) == 0) {
            inside = false;
        } else if (inside) {
            blocks.back() += line + "\n";
        }
    }
    return blocks;
}
}  // namespace

// The guide's template and example work when copied into a file as they
// stand: no comment ends up inside a value.
TEST_F(UserPrefTest, GuideBlocksCanBeCopiedAsTheyStand) {
    const std::vector<std::string> blocks = GuideIniBlocks();
    // Stops here on another count, because the indexing below could run past the end.
    ASSERT_EQ(blocks.size(), 2u);

    Load(blocks[0], "VelmorDb");
    EXPECT_EQ(UserPref::BaseDirectory(), "");
    // The default ? would show up if the key were missing, so an empty result means that the guide
    // has the key with no value.
    EXPECT_EQ(UserPref::ReadString("Settings", "Organization", "?"), "");
    EXPECT_EQ(UserPref::ReadString("Settings", "Installation", "?"), "");
    EXPECT_EQ(UserPref::ReadShort("Settings", "Instance", 9), 0);
    EXPECT_EQ(UserPref::ReadString("Settings", "SiteNumber", "?"), "1");
    EXPECT_EQ(UserPref::ReadString("Texts", "Title", "?"), "VelmorDB");
    EXPECT_EQ(UserPref::ReadString("Texts", "Operator", "?"), "");
    EXPECT_EQ(UserPref::LogDirectory(), "trace/");
    EXPECT_EQ(UserPref::TraceHost(), "127.0.0.1");
    EXPECT_FALSE(UserPref::LoggingEnabled());

    Load(blocks[1], "VelmorDb");
    EXPECT_EQ(UserPref::BaseDirectory(), "/var/log/velmordb/");
    EXPECT_EQ(UserPref::LogDirectory(), "trace/");
    EXPECT_TRUE(UserPref::TraceToFileOn());
    EXPECT_EQ(UserPref::LogFlagBits("TraceLevel"), 2u);
}

TEST(UserPrefParseBool, Table) {
    // The default 7 differs from the results of the recognised texts, so a 7 shows that the text
    // was refused. The empty text is 0 all the same, while a lone blank or sign has no digits and
    // gives 7.
    struct Case {
        const char *text;
        int64_t want;
    } cases[] = {
        {"", 0},     {"12", 12},   {" -3", -3},  {"12abc", 7}, {"On", 1},    {"YES", 1},   {"tRuE", 1},
        {"off", 0},  {"No", 0},    {"FALSE", 0}, {"y", 7},     {"-", 7},     {" ", 7},     {"+4", 4},
        // too many digits saturate instead of wrapping round
        {"99999999999999999999", std::numeric_limits<int64_t>::max()},
        {"-99999999999999999999", std::numeric_limits<int64_t>::min()},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UserPref::ParseBool(c.text, 7), c.want) << '"' << c.text << '"';
}

// Values in quotes mean what they mean without them, in the log section as
// everywhere (as the preference guide says).
TEST_F(UserPrefTest, QuotedLogValuesAreUnquoted) {
    // LoadLogFlags trims blanks but knows no quotes, so these must be gone from the section text
    // it is given. In the third case the file switch still reads true although mode Off disables
    // logging.
    struct Case {
        const char *lines;
        bool toFile, enabled;
        uint32_t level;
    } cases[] = {
        {"AppToFile=\"1\"\nAppTraceLevel=\"2\"\n", true, true, 2},
        {"AppToFile='yes'\nAppTraceLevel= \" 3 \" \n", true, true, 3},
        {"AppToFile=1\nAppLogMode=\"Off\"\nAppTraceLevel=2\n", true, false, 0},
        {"AppToFile=1\nAppLogMode='all'\n", true, true, 0xFFFFFFFFu},
        {"AppToFile=\"0\"\nAppTraceLevel=\"2\"\n", false, false, 0},
    };
    for (const Case &c : cases) {
        Load(std::string("[Log]\n") + c.lines);
        EXPECT_EQ(UserPref::TraceToFileOn(), c.toFile) << c.lines;
        EXPECT_EQ(UserPref::LoggingEnabled(), c.enabled) << c.lines;
        EXPECT_EQ(UserPref::LogFlagBits("TraceLevel"), c.level) << c.lines;
    }
}

// A file saved with old Mac line ends, and a FIFO where the file should
// be: the first is read line by line, the second neither blocks the start
// nor counts as settings.
TEST_F(UserPrefTest, OddPreferenceFiles) {
    Load("[Settings]\rBaseDirectory=/srv\r[Log]\rAppToFile=1\rAppLevel=4\r");
    EXPECT_EQ(UserPref::BaseDirectory(), "/srv/");
    EXPECT_TRUE(UserPref::TraceToFileOn());
    EXPECT_EQ(UserPref::LogFlagBits("Level"), 4u);

    ASSERT_EQ(unlink((dir_ / "velmordb.ini").c_str()), 0);
    ASSERT_EQ(mkfifo((dir_ / "velmordb.ini").c_str(), 0600), 0);
    UserPref::ResetForTesting();
    // The lookup returns the fallback name whatever is there, so Init does meet the FIFO; the
    // defaults below show that nothing was read from it.
    UserPref::Init("App");
    EXPECT_FALSE(UserPref::LoggingEnabled());
    EXPECT_EQ(UserPref::LogDirectory(), "trace/");
}
