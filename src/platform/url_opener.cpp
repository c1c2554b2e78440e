#include "platform/url_opener.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/detached_program.h"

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
  // Not waited for: the browser may run on long after the driver library is unloaded.
  return StartDetachedProgram(path, {kDefaultUrlOpenerProgram, url},
                              DetachedProgramStreams::kInherited);
}

}  // namespace quarlo::platform
