#pragma once
// Writing a DSN entry: the section named by the DSN setting, holding every key of the control
// map (empty ones as empty values), secrets protected for the user or the machine.

#include <string>

#include "driver/api/config_dsn.h"
#include "driver/connection_settings.h"

// kInstallerTrue when every key was written. Nothing is written (kInstallerFalse) when the name is
// invalid, a secret cannot be protected, or a value would not read back whole from the installer's
// file.
BOOL WriteDsn(const ConnectionSettings& settings, const std::string& driver_name, bool system_dsn);

// Whether the installer's file gives back exactly this value for this key: it fits one line, holds
// no NUL or line break and no blank at either end (the reader trims them).
bool DsnValueReadsBackWhole(const std::string& key, const std::string& value);
