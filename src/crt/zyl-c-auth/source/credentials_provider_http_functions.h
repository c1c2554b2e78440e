#pragma once
// The HTTP operations the credentials providers that fetch over the network call, gathered in one
// table so that tests can stand in for the connection manager, its connections, streams and the
// clock. Also the steps of the one request-response exchange those providers share.

#include <stddef.h>
#include <stdint.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>
#include <zyl/http/connection_manager.h>
#include <zyl/http/stream.h>

struct zyl_allocator;
struct zyl_client_bootstrap;
struct zyl_tls_ctx;

struct zyl_auth_http_function_table {
  struct zyl_http_connection_manager* (*connection_manager_new)(
      struct zyl_allocator* allocator, const struct zyl_http_connection_manager_options* options);
  void (*connection_manager_release)(struct zyl_http_connection_manager* manager);
  void (*acquire_connection)(struct zyl_http_connection_manager* manager,
                             zyl_http_connection_manager_on_connection_setup_fn* callback,
                             void* user_data);
  int (*release_connection)(struct zyl_http_connection_manager* manager,
                            struct zyl_http_connection* connection);
  struct zyl_http_stream* (*make_request)(struct zyl_http_connection* connection,
                                          const struct zyl_http_make_request_options* options);
  int (*stream_activate)(struct zyl_http_stream* stream);
  struct zyl_http_connection* (*stream_get_connection)(const struct zyl_http_stream* stream);
  int (*stream_get_incoming_response_status)(const struct zyl_http_stream* stream, int* out_status);
  void (*stream_release)(struct zyl_http_stream* stream);
  void (*connection_close)(struct zyl_http_connection* connection);
  int (*high_res_clock_get_ticks)(uint64_t* timestamp);
};

// What a body chunk did to a response buffer.
enum zyl_auth_http_append_outcome {
  ZYL_AUTH_HTTP_APPENDED = 0,
  ZYL_AUTH_HTTP_OVER_LIMIT = 1,     // nothing appended; the connection is closed
  ZYL_AUTH_HTTP_APPEND_FAILED = 2,  // the buffer could not grow; the connection is closed
};

ZYL_EXTERN_C_BEGIN

// The runtime HTTP library's own operations; what new providers use unless given another table.
extern const struct zyl_auth_http_function_table* const zyl_auth_http_default_function_table;

// The request options of one provider exchange: no header-block-done, metrics or destroy
// callback, no manual data writes. A first-byte timeout of 0 means none.
struct zyl_http_make_request_options zyl_auth_http_request_options(
    struct zyl_http_message* request, void* user_data, zyl_http_on_incoming_headers_fn* on_headers,
    zyl_http_on_incoming_body_fn* on_body, zyl_http_on_stream_complete_fn* on_complete,
    uint64_t response_first_byte_timeout_ms);

// Makes and activates the request; on failure releases the stream it made and returns -1 with the
// error raised.
int zyl_auth_http_start_request(const struct zyl_auth_http_function_table* table,
                                struct zyl_http_connection* connection,
                                const struct zyl_http_make_request_options* options);

// Reads the status of the main header block once, while *status is still 0. -1 when the stream
// cannot give it (the caller fails the stream).
int zyl_auth_http_read_status(const struct zyl_auth_http_function_table* table,
                              const struct zyl_http_stream* stream, enum zyl_http_header_block block,
                              int* status);

// Appends a chunk unless the buffer would then hold more than `limit` bytes (0: no limit). A
// chunk over the limit is refused whole, raises ZYL_ERROR_SHORT_BUFFER and closes the connection
// so that the rest of the answer is never read into a reused one. Growth wipes the outgrown block.
enum zyl_auth_http_append_outcome zyl_auth_http_append_response(
    const struct zyl_auth_http_function_table* table, struct zyl_http_connection* connection,
    struct zyl_byte_buf* response, const struct zyl_byte_cursor* chunk, size_t limit);

// A provider's connection manager to one host: IPv4 stream sockets, TLS with the host as server
// name when a context is given, port 0 meaning 80 or 443.
struct zyl_http_connection_manager* zyl_auth_http_new_connection_manager(
    const struct zyl_auth_http_function_table* table, struct zyl_allocator* allocator,
    struct zyl_client_bootstrap* bootstrap, struct zyl_tls_ctx* tls_ctx, struct zyl_byte_cursor host,
    uint16_t port, uint32_t connect_timeout_ms, size_t max_connections,
    zyl_http_connection_manager_shutdown_complete_fn* on_shutdown, void* shutdown_user_data);

ZYL_EXTERN_C_END
