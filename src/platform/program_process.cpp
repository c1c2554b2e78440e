#include "platform/program_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
// How long the warden may take to tell an exit that has happened, or to end once released.
constexpr std::chrono::milliseconds kWardenReportWait{1000};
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

// What the warden tells the run, one whole record per write.
struct WardenReport {
  enum Kind : int32_t { kStarted, kFailed, kStopped, kExited };
  int32_t kind;
  int32_t value;  // the program's id, an errno, the stopping signal or the exit status
};

void Tell(int report, WardenReport::Kind kind, int value) {
  const WardenReport record{kind, value};
  syscall(SYS_write, report, &record, sizeof(record));
}

[[noreturn]] void ExitGroup(int status) {
  syscall(SYS_exit_group, status);
  __builtin_unreachable();
}

int StatusOf(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) return 128 + info.si_status;
  return -1;
}

// Closes `first` to `last`; close_range where the kernel has it (5.9), else one by one up to the
// descriptor limit.
void CloseRange(unsigned first, unsigned last) {
  if (first > last) return;
  if (syscall(SYS_close_range, first, last, 0) == 0) return;
  rlimit limit{};
  if (syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &limit) != 0) return;
  // No table holds more than fs.nr_open, 2^20 unless raised.
  const rlim_t end = limit.rlim_cur < (rlim_t{1} << 20) ? limit.rlim_cur : rlim_t{1} << 20;
  for (rlim_t fd = first; fd <= last && fd < end; ++fd) syscall(SYS_close, fd);
}

// Every descriptor but the three `kept`: the warden holds nothing of the application's open.
void CloseAllBut(int kept[3]) {
  std::sort(kept, kept + 3);
  unsigned first = 0;
  for (int i = 0; i < 3; ++i) {
    const unsigned fd = static_cast<unsigned>(kept[i]);
    if (fd > first) CloseRange(first, fd - 1);
    first = fd + 1;
  }
  CloseRange(first, ~0U);
}

// The program's side: a process group of its own, the terminal, the output, then the exec. A
// failed step's errno goes to `execReport`, whose end closes at the exec.
[[noreturn]] void BecomeProgram(const char* path, char* const argv[], int output,
                                bool errorsOnOutput, int terminal, int execReport) {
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
    SetSignalMask(0);
    syscall(SYS_execve, path, argv, environ);
    error = errno;
  }
  syscall(SYS_write, execReport, &error, sizeof(error));
  ExitGroup(127);
}

// The warden's side of Start, every signal blocked from the clone on. The program is the
// warden's child, not the application's: whatever the application does with SIGCHLD or its
// children, the program's exit status comes to the warden, which tells it on `report` with each
// stop, and keeps the exited program unreaped until `release` ends, so that the program's id and
// its group's name nobody else while the run may still signal them.
[[noreturn]] void BecomeWarden(const char* path, char* const argv[], int output,
                               bool errorsOnOutput, int terminal, int report, int release) {
  // SIGCHLD at its default too: ignored, the kernel would reap the program.
  ResetSignals();
  int execReport[2];
  if (syscall(SYS_pipe2, execReport, O_CLOEXEC) != 0) {
    Tell(report, WardenReport::kFailed, errno);
    ExitGroup(0);
  }
  const long program = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
  if (program == 0) BecomeProgram(path, argv, output, errorsOnOutput, terminal, execReport[1]);
  if (program < 0) {
    Tell(report, WardenReport::kFailed, errno);
    ExitGroup(0);
  }
  syscall(SYS_close, execReport[1]);
  int kept[3] = {report, release, execReport[0]};
  CloseAllBut(kept);
  int error = 0;
  const long got = syscall(SYS_read, execReport[0], &error, sizeof(error));
  siginfo_t info{};
  if (got == static_cast<long>(sizeof(error)) && error != 0) {
    syscall(SYS_waitid, P_PID, program, &info, WEXITED, nullptr);
    Tell(report, WardenReport::kFailed, error);
    ExitGroup(0);
  }
  syscall(SYS_close, execReport[0]);
  Tell(report, WardenReport::kStarted, static_cast<int>(program));
  for (;;) {
    if (syscall(SYS_waitid, P_PID, program, &info, WEXITED | WSTOPPED | WNOWAIT, nullptr) != 0) {
      break;
    }
    if (info.si_code == CLD_STOPPED || info.si_code == CLD_TRAPPED) {
      siginfo_t taken{};
      syscall(SYS_waitid, P_PID, program, &taken, WSTOPPED | WNOHANG, nullptr);
      Tell(report, WardenReport::kStopped, info.si_status);
      continue;
    }
    Tell(report, WardenReport::kExited, StatusOf(info));
    break;
  }
  char byte;
  while (syscall(SYS_read, release, &byte, 1) > 0) {
  }
  syscall(SYS_waitid, P_PID, program, &info, WEXITED, nullptr);
  ExitGroup(0);
}

// A clone child with a process descriptor and no exit signal, or -1 with errno. Like fork, the
// child runs on here. Without an exit signal it is a "clone child": an application that ignores
// SIGCHLD does not have it reaped, nor does a reaper calling waitpid(-1); it never execs, which
// would give it SIGCHLD again.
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

