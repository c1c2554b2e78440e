/*
 * Builds length-counted strings whose header and bytes share one allocation, with a terminating
 * NUL that the length leaves out. The byte constructors all funnel into the array version, and the
 * wide ones convert UTF-8 to UTF-16 first. Each string remembers its allocator, and a null
 * allocator marks one that the destroy functions leave alone. Comparisons and character tests work
 * on bytes, without a locale.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/fatal_assert.h>
#include <zyl/common/string.h>

#include <cstring>
#include <string_view>

#include "platform/utf16.h"

namespace {

void SecureZero(void* bytes, size_t len) {
  if (len == 0) return;
  std::memset(bytes, 0, len);
  // Tells the compiler the zeroed memory is read, so the memset before a release is not removed as
  // a dead store.
  __asm__ __volatile__("" : : "r"(bytes) : "memory");
}

}  // namespace

extern "C" {

zyl_string* zyl_string_new_from_array(zyl_allocator* allocator, const uint8_t* bytes, size_t len) {
  // The header, the bytes and the NUL must fit in one size, with room to spare.
  static_assert(sizeof(zyl_string) + 1 <= 24, "the length limit covers the header");
  // The header and NUL take at most 24 bytes, so below this limit sizeof(zyl_string) + len + 1
  // cannot wrap to a small allocation.
  if (len >= SIZE_MAX - 24) {
    zyl_raise_error(ZYL_ERROR_OVERFLOW_DETECTED);
    return nullptr;
  }
  auto* str = static_cast<zyl_string*>(zyl_mem_acquire(allocator, sizeof(zyl_string) + len + 1));
  str->allocator = allocator;
  str->len = len;
  // Skipped for empty input, where bytes may be null and memcpy must not be given a null pointer.
  if (len != 0) std::memcpy(str->bytes, bytes, len);
  str->bytes[len] = '\0';
  return str;
}

zyl_string* zyl_string_new_from_c_str(zyl_allocator* allocator, const char* c_str) {
  return zyl_string_new_from_array(allocator, reinterpret_cast<const uint8_t*>(c_str),
                                   std::strlen(c_str));
}

zyl_string* zyl_string_new_from_cursor(zyl_allocator* allocator, const zyl_byte_cursor* cursor) {
  return zyl_string_new_from_array(allocator, cursor->ptr, cursor->len);
}

zyl_string* zyl_string_new_from_string(zyl_allocator* allocator, const zyl_string* str) {
  return zyl_string_new_from_array(allocator, str->bytes, str->len);
}

zyl_string* zyl_string_clone_or_reuse(zyl_allocator* allocator, const zyl_string* str) {
  // A string without an allocator is returned itself, not copied. The caller can still pass the
  // result to destroy, which ignores it.
  if (str->allocator == nullptr) return const_cast<zyl_string*>(str);
  return zyl_string_new_from_string(allocator, str);
}

void zyl_string_destroy(zyl_string* str) {
  if (str != nullptr && str->allocator != nullptr) zyl_mem_release(str->allocator, str);
}

void zyl_string_destroy_secure(zyl_string* str) {
  if (str == nullptr || str->allocator == nullptr) return;
  // Must come before the release, while the memory still belongs to the string.
  SecureZero(str->bytes, str->len);
  zyl_mem_release(str->allocator, str);
}

bool zyl_string_eq(const zyl_string* a, const zyl_string* b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  return zyl_array_eq(a->bytes, a->len, b->bytes, b->len);
}

bool zyl_string_eq_byte_cursor(const zyl_string* str, const zyl_byte_cursor* cur) {
  // Two nulls count as equal, while a null and an empty value do not.
  if (str == nullptr || cur == nullptr) return str == nullptr && cur == nullptr;
  return zyl_array_eq(str->bytes, str->len, cur->ptr, cur->len);
}

bool zyl_string_eq_byte_cursor_ignore_case(const zyl_string* str, const zyl_byte_cursor* cur) {
  if (str == nullptr || cur == nullptr) return str == nullptr && cur == nullptr;
  return zyl_array_eq_ignore_case(str->bytes, str->len, cur->ptr, cur->len);
}

zyl_byte_cursor zyl_byte_cursor_from_string(const zyl_string* str) {
  return zyl_byte_cursor_from_array(str->bytes, str->len);
}

zyl_wide_string* zyl_wide_string_new_from_cursor(zyl_allocator* allocator,
                                                 const zyl_byte_cursor* utf8) {
  if (utf8->len > static_cast<size_t>(INT32_MAX)) {
    zyl_raise_error(ZYL_ERROR_OVERFLOW_DETECTED);
    return nullptr;
  }
  // Empty input is refused here, which lets the assertion below demand at least one converted
  // unit.
  if (utf8->len == 0) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  const std::u16string units = quarlo::platform::Utf8ToUtf16(
      std::string_view(reinterpret_cast<const char*>(utf8->ptr), utf8->len));
  ZYL_FATAL_ASSERT_TEXT(!units.empty(), "converted_res > 0");
  auto* str = static_cast<zyl_wide_string*>(
      zyl_mem_acquire(allocator, sizeof(zyl_wide_string) + (units.size() + 1) * sizeof(uint16_t)));
  str->allocator = allocator;
  // Counts 16-bit units, not characters: a single character outside the basic plane gives 2, and
  // (2 + 1) * 2 = 6 bytes follow the header.
  str->len = units.size();
  std::memcpy(str->bytes, units.data(), units.size() * sizeof(uint16_t));
  str->bytes[units.size()] = 0;
  return str;
}

zyl_wide_string* zyl_wide_string_new_from_string(zyl_allocator* allocator, const zyl_string* utf8) {
  const zyl_byte_cursor cursor = zyl_byte_cursor_from_string(utf8);
  return zyl_wide_string_new_from_cursor(allocator, &cursor);
}

void zyl_wide_string_destroy(zyl_wide_string* str) {
  if (str != nullptr && str->allocator != nullptr) zyl_mem_release(str->allocator, str);
}

// Covers ASCII letters only, so bytes from 0x80 up, such as parts of UTF-8 sequences, are not
// alphabetic.
bool zyl_isalpha(uint8_t ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }
bool zyl_isdigit(uint8_t ch) { return ch >= '0' && ch <= '9'; }
bool zyl_isalnum(uint8_t ch) { return zyl_isalpha(ch) || zyl_isdigit(ch); }
bool zyl_isxdigit(uint8_t ch) {
  return zyl_isdigit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}
// The range 9 to 13 is tab, line feed, vertical tab, form feed and carriage return.
bool zyl_isspace(uint8_t ch) { return (ch >= 9 && ch <= 13) || ch == ' '; }

}  // extern "C"
