#include "sdk/core/client/retry_sleeper.h"

namespace Zyl::Client {

bool RetrySleeper::Sleep(std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (delay.count() <= 0) return !shutdown_;
  // One deadline for the whole pause: early wake-ups do not stretch it.
  const auto deadline = std::chrono::steady_clock::now() + delay;
  return !signal_.wait_until(lock, deadline, [this] { return shutdown_; });
}

void RetrySleeper::SignalShutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shutdown_ = true;
  }
  signal_.notify_all();
}

bool RetrySleeper::IsShutdownSignalled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shutdown_;
}

}  // namespace Zyl::Client
