/*
 * Creates digest objects through the OpenSSL-backed constructors and drives them through their
 * vtable. An object is fed by updates, finalized once and then destroyed by its owner; the
 * one-shot functions run that whole sequence through one helper. Truncation is done here, so the
 * implementations only produce full digests.
 */
#include <zyl/cal/hash.h>
#include <zyl/common/error.h>
#include <zyl/common/secure_zero.h>

#include "libcrypto/libcrypto_hash.h"

extern "C" {

zyl_hash* zyl_sha256_new(zyl_allocator* allocator) { return zyl_cal_libcrypto_sha256_new(allocator); }
zyl_hash* zyl_sha1_new(zyl_allocator* allocator) { return zyl_cal_libcrypto_sha1_new(allocator); }
zyl_hash* zyl_md5_new(zyl_allocator* allocator) { return zyl_cal_libcrypto_md5_new(allocator); }
zyl_hash* zyl_sha256_hmac_new(zyl_allocator* allocator, const zyl_byte_cursor* secret) {
  return zyl_cal_libcrypto_sha256_hmac_new(allocator, secret);
}

int zyl_hash_update(zyl_hash* hash, const zyl_byte_cursor* to_hash) {
  return hash->vtable->update(hash, to_hash);
}

int zyl_hash_finalize(zyl_hash* hash, zyl_byte_buf* output, size_t truncate_to) {
  if (truncate_to == 0 || truncate_to >= hash->digest_size) {
    return hash->vtable->finalize(hash, output);
  }
  // Tested before the finalize below, because that call uses the object up and a retry with a
  // larger buffer would then be impossible.
  if (output->capacity - output->len < truncate_to) return zyl_raise_error(ZYL_ERROR_SHORT_BUFFER);
  // The implementation writes a full digest, which may not fit the output. For SHA-256 cut to 16,
  // 32 bytes land here and the first 16 are appended. A digest longer than 128 bytes would need a
  // larger array.
  uint8_t scratch[128];
  zyl_byte_buf whole = zyl_byte_buf_from_empty_array(scratch, sizeof(scratch));
  int result = hash->vtable->finalize(hash, &whole);
  if (result == 0) {
    const zyl_byte_cursor head = zyl_byte_cursor_from_array(scratch, truncate_to);
    result = zyl_byte_buf_append(output, &head);
  }
  // Wiped on failure too, since the unused tail of the digest must not stay on the stack.
  zyl_secure_zero(scratch, sizeof(scratch));
  return result;
}

void zyl_hash_destroy(zyl_hash* hash) {
  if (hash != nullptr) hash->vtable->destroy(hash);
}

namespace {

int ComputeAndDestroy(zyl_hash* hash, const zyl_byte_cursor* input, zyl_byte_buf* output,
                      size_t truncate_to) {
  if (hash == nullptr) return -1;
  int result = zyl_hash_update(hash, input);
  if (result == 0) result = zyl_hash_finalize(hash, output, truncate_to);
  zyl_hash_destroy(hash);
  return result;
}

}  // namespace

int zyl_sha256_compute(zyl_allocator* allocator, const zyl_byte_cursor* input, zyl_byte_buf* output,
                       size_t truncate_to) {
  return ComputeAndDestroy(zyl_sha256_new(allocator), input, output, truncate_to);
}

int zyl_sha256_hmac_compute(zyl_allocator* allocator, const zyl_byte_cursor* secret,
                            const zyl_byte_cursor* to_hmac, zyl_byte_buf* output,
                            size_t truncate_to) {
  return ComputeAndDestroy(zyl_sha256_hmac_new(allocator, secret), to_hmac, output, truncate_to);
}

}  // extern "C"
