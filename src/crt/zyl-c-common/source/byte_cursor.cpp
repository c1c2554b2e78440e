/*
 * Reads, splits, searches, trims and parses byte ranges through a cursor, a pointer and length
 * pair that does not own its memory. Split pieces, trimmed ranges and matches normally point into
 * the input, so they last only as long as its memory does. The reading functions consume: they
 * move the pointer forward and shrink the length, and on failure leave the cursor as it was. The
 * other functions take their input as const or by value. Both hex readers share the digit table
 * from zyl_lookup_table_hex_to_num_get.
 */
#include <zyl/common/array_list.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/error.h>

#include <cstring>

namespace {

constexpr size_t kCursorSizeLimit = SIZE_MAX >> 1;  // lengths of 2^63 or more are refused

bool ReadBytes(zyl_byte_cursor* cursor, uint8_t* dest, size_t len) {
  if (len > cursor->len || cursor->len > kCursorSizeLimit) return false;
  if (len != 0) std::memcpy(dest, cursor->ptr, len);
  cursor->ptr += len;
  cursor->len -= len;
  return true;
}

bool IsDecimal(uint8_t ch) { return ch >= '0' && ch <= '9'; }

}  // namespace

extern "C" {

zyl_byte_cursor zyl_byte_cursor_from_array(const void* bytes, size_t len) {
  zyl_byte_cursor cursor;
  cursor.len = len;
  cursor.ptr = static_cast<uint8_t*>(const_cast<void*>(bytes));
  return cursor;
}

zyl_byte_cursor zyl_byte_cursor_from_c_str(const char* text) {
  if (text == nullptr) return zyl_byte_cursor{};
  return zyl_byte_cursor_from_array(text, std::strlen(text));
}

zyl_byte_cursor zyl_byte_cursor_copy(const zyl_byte_cursor* cursor) { return *cursor; }

zyl_byte_cursor zyl_byte_cursor_from_buf(const zyl_byte_buf* buf) {
  return zyl_byte_cursor_from_array(buf->buffer, buf->len);
}

zyl_byte_cursor zyl_byte_cursor_advance(zyl_byte_cursor* cursor, size_t len) {
  // A refused advance returns a null, empty cursor and moves nothing: asking for 5 bytes of 3
  // yields none, not the 3 that are there.
  if (cursor->len > kCursorSizeLimit || len > kCursorSizeLimit || len > cursor->len) return zyl_byte_cursor{};
  zyl_byte_cursor taken = {len, cursor->ptr};
  // Adding to a null pointer is avoided, so an empty null cursor advanced by 0 stays null.
  cursor->ptr = cursor->ptr == nullptr ? nullptr : cursor->ptr + len;
  cursor->len -= len;
  return taken;
}

bool zyl_byte_cursor_read(zyl_byte_cursor* cursor, void* dest, size_t len) {
  if (len == 0) return true;
  return ReadBytes(cursor, static_cast<uint8_t*>(dest), len);
}

bool zyl_byte_cursor_read_u8(zyl_byte_cursor* cursor, uint8_t* var) {
  return ReadBytes(cursor, var, 1);
}

bool zyl_byte_cursor_read_be16(zyl_byte_cursor* cursor, uint16_t* var) {
  uint8_t bytes[2];
  // The local array keeps *var untouched on a short read. The first byte is the most significant
  // whatever the host order: 0x12, 0x34 gives 0x1234.
  if (!ReadBytes(cursor, bytes, sizeof(bytes))) return false;
  *var = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
  return true;
}

bool zyl_byte_cursor_read_be24(zyl_byte_cursor* cursor, uint32_t* var) {
  uint8_t bytes[3];
  if (!ReadBytes(cursor, bytes, sizeof(bytes))) return false;
  *var = (uint32_t{bytes[0]} << 16) | (uint32_t{bytes[1]} << 8) | bytes[2];
  return true;
}

bool zyl_byte_cursor_read_be32(zyl_byte_cursor* cursor, uint32_t* var) {
  uint8_t bytes[4];
  // Each shifted byte is widened to uint32_t below, because a byte of 0x80 or more shifted by 24
  // would not fit in a signed int.
  if (!ReadBytes(cursor, bytes, sizeof(bytes))) return false;
  *var = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         bytes[3];
  return true;
}

bool zyl_byte_cursor_read_hex_u8(zyl_byte_cursor* cursor, uint8_t* var) {
  if (cursor->len < 2 || cursor->len > kCursorSizeLimit) return false;
  const uint8_t* table = zyl_lookup_table_hex_to_num_get();
  const uint8_t high = table[cursor->ptr[0]];
  const uint8_t low = table[cursor->ptr[1]];
  // "4f" gives 4 and 15, hence 4 * 16 + 15 = 79. A non-hex byte maps to 255 and is refused here,
  // before the cursor moves.
  if (high > 15 || low > 15) return false;
  *var = static_cast<uint8_t>((high << 4) | low);
  cursor->ptr += 2;
  cursor->len -= 2;
  return true;
}

// An iterator whose whole state is *piece: start with a zeroed piece and pass the same one back
// unchanged until the result is false. "a,,b" yields "a", "" and "b". At the end the piece is
// zeroed again, so a further call would start over.
bool zyl_byte_cursor_next_split(const zyl_byte_cursor* input, char separator,
                                zyl_byte_cursor* piece) {
  // Static storage gives the empty piece a non-null address that outlives the call; the next call
  // takes that address as the sign that the piece was already delivered.
  static const uint8_t kEmpty[1] = {0};
  if (input->ptr == nullptr) {
    // Exactly one empty piece, with a pointer, then the end.
    if (piece->ptr != nullptr) {
      *piece = zyl_byte_cursor{};
      return false;
    }
    piece->ptr = const_cast<uint8_t*>(kEmpty);
    piece->len = 0;
    return true;
  }
  const uint8_t* input_end = input->ptr + input->len;
  const uint8_t* start;
  if (piece->ptr == nullptr) {
    start = input->ptr;
  } else {
    // This is either a separator or the end of the input. For "a," it is index 1, still below the
    // end at 2, so the step past the separator produces a final empty piece.
    start = piece->ptr + piece->len;
    if (start >= input_end) {  // the previous piece ended the input
      *piece = zyl_byte_cursor{};
      return false;
    }
    ++start;  // past its separator
  }
  const void* found =
      std::memchr(start, static_cast<uint8_t>(separator), static_cast<size_t>(input_end - start));
  const uint8_t* end = found ? static_cast<const uint8_t*>(found) : input_end;
  piece->ptr = const_cast<uint8_t*>(start);
  piece->len = static_cast<size_t>(end - start);
  return true;
}

int zyl_byte_cursor_split_on_char_n(const zyl_byte_cursor* input, char separator, size_t n,
                                    zyl_array_list* output) {
  zyl_byte_cursor piece{};
  size_t produced = 0;
  while (zyl_byte_cursor_next_split(input, separator, &piece)) {
    ++produced;
    // n limits the number of splits, and 0 means no limit: "a,b,c" with n = 1 gives "a" and "b,c".
    if (n > 0 && produced == n + 1) {
      // The last piece keeps the rest of the input, separators included.
      piece.len = static_cast<size_t>(input->ptr + input->len - piece.ptr);
    }
    if (zyl_array_list_push_back(output, &piece) != 0) {
      // A list without an allocator cannot grow, so its failed push is reported as exceeding the
      // maximum size. Pieces pushed before the failure stay in the output.
      if (output->alloc == nullptr) return zyl_raise_error(ZYL_ERROR_LIST_EXCEEDS_MAX_SIZE);
      return -1;
    }
    if (n > 0 && produced == n + 1) break;
  }
  return 0;
}

int zyl_byte_cursor_split_on_char(const zyl_byte_cursor* input, char separator,
                                  zyl_array_list* output) {
  return zyl_byte_cursor_split_on_char_n(input, separator, 0, output);
}

int zyl_byte_cursor_find(const zyl_byte_cursor* haystack, const zyl_byte_cursor* needle,
                         zyl_byte_cursor* result) {
  // An empty needle is an error rather than a match at the start, which also makes reading
  // needle->ptr[0] below valid.
  if (needle->len == 0) return zyl_raise_error(ZYL_ERROR_SHORT_BUFFER);
  if (needle->len > haystack->len) return zyl_raise_error(ZYL_ERROR_STRING_MATCH_NOT_FOUND);
  // Cannot wrap, since a needle longer than the haystack was refused above. Lengths 5 and 2 give
  // starts 0 to 3.
  const size_t last_start = haystack->len - needle->len;
  for (size_t i = 0; i <= last_start; ++i) {
    if (haystack->ptr[i] == needle->ptr[0] &&
        std::memcmp(haystack->ptr + i, needle->ptr, needle->len) == 0) {
      result->ptr = haystack->ptr + i;
      // The result runs from the match to the end of the haystack, not just over the needle: "b"
      // in "abc" gives "bc".
      result->len = haystack->len - i;
      return 0;
    }
  }
  return zyl_raise_error(ZYL_ERROR_STRING_MATCH_NOT_FOUND);
}

bool zyl_byte_cursor_starts_with(const zyl_byte_cursor* input, const zyl_byte_cursor* prefix) {
  if (prefix->len > input->len) return false;
  return prefix->len == 0 || std::memcmp(input->ptr, prefix->ptr, prefix->len) == 0;
}

zyl_byte_cursor zyl_byte_cursor_left_trim_pred(const zyl_byte_cursor* source,
                                               zyl_byte_predicate_fn* predicate) {
  zyl_byte_cursor trimmed = *source;
  while (trimmed.len > 0 && predicate(*trimmed.ptr)) {
    ++trimmed.ptr;
    --trimmed.len;
  }
  return trimmed;
}

zyl_byte_cursor zyl_byte_cursor_right_trim_pred(const zyl_byte_cursor* source,
                                                zyl_byte_predicate_fn* predicate) {
  zyl_byte_cursor trimmed = *source;
  while (trimmed.len > 0 && predicate(trimmed.ptr[trimmed.len - 1])) --trimmed.len;
  return trimmed;
}

zyl_byte_cursor zyl_byte_cursor_trim_pred(const zyl_byte_cursor* source,
                                          zyl_byte_predicate_fn* predicate) {
  const zyl_byte_cursor left = zyl_byte_cursor_left_trim_pred(source, predicate);
  // If the left pass removed everything, the length is already 0 and the right pass reads no byte.
  return zyl_byte_cursor_right_trim_pred(&left, predicate);
}

bool zyl_byte_cursor_satisfies_pred(const zyl_byte_cursor* source,
                                    zyl_byte_predicate_fn* predicate) {
  for (size_t i = 0; i < source->len; ++i) {
    if (!predicate(source->ptr[i])) return false;
  }
  return true;
}

int zyl_byte_cursor_parse_u64(zyl_byte_cursor cursor, uint64_t* value) {
  *value = 0;
  if (cursor.len == 0) return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  uint64_t result = 0;
  for (size_t i = 0; i < cursor.len; ++i) {
    const uint8_t ch = cursor.ptr[i];
    if (!IsDecimal(ch)) return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    // Both steps can overflow: 18446744073709551615 is accepted, while the same number ending in 6
    // fails in the addition. On failure *value keeps the 0 set at the start.
    if (__builtin_mul_overflow(result, uint64_t{10}, &result) ||
        __builtin_add_overflow(result, uint64_t(ch - '0'), &result)) {
      return zyl_raise_error(ZYL_ERROR_OVERFLOW_DETECTED);
    }
  }
  *value = result;
  return 0;
}

int zyl_byte_cursor_parse_hex_u64(zyl_byte_cursor cursor, uint64_t* value) {
  *value = 0;
  if (cursor.len == 0) return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  const uint8_t* table = zyl_lookup_table_hex_to_num_get();
  uint64_t result = 0;
  for (size_t i = 0; i < cursor.len; ++i) {
    const uint8_t digit = table[cursor.ptr[i]];
    if (digit > 15) return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    // From 2^60 on, the top four bits are in use and the shift would drop them. Sixteen f digits
    // still pass, because after fifteen the result is 2^60 - 1. Testing the value instead of
    // counting digits lets leading zeros through.
    if (result >= (uint64_t{1} << 60)) return zyl_raise_error(ZYL_ERROR_OVERFLOW_DETECTED);
    result = (result << 4) | digit;
  }
  *value = result;
  return 0;
}

}  // extern "C"
