#pragma once
// One started program, known by its process descriptor rather than by its id, so that nothing the
// application does with its children can make the run signal or wait on somebody else.
//
// The descriptor comes from the clone itself: there is no moment at which the program exists
// without one. The program is a "clone child" (it sends no SIGCHLD when it exits): an application
// that ignores SIGCHLD does not have it reaped by the kernel, and a reaper calling waitpid(-1) does
// not take it, so its exit status stays the run's. A reaper that waits with __WALL may still take
// it; the descriptor still tells the exit, and the status is then unknown.

#include <sys/types.h>

#include <chrono>

namespace quarlo::platform {

class ProgramProcess {
 public:
  ProgramProcess() = default;
  ~ProgramProcess();
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  // Starts `path` (no PATH search) with `argv` and the application's environment, in a process
  // group of its own, with `output` as its standard output (and standard error when
  // `errorsOnOutput`), SIGTERM, SIGCHLD and the terminal's stops at their defaults and nothing
  // blocked. A `terminal` of 0 or more is given to the new group before the program runs a line of
  // its own. 0, or the errno of the step that failed; nothing is left running then.
  int Start(const char* path, char* const argv[], int output, bool errorsOnOutput, int terminal);

  // The descriptor, readable once the program has exited; -1 before a start.
  int Descriptor() const { return pidfd_; }
  // The program's id, which is its group's id too.
  pid_t Group() const { return pid_; }

  // Whether the program has exited (reaped or not, by whomever).
  bool HasExited() const;
  // Until the program has exited or `deadline` passed; true when it has exited.
  bool AwaitExit(std::chrono::steady_clock::time_point deadline) const;
  // The signal that stopped the program since the last call, 0 when it did not stop. The report
  // is taken, so each stop is told once.
  int TakeStop() const;

  // Signals the program through its descriptor, never by its id.
  void Signal(int signal) const;
  // Signals the program's group, but only while the program is not reaped: until then its id,
  // and so the group's id, cannot name anybody else.
  void SignalGroup(int signal) const;

  // Waits for the program's end and reaps it; its exit status, or 128 plus the signal that ended
  // it, or -1 when somebody else reaped it.
  int Reap();

 private:
  bool IsUnreaped() const;

  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool reaped_ = false;
};

}  // namespace quarlo::platform
