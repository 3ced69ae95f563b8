/*
 * Finds the INI preference file and reads its settings and log flags into one process-wide State,
 * while the Read functions go to the file itself. Init fixes the file path first, as the readers
 * take it from the State, and ends with LoadLogFlags, which needs the path and the key prefix.
 * Trace calls pass from LogFlagBits through LoggingEnabled, which looks at the mode and the two
 * switches, to the flag map. Releasing the map leaves mode and switches standing, so later lookups
 * find no flag but do not fail.
 */
#include "core/user_pref.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include <sys/stat.h>

#include "core/str_printf.h"
#include "core/string_less.h"
#include "core/win_helpers.h"
#include "platform/profile.h"
#include "platform/xmsg.h"

using namespace user_pref;

namespace {
// Keys of the settings and their defaults.
constexpr const char *kBaseDirectoryKey = "BaseDirectory";
constexpr const char *kOrganizationKey = "Organization";
constexpr const char *kOrganizationDefault = "";
constexpr const char *kInstallationKey = "Installation";
constexpr const char *kInstallationDefault = "";
constexpr const char *kInstanceKey = "Instance";
constexpr const char *kTitleKey = "Title";
constexpr const char *kTitleDefault = "VelmorDB";
constexpr const char *kOperatorKey = "Operator";
constexpr const char *kOperatorDefault = "";
constexpr const char *kLogDirectoryKey = "LogDirectory";
constexpr const char *kLogDirectoryDefault = "trace/";
constexpr const char *kTraceHostKey = "TraceHost";
constexpr const char *kTraceHostDefault = "127.0.0.1";

// Compared in this order, ignoring case.
constexpr const char *kTrueWords[] = {"on", "yes", "true"};
constexpr const char *kFalseWords[] = {"off", "no", "false"};
// Blank and the control characters a hand-edited value may carry.
constexpr std::string_view kTrimSet = " \t\r\n";

constexpr std::size_t kMaxPrefix = 255;

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i]))
            return false;
    return true;
}

// Gives a view into s, so the text behind it must outlive the result. Text of blanks only gives an
// empty view; without that early return substr would throw on npos.
std::string_view TrimSet(std::string_view s) {
    std::size_t b = s.find_first_not_of(kTrimSet);
    if (b == std::string_view::npos)
        return {};
    std::size_t e = s.find_last_not_of(kTrimSet);
    return s.substr(b, e - b + 1);
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The 32 flag bits of a log key's number. A number beyond 32 bits keeps
// all of them (cutting it would wrap 2^32 to 0, tracing off); a negative
// one gives its two's complement, so -1 is every bit as well, and one
// below the 32-bit range stays at that range's end.
uint32_t FlagBits(int64_t value) {
    constexpr int64_t kLowest = std::numeric_limits<int32_t>::min();
    constexpr int64_t kHighest = std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(std::clamp(value, kLowest, kHighest));
}

struct State {
    std::string fixedPath = kFixedPath;
    std::string fallbackDirectory;  // empty: the program's directory

    std::string keyPrefix;
    std::string iniPath;
    std::string baseDirectory;
    std::string organization, installation;
    uint16_t instance = 0;
    std::string title, operatorName;
    std::string logDirectory;
    std::string traceHost;
    int logMode = kLogModeEachFlag;
    bool toFile = false, toHost = false;
    // Flag names compare ignoring case, as every name-keyed map does; the
    // transparent order lets each trace call look a name up without a copy.
    std::unique_ptr<std::map<std::string, uint32_t, StringILess>> flags;
};

// A function-local static is built at the first call, so code that runs during static
// initialisation elsewhere finds it ready.
State &S() {
    static State state;
    return state;
}

// The size sets the limit of the setting: with 261 places a value of up to 259 characters passes.
// The length n already counts a separator that ReadDirectory added.
std::string ReadInto(std::size_t size, std::string_view section, std::string_view key, std::string_view def,
                     bool directory) {
    std::vector<char> buffer(size);
    std::size_t n = directory ? UserPref::ReadDirectory(buffer, section, key, def)
                              : UserPref::ReadString(buffer, section, key, def);
    return std::string(buffer.data(), n);
}
}  // namespace

