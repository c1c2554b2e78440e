#pragma once
// The time by which every request a thread makes must have ended. A connect sets one for the
// requests it makes (its check, the credentials, the sign-in's token calls), so a service that
// accepts and never answers cannot hold it past the application's login time-out. The HTTP
// clients narrow each transfer's time limits to what is left, and a failed call is not retried
// once its back-off would pass the deadline. Without a deadline nothing changes.

#include <chrono>
#include <optional>

namespace Zyl::Http {

using DeadlineClock = std::chrono::steady_clock;

// Sets the calling thread's deadline for the scope's life; an earlier one already in force
// stays. The previous deadline comes back when the scope ends.
class ScopedRequestDeadline {
 public:
  explicit ScopedRequestDeadline(std::optional<DeadlineClock::time_point> deadline);
  ~ScopedRequestDeadline();
  ScopedRequestDeadline(const ScopedRequestDeadline&) = delete;
  ScopedRequestDeadline& operator=(const ScopedRequestDeadline&) = delete;

 private:
  std::optional<DeadlineClock::time_point> previous_;
};

// The calling thread's deadline; none outside every scope.
std::optional<DeadlineClock::time_point> CurrentRequestDeadline();

// True when the thread has a deadline and it comes within `span` from now (or has passed).
bool DeadlineWithin(std::chrono::milliseconds span);

// A transfer's time limit in milliseconds narrowed to the time left before the thread's
// deadline. `limitMs` 0 stands for `unlimitedMs` (the HTTP library's meaning of 0); without a
// deadline `limitMs` comes back as it is. A deadline that has passed gives 1: the transfer fails
// at once as a time-out rather than running without a limit.
long LimitWithinDeadline(long limitMs, long unlimitedMs);

}  // namespace Zyl::Http
