#pragma once
// Single-use digest objects: SHA-256, SHA-1, MD5 and HMAC-SHA-256. After a finalize (or a failed
// update) an object refuses more data with ZYL_ERROR_INVALID_STATE.

#include <stdbool.h>
#include <stddef.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>

#define ZYL_SHA256_LEN 32
#define ZYL_SHA1_LEN 20
#define ZYL_MD5_LEN 16
#define ZYL_SHA256_HMAC_LEN 32

struct zyl_allocator;
struct zyl_hash;

struct zyl_hash_vtable {
  const char* alg_name;
  const char* provider;
  void (*destroy)(struct zyl_hash* hash);
  int (*update)(struct zyl_hash* hash, const struct zyl_byte_cursor* to_hash);
  int (*finalize)(struct zyl_hash* hash, struct zyl_byte_buf* output);
};

struct zyl_hash {
  struct zyl_allocator* allocator;
  struct zyl_hash_vtable* vtable;
  size_t digest_size;
  bool good;
  void* impl;
};

ZYL_EXTERN_C_BEGIN

struct zyl_hash* zyl_sha256_new(struct zyl_allocator* allocator);
struct zyl_hash* zyl_sha1_new(struct zyl_allocator* allocator);
struct zyl_hash* zyl_md5_new(struct zyl_allocator* allocator);
struct zyl_hash* zyl_sha256_hmac_new(struct zyl_allocator* allocator,
                                     const struct zyl_byte_cursor* secret);

int zyl_hash_update(struct zyl_hash* hash, const struct zyl_byte_cursor* to_hash);
// Appends the digest after output->len; with 0 < truncate_to < digest size only its first
// truncate_to bytes. Too little free room raises ZYL_ERROR_SHORT_BUFFER and keeps the object good.
int zyl_hash_finalize(struct zyl_hash* hash, struct zyl_byte_buf* output, size_t truncate_to);
void zyl_hash_destroy(struct zyl_hash* hash);

// One-shot forms: the object is always destroyed.
int zyl_sha256_compute(struct zyl_allocator* allocator, const struct zyl_byte_cursor* input,
                       struct zyl_byte_buf* output, size_t truncate_to);
int zyl_sha256_hmac_compute(struct zyl_allocator* allocator, const struct zyl_byte_cursor* secret,
                            const struct zyl_byte_cursor* to_hmac, struct zyl_byte_buf* output,
                            size_t truncate_to);

ZYL_EXTERN_C_END
