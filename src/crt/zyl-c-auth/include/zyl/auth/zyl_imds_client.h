#pragma once
// A client of the compute instance metadata service: resource GETs that carry a session token
// fetched once for all waiting requests (cached for its lifetime), or none where the service
// allows it, each attempt through a retry strategy.

#include <stdbool.h>
#include <stdint.h>

#include <zyl/auth/credentials.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>

struct zyl_allocator;
struct zyl_auth_http_function_table;
struct zyl_client_bootstrap;
struct zyl_imds_client;
struct zyl_retry_strategy;
struct zyl_tls_ctx;

typedef void(zyl_imds_client_shutdown_completed_fn)(void* user_data);

struct zyl_imds_client_shutdown_options {
  zyl_imds_client_shutdown_completed_fn* shutdown_callback;  // may be null
  void* shutdown_user_data;
};

// Which form new requests start with: a token first, or none until the service answers 401.
enum zyl_imds_protocol_version {
  ZYL_IMDS_PROTOCOL_V2 = 0,
  ZYL_IMDS_PROTOCOL_V1 = 1,
};

struct zyl_imds_client_options {
  struct zyl_imds_client_shutdown_options shutdown_options;
  struct zyl_client_bootstrap* bootstrap;  // required unless the function table makes managers
  struct zyl_tls_ctx* tls_ctx;             // null: plain HTTP
  struct zyl_byte_cursor host;             // empty: the service's link-local address
  uint16_t port;                           // 0: 80, or 443 with TLS
  struct zyl_byte_cursor path_prefix;      // put before every path; empty: none
  // Null: exponential back-off over the bootstrap's loops, one retry. A reference is taken.
  struct zyl_retry_strategy* retry_strategy;
  enum zyl_imds_protocol_version imds_version;
  bool fallback_disabled;  // a failed token fetch never falls back to token-less requests
  const struct zyl_auth_http_function_table* function_table;  // null: the runtime's
};

// The resource's body on a 200, else null with the error.
typedef void(zyl_imds_resource_handler_fn)(const struct zyl_byte_buf* resource, int error_code,
                                           void* user_data);

ZYL_EXTERN_C_BEGIN

// One reference; null with the error raised for unusable options.
struct zyl_imds_client* zyl_imds_client_new(struct zyl_allocator* allocator,
                                            const struct zyl_imds_client_options* options);
void zyl_imds_client_acquire(struct zyl_imds_client* client);
// The last release starts the shut-down; the shutdown callback follows once every request has
// ended and the connections are gone.
void zyl_imds_client_release(struct zyl_imds_client* client);

// 0 when started (the callback then comes exactly once), -1 with the error raised (no callback).
int zyl_imds_client_query_resource(struct zyl_imds_client* client,
                                   struct zyl_byte_cursor path_prefix,
                                   struct zyl_byte_cursor path_suffix,
                                   zyl_imds_resource_handler_fn* callback, void* user_data);

// The name of the role attached to the instance, as the service sent it.
int zyl_imds_client_get_attached_iam_role(struct zyl_imds_client* client,
                                          zyl_imds_resource_handler_fn* callback, void* user_data);
// The role's credentials document, parsed.
int zyl_imds_client_get_credentials(struct zyl_imds_client* client, struct zyl_byte_cursor role_name,
                                    zyl_on_get_credentials_complete_fn* callback, void* user_data);

ZYL_EXTERN_C_END
