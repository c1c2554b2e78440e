#pragma once
// The settings that the query service's address is made from, checked before anything is built
// or sent: a value that gives no valid host name is a connection that could not be made, never a
// refusal of the credentials.

class ConnectionSettings;

// Throws SqlException "08001", with a message naming the setting, when ZylRegion or (when set)
// EndpointOverride gives no valid host name. An absent region is left to the check of the
// required settings.
void CheckServiceAddressSettings(const ConnectionSettings& settings);
