#pragma once
// Reference-counted ECDSA key pairs on P-256 and P-384; signatures are DER SEQUENCE { r, s }.

#include <stddef.h>
#include <stdint.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>

// Of a fixed type, so that any int a caller passes is a value of it (checked where it is read).
enum zyl_ecc_curve_name : int {
  ZYL_CAL_ECDSA_P256 = 0,
  ZYL_CAL_ECDSA_P384 = 1,
};

struct zyl_allocator;
struct zyl_ecc_key_pair;

struct zyl_ecc_key_pair_vtable {
  void (*destroy)(struct zyl_ecc_key_pair* key_pair);
  int (*derive_pub_key)(struct zyl_ecc_key_pair* key_pair);
  int (*sign_message)(const struct zyl_ecc_key_pair* key_pair,
                      const struct zyl_byte_cursor* message, struct zyl_byte_buf* signature_output);
  int (*verify_signature)(const struct zyl_ecc_key_pair* key_pair,
                          const struct zyl_byte_cursor* message,
                          const struct zyl_byte_cursor* signature);
  size_t (*signature_length)(const struct zyl_ecc_key_pair* key_pair);
};

struct zyl_ecc_key_pair {
  struct zyl_allocator* allocator;
  uint64_t ref_count;  // changed only atomically
  enum zyl_ecc_curve_name curve_name;
  struct zyl_byte_buf key_buf;  // header, x, y, d; wiped before it is freed
  struct zyl_byte_buf pub_x;    // views into key_buf
  struct zyl_byte_buf pub_y;
  struct zyl_byte_buf priv_d;
  struct zyl_ecc_key_pair_vtable* vtable;
  void* impl;
};

ZYL_EXTERN_C_BEGIN

// 32 for P-256, 48 for P-384, 0 otherwise.
size_t zyl_ecc_key_coordinate_byte_size_from_curve_name(enum zyl_ecc_curve_name curve_name);

// Components are big-endian and exactly the coordinate size
// (ZYL_ERROR_CAL_INVALID_KEY_LENGTH_FOR_ALGORITHM); a key OpenSSL refuses gives
// ZYL_ERROR_INVALID_ARGUMENT. The count starts at 1.
struct zyl_ecc_key_pair* zyl_ecc_key_pair_new_from_private_key(
    struct zyl_allocator* allocator, enum zyl_ecc_curve_name curve_name,
    const struct zyl_byte_cursor* priv_key);
struct zyl_ecc_key_pair* zyl_ecc_key_pair_new_from_public_key(
    struct zyl_allocator* allocator, enum zyl_ecc_curve_name curve_name,
    const struct zyl_byte_cursor* public_key_x, const struct zyl_byte_cursor* public_key_y);

void zyl_ecc_key_pair_acquire(struct zyl_ecc_key_pair* key_pair);
// Null is ignored; the last release destroys the pair.
void zyl_ecc_key_pair_release(struct zyl_ecc_key_pair* key_pair);

// Fills pub_x and pub_y from the key.
int zyl_ecc_key_pair_derive_public_key(struct zyl_ecc_key_pair* key_pair);
// Appends the DER signature of a digest; needs the signature length free (ZYL_ERROR_SHORT_BUFFER).
int zyl_ecc_key_pair_sign_message(const struct zyl_ecc_key_pair* key_pair,
                                  const struct zyl_byte_cursor* message,
                                  struct zyl_byte_buf* signature);
int zyl_ecc_key_pair_verify_signature(const struct zyl_ecc_key_pair* key_pair,
                                      const struct zyl_byte_cursor* message,
                                      const struct zyl_byte_cursor* signature);
// The largest DER signature: 8 + 2 * coordinate size.
size_t zyl_ecc_key_pair_signature_length(const struct zyl_ecc_key_pair* key_pair);

ZYL_EXTERN_C_END
