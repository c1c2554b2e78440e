#pragma once
// The driver-level values (LogPath, LogLevel, UseZylLogger, InstallPath), kept machine-wide in the
// [Driver] section of the platform's settings store.

#include <string>

// The value's text; empty when the store, the value or its text is missing, or when the text is
// longer than 1,023 bytes (the size the installed tools can store). Never throws, never logs.
std::string GetDriverAttributeFromReg(const std::string& name);

// Writes the value, creating the store when missing. A failure is logged only.
void SetDriverAttributeInReg(const std::string& name, const std::string& value);
