#pragma once
// Bytes travel as two value types: zyl_byte_cursor, a borrowed view that parsers advance, and
// zyl_byte_buf, a buffer that may own and grow its storage. Lengths and positions of 2^63 or more
// are refused, not trusted. The write and read families answer false without raising; the append
// and init families raise an error code and return -1.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <zyl/common/c_linkage.h>

struct zyl_allocator;
struct zyl_array_list;

struct zyl_byte_cursor {
  size_t len;
  uint8_t* ptr;  // null only when len is 0
};

// The first two fields match zyl_byte_cursor.
struct zyl_byte_buf {
  size_t len;
  uint8_t* buffer;  // null exactly when capacity is 0
  size_t capacity;
  struct zyl_allocator* allocator;  // null for storage owned by the caller
};

typedef bool(zyl_byte_predicate_fn)(uint8_t value);

ZYL_EXTERN_C_BEGIN

// Construction.
struct zyl_byte_cursor zyl_byte_cursor_from_array(const void* bytes, size_t len);
// A null text gives the empty cursor.
struct zyl_byte_cursor zyl_byte_cursor_from_c_str(const char* text);
struct zyl_byte_cursor zyl_byte_cursor_copy(const struct zyl_byte_cursor* cursor);
// The buffer's `len` bytes.
struct zyl_byte_cursor zyl_byte_cursor_from_buf(const struct zyl_byte_buf* buf);

// Views over caller storage (no allocator): full, or empty with room for `capacity` bytes to be
// written (so the storage is not const).
struct zyl_byte_buf zyl_byte_buf_from_array(const void* bytes, size_t len);
struct zyl_byte_buf zyl_byte_buf_from_empty_array(void* storage, size_t capacity);

bool zyl_byte_buf_is_valid(const struct zyl_byte_buf* buf);
bool zyl_byte_cursor_is_valid(const struct zyl_byte_cursor* cursor);

int zyl_byte_buf_init(struct zyl_byte_buf* buf, struct zyl_allocator* allocator, size_t capacity);
// A copy with the source's capacity; an empty source gives an empty buffer.
int zyl_byte_buf_init_copy(struct zyl_byte_buf* dest, struct zyl_allocator* allocator,
                           const struct zyl_byte_buf* src);
int zyl_byte_buf_init_copy_from_cursor(struct zyl_byte_buf* dest, struct zyl_allocator* allocator,
                                       struct zyl_byte_cursor src);
// `...` are addresses of cursors ending with a null address: their bytes are copied into one
// block in order and each cursor is repointed at its copy.
int zyl_byte_buf_init_packing_cursors(struct zyl_byte_buf* buf, struct zyl_allocator* allocator,
                                      ...);
void zyl_byte_buf_clean_up(struct zyl_byte_buf* buf);
// Zeroes the whole storage before releasing it.
void zyl_byte_buf_clean_up_secure(struct zyl_byte_buf* buf);
void zyl_byte_buf_reset(struct zyl_byte_buf* buf, bool zero_contents);
void zyl_byte_buf_secure_zero(struct zyl_byte_buf* buf);

// Capacity becomes exactly the request when it is larger.
int zyl_byte_buf_reserve(struct zyl_byte_buf* buf, size_t requested_capacity);
int zyl_byte_buf_reserve_relative(struct zyl_byte_buf* buf, size_t additional_length);

// Appending without growth: ZYL_ERROR_DEST_COPY_TOO_SMALL when the bytes do not fit.
int zyl_byte_buf_append(struct zyl_byte_buf* to, const struct zyl_byte_cursor* from);
// Also repoints the cursor at its copy.
int zyl_byte_buf_append_and_update(struct zyl_byte_buf* to,
                                   struct zyl_byte_cursor* from_and_update);
// Each byte written through a 256-entry table.
int zyl_byte_buf_append_with_lookup(struct zyl_byte_buf* to, const struct zyl_byte_cursor* from,
                                    const uint8_t* lookup_table);

// Appending with growth to max(needed, twice the capacity); a buffer without an allocator raises
// ZYL_ERROR_INVALID_ARGUMENT. The secure form zeroes the old storage before releasing it.
int zyl_byte_buf_append_dynamic(struct zyl_byte_buf* to, const struct zyl_byte_cursor* from);
int zyl_byte_buf_append_dynamic_secure(struct zyl_byte_buf* to, const struct zyl_byte_cursor* from);
int zyl_byte_buf_append_byte_dynamic(struct zyl_byte_buf* buffer, uint8_t value);
// The NUL counts in `len`.
int zyl_byte_buf_append_null_terminator(struct zyl_byte_buf* buf);

// Writing at `len` without growth; false leaves the buffer unchanged.
bool zyl_byte_buf_write(struct zyl_byte_buf* buf, const uint8_t* src, size_t len);
bool zyl_byte_buf_write_from_whole_cursor(struct zyl_byte_buf* buf, struct zyl_byte_cursor src);
bool zyl_byte_buf_write_u8(struct zyl_byte_buf* buf, uint8_t value);
bool zyl_byte_buf_write_u8_n(struct zyl_byte_buf* buf, uint8_t value, size_t count);
bool zyl_byte_buf_write_be16(struct zyl_byte_buf* buf, uint16_t value);
bool zyl_byte_buf_write_be24(struct zyl_byte_buf* buf, uint32_t value);  // false above 0xFFFFFF
bool zyl_byte_buf_write_be32(struct zyl_byte_buf* buf, uint32_t value);
bool zyl_byte_buf_write_be64(struct zyl_byte_buf* buf, uint64_t value);
// Moves as much of the cursor as fits; returns the part written.
struct zyl_byte_cursor zyl_byte_buf_write_to_capacity(struct zyl_byte_buf* buf,
                                                      struct zyl_byte_cursor* advancing_cursor);

