#pragma once
// The installer's write side as the set-up uses it: TRUE or FALSE, and a missing installer library
// or function is FALSE with a log line naming the function.

#include <string>

bool IsValidDsnName(const std::string& name);
bool WriteDsnSection(const std::string& name, const std::string& driver);
bool RemoveDsnSection(const std::string& name);
// SQLWritePrivateProfileString into "ODBC.INI".
bool WriteSettingToDSN(const std::string& name, const std::string& key, const std::string& value);
// Makes the user's DSN file owner-only before a section with keys goes into it: the installer
// writes through an existing file as it finds it, and other programs may have created it readable
// by everyone. False, with the reason in the log and in the installer's error queue, when the file
// is a symbolic link, not a regular file or another user's, or cannot be opened.
bool KeepUserDsnFileOwnerOnly();
// Whether the installer is set to system DSNs (the installer maps system requests to its mode).
bool InstallerInSystemMode();
