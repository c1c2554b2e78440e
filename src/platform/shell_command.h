#pragma once
#include <cstddef>

namespace quarlo::platform {

// Receives each piece of the command's output as it arrives.
using OutputSink = void (*)(void* context, const char* bytes, size_t length);

// Runs `command` through /bin/sh -c with its standard output going to `sink` (standard error and
// input are inherited) and waits for it. Returns false, leaving errno, when the interpreter cannot
// be started. `exit_status` is the status the command exited with, or 128 plus the signal number
// that ended it.
bool RunShellCommand(const char* command, OutputSink sink, void* context, int* exit_status);

}  // namespace quarlo::platform
