#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Zyl::Utils::Threading {

// A counting semaphore whose count never exceeds its maximum.
class Semaphore {
 public:
  Semaphore(uint64_t initialCount, uint64_t maxCount);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Blocks until the count is above 0, then lowers it by one.
  void WaitOne();
  // Raises the count by one (at most to the maximum) and wakes one waiter.
  void Release();

 private:
  uint64_t count_;
  const uint64_t maxCount_;
  std::mutex mutex_;
  std::condition_variable syncPoint_;
};

}  // namespace Zyl::Utils::Threading
