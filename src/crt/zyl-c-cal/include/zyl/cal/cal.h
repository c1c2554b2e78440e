#pragma once
// The runtime's crypto library: digests, HMAC, ECDSA key pairs and a small DER coder, over
// OpenSSL through the platform layer.

#include <zyl/common/c_linkage.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>

struct zyl_allocator;

enum zyl_cal_errors {
  ZYL_ERROR_CAL_SIGNATURE_VALIDATION_FAILED = ZYL_ERROR_ENUM_BEGIN_RANGE(ZYL_C_CAL_PACKAGE_ID),
  ZYL_ERROR_CAL_MISSING_REQUIRED_KEY_COMPONENT,
  ZYL_ERROR_CAL_INVALID_KEY_LENGTH_FOR_ALGORITHM,
  ZYL_ERROR_CAL_UNKNOWN_OBJECT_IDENTIFIER,
  ZYL_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED,
  ZYL_ERROR_CAL_MISMATCHED_DER_TYPE,
  ZYL_ERROR_CAL_UNSUPPORTED_ALGORITHM,
  ZYL_ERROR_CAL_BUFFER_TOO_LARGE_FOR_ALGORITHM,
  ZYL_ERROR_CAL_INVALID_CIPHER_MATERIAL_SIZE_FOR_ALGORITHM,
  ZYL_ERROR_CAL_DER_UNSUPPORTED_NEGATIVE_INT,
  ZYL_ERROR_CAL_UNSUPPORTED_KEY_FORMAT,
  ZYL_ERROR_CAL_CRYPTO_OPERATION_FAILED,

  ZYL_ERROR_CAL_END_RANGE = ZYL_ERROR_ENUM_END_RANGE(ZYL_C_CAL_PACKAGE_ID)
};

enum zyl_cal_log_subject {
  ZYL_LS_CAL_GENERAL = ZYL_LOG_SUBJECT_BEGIN_RANGE(ZYL_C_CAL_PACKAGE_ID),
  ZYL_LS_CAL_ECC,
  ZYL_LS_CAL_HASH,
  ZYL_LS_CAL_HMAC,
  ZYL_LS_CAL_DER,
  ZYL_LS_CAL_LIBCRYPTO_RESOLVE,
  ZYL_LS_CAL_RSA,

  ZYL_LS_CAL_LAST = ZYL_LOG_SUBJECT_END_RANGE(ZYL_C_CAL_PACKAGE_ID)
};

ZYL_EXTERN_C_BEGIN

// Once per process (repeats do nothing): starts the common library and registers this library's
// error table and log subjects. Clean-up undoes it in reverse order, once.
void zyl_cal_library_init(struct zyl_allocator* allocator);
void zyl_cal_library_clean_up(void);

const struct zyl_error_info_list* zyl_cal_error_info_list(void);

ZYL_EXTERN_C_END
