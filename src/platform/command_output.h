#pragma once
#include <string>

namespace quarlo::platform {

// Runs the text through /bin/sh and collects its standard output until the end; the exit status
// is not looked at. False when the command processor cannot be started.
bool RunCommandForOutput(const std::string& command, std::string* output);

}  // namespace quarlo::platform
