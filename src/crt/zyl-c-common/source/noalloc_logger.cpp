/*
 * Formats each line in a stack buffer and writes it to the file on the calling thread, with no
 * formatter, channel or writer object in between. Formatting needs no lock because the buffer
 * belongs to the call; the mutex covers only the write. The level is stored for callers to query,
 * and logging itself does not compare against it.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/log_formatter.h>
#include <zyl/common/mutex.h>
#include <zyl/common/standard_logger.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "log_file.h"

namespace {

// Limits the whole line, NUL included. After a 60-character prefix a message may have 8130
// characters: with the line break that makes 8191, and the NUL takes the last byte. A longer
// message fails the call and nothing is written.
constexpr size_t kLineBufferSize = 8192;

struct noalloc_logger_state {
  // Atomic because it is read and changed without the lock.
  std::atomic<int64_t> level;
  FILE* file;
  bool should_close;
  zyl_mutex lock;
};

noalloc_logger_state* State(zyl_logger* logger) {
  return static_cast<noalloc_logger_state*>(logger->p_impl);
}

int NoAllocLog(zyl_logger* logger, zyl_log_level level, zyl_log_subject_t subject,
               const char* format, ...) {
  noalloc_logger_state* state = State(logger);
  char buffer[kLineBufferSize];
  zyl_log_line_formatting_data data = {};
  data.log_line_buffer = buffer;
  data.total_length = sizeof(buffer);
  data.level = level;
  data.subject_name = zyl_log_subject_name(subject);
  data.format = format;
  data.date_format = ZYL_DATE_FORMAT_ISO_8601;
  data.allocator = logger->allocator;
  va_list args;
  va_start(args, format);
  const int formatted = zyl_format_standard_log_line(&data, args);
  va_end(args);
  if (formatted != 0) return -1;

  zyl_mutex_lock(&state->lock);
  const size_t written = std::fwrite(buffer, 1, data.amount_written, state->file);
  // errno is picked up before the unlock, which could change it.
  const int error = written < data.amount_written && std::ferror(state->file) ? errno : 0;
  zyl_mutex_unlock(&state->lock);
  if (written < data.amount_written) {
    return zyl_raise_error_from_errno_or(error, ZYL_ERROR_FILE_WRITE_FAILURE);
  }
  return 0;
}

zyl_log_level NoAllocGetLevel(zyl_logger* logger, zyl_log_subject_t) {
  return static_cast<zyl_log_level>(State(logger)->level.load());
}

int NoAllocSetLevel(zyl_logger* logger, zyl_log_level level) {
  State(logger)->level.exchange(level);
  return 0;
}

void NoAllocCleanUp(zyl_logger* logger) {
  noalloc_logger_state* state = State(logger);
  if (state->should_close) std::fclose(state->file);
  zyl_mutex_clean_up(&state->lock);
  zyl_allocator* allocator = logger->allocator;
  // The state was built with placement new, so its destructor is called by hand before the block
  // goes back.
  state->~noalloc_logger_state();
  zyl_mem_release(allocator, state);
  // Leaves the vtable null, so the logger must be initialised again before further use.
  std::memset(static_cast<void*>(logger), 0, sizeof(*logger));
}

zyl_logger_vtable noalloc_vtable = {NoAllocLog, NoAllocGetLevel, NoAllocCleanUp, NoAllocSetLevel};

}  // namespace

extern "C" {

int zyl_logger_init_noalloc(zyl_logger* logger, zyl_allocator* allocator,
                            const zyl_logger_standard_options* options) {
  FILE* file = nullptr;
  bool owned = false;
  if (zyl_log_file_open(options->filename, options->file, &file, &owned) != 0) return -1;
  void* block = zyl_mem_acquire(allocator, sizeof(noalloc_logger_state));
  // The initialisers follow the field order: level, file, should_close, and a zeroed lock that
  // zyl_mutex_init sets up next.
  auto* state = new (block) noalloc_logger_state{{options->level}, file, owned, {}};
  if (zyl_mutex_init(&state->lock) != 0) {
    // Saved first, since closing the file or releasing the block could replace it. A stream
    // supplied by the caller is left open.
    const int error = zyl_last_error();
    if (owned) std::fclose(file);
    state->~noalloc_logger_state();
    zyl_mem_release(allocator, state);
    return zyl_raise_error(error);
  }
  logger->vtable = &noalloc_vtable;
  logger->allocator = allocator;
  logger->p_impl = state;
  return 0;
}

}  // extern "C"
