/*
 * A string-keyed store of shared entries behind one mutex, which every operation holds while it
 * touches the map. Get returns a shared pointer, so an entry replaced or removed meanwhile lives
 * on for the caller that holds it.
 */
#include "driver/driver_cache.h"

CacheEntry::~CacheEntry() = default;
TokenCacheEntry::~TokenCacheEntry() = default;
Cache::~Cache() = default;
DriverCache::~DriverCache() = default;

void DriverCache::Put(const std::string& key, std::shared_ptr<CacheEntry> entry) {
  std::shared_ptr<CacheEntry> replaced;  // released after the lock, with whatever it frees
  std::lock_guard<std::mutex> lock(mutex_);
  auto& slot = entries_[key];
  replaced = std::move(slot);
  slot = std::move(entry);
}

std::shared_ptr<CacheEntry> DriverCache::Get(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = entries_.find(key);
  return found == entries_.end() ? nullptr : found->second;
}

void DriverCache::Remove(const std::string& key) {
  // Declared before the lock, so it is destroyed after it: the entry's destructor runs with the
  // mutex free.
  std::shared_ptr<CacheEntry> removed;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) return;
  removed = std::move(found->second);
  entries_.erase(found);
}

void DriverCache::Clear() {
  std::unordered_map<std::string, std::shared_ptr<CacheEntry>> removed;
  std::lock_guard<std::mutex> lock(mutex_);
  removed.swap(entries_);
}
