#pragma once
// DSN entries: a connection's settings stored in the ODBC configuration (the section named after
// the DSN in "ODBC.INI"), read key by key through the ODBC installer for a fixed list of keys.
// The secrets (PWD, ProxyPWD, client_secret, SessionToken, web_identity_token) are stored
// protected by the set-up; any other stored value, a secret written by hand among them, reads as
// written, as unixODBC's other drivers read theirs. A protected secret that fails to unprotect is
// absent (and logged with its key); a connect through the DSN refuses it instead, so no request
// goes out without it. "unknown" reads as absent.

#include <string>
#include <vector>

#include "driver/connection_settings.h"

struct DsnEntry {
  SettingsMap values;
  // The keys of the protected secrets that did not unprotect (left out of `values`).
  std::vector<std::string> unreadableSecrets;
};
// Every listed key whose stored value is not empty, secrets unprotected. Never throws for a
// missing DSN or key.
DsnEntry ReadDsnEntry(const std::string& dsn);
// ReadDsnEntry's values.
SettingsMap CreateAttrFromDSN(const std::string& dsn);
// Throws SqlException HY000 naming the DSN and the key for the first unreadable secret that
// `given` (the connection string's keys) does not replace.
void RefuseUnreadableSecrets(const std::string& dsn, const DsnEntry& entry,
                             const SettingsMap& given);
// The stored value, or empty (missing, "unknown", or no installer).
std::string ReadDsnValue(const std::string& dsn, const std::string& key);
// Stores every pair CreateAttrFromDSN returns into the settings.
void LoadAttrFromDSN(ConnectionSettings& settings, const std::string& dsn);
// The keys an entry is read for, in reading order (docs/CONFIGURATION.md is checked against it).
std::vector<std::string> DsnEntryKeys();

// Invalid Base64 decodes to an empty text.
std::string DecodeBase64String(const std::string& text);
std::string EncodeBase64String(const std::string& text);

// LogPath, LogLevel and UseZylLogger from the driver-level store into the settings, and back
// (only the values that differ from the stored ones).
void GetDriverAttributesFromReg(ConnectionSettings& settings);
void SetDriverAttributesInReg(const ConnectionSettings& settings);
