/*
 * Keeps the library's error texts and log subjects in constant tables and hooks them into the
 * common library. Start-up brings the common library up first and then registers both lists;
 * clean-up removes them in the opposite order before closing the common library. One flag, shared
 * by both functions, records whether the library is up and turns repeated calls into no-ops. The
 * two lists have static storage, so the registered addresses stay valid for as long as the program
 * runs.
 */
#include <zyl/cal/cal.h>
#include <zyl/common/common_library.h>

namespace {

// A macro ignores the namespace around it, so this name must stay unique in the whole translation
// unit.
#define ZYL_DEFINE_CAL_ERROR(code, message) ZYL_DEFINE_ERROR_INFO(code, message, "zyl-c-cal")

// The texts are the library's published messages, kept byte for byte.
const zyl_error_info kCalErrors[] = {
    ZYL_DEFINE_CAL_ERROR(ZYL_ERROR_CAL_SIGNATURE_VALIDATION_FAILED,
                         "Verify on a cryptographic signature failed."),
    ZYL_DEFINE_CAL_ERROR(ZYL_ERROR_CAL_MISSING_REQUIRED_KEY_COMPONENT,
                         "An attempt was made to perform an Asymmetric cryptographic operation "
                         "with thewrong key component. For example, attempt toverify a signature "
                         "with a private key or sign a message with a public key."),
    ZYL_DEFINE_CAL_ERROR(ZYL_ERROR_CAL_INVALID_KEY_LENGTH_FOR_ALGORITHM,
                         "A key length was used for an algorithm that needs a different key "
                         "length."),
    ZYL_DEFINE_CAL_ERROR(ZYL_ERROR_CAL_UNKNOWN_OBJECT_IDENTIFIER,
                         "An ASN.1 OID was encountered that wasn't expected or understood. Most "
                         "likely, an unsupported algorithm was encountered."),
    ZYL_DEFINE_CAL_ERROR(ZYL_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED,
                         "An ASN.1 DER decoding operation failed on malformed input."),
    ZYL_DEFINE_CAL_ERROR(ZYL_ERROR_CAL_MISMATCHED_DER_TYPE,
                         "An invalid DER type was requested during encoding/decoding."),
    ZYL_DEFINE_CAL_ERROR(ZYL_ERROR_CAL_UNSUPPORTED_ALGORITHM,
                         "The specified algorithm is unsupported on this platform."),
    ZYL_DEFINE_CAL_ERROR(ZYL_ERROR_CAL_BUFFER_TOO_LARGE_FOR_ALGORITHM,
                         "The input passed to a cipher algorithm was too large for that "
                         "algorithm. Consider breaking the input into smaller chunks."),
    ZYL_DEFINE_CAL_ERROR(ZYL_ERROR_CAL_INVALID_CIPHER_MATERIAL_SIZE_FOR_ALGORITHM,
                         "A cipher material such as an initialization vector or tag was an "
                         "incorrect size for the selected algorithm."),
    ZYL_DEFINE_CAL_ERROR(ZYL_ERROR_CAL_DER_UNSUPPORTED_NEGATIVE_INT,
                         "DER decoder does support negative integers."),
    ZYL_DEFINE_CAL_ERROR(ZYL_ERROR_CAL_UNSUPPORTED_KEY_FORMAT, "Key format is not supported."),
    ZYL_DEFINE_CAL_ERROR(ZYL_ERROR_CAL_CRYPTO_OPERATION_FAILED,
                         "Unknown error when calling underlying Crypto library."),
};

// The count comes from the array itself, so a new row needs no second edit. The rows follow the
// order of zyl_cal_errors, ZYL_ERROR_CAL_MISMATCHED_DER_TYPE being sixth in both; keep them in
// step when a code is added.
const zyl_error_info_list kCalErrorList = {kCalErrors, sizeof(kCalErrors) / sizeof(kCalErrors[0])};

const zyl_log_subject_info kCalSubjects[] = {
    ZYL_DEFINE_LOG_SUBJECT_INFO(
        ZYL_LS_CAL_GENERAL, "zyl-c-cal",
        "Subject for Cal logging that doesn't belong to any particular category"),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_CAL_ECC, "ecc",
                                "Subject for elliptic curve cryptography specific logging."),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_CAL_HASH, "hash", "Subject for hashing specific logging."),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_CAL_HMAC, "hmac", "Subject for hmac specific logging."),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_CAL_DER, "der", "Subject for der specific logging."),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_CAL_LIBCRYPTO_RESOLVE, "libcrypto_resolve",
                                "Subject for libcrypto symbol resolution logging."),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_CAL_RSA, "rsa",
                                "Subject for rsa cryptography specific logging."),
};

const zyl_log_subject_info_list kCalSubjectList = {kCalSubjects,
                                                   sizeof(kCalSubjects) / sizeof(kCalSubjects[0])};

// Start-up and clean-up run on one thread, like the common library's.
bool cal_library_initialized = false;

}  // namespace

extern "C" {

// Gives out the static table itself, so it works before start-up too, and the caller must not free
// the result.
const zyl_error_info_list* zyl_cal_error_info_list(void) { return &kCalErrorList; }

void zyl_cal_library_init(zyl_allocator* allocator) {
  // A repeated call returns here, so its allocator is ignored even if it differs from the first
  // one.
  if (cal_library_initialized) return;
  cal_library_initialized = true;
  zyl_common_library_init(allocator);
  zyl_register_error_info(&kCalErrorList);
  zyl_register_log_subject_info_list(&kCalSubjectList);
}

void zyl_cal_library_clean_up(void) {
  if (!cal_library_initialized) return;
  // Starts are not counted: after two starts, a single clean-up takes everything down. Clearing
  // the flag lets a later start register the lists again.
  cal_library_initialized = false;
  zyl_unregister_log_subject_info_list(&kCalSubjectList);
  zyl_unregister_error_info(&kCalErrorList);
  zyl_common_library_clean_up();
}

}  // extern "C"
