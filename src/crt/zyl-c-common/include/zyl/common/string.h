#pragma once
// The runtime's immutable string: one block holding the allocator, the length and the bytes with
// a terminating NUL. A string without an allocator is static data and is never freed. The wide
// form holds UTF-16 units for the platform's path and name functions.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>

struct zyl_allocator;

struct zyl_string {
  struct zyl_allocator* allocator;  // null for static strings
  size_t len;
  uint8_t bytes[];  // len bytes and a NUL
};

struct zyl_wide_string {
  struct zyl_allocator* allocator;
  size_t len;        // in 16-bit units
  uint16_t bytes[];  // len units and a 0 unit
};

// A static string over a literal, laid out as a zyl_string.
#define ZYL_STATIC_STRING_FROM_LITERAL(name, literal)   \
  static const struct {                                 \
    struct zyl_allocator* const allocator;              \
    const size_t len;                                   \
    const uint8_t bytes[sizeof(literal)];               \
  } name##_storage = {0, sizeof(literal) - 1, literal}; \
  static const struct zyl_string* const name = (const struct zyl_string*)&name##_storage

ZYL_EXTERN_C_BEGIN

static inline const char* zyl_string_c_str(const struct zyl_string* str) {
  return (const char*)str->bytes;
}

// Null after raising (ZYL_ERROR_OVERFLOW_DETECTED for a length that cannot be held).
struct zyl_string* zyl_string_new_from_array(struct zyl_allocator* allocator, const uint8_t* bytes,
                                             size_t len);
struct zyl_string* zyl_string_new_from_c_str(struct zyl_allocator* allocator, const char* c_str);
struct zyl_string* zyl_string_new_from_cursor(struct zyl_allocator* allocator,
                                              const struct zyl_byte_cursor* cursor);
struct zyl_string* zyl_string_new_from_string(struct zyl_allocator* allocator,
                                              const struct zyl_string* str);
// A copy when the string has an allocator; the same static string otherwise.
struct zyl_string* zyl_string_clone_or_reuse(struct zyl_allocator* allocator,
                                             const struct zyl_string* str);
// Null and static strings are left alone (a static string's bytes are read-only).
void zyl_string_destroy(struct zyl_string* str);
void zyl_string_destroy_secure(struct zyl_string* str);

bool zyl_string_eq(const struct zyl_string* a, const struct zyl_string* b);
// A null string equals only a null cursor address.
bool zyl_string_eq_byte_cursor(const struct zyl_string* str, const struct zyl_byte_cursor* cur);
bool zyl_string_eq_byte_cursor_ignore_case(const struct zyl_string* str,
                                           const struct zyl_byte_cursor* cur);
struct zyl_byte_cursor zyl_byte_cursor_from_string(const struct zyl_string* str);

// UTF-8 to UTF-16; ill-formed input becomes U+FFFD. Empty input raises ZYL_ERROR_INVALID_ARGUMENT,
// input longer than a 32-bit count ZYL_ERROR_OVERFLOW_DETECTED.
struct zyl_wide_string* zyl_wide_string_new_from_cursor(struct zyl_allocator* allocator,
                                                        const struct zyl_byte_cursor* utf8);
struct zyl_wide_string* zyl_wide_string_new_from_string(struct zyl_allocator* allocator,
                                                        const struct zyl_string* utf8);
void zyl_wide_string_destroy(struct zyl_wide_string* str);

// ASCII classes, whatever the C locale.
bool zyl_isalnum(uint8_t ch);
bool zyl_isalpha(uint8_t ch);
bool zyl_isdigit(uint8_t ch);
bool zyl_isxdigit(uint8_t ch);
bool zyl_isspace(uint8_t ch);

ZYL_EXTERN_C_END
