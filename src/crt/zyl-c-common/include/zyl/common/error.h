#pragma once
// Runtime error codes: a failing function raises a code as the calling thread's last error and
// returns -1 (null, false). Codes are library number * 1024 + local number; each library
// registers a table that names its codes.

#include <stdint.h>

#include <zyl/common/c_linkage.h>

#define ZYL_ERROR_ENUM_STRIDE_BITS 10
#define ZYL_ERROR_ENUM_STRIDE (1U << ZYL_ERROR_ENUM_STRIDE_BITS)
#define ZYL_ERROR_ENUM_BEGIN_RANGE(library) ((library)*ZYL_ERROR_ENUM_STRIDE)
#define ZYL_ERROR_ENUM_END_RANGE(library) (((library) + 1) * ZYL_ERROR_ENUM_STRIDE - 1)
#define ZYL_MAX_ERROR_SLOTS 16
#define ZYL_MAX_ERROR_CODE (ZYL_MAX_ERROR_SLOTS * ZYL_ERROR_ENUM_STRIDE - 1)

// Library numbers (the table slot of their codes and log subjects).
enum zyl_library_id {
  ZYL_C_COMMON_PACKAGE_ID = 0,
  ZYL_C_IO_PACKAGE_ID = 1,
  ZYL_C_HTTP_PACKAGE_ID = 2,
  ZYL_C_COMPRESSION_PACKAGE_ID = 3,
  ZYL_C_EVENT_STREAM_PACKAGE_ID = 4,
  ZYL_C_MQTT_PACKAGE_ID = 5,
  ZYL_C_AUTH_PACKAGE_ID = 6,
  ZYL_C_CAL_PACKAGE_ID = 7,
  ZYL_C_BRELK_PACKAGE_ID = 14,
  ZYL_C_SDKUTILS_PACKAGE_ID = 15,
};

struct zyl_error_info {
  int code;
  const char* symbol;
  const char* message;
  const char* library;
  const char* description;  // "<library>: <symbol>, <message>", stored, never built at run time
};

// Dense and in code order, starting at the library's first code.
struct zyl_error_info_list {
  const struct zyl_error_info* error_list;
  uint16_t count;
};

