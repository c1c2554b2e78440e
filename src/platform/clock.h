#pragma once
// Time and sleeping behind one seam, so tests can run polling and back-off code without waiting.

#include <chrono>

namespace quarlo::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point Now() const = 0;
  virtual std::chrono::steady_clock::time_point SteadyNow() const = 0;
  virtual void SleepFor(std::chrono::milliseconds duration) = 0;
};

// The process's clock: the real one unless a test installed another.
Clock& CurrentClock();

// Installs a clock for the duration of a test and puts the previous one back on destruction.
// Not for concurrent use with code that reads the clock on other threads while it is swapped.
class ScopedClockOverride {
 public:
  explicit ScopedClockOverride(Clock& clock);
  ~ScopedClockOverride();
  ScopedClockOverride(const ScopedClockOverride&) = delete;
  ScopedClockOverride& operator=(const ScopedClockOverride&) = delete;

 private:
  Clock* previous_;
};

}  // namespace quarlo::platform
