/*
 * Compares byte ranges for equality or order, with or without regard to ASCII case, and supplies
 * the two 256-entry tables that case folding and hex parsing rely on. The tables are built at
 * compile time and are read-only, so lookups need no setup or locking. The cursor equality
 * functions unpack pointer and length and hand over to the array or C string versions. The two
 * ordering functions walk the bytes themselves and settle a tie by length.
 */
#include <zyl/common/byte_buf.h>

#include <array>
#include <cstring>

namespace {

constexpr std::array<uint8_t, 256> MakeToLower() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    // 'A' (65) becomes 65 - 65 + 97 = 97, which is 'a'. Bytes from 128 up map to themselves, so
    // folding covers ASCII letters only, whatever the locale.
    table[i] = static_cast<uint8_t>(i >= 'A' && i <= 'Z' ? i - 'A' + 'a' : i);
  }
  return table;
}

constexpr std::array<uint8_t, 256> MakeHexToNum() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    if (i >= '0' && i <= '9') {
      table[i] = static_cast<uint8_t>(i - '0');
    } else if (i >= 'a' && i <= 'f') {
      table[i] = static_cast<uint8_t>(i - 'a' + 10);
    } else if (i >= 'A' && i <= 'F') {
      table[i] = static_cast<uint8_t>(i - 'A' + 10);
    } else {
      // 255 lies outside the digit values 0 to 15, so a caller detects a non-hex byte by testing
      // for a value above 15.
      table[i] = 255;
    }
  }
  return table;
}

constexpr std::array<uint8_t, 256> kToLower = MakeToLower();
constexpr std::array<uint8_t, 256> kHexToNum = MakeHexToNum();

// Compares `len` bytes of `array` with the text, which must end exactly there.
template <bool kIgnoreCase>
bool EqualsCString(const uint8_t* array, size_t len, const char* c_str) {
  const uint8_t* text = reinterpret_cast<const uint8_t*>(c_str);
  for (size_t i = 0; i < len; ++i) {
    // Leaving at the terminator keeps the loop from reading past the end of a text shorter than
    // the array. It also means an array that contains a zero byte equals no C string.
    if (text[i] == '\0') return false;
    if (kIgnoreCase ? kToLower[array[i]] != kToLower[text[i]] : array[i] != text[i]) return false;
  }
  return text[len] == '\0';
}

}  // namespace

extern "C" {

const uint8_t* zyl_lookup_table_to_lower_get(void) { return kToLower.data(); }
const uint8_t* zyl_lookup_table_hex_to_num_get(void) { return kHexToNum.data(); }

bool zyl_array_eq(const void* a, size_t len_a, const void* b, size_t len_b) {
  if (len_a != len_b) return false;
  // The length test comes first because an empty range may have a null pointer, which memcmp must
  // not be given.
  return len_a == 0 || std::memcmp(a, b, len_a) == 0;
}

bool zyl_array_eq_ignore_case(const void* a, size_t len_a, const void* b, size_t len_b) {
  if (len_a != len_b) return false;
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < len_a; ++i) {
    if (kToLower[x[i]] != kToLower[y[i]]) return false;
  }
  return true;
}

bool zyl_array_eq_c_str(const void* array, size_t len, const char* c_str) {
  return EqualsCString<false>(static_cast<const uint8_t*>(array), len, c_str);
}

bool zyl_array_eq_c_str_ignore_case(const void* array, size_t len, const char* c_str) {
  return EqualsCString<true>(static_cast<const uint8_t*>(array), len, c_str);
}

bool zyl_byte_cursor_eq(const zyl_byte_cursor* a, const zyl_byte_cursor* b) {
  return zyl_array_eq(a->ptr, a->len, b->ptr, b->len);
}

bool zyl_byte_cursor_eq_ignore_case(const zyl_byte_cursor* a, const zyl_byte_cursor* b) {
  return zyl_array_eq_ignore_case(a->ptr, a->len, b->ptr, b->len);
}

bool zyl_byte_cursor_eq_c_str(const zyl_byte_cursor* cursor, const char* c_str) {
  return zyl_array_eq_c_str(cursor->ptr, cursor->len, c_str);
}

bool zyl_byte_cursor_eq_c_str_ignore_case(const zyl_byte_cursor* cursor, const char* c_str) {
  return zyl_array_eq_c_str_ignore_case(cursor->ptr, cursor->len, c_str);
}

int zyl_byte_cursor_compare_lexical(const zyl_byte_cursor* lhs, const zyl_byte_cursor* rhs) {
  const size_t shorter = lhs->len < rhs->len ? lhs->len : rhs->len;
  const int result = shorter == 0 ? 0 : std::memcmp(lhs->ptr, rhs->ptr, shorter);
  if (result != 0) return result;
  // A prefix sorts first: "ab" against "abc" ties over 2 bytes, then 2 < 3 gives -1. Callers may
  // use only the sign, since memcmp can return any nonzero number.
  if (lhs->len == rhs->len) return 0;
  return lhs->len < rhs->len ? -1 : 1;
}

int zyl_byte_cursor_compare_lookup(const zyl_byte_cursor* lhs, const zyl_byte_cursor* rhs,
                                   const uint8_t* lookup_table) {
  if (lhs->len == 0 && rhs->len == 0) return 0;
  if (lhs->len == 0) return -1;
  if (rhs->len == 0) return 1;
  const size_t shorter = lhs->len < rhs->len ? lhs->len : rhs->len;
  for (size_t i = 0; i < shorter; ++i) {
    // Order follows the mapped values, so under the lowercase table "B" and "b" tie. The table
    // needs 256 entries because any byte value can be the index.
    const uint8_t a = lookup_table[lhs->ptr[i]];
    const uint8_t b = lookup_table[rhs->ptr[i]];
    if (a != b) return a < b ? -1 : 1;
  }
  if (lhs->len == rhs->len) return 0;
  return lhs->len < rhs->len ? -1 : 1;
}

}  // extern "C"
