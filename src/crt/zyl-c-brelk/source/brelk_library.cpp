/*
 * Starts and stops the object-storage library for the process and holds its static error and
 * log-subject tables. Start-up works from the lower layers upwards: signing, HTTP, the two tables,
 * then the platform-information loader. Clean-up drops the loader first, waits for managed threads
 * and then undoes the other steps in reverse. A started flag, the allocator and the loader pointer
 * carry the state from one call to the other, and the accessor at the end hands out that same
 * loader pointer.
 */
#include <zyl/auth/auth.h>
#include <zyl/brelk/brelk.h>
#include <zyl/brelk/platform_info.h>
#include <zyl/common/allocator.h>
#include <zyl/common/fatal_assert.h>
#include <zyl/common/thread.h>
#include <zyl/http/http.h>

namespace {

// Supplies the library name for each row, so a row states just its code and message and the name
// cannot differ between rows.
#define ZYL_DEFINE_BRELK_ERROR(code, message) ZYL_DEFINE_ERROR_INFO(code, message, "zyl-c-brelk")

// Rows follow the order of zyl_brelk_errors one for one. The enumerators count up from the start
// of the package's range, so a row's index equals its code minus that start:
// ZYL_ERROR_BRELK_SLOW_DOWN is six above the start and sits at index 6. A new error needs its
// enumerator before ZYL_ERROR_BRELK_END_RANGE and its row at the same position here; the end
// marker has no row.
const zyl_error_info kBrelkErrors[] = {
    ZYL_DEFINE_BRELK_ERROR(ZYL_ERROR_BRELK_MISSING_CONTENT_RANGE_HEADER,
                           "Response missing required Content-Range header."),
    ZYL_DEFINE_BRELK_ERROR(ZYL_ERROR_BRELK_INVALID_CONTENT_RANGE_HEADER,
                           "Response contains invalid Content-Range header."),
    ZYL_DEFINE_BRELK_ERROR(ZYL_ERROR_BRELK_MISSING_CONTENT_LENGTH_HEADER,
                           "Response missing required Content-Length header."),
    ZYL_DEFINE_BRELK_ERROR(ZYL_ERROR_BRELK_INVALID_CONTENT_LENGTH_HEADER,
                           "Response contains invalid Content-Length header."),
    ZYL_DEFINE_BRELK_ERROR(ZYL_ERROR_BRELK_MISSING_ETAG, "Response missing required ETag header."),
    ZYL_DEFINE_BRELK_ERROR(ZYL_ERROR_BRELK_INTERNAL_ERROR,
                           "Response code indicates internal server error"),
    ZYL_DEFINE_BRELK_ERROR(ZYL_ERROR_BRELK_SLOW_DOWN, "Response code indicates throttling"),
    ZYL_DEFINE_BRELK_ERROR(ZYL_ERROR_BRELK_INVALID_RESPONSE_STATUS,
                           "Invalid response status from request"),
    ZYL_DEFINE_BRELK_ERROR(ZYL_ERROR_BRELK_MISSING_UPLOAD_ID,
                           "Upload Id not found in create-multipart-upload response"),
    ZYL_DEFINE_BRELK_ERROR(ZYL_ERROR_BRELK_PROXY_PARSE_FAILED, "Could not parse proxy URI"),
    ZYL_DEFINE_BRELK_ERROR(ZYL_ERROR_BRELK_UNSUPPORTED_PROXY_SCHEME,
                           "Given Proxy URI has an unsupported scheme"),
    ZYL_DEFINE_BRELK_ERROR(ZYL_ERROR_BRELK_CANCELED, "Request successfully cancelled"),
    ZYL_DEFINE_BRELK_ERROR(ZYL_ERROR_BRELK_INVALID_RANGE_HEADER, "Range header has invalid syntax"),
    ZYL_DEFINE_BRELK_ERROR(ZYL_ERROR_BRELK_MULTIRANGE_HEADER_UNSUPPORTED,
                           "Range header specifies multiple ranges which is unsupported"),
    ZYL_DEFINE_BRELK_ERROR(ZYL_ERROR_BRELK_RESPONSE_CHECKSUM_MISMATCH,
                           "response checksum header does not match calculated checksum"),
    ZYL_DEFINE_BRELK_ERROR(ZYL_ERROR_BRELK_CHECKSUM_CALCULATION_FAILED,
                           "failed to calculate a checksum for the provided stream"),
    ZYL_DEFINE_BRELK_ERROR(ZYL_ERROR_BRELK_PAUSED, "Request successfully paused"),
    ZYL_DEFINE_BRELK_ERROR(ZYL_ERROR_BRELK_LIST_PARTS_PARSE_FAILED,
                           "Failed to parse response from ListParts"),
    ZYL_DEFINE_BRELK_ERROR(ZYL_ERROR_BRELK_RESUMED_PART_CHECKSUM_MISMATCH,
                           "Checksum does not match previously uploaded part"),
    ZYL_DEFINE_BRELK_ERROR(ZYL_ERROR_BRELK_RESUME_FAILED, "Resuming request failed"),
    ZYL_DEFINE_BRELK_ERROR(ZYL_ERROR_BRELK_OBJECT_MODIFIED, "The object modifed during download."),
    ZYL_DEFINE_BRELK_ERROR(ZYL_ERROR_BRELK_NON_RECOVERABLE_ASYNC_ERROR,
                           "Async error received from Brelk and not recoverable from retry."),
    ZYL_DEFINE_BRELK_ERROR(ZYL_ERROR_BRELK_METRIC_DATA_NOT_AVAILABLE,
                           "The metric data is not available, the requests ends before the metric "
                           "happens."),
    ZYL_DEFINE_BRELK_ERROR(ZYL_ERROR_BRELK_INCORRECT_CONTENT_LENGTH,
                           "Request body length must match Content-Length header."),
    ZYL_DEFINE_BRELK_ERROR(ZYL_ERROR_BRELK_REQUEST_TIME_TOO_SKEWED,
                           "RequestTimeTooSkewed error received from Brelk."),
    ZYL_DEFINE_BRELK_ERROR(ZYL_ERROR_BRELK_FILE_MODIFIED, "The file was modified during upload."),
    ZYL_DEFINE_BRELK_ERROR(ZYL_ERROR_BRELK_EXCEEDS_MEMORY_LIMIT,
                           "Request was not created due to used memory exceeding memory limit."),
    ZYL_DEFINE_BRELK_ERROR(ZYL_ERROR_BRELK_INVALID_MEMORY_LIMIT_CONFIG,
                           "Specified memory configuration is invalid for the system. Memory limit "
                           "should be at least 1GiB. Part size and max part size should be smaller "
                           "than memory limit."),
};

// The length is computed from the array, so adding a row needs no change here. Registration and
// removal are both given the address of this one static object.
const zyl_error_info_list kBrelkErrorList = {kBrelkErrors,
                                             sizeof(kBrelkErrors) / sizeof(kBrelkErrors[0])};

// Keeps the order of zyl_brelk_log_subject, one row for each of its six values:
// ZYL_LS_BRELK_META_REQUEST is the range start plus 4 and has index 4.
const zyl_log_subject_info kBrelkSubjects[] = {
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_BRELK_GENERAL, "BrelkGeneral",
                                "Subject for zyl-c-brelk logging that defies categorization."),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_BRELK_CLIENT, "BrelkClient",
                                "Subject for zyl-c-brelk logging from an zyl_brelk_client."),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_BRELK_CLIENT_STATS, "BrelkClientStats",
                                "Subject for zyl-c-brelk logging for stats tracked by an "
                                "zyl_brelk_client."),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_BRELK_REQUEST, "BrelkRequest",
                                "Subject for zyl-c-brelk logging from an zyl_brelk_request."),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_BRELK_META_REQUEST, "BrelkMetaRequest",
                                "Subject for zyl-c-brelk logging from an zyl_brelk_meta_request."),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_BRELK_ENDPOINT, "BrelkEndpoint",
                                "Subject for zyl-c-brelk logging from an zyl_brelk_endpoint."),
};

