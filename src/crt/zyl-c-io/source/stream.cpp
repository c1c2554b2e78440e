/*
 * Gives bytes in memory and open files one input-stream interface: the public functions forward to
 * the vtable each stream carries, with one table for each kind. The base struct lies inside its
 * implementation, whose address is kept in impl, and the reference count runs the matching destroy
 * function at zero. Reads go through a temporary buffer laid over the free space of the
 * destination, whose length grows only on success. Neither kind owns its source, so the bytes or
 * the FILE must stay valid while the stream is in use.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/fatal_assert.h>
#include <zyl/common/file_io.h>
#include <zyl/io/io.h>
#include <zyl/io/stream.h>

#include <cstring>

namespace {

struct cursor_stream {
  zyl_input_stream base;
  zyl_allocator* allocator;
  // The full range, left unchanged so that a seek can start from it again and the length stays the
  // same after reads.
  zyl_byte_cursor original;
  // The part not yet read. Reads shorten it from the front, and an empty one means the end of the
  // stream.
  zyl_byte_cursor current;
};

struct file_stream {
  zyl_input_stream base;
  zyl_allocator* allocator;
  FILE* file;
};

cursor_stream* CursorOf(zyl_input_stream* stream) { return static_cast<cursor_stream*>(stream->impl); }
file_stream* FileOf(zyl_input_stream* stream) { return static_cast<file_stream*>(stream->impl); }

// Turns the offset into a position from the start and leaves the stream untouched if that falls
// outside the data. Seeking exactly to the end is allowed.
int CursorSeek(zyl_input_stream* stream, int64_t offset, zyl_stream_seek_basis basis) {
  cursor_stream* impl = CursorOf(stream);
  const uint64_t length = impl->original.len;
  uint64_t position = 0;
  if (basis == ZYL_SSB_BEGIN) {
    if (offset < 0 || static_cast<uint64_t>(offset) > length) {
      return zyl_raise_error(ZYL_IO_STREAM_INVALID_SEEK_POSITION);
    }
    position = static_cast<uint64_t>(offset);
  } else if (basis == ZYL_SSB_END) {
    // The magnitude of a negative offset, INT64_MIN included, without overflow.
    const uint64_t back = offset < 0 ? static_cast<uint64_t>(-(offset + 1)) + 1 : 0;
    if (offset > 0 || back > length) return zyl_raise_error(ZYL_IO_STREAM_INVALID_SEEK_POSITION);
    // With 10 bytes and an offset of -3, back is 3 and the position is 7. An offset of 0 gives 10,
    // the end.
    position = length - back;
  } else {
    return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
  // Restarting from the full range is what makes a backward seek possible, since a cursor only
  // advances.
  impl->current = impl->original;
  zyl_byte_cursor_advance(&impl->current, static_cast<size_t>(position));
  return 0;
}

int CursorRead(zyl_input_stream* stream, zyl_byte_buf* dest) {
  cursor_stream* impl = CursorOf(stream);
  const size_t free_space = dest->capacity - dest->len;
  // Copies no more than fits: with 10 bytes left and 4 free, 4 are copied and 6 remain. At the end
  // of the data it copies nothing and still succeeds, so callers learn of the end from the status.
  const size_t count = impl->current.len < free_space ? impl->current.len : free_space;
  zyl_byte_cursor piece = zyl_byte_cursor_advance(&impl->current, count);
  if (!zyl_byte_buf_write_from_whole_cursor(dest, piece)) return zyl_raise_error(ZYL_IO_STREAM_READ_FAILED);
  return 0;
}

int CursorStatus(zyl_input_stream* stream, zyl_stream_status* status) {
  status->is_end_of_stream = CursorOf(stream)->current.len == 0;
  status->is_valid = true;
  return 0;
}

int CursorLength(zyl_input_stream* stream, int64_t* out_length) {
  const size_t length = CursorOf(stream)->original.len;
  // A size_t can hold more than the signed result, so a larger length is reported as an error and
  // not as a negative number.
  if (length > static_cast<size_t>(INT64_MAX)) return zyl_raise_error(ZYL_ERROR_OVERFLOW_DETECTED);
  *out_length = static_cast<int64_t>(length);
  return 0;
}

void CursorDestroy(void* object) {
  auto* impl = static_cast<cursor_stream*>(object);
  zyl_mem_release(impl->allocator, impl);
}

int FileSeek(zyl_input_stream* stream, int64_t offset, zyl_stream_seek_basis basis) {
  return zyl_fseek(FileOf(stream)->file, offset, basis == ZYL_SSB_BEGIN ? SEEK_SET : SEEK_END);
}

int FileRead(zyl_input_stream* stream, zyl_byte_buf* dest) {
  FILE* file = FileOf(stream)->file;
  const size_t count = fread(dest->buffer + dest->len, 1, dest->capacity - dest->len, file);
  // Zero bytes is an error only if the file's error flag is set; at the end of the file it is a
  // success. If some bytes arrived before an error, they are delivered and the status shows the
  // stream as invalid.
  if (count == 0 && ferror(file)) return zyl_raise_error(ZYL_IO_STREAM_READ_FAILED);
  dest->len += count;
  return 0;
}

int FileStatus(zyl_input_stream* stream, zyl_stream_status* status) {
  FILE* file = FileOf(stream)->file;
  // The flag is set only once a read has tried to go past the last byte. A read that ends exactly
  // there leaves it clear, and one more read is needed to see the end, unlike with a cursor
  // stream.
  status->is_end_of_stream = feof(file) != 0;
  status->is_valid = ferror(file) == 0;
  return 0;
}

int FileLength(zyl_input_stream* stream, int64_t* out_length) {
  return zyl_file_get_length(FileOf(stream)->file, out_length);
}

// Frees the struct only. The file was opened by the caller, who must also close it.
void FileDestroy(void* object) {
  auto* impl = static_cast<file_stream*>(object);
  zyl_mem_release(impl->allocator, impl);
}

// The two null entries are acquire and release, so streams of both kinds use the built-in
// reference count.
const zyl_input_stream_vtable kCursorVtable = {CursorSeek, CursorRead, CursorStatus, CursorLength, nullptr, nullptr};
const zyl_input_stream_vtable kFileVtable = {FileSeek, FileRead, FileStatus, FileLength, nullptr, nullptr};

}  // namespace

extern "C" {

zyl_input_stream* zyl_input_stream_acquire(zyl_input_stream* stream) {
  if (stream == nullptr) return nullptr;
  if (stream->vtable->acquire != nullptr) {
    stream->vtable->acquire(stream);
  } else {
    zyl_ref_count_acquire(&stream->ref_count);
  }
  return stream;
}

// Returns null so that a caller can release and clear its pointer in one statement.
zyl_input_stream* zyl_input_stream_release(zyl_input_stream* stream) {
  if (stream == nullptr) return nullptr;
  if (stream->vtable->release != nullptr) {
    stream->vtable->release(stream);
  } else {
    zyl_ref_count_release(&stream->ref_count);
  }
  return nullptr;
}

void zyl_input_stream_destroy(zyl_input_stream* stream) { zyl_input_stream_release(stream); }

int zyl_input_stream_seek(zyl_input_stream* stream, int64_t offset, zyl_stream_seek_basis basis) {
  return stream->vtable->seek(stream, offset, basis);
}

int zyl_input_stream_read(zyl_input_stream* stream, zyl_byte_buf* dest) {
  // A full buffer returns success without calling the implementation, so a result of 0 with no new
  // bytes does not prove the end of the stream.
  if (dest->len == dest->capacity) return 0;
  // The implementation sees only the free space, so it cannot touch the bytes already there.
  zyl_byte_buf safe_buf = zyl_byte_buf_from_empty_array(dest->buffer + dest->len, dest->capacity - dest->len);
  uint8_t* const safe_buf_start = safe_buf.buffer;
  const size_t safe_buf_capacity = safe_buf.capacity;
  const int result = stream->vtable->read(stream, &safe_buf);
  // Stops the process if the implementation swapped the buffer, changed its capacity or claims
  // more bytes than fit, since dest->len would then cover memory that was never filled.
  ZYL_FATAL_ASSERT_TEXT((safe_buf.buffer == safe_buf_start) && (safe_buf.capacity == safe_buf_capacity) &&
                            (safe_buf.len <= safe_buf_capacity),
                        "(safe_buf.buffer == safe_buf_start) && (safe_buf.capacity == safe_buf_capacity) && "
                        "(safe_buf.len <= safe_buf_capacity)");
  // After a failure the length stays as it was, so bytes the implementation may have written are
  // not counted as data.
  if (result == 0) dest->len += safe_buf.len;
  return result;
}

int zyl_input_stream_get_status(zyl_input_stream* stream, zyl_stream_status* status) {
  return stream->vtable->get_status(stream, status);
}

int zyl_input_stream_get_length(zyl_input_stream* stream, int64_t* out_length) {
  return stream->vtable->get_length(stream, out_length);
}

// Copies the cursor but not the bytes it points to, which the caller must keep in place and
// unchanged until the stream is no longer used.
zyl_input_stream* zyl_input_stream_new_from_cursor(zyl_allocator* allocator, zyl_byte_cursor cursor) {
  auto* impl = static_cast<cursor_stream*>(zyl_mem_calloc(allocator, 1, sizeof(cursor_stream)));
  impl->allocator = allocator;
  impl->original = cursor;
  impl->current = cursor;
  impl->base.impl = impl;
  impl->base.vtable = &kCursorVtable;
  zyl_ref_count_init(&impl->base.ref_count, impl, CursorDestroy);
  return &impl->base;
}

zyl_input_stream* zyl_input_stream_new_from_open_file(zyl_allocator* allocator, FILE* file) {
  auto* impl = static_cast<file_stream*>(zyl_mem_calloc(allocator, 1, sizeof(file_stream)));
  impl->allocator = allocator;
  impl->file = file;
  impl->base.impl = impl;
  impl->base.vtable = &kFileVtable;
  zyl_ref_count_init(&impl->base.ref_count, impl, FileDestroy);
  return &impl->base;
}

}  // extern "C"
