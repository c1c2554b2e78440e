#pragma once
// One request-response exchange on an HTTP connection: the options a client asks for a request
// with, the base record at the start of every HTTP/1.1 and HTTP/2 stream with its operation table,
// and the operations on every stream (references, the received status, the receive window).

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>
#include <zyl/common/task_scheduler.h>
#include <zyl/http/http.h>
#include <zyl/http/request_response.h>

struct zyl_allocator;
struct zyl_http_connection;
struct zyl_http_message;
struct zyl_http_stream;
struct zyl_http_headers;
struct zyl_http1_chunk_options;

// Timestamps in nanoseconds, -1 until measured.
struct zyl_http_stream_metrics {
  int64_t send_start_timestamp_ns;
  int64_t send_end_timestamp_ns;
  int64_t sending_duration_ns;
  int64_t receive_start_timestamp_ns;
  int64_t receive_end_timestamp_ns;
  int64_t receiving_duration_ns;
  uint32_t stream_id;
};

typedef int(zyl_http_on_incoming_headers_fn)(struct zyl_http_stream* stream, enum zyl_http_header_block block,
                                             const struct zyl_http_header* headers, size_t count,
                                             void* user_data);
typedef int(zyl_http_on_incoming_header_block_done_fn)(struct zyl_http_stream* stream,
                                                       enum zyl_http_header_block block, void* user_data);
typedef int(zyl_http_on_incoming_body_fn)(struct zyl_http_stream* stream, const struct zyl_byte_cursor* data,
                                          void* user_data);
typedef void(zyl_http_on_stream_metrics_fn)(struct zyl_http_stream* stream,
                                            const struct zyl_http_stream_metrics* metrics, void* user_data);
typedef void(zyl_http_on_stream_complete_fn)(struct zyl_http_stream* stream, int error_code, void* user_data);
typedef void(zyl_http_on_stream_destroy_fn)(void* user_data);

// Every callback may be null.
struct zyl_http_make_request_options {
  size_t self_size;  // must be non-zero
  struct zyl_http_message* request;
  void* user_data;
  zyl_http_on_incoming_headers_fn* on_response_headers;
  zyl_http_on_incoming_header_block_done_fn* on_response_header_block_done;
  zyl_http_on_incoming_body_fn* on_response_body;
  zyl_http_on_stream_metrics_fn* on_metrics;
  zyl_http_on_stream_complete_fn* on_complete;
  zyl_http_on_stream_destroy_fn* on_destroy;
  bool http2_use_manual_data_writes;
  uint64_t response_first_byte_timeout_ms;  // 0: the connection's value
};

// A version leaves out what it does not have: HTTP/1.1 fills the first five.
struct zyl_http_stream_vtable {
  void (*destroy)(struct zyl_http_stream* stream);
  void (*update_window)(struct zyl_http_stream* stream, size_t increment_size);
  int (*activate)(struct zyl_http_stream* stream);
  int (*http1_write_chunk)(struct zyl_http_stream* stream, const struct zyl_http1_chunk_options* options);
  int (*http1_add_trailer)(struct zyl_http_stream* stream, const struct zyl_http_headers* trailing_headers);
  int (*http2_reset_stream)(struct zyl_http_stream* stream, uint32_t http2_error);
  int (*http2_get_received_error_code)(struct zyl_http_stream* stream, uint32_t* out_http2_error);
  int (*http2_get_sent_error_code)(struct zyl_http_stream* stream, uint32_t* out_http2_error);
  int (*http2_write_data)(struct zyl_http_stream* stream, const void* options);
};

struct zyl_input_stream;
typedef void(zyl_http2_stream_write_data_complete_fn)(struct zyl_http_stream* stream, int error_code,
                                                      void* user_data);
// One piece of an HTTP/2 request body written by hand; null data is an empty piece.
struct zyl_http2_stream_write_data_options {
  struct zyl_input_stream* data;
  bool end_stream;
  zyl_http2_stream_write_data_complete_fn* on_complete;
  void* user_data;
};

typedef int(zyl_http_on_incoming_request_done_fn)(struct zyl_http_stream* stream, void* user_data);

// What a server passes to create the stream of one incoming request; every callback may be null.
struct zyl_http_request_handler_options {
  size_t self_size;
  struct zyl_http_connection* server_connection;
  void* user_data;
  zyl_http_on_incoming_headers_fn* on_request_headers;
  zyl_http_on_incoming_header_block_done_fn* on_request_header_block_done;
  zyl_http_on_incoming_body_fn* on_request_body;
  zyl_http_on_incoming_request_done_fn* on_request_done;  // a failure closes the connection
  zyl_http_on_stream_complete_fn* on_complete;
  zyl_http_on_stream_destroy_fn* on_destroy;
};

