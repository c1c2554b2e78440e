#pragma once
#include <zyl/cal/ecc.h>

// The key pair over the platform's OpenSSL layer. Any component may be absent, but x and y come
// together, and at least the private scalar or the public point is given.
struct zyl_ecc_key_pair* zyl_cal_libcrypto_ecc_key_pair_new(struct zyl_allocator* allocator,
                                                          enum zyl_ecc_curve_name curve_name,
                                                          const struct zyl_byte_cursor* pub_x,
                                                          const struct zyl_byte_cursor* pub_y,
                                                          const struct zyl_byte_cursor* priv_d);
