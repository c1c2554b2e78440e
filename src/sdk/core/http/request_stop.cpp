/*
 * Lets one thread stop the requests and pauses of others. A scope points its thread at a
 * StopSignal, request code tests that signal's flag, and a pause also registers a wake function
 * for the stop to call. The signal is held by raw pointer, so it must outlive the scopes and
 * waiters that name it.
 */
#include "sdk/core/http/request_stop.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace Zyl::Http {

namespace {

thread_local StopSignal* tRequestStop = nullptr;

}  // namespace

void StopSignal::Stop() {
  stopped_.store(true);
  std::lock_guard<std::mutex> lock(mutex_);
  // Wakes run under the mutex, so a wake function must not create or destroy a Waiter of the same
  // signal. In return, a Waiter's destructor cannot finish while its wake is running.
  for (const std::function<void()>& wake : waiters_) wake();
}

void StopSignal::StopForGood() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Written under the mutex that Clear takes, so a concurrent Clear cannot undo this stop.
  final_ = true;
  stopped_.store(true);
  for (const std::function<void()>& wake : waiters_) wake();
}

void StopSignal::Clear() {
  if (!stopped_.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!final_) stopped_.store(false);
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
  // Null is stored too, so an inner scope can shield its thread from an outer signal until it
  // ends.
  tRequestStop = signal;
}

ScopedRequestStop::~ScopedRequestStop() { tRequestStop = previous_; }

StopSignal* CurrentRequestStop() { return tRequestStop; }

bool RequestStopped() { return tRequestStop != nullptr && tRequestStop->IsStopped(); }

bool PauseUnlessStopped(std::chrono::milliseconds delay) {
  StopSignal* const stop = tRequestStop;
  const auto until = std::chrono::steady_clock::now() + delay;
  std::mutex mutex;
  std::condition_variable woken;
  // The waker takes the pause's lock before it notifies, so a stop given between the check and
  // the wait is not missed.
  const StopSignal::Waiter waiter(stop, [&] {
    const std::lock_guard<std::mutex> lock(mutex);
    woken.notify_all();
  });
  // Declared after the waiter so that it unlocks before the waiter unregisters. The reverse could
  // deadlock with a stop, which holds the signal's mutex while the wake function takes this one.
  std::unique_lock<std::mutex> lock(mutex);
  const auto stopped = [stop] { return stop != nullptr && stop->IsStopped(); };
  // The wait returns the predicate's value: a full delay without a stop gives true, and a stop
  // already given returns false without sleeping.
  return !woken.wait_until(lock, until, stopped);
}

}  // namespace Zyl::Http
