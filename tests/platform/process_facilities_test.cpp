// The small process-level facilities: thread ids, the clock seam, secure random bytes and the home
// directory.
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/home_directory.h"
#include "platform/secure_random.h"
#include "platform/thread_id.h"

namespace quarlo::platform {
namespace {

TEST(ThreadIdTest, IsTheKernelThreadIdAndDiffersAcrossThreads) {
  EXPECT_EQ(CurrentThreadId(), static_cast<uint64_t>(getpid()));  // gtest runs on the main thread
  // The thread writes this and join orders that write before the reads below, so a plain variable
  // is enough. A remaining 0 would mean that no id was stored.
  uint64_t other = 0;
  std::thread([&] { other = CurrentThreadId(); }).join();
  EXPECT_NE(other, CurrentThreadId());
  EXPECT_NE(other, 0u);
}

// Time stands still here unless SleepFor is called or a field is set. A sleep returns at once and
// moves both clocks by the same amount, so they cannot drift apart.
class FakeClock final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() const override { return now; }
  std::chrono::steady_clock::time_point SteadyNow() const override { return steady; }
  void SleepFor(std::chrono::milliseconds duration) override {
    slept += duration;
    steady += duration;
    now += duration;
  }
  std::chrono::system_clock::time_point now{std::chrono::seconds(1000)};
  std::chrono::steady_clock::time_point steady{};
  std::chrono::milliseconds slept{0};
};

TEST(ClockTest, OverrideReplacesAndRestoresTheProcessClock) {
  Clock* real = &CurrentClock();
  {
    FakeClock fake;
    // Declared after the fake, so it is destroyed first and the process clock is restored while
    // the fake still exists.
    ScopedClockOverride use(fake);
    EXPECT_EQ(&CurrentClock(), &fake);
    CurrentClock().SleepFor(std::chrono::hours(1));
    EXPECT_EQ(fake.slept, std::chrono::hours(1));
    // The fake starts at 1000 s and slept 3600 s, which gives 4600 s.
    EXPECT_EQ(CurrentClock().Now(),
              std::chrono::system_clock::time_point(std::chrono::seconds(4600)));
  }
  EXPECT_EQ(&CurrentClock(), real);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_GE(CurrentClock().SteadyNow(), before);
}

TEST(SecureRandomTest, FillsLargeBuffersWithDistinctBytes) {
  std::string a(100000, '\0'), b(100000, '\0');
  ASSERT_TRUE(SecureRandomBytes(a.data(), a.size()));
  ASSERT_TRUE(SecureRandomBytes(b.data(), b.size()));
  EXPECT_NE(a, b);
  // Each of the 256 byte values is expected about 390 times in 100000 random bytes, so even one
  // missing value is very unlikely.
  EXPECT_GT(std::set<char>(a.begin(), a.end()).size(), 250u);
  EXPECT_TRUE(SecureRandomBytes(nullptr, 0));
}

TEST(HomeDirectoryTest, PrefersHomeAndFallsBackToThePasswordDatabase) {
  // The value is copied because setenv may invalidate the pointer; afterwards the pointer only
  // tells whether HOME was set at all.
  const char* saved = std::getenv("HOME");
  const std::string original = saved != nullptr ? saved : "";
  setenv("HOME", "/srv/someone//", 1);
  EXPECT_EQ(HomeDirectory(), "/srv/someone");
  // An empty HOME counts as no answer, which forces the fallback.
  setenv("HOME", "", 1);
  const std::string from_passwd = HomeDirectory();
  EXPECT_FALSE(from_passwd.empty());
  EXPECT_EQ(from_passwd.front(), '/');
  // Restores an unset HOME as unset, since an empty one is a different state for other code.
  if (saved != nullptr)
    setenv("HOME", original.c_str(), 1);
  else
    unsetenv("HOME");
}

}  // namespace
}  // namespace quarlo::platform
