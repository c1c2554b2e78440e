#pragma once
// The AVX2 Base64 routines behind zyl_base64_encode/decode and the rule that chooses them. Call
// the routines only where zyl_cpu_has_feature(ZYL_CPU_AVX2) holds.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <zyl/common/c_linkage.h>

ZYL_EXTERN_C_BEGIN

// Writes exactly 4 * ceil(length / 3) characters (no NUL).
void zyl_base64_encode_avx2(const uint8_t* input, uint8_t* output, size_t input_length);
// The decoded length, or -1 for anything but canonical Base64 (a length not a multiple of 4, a
// byte outside the alphabet, "=" anywhere but the last one or two places, non-zero padding bits).
// `output` needs room for input_length / 4 * 3 bytes.
ptrdiff_t zyl_base64_decode_avx2(const uint8_t* input, uint8_t* output, size_t input_length);

// The switch: `env_value` is ZYL_COMMON_AVX2 (null when unset). Without AVX2 support the answer
// is off; with it, a set variable's integer value decides (0 off), and unset means on.
bool zyl_base64_avx2_choice(const char* env_value, bool cpu_has_avx2);

ZYL_EXTERN_C_END