std::string UserPref::IniFilePath() {
    const State &s = S();
    struct stat st{};
    // Hidden or system files have no meaning here; a regular file is taken.
    if (stat(s.fixedPath.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return s.fixedPath;
    std::string folder = s.fallbackDirectory.empty() ? ProgramDirectory() : s.fallbackDirectory;
    if (!folder.empty() && !IsSeparator(folder.back()))
        folder += '/';
    return folder + kFallbackName;
}

std::size_t UserPref::ReadString(std::span<char> buffer, std::string_view section, std::string_view key,
                                 std::string_view defaultValue) {
    std::size_t n = GetPrivateProfileString(section, key, defaultValue, buffer, S().iniPath);
    // A value that was cut cannot be told from one that just fills the buffer, so n = size - 1
    // counts as too long either way. With 10 places 8 characters pass and 9 throw.
    if (buffer.empty() || n + 1 >= buffer.size())
        VTHROW(xmsg(StrPrintf("The preference %.*s is too long (at most %zu characters).",
                              static_cast<int>(key.size()), key.data(),
                              buffer.size() >= 2 ? buffer.size() - 2 : 0)));
    return n;
}

std::size_t UserPref::ReadDirectory(std::span<char> buffer, std::string_view section, std::string_view key,
                                    std::string_view defaultValue) {
    std::size_t n = ReadString(buffer, section, key, defaultValue);
    // ReadString leaves at least two free places, so the separator fits.
    if (n > 0 && !IsSeparator(buffer[n - 1])) {
        buffer[n++] = '/';
        buffer[n] = '\0';
    }
    return n;
}

std::string UserPref::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) {
    return ReadInto(kTextSize, section, key, defaultValue, false);
}

std::string UserPref::ReadDirectory(std::string_view section, std::string_view key, std::string_view defaultValue) {
    return ReadInto(kDirectorySize, section, key, defaultValue, true);
}

int UserPref::ReadInt(std::string_view section, std::string_view key, int defaultValue) {
    return GetPrivateProfileInt(section, key, defaultValue, S().iniPath);
}

uint16_t UserPref::ReadShort(std::string_view section, std::string_view key, uint16_t defaultValue) {
    // -1 lies outside the accepted range, so a missing key takes the same way to the default as a
    // negative or too large number: 70000 with default 9 gives 9.
    int v = GetPrivateProfileInt(section, key, -1, S().iniPath);
    return (v >= 0 && v <= 65535) ? static_cast<uint16_t>(v) : defaultValue;
}

bool UserPref::ReadBool(std::string_view section, std::string_view key, bool defaultValue) {
    std::array<char, kTextSize> buffer{};
    // The default goes in as text and also as ParseBool's default, so it serves both a missing key
    // and an unknown word. A key with an empty value is false whatever the default.
    std::size_t n = GetPrivateProfileString(section, key, defaultValue ? "1" : "0", buffer, S().iniPath);
    return ParseBool(TrimSet(std::string_view(buffer.data(), n)), defaultValue ? 1 : 0) != 0;
}

int64_t UserPref::ParseBool(std::string_view text, int64_t defaultValue) {
    if (text.empty())
        return 0;
    std::size_t i = 0;
    // Leading blanks are skipped for numbers only, as the words below are compared with the whole
    // text: " -3" is -3, but " on" gives the default unless the caller trims it.
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::size_t digits = i;
    // Too many digits saturate, as the C library's integer reader does, so
    // a huge flag value keeps all its bits instead of wrapping.
    constexpr uint64_t kLimit = uint64_t{1} << 63;  // |INT64_MIN|
    uint64_t n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        const uint64_t d = static_cast<uint64_t>(text[i] - '0');
        // The test comes before the multiplication so that n never passes 2^63. For
        // 9223372036854775808, n is 922337203685477580 when d is 8; (2^63 - 8) / 10 equals n, so
        // the digit is taken and gives exactly 2^63. One more digit leaves it at the limit.
        n = n > (kLimit - d) / 10 ? kLimit : n * 10 + d;
        ++i;
    }
    if (i > digits && i == text.size()) {
        // 2^63 has no positive int64_t counterpart, so the lowest value is returned outright
        // instead of being cast and negated.
        if (negative)
            return n >= kLimit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(n);
        return n >= kLimit ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(n);
    }
    for (const char *w : kTrueWords)
        if (EqualNoCase(text, w))
            return 1;
    for (const char *w : kFalseWords)
        if (EqualNoCase(text, w))
            return 0;
    return defaultValue;
}

