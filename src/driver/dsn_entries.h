#pragma once
// DSN entries: a connection's settings stored in the ODBC configuration (the section named after
// the DSN in "ODBC.INI"), read key by key through the ODBC installer for a fixed list of keys.
// The secrets (PWD, ProxyPWD, client_secret, SessionToken, web_identity_token) are stored
// protected; older entries hold PWD as Base64 and the others as plain text, which still read. A
// secret that fails to unprotect is absent (and logged with its key). "unknown" reads as absent.

#include <string>
#include <vector>

#include "driver/connection_settings.h"

// Every listed key whose stored value is not empty, PWD decoded. Never throws for a missing DSN
// or key.
SettingsMap CreateAttrFromDSN(const std::string& dsn);
// The stored value, or empty (missing, "unknown", or no installer).
std::string ReadDsnValue(const std::string& dsn, const std::string& key);
// Stores every pair CreateAttrFromDSN returns into the settings.
void LoadAttrFromDSN(ConnectionSettings& settings, const std::string& dsn);
// The keys an entry is read for, in reading order (docs/CONFIGURATION.md is checked against it).
std::vector<std::string> DsnEntryKeys();

// Invalid Base64 decodes to an empty text (the stored PWD is then treated as absent).
std::string DecodeBase64String(const std::string& text);
std::string EncodeBase64String(const std::string& text);

// LogPath, LogLevel and UseZylLogger from the driver-level store into the settings, and back.
void GetDriverAttributesFromReg(ConnectionSettings& settings);
void SetDriverAttributesInReg(const ConnectionSettings& settings);
