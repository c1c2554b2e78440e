/*
 * Cuts waits at the calling thread's request deadline, read afresh on each call.
 */
#include "driver/auth/sign_in_deadline.h"

#include <algorithm>
#include <optional>

#include "platform/clock.h"
#include "sdk/core/http/request_deadline.h"

bool SleepWithinDeadline(quarlo::platform::Clock& clock, std::chrono::milliseconds pause) {
  const std::optional<Zyl::Http::DeadlineClock::time_point> deadline =
      Zyl::Http::CurrentRequestDeadline();
  if (!deadline) {
    clock.SleepFor(pause);
    return true;
  }
  // Rounded up so that the sleep does not end just short of the deadline. With 1200 ms left, a
  // pause of 5000 ms becomes 1200 ms.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - Zyl::Http::DeadlineClock::now());
  if (left <= std::chrono::milliseconds::zero()) return false;
  clock.SleepFor(std::min(pause, left));
  return Zyl::Http::DeadlineClock::now() < *deadline;
}

std::chrono::seconds SecondsWithinDeadline(std::chrono::seconds limit) {
  const std::optional<Zyl::Http::DeadlineClock::time_point> deadline =
      Zyl::Http::CurrentRequestDeadline();
  if (!deadline) return limit;
  const auto left =
      std::chrono::ceil<std::chrono::seconds>(*deadline - Zyl::Http::DeadlineClock::now());
  // With 2.3 s left, a limit of 10 s becomes 3 s and a limit of 2 s stays.
  return std::min(std::max(left, std::chrono::seconds::zero()), limit);
}
