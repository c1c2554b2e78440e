#pragma once
// The runtime's HTTP/1.1 request message: method, path, headers in their order and an optional
// body stream, reference counted. Header names are kept as given; values lose their surrounding
// blanks and tabs.

#include <stddef.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>

struct zyl_allocator;
struct zyl_input_stream;
struct zyl_http_message;

enum zyl_http_header_compression {
  ZYL_HTTP_HEADER_COMPRESSION_DEFAULT = 0,
  ZYL_HTTP_HEADER_COMPRESSION_NO_INDEX = 1,
  ZYL_HTTP_HEADER_COMPRESSION_NEVER_INDEX = 2,
};

// Copied by value; the cursors of a header read from a message point into the message.
struct zyl_http_header {
  struct zyl_byte_cursor name;
  struct zyl_byte_cursor value;
  enum zyl_http_header_compression compression;
};

ZYL_EXTERN_C_BEGIN

// One reference; null when memory runs out.
struct zyl_http_message* zyl_http_message_new_request(struct zyl_allocator* allocator);
// Null passes through.
struct zyl_http_message* zyl_http_message_acquire(struct zyl_http_message* message);
// Null is ignored; the last release frees the message and drops its body stream. Returns null.
struct zyl_http_message* zyl_http_message_release(struct zyl_http_message* message);

// A copy is stored; an empty name is ZYL_ERROR_HTTP_INVALID_HEADER_NAME.
int zyl_http_message_add_header(struct zyl_http_message* message, struct zyl_http_header header);
size_t zyl_http_message_get_header_count(const struct zyl_http_message* message);
// ZYL_ERROR_INVALID_INDEX when the index is not below the count.
int zyl_http_message_get_header(const struct zyl_http_message* message,
                                struct zyl_http_header* out_header, size_t index);

// ZYL_ERROR_HTTP_DATA_NOT_AVAILABLE (and an empty cursor) while unset.
int zyl_http_message_get_request_method(const struct zyl_http_message* message,
                                        struct zyl_byte_cursor* out_method);
int zyl_http_message_get_request_path(const struct zyl_http_message* message,
                                      struct zyl_byte_cursor* out_path);
// A copy is stored; an empty cursor clears the value. On failure the old value stays.
int zyl_http_message_set_request_method(struct zyl_http_message* message,
                                        struct zyl_byte_cursor method);
int zyl_http_message_set_request_path(struct zyl_http_message* message,
                                      struct zyl_byte_cursor path);

// The message holds a reference on the stream; null removes the body.
void zyl_http_message_set_body_stream(struct zyl_http_message* message,
                                      struct zyl_input_stream* body_stream);
struct zyl_input_stream* zyl_http_message_get_body_stream(const struct zyl_http_message* message);

ZYL_EXTERN_C_END
