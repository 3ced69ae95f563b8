// The process-wide preferences, read once at start-up from the INI
// preference file: a few settings in three sections, the log mode and the
// log flags that decide which trace output is written. The third section
// doubles as the log section: every key in it that begins with the
// application's key prefix is a log key, the rest of the key its flag name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace user_pref {
// Where the preference file is looked for: the fixed path first, else the
// fallback name in the program's directory.
inline constexpr const char *kFixedPath = "/etc/velmordb.ini";
inline constexpr const char *kFallbackName = "velmordb.ini";

inline constexpr const char *kSettingsSection = "Settings";
inline constexpr const char *kTextsSection = "Texts";
inline constexpr const char *kLogSection = "Log";

// Buffer sizes of the settings (terminator included): a value may hold at
// most size - 2 characters.
inline constexpr std::size_t kDirectorySize = 261;
inline constexpr std::size_t kTextSize = 258;
inline constexpr std::size_t kLogSectionSize = 10240;

// The flag name of the log mode and its two words.
inline constexpr const char *kModeKey = "LogMode";
inline constexpr const char *kModeAllWord = "All";
inline constexpr const char *kModeOffWord = "Off";
// The flag names of the two trace switches.
inline constexpr const char *kTraceToFileFlag = "ToFile";
inline constexpr const char *kTraceToHostFlag = "ToHost";

// The log modes: every flag fully on, logging off, each flag by its own key
// (also the mode when the log section names none).
inline constexpr int kLogModeAll = 0;
inline constexpr int kLogModeOff = 1;
inline constexpr int kLogModeEachFlag = 2;
}  // namespace user_pref


class UserPref {
public:
    UserPref() = delete;

    // Reads every preference. Raises xmsg on a bad key prefix, on a value
    // that fills its buffer, on a log section that fills its buffer, on a
    // second loading of the log flags and on a flag named twice.
    static void Init(const char *keyPrefix);

    // The preference file: the fixed path when a regular file is there,
    // else the fallback name beside the program.
    static std::string IniFilePath();

    // Reads a value (or the default) into buffer. Raises xmsg naming the key
    // when the value fills the buffer (it may have been cut). Returns its length.
    static std::size_t ReadString(std::span<char> buffer, std::string_view section, std::string_view key,
                                  std::string_view defaultValue);
    // As ReadString, then ends a non-empty value in '/' unless it ends in
    // '/' or '\'; returns the length after that.
    static std::size_t ReadDirectory(std::span<char> buffer, std::string_view section, std::string_view key,
                                     std::string_view defaultValue);
    // The same readers giving strings, for callers without a buffer of
    // their own (the limits stay those of a text setting).
    static std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue);
    static std::string ReadDirectory(std::string_view section, std::string_view key, std::string_view defaultValue);

    static int ReadInt(std::string_view section, std::string_view key, int defaultValue);
    // 0 to 65535 as stored; anything else, a missing key included, gives the default.
    static uint16_t ReadShort(std::string_view section, std::string_view key, uint16_t defaultValue);
    static bool ReadBool(std::string_view section, std::string_view key, bool defaultValue);
    // A whole decimal number as it stands, a true word 1, a false word 0,
    // anything else the default; the empty text is 0.
    static int64_t ParseBool(std::string_view text, int64_t defaultValue);

    static void LoadLogFlags();
    static bool LoggingEnabled();
    static uint32_t LogFlagBits(std::string_view flagName);
    static bool IsLogFlagSet(std::string_view flagName) { return LogFlagBits(flagName) != 0; }
    // The flag's own value; 0 when it is absent or the flags are not loaded
    // (trace calls during shutdown still ask after the flags are released).
    static uint32_t LookupLogFlag(std::string_view flagName);
    static void ReleaseLogFlags();

    static int LogMode();
    static bool TraceToFileOn();
    static bool TraceToHostOn();
    static const std::string &BaseDirectory();
    static const std::string &LogDirectory();
    static const std::string &TraceHost();
    static const std::string &KeyPrefix();
    static const std::string &PreferenceFile();

    // For tests: where IniFilePath looks (an empty fallback folder means the
    // program's directory), and forgetting everything Init read.
    static void SetLookupPaths(std::string fixedPath, std::string fallbackDirectory);
    static void ResetForTesting();
};

// The start-up object: reads the preferences when built, releases the log
// flags when destroyed.
class UserPrefInit {
public:
    explicit UserPrefInit(const char *keyPrefix) { UserPref::Init(keyPrefix); }
    ~UserPrefInit() { UserPref::ReleaseLogFlags(); }
    UserPrefInit(const UserPrefInit &) = delete;
    UserPrefInit &operator=(const UserPrefInit &) = delete;
};
