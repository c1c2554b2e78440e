#pragma once
// The runtime's HTTP messages: a reference-counted header list, shareable between messages, an
// optional body stream, the version, and the request part (method, path) or the response part
// (status). An HTTP/1.1 message keeps method, path and status beside its headers; an HTTP/2
// message keeps them as the pseudo-headers ":method", ":path" and ":status", which always come
// before the regular headers. Header names are kept as given; values lose their surrounding
// blanks and tabs.

#include <stddef.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>
#include <zyl/http/http.h>

struct zyl_allocator;
struct zyl_input_stream;
struct zyl_http_message;
struct zyl_http_headers;

// The hint for the HTTP/2 header compressor.
enum zyl_http_header_compression {
  ZYL_HTTP_HEADER_COMPRESSION_DEFAULT = 0,
  ZYL_HTTP_HEADER_COMPRESSION_NO_INDEX = 1,
  ZYL_HTTP_HEADER_COMPRESSION_NEVER_INDEX = 2,
};

// What a block of received headers is: the main headers of a request or response (and every
// pushed request), an informational (1xx) response, or trailing headers.
enum zyl_http_header_block {
  ZYL_HTTP_HEADER_BLOCK_MAIN = 0,
  ZYL_HTTP_HEADER_BLOCK_INFORMATIONAL = 1,
  ZYL_HTTP_HEADER_BLOCK_TRAILING = 2,
};

// Copied by value; the cursors of a header read from a list point into the list.
struct zyl_http_header {
  struct zyl_byte_cursor name;
  struct zyl_byte_cursor value;
  enum zyl_http_header_compression compression;
};

ZYL_EXTERN_C_BEGIN

// Header lists. One reference at creation; null when memory runs out.
struct zyl_http_headers* zyl_http_headers_new(struct zyl_allocator* allocator);
void zyl_http_headers_acquire(struct zyl_http_headers* headers);
// Null is ignored.
void zyl_http_headers_release(struct zyl_http_headers* headers);
size_t zyl_http_headers_count(const struct zyl_http_headers* headers);
// ZYL_ERROR_INVALID_INDEX when the index is not below the count.
int zyl_http_headers_get_index(const struct zyl_http_headers* headers, size_t index,
                               struct zyl_http_header* out_header);
// The first header of that name, ignoring case; ZYL_ERROR_HTTP_HEADER_NOT_FOUND when none.
int zyl_http_headers_get(const struct zyl_http_headers* headers, struct zyl_byte_cursor name,
                         struct zyl_byte_cursor* out_value);
// A copy is stored. A pseudo-header added after regular headers goes to the front; everything
// else is appended. An empty name is ZYL_ERROR_HTTP_INVALID_HEADER_NAME. A failure leaves the
// list as it was.
int zyl_http_headers_add_header(struct zyl_http_headers* headers,
                                const struct zyl_http_header* header);
int zyl_http_headers_add(struct zyl_http_headers* headers, struct zyl_byte_cursor name,
                         struct zyl_byte_cursor value);
// Adds the header (a pseudo-header at the front) and removes every older spelling of the name.
int zyl_http_headers_set(struct zyl_http_headers* headers, struct zyl_byte_cursor name,
                         struct zyl_byte_cursor value);
// The storing step of the above: at index 0 or at the end.
int zyl_http_headers_insert_header(struct zyl_http_headers* headers,
                                   const struct zyl_http_header* header, bool front);
// Every header of the name (ignoring case) in [first, end); ZYL_ERROR_HTTP_HEADER_NOT_FOUND
// when none was there.
int zyl_http_headers_erase_from(struct zyl_http_headers* headers, struct zyl_byte_cursor name,
                                size_t first_index, size_t end_index);
int zyl_http_headers_erase(struct zyl_http_headers* headers, struct zyl_byte_cursor name);
// Keeps the order of the others; ZYL_ERROR_INVALID_INDEX when out of range.
int zyl_http_headers_erase_index(struct zyl_http_headers* headers, size_t index);

