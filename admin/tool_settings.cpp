#include "admin/tool_settings.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

#include "core/win_helpers.h"
#include "platform/message_box.h"
#include "platform/profile.h"
#include "trace_net/trace.h"

std::string ToolSettingsPath() { return UserConfigDirectory() + "tool.ini"; }

std::string ReadToolSetting(std::string_view key, std::string_view defaultValue) {
    auto value = ReadProfileValue(kToolSettingsSection, key, ToolSettingsPath());
    return value ? *value : std::string(defaultValue);
}

bool WriteToolSetting(std::string_view key, std::string_view value) {
    return WritePrivateProfileString(kToolSettingsSection, key, value, ToolSettingsPath());
}

namespace {
// Why the folder cannot be used, or empty: a file made and removed again
// is the only sure test (permissions say nothing on a read-only mount or
// to root).
std::string ConfigurationFolderProblem() {
    std::string folder;
    try {
        folder = UserConfigDirectory();
    } catch (const std::exception &e) {
        return e.what();
    }
    std::string probe = folder + ".write-check-XXXXXX";
    std::vector<char> name(probe.begin(), probe.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0)
        return "The configuration folder " + folder + " takes no new files: " + std::strerror(errno) + ".";
    ::close(fd);
    ::unlink(name.data());
    return {};
}
}  // namespace

bool CheckConfigurationFolder() {
    const std::string problem = ConfigurationFolderProblem();
    if (problem.empty())
        return true;
    const std::string text =
        problem + " The tool runs, but it keeps no settings and makes no sample data source until the folder can be used.";
    VTRACE(Error, "%s", text.c_str());
    try {
        if (MessageBoxSinkInstalled())
            ShowMessageBox(kMessageBoxCaption, text);
    } catch (...) {
        // Reported in the trace already; the start goes on.
    }
    return false;
}