// Reading a cursor: each advances only on success.
// The first `len` bytes; the empty cursor and no change when fewer remain.
struct zyl_byte_cursor zyl_byte_cursor_advance(struct zyl_byte_cursor* cursor, size_t len);
bool zyl_byte_cursor_read(struct zyl_byte_cursor* cursor, void* dest, size_t len);
bool zyl_byte_cursor_read_u8(struct zyl_byte_cursor* cursor, uint8_t* var);
bool zyl_byte_cursor_read_be16(struct zyl_byte_cursor* cursor, uint16_t* var);
bool zyl_byte_cursor_read_be24(struct zyl_byte_cursor* cursor, uint32_t* var);
bool zyl_byte_cursor_read_be32(struct zyl_byte_cursor* cursor, uint32_t* var);
// Two hexadecimal digits, high first.
bool zyl_byte_cursor_read_hex_u8(struct zyl_byte_cursor* cursor, uint8_t* var);

// Splitting. `piece` starts zeroed; each call yields the next piece between separators (empty
// pieces included) and false when they are used up.
bool zyl_byte_cursor_next_split(const struct zyl_byte_cursor* input, char separator,
                                struct zyl_byte_cursor* piece);
// Appends the pieces to a list of cursors; with n > 0 the last of at most n + 1 pieces runs to
// the end of the input.
int zyl_byte_cursor_split_on_char_n(const struct zyl_byte_cursor* input, char separator, size_t n,
                                    struct zyl_array_list* output);
int zyl_byte_cursor_split_on_char(const struct zyl_byte_cursor* input, char separator,
                                  struct zyl_array_list* output);

// The result runs from the first match to the end of the haystack.
int zyl_byte_cursor_find(const struct zyl_byte_cursor* haystack,
                         const struct zyl_byte_cursor* needle, struct zyl_byte_cursor* result);
bool zyl_byte_cursor_starts_with(const struct zyl_byte_cursor* input,
                                 const struct zyl_byte_cursor* prefix);

struct zyl_byte_cursor zyl_byte_cursor_left_trim_pred(const struct zyl_byte_cursor* source,
                                                      zyl_byte_predicate_fn* predicate);
struct zyl_byte_cursor zyl_byte_cursor_right_trim_pred(const struct zyl_byte_cursor* source,
                                                       zyl_byte_predicate_fn* predicate);
struct zyl_byte_cursor zyl_byte_cursor_trim_pred(const struct zyl_byte_cursor* source,
                                                 zyl_byte_predicate_fn* predicate);
bool zyl_byte_cursor_satisfies_pred(const struct zyl_byte_cursor* source,
                                    zyl_byte_predicate_fn* predicate);

// Comparison; the ignore-case forms go through the lower-case table.
bool zyl_array_eq(const void* a, size_t len_a, const void* b, size_t len_b);
bool zyl_array_eq_ignore_case(const void* a, size_t len_a, const void* b, size_t len_b);
// The text must have exactly `len` bytes (a NUL inside the range does not match).
bool zyl_array_eq_c_str(const void* array, size_t len, const char* c_str);
bool zyl_array_eq_c_str_ignore_case(const void* array, size_t len, const char* c_str);
bool zyl_byte_cursor_eq(const struct zyl_byte_cursor* a, const struct zyl_byte_cursor* b);
bool zyl_byte_cursor_eq_ignore_case(const struct zyl_byte_cursor* a,
                                    const struct zyl_byte_cursor* b);
bool zyl_byte_cursor_eq_c_str(const struct zyl_byte_cursor* cursor, const char* c_str);
bool zyl_byte_cursor_eq_c_str_ignore_case(const struct zyl_byte_cursor* cursor, const char* c_str);

// memcmp order; a proper prefix sorts first.
int zyl_byte_cursor_compare_lexical(const struct zyl_byte_cursor* lhs,
                                    const struct zyl_byte_cursor* rhs);
// -1, 0 or 1, bytes mapped through the table.
int zyl_byte_cursor_compare_lookup(const struct zyl_byte_cursor* lhs,
                                   const struct zyl_byte_cursor* rhs, const uint8_t* lookup_table);

// Number parsing: digits only, nothing else; the value is 0 unless parsing succeeds.
// ZYL_ERROR_INVALID_ARGUMENT for an empty cursor or a stray byte, ZYL_ERROR_OVERFLOW_DETECTED
// past 2^64 - 1.
int zyl_byte_cursor_parse_u64(struct zyl_byte_cursor cursor, uint64_t* value);
int zyl_byte_cursor_parse_hex_u64(struct zyl_byte_cursor cursor, uint64_t* value);

// 256-entry tables: ASCII lower-casing, and hexadecimal digit values (255 for other bytes).
const uint8_t* zyl_lookup_table_to_lower_get(void);
const uint8_t* zyl_lookup_table_hex_to_num_get(void);

ZYL_EXTERN_C_END
