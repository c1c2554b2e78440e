#pragma once
// Runs a program in a process group of its own, hands what it writes on its output pipe to a sink
// and ends the run within a time limit. Both program runners (program_output for the credentials
// program, shell_command for shell command lines) go through here, so they keep one rule:
//
// - The output is complete when the program exits or when the pipe ends, whichever comes first:
//   a descendant that keeps the pipe open after the program exited holds nothing up. After the
//   pipe ended the program has until the limit to exit.
// - Then everything in the program's group is stopped: SIGTERM and SIGCONT (a stopped process
//   hears the SIGTERM), up to kProgramStopGrace for the program itself to end, SIGKILL. After a
//   normal exit there is no program left to wait for, so the group gets SIGTERM and SIGKILL at
//   once. The program is signalled by its own id too: one that moved into another group (the
//   application's) is stopped all the same. A descendant that started a session of its own
//   (setsid) has left the group on purpose and is not followed.
// - When the application is the foreground job of a controlling terminal, the program's group is
//   the terminal's foreground for the run, so a program that asks on the terminal (a prompt that
//   reads /dev/tty) reads it as it would in the application's group instead of stopping on
//   SIGTTIN; the application's group takes the terminal back before the program is reaped. A
//   group of its own is kept rather than the application's because it is what lets the run stop
//   everything the program started.
//
// The program inherits the application's standard input; it is always reaped.

#include <chrono>
#include <cstddef>

namespace quarlo::platform {

// How long a run may take when its caller names no shorter limit.
inline constexpr std::chrono::seconds kProgramRunDefaultLimit{120};
// How long the program has to end after SIGTERM before SIGKILL.
inline constexpr std::chrono::milliseconds kProgramStopGrace{500};

// Receives each piece of the output as it arrives; the piece is wiped after the call.
using ProgramOutputSink = void (*)(void* context, const char* bytes, size_t length);

struct GroupedProgramRun {
  enum class Status {
    kFinished,     // the program exited, or its output ended, within the limit
    kPipeFailed,   // no pipe could be made
    kSpawnFailed,  // the program could not be started
    kTimedOut,     // neither came within the limit; the program was stopped
  };
  Status status = Status::kFinished;
  // errno of the failed step, 0 otherwise.
  int error = 0;
  // The program's exit status, or 128 plus the signal that ended it; -1 when it was not started.
  int exitStatus = -1;
};

// `argv` is the whole null-terminated argument vector handed to `path` as given (no PATH
// search). Standard output goes to the pipe, standard error too when `errorsOnOutput`, else it is
// the application's.
GroupedProgramRun RunGroupedProgram(const char* path, char* const argv[], bool errorsOnOutput,
                                    std::chrono::milliseconds limit, ProgramOutputSink sink,
                                    void* context);

}  // namespace quarlo::platform
