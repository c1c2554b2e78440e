#include "sdk/core/http/request_stop.h"

#include <utility>

namespace Zyl::Http {

namespace {

thread_local StopSignal* tRequestStop = nullptr;

}  // namespace

void StopSignal::Stop() {
  stopped_.store(true);
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::function<void()>& wake : waiters_) wake();
}

StopSignal::Waiter::Waiter(StopSignal* signal, std::function<void()> wake) : signal_(signal) {
  if (signal_ == nullptr) return;
  std::lock_guard<std::mutex> lock(signal_->mutex_);
  entry_ = signal_->waiters_.insert(signal_->waiters_.end(), std::move(wake));
}

StopSignal::Waiter::~Waiter() {
  if (signal_ == nullptr) return;
  std::lock_guard<std::mutex> lock(signal_->mutex_);
  signal_->waiters_.erase(entry_);
}

ScopedRequestStop::ScopedRequestStop(StopSignal* signal) : previous_(tRequestStop) {
  tRequestStop = signal;
}

ScopedRequestStop::~ScopedRequestStop() { tRequestStop = previous_; }

StopSignal* CurrentRequestStop() { return tRequestStop; }

bool RequestStopped() { return tRequestStop != nullptr && tRequestStop->IsStopped(); }

}  // namespace Zyl::Http
