#pragma once
// The setting a service's refusal came from, for the messages that would otherwise name only what
// the service did not find: "; the work group is the one set in Workgroup ("nope")".

#include <string>

class ConnectionSettings;

// For a message that names the Workgroup setting's value beside "workgroup" or "work group" (any
// case); "" otherwise.
std::string WorkgroupHint(const ConnectionSettings& settings, const std::string& message);

// For a message that names the Schema setting's value beside "schema" or "database" (any case);
// "" otherwise.
std::string SchemaHint(const ConnectionSettings& settings, const std::string& message);
