#pragma once
// One started program, known by its process descriptor rather than by its id, so that nothing the
// application does with its children can make the run signal or wait on somebody else.
//
// The program is not the application's child but a warden's: a process cloned from the
// application with a process descriptor and no exit signal that never execs, forks the program
// and waits for it. An exec gives a child SIGCHLD as its exit signal again, so the program itself
// could be taken by an application that ignores SIGCHLD (the kernel reaps it) or by a thread that
// reaps every child; the warden is taken by neither (only a reaper that waits with __WALL could,
// and only once it has ended). So:
// - the program's exit status and each of its stops reach the run, through a pipe from the warden;
// - the warden keeps the ended program unreaped until the run releases it, so while the warden
//   lives the program's id, and its group's id, name nobody else: the run signals the program
//   through its descriptor and its group by id until the release, even after the program exited.
// The warden holds no descriptor of the application's but its two pipes and blocks every signal;
// it is in the application's process group, the program in a group of its own.

#include <sys/types.h>

#include <chrono>

namespace quarlo::platform {

class ProgramProcess {
 public:
  ProgramProcess() = default;
  // Reaps what a run left unreaped.
  ~ProgramProcess();
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  // Starts `path` (no PATH search) with `argv` and the application's environment, in a process
  // group of its own, with `output` as its standard output (and standard error when
  // `errorsOnOutput`), SIGTERM, SIGCHLD, the terminal's stops and every caught signal at their
  // defaults and nothing blocked. A `terminal` of 0 or more is given to the new group before the
  // program runs a line of its own. 0, or the errno of the step that failed; nothing is left
  // running then.
  int Start(const char* path, char* const argv[], int output, bool errorsOnOutput, int terminal);

  // The descriptor, readable once the program has exited; -1 before a start.
  int Descriptor() const { return pidfd_; }
  // Readable when the warden has something to tell (a stop, the exit); -1 once it has ended.
  int Reports() const { return reports_; }
  // The program's id, which is its group's id too.
  pid_t Group() const { return pid_; }

  // Whether the program has exited.
  bool HasExited() const;
  // Until the program has exited or `deadline` passed; true when it has exited.
  bool AwaitExit(std::chrono::steady_clock::time_point deadline) const;
  // The signal that stopped the program since the last call, 0 when it did not stop.
  int TakeStop();

  // Signals the program through its descriptor, never by its id.
  void Signal(int signal) const;
  // Signals the program's group, but only until the warden is released (or ends): until then the
  // program is unreaped, so the group's id cannot name anybody else.
  void SignalGroup(int signal) const;

  // Takes the exit status, releases the warden and reaps it. The program's exit status, or 128
  // plus the signal that ended it, or -1 when it was not started or its warden was killed before
  // it could tell. Call once the program has ended or been sent SIGKILL.
  int Reap();

 private:
  void ReadReports();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int warden_ = -1;
  int reports_ = -1;
  int release_ = -1;
  int stop_ = 0;
  int status_ = -1;
  bool statusKnown_ = false;
};

}  // namespace quarlo::platform
