#pragma once
// The connection manager and retry strategy that the token-service and identity-pool kinds build
// from their options: one host and port, TLS when a context is given.

#include <stdint.h>

#include <zyl/common/byte_buf.h>

#include "credentials_provider_http_functions.h"

struct zyl_allocator;
struct zyl_client_bootstrap;
struct zyl_retry_strategy;
struct zyl_tls_ctx;

struct zyl_credentials_provider_http_endpoint {
  struct zyl_client_bootstrap* bootstrap;
  struct zyl_tls_ctx* tls_ctx;  // null: plain HTTP to loopback, else a default client context
  struct zyl_byte_cursor host;  // also the TLS server name
  uint16_t port;                // 0: 443 with TLS, 80 without
};

// Through the table's connection_manager_new; null with the error raised. `on_shutdown` runs once
// the manager has shut down after its release.
struct zyl_http_connection_manager* zyl_credentials_provider_http_connection_manager_new(
    struct zyl_allocator* allocator, const struct zyl_auth_http_function_table* table,
    const struct zyl_credentials_provider_http_endpoint* endpoint,
    zyl_http_connection_manager_shutdown_complete_fn* on_shutdown, void* shutdown_user_data);

// The caller's strategy with a reference added, or a standard one of three retries on the
// bootstrap's event loops; null with the error raised.
struct zyl_retry_strategy* zyl_credentials_provider_http_retry_strategy(
    struct zyl_allocator* allocator, struct zyl_retry_strategy* given,
    struct zyl_client_bootstrap* bootstrap);
