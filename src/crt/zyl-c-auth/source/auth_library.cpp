/*
 * Brings the authentication library up and down around one initialized flag, and supplies the
 * texts for its error codes and log subjects. Start-up settles on an allocator, starts the
 * sdkutils, cal and http libraries with it, registers the two static lists and builds the signing
 * tables; clean-up undoes those steps in reverse. The flag turns a repeated call of either
 * function into a no-op, but it does not count calls, so one clean-up ends the library however
 * many start-ups came before. The error list can also be fetched through its own function, which
 * does not need start-up to have run.
 */
#include <zyl/auth/auth.h>
#include <zyl/cal/cal.h>
#include <zyl/common/allocator.h>
#include <zyl/common/fatal_assert.h>
#include <zyl/http/http.h>
#include <zyl/sdkutils/sdkutils.h>

#include "signing_tables.h"

namespace {

// Fixes the library name for every entry below, so a new error needs just its code and its
// message.
#define ZYL_DEFINE_AUTH_ERROR(code, message) ZYL_DEFINE_ERROR_INFO(code, message, "zyl-c-auth")

// The length of the list is computed from this array, so an added entry is registered with no
// other change here.
const zyl_error_info kAuthErrors[] = {
    ZYL_DEFINE_AUTH_ERROR(ZYL_AUTH_SIGNING_UNSUPPORTED_ALGORITHM,
                          "Attempt to sign an http request with an unsupported version of the ZYL "
                          "signing protocol"),
    ZYL_DEFINE_AUTH_ERROR(ZYL_AUTH_SIGNING_MISMATCHED_CONFIGURATION,
                          "Attempt to sign an http request with a signing configuration "
                          "unrecognized by the invoked signer"),
    ZYL_DEFINE_AUTH_ERROR(ZYL_AUTH_SIGNING_NO_CREDENTIALS,
                          "Attempt to sign an http request without credentials"),
    ZYL_DEFINE_AUTH_ERROR(ZYL_AUTH_SIGNING_ILLEGAL_REQUEST_QUERY_PARAM,
                          "Attempt to sign an http request that includes a query param that "
                          "signing may add"),
    ZYL_DEFINE_AUTH_ERROR(ZYL_AUTH_SIGNING_ILLEGAL_REQUEST_HEADER,
                          "Attempt to sign an http request that includes a header that signing "
                          "may add"),
    ZYL_DEFINE_AUTH_ERROR(ZYL_AUTH_SIGNING_INVALID_CONFIGURATION,
                          "Attempt to sign an http request with an invalid signing configuration"),
    ZYL_DEFINE_AUTH_ERROR(ZYL_AUTH_CREDENTIALS_PROVIDER_INVALID_ENVIRONMENT,
                          "Valid credentials could not be sourced from process environment"),
    ZYL_DEFINE_AUTH_ERROR(ZYL_AUTH_CREDENTIALS_PROVIDER_INVALID_DELEGATE,
                          "Valid credentials could not be sourced from the provided vtable"),
    ZYL_DEFINE_AUTH_ERROR(ZYL_AUTH_CREDENTIALS_PROVIDER_PROFILE_SOURCE_FAILURE,
                          "Valid credentials could not be sourced by a profile provider"),
    ZYL_DEFINE_AUTH_ERROR(ZYL_AUTH_CREDENTIALS_PROVIDER_IMDS_SOURCE_FAILURE,
                          "Valid credentials could not be sourced by the IMDS provider"),
    ZYL_DEFINE_AUTH_ERROR(ZYL_AUTH_CREDENTIALS_PROVIDER_STS_SOURCE_FAILURE,
                          "Valid credentials could not be sourced by the STS provider"),
    ZYL_DEFINE_AUTH_ERROR(ZYL_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE,
                          "Unsuccessful status code returned from credentials-fetching http "
                          "request"),
    ZYL_DEFINE_AUTH_ERROR(ZYL_AUTH_PROVIDER_PARSER_UNEXPECTED_RESPONSE,
                          "Invalid response document encountered while querying credentials via "
                          "http"),
    ZYL_DEFINE_AUTH_ERROR(ZYL_AUTH_CREDENTIALS_PROVIDER_TUVO_SOURCE_FAILURE,
                          "Valid credentials could not be sourced by the Tuvo provider"),
    ZYL_DEFINE_AUTH_ERROR(ZYL_AUTH_CREDENTIALS_PROVIDER_X509_SOURCE_FAILURE,
                          "Valid credentials could not be sourced by the X509 provider"),
    ZYL_DEFINE_AUTH_ERROR(ZYL_AUTH_CREDENTIALS_PROVIDER_PROCESS_SOURCE_FAILURE,
                          "Valid credentials could not be sourced by the process provider"),
    ZYL_DEFINE_AUTH_ERROR(ZYL_AUTH_CREDENTIALS_PROVIDER_STS_WEB_IDENTITY_SOURCE_FAILURE,
                          "Valid credentials could not be sourced by the sts web identity provider"),
    ZYL_DEFINE_AUTH_ERROR(ZYL_AUTH_SIGNING_UNSUPPORTED_SIGNATURE_TYPE,
                          "Attempt to sign using an unusupported signature type"),
    ZYL_DEFINE_AUTH_ERROR(ZYL_AUTH_SIGNING_MISSING_PREVIOUS_SIGNATURE,
                          "Attempt to sign a streaming item without supplying a previous signature"),
    ZYL_DEFINE_AUTH_ERROR(ZYL_AUTH_SIGNING_INVALID_CREDENTIALS,
                          "Attempt to perform a signing operation with invalid credentials"),
    ZYL_DEFINE_AUTH_ERROR(ZYL_AUTH_CANONICAL_REQUEST_MISMATCH,
                          "Expected canonical request did not match the computed canonical "
                          "request"),
    ZYL_DEFINE_AUTH_ERROR(ZYL_AUTH_SIGV4A_SIGNATURE_VALIDATION_FAILURE,
                          "The supplied sigv4a signature was not a valid signature for the hashed "
                          "string to sign"),
    ZYL_DEFINE_AUTH_ERROR(ZYL_AUTH_CREDENTIALS_PROVIDER_VESSIK_SOURCE_FAILURE,
                          "Valid credentials could not be sourced by the vessik provider"),
    ZYL_DEFINE_AUTH_ERROR(ZYL_AUTH_CREDENTIALS_PROVIDER_DELEGATE_FAILURE,
                          "Valid credentials could not be sourced by the delegate provider"),
    ZYL_DEFINE_AUTH_ERROR(ZYL_AUTH_SSO_TOKEN_PROVIDER_SOURCE_FAILURE,
                          "Valid token could not be sourced by the sso token provider"),
    ZYL_DEFINE_AUTH_ERROR(ZYL_AUTH_SSO_TOKEN_INVALID,
                          "Token sourced by the sso token provider is invalid."),
    ZYL_DEFINE_AUTH_ERROR(ZYL_AUTH_SSO_TOKEN_EXPIRED,
                          "Token sourced by the sso token provider is expired."),
    ZYL_DEFINE_AUTH_ERROR(ZYL_AUTH_CREDENTIALS_PROVIDER_SSO_SOURCE_FAILURE,
                          "Valid credentials could not be sourced by the sso credentials provider"),
    ZYL_DEFINE_AUTH_ERROR(ZYL_AUTH_IMDS_CLIENT_SOURCE_FAILURE, "Failed to source the IMDS resource"),
};

// Registration and clean-up pass the address of this same object, which has static storage and so
// stays valid the whole time it is registered. The count is the array's size in bytes divided by
// that of one entry.
const zyl_error_info_list kAuthErrorList = {kAuthErrors,
                                            sizeof(kAuthErrors) / sizeof(kAuthErrors[0])};

// Pairs each log subject with a short name and a description; the signing code, for one, logs
// under AuthSigning.
const zyl_log_subject_info kAuthSubjects[] = {
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_AUTH_GENERAL, "AuthGeneral",
                                "Subject for zyl-c-auth logging that defies categorization."),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_AUTH_PROFILE, "AuthProfile",
                                "Subject for config profile related logging."),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_AUTH_CREDENTIALS_PROVIDER, "AuthCredentialsProvider",
                                "Subject for credentials provider related logging."),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_AUTH_SIGNING, "AuthSigning",
                                "Subject for ZYL request signing logging."),
};

