/*
 * Offers the key pair operations as thin calls over an OpenSSL-backed implementation. Both
 * constructors go through one factory, and what they pass as null tells it which key parts are
 * given. Later calls go through the pair's vtable, while the reference count is handled here and
 * decides when the pair is destroyed.
 */
#include <zyl/cal/ecc.h>
#include <zyl/common/fatal_assert.h>

#include "../libcrypto/libcrypto_ecc.h"

extern "C" {

size_t zyl_ecc_key_coordinate_byte_size_from_curve_name(zyl_ecc_curve_name curve_name) {
  switch (curve_name) {
    case ZYL_CAL_ECDSA_P256:
      return 32;
    case ZYL_CAL_ECDSA_P384:
      return 48;
  }
  // Reached by any int that is not a named curve; callers must treat 0 as unknown.
  return 0;
}

zyl_ecc_key_pair* zyl_ecc_key_pair_new_from_private_key(zyl_allocator* allocator,
                                                        zyl_ecc_curve_name curve_name,
                                                        const zyl_byte_cursor* priv_key) {
  return zyl_cal_libcrypto_ecc_key_pair_new(allocator, curve_name, nullptr, nullptr, priv_key);
}

zyl_ecc_key_pair* zyl_ecc_key_pair_new_from_public_key(zyl_allocator* allocator,
                                                       zyl_ecc_curve_name curve_name,
                                                       const zyl_byte_cursor* public_key_x,
                                                       const zyl_byte_cursor* public_key_y) {
  return zyl_cal_libcrypto_ecc_key_pair_new(allocator, curve_name, public_key_x, public_key_y,
                                          nullptr);
}

void zyl_ecc_key_pair_acquire(zyl_ecc_key_pair* key_pair) {
  // Relaxed order is enough because the caller must already hold a reference, so the pair cannot
  // vanish meanwhile.
  __atomic_fetch_add(&key_pair->ref_count, 1, __ATOMIC_RELAXED);
}

void zyl_ecc_key_pair_release(zyl_ecc_key_pair* key_pair) {
  if (key_pair == nullptr) return;
  // With two holders, the first release leaves 1 and returns; the second reaches 0 and destroys.
  // The acquire-release order makes the other holders' earlier writes visible to the thread that
  // destroys.
  if (__atomic_sub_fetch(&key_pair->ref_count, 1, __ATOMIC_ACQ_REL) != 0) return;
  ZYL_FATAL_ASSERT_TEXT(
      key_pair->vtable->destroy,
      "key_pair->vtable->destroy && \"ECC KEY PAIR destroy function must be included on the "
      "vtable\"");
  key_pair->vtable->destroy(key_pair);
}

int zyl_ecc_key_pair_derive_public_key(zyl_ecc_key_pair* key_pair) {
  return key_pair->vtable->derive_pub_key(key_pair);
}

int zyl_ecc_key_pair_sign_message(const zyl_ecc_key_pair* key_pair, const zyl_byte_cursor* message,
                                  zyl_byte_buf* signature) {
  ZYL_FATAL_ASSERT_TEXT(
      key_pair->vtable->sign_message,
      "key_pair->vtable->sign_message && \"ECC KEY PAIR sign message must be included on the "
      "vtable\"");
  return key_pair->vtable->sign_message(key_pair, message, signature);
}

int zyl_ecc_key_pair_verify_signature(const zyl_ecc_key_pair* key_pair,
                                      const zyl_byte_cursor* message,
                                      const zyl_byte_cursor* signature) {
  return key_pair->vtable->verify_signature(key_pair, message, signature);
}

// The maximum allows each integer a two-byte header and a sign byte: for P-256 that is 2 * (2 + 1
// + 32) = 70, plus 2 for the SEQUENCE, giving 72.
size_t zyl_ecc_key_pair_signature_length(const zyl_ecc_key_pair* key_pair) {
  ZYL_FATAL_ASSERT_TEXT(
      key_pair->vtable->signature_length,
      "key_pair->vtable->signature_length && \"ECC KEY PAIR signature length must be included on "
      "the vtable\"");
  return key_pair->vtable->signature_length(key_pair);
}

}  // extern "C"