int MillisecondsUntil(RunClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - RunClock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 1000000 ? 1000000 : static_cast<int>(left.count());
}

bool Readable(int fd, int milliseconds) {
  pollfd entry{fd, POLLIN, 0};
  int ready;
  while ((ready = poll(&entry, 1, milliseconds)) < 0 && errno == EINTR) {
  }
  return ready == 1;
}

void CloseDescriptor(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

ProgramProcess::~ProgramProcess() {
  if (warden_ >= 0) Reap();
  CloseDescriptor(pidfd_);
}

int ProgramProcess::Start(const char* path, char* const argv[], int output, bool errorsOnOutput,
                          int terminal) {
  int report[2];
  int release[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  if (pipe2(release, O_CLOEXEC) != 0) {
    const int error = errno;
    close(report[0]);
    close(report[1]);
    return error;
  }
  // The child starts with every signal blocked, so no handler of the application runs in it.
  sigset_t every;
  sigset_t saved;
  sigfillset(&every);
  pthread_sigmask(SIG_SETMASK, &every, &saved);
  int wardenDescriptor = -1;
  const pid_t warden = CloneWithDescriptor(&wardenDescriptor);
  if (warden == 0) {
    SetSignalMask(kEverySignal);
    BecomeWarden(path, argv, output, errorsOnOutput, terminal, report[1], release[0]);
  }
  const int cloneError = errno;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  close(report[1]);
  close(release[0]);
  if (warden < 0) {
    close(report[0]);
    close(release[1]);
    return cloneError;
  }
  warden_ = wardenDescriptor;
  reports_ = report[0];
  release_ = release[1];
  // The first report comes once the program runs, or with the errno of the step that failed.
  WardenReport first{};
  ssize_t got;
  while ((got = read(reports_, &first, sizeof(first))) < 0 && errno == EINTR) {
  }
  int error = EIO;
  if (got == static_cast<ssize_t>(sizeof(first)) && first.kind == WardenReport::kStarted) {
    pid_ = first.value;
    // The warden keeps the program unreaped until released: the id is still the program's.
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ >= 0) {
      fcntl(reports_, F_SETFL, fcntl(reports_, F_GETFL) | O_NONBLOCK);
      return 0;
    }
    error = errno;
    kill(pid_, SIGKILL);
  } else if (got == static_cast<ssize_t>(sizeof(first)) && first.kind == WardenReport::kFailed) {
    error = first.value;
  }
  Reap();
  pid_ = -1;
  return error;
}

bool ProgramProcess::HasExited() const { return pidfd_ < 0 || Readable(pidfd_, 0); }

bool ProgramProcess::AwaitExit(RunClock::time_point deadline) const {
  for (;;) {
    if (HasExited()) return true;
    const int left = MillisecondsUntil(deadline);
    if (left == 0) return false;
    Readable(pidfd_, left);
  }
}

void ProgramProcess::ReadReports() {
  WardenReport record{};
  while (reports_ >= 0) {
    const ssize_t got = read(reports_, &record, sizeof(record));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got != static_cast<ssize_t>(sizeof(record))) {
      // The warden is gone: nothing more will come.
      CloseDescriptor(reports_);
      return;
    }
    if (record.kind == WardenReport::kStopped) stop_ = record.value;
    if (record.kind == WardenReport::kExited) {
      status_ = record.value;
      statusKnown_ = true;
    }
  }
}

int ProgramProcess::TakeStop() {
  ReadReports();
  const int stop = stop_;
  stop_ = 0;
  return stop;
}

void ProgramProcess::Signal(int signal) const {
  if (pidfd_ >= 0) syscall(SYS_pidfd_send_signal, pidfd_, signal, nullptr, 0);
}

void ProgramProcess::SignalGroup(int signal) const {
  // The warden lets the program be reaped only once released or ended.
  if (pid_ > 0 && release_ >= 0 && warden_ >= 0 && !Readable(warden_, 0)) kill(-pid_, signal);
}

int ProgramProcess::Reap() {
  if (warden_ < 0) return -1;
  // The warden tells the exit as soon as the program has ended.
  const auto deadline = RunClock::now() + kWardenReportWait;
  ReadReports();
  while (!statusKnown_ && reports_ >= 0 && MillisecondsUntil(deadline) > 0) {
    Readable(reports_, MillisecondsUntil(deadline));
    ReadReports();
  }
  CloseDescriptor(release_);
  CloseDescriptor(reports_);
  // Released, it reaps the program and exits; a warden stopped meanwhile is ended.
  if (!Readable(warden_, static_cast<int>(kWardenReportWait.count()))) {
    syscall(SYS_pidfd_send_signal, warden_, SIGKILL, nullptr, 0);
  }
  siginfo_t info{};
  while (waitid(P_PIDFD, static_cast<id_t>(warden_), &info, WEXITED | __WALL) != 0 &&
         errno == EINTR) {
  }
  CloseDescriptor(warden_);
  return statusKnown_ ? status_ : -1;
}

}  // namespace quarlo::platform