struct zyl_http_stream_client_data {
  int response_status;  // -1 until the status line or ":status" arrives
  uint64_t response_first_byte_timeout_ms;
  struct zyl_task response_first_byte_timeout_task;  // its function is null while not scheduled
};

struct zyl_http_stream_server_data {
  struct zyl_byte_cursor request_method_str;
  struct zyl_byte_cursor request_path;
  zyl_http_on_incoming_request_done_fn* on_request_done;
};

struct zyl_http_stream {
  const struct zyl_http_stream_vtable* vtable;
  struct zyl_allocator* alloc;
  struct zyl_http_connection* owning_connection;  // one reference for the stream's whole life
  uint32_t id;
  void* user_data;
  zyl_http_on_incoming_headers_fn* on_incoming_headers;
  zyl_http_on_incoming_header_block_done_fn* on_incoming_header_block_done;
  zyl_http_on_incoming_body_fn* on_incoming_body;
  zyl_http_on_stream_metrics_fn* on_metrics;
  zyl_http_on_stream_complete_fn* on_complete;
  zyl_http_on_stream_destroy_fn* on_destroy;
  uint64_t refcount;  // changed only atomically; a server stream starts at 2
  enum zyl_http_method request_method;
  struct zyl_http_stream_metrics metrics;
  union {
    struct zyl_http_stream_client_data client;
    struct zyl_http_stream_server_data server;
  } client_or_server_data;
  struct zyl_http_stream_client_data* client_data;
  struct zyl_http_stream_server_data* server_data;
};

ZYL_EXTERN_C_BEGIN

// A new idle client stream, or null (ZYL_ERROR_INVALID_ARGUMENT for bad options, else the
// connection's error); the connection's references are as before when it fails.
struct zyl_http_stream* zyl_http_connection_make_request(struct zyl_http_connection* connection,
                                                         const struct zyl_http_make_request_options* options);
// Null is ignored. The last reference destroys the version record, then calls `on_destroy`, then
// lets go of the connection, so `on_destroy` runs while the connection is alive.
void zyl_http_stream_release(struct zyl_http_stream* stream);
// ZYL_ERROR_HTTP_DATA_NOT_AVAILABLE until the status arrived. Client streams only.
int zyl_http_stream_get_incoming_response_status(const struct zyl_http_stream* stream, int* out_status);
void zyl_http_stream_update_window(struct zyl_http_stream* stream, size_t increment_size);
// Starts sending the request; any thread. A second call does nothing.
int zyl_http_stream_activate(struct zyl_http_stream* stream);
uint32_t zyl_http_stream_get_id(const struct zyl_http_stream* stream);
struct zyl_http_connection* zyl_http_stream_get_connection(const struct zyl_http_stream* stream);

// Server side: only from within the connection's incoming-request callback. The stream starts
// with two references, one of them the connection's.
struct zyl_http_stream* zyl_http_stream_new_server_request_handler(
    const struct zyl_http_request_handler_options* options);
// Any thread, once per stream; responses go out in request order.
int zyl_http_stream_send_response(struct zyl_http_stream* stream, struct zyl_http_message* response);
// Views into the stream, valid once the request line arrived.
int zyl_http_stream_get_incoming_request_method(const struct zyl_http_stream* stream,
                                                struct zyl_byte_cursor* out_method);
int zyl_http_stream_get_incoming_request_uri(const struct zyl_http_stream* stream,
                                             struct zyl_byte_cursor* out_uri);

// HTTP/1.1 chunked bodies (options are `struct zyl_http1_chunk_options`, h1_encoder.h): any
// thread; a chunk of size 0 ends the body, and a trailer must come before it.
int zyl_http1_stream_write_chunk(struct zyl_http_stream* stream, const struct zyl_http1_chunk_options* options);
int zyl_http1_stream_add_chunked_trailer(struct zyl_http_stream* stream,
                                         const struct zyl_http_headers* trailing_headers);

// HTTP/2 streams only (any thread, once activated). Writes need `http2_use_manual_data_writes`.
int zyl_http2_stream_write_data(struct zyl_http_stream* stream,
                                const struct zyl_http2_stream_write_data_options* options);
int zyl_http2_stream_reset(struct zyl_http_stream* stream, uint32_t http2_error);
// ZYL_ERROR_HTTP_DATA_NOT_AVAILABLE until a reset went that way.
int zyl_http2_stream_get_received_reset_error_code(struct zyl_http_stream* stream, uint32_t* out_http2_error);
int zyl_http2_stream_get_sent_reset_error_code(struct zyl_http_stream* stream, uint32_t* out_http2_error);

ZYL_EXTERN_C_END
