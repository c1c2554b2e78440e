#include "sdk/core/http/curl/curl_handle_container.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sdk/core/capturing_log_system.h"

namespace {

using Zyl::Client::HttpVersion;
using Zyl::Http::CurlHandleContainer;
using namespace std::chrono_literals;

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
    auto made = std::make_shared<std::atomic<int>>(0);
    return [made, successes]() -> CURL* {
      return made->fetch_add(1) < successes ? curl_easy_init() : nullptr;
    };
  }

  bool Logged(const std::string& text) {
    for (const auto& line : log_.Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  Zyl::testing::ScopedCapturingLog log_;
};

TEST_F(CurlHandlePool, GrowsGeometricallyUpToItsMaximumAndThenWaits) {
  auto pool = Pool(25);
  EXPECT_EQ(pool->GetPoolSize(), 0u);

  std::vector<CURL*> lent;
  std::vector<uint32_t> sizes;
  for (int i = 0; i < 25; ++i) {
    lent.push_back(pool->AcquireCurlHandle());
    ASSERT_NE(lent.back(), nullptr);
    if (sizes.empty() || sizes.back() != pool->GetPoolSize()) sizes.push_back(pool->GetPoolSize());
    if (i == 0) {
      EXPECT_EQ(pool->IdleHandleCount(), 1u);
    }
  }
  EXPECT_EQ(sizes, (std::vector<uint32_t>{2, 6, 18, 25}));
  EXPECT_EQ(pool->IdleHandleCount(), 0u);

  // The 26th transfer waits for a handle to come back; the pool does not grow past 25.
  auto waiting = std::async(std::launch::async, [&] { return pool->AcquireCurlHandle(); });
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  CURL* returned = lent.back();
  lent.pop_back();
  pool->ReleaseCurlHandle(returned);
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), returned);  // reset and lent again, not a new one
  EXPECT_EQ(pool->GetPoolSize(), 25u);
  EXPECT_TRUE(Logged("Pool cannot be grown any further, already at max size."));

  pool->ReleaseCurlHandle(returned);
  for (CURL* handle : lent) pool->ReleaseCurlHandle(handle);
  EXPECT_EQ(pool->IdleHandleCount(), 25u);
}

TEST_F(CurlHandlePool, SecondThreadWaitsAtMaximumOneUntilTheHandleIsBack) {
  auto pool = Pool(1);
  CURL* first = pool->AcquireCurlHandle();
  ASSERT_NE(first, nullptr);

  auto second = std::async(std::launch::async, [&] { return pool->AcquireCurlHandle(); });
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  EXPECT_TRUE(Logged("Pool cannot be grown any further, already at max size."));

  pool->ReleaseCurlHandle(first);
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  CURL* handle = second.get();
  EXPECT_EQ(handle, first);
  pool->ReleaseCurlHandle(handle);
}

TEST_F(CurlHandlePool, DestroyedHandleIsReplacedSoThePoolKeepsItsSize) {
  auto pool = Pool(1);
  CURL* broken = pool->AcquireCurlHandle();
  pool->DestroyCurlHandle(broken);
  EXPECT_EQ(pool->GetPoolSize(), 1u);
  EXPECT_EQ(pool->IdleHandleCount(), 1u);
  EXPECT_TRUE(Logged("Created replacement handle and released to pool: "));
  pool->ReleaseCurlHandle(nullptr);  // ignored, like a null destroy
  pool->DestroyCurlHandle(nullptr);
  EXPECT_EQ(pool->IdleHandleCount(), 1u);
}

TEST_F(CurlHandlePool, GivesNoHandleWhenNoneExistsAndNoneCanBeMade) {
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
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);

  pool->DestroyCurlHandle(only);  // its replacement fails
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), nullptr);
  EXPECT_EQ(pool->GetPoolSize(), 0u);
  // Shut-down (the pool's destruction at the end of the test) does not wait for the lost handle.
}

TEST_F(CurlHandlePool, ShutDownWaitsForTheLentHandleAndRefusesNewAcquisitions) {
  CurlHandleContainer* pool = Pool(1).release();
  CURL* lent = pool->AcquireCurlHandle();
  ASSERT_NE(lent, nullptr);

  auto destroyed = std::async(std::launch::async, [pool] { delete pool; });
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!Logged("Cleaning up CurlHandleContainer.") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(destroyed.wait_for(100ms), std::future_status::timeout);

  // Shut-down has begun and nothing is idle: no handle, and no wait.
  EXPECT_EQ(pool->AcquireCurlHandle(), nullptr);
  pool->ReleaseCurlHandle(lent);
  EXPECT_EQ(destroyed.wait_for(5s), std::future_status::ready);
}

TEST(CurlHandleDefaults, LowSpeedTimeIsWholeSecondsAndAtLeastOneForAnyWindow) {
  const std::pair<uint32_t, long> cases[] = {{0, 0},    {1, 1},    {500, 1},   {999, 1},
                                             {1000, 1}, {2500, 2}, {60000, 60}};
  for (const auto& [ms, seconds] : cases) {
    EXPECT_EQ(Zyl::Http::LowSpeedTimeSeconds(ms), seconds) << ms;
  }
}

TEST(CurlHandleDefaults, HttpVersionTable) {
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
