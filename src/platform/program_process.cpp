#include "platform/program_process.h"

#include <fcntl.h>
#include <linux/sched.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "platform/kernel_calls.h"

extern char** environ;

namespace quarlo::platform {

namespace {

using RunClock = std::chrono::steady_clock;
using kernel::Call;

constexpr size_t kPage = 4096;
// Each stack of a start; what runs on them is a few frames of system calls.
constexpr size_t kStackSize = 16 * kPage;
// The plan's page, a guard, the program's stack, a guard, the warden's stack.
constexpr size_t kRegionSize = kPage + kPage + kStackSize + kPage + kStackSize;
// How long the warden has to end once released before it is killed.
constexpr int kWardenEndMilliseconds = 1000;
// How long a detached program has to exec.
constexpr std::chrono::seconds kDetachedStartLimit{10};

int MillisecondsUntil(RunClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - RunClock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 1000000 ? 1000000 : static_cast<int>(left.count());
}

// 1 readable, 0 not within the time, -1 when the wait is refused.
int Readable(int fd, int milliseconds) {
  if (fd < 0) return -1;
  pollfd entry{fd, POLLIN, 0};
  long ready;
  while ((ready = kernel::Poll(&entry, 1, milliseconds)) == -EINTR) {
  }
  if (ready < 0) return -1;
  return ready > 0 ? 1 : 0;
}

void CloseDescriptor(int& fd) {
  if (fd >= 0) Call(SYS_close, fd);
  fd = -1;
}

void KillWarden(int descriptor, pid_t pid) {
  if (descriptor >= 0 && Call(SYS_pidfd_send_signal, descriptor, SIGKILL, 0, 0) == 0) return;
  // Unreaped and without an exit signal, the id is still the warden's.
  Call(SYS_kill, pid, SIGKILL);
}

// Reaps the warden; true once it is known to have ended (reaped here, or by somebody else).
bool ReapWarden(int descriptor, pid_t pid) {
  siginfo_t info{};
  long waited;
  do {
    waited = descriptor >= 0
                 ? Call(SYS_waitid, P_PIDFD, descriptor, reinterpret_cast<long>(&info),
                        WEXITED | __WALL, 0)
                 : Call(SYS_waitid, P_PID, pid, reinterpret_cast<long>(&info), WEXITED | __WALL, 0);
  } while (waited == -EINTR);
  if (waited == 0 || waited == -ECHILD) return true;
  int status = 0;
  do {
    waited = Call(SYS_wait4, pid, reinterpret_cast<long>(&status), __WALL, 0);
  } while (waited == -EINTR);
  if (waited == pid || waited == -ECHILD) return true;
  // Neither wait answers: only its descriptor can still tell that it ended.
  return Readable(descriptor, 0) == 1;
}

}  // namespace

int StreamIfOpen(int fd) { return Call(SYS_fcntl, fd, F_GETFD) >= 0 ? fd : kNullStream; }

ProgramProcess::~ProgramProcess() {
  if (warden_ > 0) Reap();
}

int ProgramProcess::Start(const ProgramLaunch& launch, RunClock::time_point deadline) {
  return Launch(launch, false, deadline);
}

int ProgramProcess::Launch(const ProgramLaunch& launch, bool detached,
                           RunClock::time_point deadline) {
  int report[2];
  int control[2];
  if (const long made = Call(SYS_pipe2, reinterpret_cast<long>(report), O_CLOEXEC); made != 0) {
    failedStep_ = LaunchStep::kPipe;
    return static_cast<int>(-made);
  }
  // A socket rather than a pipe: the run's commands never raise SIGPIPE in the application, once
  // the warden has gone.
  if (const long made = Call(SYS_socketpair, AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0,
                             reinterpret_cast<long>(control));
      made != 0) {
    Call(SYS_close, report[0]);
    Call(SYS_close, report[1]);
    failedStep_ = LaunchStep::kPipe;
    return static_cast<int>(-made);
  }
  const auto fail = [&](LaunchStep step, long error) {
    Call(SYS_close, report[0]);
    Call(SYS_close, report[1]);
    Call(SYS_close, control[0]);
    Call(SYS_close, control[1]);
    failedStep_ = step;
    return static_cast<int>(-error);
  };
  const long mapped = Call(SYS_mmap, 0, kRegionSize, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapped < 0 && mapped > -4096) return fail(LaunchStep::kStack, mapped);
  char* region = reinterpret_cast<char*>(mapped);
  // Guards below each stack: an overflow faults rather than writing over the plan.
  Call(SYS_mprotect, reinterpret_cast<long>(region + kPage), kPage, PROT_NONE);
  Call(SYS_mprotect, reinterpret_cast<long>(region + 2 * kPage + kStackSize), kPage, PROT_NONE);
  auto* plan = new (region) LaunchPlan{};
  plan->path = launch.path;
  plan->argv = launch.argv;
  plan->envp = environ;
  for (int stream = 0; stream < 3; ++stream) plan->streams[stream] = launch.streams[stream];
  plan->terminal = launch.terminal;
  plan->detached = detached;
  const long application = Call(SYS_getpid);
  plan->application = application > 0 ? static_cast<pid_t>(application) : 0;
  plan->report = report[1];
  plan->control = control[0];
  plan->programStackTop = region + 2 * kPage + kStackSize;
  plan->warden = -1;

  // The warden starts with every signal blocked, so no handler of the application runs in it;
  // the raw call blocks the C library's own signals too.
  const uint64_t every = ~uint64_t{0};
  uint64_t saved = 0;
  if (const long blocked = Call(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&every),
                                reinterpret_cast<long>(&saved), sizeof(every));
      blocked != 0) {
    Call(SYS_munmap, mapped, kRegionSize);
    return fail(LaunchStep::kSignalMask, blocked);
  }
  int descriptor = -1;
  // No exit signal: a "clone child", which neither SIGCHLD ignored nor waitpid(-1) takes.
  long warden = kernel::CloneOnStack(CLONE_VM | CLONE_PIDFD, region + kRegionSize, &descriptor,
                                     RunWarden, plan);
  if (warden == -EINVAL) {
    descriptor = -1;
    warden = kernel::CloneOnStack(CLONE_VM, region + kRegionSize, nullptr, RunWarden, plan);
  }
  Call(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&saved), 0, sizeof(saved));
  Call(SYS_close, report[1]);
  Call(SYS_close, control[0]);
  if (warden < 0) {
    Call(SYS_close, report[0]);
    Call(SYS_close, control[1]);
    Call(SYS_munmap, mapped, kRegionSize);
    failedStep_ = LaunchStep::kWarden;
    return static_cast<int>(-warden);
  }
  warden_ = static_cast<pid_t>(warden);
  wardenDescriptor_ = descriptor;
  reports_ = report[0];
  control_ = control[1];
  region_ = region;
  regionSize_ = kRegionSize;
  grouped_ = !detached;

  // The first report comes once the program runs, or with the step that failed.
  WardenReport first{};
  int error = EIO;
  failedStep_ = LaunchStep::kWardenReport;
  const int ready = Readable(reports_, MillisecondsUntil(deadline));
  long got = -1;
  if (ready == 1 || ready == -1) {
    // Without a wait, the warden's report (or its end) is due at once all the same.
    while ((got = Call(SYS_read, reports_, reinterpret_cast<long>(&first), sizeof(first))) ==
           -EINTR) {
    }
  } else {
    error = ETIMEDOUT;
    failedStep_ = LaunchStep::kWait;
  }
  if (got == static_cast<long>(sizeof(first)) && first.kind == WardenReport::kStarted) {
    program_ = first.value;
    failedStep_ = LaunchStep::kNone;
    return 0;
  }
  if (got == static_cast<long>(sizeof(first)) && first.kind == WardenReport::kFailed) {
    error = first.value;
    failedStep_ = static_cast<LaunchStep>(first.step);
  } else if (got < 0 && ready != 0) {
    error = static_cast<int>(-got);
  }
  const LaunchStep step = failedStep_;
  Reap();
  failedStep_ = step;
  return error;
}

