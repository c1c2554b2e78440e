// Connection managers and retry strategies of the token-service and identity-pool kinds.
#include "credentials_provider_http_connection.h"

#include <zyl/io/channel_bootstrap.h>
#include <zyl/io/retry_strategy.h>
#include <zyl/io/tls_channel_handler.h>

namespace {

constexpr uint32_t kProviderConnectTimeoutMs = 3000;
constexpr size_t kProviderMaxConnections = 2;
constexpr size_t kProviderMaxRetries = 3;

// Answers carry secrets, and the web identity and identity-pool requests carry tokens: plain
// HTTP only where nothing leaves the machine.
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
  zyl_tls_ctx* tls_ctx =
      endpoint->tls_ctx != nullptr ? zyl_tls_ctx_acquire(endpoint->tls_ctx) : nullptr;
  if (tls_ctx == nullptr && !IsLoopbackProviderHost(endpoint->host)) {
    // No plain HTTP past this machine: a default client context, which verifies the peer.
    zyl_tls_ctx_options options;
    zyl_tls_ctx_options_init_default_client(&options, allocator);
    tls_ctx = zyl_tls_client_ctx_new(allocator, &options);
    zyl_tls_ctx_options_clean_up(&options);
    if (tls_ctx == nullptr) return nullptr;
  }
  zyl_http_connection_manager* manager = zyl_auth_http_new_connection_manager(
      table, allocator, endpoint->bootstrap, tls_ctx, endpoint->host, endpoint->port,
      kProviderConnectTimeoutMs, kProviderMaxConnections, on_shutdown, shutdown_user_data);
  zyl_tls_ctx_release(tls_ctx);  // the manager's options hold their own reference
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
