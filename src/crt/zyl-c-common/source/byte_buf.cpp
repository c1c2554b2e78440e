/*
 * Manages byte buffers, which own or borrow their storage, and fills them from cursors, which are
 * views that own nothing. A buffer with an allocator owns its block and can grow; one without
 * borrows memory and stays at its capacity. Three families add bytes: the plain appends raise an
 * error when room is short, the dynamic ones grow the block, and the write functions just return
 * false. Each of these either adds its whole input or leaves the buffer's length alone. Growth may
 * move the block, so cursors into a buffer must not be used after it.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/checked_math.h>
#include <zyl/common/error.h>

#include <cstdarg>
#include <cstring>

namespace {

constexpr size_t kSizeLimit = SIZE_MAX >> 1;  // lengths of 2^63 or more are refused

// Compares with the room left instead of adding the lengths, so no sum can overflow: capacity 16
// with 10 used accepts 6 and refuses 7. It relies on len not exceeding capacity, as the
// subtraction would wrap otherwise.
bool Fits(const zyl_byte_buf* buf, size_t len) {
  return buf->len <= kSizeLimit && len <= kSizeLimit && buf->capacity - buf->len >= len;
}

void SecureZero(void* bytes, size_t len) {
  if (len == 0) return;
  std::memset(bytes, 0, len);
  // Keeps the compiler from dropping the stores to storage that is about to be released.
  __asm__ __volatile__("" : : "r"(bytes) : "memory");
}

// Shared body of the dynamic appends; secure decides whether an outgrown block is wiped before
// release.
int AppendDynamic(zyl_byte_buf* to, const zyl_byte_cursor* from, bool secure) {
  if (to->allocator == nullptr || !zyl_byte_buf_is_valid(to) || !zyl_byte_cursor_is_valid(from)) {
    return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
  if (to->capacity - to->len >= from->len) {
    if (from->len != 0) std::memcpy(to->buffer + to->len, from->ptr, from->len);
    to->len += from->len;
    return 0;
  }
  size_t required = 0;
  // An empty cursor always fits above, so from here on its length is non-zero and its pointer is
  // not null.
  if (zyl_add_size_checked(to->len, from->len, &required) != 0) return -1;
  const size_t doubled = zyl_mul_size_saturating(to->capacity, 2);
  // With capacity 16 and 10 bytes used, adding 10 gives max(20, 32) = 32, while adding 40 gives
  // max(50, 32) = 50.
  const size_t new_capacity = required > doubled ? required : doubled;

  uint8_t* grown = static_cast<uint8_t*>(zyl_mem_acquire(to->allocator, new_capacity));
  if (to->len != 0) std::memcpy(grown, to->buffer, to->len);
  // The source is copied before the old block is released, so the cursor may point into the buffer
  // that is growing.
  std::memcpy(grown + to->len, from->ptr, from->len);
  if (to->buffer != nullptr) {
    // Wipes the whole capacity, not just len, because bytes from earlier, longer contents may
    // remain past the end.
    if (secure) SecureZero(to->buffer, to->capacity);
    zyl_mem_release(to->allocator, to->buffer);
  }
  to->buffer = grown;
  to->capacity = new_capacity;
  to->len = required;
  return 0;
}

}  // namespace

extern "C" {

// Borrows the bytes as a buffer that is already full, so any non-empty append is refused.
// Constness is cast away, so the caller must not write through the result when the bytes are
// read-only. A length of zero drops the pointer to meet zyl_byte_buf_is_valid.
zyl_byte_buf zyl_byte_buf_from_array(const void* bytes, size_t len) {
  zyl_byte_buf buf;
  buf.len = len;
  buf.buffer = len > 0 ? static_cast<uint8_t*>(const_cast<void*>(bytes)) : nullptr;
  buf.capacity = len;
  buf.allocator = nullptr;
  return buf;
}

// Borrows writable storage that starts empty; the storage must outlive the buffer.
zyl_byte_buf zyl_byte_buf_from_empty_array(void* storage, size_t capacity) {
  zyl_byte_buf buf;
  buf.len = 0;
  buf.buffer = capacity > 0 ? static_cast<uint8_t*>(storage) : nullptr;
  buf.capacity = capacity;
  buf.allocator = nullptr;
  return buf;
}

// Two shapes are valid: no storage with everything zero, or real storage with len within capacity.
// A pointer with zero capacity is invalid, which is why the constructors null it.
bool zyl_byte_buf_is_valid(const zyl_byte_buf* buf) {
  if (buf == nullptr) return false;
  return (buf->capacity == 0 && buf->len == 0 && buf->buffer == nullptr) ||
         (buf->capacity > 0 && buf->len <= buf->capacity && buf->buffer != nullptr);
}

bool zyl_byte_cursor_is_valid(const zyl_byte_cursor* cursor) {
  return cursor != nullptr && (cursor->len == 0 || cursor->ptr != nullptr);
}

// Overwrites the record without releasing what it held, so a buffer in use must be cleaned up
// first. Capacity zero acquires nothing but keeps the allocator, so the buffer can still grow
// later.
int zyl_byte_buf_init(zyl_byte_buf* buf, zyl_allocator* allocator, size_t capacity) {
  *buf = zyl_byte_buf{};
  if (capacity > 0) buf->buffer = static_cast<uint8_t*>(zyl_mem_acquire(allocator, capacity));
  buf->capacity = capacity;
  buf->allocator = allocator;
  return 0;
}

int zyl_byte_buf_init_copy(zyl_byte_buf* dest, zyl_allocator* allocator, const zyl_byte_buf* src) {
  if (!zyl_byte_buf_is_valid(src)) return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  if (src->buffer == nullptr) {
    *dest = zyl_byte_buf{};
    dest->allocator = allocator;
    return 0;
  }
  // Takes over the source's capacity, not only its length, so the copy has the same spare room.
  zyl_byte_buf_init(dest, allocator, src->capacity);
  if (src->len != 0) std::memcpy(dest->buffer, src->buffer, src->len);
  dest->len = src->len;
  return 0;
}

int zyl_byte_buf_init_copy_from_cursor(zyl_byte_buf* dest, zyl_allocator* allocator,
                                       zyl_byte_cursor src) {
  if (dest == nullptr || !zyl_byte_cursor_is_valid(&src)) {
    return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
  // An empty cursor gives an empty buffer: nothing to acquire.
  zyl_byte_buf_init(dest, allocator, src.len);
  if (src.len != 0) std::memcpy(dest->buffer, src.ptr, src.len);
  dest->len = src.len;
  return 0;
}

// Packs the bytes of several cursors into one new block and repoints each cursor at its copy. The
// arguments are cursor pointers ended by a null pointer. Lengths 3, 0 and 5 give a block of 8 with
// the third cursor at offset 3. The cursors then depend on the buffer and go stale when it is
// cleaned up.
int zyl_byte_buf_init_packing_cursors(zyl_byte_buf* buf, zyl_allocator* allocator, ...) {
  size_t total = 0;
  va_list args;
  va_start(args, allocator);
  while (zyl_byte_cursor* cursor = va_arg(args, zyl_byte_cursor*)) {
    // Every cursor is checked before anything is acquired or repointed.
    if (!zyl_byte_cursor_is_valid(cursor)) {
      va_end(args);
      return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    }
    if (zyl_add_size_checked(total, cursor->len, &total) != 0) {
      va_end(args);
      return -1;
    }
  }
  va_end(args);

  zyl_byte_buf_init(buf, allocator, total);
  va_start(args, allocator);
  while (zyl_byte_cursor* cursor = va_arg(args, zyl_byte_cursor*)) {
    zyl_byte_buf_append_and_update(buf, cursor);  // fits: the block holds the sum
  }
  va_end(args);
  return 0;
}

// Releases only owned storage, then zeroes the record, so calling it twice does no harm.
void zyl_byte_buf_clean_up(zyl_byte_buf* buf) {
  if (buf->allocator != nullptr && buf->buffer != nullptr) {
    zyl_mem_release(buf->allocator, buf->buffer);
  }
  *buf = zyl_byte_buf{};
}

void zyl_byte_buf_clean_up_secure(zyl_byte_buf* buf) {
  // Wiping has to come before the clean-up, which releases the block and forgets its address.
  // Borrowed storage is wiped too.
  if (buf->buffer != nullptr) SecureZero(buf->buffer, buf->capacity);
  zyl_byte_buf_clean_up(buf);
}

// Empties the buffer but keeps its storage for reuse. Without zero_contents the old bytes stay in
// memory past len.
void zyl_byte_buf_reset(zyl_byte_buf* buf, bool zero_contents) {
  if (zero_contents && buf->buffer != nullptr) SecureZero(buf->buffer, buf->capacity);
  buf->len = 0;
}

void zyl_byte_buf_secure_zero(zyl_byte_buf* buf) {
  if (buf->buffer != nullptr) SecureZero(buf->buffer, buf->capacity);
  buf->len = 0;
}

// Grows to exactly the requested capacity, without doubling, and never shrinks. The contents and
// len are kept.
int zyl_byte_buf_reserve(zyl_byte_buf* buf, size_t requested_capacity) {
  if (buf->allocator == nullptr || !zyl_byte_buf_is_valid(buf)) {
    return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
  if (buf->capacity >= requested_capacity) return 0;
  if (buf->buffer == nullptr) return zyl_byte_buf_init(buf, buf->allocator, requested_capacity);
  void* block = buf->buffer;
  // The result needs no check: with a non-zero size, zyl_mem_realloc either returns 0 or ends the
  // process. The block goes through a void* local because the call writes the new address back
  // through a void**.
  zyl_mem_realloc(buf->allocator, &block, buf->capacity, requested_capacity);
  buf->buffer = static_cast<uint8_t*>(block);
  buf->capacity = requested_capacity;
  return 0;
}

// Counts from len, not from capacity: with capacity 16 and 10 bytes used, asking for 4 more
// changes nothing, while asking for 10 grows it to 20.
int zyl_byte_buf_reserve_relative(zyl_byte_buf* buf, size_t additional_length) {
  if (buf->allocator == nullptr || !zyl_byte_buf_is_valid(buf)) {
    return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
  size_t requested = 0;
  if (zyl_add_size_checked(buf->len, additional_length, &requested) != 0) return -1;
  return zyl_byte_buf_reserve(buf, requested);
}

int zyl_byte_buf_append(zyl_byte_buf* to, const zyl_byte_cursor* from) {
  if (!zyl_byte_buf_is_valid(to) || !zyl_byte_cursor_is_valid(from)) {
    return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
  if (to->capacity - to->len < from->len) return zyl_raise_error(ZYL_ERROR_DEST_COPY_TOO_SMALL);
  if (from->len != 0) std::memcpy(to->buffer + to->len, from->ptr, from->len);
  to->len += from->len;
  return 0;
}

int zyl_byte_buf_append_and_update(zyl_byte_buf* to, zyl_byte_cursor* from_and_update) {
  // The offset is taken first because the append moves len. If the append fails, the cursor still
  // views its old bytes.
  const size_t start = to->len;
  if (zyl_byte_buf_append(to, from_and_update) != 0) return -1;
  from_and_update->ptr = to->buffer != nullptr ? to->buffer + start : nullptr;
  return 0;
}

// Translates each byte through the table while copying. The byte itself is the index, so the table
// needs 256 entries.
int zyl_byte_buf_append_with_lookup(zyl_byte_buf* to, const zyl_byte_cursor* from,
                                    const uint8_t* lookup_table) {
  if (!zyl_byte_buf_is_valid(to) || !zyl_byte_cursor_is_valid(from)) {
    return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
  if (to->capacity - to->len < from->len) return zyl_raise_error(ZYL_ERROR_DEST_COPY_TOO_SMALL);
  for (size_t i = 0; i < from->len; ++i) to->buffer[to->len + i] = lookup_table[from->ptr[i]];
  to->len += from->len;
  return 0;
}

int zyl_byte_buf_append_dynamic(zyl_byte_buf* to, const zyl_byte_cursor* from) {
  return AppendDynamic(to, from, false);
}

int zyl_byte_buf_append_dynamic_secure(zyl_byte_buf* to, const zyl_byte_cursor* from) {
  return AppendDynamic(to, from, true);
}

int zyl_byte_buf_append_byte_dynamic(zyl_byte_buf* buffer, uint8_t value) {
  const zyl_byte_cursor one = {1, &value};
  return AppendDynamic(buffer, &one, false);
}

// The NUL counts towards len, so a later append lands after it, not over it.
int zyl_byte_buf_append_null_terminator(zyl_byte_buf* buf) {
  return zyl_byte_buf_append_byte_dynamic(buf, 0);
}

bool zyl_byte_buf_write(zyl_byte_buf* buf, const uint8_t* src, size_t len) {
  // Returning before the copy lets an empty source have a null pointer.
  if (len == 0) return true;
  if (!Fits(buf, len)) return false;
  std::memcpy(buf->buffer + buf->len, src, len);
  buf->len += len;
  return true;
}

bool zyl_byte_buf_write_from_whole_cursor(zyl_byte_buf* buf, zyl_byte_cursor src) {
  return zyl_byte_buf_write(buf, src.ptr, src.len);
}

bool zyl_byte_buf_write_u8(zyl_byte_buf* buf, uint8_t value) {
  return zyl_byte_buf_write(buf, &value, 1);
}

bool zyl_byte_buf_write_u8_n(zyl_byte_buf* buf, uint8_t value, size_t count) {
  if (count == 0) return true;
  if (!Fits(buf, count)) return false;
  std::memset(buf->buffer + buf->len, value, count);
  buf->len += count;
  return true;
}

bool zyl_byte_buf_write_be16(zyl_byte_buf* buf, uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return zyl_byte_buf_write(buf, bytes, sizeof(bytes));
}

bool zyl_byte_buf_write_be24(zyl_byte_buf* buf, uint32_t value) {
  // A value above 24 bits is refused rather than cut short, and nothing is written.
  if (value > 0xFFFFFFu) return false;
  const uint8_t bytes[3] = {static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value)};
  return zyl_byte_buf_write(buf, bytes, sizeof(bytes));
}

bool zyl_byte_buf_write_be32(zyl_byte_buf* buf, uint32_t value) {
  uint8_t bytes[4];
  // The shifts run 24, 16, 8, 0, putting the highest byte first whatever the host's byte order:
  // 0x01020304 is written as 01 02 03 04.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  return zyl_byte_buf_write(buf, bytes, sizeof(bytes));
}

bool zyl_byte_buf_write_be64(zyl_byte_buf* buf, uint64_t value) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (56 - 8 * i));
  return zyl_byte_buf_write(buf, bytes, sizeof(bytes));
}

// Writes as much as fits and returns a view of the source bytes it took, leaving the rest in the
// cursor. With room for 5 and 8 bytes waiting, 5 are written and 3 remain for the next call. An
// empty result means the buffer was full, the cursor was empty, or a length was over the limit.
zyl_byte_cursor zyl_byte_buf_write_to_capacity(zyl_byte_buf* buf,
                                               zyl_byte_cursor* advancing_cursor) {
  if (buf->len > kSizeLimit || advancing_cursor->len > kSizeLimit) return zyl_byte_cursor{};
  const size_t room = buf->capacity - buf->len;
  const size_t take = room < advancing_cursor->len ? room : advancing_cursor->len;
  if (take == 0) return zyl_byte_cursor{};
  const zyl_byte_cursor written = zyl_byte_cursor_advance(advancing_cursor, take);
  // Cannot fail for lack of room, as take was capped to it above.
  zyl_byte_buf_write_from_whole_cursor(buf, written);
  return written;
}

}  // extern "C"
