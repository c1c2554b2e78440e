#pragma once
// The folder of the driver's machine-wide files (its settings, the machine's secret key), which
// every local account reads.

#include <string>

namespace quarlo::platform {

// Makes the folder (one level) with the mode the package gives it, 0755, whatever the umask of
// the process; a folder that is there already keeps its mode. True when a directory is at the path
// afterwards (not a link to one).
bool EnsureMachineFolder(const std::string& path);

}  // namespace quarlo::platform
