#include "platform/url_opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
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

void ReapUrlOpener(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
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
  const std::string program = UrlOpenerProgram();
  std::string argumentZero = kDefaultUrlOpenerProgram;
  std::string argumentUrl = url;
  std::vector<char*> argv{argumentZero.data(), argumentUrl.data(), nullptr};
  pid_t pid = -1;
  const int spawnError = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (spawnError != 0) return spawnError;
  try {
    // The opener may outlive the sign-in (some stay until the browser closes): never wait here.
    std::thread(ReapUrlOpener, pid).detach();
  } catch (const std::system_error&) {
    ReapUrlOpener(pid);  // no thread to spare: reaping late beats leaving a zombie
  }
  return 0;
}

}  // namespace quarlo::platform