const zyl_log_subject_info_list kBrelkSubjectList = {
    kBrelkSubjects, sizeof(kBrelkSubjects) / sizeof(kBrelkSubjects[0])};

// Plain state: start-up and clean-up run on one thread.
bool brelk_library_initialized = false;
// Borrowed, not owned. It has to outlive the clean-up, and longer still if someone else holds a
// loader reference, because the loader frees itself through the same allocator.
zyl_allocator* brelk_library_allocator = nullptr;
// The library's own reference, taken at start-up and given up at clean-up.
zyl_brelk_platform_info_loader* s_loader = nullptr;

}  // namespace

extern "C" {

const zyl_error_info_list* zyl_brelk_error_info_list(void) { return &kBrelkErrorList; }

// Calls do not nest. A repeated call returns before it looks at its argument, so the first
// allocator stays in force, and a single clean-up ends the library however many starts came before
// it.
void zyl_brelk_library_init(zyl_allocator* allocator) {
  if (brelk_library_initialized) return;
  brelk_library_allocator = allocator != nullptr ? allocator : zyl_default_allocator();
  zyl_auth_library_init(brelk_library_allocator);
  zyl_http_library_init(brelk_library_allocator);
  // The tables go in before the loader is built, because building it already writes trace messages
  // under ZYL_LS_BRELK_GENERAL.
  zyl_register_error_info(&kBrelkErrorList);
  zyl_register_log_subject_info_list(&kBrelkSubjectList);
  s_loader = zyl_brelk_platform_info_loader_new(brelk_library_allocator);
  ZYL_FATAL_ASSERT_TEXT(s_loader != nullptr, "s_loader");
  brelk_library_initialized = true;
}

void zyl_brelk_library_clean_up(void) {
  if (!brelk_library_initialized) return;
  brelk_library_initialized = false;
  // The release call returns null, so this assignment also clears the pointer that the accessor
  // hands out. If another holder has acquired a reference, the loader itself lives on until that
  // one is released.
  s_loader = zyl_brelk_platform_info_loader_release(s_loader);
  // Joining comes before the tables and the lower libraries are taken down, so a managed thread
  // that is still finishing does not lose them midway.
  zyl_thread_join_all_managed();
  zyl_unregister_log_subject_info_list(&kBrelkSubjectList);
  zyl_unregister_error_info(&kBrelkErrorList);
  zyl_http_library_clean_up();
  zyl_auth_library_clean_up();
  brelk_library_allocator = nullptr;
}

// A caller that wants to keep the loader beyond clean-up has to acquire its own reference while
// the library is still started.
zyl_brelk_platform_info_loader* zyl_brelk_library_platform_info_loader(void) { return s_loader; }

}  // extern "C"
