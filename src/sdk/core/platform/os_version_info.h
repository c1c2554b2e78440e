#pragma once
#include <string>

#include "platform/wiped_text.h"

namespace Zyl::OSVersionInfo {

// The system name, "#" and the release, as uname gives them ("Linux#6.1.0-18-amd64"); the system
// name alone when no release is known.
std::string ComputeOSVersionString();

// "x86", "IA64" or "AMD64" for the machine uname reports; "unknown" for any other.
std::string GetArchitecture();

// The command's standard output, trimmed, in wiping storage (it may hold a credential, as a
// credential_process prints one); "" when the command processor cannot be started.
quarlo::platform::WipedString GetCommandOutput(const char* command);

}  // namespace Zyl::OSVersionInfo
