#pragma once
// The settings each sign-in kind requires, and the checks over them. A check answers either
// nothing (every key is present) or the message naming the first missing key:
// "Required connection parameter is missing: <key>". A key counts as missing when it is absent or
// its value is empty (blanks count as present); keys compare without regard to case.

#include <optional>
#include <string>
#include <vector>

class ConnectionSettings;

// No value: nothing is missing. Otherwise the message for the first missing key.
using MissingParameter = std::optional<std::string>;
using KeyList = std::vector<const char*>;

// Checks the keys in order, each under the settings' lock; stops at the first missing one.
MissingParameter IsParameterMissing(const ConnectionSettings& settings, const KeyList& keys);

// Every connection: ZylRegion.
MissingParameter ValidateBasicRequiredParameters(const ConnectionSettings& settings);
// One check per sign-in kind.
MissingParameter ValidateIAMRequiredParameters(const ConnectionSettings& settings);
MissingParameter ValidateAdfsRequiredParameters(const ConnectionSettings& settings);
MissingParameter ValidateAzureAdRequiredParameters(const ConnectionSettings& settings);
MissingParameter ValidateBrowserAzureAdRequiredParameters(const ConnectionSettings& settings);
MissingParameter ValidateBrowserSamlRequiredParameters(const ConnectionSettings& settings);
MissingParameter ValidateBrowserSSOOIDCRequiredParameters(const ConnectionSettings& settings);
MissingParameter ValidateExternalCredentialRequiredParameters(const ConnectionSettings& settings);
MissingParameter ValidateJwtRequiredParameters(const ConnectionSettings& settings);
MissingParameter ValidateJwtTipRequiredParameters(const ConnectionSettings& settings);
MissingParameter ValidateOktaRequiredParameters(const ConnectionSettings& settings);
MissingParameter ValidatePingRequiredParameters(const ConnectionSettings& settings);

// True when a setting that every connection, or the settings' sign-in kind, requires is missing
// (the question of the prompt and of SQLBrowseConnect). Changes nothing, throws nothing of its own.
bool ValidateRequiredParameters(ConnectionSettings& settings);

// The SQLBrowseConnect answer listing the keys to supply: "Key:Key=?;" per key (ZylRegion, then the
// kind's required keys), then the optional keys each marked with a leading "*".
std::string BuildBrowseConnectString(ConnectionSettings& settings);
