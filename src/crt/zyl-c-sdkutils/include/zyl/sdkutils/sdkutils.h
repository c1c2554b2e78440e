#pragma once
// The SDK utilities runtime library: endpoint rule sets, the partitions table and the rule engine
// that resolves an endpoint from them.

#include <zyl/common/c_linkage.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>

struct zyl_allocator;

enum zyl_sdkutils_errors {
  ZYL_ERROR_SDKUTILS_GENERAL = ZYL_ERROR_ENUM_BEGIN_RANGE(ZYL_C_SDKUTILS_PACKAGE_ID),
  ZYL_ERROR_SDKUTILS_PARSE_FATAL,
  ZYL_ERROR_SDKUTILS_PARSE_RECOVERABLE,
  ZYL_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_RULESET,
  ZYL_ERROR_SDKUTILS_ENDPOINTS_PARSE_FAILED,
  ZYL_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_INIT_FAILED,
  ZYL_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED,
  ZYL_ERROR_SDKUTILS_ENDPOINTS_EMPTY_RULESET,
  ZYL_ERROR_SDKUTILS_ENDPOINTS_RULESET_EXHAUSTED,
  ZYL_ERROR_SDKUTILS_PARTITIONS_UNSUPPORTED,
  ZYL_ERROR_SDKUTILS_PARTITIONS_PARSE_FAILED,

  ZYL_ERROR_SDKUTILS_END_RANGE = ZYL_ERROR_ENUM_END_RANGE(ZYL_C_SDKUTILS_PACKAGE_ID)
};

// Only the first two subjects are registered with names; the others are used by number.
enum zyl_sdkutils_log_subject {
  ZYL_LS_SDKUTILS_GENERAL = ZYL_LOG_SUBJECT_BEGIN_RANGE(ZYL_C_SDKUTILS_PACKAGE_ID),
  ZYL_LS_SDKUTILS_PROFILE,
  ZYL_LS_SDKUTILS_ENDPOINTS_PARSING,
  ZYL_LS_SDKUTILS_ENDPOINTS_RESOLVE,
  ZYL_LS_SDKUTILS_ENDPOINTS_GENERAL,
  ZYL_LS_SDKUTILS_PARTITIONS_PARSING,

  ZYL_LS_SDKUTILS_LAST = ZYL_LOG_SUBJECT_END_RANGE(ZYL_C_SDKUTILS_PACKAGE_ID)
};

ZYL_EXTERN_C_BEGIN

// Counted starts and ends on the start-up thread (the counter is not synchronised). The first
// start starts the common library, registers this library's tables and computes the hashes of
// the standard function names; the end that brings the count back to zero undoes it.
void zyl_sdkutils_library_init(struct zyl_allocator* allocator);
void zyl_sdkutils_library_clean_up(void);

const struct zyl_error_info_list* zyl_sdkutils_error_info_list(void);

ZYL_EXTERN_C_END