void UserPref::Init(const char *keyPrefix) {
    // Both prefix checks come before the State is touched, so a refused prefix leaves it as it
    // was. An empty prefix would match every key of the log section.
    if (keyPrefix == nullptr || *keyPrefix == '\0')
        VTHROW(xmsg("The application's preference key prefix is empty."));
    if (std::strlen(keyPrefix) > kMaxPrefix)
        VTHROW(xmsg(StrPrintf("The application's preference key prefix is longer than %zu characters.", kMaxPrefix)));
    State &s = S();
    s.keyPrefix = keyPrefix;
    s.iniPath = IniFilePath();
    // One parse for all the reads below, keeping only their sections: a
    // large file is read once, not once a key.
    ProfileReadBatch batch(s.iniPath, {kSettingsSection, kTextsSection, kLogSection});

    s.baseDirectory = ReadInto(kDirectorySize, kSettingsSection, kBaseDirectoryKey, "", true);
    s.organization = ReadInto(kDirectorySize, kSettingsSection, kOrganizationKey, kOrganizationDefault, false);
    s.installation = ReadInto(kDirectorySize, kSettingsSection, kInstallationKey, kInstallationDefault, false);
    s.instance = ReadShort(kSettingsSection, kInstanceKey, 0);

    s.title = ReadInto(kTextSize, kTextsSection, kTitleKey, kTitleDefault, false);
    s.operatorName = ReadInto(kTextSize, kTextsSection, kOperatorKey, kOperatorDefault, false);

    s.logDirectory = ReadInto(kDirectorySize, kLogSection, kLogDirectoryKey, kLogDirectoryDefault, true);
    s.traceHost = ReadInto(kTextSize, kLogSection, kTraceHostKey, kTraceHostDefault, false);

    // Runs last, while the batch is still in scope, and needs the prefix and path set above. It
    // throws when flags are already held, so a second Init needs ReleaseLogFlags or a reset before
    // it.
    LoadLogFlags();
}

