#pragma once
// A stop that ends the requests made under it at once. An owner (a statement) keeps one signal;
// while one of its calls runs, the calling thread has it in scope (ScopedRequestStop), so every
// request made there, and on the threads the call hands work to, watches it: a transfer that is
// waiting for its peer is woken when the signal is given, not at its time-out, and a pause
// between two attempts ends too.

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <mutex>

namespace Zyl::Http {

class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Gives the signal and wakes every waiter registered now; from any thread.
  void Stop();
  // The same, and no Clear takes it back: the owner is going away.
  void StopForGood();
  // Takes the signal back for the owner's next call, unless it was given for good; decided with
  // the signal's lock, so a StopForGood from another thread is never taken back.
  void Clear();
  bool IsStopped() const { return stopped_.load(); }
  const std::atomic<bool>& Flag() const { return stopped_; }

  // A waiter registered for its scope's life: `wake` runs (under the signal's lock) on Stop,
  // never after the scope ended. The waiter reads IsStopped() after registering, so a stop
  // given just before is not missed.
  class Waiter {
   public:
    Waiter(StopSignal* signal, std::function<void()> wake);
    ~Waiter();
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

   private:
    StopSignal* signal_;
    std::list<std::function<void()>>::iterator entry_;
  };

 private:
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  // Set with stopped_ by StopForGood, under mutex_.
  bool final_ = false;
  std::list<std::function<void()>> waiters_;
};

// Puts `signal` (null: none) in force on the calling thread for the scope's life; the one before
// comes back when the scope ends.
class ScopedRequestStop {
 public:
  explicit ScopedRequestStop(StopSignal* signal);
  ~ScopedRequestStop();
  ScopedRequestStop(const ScopedRequestStop&) = delete;
  ScopedRequestStop& operator=(const ScopedRequestStop&) = delete;

 private:
  StopSignal* previous_;
};

// The calling thread's signal; null outside every scope.
StopSignal* CurrentRequestStop();
// True when the calling thread's signal is given.
bool RequestStopped();
// Waits out `delay` unless the calling thread's signal is given first (or was already): false
// then, at once.
bool PauseUnlessStopped(std::chrono::milliseconds delay);

}  // namespace Zyl::Http
