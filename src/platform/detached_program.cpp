#include "platform/detached_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace quarlo::platform {

namespace {

int WaitForDetachingIntermediate(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// In the forked copy: plain system calls only.
bool PointStreamsAtDevNull() {
  const int null = open("/dev/null", O_RDWR);
  if (null < 0) return false;
  for (int stream = 0; stream <= 2; ++stream) {
    if (dup2(null, stream) < 0) return false;
  }
  if (null > 2) close(null);
  return true;
}

}  // namespace

int StartDetachedProgram(const std::string& path, const std::vector<std::string>& arguments,
                         DetachedProgramStreams streams) {
  // Everything the forked copies use is made here: they may not allocate, since the host's other
  // threads may hold allocator locks.
  std::vector<std::string> argumentCopies = arguments;
  std::vector<char*> argv;
  argv.reserve(argumentCopies.size() + 1);
  for (std::string& argument : argumentCopies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const bool quiet = streams == DetachedProgramStreams::kDevNull;

  // The program's failure to start comes back through this pipe; its close-on-exec write end
  // closes unread when the program runs.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t intermediate = fork();
  if (intermediate < 0) {
    const int error = errno;
    close(report[0]);
    close(report[1]);
    return error;
  }
  if (intermediate == 0) {
    close(report[0]);
    // _Fork runs no fork handlers: this copy of a threaded host may only make plain system calls.
    const pid_t program = _Fork();
    if (program == 0) {
      if (!quiet || PointStreamsAtDevNull()) execve(path.c_str(), argv.data(), environ);
      const int error = errno;
      (void)!write(report[1], &error, sizeof(error));
      _exit(127);
    }
    if (program < 0) {
      const int error = errno;
      (void)!write(report[1], &error, sizeof(error));
    }
    _exit(0);
  }
  close(report[1]);
  int error = 0;
  ssize_t got;
  while ((got = read(report[0], &error, sizeof(error))) < 0 && errno == EINTR) {
  }
  close(report[0]);
  const int waitError = WaitForDetachingIntermediate(intermediate);
  if (got == static_cast<ssize_t>(sizeof(error))) return error != 0 ? error : EIO;
  return waitError;
}

}  // namespace quarlo::platform
