#pragma once
// The "user-agent" text of a client built from a configuration: its override, its retry mode and
// the application id of its profile.

#include <string>

namespace Zyl::Client {

class ClientConfiguration;

std::string ComputeUserAgentString(const ClientConfiguration& configuration);

}  // namespace Zyl::Client
