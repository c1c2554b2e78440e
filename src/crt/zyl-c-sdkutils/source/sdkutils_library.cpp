/*
 * Starts and stops the library by registering its error texts and log subjects and computing the
 * hashes used to find rule functions by name. A counter lets starts nest: the first one does the
 * work and the matching last clean-up undoes the registrations. The tables are handed over by
 * address, so they are static and remain in place while registered. Start the library before
 * looking up functions by name.
 */
#include <zyl/common/common_library.h>
#include <zyl/sdkutils/sdkutils.h>

#include "endpoints_types_impl.h"

namespace {

// Fills in the library name, so that entries differ only in code and message.
#define ZYL_DEFINE_SDKUTILS_ERROR(code, message) \
  ZYL_DEFINE_ERROR_INFO(code, message, "zyl-c-sdkutils")

const zyl_error_info kSdkutilsErrors[] = {
    ZYL_DEFINE_SDKUTILS_ERROR(ZYL_ERROR_SDKUTILS_GENERAL, "General error in SDK Utility library"),
    ZYL_DEFINE_SDKUTILS_ERROR(ZYL_ERROR_SDKUTILS_PARSE_FATAL, "Parser encountered a fatal error"),
    ZYL_DEFINE_SDKUTILS_ERROR(ZYL_ERROR_SDKUTILS_PARSE_RECOVERABLE,
                              "Parser encountered an error, but recovered"),
    ZYL_DEFINE_SDKUTILS_ERROR(ZYL_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_RULESET,
                              "Ruleset version not supported"),
    ZYL_DEFINE_SDKUTILS_ERROR(ZYL_ERROR_SDKUTILS_ENDPOINTS_PARSE_FAILED, "Ruleset parsing failed"),
    ZYL_DEFINE_SDKUTILS_ERROR(ZYL_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_INIT_FAILED,
                              "Endpoints eval failed to initialize"),
    ZYL_DEFINE_SDKUTILS_ERROR(ZYL_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED, "Unexpected eval error"),
    ZYL_DEFINE_SDKUTILS_ERROR(ZYL_ERROR_SDKUTILS_ENDPOINTS_EMPTY_RULESET, "Ruleset has no rules"),
    ZYL_DEFINE_SDKUTILS_ERROR(ZYL_ERROR_SDKUTILS_ENDPOINTS_RULESET_EXHAUSTED,
                              "Ruleset was exhausted before finding a matching rule"),
    ZYL_DEFINE_SDKUTILS_ERROR(ZYL_ERROR_SDKUTILS_PARTITIONS_UNSUPPORTED,
                              "Partitions version not supported."),
    ZYL_DEFINE_SDKUTILS_ERROR(ZYL_ERROR_SDKUTILS_PARTITIONS_PARSE_FAILED,
                              "Partitions parsing failed."),
};

// The count is computed from the array, so an added entry is included without a second edit.
const zyl_error_info_list kSdkutilsErrorList = {
    kSdkutilsErrors, sizeof(kSdkutilsErrors) / sizeof(kSdkutilsErrors[0])};

const zyl_log_subject_info kSdkutilsSubjects[] = {
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_SDKUTILS_GENERAL, "SDKUtils",
                                "Subject for SDK utility logging that defies categorization."),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_SDKUTILS_PROFILE, "ZYLProfile",
                                "Subject for ZYL Profile parser and utilities"),
};

const zyl_log_subject_info_list kSdkutilsSubjectList = {
    kSdkutilsSubjects, sizeof(kSdkutilsSubjects) / sizeof(kSdkutilsSubjects[0])};

// Starts and ends happen on the start-up thread only.
int sdkutils_init_count = 0;

}  // namespace

extern "C" {

const zyl_error_info_list* zyl_sdkutils_error_info_list(void) { return &kSdkutilsErrorList; }

// Only the first call uses `allocator`; later ones merely raise the count. The common library
// starts first because the registrations below belong to it.
void zyl_sdkutils_library_init(zyl_allocator* allocator) {
  if (sdkutils_init_count++ != 0) return;
  zyl_common_library_init(allocator);
  zyl_register_error_info(&kSdkutilsErrorList);
  zyl_register_log_subject_info_list(&kSdkutilsSubjectList);
  zyl_endpoints_compute_function_name_hashes();
}

void zyl_sdkutils_library_clean_up(void) {
  // A clean-up without a matching start returns before the decrement, so the count can't go
  // negative. After two starts, the first clean-up lowers it from 2 to 1 and returns, and the
  // second reaches 0 and goes on.
  if (sdkutils_init_count == 0 || --sdkutils_init_count != 0) return;
  // Undoes the start in reverse order, with the common library last because the unregister calls
  // still need it.
  zyl_unregister_log_subject_info_list(&kSdkutilsSubjectList);
  zyl_unregister_error_info(&kSdkutilsErrorList);
  zyl_common_library_clean_up();
}

}  // extern "C"
