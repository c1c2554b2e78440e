#pragma once
// A reader-writer lock that favours writers: once a writer waits, readers that arrive after it
// queue behind it, so a stream of readers cannot starve writers. Readers that meet no writer pay
// one atomic increment and decrement. Not recursive on either side.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "sdk/core/utils/threading/semaphore.h"

namespace Zyl::Utils::Threading {

class ReaderWriterLock {
 public:
  ReaderWriterLock();
  ReaderWriterLock(const ReaderWriterLock&) = delete;
  ReaderWriterLock& operator=(const ReaderWriterLock&) = delete;

  void LockReader();
  void UnlockReader();
  void LockWriter();
  void UnlockWriter();

  // True while a writer holds the lock or waits for it (for diagnostics and tests).
  bool WriterActive() const { return readers_.load() < 0; }

  static constexpr int64_t kMaxReaders = 2147483647;

 private:
  // Readers inside or waiting, minus kMaxReaders while a writer holds or waits for the lock.
  std::atomic<int64_t> readers_{0};
  // Readers that were inside when the current writer arrived and have not left yet.
  std::atomic<int64_t> holdouts_{0};
  Semaphore readerSem_;
  Semaphore writerSem_;
  std::mutex writerLock_;
};

// Holds the reader side for its scope; UpgradeToWriter is not atomic, so re-examine what was read
// before the upgrade.
class ReaderLockGuard {
 public:
  explicit ReaderLockGuard(ReaderWriterLock& lock) : lock_(lock) { lock_.LockReader(); }
  ~ReaderLockGuard() {
    if (upgraded_) {
      lock_.UnlockWriter();
    } else {
      lock_.UnlockReader();
    }
  }
  ReaderLockGuard(const ReaderLockGuard&) = delete;
  ReaderLockGuard& operator=(const ReaderLockGuard&) = delete;

  void UpgradeToWriter() {
    if (upgraded_) return;
    lock_.UnlockReader();
    lock_.LockWriter();
    upgraded_ = true;
  }

 private:
  ReaderWriterLock& lock_;
  bool upgraded_ = false;
};

class WriterLockGuard {
 public:
  explicit WriterLockGuard(ReaderWriterLock& lock) : lock_(lock) { lock_.LockWriter(); }
  ~WriterLockGuard() { lock_.UnlockWriter(); }
  WriterLockGuard(const WriterLockGuard&) = delete;
  WriterLockGuard& operator=(const WriterLockGuard&) = delete;

 private:
  ReaderWriterLock& lock_;
};

}  // namespace Zyl::Utils::Threading
