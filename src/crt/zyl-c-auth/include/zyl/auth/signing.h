#pragma once
// Request signing: a signable, a signing configuration and a completion function. Headers or
// query parameters with the signature (the HMAC key chain, or ECDSA over P-256 with a key
// derived from the access keys), or the signature alone for stream items chained on the
// previous one.

#include <stdbool.h>
#include <stdint.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>
#include <zyl/common/date_time.h>

struct zyl_allocator;
struct zyl_credentials;
struct zyl_credentials_provider;
struct zyl_signable;
struct zyl_signing_result;

enum zyl_signing_config_type {
  ZYL_SIGNING_CONFIG_ZYL = 1,
  // Other kinds belong to other signers; the range keeps any 32-bit kind representable.
  ZYL_SIGNING_CONFIG_TYPE_END_RANGE = 0x7FFFFFFF,
};

enum zyl_signing_algorithm {
  ZYL_SIGNING_ALGORITHM_V4 = 0,
  ZYL_SIGNING_ALGORITHM_V4_ASYMMETRIC = 1,
  ZYL_SIGNING_ALGORITHM_V4_BRELK_EXPRESS = 2,
  // Callers may hand over any 32-bit value; the signer refuses the unknown ones.
  ZYL_SIGNING_ALGORITHM_END_RANGE = 0x7FFFFFFF,
};

enum zyl_signature_type {
  ZYL_ST_HTTP_REQUEST_HEADERS = 0,
  ZYL_ST_HTTP_REQUEST_QUERY_PARAMS = 1,
  ZYL_ST_HTTP_REQUEST_CHUNK = 2,
  ZYL_ST_HTTP_REQUEST_EVENT = 3,
  ZYL_ST_CANONICAL_REQUEST_HEADERS = 4,
  ZYL_ST_CANONICAL_REQUEST_QUERY_PARAMS = 5,
  ZYL_ST_HTTP_REQUEST_TRAILING_HEADERS = 6,
  ZYL_ST_END_RANGE = 0x7FFFFFFF,
};

enum zyl_signed_body_header_type {
  ZYL_SBHT_NONE = 0,
  ZYL_SBHT_X_QOR_CONTENT_SHA256 = 1,
};

// True when the header is to be signed.
typedef bool(zyl_should_sign_header_fn)(const struct zyl_byte_cursor* name, void* user_data);

// Every configuration kind starts with its type.
struct zyl_signing_config_base {
  enum zyl_signing_config_type config_type;
};

struct zyl_signing_config_zyl {
  enum zyl_signing_config_type config_type;
  enum zyl_signing_algorithm algorithm;
  enum zyl_signature_type signature_type;
  struct zyl_byte_cursor region;
  struct zyl_byte_cursor service;
  struct zyl_date_time date;
  zyl_should_sign_header_fn* should_sign_header;  // null: every header
  void* should_sign_header_ud;
  struct {
    uint32_t use_double_uri_encode : 1;
    uint32_t should_normalize_uri_path : 1;
    uint32_t omit_session_token : 1;
  } flags;
  struct zyl_byte_cursor signed_body_value;  // when set, stands for the payload hash
  enum zyl_signed_body_header_type signed_body_header;
  const struct zyl_credentials* credentials;
  struct zyl_credentials_provider* credentials_provider;
  uint64_t expiration_in_seconds;  // query form only; 0: none
};

// The result is valid only during the call; null with the error code on failure.
typedef void(zyl_signing_complete_fn)(struct zyl_signing_result* result, int error_code,
                                      void* user_data);

ZYL_EXTERN_C_BEGIN

// 0, or -1 with ZYL_AUTH_SIGNING_INVALID_CONFIGURATION (ZYL_AUTH_SIGNING_INVALID_CREDENTIALS
// for unusable credentials) and an error line on the AuthSigning subject.
int zyl_validate_signing_config(const struct zyl_signing_config_zyl* config);

// -1 with the error raised, and the completion function never called, for a configuration of
// another kind (ZYL_AUTH_SIGNING_MISMATCHED_CONFIGURATION), a library not started
// (ZYL_ERROR_INVALID_STATE), an invalid configuration, keys that cannot be
// turned into the asymmetric key, or a provider that refuses the request. Otherwise 0, and the
// completion function runs exactly once: before the call returns with explicit credentials, on
// the provider's thread otherwise. The signable (and the header filter's data) must outlive it.
int zyl_sign_request(struct zyl_allocator* allocator, const struct zyl_signable* signable,
                     const struct zyl_signing_config_base* config,
                     zyl_signing_complete_fn* on_complete, void* user_data);

const char* zyl_signing_algorithm_to_string(enum zyl_signing_algorithm algorithm);

ZYL_EXTERN_C_END
