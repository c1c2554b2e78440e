#pragma once
#include <string>

namespace Zyl::OSVersionInfo {

// The system name, "#" and the release, as uname gives them ("Linux#6.1.0-18-amd64"); the system
// name alone when no release is known.
std::string ComputeOSVersionString();

// "x86", "IA64" or "AMD64" for the machine uname reports; "unknown" for any other.
std::string GetArchitecture();

// The command's standard output, trimmed; "" when the command processor cannot be started.
std::string GetCommandOutput(const char* command);

}  // namespace Zyl::OSVersionInfo
