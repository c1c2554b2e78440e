#pragma once
#include <chrono>
#include <cstddef>
#include <string_view>

#include "platform/grouped_program.h"

namespace quarlo::platform {

// Receives each piece of the command's output as it arrives.
using OutputSink = ProgramOutputSink;

// Runs `command` through /bin/sh -c with its standard output going to `sink` (standard error and
// input are inherited) under grouped_program's rule: in a process group of its own, done when the
// shell exits or the output ends, stopped with everything it started at `limit`. Returns false,
// leaving errno, when the interpreter cannot be started, with errno ETIMEDOUT at the limit and
// EFBIG past kProgramOutputBound bytes of output.
// `exit_status` is the status the command exited with, or 128 plus the signal number that ended
// it, whatever the application does with SIGCHLD or its children.
bool RunShellCommand(const char* command, OutputSink sink, void* context, int* exit_status,
                     std::chrono::milliseconds limit = kProgramRunDefaultLimit);

// The program a command line names (its first word), for a log line: the arguments may hold a
// token or a key, so they are never logged.
std::string_view ProgramOfCommand(std::string_view command);

}  // namespace quarlo::platform
