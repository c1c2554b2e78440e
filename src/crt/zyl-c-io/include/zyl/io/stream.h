#pragma once
// Input streams: the runtime's reference-counted pull streams behind an operation table, with
// streams over a byte cursor (the caller keeps the bytes alive) and over an open C file (the
// caller keeps and closes the file).

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>
#include <zyl/common/ref_count.h>

struct zyl_allocator;
struct zyl_input_stream;

enum zyl_stream_seek_basis {
  ZYL_SSB_BEGIN = 0,
  ZYL_SSB_END = 2,
};

struct zyl_stream_status {
  bool is_end_of_stream;
  bool is_valid;
};

struct zyl_input_stream_vtable {
  int (*seek)(struct zyl_input_stream* stream, int64_t offset, enum zyl_stream_seek_basis basis);
  // Writes into the buffer's free space and grows its length.
  int (*read)(struct zyl_input_stream* stream, struct zyl_byte_buf* dest);
  int (*get_status)(struct zyl_input_stream* stream, struct zyl_stream_status* status);
  int (*get_length)(struct zyl_input_stream* stream, int64_t* out_length);
  // Both optional: a stream with its own counting never touches ref_count.
  void (*acquire)(struct zyl_input_stream* stream);
  void (*release)(struct zyl_input_stream* stream);
};

struct zyl_input_stream {
  void* impl;
  const struct zyl_input_stream_vtable* vtable;
  struct zyl_ref_count ref_count;
};

ZYL_EXTERN_C_BEGIN

// Null passes through.
struct zyl_input_stream* zyl_input_stream_acquire(struct zyl_input_stream* stream);
// Null is ignored; always returns null.
struct zyl_input_stream* zyl_input_stream_release(struct zyl_input_stream* stream);
void zyl_input_stream_destroy(struct zyl_input_stream* stream);

// From the beginning 0..length; from the end -length..0 (ZYL_IO_STREAM_INVALID_SEEK_POSITION
// outside; ZYL_ERROR_INVALID_ARGUMENT for another basis).
int zyl_input_stream_seek(struct zyl_input_stream* stream, int64_t offset, enum zyl_stream_seek_basis basis);
// A full destination reads nothing and succeeds.
int zyl_input_stream_read(struct zyl_input_stream* stream, struct zyl_byte_buf* dest);
int zyl_input_stream_get_status(struct zyl_input_stream* stream, struct zyl_stream_status* status);
int zyl_input_stream_get_length(struct zyl_input_stream* stream, int64_t* out_length);

struct zyl_input_stream* zyl_input_stream_new_from_cursor(struct zyl_allocator* allocator,
                                                          struct zyl_byte_cursor cursor);
struct zyl_input_stream* zyl_input_stream_new_from_open_file(struct zyl_allocator* allocator, FILE* file);

ZYL_EXTERN_C_END
