/*
 * Converts timestamps between tick frequencies, reads the monotonic and wall clocks in
 * nanoseconds, and converts between seconds and calendar time. Arithmetic that would overflow
 * sticks at UINT64_MAX instead of wrapping to a small time. The two clocks have different starting
 * points, so their readings must not be subtracted from each other. Clock failures are raised as
 * library errors, whereas the calendar functions return an errno value directly.
 */
#include <zyl/common/clock.h>
#include <zyl/common/error.h>
#include <zyl/common/fatal_assert.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include "platform/clock.h"

namespace {

uint64_t SaturatingMul(uint64_t a, uint64_t b) {
  uint64_t result;
  return __builtin_mul_overflow(a, b, &result) ? UINT64_MAX : result;
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  uint64_t result;
  return __builtin_add_overflow(a, b, &result) ? UINT64_MAX : result;
}

}  // namespace

extern "C" {

uint64_t zyl_timestamp_convert_u64(uint64_t ticks, uint64_t old_frequency, uint64_t new_frequency,
                                   uint64_t* remainder) {
  ZYL_FATAL_ASSERT_TEXT(old_frequency > 0 && new_frequency > 0,
                        "old_frequency > 0 && new_frequency > 0");
  if (remainder != nullptr) {
    *remainder = 0;
    // A remainder is given only when going to a coarser unit by a whole ratio; otherwise it stays
    // 0. 1500 ticks from 1000 per second to 1 per second leave 1500 % 1000 = 500, in old ticks.
    if (new_frequency < old_frequency && old_frequency % new_frequency == 0) {
      *remainder = ticks % (old_frequency / new_frequency);
    }
  }
  // Whole seconds and the rest are scaled separately, because ticks * new_frequency could overflow
  // even when the final result fits. 1500 ticks from 1000 to 1000000 per second give 1000000 +
  // 500000.
  const uint64_t whole = SaturatingMul(new_frequency, ticks / old_frequency);
  const uint64_t part = SaturatingMul(new_frequency, ticks % old_frequency) / old_frequency;
  return SaturatingAdd(part, whole);
}

uint64_t zyl_timestamp_convert(uint64_t timestamp, zyl_timestamp_unit convert_from,
                               zyl_timestamp_unit convert_to, uint64_t* remainder) {
  return zyl_timestamp_convert_u64(timestamp, static_cast<uint64_t>(convert_from),
                                   static_cast<uint64_t>(convert_to), remainder);
}

int zyl_high_res_clock_get_ticks(uint64_t* timestamp) {
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return zyl_raise_error(ZYL_ERROR_CLOCK_FAILURE);
  *timestamp = SaturatingAdd(SaturatingMul(static_cast<uint64_t>(now.tv_sec), 1000000000),
                             static_cast<uint64_t>(now.tv_nsec));
  return 0;
}

int zyl_sys_clock_get_ticks(uint64_t* timestamp) {
  // Through the platform's clock so that tests can set the wall-clock time.
  const auto since_epoch = quarlo::platform::CurrentClock().Now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  *timestamp = static_cast<uint64_t>(nanos);  // wraps for times before 1970
  return 0;
}

int zyl_gmtime(int64_t time, struct tm* t) {
  const time_t value = static_cast<time_t>(time);
  // The fallback to EOVERFLOW keeps a failure from being returned as 0, which means success.
  return gmtime_r(&value, t) == nullptr ? (errno != 0 ? errno : EOVERFLOW) : 0;
}

int zyl_localtime(int64_t time, struct tm* t) {
  const time_t value = static_cast<time_t>(time);
  return localtime_r(&value, t) == nullptr ? (errno != 0 ? errno : EOVERFLOW) : 0;
}

// Reads the fields as UTC. timegm may also normalize them in place, hence the non-const pointer.
int64_t zyl_timegm(struct tm* t) { return static_cast<int64_t>(timegm(t)); }

}  // extern "C"