// Messages. One reference at creation; null when memory runs out. A given header list is
// shared (one more reference), otherwise the message makes its own.
struct zyl_http_message* zyl_http_message_new_request(struct zyl_allocator* allocator);
struct zyl_http_message* zyl_http_message_new_request_with_version(
    struct zyl_allocator* allocator, struct zyl_http_headers* headers,
    enum zyl_http_version version);
struct zyl_http_message* zyl_http_message_new_response(struct zyl_allocator* allocator);
struct zyl_http_message* zyl_http_message_new_response_with_version(
    struct zyl_allocator* allocator, struct zyl_http_headers* headers,
    enum zyl_http_version version);
// Neither request nor response, version UNKNOWN: the step both constructors share.
struct zyl_http_message* zyl_http_message_new_common(struct zyl_allocator* allocator,
                                                     struct zyl_http_headers* headers);
// Null passes through.
struct zyl_http_message* zyl_http_message_acquire(struct zyl_http_message* message);
// Null is ignored; the last release frees the message and drops its header list and body
// stream. Returns null.
struct zyl_http_message* zyl_http_message_release(struct zyl_http_message* message);
struct zyl_http_message* zyl_http_message_destroy(struct zyl_http_message* message);

enum zyl_http_version zyl_http_message_get_protocol_version(
    const struct zyl_http_message* message);
bool zyl_http_message_is_request(const struct zyl_http_message* message);
bool zyl_http_message_is_response(const struct zyl_http_message* message);
struct zyl_http_headers* zyl_http_message_get_headers(const struct zyl_http_message* message);

int zyl_http_message_add_header(struct zyl_http_message* message, struct zyl_http_header header);
// All or nothing: on a failure the headers this call added are removed again.
int zyl_http_message_add_header_array(struct zyl_http_message* message,
                                      const struct zyl_http_header* headers, size_t num_headers);
size_t zyl_http_message_get_header_count(const struct zyl_http_message* message);
// ZYL_ERROR_INVALID_INDEX when the index is not below the count.
int zyl_http_message_get_header(const struct zyl_http_message* message,
                                struct zyl_http_header* out_header, size_t index);

// ZYL_ERROR_HTTP_DATA_NOT_AVAILABLE (and an empty cursor) while unset or on a response.
int zyl_http_message_get_request_method(const struct zyl_http_message* message,
                                        struct zyl_byte_cursor* out_method);
int zyl_http_message_get_request_path(const struct zyl_http_message* message,
                                      struct zyl_byte_cursor* out_path);
// A copy is stored; an empty cursor clears the value. On failure the old value stays.
// ZYL_ERROR_INVALID_STATE on a response.
int zyl_http_message_set_request_method(struct zyl_http_message* message,
                                        struct zyl_byte_cursor method);
int zyl_http_message_set_request_path(struct zyl_http_message* message,
                                      struct zyl_byte_cursor path);

// -1 and ZYL_ERROR_HTTP_DATA_NOT_AVAILABLE while unknown or on a request.
int zyl_http_message_get_response_status(const struct zyl_http_message* message,
                                         int* out_status_code);
// ZYL_ERROR_HTTP_INVALID_STATUS_CODE outside 0-999; ZYL_ERROR_INVALID_STATE on a request.
int zyl_http_message_set_response_status(struct zyl_http_message* message, int status_code);

// The message holds a reference on the stream; null removes the body.
void zyl_http_message_set_body_stream(struct zyl_http_message* message,
                                      struct zyl_input_stream* body_stream);
struct zyl_input_stream* zyl_http_message_get_body_stream(const struct zyl_http_message* message);

// An HTTP/2 message from an HTTP/1.1 request or response, leaving out the connection-specific
// headers; null with an error raised. The source is not changed; the body stream is shared.
struct zyl_http_message* zyl_http2_message_new_from_http1(struct zyl_allocator* allocator,
                                                          const struct zyl_http_message* message);

ZYL_EXTERN_C_END