// Separate from the error list because subjects go through their own pair of register and
// unregister calls.
const zyl_log_subject_info_list kAuthSubjectList = {
    kAuthSubjects, sizeof(kAuthSubjects) / sizeof(kAuthSubjects[0])};

// Plain state: start-up and clean-up run on one thread.
bool auth_library_initialized = false;
// Set from start-up to clean-up and null outside that span. The pointer is borrowed: clean-up
// drops it without freeing anything, so a caller's allocator has to outlive the library.
zyl_allocator* auth_library_allocator = nullptr;

}  // namespace

extern "C" {

// The result points at static data, so the caller must not free it.
const zyl_error_info_list* zyl_auth_error_info_list(void) { return &kAuthErrorList; }

void zyl_auth_library_init(zyl_allocator* allocator) {
  // A second start-up keeps the first one's allocator and ignores its own argument. Without this
  // return the lists would be registered twice.
  if (auth_library_initialized) return;
  // A null argument selects the default allocator, so the calls below get the same settled
  // pointer.
  auth_library_allocator = allocator != nullptr ? allocator : zyl_default_allocator();
  // The libraries underneath come first, before anything of this one is registered or built.
  zyl_sdkutils_library_init(auth_library_allocator);
  zyl_cal_library_init(auth_library_allocator);
  zyl_http_library_init(auth_library_allocator);
  // Registered before the signing tables are built, so the error texts are already in place if
  // that step fails.
  zyl_register_error_info(&kAuthErrorList);
  zyl_register_log_subject_info_list(&kAuthSubjectList);
  // Signing cannot work without its tables, and only memory can be short here.
  ZYL_FATAL_ASSERT_TEXT(zyl_signing_init_signing_tables(auth_library_allocator) == 0,
                        "zyl_signing_init_signing_tables(allocator) == ZYL_OP_SUCCESS");
  // Set last, after every step has finished; the assertion above ends the process on failure, so
  // no half-started state is left behind.
  auth_library_initialized = true;
}

void zyl_auth_library_clean_up(void) {
  // Makes a clean-up without a start-up, or a second one in a row, do nothing.
  if (!auth_library_initialized) return;
  // Cleared first, which lets a later start-up run the whole sequence again.
  auth_library_initialized = false;
  // The tables were the last thing built and go first, while the libraries below are still up.
  zyl_signing_clean_up_signing_tables();
  zyl_unregister_log_subject_info_list(&kAuthSubjectList);
  zyl_unregister_error_info(&kAuthErrorList);
  zyl_http_library_clean_up();
  zyl_cal_library_clean_up();
  zyl_sdkutils_library_clean_up();
  auth_library_allocator = nullptr;
}

}  // extern "C"
