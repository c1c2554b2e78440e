#pragma once
// Calendar time: seconds and milliseconds since the Unix epoch with the broken-down UTC and local
// times, read from and written as RFC 822 and ISO 8601 texts. Names are English whatever the
// locale.

#include <stdbool.h>
#include <stdint.h>
#include <time.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>

enum zyl_date_format {
  ZYL_DATE_FORMAT_RFC822 = 0,
  ZYL_DATE_FORMAT_ISO_8601 = 1,
  ZYL_DATE_FORMAT_ISO_8601_BASIC = 2,
  ZYL_DATE_FORMAT_AUTO_DETECT = 3,
};

#define ZYL_DATE_TIME_STR_MAX_LEN 100

struct zyl_date_time {
  int64_t timestamp;  // seconds since 1970-01-01T00:00:00Z
  uint16_t milliseconds;
  char tz[6];  // the zone text of an RFC 822 date
  struct tm gmt_time;
  struct tm local_time;
  bool utc_assumed;
};

ZYL_EXTERN_C_BEGIN

void zyl_date_time_init_now(struct zyl_date_time* dt);
void zyl_date_time_init_epoch_millis(struct zyl_date_time* dt, uint64_t ms_since_epoch);
// Texts over 100 bytes raise ZYL_ERROR_OVERFLOW_DETECTED, texts no allowed form reads
// ZYL_ERROR_INVALID_DATE_STR; the record is then zeroed.
int zyl_date_time_init_from_str_cursor(struct zyl_date_time* dt,
                                       const struct zyl_byte_cursor* date_str_cursor,
                                       enum zyl_date_format fmt);

// Written into the free space of the buffer (never grown): ZYL_ERROR_SHORT_BUFFER when it does not
// fit, ZYL_ERROR_INVALID_ARGUMENT for the auto-detect form.
int zyl_date_time_to_utc_time_str(const struct zyl_date_time* dt, enum zyl_date_format fmt,
                                  struct zyl_byte_buf* output_buf);
int zyl_date_time_to_utc_time_short_str(const struct zyl_date_time* dt, enum zyl_date_format fmt,
                                        struct zyl_byte_buf* output_buf);

double zyl_date_time_as_epoch_secs(const struct zyl_date_time* dt);
// Saturates at 2^64 - 1.
uint64_t zyl_date_time_as_millis(const struct zyl_date_time* dt);

ZYL_EXTERN_C_END
