#pragma once
// Runs a program directly (no shell, no PATH search) with its standard output and standard error
// on one pipe, and collects everything it writes until it exits, the pipe ends or a time limit
// passes, under grouped_program's rule: nothing the program started outlives the run, except what
// left its process group on purpose. The program is always reaped.

#include <chrono>
#include <string>
#include <vector>

#include "platform/program_warden.h"

namespace quarlo::platform {

struct ProgramOutput {
  enum class Status {
    kFinished,      // the program exited or its output ended within the limit
    kPipeFailed,    // no pipe could be made
    kSpawnFailed,   // the program could not be started (missing, not executable, ...) or watched
    kTimedOut,      // neither within the limit; the program was stopped
    kOutputTooLarge,  // more than kProgramOutputBound bytes; the program was stopped
  };
  Status status = Status::kFinished;
  std::string output;
  // errno of the failed step, 0 otherwise.
  int error = 0;
  // What could not be done, for kPipeFailed and kSpawnFailed.
  LaunchStep failedStep = LaunchStep::kNone;
};

// `arguments` is the whole argument vector (argv[0] included) handed to `path` as given.
ProgramOutput RunProgramForOutput(const std::string& path, const std::vector<std::string>& arguments,
                                  std::chrono::milliseconds limit);

}  // namespace quarlo::platform
