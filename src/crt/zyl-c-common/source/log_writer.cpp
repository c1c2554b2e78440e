/*
 * Writes log lines to a stdio stream behind the writer vtable. Init gets the stream from
 * zyl_log_file_open and keeps the ownership flag, which decides whether clean-up closes it. Lines
 * go out exactly as given, so the line break has to be in the text already.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/log_writer.h>
#include <zyl/common/string.h>

#include <cerrno>
#include <cstdio>

#include "log_file.h"

namespace {

struct file_writer_state {
  FILE* log_file;
  // False for a stream supplied by the caller, which stays open after clean-up.
  bool close_file_on_cleanup;
};

int FileWrite(zyl_log_writer* writer, const zyl_string* line) {
  auto* state = static_cast<file_writer_state*>(writer->impl);
  const size_t written = std::fwrite(line->bytes, 1, line->len, state->log_file);
  if (written < line->len) {
    // errno counts only if the stream reports an error; otherwise 0 is passed on, so a stale value
    // is not taken for the cause.
    const int error = std::ferror(state->log_file) ? errno : 0;
    return zyl_raise_error_from_errno_or(error, ZYL_ERROR_FILE_WRITE_FAILURE);
  }
  return 0;
}

void FileCleanUp(zyl_log_writer* writer) {
  auto* state = static_cast<file_writer_state*>(writer->impl);
  if (state->close_file_on_cleanup) std::fclose(state->log_file);
  zyl_mem_release(writer->allocator, state);
}

zyl_log_writer_vtable file_writer_vtable = {FileWrite, FileCleanUp};

}  // namespace

extern "C" {

int zyl_log_writer_init_file(zyl_log_writer* writer, zyl_allocator* allocator,
                             const zyl_log_writer_file_options* options) {
  FILE* file = nullptr;
  bool owned = false;
  // Opened before the state is acquired, so a failure here has nothing to release.
  if (zyl_log_file_open(options->filename, options->file, &file, &owned) != 0) return -1;
  auto* state =
      static_cast<file_writer_state*>(zyl_mem_acquire(allocator, sizeof(file_writer_state)));
  state->log_file = file;
  state->close_file_on_cleanup = owned;
  writer->vtable = &file_writer_vtable;
  writer->allocator = allocator;
  writer->impl = state;
  return 0;
}

}  // extern "C"