bool ProgramProcess::HasExited() {
  ReadReports();
  return statusKnown_ || reports_ < 0;
}

bool ProgramProcess::AwaitExit(RunClock::time_point deadline) {
  for (;;) {
    if (HasExited()) return true;
    const int left = MillisecondsUntil(deadline);
    if (left == 0) return false;
    if (Readable(reports_, left) < 0) {
      watchFailed_ = true;
      return false;
    }
  }
}

void ProgramProcess::ReadReports() {
  WardenReport record{};
  while (reports_ >= 0) {
    const int ready = Readable(reports_, 0);
    if (ready == 0) return;
    if (ready < 0) {
      watchFailed_ = true;
      return;
    }
    const long got = Call(SYS_read, reports_, reinterpret_cast<long>(&record), sizeof(record));
    if (got == -EINTR) continue;
    if (got != static_cast<long>(sizeof(record))) {
      // The warden is gone: nothing more will come.
      if (got < 0 && got != -EBADF) watchFailed_ = true;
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
  if (control_ < 0 || signal <= 0 || signal > 64) return;
  const unsigned char command = static_cast<unsigned char>(signal);
  Call(SYS_sendto, control_, reinterpret_cast<long>(&command), 1, MSG_NOSIGNAL, 0, 0);
}

void ProgramProcess::SignalGroup(int signal) const {
  if (!grouped_ || warden_ <= 0 || signal == SIGKILL) return;
  Call(SYS_kill, -warden_, signal);
}

void ProgramProcess::Release() {
  if (control_ < 0) return;
  // The byte where the close is refused; the close where the pipe is full.
  const unsigned char release = kReleaseWarden;
  Call(SYS_sendto, control_, reinterpret_cast<long>(&release), 1, MSG_NOSIGNAL, 0, 0);
  CloseDescriptor(control_);
}

bool ProgramProcess::AwaitWardenEnd(int milliseconds) const {
  if (wardenDescriptor_ >= 0) {
    const int ended = Readable(wardenDescriptor_, milliseconds);
    if (ended >= 0) return ended == 1;
  }
  // Without its descriptor: whether it has ended, asked without reaping it.
  const auto deadline = RunClock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    siginfo_t info{};
    const long waited = Call(SYS_waitid, P_PID, warden_, reinterpret_cast<long>(&info),
                             WEXITED | WNOHANG | WNOWAIT | __WALL, 0);
    if (waited != 0 || info.si_pid == warden_) return true;
    if (MillisecondsUntil(deadline) == 0) return false;
    const timespec pause{0, 10 * 1000 * 1000};
    Call(SYS_nanosleep, reinterpret_cast<long>(&pause), 0);
  }
}

int ProgramProcess::Reap() {
  if (warden_ <= 0) return -1;
  ReadReports();
  Release();
  if (!AwaitWardenEnd(kWardenEndMilliseconds)) KillWarden(wardenDescriptor_, warden_);
  // Ended (or killed), the warden is still unreaped: the group's id is still its own, so what is
  // left in the group (where the warden could not end it) is ended now.
  if (grouped_) Call(SYS_kill, -warden_, SIGKILL);
  const bool ended = ReapWarden(wardenDescriptor_, warden_);
  ReadReports();
  CloseDescriptor(reports_);
  CloseDescriptor(wardenDescriptor_);
  // The stacks are the warden's until it has ended; one whose end cannot be known keeps them.
  if (ended && region_ != nullptr) Call(SYS_munmap, reinterpret_cast<long>(region_), regionSize_);
  region_ = nullptr;
  warden_ = -1;
  grouped_ = false;
  return statusKnown_ ? status_ : -1;
}

int LaunchDetached(const ProgramLaunch& launch, LaunchStep* failedStep) {
  ProgramProcess process;
  const int error = process.Launch(launch, true, RunClock::now() + kDetachedStartLimit);
  if (failedStep != nullptr) *failedStep = process.FailedStep();
  // The warden exits once it has told; the program runs on, nobody's child of ours.
  process.Reap();
  return error;
}

}  // namespace quarlo::platform
