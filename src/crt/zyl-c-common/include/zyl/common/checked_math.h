#pragma once
// Size arithmetic that reports overflow instead of wrapping.

#include <stddef.h>
#include <stdint.h>

#include <zyl/common/c_linkage.h>

ZYL_EXTERN_C_BEGIN

// Each returns 0 with the result stored, or -1 with ZYL_ERROR_OVERFLOW_DETECTED raised (nothing
// stored).
int zyl_mul_size_checked(size_t a, size_t b, size_t* result);
int zyl_add_size_checked(size_t a, size_t b, size_t* result);

static inline size_t zyl_mul_size_saturating(size_t a, size_t b) {
  size_t result;
  return __builtin_mul_overflow(a, b, &result) ? SIZE_MAX : result;
}

static inline size_t zyl_add_size_saturating(size_t a, size_t b) {
  size_t result;
  return __builtin_add_overflow(a, b, &result) ? SIZE_MAX : result;
}

ZYL_EXTERN_C_END
