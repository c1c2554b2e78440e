#pragma once
// The one launcher of every program the driver starts (the credentials programs, shell command
// lines, the browser's opener, the user-code window): a program that starts with nothing of the
// application's (its standard streams alone, every signal at its default, an empty mask) and,
// unless detached, is watched by a warden (program_warden) and ends with its run.
//
// The program is not the application's child but the warden's, a process that shares the
// application's memory (no copy of its pages, whatever it weighs) and has no exit signal: an
// application that ignores SIGCHLD or reaps every child takes neither. So:
// - the program's stops and its exit reach the run on the warden's report pipe;
// - the program and the group it is in are signalled by the warden, its parent, or by the run
//   through the group's id, which is the warden's own and names nobody else while the run holds
//   the warden unreaped;
// - when the run releases the warden, or the application dies however it dies, the warden ends
//   the program and everything it started, orphaned or in another group, and exits;
// - a warden killed from outside takes the program with it (PR_SET_PDEATHSIG), and the run ends
//   what is left in the group.
// A failed start names its step (LaunchStepText) and leaves nothing running.

#include <sys/types.h>

#include <chrono>
#include <cstddef>

#include "platform/program_warden.h"

namespace quarlo::platform {

// A stream entry that gives the program /dev/null.
inline constexpr int kNullStream = -1;

struct ProgramLaunch {
  const char* path;   // no PATH search
  char* const* argv;  // the whole null-terminated argument vector
  // Standard input, output and error: the application's descriptors to give, or kNullStream.
  int streams[3] = {kNullStream, kNullStream, kNullStream};
  // A terminal to give the program's group before it runs a line of its own; -1 for none.
  int terminal = -1;
};

// `fd` when it is open, else kNullStream: a program never gets a closed standard stream, which
// its first open would fill.
int StreamIfOpen(int fd);

// Starts a program that runs on after the call (a browser, a window): in a session of its own,
// never waited for, a child of init (or of the host's subreaper) once its warden, reaped before
// the call returns, has seen it exec. 0 once it runs, else the errno of the failed step (in
// `failedStep` when given); a program that starts and then fails is not seen here.
int LaunchDetached(const ProgramLaunch& launch, LaunchStep* failedStep = nullptr);

class ProgramProcess {
 public:
  ProgramProcess() = default;
  // Ends and reaps what a run left.
  ~ProgramProcess();
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  // Starts the program under a warden, with the application's environment, in a process group of
  // its own. 0 once it runs, else the errno of the step that failed (FailedStep), after
  // `deadline` ETIMEDOUT; nothing is left running then.
  int Start(const ProgramLaunch& launch, std::chrono::steady_clock::time_point deadline);
  LaunchStep FailedStep() const { return failedStep_; }

  // Readable when the warden has something to tell (a stop, the exit) or has ended.
  int Reports() const { return reports_; }
  // The program's group.
  pid_t Group() const { return warden_; }

  // Whether the program has exited (or its warden ended, so nothing more will be told).
  bool HasExited();
  // Until the program has exited or `deadline` passed; true when it has exited.
  bool AwaitExit(std::chrono::steady_clock::time_point deadline);
  // The signal that stopped the program since the last call, 0 when it did not stop.
  int TakeStop();
  // Whether the warden could not be watched (its reports or the wait refused).
  bool WatchFailed() const { return watchFailed_; }

  // Signals the program through its warden, its parent, which alone may name it by its id.
  void Signal(int signal) const;
  // Signals the program's group, but never SIGKILL while the warden may live (it is in the
  // group), and only while the warden is unreaped.
  void SignalGroup(int signal) const;

  // Releases the warden, which ends the program and everything it started, reaps it (killed
  // after a second when it does not end: stopped, or stuck), ends what is left in the group and
  // gives back the stacks. The program's exit status, or 128 plus the signal that ended it, or -1
  // when it was not started or its warden was killed before it could tell.
  int Reap();

 private:
  friend int LaunchDetached(const ProgramLaunch& launch, LaunchStep* failedStep);
  int Launch(const ProgramLaunch& launch, bool detached,
             std::chrono::steady_clock::time_point deadline);
  void ReadReports();
  void Release();
  bool AwaitWardenEnd(int milliseconds) const;

  pid_t warden_ = -1;
  int wardenDescriptor_ = -1;
  pid_t program_ = -1;
  int reports_ = -1;
  int control_ = -1;
  void* region_ = nullptr;
  size_t regionSize_ = 0;
  bool grouped_ = false;
  bool watchFailed_ = false;
  int stop_ = 0;
  int status_ = -1;
  bool statusKnown_ = false;
  LaunchStep failedStep_ = LaunchStep::kNone;
};

}  // namespace quarlo::platform
