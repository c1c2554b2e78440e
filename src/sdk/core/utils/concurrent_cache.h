#pragma once
// A bounded key-value cache whose entries expire, safe for concurrent use: any number of readers,
// or one writer. An entry counts while the clock has not passed its expiration; expired entries
// stay until an insert of a new key finds the cache full.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "sdk/core/utils/date_time.h"
#include "sdk/core/utils/threading/reader_writer_lock.h"

namespace Zyl::Utils {

template <typename Key, typename Value>
class ConcurrentCache {
 public:
  using Clock = std::function<DateTime()>;

  // The clock is read once per Put and Get; tests hand in their own.
  explicit ConcurrentCache(size_t capacity, Clock clock = [] { return DateTime::Now(); })
      : capacity_(capacity), clock_(std::move(clock)) {}

  ConcurrentCache(const ConcurrentCache&) = delete;
  ConcurrentCache& operator=(const ConcurrentCache&) = delete;

  // Copies the stored value into `value` and returns true while the entry counts (also at the
  // exact moment of its expiration); otherwise returns false and leaves `value` alone.
  bool Get(const Key& key, Value& value) const {
    Threading::ReaderLockGuard guard(lock_);
    const auto found = entries_.find(key);
    if (found == entries_.end() || clock_() > found->second.expiration) return false;
    value = found->second.value;
    return true;
  }

  // Stores a copy to expire `durationMs` from now (zero or negative: already due). An existing
  // key, expired or not, is replaced in place without pruning; a new key at a full cache first
  // drops the expired entries and, if that frees nothing, the one that expires first.
  void Put(const Key& key, const Value& value, int64_t durationMs) {
    Threading::WriterLockGuard guard(lock_);
    const DateTime expiration = clock_() + std::chrono::milliseconds(durationMs);
    const auto found = entries_.find(key);
    if (found != entries_.end()) {
      found->second.value = value;
      found->second.expiration = expiration;
      return;
    }
    if (capacity_ == 0) return;  // keeps nothing
    if (entries_.size() >= capacity_) PruneExpired();
    entries_.emplace(key, CacheValue{expiration, value});
  }

  size_t Size() const {
    Threading::ReaderLockGuard guard(lock_);
    return entries_.size();
  }

 private:
  struct CacheValue {
    DateTime expiration;
    Value value;
  };

  // With the writer side held. Among equal earliest expirations the first key in order goes.
  void PruneExpired() {
    const DateTime now = clock_();
    for (auto entry = entries_.begin(); entry != entries_.end();) {
      entry = entry->second.expiration < now ? entries_.erase(entry) : std::next(entry);
    }
    if (entries_.size() < capacity_) return;
    auto earliest = entries_.begin();
    for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
      if (entry->second.expiration < earliest->second.expiration) earliest = entry;
    }
    entries_.erase(earliest);
  }

  std::map<Key, CacheValue> entries_;
  const size_t capacity_;
  const Clock clock_;
  mutable Threading::ReaderWriterLock lock_;
};

}  // namespace Zyl::Utils
