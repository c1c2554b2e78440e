/*
 * Installs a generated shell script as the URL opener and reads back what it recorded. The
 * temporary directory is the only channel between the launched scripts and the test: each start
 * leaves a file there, counted by name and then parsed into arguments.
 */
#include "support/recording_url_opener.h"

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "platform/url_opener.h"

namespace quarlo::testing {

namespace {

// Each argument ends with a NUL, so "a\0b\0" gives {"a", "b"}; empty arguments are kept and an
// unterminated tail is dropped.
std::vector<std::string> SplitRecordedArguments(const std::string& record) {
  std::vector<std::string> arguments;
  size_t start = 0;
  for (size_t end; (end = record.find('\0', start)) != std::string::npos; start = end + 1) {
    arguments.push_back(record.substr(start, end - start));
  }
  return arguments;
}

}  // namespace

RecordingUrlOpener::RecordingUrlOpener(const std::string& extraScript) {
  // "$$" is the script's process id, which keeps concurrent starts in separate files. The extra
  // script runs after the rename, so a start may be counted while it is still running.
  const std::string script = directory.File("opener.sh");
  // Written aside and renamed, so a record is never seen half written.
  WriteTextFile(script, "#!/bin/sh\nrecord='" + directory.path() +
                            "'/launch\nprintf '%s\\0' \"$@\" > \"$record.tmp.$$\"\n"
                            "mv \"$record.tmp.$$\" \"$record.$$\"\n" +
                            extraScript + "\n");
  chmod(script.c_str(), 0700);
  platform::SetUrlOpenerProgram(script);
}

RecordingUrlOpener::~RecordingUrlOpener() { platform::SetUrlOpenerProgram(""); }

size_t RecordingUrlOpener::LaunchCount() const {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
    const std::string name = entry.path().filename().string();
    // Counts "launch.123" but not "launch.tmp.123" or the script itself.
    if (name.rfind("launch.", 0) == 0 && name.find(".tmp.") == std::string::npos) ++count;
  }
  return count;
}

std::vector<std::vector<std::string>> RecordingUrlOpener::WaitForLaunches(
    size_t count, std::chrono::seconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (LaunchCount() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::vector<std::vector<std::string>> launches;
  // Lists the directory afresh, so the result may hold more than `count` starts.
  for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("launch.", 0) == 0 && name.find(".tmp.") == std::string::npos) {
      launches.push_back(SplitRecordedArguments(ReadTextFile(entry.path().string())));
    }
  }
  return launches;
}

}  // namespace quarlo::testing
