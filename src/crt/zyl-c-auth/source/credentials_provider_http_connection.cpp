// Connection managers and retry strategies of the token-service and identity-pool kinds.
#include "credentials_provider_http_connection.h"

#include <zyl/auth/auth.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/io/channel_bootstrap.h>
#include <zyl/io/retry_strategy.h>
#include <zyl/io/socket.h>
#include <zyl/io/tls_channel_handler.h>

namespace {

constexpr uint32_t kProviderConnectTimeoutMs = 3000;
constexpr size_t kProviderMaxConnections = 2;
constexpr size_t kProviderMaxRetries = 3;

// Answers carry secrets, and the role and identity-pool requests carry tokens: plain HTTP only
// where nothing leaves the machine.
bool IsLoopbackProviderHost(zyl_byte_cursor host) {
  const zyl_byte_cursor loopback_v4 = zyl_byte_cursor_from_c_str("127.");
  return zyl_byte_cursor_starts_with(&host, &loopback_v4) ||
         zyl_byte_cursor_eq_c_str_ignore_case(&host, "localhost") ||
         zyl_byte_cursor_eq_c_str(&host, "::1") || zyl_byte_cursor_eq_c_str(&host, "[::1]");
}

}  // namespace

zyl_http_connection_manager* zyl_credentials_provider_http_connection_manager_new(
    zyl_allocator* allocator, const zyl_auth_http_function_table* table,
    const zyl_credentials_provider_http_endpoint* endpoint,
    zyl_http_connection_manager_shutdown_complete_fn* on_shutdown, void* shutdown_user_data) {
  if (endpoint->tls_ctx == nullptr && !IsLoopbackProviderHost(endpoint->host)) {
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "(STATIC) credentials provider refuses plain HTTP to a host other than loopback; "
                   "give it a TLS context");
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  zyl_socket_options socket_options{};
  socket_options.type = ZYL_SOCKET_STREAM;
  socket_options.domain = ZYL_SOCKET_IPV4;
  socket_options.connect_timeout_ms = kProviderConnectTimeoutMs;

  zyl_tls_connection_options tls_options{};
  if (endpoint->tls_ctx != nullptr) {
    zyl_tls_connection_options_init_from_ctx(&tls_options, endpoint->tls_ctx);
    if (zyl_tls_connection_options_set_server_name(&tls_options, allocator, &endpoint->host) != 0) {
      zyl_tls_connection_options_clean_up(&tls_options);
      return nullptr;
    }
  }
  zyl_http_connection_manager_options options{};
  options.bootstrap = endpoint->bootstrap;
  options.initial_window_size = SIZE_MAX;
  options.socket_options = &socket_options;
  options.tls_options = endpoint->tls_ctx != nullptr ? &tls_options : nullptr;
  options.host = endpoint->host;
  options.port = endpoint->port != 0 ? endpoint->port : endpoint->tls_ctx != nullptr ? 443 : 80;
  options.max_connections = kProviderMaxConnections;
  options.shutdown_user_data = shutdown_user_data;
  options.on_shutdown_complete = on_shutdown;
  zyl_http_connection_manager* manager = table->connection_manager_new(allocator, &options);
  // The manager keeps its own copy of the TLS options.
  if (endpoint->tls_ctx != nullptr) zyl_tls_connection_options_clean_up(&tls_options);
  return manager;
}

zyl_retry_strategy* zyl_credentials_provider_http_retry_strategy(zyl_allocator* allocator,
                                                                 zyl_retry_strategy* given,
                                                                 zyl_client_bootstrap* bootstrap) {
  if (given != nullptr) {
    zyl_retry_strategy_acquire(given);
    return given;
  }
  zyl_standard_retry_options options{};
  options.backoff_retry_options.el_group = bootstrap->event_loop_group;
  options.backoff_retry_options.max_retries = kProviderMaxRetries;
  return zyl_retry_strategy_new_standard(allocator, &options);
}
