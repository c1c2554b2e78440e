/*
 * Keeps a count of free permits under one mutex: waiters sleep on the condition variable until a
 * permit is there, and a release signals one.
 */
#include "sdk/core/utils/threading/semaphore.h"

#include <algorithm>

namespace Zyl::Utils::Threading {

Semaphore::Semaphore(uint64_t initialCount, uint64_t maxCount)
    : count_(std::min(initialCount, maxCount)), maxCount_(maxCount) {}

void Semaphore::WaitOne() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked again after each wake-up, so a spurious one takes no permit.
  syncPoint_.wait(lock, [this] { return count_ > 0; });
  --count_;
}

void Semaphore::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (count_ < maxCount_) ++count_;
  syncPoint_.notify_one();
}

}  // namespace Zyl::Utils::Threading
