#pragma once
// The object-storage platform runtime library: its start-up and clean-up with the error and
// log-subject tables, and the platform-information loader it keeps (platform_info.h).

#include <zyl/common/c_linkage.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>

struct zyl_allocator;

enum zyl_brelk_errors {
  ZYL_ERROR_BRELK_MISSING_CONTENT_RANGE_HEADER = ZYL_ERROR_ENUM_BEGIN_RANGE(ZYL_C_BRELK_PACKAGE_ID),
  ZYL_ERROR_BRELK_INVALID_CONTENT_RANGE_HEADER,
  ZYL_ERROR_BRELK_MISSING_CONTENT_LENGTH_HEADER,
  ZYL_ERROR_BRELK_INVALID_CONTENT_LENGTH_HEADER,
  ZYL_ERROR_BRELK_MISSING_ETAG,
  ZYL_ERROR_BRELK_INTERNAL_ERROR,
  ZYL_ERROR_BRELK_SLOW_DOWN,
  ZYL_ERROR_BRELK_INVALID_RESPONSE_STATUS,
  ZYL_ERROR_BRELK_MISSING_UPLOAD_ID,
  ZYL_ERROR_BRELK_PROXY_PARSE_FAILED,
  ZYL_ERROR_BRELK_UNSUPPORTED_PROXY_SCHEME,
  ZYL_ERROR_BRELK_CANCELED,
  ZYL_ERROR_BRELK_INVALID_RANGE_HEADER,
  ZYL_ERROR_BRELK_MULTIRANGE_HEADER_UNSUPPORTED,
  ZYL_ERROR_BRELK_RESPONSE_CHECKSUM_MISMATCH,
  ZYL_ERROR_BRELK_CHECKSUM_CALCULATION_FAILED,
  ZYL_ERROR_BRELK_PAUSED,
  ZYL_ERROR_BRELK_LIST_PARTS_PARSE_FAILED,
  ZYL_ERROR_BRELK_RESUMED_PART_CHECKSUM_MISMATCH,
  ZYL_ERROR_BRELK_RESUME_FAILED,
  ZYL_ERROR_BRELK_OBJECT_MODIFIED,
  ZYL_ERROR_BRELK_NON_RECOVERABLE_ASYNC_ERROR,
  ZYL_ERROR_BRELK_METRIC_DATA_NOT_AVAILABLE,
  ZYL_ERROR_BRELK_INCORRECT_CONTENT_LENGTH,
  ZYL_ERROR_BRELK_REQUEST_TIME_TOO_SKEWED,
  ZYL_ERROR_BRELK_FILE_MODIFIED,
  ZYL_ERROR_BRELK_EXCEEDS_MEMORY_LIMIT,
  ZYL_ERROR_BRELK_INVALID_MEMORY_LIMIT_CONFIG,

  ZYL_ERROR_BRELK_END_RANGE = ZYL_ERROR_ENUM_END_RANGE(ZYL_C_BRELK_PACKAGE_ID)
};

enum zyl_brelk_log_subject {
  ZYL_LS_BRELK_GENERAL = ZYL_LOG_SUBJECT_BEGIN_RANGE(ZYL_C_BRELK_PACKAGE_ID),
  ZYL_LS_BRELK_CLIENT,
  ZYL_LS_BRELK_CLIENT_STATS,
  ZYL_LS_BRELK_REQUEST,
  ZYL_LS_BRELK_META_REQUEST,
  ZYL_LS_BRELK_ENDPOINT,
};

ZYL_EXTERN_C_BEGIN

// Once per process (plain flag, start-up thread only): keeps the allocator (the default one when
// none is given), starts the signing and HTTP libraries, registers the tables and builds the
// platform-information loader. The clean-up releases the loader, joins every managed thread and
// undoes the rest.
void zyl_brelk_library_init(struct zyl_allocator* allocator);
void zyl_brelk_library_clean_up(void);

const struct zyl_error_info_list* zyl_brelk_error_info_list(void);

ZYL_EXTERN_C_END
