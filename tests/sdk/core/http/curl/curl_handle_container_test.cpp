/*
 * Tests the pool of libcurl handles: growth, waiting at the maximum, replacement of destroyed
 * handles, failed creation and shut-down, then two conversion tables. The blocking cases run the
 * blocking call on a second thread and use the pool's own log lines as the signal that it got to a
 * certain point, so no test has to sleep and hope. A custom handle maker stands in for libcurl
 * running out of handles. Handles lent by a pool must come back or be destroyed before that pool
 * goes away, since its destructor waits for them.
 */
#include "sdk/core/http/curl/curl_handle_container.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sdk/core/utils/logging/formatted_log_system.h"
#include "sdk/core/utils/logging/logging.h"

namespace {

using Zyl::Client::HttpVersion;
using Zyl::Http::CurlHandleContainer;
using namespace std::chrono_literals;

// Only a ceiling for a thread that never gets there: every wait ends on its event.
constexpr auto kEventCeiling = 60s;

// Keeps every line and wakes whoever waits for one to arrive.
class WaitableLogSystem : public Zyl::Utils::Logging::FormattedLogSystem {
 public:
  WaitableLogSystem() : FormattedLogSystem(Zyl::Utils::Logging::LogLevel::Trace) {}
  void Flush() override {}
  void ProcessFormattedStatement(std::string statement) override {
    {
      // The inner scope drops the lock before notify_all, so a woken waiter does not run straight
      // into a mutex still held here.
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(std::move(statement));
    }
    arrived_.notify_all();
  }
  // True once a line holding `text` has been logged, on any thread.
  bool WaitFor(const std::string& text) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before the first wait, so a line logged before this call counts too
    // and no wake-up can be missed.
    return arrived_.wait_for(lock, kEventCeiling, [&] { return HasLocked(text); });
  }
  bool Has(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    return HasLocked(text);
  }

