/*
 * Keeps the last error code of each thread and maps codes to texts through registered lists. The
 * upper bits of a code choose a slot and the rest is an index into that slot's list. Lists are
 * registered before lookups need them and must outlive their registration, since only the pointer
 * is stored.
 */
#include <zyl/common/error.h>
#include <zyl/common/fatal_assert.h>

#include <cerrno>
#include <cstdio>

namespace {

// One per thread, so a failure elsewhere cannot overwrite it. Success does not clear it; only a
// reset or another error changes it.
thread_local int last_error = 0;

// Written only while one runtime thread exists (library start-up and clean-up).
const zyl_error_info_list* error_slots[ZYL_MAX_ERROR_SLOTS];

const zyl_error_info* FindErrorInfo(int code) {
  if (code < 0 || code > static_cast<int>(ZYL_MAX_ERROR_CODE)) return nullptr;
  const zyl_error_info_list* list = error_slots[code >> ZYL_ERROR_ENUM_STRIDE_BITS];
  if (list == nullptr) return nullptr;
  // The entry is found by position, not by comparing codes, so a list must be in code order
  // without gaps, starting at the first code of its slot.
  const unsigned local = static_cast<unsigned>(code) % ZYL_ERROR_ENUM_STRIDE;
  if (local >= list->count) return nullptr;
  return &list->error_list[local];
}

void AssertListShape(const zyl_error_info_list* error_info) {
  ZYL_FATAL_ASSERT(error_info);
  ZYL_FATAL_ASSERT(error_info->error_list);
  ZYL_FATAL_ASSERT(error_info->count);
}

const char kUnknownErrorCode[] = "Unknown Error Code";

}  // namespace

extern "C" {

// The constant -1 lets a failing function record its code and return in one statement.
int zyl_raise_error(int code) {
  last_error = code;
  return -1;
}

int zyl_last_error(void) { return last_error; }

void zyl_reset_error(void) { last_error = 0; }

void zyl_register_error_info(const zyl_error_info_list* error_info) {
  AssertListShape(error_info);
  const int slot = error_info->error_list[0].code >> ZYL_ERROR_ENUM_STRIDE_BITS;
  // The first entry alone decides the slot. A negative code or a slot beyond the table ends the
  // process rather than writing outside the array.
  if (error_info->error_list[0].code < 0 || slot >= ZYL_MAX_ERROR_SLOTS) {
    std::fprintf(stderr, "Bad error slot index %d\n", slot);
    ZYL_FATAL_ASSERT(false);
  }
  error_slots[slot] = error_info;
}

void zyl_unregister_error_info(const zyl_error_info_list* error_info) {
  AssertListShape(error_info);
  const int slot = error_info->error_list[0].code >> ZYL_ERROR_ENUM_STRIDE_BITS;
  if (error_info->error_list[0].code < 0 || slot >= ZYL_MAX_ERROR_SLOTS) {
    std::fprintf(stderr, "Bad error slot index %d\n", slot);
    ZYL_FATAL_ASSERT(0);
  }
  // From here on, lookups of these codes give the unknown-code text.
  error_slots[slot] = nullptr;
}

const char* zyl_error_str(int code) {
  const zyl_error_info* info = FindErrorInfo(code);
  return info ? info->message : kUnknownErrorCode;
}

const char* zyl_error_name(int code) {
  const zyl_error_info* info = FindErrorInfo(code);
  return info ? info->symbol : kUnknownErrorCode;
}

const char* zyl_error_debug_str(int code) {
  const zyl_error_info* info = FindErrorInfo(code);
  return info ? info->description : kUnknownErrorCode;
}

// Translates common `errno` values and uses the fallback for the others, including 0.
int zyl_raise_error_from_errno_or(int errno_value, int fallback_code) {
  switch (errno_value) {
    case EPERM:
    case EACCES:
      return zyl_raise_error(ZYL_ERROR_NO_PERMISSION);
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
    case ENAMETOOLONG:
      return zyl_raise_error(ZYL_ERROR_FILE_INVALID_PATH);
    case ENOMEM:
      return zyl_raise_error(ZYL_ERROR_OOM);
    case EINVAL:
      // A caller naming its own operation keeps that code.
      return zyl_raise_error(
          fallback_code == ZYL_ERROR_SYS_CALL_FAILURE ? ZYL_ERROR_INVALID_ARGUMENT : fallback_code);
    case ENFILE:
    case EMFILE:
      return zyl_raise_error(ZYL_ERROR_MAX_FDS_EXCEEDED);
    case ENOSPC:
      return zyl_raise_error(ZYL_ERROR_NO_SPACE);
    case ENOTEMPTY:
      return zyl_raise_error(ZYL_ERROR_DIRECTORY_NOT_EMPTY);
    default:
      return zyl_raise_error(fallback_code);
  }
}

int zyl_raise_error_from_errno(int errno_value) {
  return zyl_raise_error_from_errno_or(errno_value, ZYL_ERROR_SYS_CALL_FAILURE);
}

}  // extern "C"
