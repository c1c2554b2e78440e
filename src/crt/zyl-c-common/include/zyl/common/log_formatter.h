#pragma once
// The standard runtime log line and the formatter that builds it:
//   "[LEVEL] [date-time] [thread id] [subject] - message\n"
// The subject part is left out when there is no subject name (two blanks then precede "-"); the
// thread id is eight lower-case hexadecimal digits.

#include <stdarg.h>
#include <stddef.h>

#include <zyl/common/c_linkage.h>
#include <zyl/common/date_time.h>
#include <zyl/common/logging.h>

struct zyl_allocator;
struct zyl_string;
struct zyl_log_formatter;

// Filled by the caller of zyl_format_standard_log_line.
struct zyl_log_line_formatting_data {
  char* log_line_buffer;
  size_t total_length;  // capacity of the buffer, the terminating NUL included
  enum zyl_log_level level;
  const char* subject_name;  // may be null
  const char* format;        // printf-style
  enum zyl_date_format date_format;
  struct zyl_allocator* allocator;
  size_t amount_written;  // out: characters in the buffer, without the NUL
};

struct zyl_log_formatter_vtable {
  // A new runtime string holding the whole line, owned by the caller.
  int (*format)(struct zyl_log_formatter* formatter, struct zyl_string** formatted_output,
                enum zyl_log_level level, zyl_log_subject_t subject, const char* format,
                va_list args);
  void (*clean_up)(struct zyl_log_formatter* formatter);
};

struct zyl_log_formatter {
  struct zyl_log_formatter_vtable* vtable;
  struct zyl_allocator* allocator;
  void* impl;
};

struct zyl_log_formatter_standard_options {
  enum zyl_date_format date_format;  // RFC 822, ISO 8601 or ISO 8601 basic
};

ZYL_EXTERN_C_BEGIN

// A prefix that does not fit is cut where the room ends (the line then has no line break), but a
// message must fit whole: otherwise, like a date that does not fit, ZYL_ERROR_INVALID_ARGUMENT.
int zyl_format_standard_log_line(struct zyl_log_line_formatting_data* formatting_data,
                                 va_list args);

// The default formatter: one string per line, sized by a counting pass, with the subject's
// registered name ("Unknown" for an unregistered subject). ZYL_ERROR_INVALID_ARGUMENT for the
// auto-detect date form, which cannot be written.
int zyl_log_formatter_init_default(struct zyl_log_formatter* formatter,
                                   struct zyl_allocator* allocator,
                                   const struct zyl_log_formatter_standard_options* options);

ZYL_EXTERN_C_END
