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

void ReapProgram(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// The output ended; the program may still run for a moment. Wait for its exit until the
// deadline (through a process descriptor when the kernel has them), then kill it.
void ReapProgramBy(pid_t pid, ProgramClock::time_point deadline) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    const bool exited = WaitReadable(pidfd, deadline);
    close(pidfd);
    if (!exited) kill(pid, SIGKILL);
  }
  ReapProgram(pid);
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
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawnError = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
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
    kill(pid, SIGKILL);
    ReapProgram(pid);
  } else {
    ReapProgramBy(pid, deadline);
  }
  return result;
}

}  // namespace quarlo::platform
