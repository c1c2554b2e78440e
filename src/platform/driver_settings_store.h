#pragma once
// The driver's machine-wide settings (LogPath, LogLevel, UseZylLogger, InstallPath), which the
// Windows build keeps as values of the registry key "SOFTWARE\Veltro Quarlo\ODBC\Driver" under the
// local machine. Here they are the [Driver] section of an INI-style file:
//
//   [Driver]
//   LogPath=/var/log/quarlo
//   LogLevel=1
//
// at kDriverSettingsPath, or at the path in the environment variable kDriverSettingsPathVariable
// when that is set (tests use it). Names are matched without regard to case, as registry value
// names are; values are kept byte for byte.

#include <string>
#include <string_view>

namespace quarlo::platform {

inline constexpr const char* kDriverSettingsPath = "/etc/veltro-quarlo/odbc-driver.ini";
inline constexpr const char* kDriverSettingsPathVariable = "QUARLO_DRIVER_SETTINGS";

// The file in use: the environment variable's value when set and not empty, else the fixed path.
std::string DriverSettingsPath();

// The value named `name` in the [Driver] section; "" when the file, the section or the value is
// missing or the file cannot be read.
std::string ReadDriverSetting(std::string_view name);

// Sets `name` to `value` in the [Driver] section, creating the file (and its directory) when
// missing and keeping every other line. The file is replaced atomically, so a reader sees the old
// or the new contents, never a mix. Returns false when it cannot be written, or when the name or
// the value cannot be stored in the format (a line break, or a name with '=' or '[').
bool WriteDriverSetting(std::string_view name, std::string_view value);

}  // namespace quarlo::platform
