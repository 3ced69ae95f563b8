/*
 * Keeps the tool's settings in one section of an INI file; reads and writes both ask
 * ToolSettingsPath for the path on each call, and nothing is cached here.
 */
#include "admin/tool_settings.h"

#include "core/win_helpers.h"
#include "platform/profile.h"

std::string ToolSettingsPath() { return UserConfigDirectory() + "tool.ini"; }

std::string ReadToolSetting(std::string_view key, std::string_view defaultValue) {
    auto value = ReadProfileValue(kToolSettingsSection, key, ToolSettingsPath());
    return value ? *value : std::string(defaultValue);
}

bool WriteToolSetting(std::string_view key, std::string_view value) {
    return WritePrivateProfileString(kToolSettingsSection, key, value, ToolSettingsPath());
}
