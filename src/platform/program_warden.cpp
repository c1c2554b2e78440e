#include "platform/program_warden.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/sched.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include "platform/kernel_calls.h"

namespace quarlo::platform {

namespace {

using kernel::Call;

constexpr int kLastSignal = 64;
// The warden's signal when the thread that started it ends (the application died): one that no
// group signal of the run carries.
constexpr int kApplicationGone = kLastSignal;
// How often a warden without a signal descriptor looks at its children.
constexpr int kChildPollMilliseconds = 20;
constexpr unsigned kNoDescriptor = ~0U;

struct KernelSignalAction {
  unsigned long handler;
  unsigned long flags;
  unsigned long restorer;
  uint64_t mask;
};

uint64_t SignalBit(int signal) { return uint64_t{1} << (signal - 1); }

long SetSignalMask(uint64_t mask) {
  return Call(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&mask), 0, sizeof(mask));
}

[[noreturn]] void Exit(int status) {
  for (;;) {
    Call(SYS_exit_group, status);
    Call(SYS_exit, status);
  }
}

// Every signal at its default: ignored, SIGCHLD would have the program reaped by the kernel; a
// handler of the application must never run here; and the program inherits this table.
long ResetSignals() {
  for (int signal = 1; signal <= kLastSignal; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    KernelSignalAction byDefault;
    byDefault.handler = 0;  // SIG_DFL
    byDefault.flags = 0;
    byDefault.restorer = 0;
    byDefault.mask = 0;
    const long set = Call(SYS_rt_sigaction, signal, reinterpret_cast<long>(&byDefault), 0, 8);
    if (set != 0) return set;
  }
  return 0;
}

bool Kept(int fd, const int* kept, int keptCount) {
  for (int i = 0; i < keptCount; ++i) {
    if (kept[i] == fd) return true;
  }
  return false;
}

// close_range over the gaps between the kept descriptors.
bool CloseRanges(int from, const int* kept, int keptCount) {
  unsigned first = static_cast<unsigned>(from);
  for (;;) {
    // The smallest kept descriptor at or above `first`.
    unsigned next = kNoDescriptor;
    for (int i = 0; i < keptCount; ++i) {
      const unsigned fd = static_cast<unsigned>(kept[i]);
      if (kept[i] >= 0 && fd >= first && fd < next) next = fd;
    }
    if (next == kNoDescriptor) return Call(SYS_close_range, first, kNoDescriptor, 0) == 0;
    if (next > first && Call(SYS_close_range, first, next - 1, 0) != 0) return false;
    first = next + 1;
  }
}

bool CloseOne(int fd) {
  const long closed = Call(SYS_close, fd);
  if (closed == 0 || closed == -EBADF || closed == -EINTR) return true;
  // A close refused: at least it does not cross the exec.
  return Call(SYS_fcntl, fd, F_SETFD, FD_CLOEXEC) == 0;
}

long ParseNumber(const char* text) {
  long value = 0;
  if (*text == '\0') return -1;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return -1;
    value = value * 10 + (*text - '0');
  }
  return value;
}

