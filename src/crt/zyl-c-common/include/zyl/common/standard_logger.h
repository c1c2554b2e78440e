#pragma once
// The runtime's own loggers, for programs and tests that want runtime lines in a file:
// - the pipeline logger: a formatter, a channel and a writer (standard lines in ISO 8601 time,
//   written by a background thread);
// - the no-allocation logger: formats into a fixed stack buffer and writes under a mutex.
// Both keep one level for every subject. Install one with zyl_logger_set; remove it from there
// before its clean_up runs.

#include <stdio.h>

#include <zyl/common/c_linkage.h>
#include <zyl/common/logging.h>

struct zyl_allocator;
struct zyl_log_channel;
struct zyl_log_formatter;
struct zyl_log_writer;

struct zyl_logger_standard_options {
  enum zyl_log_level level;
  // A file named by path (created owner-only, appended to, never opened through a symbolic link
  // and closed at clean-up), or an open file such as stderr that the caller keeps.
  const char* filename;
  FILE* file;  // used when filename is null
};

ZYL_EXTERN_C_BEGIN

// The pipeline logger owning its default formatter, background channel and file writer; clean_up
// releases all of them.
int zyl_logger_init_standard(struct zyl_logger* logger, struct zyl_allocator* allocator,
                             const struct zyl_logger_standard_options* options);

// The pipeline logger over the caller's three parts, which stay the caller's: clean_up releases
// only the logger's own state.
int zyl_logger_init_from_external(struct zyl_logger* logger, struct zyl_allocator* allocator,
                                  struct zyl_log_formatter* formatter,
                                  struct zyl_log_channel* channel, struct zyl_log_writer* writer,
                                  enum zyl_log_level level);

// Lines longer than 8191 characters with their prefix are not written (-1).
int zyl_logger_init_noalloc(struct zyl_logger* logger, struct zyl_allocator* allocator,
                            const struct zyl_logger_standard_options* options);

ZYL_EXTERN_C_END
