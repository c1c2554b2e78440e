#include "platform/grouped_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace quarlo::platform {

namespace {

using RunClock = std::chrono::steady_clock;

// Without process descriptors the program's exit is looked for this often.
constexpr int kExitCheckMilliseconds = 20;

int MillisecondsUntil(RunClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - RunClock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 1000000 ? 1000000 : static_cast<int>(left.count());
}

int OpenProcessDescriptor(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Whether the program has ended; it stays unreaped, so its id and group id stay its own.
bool ProgramHasEnded(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Waits on the program's process descriptor, or a short slice without one, until `deadline`.
void WaitOnProgram(int pidfd, RunClock::time_point deadline) {
  const int left = MillisecondsUntil(deadline);
  if (pidfd >= 0) {
    pollfd entry{pidfd, POLLIN, 0};
    poll(&entry, 1, left);
  } else {
    poll(nullptr, 0, std::min(left, kExitCheckMilliseconds));
  }
}

// Until the program has ended or `deadline` passed; true when it has ended.
bool AwaitProgramEnd(pid_t pid, int pidfd, RunClock::time_point deadline) {
  for (;;) {
    if (ProgramHasEnded(pid)) return true;
    if (MillisecondsUntil(deadline) == 0) return false;
    WaitOnProgram(pidfd, deadline);
  }
}

// The controlling terminal, open, when the application is its foreground job; else -1.
int ForegroundTerminal() {
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return -1;
  if (tcgetpgrp(tty) != getpgrp()) {
    close(tty);
    return -1;
  }
  return tty;
}

// Gives the terminal back to the application's group while the program's group still holds it
// (the user may have moved the jobs meanwhile). Until then the application is a background job,
// for which tcsetpgrp raises SIGTTOU unless it is blocked: it is, on this thread, for the call.
void TakeTerminalBack(int tty, pid_t programGroup) {
  if (tty < 0) return;
  if (tcgetpgrp(tty) == programGroup) {
    sigset_t stopOnOutput;
    sigset_t saved;
    sigemptyset(&stopOnOutput);
    sigaddset(&stopOnOutput, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &stopOnOutput, &saved);
    tcsetpgrp(tty, getpgrp());
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  }
  close(tty);
}

void SignalProgramAndGroup(pid_t pid, int signal) {
  kill(-pid, signal);
  kill(pid, signal);
}

// Stops what is left of the run and reaps the program; its wait status. The program is reaped
// last, so its id and its group's id name nothing else meanwhile.
int StopAndReap(pid_t pid, int pidfd, int tty) {
  SignalProgramAndGroup(pid, SIGTERM);
  SignalProgramAndGroup(pid, SIGCONT);
  AwaitProgramEnd(pid, pidfd, RunClock::now() + kProgramStopGrace);
  SignalProgramAndGroup(pid, SIGKILL);
  TakeTerminalBack(tty, pid);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Hands the sink what the pipe holds now, until `deadline`; false once the pipe has ended.
bool ReadWhatIsThere(int fd, char* chunk, size_t size, RunClock::time_point deadline,
                     ProgramOutputSink sink, void* context) {
  while (RunClock::now() < deadline) {
    const ssize_t n = read(fd, chunk, size);
    if (n > 0) {
      sink(context, chunk, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
  return true;
}

int StatusOf(int wait) {
  if (WIFEXITED(wait)) return WEXITSTATUS(wait);
  if (WIFSIGNALED(wait)) return 128 + WTERMSIG(wait);
  return -1;
}

}  // namespace

GroupedProgramRun RunGroupedProgram(const char* path, char* const argv[], bool errorsOnOutput,
                                    std::chrono::milliseconds limit, ProgramOutputSink sink,
                                    void* context) {
  GroupedProgramRun run;
  const auto deadline = RunClock::now() + limit;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    run.status = GroupedProgramRun::Status::kPipeFailed;
    run.error = errno;
    return run;
  }
  const int tty = ForegroundTerminal();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copies; the read end and the originals stay in the driver.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (errorsOnOutput) posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  // Done in the child after it has its group and before it runs a line of its own.
  if (tty >= 0) posix_spawn_file_actions_addtcsetpgrp_np(&actions, tty);
  // SIGTERM and the terminal's stops at their defaults and nothing blocked, whatever the host
  // application set.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  for (const int signal : {SIGTERM, SIGTTIN, SIGTTOU, SIGTSTP}) sigaddset(&signals, signal);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  pid_t pid = -1;
  const int spawnError = posix_spawn(&pid, path, &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(fds[1]);
  if (spawnError != 0) {
    if (tty >= 0) close(tty);
    close(fds[0]);
    run.status = GroupedProgramRun::Status::kSpawnFailed;
    run.error = spawnError;
    return run;
  }

  const int pidfd = OpenProcessDescriptor(pid);
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  char chunk[4096];
  bool outputOpen = true;
  for (;;) {
    // Looked at before the read: what the program wrote before it ended is in the pipe by then.
    const bool ended = ProgramHasEnded(pid);
    outputOpen = ReadWhatIsThere(fds[0], chunk, sizeof(chunk), deadline, sink, context);
    if (ended || !outputOpen) break;
    const int left = MillisecondsUntil(deadline);
    if (left == 0) {
      run.status = GroupedProgramRun::Status::kTimedOut;
      break;
    }
    pollfd entries[2] = {{fds[0], POLLIN, 0}, {pidfd, POLLIN, 0}};
    const bool exitHeard = pidfd >= 0;
    poll(entries, exitHeard ? 2 : 1, exitHeard ? left : std::min(left, kExitCheckMilliseconds));
  }
  // The output may be a credential; the stack copy goes with the run.
  explicit_bzero(chunk, sizeof(chunk));
  close(fds[0]);
  // The output ended first: the program may still be on its way out.
  if (run.status == GroupedProgramRun::Status::kFinished) AwaitProgramEnd(pid, pidfd, deadline);
  run.exitStatus = StatusOf(StopAndReap(pid, pidfd, tty));
  if (pidfd >= 0) close(pidfd);
  return run;
}

}  // namespace quarlo::platform
