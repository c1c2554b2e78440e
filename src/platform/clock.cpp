#include "platform/clock.h"

#include <atomic>
#include <thread>

namespace quarlo::platform {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point SteadyNow() const override {
    return std::chrono::steady_clock::now();
  }
  void SleepFor(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration);
  }
};

// Never destroyed: the driver still logs (and so reads the clock) while the process's static
// objects are being torn down.
SystemClock& RealClock() {
  static SystemClock* const clock = new SystemClock;
  return *clock;
}

std::atomic<Clock*>& Installed() {
  static std::atomic<Clock*> installed{&RealClock()};
  return installed;
}

}  // namespace

Clock& CurrentClock() { return *Installed().load(std::memory_order_acquire); }

ScopedClockOverride::ScopedClockOverride(Clock& clock)
    : previous_(Installed().exchange(&clock, std::memory_order_acq_rel)) {}

ScopedClockOverride::~ScopedClockOverride() {
  Installed().store(previous_, std::memory_order_release);
}

}  // namespace quarlo::platform
