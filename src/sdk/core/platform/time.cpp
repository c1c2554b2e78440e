/*
 * Wraps the C library's calendar functions, converting between int64_t and the platform's time_t.
 */
#include "sdk/core/platform/time.h"

namespace Zyl::Time {

bool BreakDownUtc(int64_t seconds, std::tm& fields) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  return gmtime_r(&time, &fields) != nullptr;
}

bool BreakDownLocal(int64_t seconds, std::tm& fields) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  return localtime_r(&time, &fields) != nullptr;
}

// The caller's record is rewritten in normalised form: 32 January becomes 1 February. A result of
// -1 is also the true value for the second before the epoch.
int64_t UtcCalendarToSeconds(std::tm& fields) { return static_cast<int64_t>(timegm(&fields)); }

int64_t LocalCalendarToSeconds(std::tm& fields) { return static_cast<int64_t>(mktime(&fields)); }

}  // namespace Zyl::Time
