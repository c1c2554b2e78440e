#include "platform/program_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

extern char** environ;

namespace quarlo::platform {

namespace {

using RunClock = std::chrono::steady_clock;

// The kernel's own forms: the child of a raw clone calls no library code that may take a lock
// another thread of the application held at the clone.
struct KernelSignalAction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  uint64_t mask;
};

struct CloneArguments {
  uint64_t flags;
  uint64_t pidfd;
  uint64_t childTid;
  uint64_t parentTid;
  uint64_t exitSignal;
  uint64_t stack;
  uint64_t stackSize;
  uint64_t tls;
};

constexpr uint64_t kEverySignal = ~uint64_t{0};
constexpr int kKernelSignalCount = 64;

void SetSignalMask(uint64_t mask) {
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &mask, nullptr, sizeof(mask));
}

// The default action for `signal`, always for those named and for every caught one: a handler of
// the application must not run in the child before the program replaces it.
void ResetSignals() {
  for (int signal = 1; signal <= kKernelSignalCount; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    KernelSignalAction current{};
    if (syscall(SYS_rt_sigaction, signal, nullptr, &current, sizeof(uint64_t)) != 0) continue;
    const bool named = signal == SIGTERM || signal == SIGCHLD || signal == SIGTTIN ||
                       signal == SIGTTOU || signal == SIGTSTP;
    const bool caught = current.handler != SIG_DFL && current.handler != SIG_IGN;
    if (!named && !caught) continue;
    KernelSignalAction byDefault{};
    byDefault.handler = SIG_DFL;
    syscall(SYS_rt_sigaction, signal, &byDefault, nullptr, sizeof(uint64_t));
  }
}

// Makes `from` the child's `to`, open across the exec.
bool PlaceDescriptor(int from, int to) {
  if (from == to) return syscall(SYS_fcntl, from, F_SETFD, 0) == 0;
  return syscall(SYS_dup2, from, to) == to;
}

// The child's side of Start; reports the errno of a failed step on `report`. Signals are blocked
// from the clone on.
[[noreturn]] void BecomeProgram(const char* path, char* const argv[], int output,
                                bool errorsOnOutput, int terminal, int report) {
  SetSignalMask(kEverySignal);
  int error = 0;
  if (syscall(SYS_setpgid, 0, 0) != 0) error = errno;
  if (error == 0 && terminal >= 0) {
    // From a background group this raises SIGTTOU, blocked here, so the call is let through.
    pid_t self = static_cast<pid_t>(syscall(SYS_getpid));
    syscall(SYS_ioctl, terminal, TIOCSPGRP, &self);
  }
  if (error == 0 && !PlaceDescriptor(output, STDOUT_FILENO)) error = errno;
  if (error == 0 && errorsOnOutput && !PlaceDescriptor(output, STDERR_FILENO)) error = errno;
  if (error == 0) {
    ResetSignals();
    SetSignalMask(0);
    syscall(SYS_execve, path, argv, environ);
    error = errno;
  }
  syscall(SYS_write, report, &error, sizeof(error));
  syscall(SYS_exit_group, 127);
  __builtin_unreachable();
}

// A clone child with a process descriptor, or -1 with errno. Like fork, the child runs on here.
pid_t CloneWithDescriptor(int* pidfd) {
  CloneArguments arguments{};
  arguments.flags = CLONE_PIDFD;
  arguments.pidfd = reinterpret_cast<uintptr_t>(pidfd);
  arguments.exitSignal = 0;
  const long pid = syscall(SYS_clone3, &arguments, sizeof(arguments));
  if (pid >= 0 || errno != ENOSYS) return static_cast<pid_t>(pid);
  // Where clone3 is filtered out, the older call gives the same; the descriptor goes where the
  // parent's thread id would, the third argument on x86-64 and arm64 alike.
  return static_cast<pid_t>(syscall(SYS_clone, CLONE_PIDFD, nullptr, pidfd, nullptr, nullptr));
}

int StatusOf(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) return 128 + info.si_status;
  return -1;
}

int MillisecondsUntil(RunClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - RunClock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 1000000 ? 1000000 : static_cast<int>(left.count());
}

}  // namespace

ProgramProcess::~ProgramProcess() {
  if (pidfd_ >= 0) close(pidfd_);
}

int ProgramProcess::Start(const char* path, char* const argv[], int output, bool errorsOnOutput,
                          int terminal) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  // The child starts with every signal blocked, so no handler of the application runs in it.
  sigset_t every;
  sigset_t saved;
  sigfillset(&every);
  pthread_sigmask(SIG_SETMASK, &every, &saved);
  int pidfd = -1;
  const pid_t pid = CloneWithDescriptor(&pidfd);
  if (pid == 0) BecomeProgram(path, argv, output, errorsOnOutput, terminal, report[1]);
  const int cloneError = errno;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    return cloneError;
  }
  pid_ = pid;
  pidfd_ = pidfd;
  // The report's end closes at the exec; a failed step writes its errno first.
  int childError = 0;
  ssize_t got;
  while ((got = read(report[0], &childError, sizeof(childError))) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof(childError)) && childError != 0) {
    Reap();
    close(pidfd_);
    pidfd_ = -1;
    pid_ = -1;
    return childError;
  }
  return 0;
}

bool ProgramProcess::HasExited() const {
  if (pidfd_ < 0) return true;
  pollfd entry{pidfd_, POLLIN, 0};
  return poll(&entry, 1, 0) == 1;
}

bool ProgramProcess::AwaitExit(RunClock::time_point deadline) const {
  for (;;) {
    if (HasExited()) return true;
    const int left = MillisecondsUntil(deadline);
    if (left == 0) return false;
    pollfd entry{pidfd_, POLLIN, 0};
    poll(&entry, 1, left);
  }
}

int ProgramProcess::TakeStop() const {
  if (pidfd_ < 0 || reaped_) return 0;
  siginfo_t info{};
  if (waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WSTOPPED | WNOHANG | __WALL) != 0) return 0;
  return info.si_pid != 0 && info.si_code == CLD_STOPPED ? info.si_status : 0;
}

void ProgramProcess::Signal(int signal) const {
  if (pidfd_ >= 0) syscall(SYS_pidfd_send_signal, pidfd_, signal, nullptr, 0);
}

bool ProgramProcess::IsUnreaped() const {
  if (pidfd_ < 0 || reaped_) return false;
  siginfo_t info{};
  return waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info,
                WEXITED | WNOHANG | WNOWAIT | __WALL) == 0;
}

void ProgramProcess::SignalGroup(int signal) const {
  if (IsUnreaped()) kill(-pid_, signal);
}

int ProgramProcess::Reap() {
  if (pidfd_ < 0 || reaped_) return -1;
  reaped_ = true;
  siginfo_t info{};
  while (waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED | __WALL) != 0) {
    if (errno != EINTR) return -1;
  }
  return StatusOf(info);
}

}  // namespace quarlo::platform
