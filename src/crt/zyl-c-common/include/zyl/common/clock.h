#pragma once
// The runtime's clocks, in unsigned 64-bit nanoseconds, and the C run time's calendar
// conversions. Unit conversions saturate instead of wrapping.

#include <stdint.h>
#include <time.h>

#include <zyl/common/c_linkage.h>

enum zyl_timestamp_unit {
  ZYL_TIMESTAMP_SECS = 1,
  ZYL_TIMESTAMP_MILLIS = 1000,
  ZYL_TIMESTAMP_MICROS = 1000000,
  ZYL_TIMESTAMP_NANOS = 1000000000,
};

// Both clocks have this form, so a clock can be passed around.
typedef int(zyl_io_clock_fn)(uint64_t* timestamp);

ZYL_EXTERN_C_BEGIN

// Monotonic; -1 with ZYL_ERROR_CLOCK_FAILURE when the system cannot read it.
int zyl_high_res_clock_get_ticks(uint64_t* timestamp);
// Nanoseconds since 1970-01-01T00:00:00Z; a time before that wraps to a large value. Never fails.
int zyl_sys_clock_get_ticks(uint64_t* timestamp);

// ticks * new / old, saturating at 2^64 - 1; the remainder is set (when asked for) only when the
// new rate is smaller and divides the old one. Zero rates are a fatal assertion.
uint64_t zyl_timestamp_convert(uint64_t timestamp, enum zyl_timestamp_unit convert_from,
                               enum zyl_timestamp_unit convert_to, uint64_t* remainder);
// The same for any two rates.
uint64_t zyl_timestamp_convert_u64(uint64_t ticks, uint64_t old_frequency, uint64_t new_frequency,
                                   uint64_t* remainder);

// 0, or the C run time's error number when the time cannot be converted.
int zyl_gmtime(int64_t time, struct tm* t);
int zyl_localtime(int64_t time, struct tm* t);
int64_t zyl_timegm(struct tm* t);

ZYL_EXTERN_C_END
