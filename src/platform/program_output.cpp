#include "platform/program_output.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace quarlo::platform {

namespace {

using ProgramClock = std::chrono::steady_clock;

int MillisecondsLeftUntil(ProgramClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ProgramClock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 1000000 ? 1000000 : static_cast<int>(left.count());
}

// Waits on `fd` for input until the deadline; false once it has passed.
bool WaitReadable(int fd, ProgramClock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    const int ready = poll(&entry, 1, MillisecondsLeftUntil(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return true;  // let the read report it
  }
}

// How long the program's processes have to end after SIGTERM before SIGKILL.
constexpr std::chrono::milliseconds kStopGrace{500};

void ReapProgram(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

int OpenProcessDescriptor(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Ends every process of the program's group, the program and whatever it started: SIGTERM, a
// short grace for the program to end, SIGKILL for what is left. The program is reaped last, so
// its group id names no other group meanwhile.
void StopProgramGroup(pid_t pid) {
  kill(-pid, SIGTERM);
  const int pidfd = OpenProcessDescriptor(pid);
  if (pidfd >= 0) {
    WaitReadable(pidfd, ProgramClock::now() + kStopGrace);
    close(pidfd);
  }
  kill(-pid, SIGKILL);
  ReapProgram(pid);
}

// The output ended; the program may still run for a moment. Wait for its exit until the
// deadline (through a process descriptor when the kernel has them); then its group is stopped,
// so that nothing it started outlives the run.
void EndProgramBy(pid_t pid, ProgramClock::time_point deadline) {
  const int pidfd = OpenProcessDescriptor(pid);
  if (pidfd >= 0) {
    WaitReadable(pidfd, deadline);
    close(pidfd);
  } else {
    // Without process descriptors there is no wait with an end that leaves it unreaped.
    ReapProgram(pid);
    kill(-pid, SIGKILL);
    return;
  }
  StopProgramGroup(pid);
}

}  // namespace

ProgramOutput RunProgramForOutput(const std::string& path, const std::vector<std::string>& arguments,
                                  std::chrono::milliseconds limit) {
  ProgramOutput result;
  const auto deadline = ProgramClock::now() + limit;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    result.status = ProgramOutput::Status::kPipeFailed;
    result.error = errno;
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copies; the read end and the originals stay in the driver.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  // A process group of its own, so that the program and everything it starts can be stopped
  // together; SIGTERM as the default and nothing blocked, whatever the host application set.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigaddset(&signals, SIGTERM);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawnError =
      posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(fds[1]);
  if (spawnError != 0) {
    close(fds[0]);
    result.status = ProgramOutput::Status::kSpawnFailed;
    result.error = spawnError;
    return result;
  }

  char chunk[4096];
  for (;;) {
    if (!WaitReadable(fds[0], deadline)) {
      result.status = ProgramOutput::Status::kTimedOut;
      break;
    }
    const ssize_t n = read(fds[0], chunk, sizeof(chunk));
    if (n > 0) {
      result.output.append(chunk, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  if (result.status == ProgramOutput::Status::kTimedOut) {
    StopProgramGroup(pid);
  } else {
    EndProgramBy(pid, deadline);
  }
  return result;
}

}  // namespace quarlo::platform