// The descriptors the process holds, from /proc; -1 when it cannot be read.
int CloseListed(int from, const int* kept, int keptCount) {
  const long directory = Call(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/proc/self/fd"),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return -1;
  bool closedAll = true;
  alignas(8) char entries[2048];
  for (;;) {
    const long got =
        Call(SYS_getdents64, directory, reinterpret_cast<long>(entries), sizeof(entries));
    if (got < 0) {
      Call(SYS_close, directory);
      return -1;
    }
    if (got == 0) break;
    for (long at = 0; at < got;) {
      // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name
      const unsigned short length = *reinterpret_cast<const unsigned short*>(entries + at + 16);
      const long fd = ParseNumber(entries + at + 19);
      if (fd >= from && fd != directory && !Kept(static_cast<int>(fd), kept, keptCount)) {
        closedAll = CloseOne(static_cast<int>(fd)) && closedAll;
      }
      at += length;
    }
  }
  Call(SYS_close, directory);
  return closedAll ? 0 : 1;
}

// One by one, up to the descriptor limit.
bool CloseEach(int from, const int* kept, int keptCount) {
  rlimit limit;
  long end = 1L << 20;  // fs.nr_open unless raised
  if (Call(SYS_prlimit64, 0, RLIMIT_NOFILE, 0, reinterpret_cast<long>(&limit)) == 0 &&
      limit.rlim_max < static_cast<rlim_t>(end)) {
    end = static_cast<long>(limit.rlim_max);
  }
  bool closedAll = true;
  for (long fd = from; fd < end; ++fd) {
    if (!Kept(static_cast<int>(fd), kept, keptCount)) {
      closedAll = CloseOne(static_cast<int>(fd)) && closedAll;
    }
  }
  return closedAll;
}

// Every descriptor from `from` on but the kept ones: close_range, else what /proc lists, else
// each up to the limit.
bool CloseAllBut(int from, const int* kept, int keptCount) {
  if (CloseRanges(from, kept, keptCount)) return true;
  const int listed = CloseListed(from, kept, keptCount);
  if (listed >= 0) return listed == 0;
  return CloseEach(from, kept, keptCount);
}

// The program's side, on its own stack in the warden's memory until the exec. A failed step is
// left in the plan for the warden, which resumes once this exits.
int StartProgram(void* raw) {
  LaunchPlan& plan = *static_cast<LaunchPlan*>(raw);
  LaunchStep step = LaunchStep::kStreams;
  long error = 0;
  if (plan.detached) {
    // Away from the application's terminal and its job control.
    Call(SYS_setsid);
  } else {
    Call(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
    // The warden gone before the line above, the program would outlive it.
    const long parent = Call(SYS_getppid);
    if (plan.warden > 0 && parent >= 0 && parent != plan.warden) Exit(127);
  }
  // Each stream first onto a descriptor above them all, then into its place, so that no source
  // is overwritten before it is placed.
  int placed[3];
  for (int stream = 0; stream < 3 && error == 0; ++stream) {
    long source = plan.streams[stream];
    if (source < 0) {
      source = Call(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/dev/null"), O_RDWR | O_CLOEXEC);
      if (source < 0) error = source;
    }
    if (error == 0) {
      const long copy = Call(SYS_fcntl, source, F_DUPFD_CLOEXEC, 3);
      if (copy < 0) error = copy;
      placed[stream] = static_cast<int>(copy);
    }
  }
  for (int stream = 0; stream < 3 && error == 0; ++stream) {
    const long done = Call(SYS_dup3, placed[stream], stream, 0);
    if (done < 0) error = done;
  }
  if (error == 0) {
    step = LaunchStep::kDescriptors;
    if (!CloseAllBut(3, nullptr, 0)) error = -EBADF;
  }
  if (error == 0) {
    step = LaunchStep::kProgramMask;
    error = SetSignalMask(0);
  }
  if (error == 0) {
    step = LaunchStep::kExec;
    error = Call(SYS_execve, reinterpret_cast<long>(plan.path), reinterpret_cast<long>(plan.argv),
                 reinterpret_cast<long>(plan.envp));
  }
  plan.programStep = static_cast<int32_t>(step);
  plan.programError = static_cast<int32_t>(-error);
  Exit(127);
}

bool Tell(const LaunchPlan& plan, WardenReport::Kind kind, int value, LaunchStep step) {
  WardenReport record;
  record.kind = kind;
  record.value = value;
  record.step = static_cast<int32_t>(step);
  record.unused = 0;
  long written;
  while ((written = Call(SYS_write, plan.report, reinterpret_cast<long>(&record),
                         sizeof(record))) == -EINTR) {
  }
  return written == static_cast<long>(sizeof(record));
}

[[noreturn]] void Fail(const LaunchPlan& plan, LaunchStep step, long error) {
  Tell(plan, WardenReport::kFailed, static_cast<int>(-error), step);
  Exit(0);
}

int StatusOf(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) return 128 + info.si_status;
  return -1;
}

// A child that is ours, unreaped, so its id is still its own: kill, else through a process
// descriptor where kill is refused.
void SignalChild(long pid, int signal) {
  if (Call(SYS_kill, pid, signal) == 0) return;
  const long process = Call(SYS_pidfd_open, pid, 0);
  if (process < 0) return;
  Call(SYS_pidfd_send_signal, process, signal, 0, 0);
  Call(SYS_close, process);
}

// A child's change, whichever: waitid, else wait4 where waitid is refused. 1 when one was taken,
// 0 when none (or none changed, with WNOHANG), -1 when neither call answers.
int TakeChild(int options, long& pid, int& code, int& status) {
  siginfo_t info;
  info.si_pid = 0;
  const long waited =
      Call(SYS_waitid, P_ALL, 0, reinterpret_cast<long>(&info), options | __WALL, 0);
  if (waited == 0) {
    if (info.si_pid == 0) return 0;
    pid = info.si_pid;
    code = info.si_code;
    status = info.si_code == CLD_STOPPED || info.si_code == CLD_TRAPPED ? info.si_status
                                                                        : StatusOf(info);
    return 1;
  }
  if (waited == -ECHILD) return 0;
  int raw = 0;
  const int waitOptions = (options & WNOHANG) | ((options & WSTOPPED) != 0 ? WUNTRACED : 0);
  const long reaped = Call(SYS_wait4, -1, reinterpret_cast<long>(&raw), waitOptions | __WALL, 0);
  if (reaped == 0 || reaped == -ECHILD) return 0;
  if (reaped < 0) return -1;
  pid = reaped;
  if (WIFSTOPPED(raw)) {
    code = CLD_STOPPED;
    status = WSTOPSIG(raw);
  } else {
    code = WIFEXITED(raw) ? CLD_EXITED : CLD_KILLED;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
  return 1;
}

// The run's view of the program: its stops and its exit are told as they are taken.
struct Watched {
  long program;
  bool running;
};

void Note(const LaunchPlan& plan, Watched& watched, long pid, int code, int status) {
  if (pid != watched.program || !watched.running) return;
  if (code == CLD_STOPPED || code == CLD_TRAPPED) {
    Tell(plan, WardenReport::kStopped, status, LaunchStep::kNone);
    return;
  }
  if (code == CLD_CONTINUED) return;
  watched.running = false;
  Tell(plan, WardenReport::kExited, status, LaunchStep::kNone);
}

// Takes every change there is now.
void TakeChanges(const LaunchPlan& plan, Watched& watched) {
  long pid = 0;
  int code = 0;
  int status = 0;
  while (TakeChild(WEXITED | WSTOPPED | WNOHANG, pid, code, status) == 1) {
    Note(plan, watched, pid, code, status);
  }
}

// The warden's children now (the program and what came to it orphaned); -1 when /proc does not
// tell.
int ListChildren(long* pids, int most) {
  const long file = Call(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/proc/thread-self/children"),
                         O_RDONLY | O_CLOEXEC);
  if (file < 0) return -1;
  char text[2048];
  long length = 0;
  for (long got; length < static_cast<long>(sizeof(text)) - 1 &&
                 (got = Call(SYS_read, file, reinterpret_cast<long>(text + length),
                             static_cast<long>(sizeof(text)) - 1 - length)) != 0;) {
    if (got == -EINTR) continue;
    if (got < 0) {
      Call(SYS_close, file);
      return -1;
    }
    length += got;
  }
  Call(SYS_close, file);
  int count = 0;
  long value = -1;
  for (long at = 0; at <= length && count < most; ++at) {
    const char c = at < length ? text[at] : ' ';
    if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value * 10) + (c - '0');
    } else if (value >= 0) {
      pids[count++] = value;
      value = -1;
    }
  }
  return count;
}

// Ends the program and everything it started that is still the warden's to end: each child gets
// SIGKILL, and each one's orphans come to the warden, until none is left. Where /proc cannot say
// who the children are, the program is killed and the run kills the group once the warden is
// gone.
[[noreturn]] void EndEverything(const LaunchPlan& plan, Watched& watched) {
  long children[256];
  for (;;) {
    const int count = ListChildren(children, 256);
    if (count <= 0) {
      if (count < 0 && watched.running) SignalChild(watched.program, SIGKILL);
      break;
    }
    for (int i = 0; i < count; ++i) SignalChild(children[i], SIGKILL);
    long pid = 0;
    int code = 0;
    int status = 0;
    const int taken = TakeChild(WEXITED, pid, code, status);
    if (taken < 0) break;
    if (taken == 1) Note(plan, watched, pid, code, status);
  }
  // Whatever has ended is reaped; anything still running goes to init with the warden.
  TakeChanges(plan, watched);
  Exit(0);
}

[[noreturn]] void WatchProgram(const LaunchPlan& plan, long program, int childSignals) {
  Watched watched{program, true};
  pollfd entries[2];
  for (;;) {
    TakeChanges(plan, watched);
    entries[0].fd = plan.control;
    entries[0].events = POLLIN;
    entries[0].revents = 0;
    entries[1].fd = childSignals;
    entries[1].events = POLLIN;
    entries[1].revents = 0;
    const long ready = kernel::Poll(entries, 2, childSignals >= 0 ? -1 : kChildPollMilliseconds);
    if (ready < 0 && ready != -EINTR) EndEverything(plan, watched);
    if ((entries[1].revents & POLLIN) != 0) {
      alignas(8) char taken[128];
      long got;
      while ((got = Call(SYS_read, childSignals, reinterpret_cast<long>(taken), sizeof(taken))) ==
             static_cast<long>(sizeof(taken))) {
        const uint32_t signal = *reinterpret_cast<const uint32_t*>(taken);
        if (signal == kApplicationGone) EndEverything(plan, watched);
      }
    }
    if ((entries[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      unsigned char command[16];
      const long got =
          Call(SYS_read, plan.control, reinterpret_cast<long>(command), sizeof(command));
      if (got == -EINTR) continue;
      if (got <= 0) EndEverything(plan, watched);
      for (long i = 0; i < got; ++i) {
        if (command[i] == kReleaseWarden) EndEverything(plan, watched);
        if (watched.running) SignalChild(watched.program, command[i]);
      }
    }
  }
}

}  // namespace

const char* LaunchStepText(LaunchStep step) {
  switch (step) {
    case LaunchStep::kNone:
      return "";
    case LaunchStep::kPipe:
      return "create a pipe for the program";
    case LaunchStep::kStack:
      return "map the stacks of the program's start";
    case LaunchStep::kSignalMask:
      return "block signals while the program's warden is made";
    case LaunchStep::kWarden:
      return "create the program's warden process";
    case LaunchStep::kWardenReport:
      return "hear from the program's warden";
    case LaunchStep::kSignals:
      return "set the program's signals to their defaults";
    case LaunchStep::kProcessGroup:
      return "make a process group for the program";
    case LaunchStep::kProgram:
      return "create the program's process";
    case LaunchStep::kStreams:
      return "give the program its standard streams";
    case LaunchStep::kDescriptors:
      return "close the application's descriptors in the program";
    case LaunchStep::kProgramMask:
      return "clear the program's signal mask";
    case LaunchStep::kExec:
      return "execute the program";
    case LaunchStep::kWait:
      return "wait for the program";
  }
  return "start the program";
}

int RunWarden(void* raw) {
  LaunchPlan& plan = *static_cast<LaunchPlan*>(raw);
  SetSignalMask(~uint64_t{0});
  long self = Call(SYS_getpid);
  if (self < 0) self = Call(SYS_gettid);  // one thread: the same id
  plan.warden = self > 0 ? static_cast<pid_t>(self) : 0;
  if (const long reset = ResetSignals(); reset != 0) Fail(plan, LaunchStep::kSignals, reset);
  int childSignals = -1;
  if (!plan.detached) {
    if (const long grouped = Call(SYS_setpgid, 0, 0); grouped != 0) {
      Fail(plan, LaunchStep::kProcessGroup, grouped);
    }
    // The application's death ends the run, also when something else holds the control socket.
    Call(SYS_prctl, PR_SET_PDEATHSIG, kApplicationGone);
    const long parent = Call(SYS_getppid);
    if (plan.application > 0 && parent >= 0 && parent != plan.application) Exit(0);
    // What the program leaves orphaned comes here, so that the end of the run ends it too.
    Call(SYS_prctl, PR_SET_CHILD_SUBREAPER, 1);
    if (plan.terminal >= 0 && plan.warden > 0) {
      // From a background group this raises SIGTTOU, blocked here, so the call is let through.
      pid_t group = plan.warden;
      Call(SYS_ioctl, plan.terminal, TIOCSPGRP, reinterpret_cast<long>(&group));
    }
    const uint64_t heard = SignalBit(SIGCHLD) | SignalBit(kApplicationGone);
    const long made = Call(SYS_signalfd4, -1, reinterpret_cast<long>(&heard), sizeof(heard),
                           O_CLOEXEC | O_NONBLOCK);
    childSignals = made >= 0 ? static_cast<int>(made) : -1;
  }
  plan.programStep = static_cast<int32_t>(LaunchStep::kNone);
  plan.programError = 0;
  // CLONE_VFORK: the warden resumes once the program has exec'd or given up.
  const long program = kernel::CloneOnStack(CLONE_VM | CLONE_VFORK | SIGCHLD, plan.programStackTop,
                                            nullptr, StartProgram, &plan);
  if (program < 0) Fail(plan, LaunchStep::kProgram, program);
  if (plan.programError != 0) {
    long pid = 0;
    int code = 0;
    int status = 0;
    TakeChild(WEXITED, pid, code, status);
    Fail(plan, static_cast<LaunchStep>(plan.programStep), -plan.programError);
  }
  if (!Tell(plan, WardenReport::kStarted, static_cast<int>(program), LaunchStep::kNone)) {
    if (plan.detached) Exit(0);
    Watched watched{program, true};
    EndEverything(plan, watched);
  }
  if (plan.detached) Exit(0);
  // Nothing of the application's stays open here but the two pipes.
  const int kept[3] = {plan.report, plan.control, childSignals};
  CloseAllBut(0, kept, 3);
  WatchProgram(plan, program, childSignals);
}

}  // namespace quarlo::platform
