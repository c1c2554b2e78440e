/*
 * Holds wall time in an atomic that Set may change while other threads read it, whereas steady
 * time stays real and sleeps return at once without moving the clock.
 */
#pragma once
// A clock that stands still until the test moves it; installed for the life of the object.

#include <atomic>
#include <chrono>

#include "platform/clock.h"

namespace Zyl::testing {

class FakeClock final : public quarlo::platform::Clock {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point now)
      : now_(now.time_since_epoch().count()), override_(*this) {}
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(now_.load()));
  }
  std::chrono::steady_clock::time_point SteadyNow() const override {
    return std::chrono::steady_clock::now();
  }
  void SleepFor(std::chrono::milliseconds) override {}
  void Set(std::chrono::system_clock::time_point now) { now_ = now.time_since_epoch().count(); }

 private:
  std::atomic<std::chrono::system_clock::rep> now_;
  // Declared last, so now_ already holds its time when the override is constructed, and the
  // override ends before now_ is destroyed.
  quarlo::platform::ScopedClockOverride override_;
};

// 2024-01-05 07:08:09.045 UTC.
inline std::chrono::system_clock::time_point January5th() {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(1704438489045));
}

}  // namespace Zyl::testing
