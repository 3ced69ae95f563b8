// The tool settings file: tool.ini in the user's configuration folder,
// one section holding the tool's remembered inputs and switches.
#pragma once

#include <string>
#include <string_view>

inline constexpr char kToolSettingsSection[] = "VelmorDb";
inline constexpr char kLastReloadFileKey[] = "LastReloadFile";
inline constexpr char kLastDumpFileKey[] = "LastDumpFile";
// The data source the last dump file holds.
inline constexpr char kLastDumpDataSourceKey[] = "LastDumpDataSource";
inline constexpr char kKeepOpenKey[] = "KeepOpen";
// Set once the sample data source was offered, so a user who removed it
// does not get it back.
inline constexpr char kSampleMadeKey[] = "SampleDataSourceMade";

std::string ToolSettingsPath();
// The value, or the default when the key or the file is missing.
std::string ReadToolSetting(std::string_view key, std::string_view defaultValue);
// False when the file could not be written.
bool WriteToolSetting(std::string_view key, std::string_view value);

// At start-up: whether the user's configuration folder exists (made when
// missing) and takes new files. When it does not, says why in a message
// box (where a window can show one) and in the trace: settings are not
// kept and the sample data source is not made then.
bool CheckConfigurationFolder();
