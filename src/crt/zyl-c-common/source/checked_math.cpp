/*
 * Multiplies or adds two sizes, raising an overflow error instead of wrapping; *result is written
 * only when the exact value fits in size_t.
 */
#include <zyl/common/checked_math.h>
#include <zyl/common/error.h>

extern "C" int zyl_mul_size_checked(size_t a, size_t b, size_t* result) {
  size_t product;
  if (__builtin_mul_overflow(a, b, &product)) return zyl_raise_error(ZYL_ERROR_OVERFLOW_DETECTED);
  *result = product;
  return 0;
}

extern "C" int zyl_add_size_checked(size_t a, size_t b, size_t* result) {
  size_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return zyl_raise_error(ZYL_ERROR_OVERFLOW_DETECTED);
  *result = sum;
  return 0;
}
