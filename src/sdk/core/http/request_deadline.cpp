#include "sdk/core/http/request_deadline.h"

#include <algorithm>

namespace Zyl::Http {

namespace {

thread_local std::optional<DeadlineClock::time_point> tRequestDeadline;

}  // namespace

ScopedRequestDeadline::ScopedRequestDeadline(std::optional<DeadlineClock::time_point> deadline)
    : previous_(tRequestDeadline) {
  if (deadline && (!tRequestDeadline || *deadline < *tRequestDeadline)) tRequestDeadline = deadline;
}

ScopedRequestDeadline::~ScopedRequestDeadline() { tRequestDeadline = previous_; }

std::optional<DeadlineClock::time_point> CurrentRequestDeadline() { return tRequestDeadline; }

bool DeadlineWithin(std::chrono::milliseconds span) {
  return tRequestDeadline && *tRequestDeadline <= DeadlineClock::now() + span;
}

long LimitWithinDeadline(long limitMs, long unlimitedMs) {
  if (!tRequestDeadline) return limitMs;
  // The HTTP library reads its timers to the millisecond, truncating, so a limit of N ms can end
  // a transfer up to a millisecond before N have passed: one more keeps its end at or after the
  // deadline, where the caller sees that the deadline, not the transfer, ended it.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*tRequestDeadline - DeadlineClock::now()) +
      std::chrono::milliseconds(1);
  const long leftMs = static_cast<long>(std::max<int64_t>(left.count(), 1));
  return std::min(limitMs == 0 ? unlimitedMs : limitMs, leftMs);
}

}  // namespace Zyl::Http
