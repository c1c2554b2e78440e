/*
 * Opens, measures and positions files, and reads a whole file into a byte buffer. The reader takes
 * the reported length only as a first size and goes on until end of file, so a file that grows
 * meanwhile is still read. Failures raise a library error, and most are logged too.
 */
#include <zyl/common/byte_buf.h>
#include <zyl/common/error.h>
#include <zyl/common/file_io.h>
#include <zyl/common/logging.h>
#include <zyl/common/string.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

FILE* OpenFile(const char* path, const char* mode) {
  if (path == nullptr || *path == '\0') {
    ZYL_LOGF_ERROR(ZYL_LS_COMMON_IO, "static: Failed to open file. path is empty");
    zyl_raise_error(ZYL_ERROR_FILE_INVALID_PATH);
    return nullptr;
  }
  if (mode == nullptr || *mode == '\0') {
    ZYL_LOGF_ERROR(ZYL_LS_COMMON_IO, "static: Failed to open file. mode is empty");
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  // Linux paths are bytes, so the UTF-8 text is the path as it stands.
  FILE* file = std::fopen(path, mode);
  if (file == nullptr) {
    // Saved at once, because the calls that follow may change `errno`. The error is raised before
    // logging so that the message can name it.
    const int error_number = errno;
    zyl_raise_error_from_errno_or(error_number, ZYL_ERROR_FILE_OPEN_FAILURE);
    ZYL_LOGF_ERROR(ZYL_LS_COMMON_IO,
                   "static: Failed to open file. path:'%s' mode:'%s' errno:%d zyl-error:%d(%s)",
                   path, mode, error_number, zyl_last_error(), zyl_error_name(zyl_last_error()));
  }
  return file;
}

const char* CStrOrNull(const zyl_string* text) {
  return text == nullptr ? nullptr : zyl_string_c_str(text);
}

// Grows a full buffer by its capacity, at least 32 and at most 4096 bytes.
int GrowFullBuffer(zyl_byte_buf* buf, const char* filename) {
  if (buf->len < buf->capacity) return 0;
  const size_t growth = std::clamp<size_t>(buf->capacity, 32, 4096);
  if (zyl_byte_buf_reserve_relative(buf, growth) != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_COMMON_IO, "static: Failed to grow buffer for file:'%s'", filename);
    return -1;
  }
  return 0;
}

// Leaves the content in `out_buf` with a NUL after it that `len` does not count. On failure a
// partial buffer may remain, which the caller cleans up.
int ReadAll(FILE* file, zyl_byte_buf* out_buf, zyl_allocator* alloc, const char* filename) {
  int64_t length = 0;
  if (zyl_file_get_length(file, &length) != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_COMMON_IO, "static: Failed to get file length. file:'%s' error:%s",
                   filename, zyl_error_name(zyl_last_error()));
    return -1;
  }
  // One more byte is added below, which must not wrap where `size_t` is narrower than the 64-bit
  // length.
  if (static_cast<uint64_t>(length) >= SIZE_MAX) {
    zyl_raise_error(ZYL_ERROR_OVERFLOW_DETECTED);
    ZYL_LOGF_ERROR(ZYL_LS_COMMON_IO,
                   "static: File too large to read into memory. file:'%s' error:%s", filename,
                   zyl_error_name(zyl_last_error()));
    return -1;
  }
  // The extra byte holds the NUL and spares a growth step: a 10-byte file gets 11, the first read
  // returns 10, and the second finds end of file with one byte free.
  if (zyl_byte_buf_init(out_buf, alloc, static_cast<size_t>(length) + 1) != 0) return -1;
  for (;;) {
    if (GrowFullBuffer(out_buf, filename) != 0) return -1;
    const size_t room = out_buf->capacity - out_buf->len;
    const size_t read = std::fread(out_buf->buffer + out_buf->len, 1, room, file);
    out_buf->len += read;
    if (read == 0) {
      if (std::feof(file)) break;
      // A read of nothing with neither mark set passes 0, which selects the read-failure code.
      const int error_number = std::ferror(file) ? errno : 0;
      zyl_raise_error_from_errno_or(error_number, ZYL_ERROR_FILE_READ_FAILURE);
      ZYL_LOGF_ERROR(ZYL_LS_COMMON_IO, "static: Failed reading file:'%s' errno:%d zyl-error:%s",
                     filename, error_number, zyl_error_name(zyl_last_error()));
      return -1;
    }
  }
  if (GrowFullBuffer(out_buf, filename) != 0) return -1;
  out_buf->buffer[out_buf->len] = 0;
  return 0;
}

}  // namespace

extern "C" {

FILE* zyl_fopen(const zyl_string* file_path, const zyl_string* mode) {
  return OpenFile(CStrOrNull(file_path), CStrOrNull(mode));
}

int zyl_file_get_length(FILE* file, int64_t* length) {
  // A null stream becomes -1 and is refused like a stream without a descriptor.
  const int fd = file == nullptr ? -1 : fileno(file);
  if (fd < 0) return zyl_raise_error(ZYL_ERROR_INVALID_FILE_HANDLE);
  struct stat info {};
  if (fstat(fd, &info) != 0 || info.st_size < 0) {
    return zyl_raise_error(ZYL_ERROR_SYS_CALL_FAILURE);
  }
  *length = info.st_size;
  return 0;
}

int zyl_fseek(FILE* file, int64_t offset, int whence) {
  if (fseeko(file, static_cast<off_t>(offset), whence) != 0) {
    // `EINVAL` also ends up as the unseekable error, because the fallback names this operation.
    return zyl_raise_error_from_errno_or(errno, ZYL_ERROR_STREAM_UNSEEKABLE);
  }
  return 0;
}

int zyl_byte_buf_init_from_file(zyl_byte_buf* out_buf, zyl_allocator* alloc, const char* filename) {
  // Zeroed first, so a failed open leaves an empty buffer and the clean-up below never meets stray
  // pointers.
  std::memset(out_buf, 0, sizeof(*out_buf));
  FILE* file = OpenFile(filename, "rb");
  if (file == nullptr) return -1;
  const int result = ReadAll(file, out_buf, alloc, filename);
  std::fclose(file);
  if (result != 0) {
    // Bytes read before the failure are wiped as well as freed, and the caller gets an empty
    // buffer back.
    zyl_byte_buf_clean_up_secure(out_buf);
    std::memset(out_buf, 0, sizeof(*out_buf));
  }
  return result;
}

}  // extern "C"
