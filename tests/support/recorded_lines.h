#pragma once
// Lines that a program started by the code under test writes into a named pipe: the test creates
// the pipe, the program's script writes its lines into it, and the test wakes when they arrive
// rather than polling a file.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace quarlo::testing {

// Makes the pipe `path` and opens it for reading before any writer exists.
class RecordedLines {
 public:
  explicit RecordedLines(std::string path) : path_(std::move(path)) {
    ::mkfifo(path_.c_str(), 0600);
    fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  // Unlinked before it is closed: a program starting later creates a file instead of waiting
  // for a reader that is gone.
  ~RecordedLines() {
    ::unlink(path_.c_str());
    if (fd_ >= 0) ::close(fd_);
  }
  RecordedLines(const RecordedLines&) = delete;
  RecordedLines& operator=(const RecordedLines&) = delete;

  const std::string& path() const { return path_; }

  // The lines up to the line `last` (not included), once it arrived; empty when it did not come
  // within the ceiling.
  std::vector<std::string> WaitUntil(const std::string& last,
                                     std::chrono::seconds ceiling = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + ceiling;
    std::string text;
    const std::string marker = "\n" + last + "\n";
    while (fd_ >= 0) {
      // Searched with a line break in front, so the marker may also be the first line.
      const size_t found = ("\n" + text).find(marker);
      if (found != std::string::npos) return SplitLines(text.substr(0, found));
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd waiting{fd_, POLLIN, 0};
      if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fd_, buffer, sizeof(buffer));
      if (got > 0) {
        text.append(buffer, static_cast<size_t>(got));
      } else if (got == 0 && (waiting.revents & POLLHUP) != 0) {
        // A writer came and went: reopen, so poll waits for the next one instead of spinning.
        ::close(fd_);
        fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      }
    }
    return {};
  }

 private:
  static std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

  std::string path_;
  int fd_ = -1;
};

}  // namespace quarlo::testing
