/*
 * Holds the message texts for the library's common error codes and hands them out as one list.
 * Code elsewhere raises only a numeric code, such as ZYL_ERROR_OVERFLOW_DETECTED from the checked
 * arithmetic, and the readable text for it lives here. Each row passes through ZYL_COMMON_ERROR,
 * which adds the library name so that it need not be repeated. The rows feed a list made of a
 * pointer and a count, and an accessor returns the address of that list. Nothing is registered or
 * changed at run time by this code, so concurrent readers need no lock.
 */
#include <zyl/common/error.h>

// The texts are part of what callers see; their spelling is kept as it has always been.
#define ZYL_COMMON_ERROR(code, message) ZYL_DEFINE_ERROR_INFO(code, message, "zyl-c-common")

namespace {

// A new code needs its row here in the same change that adds it. The assertion below counts rows
// but cannot notice two that are swapped or a text paired with the wrong code, so position and
// pairing have to be checked by hand against the error enum. The last row's text states a limit of
// 1 MiB, that is 2^20 = 1048576 bytes. The command runner asserts at compile time that
// kProgramOutputBound has this value, so changing the bound stops the build there until text and
// assertion are updated too.
const zyl_error_info kCommonErrors[] = {
    ZYL_COMMON_ERROR(ZYL_ERROR_SUCCESS, "Success."),
    ZYL_COMMON_ERROR(ZYL_ERROR_OOM, "Out of memory."),
    ZYL_COMMON_ERROR(ZYL_ERROR_NO_SPACE, "Out of space on disk."),
    ZYL_COMMON_ERROR(ZYL_ERROR_UNKNOWN, "Unknown error."),
    ZYL_COMMON_ERROR(ZYL_ERROR_SHORT_BUFFER, "Buffer is not large enough to hold result."),
    ZYL_COMMON_ERROR(ZYL_ERROR_OVERFLOW_DETECTED, "Fixed size value overflow was detected."),
    ZYL_COMMON_ERROR(ZYL_ERROR_UNSUPPORTED_OPERATION, "Unsupported operation."),
    ZYL_COMMON_ERROR(ZYL_ERROR_INVALID_BUFFER_SIZE, "Invalid buffer size."),
    ZYL_COMMON_ERROR(ZYL_ERROR_INVALID_HEX_STR, "Invalid hex string."),
    ZYL_COMMON_ERROR(ZYL_ERROR_INVALID_BASE64_STR, "Invalid base64 string."),
    ZYL_COMMON_ERROR(ZYL_ERROR_INVALID_INDEX, "Invalid index for list access."),
    ZYL_COMMON_ERROR(ZYL_ERROR_THREAD_INVALID_SETTINGS, "Invalid thread settings."),
    ZYL_COMMON_ERROR(ZYL_ERROR_THREAD_INSUFFICIENT_RESOURCE, "Insufficent resources for thread."),
    ZYL_COMMON_ERROR(ZYL_ERROR_THREAD_NO_PERMISSIONS,
                     "Insufficient permissions for thread operation."),
    ZYL_COMMON_ERROR(ZYL_ERROR_THREAD_NOT_JOINABLE, "Thread not joinable."),
    ZYL_COMMON_ERROR(ZYL_ERROR_THREAD_NO_SUCH_THREAD_ID, "No such thread ID."),
    ZYL_COMMON_ERROR(ZYL_ERROR_THREAD_DEADLOCK_DETECTED, "Deadlock detected in thread."),
    ZYL_COMMON_ERROR(ZYL_ERROR_MUTEX_NOT_INIT, "Mutex not initialized."),
    ZYL_COMMON_ERROR(ZYL_ERROR_MUTEX_TIMEOUT, "Mutex operation timed out."),
    ZYL_COMMON_ERROR(ZYL_ERROR_MUTEX_CALLER_NOT_OWNER,
                     "The caller of a mutex operation was not the owner."),
    ZYL_COMMON_ERROR(ZYL_ERROR_MUTEX_FAILED, "Mutex operation failed."),
    ZYL_COMMON_ERROR(ZYL_ERROR_COND_VARIABLE_INIT_FAILED,
                     "Condition variable initialization failed."),
    ZYL_COMMON_ERROR(ZYL_ERROR_COND_VARIABLE_TIMED_OUT, "Condition variable wait timed out."),
    ZYL_COMMON_ERROR(ZYL_ERROR_COND_VARIABLE_ERROR_UNKNOWN, "Condition variable unknown error."),
    ZYL_COMMON_ERROR(ZYL_ERROR_CLOCK_FAILURE, "Clock operation failed."),
    ZYL_COMMON_ERROR(ZYL_ERROR_LIST_EMPTY, "Empty list."),
    ZYL_COMMON_ERROR(ZYL_ERROR_DEST_COPY_TOO_SMALL, "Destination of copy is too small."),
    ZYL_COMMON_ERROR(ZYL_ERROR_LIST_EXCEEDS_MAX_SIZE,
                     "A requested operation on a list would exceed it's max size."),
    ZYL_COMMON_ERROR(ZYL_ERROR_LIST_STATIC_MODE_CANT_SHRINK,
                     "Attempt to shrink a list in static mode."),
    ZYL_COMMON_ERROR(ZYL_ERROR_PRIORITY_QUEUE_FULL,
                     "Attempt to add items to a full preallocated queue in static mode."),
    ZYL_COMMON_ERROR(ZYL_ERROR_PRIORITY_QUEUE_EMPTY, "Attempt to pop an item from an empty queue."),
    ZYL_COMMON_ERROR(ZYL_ERROR_PRIORITY_QUEUE_BAD_NODE, "Bad node handle passed to remove."),
    ZYL_COMMON_ERROR(ZYL_ERROR_HASHTBL_ITEM_NOT_FOUND, "Item not found in hash table."),
    ZYL_COMMON_ERROR(ZYL_ERROR_INVALID_DATE_STR, "Date string is invalid and cannot be parsed."),
    ZYL_COMMON_ERROR(ZYL_ERROR_INVALID_ARGUMENT, "An invalid argument was passed to a function."),
    ZYL_COMMON_ERROR(ZYL_ERROR_RANDOM_GEN_FAILED,
                     "A call to the random number generator failed. Retry later."),
    ZYL_COMMON_ERROR(
        ZYL_ERROR_MALFORMED_INPUT_STRING,
        "An input string was passed to a parser and the string was incorrectly formatted."),
    ZYL_COMMON_ERROR(ZYL_ERROR_UNIMPLEMENTED, "A function was called, but is not implemented."),
    ZYL_COMMON_ERROR(ZYL_ERROR_INVALID_STATE, "An invalid state was encountered."),
    ZYL_COMMON_ERROR(ZYL_ERROR_ENVIRONMENT_GET,
                     "System call failure when getting an environment variable."),
    ZYL_COMMON_ERROR(ZYL_ERROR_ENVIRONMENT_SET,
                     "System call failure when setting an environment variable."),
    ZYL_COMMON_ERROR(ZYL_ERROR_ENVIRONMENT_UNSET,
                     "System call failure when unsetting an environment variable."),
    ZYL_COMMON_ERROR(ZYL_ERROR_STREAM_UNSEEKABLE, "Stream does not support seek operations."),
    ZYL_COMMON_ERROR(ZYL_ERROR_NO_PERMISSION,
                     "User does not have permission to perform the requested action."),
    ZYL_COMMON_ERROR(ZYL_ERROR_FILE_INVALID_PATH, "Invalid file path."),
    ZYL_COMMON_ERROR(ZYL_ERROR_MAX_FDS_EXCEEDED, "The maximum number of fds has been exceeded."),
    ZYL_COMMON_ERROR(ZYL_ERROR_SYS_CALL_FAILURE, "System call failure."),
    ZYL_COMMON_ERROR(ZYL_ERROR_C_STRING_BUFFER_NOT_NULL_TERMINATED,
                     "A c-string like buffer was passed but a null terminator was not found "
                     "within the bounds of the buffer."),
    ZYL_COMMON_ERROR(ZYL_ERROR_STRING_MATCH_NOT_FOUND,
                     "The specified substring was not present in the input string."),
    ZYL_COMMON_ERROR(ZYL_ERROR_DIVIDE_BY_ZERO, "Attempt to divide a number by zero."),
    ZYL_COMMON_ERROR(ZYL_ERROR_INVALID_FILE_HANDLE, "Invalid file handle."),
    ZYL_COMMON_ERROR(ZYL_ERROR_OPERATION_INTERUPTED, "The operation was interrupted."),
    ZYL_COMMON_ERROR(ZYL_ERROR_DIRECTORY_NOT_EMPTY,
                     "An operation on a directory was attempted which is not allowed when the "
                     "directory is not empty."),
    ZYL_COMMON_ERROR(ZYL_ERROR_PLATFORM_NOT_SUPPORTED, "Feature not supported on this platform."),
    ZYL_COMMON_ERROR(ZYL_ERROR_INVALID_UTF8, "Invalid UTF-8."),
    ZYL_COMMON_ERROR(ZYL_ERROR_GET_HOME_DIRECTORY_FAILED, "Failed to get home directory."),
    ZYL_COMMON_ERROR(ZYL_ERROR_INVALID_XML, "Invalid XML document."),
    ZYL_COMMON_ERROR(ZYL_ERROR_FILE_OPEN_FAILURE, "Failed opening file."),
    ZYL_COMMON_ERROR(ZYL_ERROR_FILE_READ_FAILURE, "Failed reading from file."),
    ZYL_COMMON_ERROR(ZYL_ERROR_FILE_WRITE_FAILURE, "Failed writing to file."),
    ZYL_COMMON_ERROR(ZYL_ERROR_COMMAND_TIMED_OUT, "The command did not finish in time."),
    // The output bound of platform/grouped_program (kProgramOutputBound).
    ZYL_COMMON_ERROR(ZYL_ERROR_COMMAND_OUTPUT_TOO_LARGE, "The command wrote more than 1 MiB."),
};

// Stops the build when a row is added or removed without updating this number. Dividing the size
// of the array by the size of one row gives the row count, and 62 rows with codes starting at 0
// put the last code at 61. Adding one code at the end therefore means a 63rd row, 63 here, and the
// new last code's name in the message. A gap in the codes would break the dense numbering even if
// the count still matched.
static_assert(sizeof(kCommonErrors) / sizeof(kCommonErrors[0]) == 62,
              "the common table is dense from 0 to ZYL_ERROR_COMMAND_OUTPUT_TOO_LARGE");

// The count is computed from the array, so it follows added rows without an edit here. It is cast
// to uint16_t to match the other member of the list, and 62 is far below that type's limit of
// 65535. The list refers to the rows rather than copying them, which is fine because the array has
// static storage and lasts as long as the program.
const zyl_error_info_list kCommonErrorList = {
    kCommonErrors, static_cast<uint16_t>(sizeof(kCommonErrors) / sizeof(kCommonErrors[0]))};

}  // namespace

// The table and list have internal linkage, so other source files reach them through this
// function. Each call returns the same address; the caller does not own it and must not free it.
extern "C" const zyl_error_info_list* zyl_common_error_info_list(void) { return &kCommonErrorList; }
