#pragma once
// The processes a test's program listed, one id a line, that are still running `ceiling` after
// the call: each is waited on through a process descriptor, which turns readable once it has
// ended, so nothing here sleeps.

#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace quarlo::testing {

inline std::vector<pid_t> ProcessesStillRunning(const std::string& file,
                                                std::chrono::milliseconds ceiling) {
  std::vector<pid_t> running;
  std::ifstream ids(file);
  const auto deadline = std::chrono::steady_clock::now() + ceiling;
  for (pid_t pid = 0; ids >> pid;) {
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (process < 0) {
      if (errno != ESRCH) running.push_back(pid);  // no descriptor: not known to have ended
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ended{process, POLLIN, 0};
    if (poll(&ended, 1, static_cast<int>(std::max<long>(left.count(), 0))) != 1) {
      running.push_back(pid);
    }
    close(process);
  }
  return running;
}

}  // namespace quarlo::testing
