#pragma once
// Which settings a connection still needs before it can sign in.

#include <string>

class ConnectionSettings;

// True when a setting that every connection, or the settings' sign-in kind, requires is missing.
// Changes nothing.
bool ValidateRequiredParameters(ConnectionSettings& settings);

// The SQLBrowseConnect answer listing the keys to supply: "Key:Key=?;" per key, optional keys
// marked with a leading "*".
std::string BuildBrowseConnectString(ConnectionSettings& settings);
