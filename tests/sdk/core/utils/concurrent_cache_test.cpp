#include "sdk/core/utils/concurrent_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sdk/core/utils/date_time.h"

namespace {

using Zyl::Utils::DateTime;
using Cache = Zyl::Utils::ConcurrentCache<std::string, std::string>;

// A clock the test moves by hand, in milliseconds since the epoch.
struct ManualClock {
  int64_t nowMs = 1000000;
  Cache::Clock Reader() {
    return [this] { return DateTime(nowMs); };
  }
};

// What a full cache keeps when one more key arrives. Each entry is put at time 0 with its
// duration; the new key is put at `putAt`.
TEST(ConcurrentCache, AFullCacheMakesRoomByExpiryThenByEarliestExpiration) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, int64_t>> entries;
    std::pair<std::string, int64_t> added;
    int64_t putAt;
    std::vector<std::string> kept;
  } cases[] = {
      {"an existing key is replaced, nothing removed", {{"a", 10}, {"b", 20}, {"c", 30}}, {"b", 1}, 50,
       {"a", "b", "c"}},
      {"the one expired entry goes", {{"a", 100}, {"b", 5}, {"c", 100}}, {"d", 100}, 6, {"a", "c", "d"}},
      {"every expired entry goes", {{"a", 5}, {"b", 5}, {"c", 100}}, {"d", 100}, 6, {"c", "d"}},
      {"an entry due exactly now still counts, so the earliest goes", {{"a", 50}, {"b", 6}, {"c", 40}},
       {"d", 100}, 6, {"a", "c", "d"}},
      {"no expired entry: the earliest goes, the new one stays though earlier still",
       {{"a", 30}, {"b", 20}, {"c", 40}}, {"d", 1}, 0, {"a", "c", "d"}},
      {"equal earliest expirations: the first key goes", {{"c", 20}, {"b", 20}, {"a", 90}}, {"d", 50}, 0,
       {"a", "c", "d"}},
  };
  for (const auto& c : cases) {
    ManualClock clock;
    const int64_t start = clock.nowMs;
    Cache cache(3, clock.Reader());
    for (const auto& [key, duration] : c.entries) cache.Put(key, "v-" + key, duration);
    clock.nowMs = start + c.putAt;
    cache.Put(c.added.first, "new", c.added.second);
    std::vector<std::string> kept;
    clock.nowMs = start;  // every entry counts at the start
    for (const char* key : {"a", "b", "c", "d"}) {
      std::string value;
      if (cache.Get(key, value)) kept.push_back(key);
    }
    EXPECT_EQ(kept, c.kept) << c.what;
    EXPECT_LE(cache.Size(), 3u) << c.what;
  }
}

TEST(ConcurrentCache, AnEntryCountsUntilTheMomentItExpires) {
  ManualClock clock;
  Cache cache(100, clock.Reader());
  cache.Put("bucket", "identity", 60000);
  std::string value = "untouched";
  clock.nowMs += 60000;
  EXPECT_TRUE(cache.Get("bucket", value));
  EXPECT_EQ(value, "identity");
  clock.nowMs += 1;
  value = "untouched";
  EXPECT_FALSE(cache.Get("bucket", value));
  EXPECT_EQ(value, "untouched");
  EXPECT_FALSE(cache.Get("other", value));

  // Zero counts only at once, a negative duration never; both are stored.
  cache.Put("now", "x", 0);
  cache.Put("past", "y", -5);
  EXPECT_TRUE(cache.Get("now", value));
  EXPECT_FALSE(cache.Get("past", value));
  EXPECT_EQ(cache.Size(), 3u);
}

TEST(ConcurrentCache, TheHundredAndFirstBucketEvictsExactlyOne) {
  ManualClock clock;
  Cache cache(100, clock.Reader());
  for (int i = 0; i < 101; ++i) cache.Put("bucket-" + std::to_string(i), "id", 1000 + i);
  EXPECT_EQ(cache.Size(), 100u);
  std::string value;
  EXPECT_FALSE(cache.Get("bucket-0", value));  // the earliest expiration
  EXPECT_TRUE(cache.Get("bucket-100", value));
  Cache none(0, clock.Reader());
  none.Put("a", "b", 10);
  EXPECT_EQ(none.Size(), 0u);
}

// Readers and writers at once: the bound holds and a value read is always one that was written
// whole for its key.
TEST(ConcurrentCacheThreads, ReadersAndWritersShareTheCache) {
  Cache cache(8);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, &mismatches, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::string key = "k" + std::to_string((i + t) % 16);
        cache.Put(key, key + std::string(40, 'v'), 60000);
        std::string value;
        if (cache.Get("k" + std::to_string(i % 16), value) &&
            value != "k" + std::to_string(i % 16) + std::string(40, 'v')) {
          ++mismatches;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_LE(cache.Size(), 8u);
}

}  // namespace