 private:
  // The caller must hold mutex_. It is not recursive, so the predicate in WaitFor has to use this
  // and not Has.
  bool HasLocked(const std::string& text) const {
    for (const auto& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> lines_;
};

// Must match the pool's wording exactly: the tests take this line as proof that an acquisition
// found nothing idle and no room to grow.
constexpr const char* kAtMaximum = "Pool cannot be grown any further, already at max size.";

class CurlHandlePool : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
  static void TearDownTestSuite() { curl_global_cleanup(); }

  static std::unique_ptr<CurlHandleContainer> Pool(uint32_t maxSize,
                                                   CurlHandleContainer::HandleMaker maker = {}) {
    return std::make_unique<CurlHandleContainer>(maxSize, 0, 1000, true, 30000, 0, 1,
                                                 HttpVersion::HTTP_1_1, std::move(maker));
  }

  // Makes real handles for the first `successes` calls, then none.
  static CurlHandleContainer::HandleMaker FailingAfter(int successes) {
    // Copies of the maker share one counter through the shared_ptr. With `successes` 1, the first
    // call sees 0 < 1 and makes a handle; the second sees 1 < 1 and returns null.
    auto made = std::make_shared<std::atomic<int>>(0);
    return [made, successes]() -> CURL* {
      return made->fetch_add(1) < successes ? curl_easy_init() : nullptr;
    };
  }

  // log_ has an initializer and so exists before this body runs. Logging is shut down only after
  // the test body has ended, so lines from a local pool's destruction are still caught.
  CurlHandlePool() { Zyl::Utils::Logging::InitializeLogging(log_); }
  ~CurlHandlePool() override { Zyl::Utils::Logging::ShutdownLogging(); }

  bool Logged(const std::string& text) { return log_->Has(text); }

  // Once the pool has said it cannot grow, the acquiring thread can only wait: no handle is idle
  // and only a release or a destroy makes one.
  template <class Result>
  static bool StillWaiting(std::future<Result>& acquisition) {
    // A zero wait only polls. The futures come from std::launch::async; a deferred one would
    // report `deferred` instead of `timeout` and look finished.
    return acquisition.wait_for(0s) == std::future_status::timeout;
  }

  std::shared_ptr<WaitableLogSystem> log_ = std::make_shared<WaitableLogSystem>();
};

TEST_F(CurlHandlePool, GrowsGeometricallyUpToItsMaximumAndThenWaits) {
  auto pool = Pool(25);
  EXPECT_EQ(pool->GetPoolSize(), 0u);

  std::vector<CURL*> lent;
  std::vector<uint32_t> sizes;
  for (int i = 0; i < 25; ++i) {
    lent.push_back(pool->AcquireCurlHandle());
    ASSERT_NE(lent.back(), nullptr);
    // Notes a size only when it changes, which turns 25 acquisitions into the list of growth
    // steps. Each step adds twice the current size: 2 + 4 = 6, 6 + 12 = 18, and 18 + 36 = 54 is
    // cut to 25.
    if (sizes.empty() || sizes.back() != pool->GetPoolSize()) sizes.push_back(pool->GetPoolSize());
    if (i == 0) {
      EXPECT_EQ(pool->IdleHandleCount(), 1u);
    }
  }
  EXPECT_EQ(sizes, (std::vector<uint32_t>{2, 6, 18, 25}));
  EXPECT_EQ(pool->IdleHandleCount(), 0u);

  // The 26th transfer waits for a handle to come back; the pool does not grow past 25.
  EXPECT_FALSE(Logged(kAtMaximum));
  // The message was not in the log a moment ago, so the wait below can only be ended by this
  // thread's acquisition.
  auto waiting = std::async(std::launch::async, [&] { return pool->AcquireCurlHandle(); });
  ASSERT_TRUE(log_->WaitFor(kAtMaximum));
  EXPECT_TRUE(StillWaiting(waiting));
  CURL* returned = lent.back();
  lent.pop_back();
  pool->ReleaseCurlHandle(returned);
  ASSERT_EQ(waiting.wait_for(kEventCeiling), std::future_status::ready);
  EXPECT_EQ(waiting.get(), returned);  // reset and lent again, not a new one
  EXPECT_EQ(pool->GetPoolSize(), 25u);

  // All 25 handles go back, this one and the 24 still in `lent`; otherwise the pool's destructor
  // would wait for them.
  pool->ReleaseCurlHandle(returned);
  for (CURL* handle : lent) pool->ReleaseCurlHandle(handle);
  EXPECT_EQ(pool->IdleHandleCount(), 25u);
}

TEST_F(CurlHandlePool, SecondThreadWaitsAtMaximumOneUntilTheHandleIsBack) {
  auto pool = Pool(1);
  CURL* first = pool->AcquireCurlHandle();
  ASSERT_NE(first, nullptr);

  auto second = std::async(std::launch::async, [&] { return pool->AcquireCurlHandle(); });
  ASSERT_TRUE(log_->WaitFor(kAtMaximum));
  EXPECT_TRUE(StillWaiting(second));

  pool->ReleaseCurlHandle(first);
  ASSERT_EQ(second.wait_for(kEventCeiling), std::future_status::ready);
  CURL* handle = second.get();
  EXPECT_EQ(handle, first);
  pool->ReleaseCurlHandle(handle);
}

TEST_F(CurlHandlePool, DestroyedHandleIsReplacedSoThePoolKeepsItsSize) {
  auto pool = Pool(1);
  CURL* broken = pool->AcquireCurlHandle();
  pool->DestroyCurlHandle(broken);
  // The replacement goes straight to the idle side: one handle in existence, none lent.
  EXPECT_EQ(pool->GetPoolSize(), 1u);
  EXPECT_EQ(pool->IdleHandleCount(), 1u);
  EXPECT_TRUE(Logged("Created replacement handle and released to pool: "));
  pool->ReleaseCurlHandle(nullptr);  // ignored, like a null destroy
  pool->DestroyCurlHandle(nullptr);
  EXPECT_EQ(pool->IdleHandleCount(), 1u);
}

TEST_F(CurlHandlePool, GivesNoHandleWhenNoneExistsAndNoneCanBeMade) {
  // The pool is far below its maximum here, so this is not the waiting path: with no handle in
  // existence, no release could ever end a wait.
  auto pool = Pool(25, FailingAfter(0));
  EXPECT_EQ(pool->AcquireCurlHandle(), nullptr);
  EXPECT_EQ(pool->GetPoolSize(), 0u);
  EXPECT_TRUE(Logged("curl_easy_init failed to allocate."));
}

TEST_F(CurlHandlePool, WaiterGivesUpWhenTheLastHandleCannotBeReplaced) {
  auto pool = Pool(1, FailingAfter(1));
  CURL* only = pool->AcquireCurlHandle();
  ASSERT_NE(only, nullptr);
  auto waiting = std::async(std::launch::async, [&] { return pool->AcquireCurlHandle(); });
  ASSERT_TRUE(log_->WaitFor(kAtMaximum));
  EXPECT_TRUE(StillWaiting(waiting));

  // The size falls from 1 to 0, so the waiter must be woken to find that nothing will come back;
  // otherwise it would block for good.
  pool->DestroyCurlHandle(only);  // its replacement fails
  ASSERT_EQ(waiting.wait_for(kEventCeiling), std::future_status::ready);
  EXPECT_EQ(waiting.get(), nullptr);
  EXPECT_EQ(pool->GetPoolSize(), 0u);
  // Shut-down (the pool's destruction at the end of the test) does not wait for the lost handle.
}

TEST_F(CurlHandlePool, ShutDownWaitsForTheLentHandleAndRefusesNewAcquisitions) {
  // Ownership leaves the unique_ptr because the other thread does the delete. The destructor
  // cannot finish while `lent` is out, which holds the shut-down open for the checks below.
  CurlHandleContainer* pool = Pool(1).release();
  CURL* lent = pool->AcquireCurlHandle();
  ASSERT_NE(lent, nullptr);

  auto destroyed = std::async(std::launch::async, [pool] { delete pool; });
  ASSERT_TRUE(log_->WaitFor("Cleaning up CurlHandleContainer."));
  EXPECT_TRUE(StillWaiting(destroyed));

  // Shut-down has begun and nothing is idle: no handle, and no wait.
  EXPECT_EQ(pool->AcquireCurlHandle(), nullptr);
  pool->ReleaseCurlHandle(lent);
  EXPECT_EQ(destroyed.wait_for(kEventCeiling), std::future_status::ready);
}

TEST(CurlHandleDefaults, LowSpeedTimeIsWholeSecondsAndAtLeastOneForAnyWindow) {
  // Whole seconds are cut off, 2500 to 2, but 1 to 999 give 1 and not 0, because libcurl takes a
  // low-speed time of 0 as "no limit". Only a window of 0 asks for that.
  const std::pair<uint32_t, long> cases[] = {{0, 0},    {1, 1},    {500, 1},   {999, 1},
                                             {1000, 1}, {2500, 2}, {60000, 60}};
  for (const auto& [ms, seconds] : cases) {
    EXPECT_EQ(Zyl::Http::LowSpeedTimeSeconds(ms), seconds) << ms;
  }
}

TEST(CurlHandleDefaults, HttpVersionTable) {
  // Plain integers pin the numeric value of each enumerator as well as its mapping; 9 and -1 end
  // at the same libcurl constant as 4.
  const std::pair<int, long> cases[] = {
      {0, CURL_HTTP_VERSION_NONE}, {1, CURL_HTTP_VERSION_1_0},
      {2, CURL_HTTP_VERSION_1_1},  {3, CURL_HTTP_VERSION_2_0},
      {4, CURL_HTTP_VERSION_2TLS}, {5, CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE},
      {6, CURL_HTTP_VERSION_3},    {7, CURL_HTTP_VERSION_3ONLY},
      {9, CURL_HTTP_VERSION_2TLS}, {-1, CURL_HTTP_VERSION_2TLS}};
  for (const auto& [version, curlVersion] : cases) {
    EXPECT_EQ(Zyl::Http::CurlHttpVersion(static_cast<HttpVersion>(version)), curlVersion)
        << version;
  }
}

}  // namespace
