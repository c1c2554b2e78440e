#pragma once
// Runs a program in a process group of its own, hands what it writes on its output pipe to a sink
// and ends the run within a time limit. Both program runners (program_output for the credentials
// program, shell_command for shell command lines) go through here, so they keep one rule:
//
// - The program is a warden's child (program_process): the run ends when it exits and keeps its
//   exit status whatever the application does with SIGCHLD or its children (ignores SIGCHLD, has a
//   thread reap every child), and no signal ever goes to an id it may no longer hold: the program
//   is signalled by its warden, the group by the warden's id, which the run holds unreaped.
// - The program starts with nothing of the application's: its standard streams alone, every
//   signal at its default and an empty mask.
// - The output is complete when the program exits or when the pipe ends, whichever comes first:
//   a descendant that keeps the pipe open after the program exited holds nothing up. After the
//   pipe ended the program has until the limit to exit. Past kProgramOutputBound bytes the run
//   ends with kOutputTooLarge.
// - However the run ends (the program's exit, the limit, the bound, an exception of the sink), one
//   guard closes the pipe, asks the program and its group to end (SIGTERM and SIGCONT, up to
//   kProgramStopGrace for the program itself to end, SIGKILL; at once after a normal exit), then
//   releases the warden, which kills everything the program started (in its group or not,
//   orphaned or not), and takes the terminal back once none of it is left to read it. The same
//   happens when the application dies during the run, and a warden killed from outside takes
//   the program with it while the run ends its group.
// - When the application is the foreground job of a controlling terminal, the program's group is
//   the terminal's foreground for the run (terminal_handover), so a prompt that reads /dev/tty
//   reads it as it would in the application's group; Ctrl-Z stops the application's job as a
//   shell would, and the terminal comes back at the end with its modes from before the run. A
//   group of its own is kept rather than the application's because it is what lets the run stop
//   everything the program started.
//
// The program inherits the application's standard input; it and its warden are always reaped
// before the run returns.

#include <chrono>
#include <cstddef>

#include "platform/program_warden.h"

namespace quarlo::platform {

// How long a run may take when its caller names no shorter limit.
inline constexpr std::chrono::seconds kProgramRunDefaultLimit{120};
// How long the program has to end after SIGTERM before SIGKILL.
inline constexpr std::chrono::milliseconds kProgramStopGrace{500};
// The most output a run keeps: far above any credential or assertion, far below what a runaway
// program would fill memory with.
inline constexpr size_t kProgramOutputBound = size_t{1} << 20;

// Receives each piece of the output as it arrives; the piece is wiped after the call.
using ProgramOutputSink = void (*)(void* context, const char* bytes, size_t length);

struct GroupedProgramRun {
  enum class Status {
    kFinished,        // the program exited, or its output ended, within the limit
    kPipeFailed,      // no pipe could be made
    kSpawnFailed,     // the program could not be started, or its run could not be watched
    kTimedOut,        // neither came within the limit; the program was stopped
    kOutputTooLarge,  // the output passed kProgramOutputBound; the program was stopped
  };
  Status status = Status::kFinished;
  // errno of the failed step, 0 otherwise.
  int error = 0;
  // What could not be done, for kPipeFailed and kSpawnFailed.
  LaunchStep failedStep = LaunchStep::kNone;
  // The program's exit status, or 128 plus the signal that ended it; -1 when it was not started or
  // its warden was killed before it could tell.
  int exitStatus = -1;
};

// `argv` is the whole null-terminated argument vector handed to `path` as given (no PATH
// search). Standard output goes to the pipe, standard error too when `errorsOnOutput`, else it is
// the application's. An exception of `sink` ends the run as every end does and goes on to the
// caller.
GroupedProgramRun RunGroupedProgram(const char* path, char* const argv[], bool errorsOnOutput,
                                    std::chrono::milliseconds limit, ProgramOutputSink sink,
                                    void* context);

}  // namespace quarlo::platform