void UserPref::LoadLogFlags() {
    State &s = S();
    std::vector<char> buffer(kLogSectionSize);
    std::size_t n = GetPrivateProfileSection(kLogSection, buffer, s.iniPath);
    // A count that reaches size - 2, here 10238, is taken for a cut section; going on could drop
    // flags without notice.
    if (n >= buffer.size() - 2)
        VTHROW(xmsg(StrPrintf("The section [%s] of the preference file %s is too long.", kLogSection,
                              s.iniPath.c_str())));
    if (s.flags)
        VTHROW(xmsg("The log flags are already loaded."));
    // Filled apart from the State and moved in only at the end, so a throw in the loop leaves no
    // half-loaded flags behind.
    auto flags = std::make_unique<std::map<std::string, uint32_t, StringILess>>();
    int mode = kLogModeEachFlag;
    const std::string &prefix = s.keyPrefix;

    // The section comes as key=value entries, each ended by a zero byte; an empty entry ends the
    // list.
    for (std::size_t pos = 0; pos < n && buffer[pos] != '\0';) {
        std::string_view entry(&buffer[pos]);
        pos += entry.size() + 1;
        // Without a = the find gives npos and substr takes the whole entry: it is a key with an
        // empty value, and its flag gets 0.
        std::size_t eq = entry.find('=');
        std::string_view key = entry.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : entry.substr(eq + 1);
        if (key.size() < prefix.size() || !EqualNoCase(key.substr(0, prefix.size()), prefix))
            continue;
        std::string_view name = key.substr(prefix.size());
        value = TrimSet(value);
        if (EqualNoCase(name, kModeKey)) {
            // A word other than these two means each flag by its own key. The mode is not put in
            // the map, so a repeated mode key is no error here and the last one counts.
            mode = EqualNoCase(value, kModeAllWord) ? kLogModeAll
                   : EqualNoCase(value, kModeOffWord) ? kLogModeOff
                                                      : kLogModeEachFlag;
            continue;
        }
        if (name.empty())
            continue;
        // Unknown text gives 0, yet the flag still takes its place in the map. With prefix App,
        // AppLevel=12 is stored as Level with 12.
        uint32_t bits = FlagBits(ParseBool(value, 0));
        if (!flags->emplace(std::string(name), bits).second)
            VTHROW(xmsg(StrPrintf("The log flag %s%.*s is named twice in the preference file.", prefix.c_str(),
                                  static_cast<int>(name.size()), name.data())));
    }
    s.flags = std::move(flags);
    s.logMode = mode;
    // The lookups read s.flags, so they come after the move. The switches are kept apart from the
    // map and outlast ReleaseLogFlags.
    s.toFile = LookupLogFlag(kTraceToFileFlag) != 0;
    s.toHost = LookupLogFlag(kTraceToHostFlag) != 0;
}

bool UserPref::LoggingEnabled() {
    const State &s = S();
    if (s.logMode == kLogModeOff)
        return false;
    return s.toFile || s.toHost;
}

uint32_t UserPref::LogFlagBits(std::string_view flagName) {
    if (!LoggingEnabled())
        return 0;
    // Asked before the map, so with All a flag that is not in the file has all bits, and this
    // holds after ReleaseLogFlags too.
    if (S().logMode == kLogModeAll)
        return 0xFFFFFFFFu;
    return LookupLogFlag(flagName);
}

uint32_t UserPref::LookupLogFlag(std::string_view flagName) {
    const State &s = S();
    if (!s.flags)
        return 0;
    auto it = s.flags->find(flagName);
    return it == s.flags->end() ? 0 : it->second;
}

// LookupLogFlag answers 0 for the null map this leaves, and LoadLogFlags requires one, so flags
// can be loaded again afterwards.
void UserPref::ReleaseLogFlags() { S().flags.reset(); }

int UserPref::LogMode() { return S().logMode; }
bool UserPref::TraceToFileOn() { return S().toFile; }
bool UserPref::TraceToHostOn() { return S().toHost; }
const std::string &UserPref::BaseDirectory() { return S().baseDirectory; }
const std::string &UserPref::LogDirectory() { return S().logDirectory; }
const std::string &UserPref::TraceHost() { return S().traceHost; }
const std::string &UserPref::KeyPrefix() { return S().keyPrefix; }
const std::string &UserPref::PreferenceFile() { return S().iniPath; }

void UserPref::SetLookupPaths(std::string fixedPath, std::string fallbackDirectory) {
    S().fixedPath = std::move(fixedPath);
    S().fallbackDirectory = std::move(fallbackDirectory);
}

void UserPref::ResetForTesting() {
    State &s = S();
    // The paths are moved out first because assigning a new State would put the built-in ones
    // back.
    std::string fixed = std::move(s.fixedPath), fallback = std::move(s.fallbackDirectory);
    s = State();
    s.fixedPath = std::move(fixed);
    s.fallbackDirectory = std::move(fallback);
}
