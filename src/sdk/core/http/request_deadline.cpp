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
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*tRequestDeadline - DeadlineClock::now());
  const long leftMs = static_cast<long>(std::max<int64_t>(left.count(), 1));
  return std::min(limitMs == 0 ? unlimitedMs : limitMs, leftMs);
}

}  // namespace Zyl::Http
