#pragma once
// The warden of a program run and the program's own start, both run by processes that share the
// application's memory (clone with CLONE_VM) without being its threads: a warden costs what a
// spawn costs whatever the application weighs, and copies none of its pages. They make only
// system calls (kernel_calls), on stacks of their own, and touch no errno, thread-local storage,
// lock or allocator of the application. This file is built without the sanitizers'
// instrumentation.
//
// The warden, cloned with a process descriptor and no exit signal (so that no handling of SIGCHLD
// by the application takes it), every signal blocked:
// - sets every signal of its own to its default (not the application's, whose table it no longer
//   shares), makes a process group of its own, which the program joins, gives it the terminal
//   when asked, and becomes the reaper of whatever the program leaves orphaned;
// - starts the program with a vfork-like clone (the program's side: the standard streams placed,
//   every other descriptor closed, an empty signal mask, then execve), then closes every
//   descriptor of the application's it holds;
// - tells each stop and the exit of the program on the report pipe, signals the program when the
//   run writes a signal's number on the control socket, and ends everything it started (the
//   program, every descendant, orphaned or not) when the control socket ends: the run's release, or
//   the application's death, whatever killed it;
// - the program dies with it (PR_SET_PDEATHSIG), and the group's id is the warden's own, which
//   names nobody else while the application holds the warden unreaped.
// A detached start stops after the exec: the program, in a session of its own, runs on as a child
// of init (or of the host's subreaper).

#include <sys/types.h>

#include <cstdint>

namespace quarlo::platform {

// What the program could not be given, the step a start failed at.
enum class LaunchStep : int32_t {
  kNone,
  kPipe,
  kStack,
  kSignalMask,
  kWarden,
  kWardenReport,
  kSignals,
  kProcessGroup,
  kProgram,
  kStreams,
  kDescriptors,
  kProgramMask,
  kExec,
  kWait,
};

// The text that follows "could not " for `step`.
const char* LaunchStepText(LaunchStep step);

// Everything the warden and the program's start read, in memory that stays the warden's until
// it has been reaped. Stream entries of -1 are /dev/null.
struct LaunchPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  int streams[3];
  int terminal;
  bool detached;
  pid_t application;
  int report;   // the warden's end of the report pipe
  int control;  // the warden's end of the control socket
  void* programStackTop;
  pid_t warden;
  // Set by the program's side when a step before the exec failed.
  int32_t programStep;
  int32_t programError;
};

// One record on the report pipe, written whole.
struct WardenReport {
  enum Kind : int32_t { kStarted, kFailed, kStopped, kExited };
  int32_t kind;
  int32_t value;  // the program's id, an errno, the stopping signal, or the exit status
  int32_t step;   // a LaunchStep, for kFailed
  int32_t unused;
};

// What a byte on the control socket asks: a signal's number, for the program; kReleaseWarden ends
// it all.
inline constexpr unsigned char kReleaseWarden = 0;

// The warden's entry point: `plan` is a LaunchPlan.
int RunWarden(void* plan);

}  // namespace quarlo::platform
