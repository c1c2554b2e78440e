#pragma once
// A child process that acts as another local user (nobody, 65534), for the cases that show what
// the loopback listener and the peer look-up make of another user's connections. Only root can
// become another user: Started is false otherwise, and the case skips.
//
// The child of a threaded test process may make system calls only: its body opens sockets,
// connects, writes a fixed-size report to `report` and may wait until the parent releases it
// (a read of `release` ends then).

#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <functional>

namespace quarlo::testing {

inline constexpr uid_t kOtherUser = 65534;
inline constexpr int kNotOtherUserStatus = 77;

// The parent's ends of the release pipes of the children alive now. A child closes those of the
// others as it starts: one that kept a sibling's end open would keep that sibling from seeing
// its release. Slots of atomics, since the child of a threaded process may read no lock.
inline constexpr std::size_t kReleaseEndSlots = 64;
inline std::atomic<int> gReleaseEnds[kReleaseEndSlots];

class OtherUserChild {
 public:
  explicit OtherUserChild(const std::function<int(int report, int release)>& body) {
    if (geteuid() != 0) return;
    int reportPipe[2];
    int releasePipe[2];
    if (pipe(reportPipe) != 0) return;
    if (pipe(releasePipe) != 0) {
      close(reportPipe[0]);
      close(reportPipe[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(reportPipe[0]);
      close(releasePipe[1]);
      for (auto& end : gReleaseEnds) {
        const int other = end.load();
        if (other > 0) close(other);
      }
      // Sockets belong to the user who creates them: the ids change before any is opened.
      if (setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
          setresuid(kOtherUser, kOtherUser, kOtherUser) != 0 || geteuid() != kOtherUser) {
        _exit(kNotOtherUserStatus);
      }
      _exit(body(reportPipe[1], releasePipe[0]));
    }
    close(reportPipe[1]);
    close(releasePipe[0]);
    report_ = reportPipe[0];
    release_ = releasePipe[1];
    if (pid_ < 0) {
      Finish();
      return;
    }
    for (std::size_t i = 0; i < kReleaseEndSlots && slot_ < 0; ++i) {
      int free = 0;
      if (gReleaseEnds[i].compare_exchange_strong(free, release_)) slot_ = static_cast<int>(i);
    }
  }
  ~OtherUserChild() { Finish(); }
  OtherUserChild(const OtherUserChild&) = delete;
  OtherUserChild& operator=(const OtherUserChild&) = delete;

  bool Started() const { return pid_ > 0; }

  // Exactly `size` bytes of the child's report, waiting at most `limit` (a generous ceiling);
  // false when they did not come.
  bool ReadReport(void* data, std::size_t size, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t got = 0;
    while (got < size) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ready{report_, POLLIN, 0};
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1) return false;
      const ssize_t read = ::read(report_, static_cast<char*>(data) + got, size - got);
      if (read < 0 && errno == EINTR) continue;
      if (read <= 0) return false;
      got += static_cast<std::size_t>(read);
    }
    return true;
  }

  // Releases the child and reaps it: its exit status, or -1.
  int Finish() {
    if (slot_ >= 0) gReleaseEnds[slot_].store(0);
    slot_ = -1;
    if (release_ >= 0) close(release_);
    if (report_ >= 0) close(report_);
    release_ = report_ = -1;
    int status = -1;
    if (pid_ > 0) {
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_ = -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
  int release_ = -1;
  int status_ = -1;
  int slot_ = -1;
};

}  // namespace quarlo::testing
