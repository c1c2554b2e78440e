/*
 * Checks a string-keyed cache of shared entries, first step by step and then under several
 * threads. Get hands out a shared_ptr, so an entry lives on for its holder after the cache has
 * dropped it.
 */
#include "driver/driver_cache.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

std::shared_ptr<CacheEntry> Token(const std::string& text) {
  return std::make_shared<TokenCacheEntry>(text, "refresh", 100);
}

std::string TokenOf(const std::shared_ptr<CacheEntry>& entry) {
  auto* token = dynamic_cast<TokenCacheEntry*>(entry.get());
  return token != nullptr ? token->token : "<none>";
}

TEST(DriverCacheTest, PutReplacesGetSharesRemoveAndClearForget) {
  DriverCache cache;
  EXPECT_EQ(cache.Get("k"), nullptr);
  cache.Put("k", Token("first"));
  const auto held = cache.Get("k");
  cache.Put("k", Token("second"));
  EXPECT_EQ(TokenOf(held), "first");  // a reader keeps what it got
  EXPECT_EQ(TokenOf(cache.Get("k")), "second");
  EXPECT_EQ(cache.Get("K"), nullptr);  // keys are exact
  cache.Put("empty", nullptr);
  EXPECT_EQ(cache.Get("empty"), nullptr);
  cache.Remove("absent");
  cache.Remove("k");
  EXPECT_EQ(cache.Get("k"), nullptr);
  cache.Put("a", Token("a"));
  cache.Clear();
  EXPECT_EQ(cache.Get("a"), nullptr);
}

TEST(DriverCacheTest, ConcurrentUseKeepsEveryEntryWhole) {
  DriverCache cache;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::string key = "key" + std::to_string(i % 16);
        cache.Put(key, Token(key));
        const auto entry = cache.Get(key);
        // Another thread may remove the key or clear the cache between Put and Get, so null is
        // allowed; an entry that is found must hold its own key as text.
        if (entry != nullptr) {
          EXPECT_EQ(TokenOf(entry), key);
        }
        if (i % 7 == t) cache.Remove(key);
        if (i % 500 == 499) cache.Clear();
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

}  // namespace
