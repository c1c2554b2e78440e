#pragma once
// The digest objects over the platform's OpenSSL layer: the one implementation behind the hooks.

#include <zyl/cal/hash.h>

struct zyl_hash* zyl_cal_libcrypto_sha256_new(struct zyl_allocator* allocator);
struct zyl_hash* zyl_cal_libcrypto_sha1_new(struct zyl_allocator* allocator);
struct zyl_hash* zyl_cal_libcrypto_md5_new(struct zyl_allocator* allocator);
struct zyl_hash* zyl_cal_libcrypto_sha256_hmac_new(struct zyl_allocator* allocator,
                                                 const struct zyl_byte_cursor* secret);
