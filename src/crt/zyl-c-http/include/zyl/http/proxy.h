#pragma once
// Client connections through an HTTP proxy: forwarding (requests in absolute form) and tunnelling
// (CONNECT, then TLS to the origin and the user's connection through the tunnel), from options, a
// connection manager's configuration or the proxy environment variables.

#include <zyl/common/byte_buf.h>
#include <zyl/http/connection.h>
#include <zyl/http/proxy_strategy.h>

struct zyl_tls_connection_options;
struct zyl_http_connection_manager_options;

enum zyl_http_proxy_authentication_type {
  ZYL_HTTP_PROXY_AUTH_NONE = 0,
  ZYL_HTTP_PROXY_AUTH_BASIC = 1,
};

struct zyl_http_proxy_options {
  enum zyl_http_proxy_connection_type connection_type;
  struct zyl_byte_cursor host;
  uint32_t port;
  const struct zyl_tls_connection_options* tls_options;  // for the connection to the proxy
  struct zyl_http_proxy_strategy* proxy_strategy;
  enum zyl_http_proxy_authentication_type auth_type;  // only without a strategy
  struct zyl_byte_cursor auth_username;
  struct zyl_byte_cursor auth_password;
};

// The owned form of proxy options; never LEGACY.
struct zyl_http_proxy_config {
  struct zyl_allocator* allocator;
  enum zyl_http_proxy_connection_type connection_type;
  struct zyl_byte_buf host;
  uint32_t port;
  struct zyl_tls_connection_options* tls_options;
  struct zyl_http_proxy_strategy* proxy_strategy;
};

ZYL_EXTERN_C_BEGIN

int zyl_http_client_connect_via_proxy(const struct zyl_http_client_connection_options* options);
int zyl_http_client_connect_via_proxy_options(const struct zyl_http_client_connection_options* options);
int zyl_http_client_connect_via_env_proxy(const struct zyl_http_client_connection_options* options);

struct zyl_http_proxy_config* zyl_http_proxy_config_new(struct zyl_allocator* allocator,
                                                        const struct zyl_http_proxy_options* options,
                                                        enum zyl_http_proxy_connection_type connection_type);
// A connection manager's proxy: LEGACY becomes TUNNEL when the manager has TLS options, FORWARD
// otherwise.
struct zyl_http_proxy_config* zyl_http_proxy_config_new_from_manager_options(
    struct zyl_allocator* allocator, const struct zyl_http_connection_manager_options* options);
// Borrows the config's host, TLS options and strategy.
void zyl_http_proxy_options_init_from_config(struct zyl_http_proxy_options* options,
                                             const struct zyl_http_proxy_config* config);
void zyl_http_proxy_config_destroy(struct zyl_http_proxy_config* config);

ZYL_EXTERN_C_END
