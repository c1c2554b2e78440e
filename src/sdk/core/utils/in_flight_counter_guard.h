#pragma once
// Counts one running operation of a client; ending the client waits for the count to reach 0.

#include <atomic>
#include <condition_variable>
#include <cstdint>

namespace Zyl::Utils {

class InFlightCounterGuard {
 public:
  InFlightCounterGuard(std::atomic<int64_t>* counter, std::condition_variable* shutdownSignal)
      : counter_(counter), shutdownSignal_(shutdownSignal) {
    counter_->fetch_add(1);
  }
  ~InFlightCounterGuard() {
    counter_->fetch_sub(1);
    if (shutdownSignal_ != nullptr && counter_->load() == 0) shutdownSignal_->notify_all();
  }
  InFlightCounterGuard(const InFlightCounterGuard&) = delete;
  InFlightCounterGuard& operator=(const InFlightCounterGuard&) = delete;

 private:
  std::atomic<int64_t>* counter_;
  std::condition_variable* shutdownSignal_;
};

}  // namespace Zyl::Utils
