// The default HTTP operations of the network providers and the steps of their one exchange.
#include "credentials_provider_http_functions.h"

#include <zyl/common/clock.h>
#include <zyl/common/error.h>
#include <zyl/http/connection.h>
#include <zyl/io/socket.h>
#include <zyl/io/tls_channel_handler.h>

namespace {

// Supplies the default table of HTTP calls and the helpers that network providers build an
// exchange from. A provider creates a connection manager, fills in request options, starts the
// request on an acquired connection, and then reads the status and collects the body from its
// stream callbacks. Apart from the options helper, the functions go through the table they are
// given, so a substitute table sees the calls. They keep no state of their own: the status, the
// response buffer and the stream's release belong to the caller. The entries are positional and
// must follow the order of the struct's fields.
const zyl_auth_http_function_table kDefaultAuthHttpFunctionTable = {
    zyl_http_connection_manager_new,
    zyl_http_connection_manager_release,
    zyl_http_connection_manager_acquire_connection,
    zyl_http_connection_manager_release_connection,
    zyl_http_connection_make_request,
    zyl_http_stream_activate,
    zyl_http_stream_get_connection,
    zyl_http_stream_get_incoming_response_status,
    zyl_http_stream_release,
    zyl_http_connection_close,
    zyl_high_res_clock_get_ticks,
};

}  // namespace

extern "C" {

const zyl_auth_http_function_table* const zyl_auth_http_default_function_table =
    &kDefaultAuthHttpFunctionTable;

zyl_http_make_request_options zyl_auth_http_request_options(
    zyl_http_message* request, void* user_data, zyl_http_on_incoming_headers_fn* on_headers,
    zyl_http_on_incoming_body_fn* on_body, zyl_http_on_stream_complete_fn* on_complete,
    uint64_t response_first_byte_timeout_ms) {
  zyl_http_make_request_options options{};
  options.self_size = sizeof(options);
  options.request = request;
  options.user_data = user_data;
  options.on_response_headers = on_headers;
  options.on_response_body = on_body;
  options.on_complete = on_complete;
  options.http2_use_manual_data_writes = false;
  options.response_first_byte_timeout_ms = response_first_byte_timeout_ms;
  return options;
}

// On success the stream is not handed back. The caller meets it again in its callbacks, and its
// completion callback has to release it.
int zyl_auth_http_start_request(const zyl_auth_http_function_table* table,
                                zyl_http_connection* connection,
                                const zyl_http_make_request_options* options) {
  zyl_http_stream* stream = table->make_request(connection, options);
  if (stream == nullptr) return -1;
  if (table->stream_activate(stream) != 0) {
    // Saved and raised again because releasing the stream may replace the last error.
    const int error = zyl_last_error();
    table->stream_release(stream);
    zyl_raise_error(error);
    return -1;
  }
  return 0;
}

int zyl_auth_http_read_status(const zyl_auth_http_function_table* table,
                              const zyl_http_stream* stream, zyl_http_header_block block,
                              int* status) {
  // Informational header blocks and repeated calls for the main block are passed over as
  // successes, leaving *status as it was.
  if (block != ZYL_HTTP_HEADER_BLOCK_MAIN || *status != 0) return 0;
  return table->stream_get_incoming_response_status(stream, status);
}

zyl_auth_http_append_outcome zyl_auth_http_append_response(
    const zyl_auth_http_function_table* table, zyl_http_connection* connection,
    zyl_byte_buf* response, const zyl_byte_cursor* chunk, size_t limit) {
  // Written as a subtraction so that the sum cannot overflow; the first test keeps the subtraction
  // from wrapping. With a limit of 10 and 7 bytes held, a chunk of 3 fits (7 > 7 is false) and a
  // chunk of 4 is refused (7 > 6).
  if (limit != 0 && (chunk->len > limit || response->len > limit - chunk->len)) {
    table->connection_close(connection);
    zyl_raise_error(ZYL_ERROR_SHORT_BUFFER);
    return ZYL_AUTH_HTTP_OVER_LIMIT;
  }
  // The answer carries secrets: a block outgrown is wiped before it goes back.
  if (zyl_byte_buf_append_dynamic_secure(response, chunk) != 0) {
    table->connection_close(connection);
    return ZYL_AUTH_HTTP_APPEND_FAILED;
  }
  return ZYL_AUTH_HTTP_APPENDED;
}

zyl_http_connection_manager* zyl_auth_http_new_connection_manager(
    const zyl_auth_http_function_table* table, zyl_allocator* allocator,
    zyl_client_bootstrap* bootstrap, zyl_tls_ctx* tls_ctx, zyl_byte_cursor host, uint16_t port,
    uint32_t connect_timeout_ms, size_t max_connections,
    zyl_http_connection_manager_shutdown_complete_fn* on_shutdown, void* shutdown_user_data) {
  // The socket and TLS options are locals that the manager options point to, so they are valid
  // only during the constructor call below.
  zyl_socket_options socket{};
  socket.type = ZYL_SOCKET_STREAM;
  socket.domain = ZYL_SOCKET_IPV4;
  socket.connect_timeout_ms = connect_timeout_ms;
  zyl_http_connection_manager_options manager{};
  manager.bootstrap = bootstrap;
  manager.socket_options = &socket;
  manager.host = host;
  // An explicit port such as 8443 is kept with or without TLS.
  manager.port = port != 0 ? port : (tls_ctx != nullptr ? 443 : 80);
  manager.max_connections = max_connections;
  manager.shutdown_user_data = shutdown_user_data;
  manager.on_shutdown_complete = on_shutdown;
  zyl_tls_connection_options tls{};
  if (tls_ctx != nullptr) {
    zyl_tls_connection_options_init_from_ctx(&tls, tls_ctx);
    // Fails before a manager exists, so `on_shutdown` will not run; the caller must do its own
    // cleanup on null.
    if (zyl_tls_connection_options_set_server_name(&tls, allocator, &host) != 0) {
      zyl_tls_connection_options_clean_up(&tls);
      return nullptr;
    }
    manager.tls_options = &tls;
  }
  zyl_http_connection_manager* created = table->connection_manager_new(allocator, &manager);
  zyl_tls_connection_options_clean_up(&tls);
  return created;
}

}  // extern "C"
