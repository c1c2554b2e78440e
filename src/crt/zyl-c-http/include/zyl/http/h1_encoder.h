#pragma once
// The outgoing half of HTTP/1.1: each message is validated and its head rendered once, at its
// exact size; the encoder then copies head, Content-Length body, chunks and trailer into
// whatever output buffers it is handed, as far as each has room, and resumes where it stopped.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>
#include <zyl/common/linked_list.h>

struct zyl_allocator;
struct zyl_http_headers;
struct zyl_http_message;
struct zyl_http_stream;
struct zyl_input_stream;

enum zyl_h1_encoder_state {
  ZYL_H1_ENCODER_STATE_INIT,
  ZYL_H1_ENCODER_STATE_HEAD,
  ZYL_H1_ENCODER_STATE_BODY,
  ZYL_H1_ENCODER_STATE_CHUNK_NEXT,
  ZYL_H1_ENCODER_STATE_CHUNK_LINE,
  ZYL_H1_ENCODER_STATE_CHUNK_BODY,
  ZYL_H1_ENCODER_STATE_CHUNK_END,
  ZYL_H1_ENCODER_STATE_CHUNK_TRAILER,
  ZYL_H1_ENCODER_STATE_DONE,
};

struct zyl_http1_chunk_extension {
  struct zyl_byte_cursor key;
  struct zyl_byte_cursor value;
};

typedef void(zyl_http1_stream_write_chunk_complete_fn)(struct zyl_http_stream* stream, int error_code,
                                                        void* user_data);

struct zyl_http1_chunk_options {
  struct zyl_input_stream* chunk_data;
  uint64_t chunk_data_size;  // exactly what the stream yields; 0 marks the final chunk
  struct zyl_http1_chunk_extension* extensions;
  size_t num_extensions;
  zyl_http1_stream_write_chunk_complete_fn* on_complete;
  void* user_data;
};

// The record and its chunk line are one allocation.
struct zyl_h1_chunk {
  struct zyl_allocator* allocator;
  struct zyl_input_stream* data;
  uint64_t data_size;
  zyl_http1_stream_write_chunk_complete_fn* on_complete;
  void* user_data;
  struct zyl_list_node node;
  struct zyl_byte_buf chunk_line;
};

struct zyl_h1_trailer {
  struct zyl_allocator* allocator;
  struct zyl_byte_buf trailer_data;
};

struct zyl_h1_encoder_message {
  struct zyl_byte_buf outgoing_head_buf;
  struct zyl_input_stream* body;
  struct zyl_list* pending_chunk_list;
  struct zyl_h1_trailer* trailer;
  uint64_t content_length;
  bool has_connection_close_header;
  bool has_chunked_encoding_header;
};

struct zyl_h1_encoder {
  struct zyl_allocator* allocator;
  enum zyl_h1_encoder_state state;
  struct zyl_h1_encoder_message* message;
  uint64_t progress_bytes;
  struct zyl_h1_chunk* current_chunk;
  uint64_t chunk_count;
  const void* current_stream;
};

ZYL_EXTERN_C_BEGIN

void zyl_h1_encoder_init(struct zyl_h1_encoder* encoder, struct zyl_allocator* allocator);
void zyl_h1_encoder_clean_up(struct zyl_h1_encoder* encoder);

// Both return 0 or -1; on failure nothing stays allocated.
int zyl_h1_encoder_message_init_from_request(struct zyl_h1_encoder_message* message,
                                             struct zyl_allocator* allocator,
                                             const struct zyl_http_message* request,
                                             struct zyl_list* pending_chunks);
// `ignore_body`: the request was HEAD.
int zyl_h1_encoder_message_init_from_response(struct zyl_h1_encoder_message* message,
                                              struct zyl_allocator* allocator,
                                              const struct zyl_http_message* response, bool ignore_body,
                                              struct zyl_list* pending_chunks);
void zyl_h1_encoder_message_clean_up(struct zyl_h1_encoder_message* message);

int zyl_h1_encoder_start_message(struct zyl_h1_encoder* encoder, struct zyl_h1_encoder_message* message,
                                 const void* stream);
// Writes as much as fits into the output's free space.
int zyl_h1_encoder_process(struct zyl_h1_encoder* encoder, struct zyl_byte_buf* output);
bool zyl_h1_encoder_is_message_in_progress(const struct zyl_h1_encoder* encoder);
bool zyl_h1_encoder_is_waiting_for_chunks(const struct zyl_h1_encoder* encoder);

struct zyl_h1_chunk* zyl_h1_chunk_new(struct zyl_allocator* allocator,
                                      const struct zyl_http1_chunk_options* options);
void zyl_h1_chunk_destroy(struct zyl_h1_chunk* chunk);
void zyl_h1_chunk_complete_and_destroy(struct zyl_h1_chunk* chunk, struct zyl_http_stream* stream,
                                       int error_code);

struct zyl_h1_trailer* zyl_h1_trailer_new(struct zyl_allocator* allocator,
                                          const struct zyl_http_headers* trailing_headers);
void zyl_h1_trailer_destroy(struct zyl_h1_trailer* trailer);

ZYL_EXTERN_C_END
