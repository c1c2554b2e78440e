/*
 * Picks the stream a logger writes to. A filename wins over a given stream, having neither is an
 * invalid argument, and the outputs are set only on success.
 */
#include "log_file.h"

#include <zyl/common/error.h>

#include <cerrno>

#include "platform/owner_only_file.h"

int zyl_log_file_open(const char* filename, FILE* file, FILE** out, bool* owned) {
  if (filename == nullptr) {
    if (file == nullptr) return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    *out = file;
    *owned = false;
    return 0;
  }
  quarlo::platform::UniqueFile opened = quarlo::platform::OpenOwnerOnlyLog(filename);
  if (!opened) return zyl_raise_error_from_errno_or(errno, ZYL_ERROR_FILE_OPEN_FAILURE);
  *out = opened.release();
  *owned = true;
  return 0;
}
