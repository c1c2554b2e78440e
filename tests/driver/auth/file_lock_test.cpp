// The cache files' lock: exclusive across processes and within one, the retry schedule on the
// clock seam, what fails at once, and the file's content and mode.

#include "driver/auth/file_lock/win_file_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "driver/auth/sign_in_test_support.h"
#include "driver/sql_exception.h"
#include "platform/clock.h"
#include "platform/exclusive_file.h"
#include "sdk/core/http/request_deadline.h"
#include "support/other_process_file_lock.h"
#include "support/temp_dir.h"

namespace {

// A clock whose waits between attempts end on the test's word instead of on time: each wait is
// counted and announced, lasts until the test has let the other holder go (30 s at most), and then
// moves the steady clock on by its length, so the holder's next attempt comes at once.
class FileLockGatedClock : public quarlo::platform::Clock {
 public:
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point SteadyNow() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::chrono::steady_clock::now() + skipped_;
  }
  void SleepFor(std::chrono::milliseconds duration) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++sleeps_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(30), [this] { return opened_; });
    skipped_ += duration;
  }
  // True once a wait has begun (30 s at most).
  bool AwaitFirstWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return sleeps_ > 0; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    opened_ = true;
    changed_.notify_all();
  }
  int Sleeps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::chrono::milliseconds skipped_{0};
  int sleeps_ = 0;
  bool opened_ = false;
};

std::string FileLockFailure(const std::string& path, int32_t timeout) {
  try {
    WindowsFileLock lock(path, timeout);
  } catch (const SqlException& error) {
    EXPECT_EQ(error.GetSqlState(), "HY000");
    return error.what();
  }
  return "opened";
}

TEST(FileLock, ASecondHolderRetriesEveryTwoSecondsForHalfTheLongerOfTimeoutAnd120) {
  quarlo::testing::TempDir folder;
  const std::string path = folder.File("held.cache");
  const quarlo::platform::ExclusiveFile holder(path);
  ASSERT_TRUE(holder.IsOpen());
  const struct {
    int32_t timeout;
    int attempts;
  } cases[] = {{0, 60}, {-5, 60}, {120, 60}, {121, 60}, {130, 65}};
  for (const auto& c : cases) {
    quarlo::testing::SkippingSleepClock clock;
    const quarlo::platform::ScopedClockOverride installed(clock);
    // A second open file of the same process is refused as another process's would be.
    EXPECT_EQ(FileLockFailure(path, c.timeout),
              "Couldn't open the file. Error code:" + std::to_string(EWOULDBLOCK));
    EXPECT_EQ(FileLockAttempts(c.timeout), c.attempts);
    EXPECT_EQ(clock.sleeps.size(), static_cast<size_t>(c.attempts)) << c.timeout;
    EXPECT_EQ(clock.steady - std::chrono::steady_clock::time_point{},
              std::chrono::seconds(2 * c.attempts));
  }
}

// The wait is the connect's as well: once its login time-out has come no attempt follows.
TEST(FileLock, AHeldFileIsNotWaitedForPastTheLoginTimeout) {
  quarlo::testing::TempDir folder;
  const std::string path = folder.File("held.cache");
  const quarlo::platform::ExclusiveFile holder(path);
  ASSERT_TRUE(holder.IsOpen());
  quarlo::testing::SkippingSleepClock clock;
  const quarlo::platform::ScopedClockOverride installed(clock);
  const Zyl::Http::ScopedRequestDeadline passed(Zyl::Http::DeadlineClock::now());
  EXPECT_EQ(FileLockFailure(path, 120),
            "Couldn't open the file. Error code:" + std::to_string(EWOULDBLOCK));
  EXPECT_TRUE(clock.sleeps.empty()) << clock.sleeps.size() << " waits";
}

TEST(FileLock, OtherOpenFailuresEndAtOnceAndLinksAreRefused) {
  quarlo::testing::TempDir folder;
  quarlo::testing::SkippingSleepClock clock;
  const quarlo::platform::ScopedClockOverride installed(clock);
  EXPECT_EQ(FileLockFailure(folder.File("missing/x.cache"), 120),
            "Couldn't open the file. Error code:" + std::to_string(ENOENT));

  const std::string target = folder.File("target");
  quarlo::testing::WriteTextFile(target, "keep");
  ASSERT_EQ(symlink(target.c_str(), folder.File("planted.cache").c_str()), 0);
  EXPECT_EQ(FileLockFailure(folder.File("planted.cache"), 120),
            "Couldn't open the file. Error code:" + std::to_string(ELOOP));
  EXPECT_EQ(quarlo::testing::ReadTextFile(target), "keep");
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST(FileLock, ContentIsReadWholeAndReplacedWholeInAnOwnerOnlyFile) {
  quarlo::testing::TempDir folder;
  const std::string path = folder.File("set.cache");
  const std::string large(10000, 'q');
  {
    WindowsFileLock lock(path, 120);
    EXPECT_EQ(lock.GetFileContent(), "");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    lock.SetFileContent(large);
  }
  {
    WindowsFileLock lock(path, 120);
    EXPECT_EQ(lock.GetFileContent(), large);
    lock.SetFileContent("short");
  }
  {
    WindowsFileLock lock(path, 120);
    EXPECT_EQ(lock.GetFileContent(), "short");
    lock.SetFileContent("");
  }
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0);

  // A file an older writer left readable by others is narrowed on first use.
  const std::string wide = folder.File("wide.cache");
  quarlo::testing::WriteTextFile(wide, "x");
  ASSERT_EQ(chmod(wide.c_str(), 0644), 0);
  { WindowsFileLock lock(wide, 120); }
  ASSERT_EQ(stat(wide.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(FileLockThreads, AnotherProcessReleasingTheFileLetsTheWaiterInAtItsNextAttempt) {
  quarlo::testing::TempDir folder;
  const std::string path = folder.File("shared.cache");
  // The other holder lets go when the test says so.
  quarlo::testing::OtherProcessFileLock other(path, folder.File("held"));
  ASSERT_TRUE(other.Held());

  FileLockGatedClock clock;
  const quarlo::platform::ScopedClockOverride installed(clock);
  std::atomic<int> sleepsAtOpen{-1};
  std::thread waiter([&] {
    WindowsFileLock lock(path, 0);
    sleepsAtOpen = clock.Sleeps();
  });
  const bool waited = clock.AwaitFirstWait();
  const int sleepsAtRelease = clock.Sleeps();
  other.Release();  // returns once the other process has ended, and its lock with it
  clock.Open();
  waiter.join();
  ASSERT_TRUE(waited);
  ASSERT_EQ(sleepsAtRelease, 1);
  // The attempt after the wait under way when the file was let go gets it.
  EXPECT_EQ(sleepsAtOpen.load(), 1);
}

// Run by name under the "long" label: a real wait through every attempt, about 120 s.
TEST(FileLockLong, DISABLED_AFileHeldForTheWholeWaitFailsAfterAboutTwoMinutes) {
  quarlo::testing::TempDir folder;
  const std::string path = folder.File("held.cache");
  const quarlo::platform::ExclusiveFile holder(path);
  ASSERT_TRUE(holder.IsOpen());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(FileLockFailure(path, 0),
            "Couldn't open the file. Error code:" + std::to_string(EWOULDBLOCK));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
}

}  // namespace
