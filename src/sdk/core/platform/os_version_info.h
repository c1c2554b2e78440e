#pragma once
#include <string>

#include "platform/wiped_text.h"

namespace Zyl::OSVersionInfo {

// The system name, "#" and the release, as uname gives them ("Linux#6.1.0-18-amd64"); the system
// name alone when no release is known.
std::string ComputeOSVersionString();

// "x86", "IA64" or "AMD64" for the machine uname reports; "unknown" for any other.
std::string GetArchitecture();

// Why a run of GetCommandOutput gave no output of the command's own.
enum class CommandRunFailure {
  kNone,            // nothing to tell: it ran to its end, or could not be started at all
  kTimedOut,        // it did not finish within the run's limit
  kOutputTooLarge,  // it wrote more than the runner keeps (1 MiB)
};

// "did not finish in time", "wrote more than 1 MiB"; "" for kNone. Never names any output.
const char* DescribeCommandRunFailure(CommandRunFailure failure);

// The command's standard output, trimmed, in wiping storage (it may hold a credential, as a
// credential_process prints one); "" when the command processor cannot be started, or when the
// run ended at its limit or at the output's bound, which `failure` (when given) then tells.
quarlo::platform::WipedString GetCommandOutput(const char* command,
                                               CommandRunFailure* failure = nullptr);

}  // namespace Zyl::OSVersionInfo