// One table entry; the description is put together by the compiler.
#define ZYL_DEFINE_ERROR_INFO(code, message, library) \
  { (code), #code, message, library, library ": " #code ", " message }

enum zyl_common_error {
  ZYL_ERROR_SUCCESS = ZYL_ERROR_ENUM_BEGIN_RANGE(ZYL_C_COMMON_PACKAGE_ID),
  ZYL_ERROR_OOM,
  ZYL_ERROR_NO_SPACE,
  ZYL_ERROR_UNKNOWN,
  ZYL_ERROR_SHORT_BUFFER,
  ZYL_ERROR_OVERFLOW_DETECTED,
  ZYL_ERROR_UNSUPPORTED_OPERATION,
  ZYL_ERROR_INVALID_BUFFER_SIZE,
  ZYL_ERROR_INVALID_HEX_STR,
  ZYL_ERROR_INVALID_BASE64_STR,
  ZYL_ERROR_INVALID_INDEX,
  ZYL_ERROR_THREAD_INVALID_SETTINGS,
  ZYL_ERROR_THREAD_INSUFFICIENT_RESOURCE,
  ZYL_ERROR_THREAD_NO_PERMISSIONS,
  ZYL_ERROR_THREAD_NOT_JOINABLE,
  ZYL_ERROR_THREAD_NO_SUCH_THREAD_ID,
  ZYL_ERROR_THREAD_DEADLOCK_DETECTED,
  ZYL_ERROR_MUTEX_NOT_INIT,
  ZYL_ERROR_MUTEX_TIMEOUT,
  ZYL_ERROR_MUTEX_CALLER_NOT_OWNER,
  ZYL_ERROR_MUTEX_FAILED,
  ZYL_ERROR_COND_VARIABLE_INIT_FAILED,
  ZYL_ERROR_COND_VARIABLE_TIMED_OUT,
  ZYL_ERROR_COND_VARIABLE_ERROR_UNKNOWN,
  ZYL_ERROR_CLOCK_FAILURE,
  ZYL_ERROR_LIST_EMPTY,
  ZYL_ERROR_DEST_COPY_TOO_SMALL,
  ZYL_ERROR_LIST_EXCEEDS_MAX_SIZE,
  ZYL_ERROR_LIST_STATIC_MODE_CANT_SHRINK,
  ZYL_ERROR_PRIORITY_QUEUE_FULL,
  ZYL_ERROR_PRIORITY_QUEUE_EMPTY,
  ZYL_ERROR_PRIORITY_QUEUE_BAD_NODE,
  ZYL_ERROR_HASHTBL_ITEM_NOT_FOUND,
  ZYL_ERROR_INVALID_DATE_STR,
  ZYL_ERROR_INVALID_ARGUMENT,
  ZYL_ERROR_RANDOM_GEN_FAILED,
  ZYL_ERROR_MALFORMED_INPUT_STRING,
  ZYL_ERROR_UNIMPLEMENTED,
  ZYL_ERROR_INVALID_STATE,
  ZYL_ERROR_ENVIRONMENT_GET,
  ZYL_ERROR_ENVIRONMENT_SET,
  ZYL_ERROR_ENVIRONMENT_UNSET,
  ZYL_ERROR_STREAM_UNSEEKABLE,
  ZYL_ERROR_NO_PERMISSION,
  ZYL_ERROR_FILE_INVALID_PATH,
  ZYL_ERROR_MAX_FDS_EXCEEDED,
  ZYL_ERROR_SYS_CALL_FAILURE,
  ZYL_ERROR_C_STRING_BUFFER_NOT_NULL_TERMINATED,
  ZYL_ERROR_STRING_MATCH_NOT_FOUND,
  ZYL_ERROR_DIVIDE_BY_ZERO,
  ZYL_ERROR_INVALID_FILE_HANDLE,
  ZYL_ERROR_OPERATION_INTERUPTED,
  ZYL_ERROR_DIRECTORY_NOT_EMPTY,
  ZYL_ERROR_PLATFORM_NOT_SUPPORTED,
  ZYL_ERROR_INVALID_UTF8,
  ZYL_ERROR_GET_HOME_DIRECTORY_FAILED,
  ZYL_ERROR_INVALID_XML,
  ZYL_ERROR_FILE_OPEN_FAILURE,
  ZYL_ERROR_FILE_READ_FAILURE,
  ZYL_ERROR_FILE_WRITE_FAILURE,
  ZYL_ERROR_COMMAND_TIMED_OUT,
  ZYL_ERROR_COMMAND_OUTPUT_TOO_LARGE,

  ZYL_ERROR_END_COMMON_RANGE = ZYL_ERROR_ENUM_END_RANGE(ZYL_C_COMMON_PACKAGE_ID)
};

ZYL_EXTERN_C_BEGIN

// Stores the code as the calling thread's last error and yields -1, so a failing function can
// `return zyl_raise_error(code);`.
int zyl_raise_error(int code);
int zyl_last_error(void);
void zyl_reset_error(void);

// Registration happens while only one runtime thread exists (library start-up and clean-up).
void zyl_register_error_info(const struct zyl_error_info_list* error_info);
void zyl_unregister_error_info(const struct zyl_error_info_list* error_info);

// "Unknown Error Code" for a code out of range, an empty slot or past the table's end.
const char* zyl_error_str(int code);
const char* zyl_error_name(int code);
const char* zyl_error_debug_str(int code);

// Raise the code that a C runtime error number stands for and return -1; numbers without their
// own code raise the fallback (ZYL_ERROR_SYS_CALL_FAILURE for the first form).
int zyl_raise_error_from_errno(int errno_value);
int zyl_raise_error_from_errno_or(int errno_value, int fallback_code);

// The common library's table (all 62 codes).
const struct zyl_error_info_list* zyl_common_error_info_list(void);

ZYL_EXTERN_C_END
