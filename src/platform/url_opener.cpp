#include "platform/url_opener.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

extern char** environ;

namespace quarlo::platform {

namespace {

std::mutex& UrlOpenerProgramLock() {
  static std::mutex lock;
  return lock;
}

std::string& UrlOpenerProgramOverride() {
  static std::string program;
  return program;
}

bool IsExecutableFile(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

// The PATH search of execvp, done before forking: the forked child may only make plain system
// calls, since the host's other threads may hold allocator locks.
int ResolveUrlOpener(const std::string& program, std::string& path) {
  if (program.find('/') != std::string::npos) {
    path = program;
    return IsExecutableFile(path) ? 0 : ENOENT;
  }
  const char* variable = std::getenv("PATH");
  const std::string directories = variable != nullptr ? variable : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    const size_t end = directories.find(':', start);
    std::string directory = directories.substr(start, end == std::string::npos ? end : end - start);
    if (directory.empty()) directory = ".";
    const std::string candidate = directory + "/" + program;
    if (IsExecutableFile(candidate)) {
      path = candidate;
      return 0;
    }
    if (end == std::string::npos) return ENOENT;
    start = end + 1;
  }
}

int WaitForIntermediate(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

void SetUrlOpenerProgram(const std::string& program) {
  std::lock_guard<std::mutex> guard(UrlOpenerProgramLock());
  UrlOpenerProgramOverride() = program;
}

std::string UrlOpenerProgram() {
  std::lock_guard<std::mutex> guard(UrlOpenerProgramLock());
  const std::string& program = UrlOpenerProgramOverride();
  return program.empty() ? std::string(kDefaultUrlOpenerProgram) : program;
}

int StartUrlOpener(const std::string& url) {
  std::string path;
  if (const int missing = ResolveUrlOpener(UrlOpenerProgram(), path); missing != 0) return missing;
  std::string argumentZero = kDefaultUrlOpenerProgram;
  std::string argumentUrl = url;
  char* argv[] = {argumentZero.data(), argumentUrl.data(), nullptr};

  // The opener's failure to start comes back through this pipe; its close-on-exec write end
  // closes unread when the program runs.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  // Started from a short-lived intermediate, so the opener belongs to init once the intermediate
  // is reaped here: it is never waited for, never left a zombie, and no thread of ours has to
  // outlive the call (the driver library may be unloaded while the browser still runs).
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
    const pid_t opener = _Fork();
    if (opener == 0) {
      execve(path.c_str(), argv, environ);
      const int error = errno;
      (void)!write(report[1], &error, sizeof(error));
      _exit(127);
    }
    if (opener < 0) {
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
  const int waitError = WaitForIntermediate(intermediate);
  if (got == static_cast<ssize_t>(sizeof(error))) return error != 0 ? error : EIO;
  return waitError;
}

}  // namespace quarlo::platform
