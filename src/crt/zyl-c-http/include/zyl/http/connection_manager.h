#pragma once
// A pool of client connections to one host and port: acquisitions served first come first
// served from idle connections (newest first) or from new ones up to a maximum, connections given
// back kept for reuse, idle ones culled after a while, and an orderly shut-down once the last user
// lets go and every connection is gone.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>
#include <zyl/http/connection.h>

struct zyl_allocator;
struct zyl_channel;
struct zyl_client_bootstrap;
struct zyl_http_connection_manager;
struct zyl_http_proxy_options;
struct zyl_socket_options;
struct zyl_tls_connection_options;

// Exactly once per acquisition: a connection and 0, or null and an error code.
typedef void(zyl_http_connection_manager_on_connection_setup_fn)(struct zyl_http_connection* connection,
                                                                  int error_code, void* user_data);
typedef void(zyl_http_connection_manager_shutdown_complete_fn)(void* user_data);

struct zyl_http_connection_manager_options {
  struct zyl_client_bootstrap* bootstrap;
  size_t initial_window_size;
  const struct zyl_socket_options* socket_options;
  const struct zyl_tls_connection_options* tls_options;
  bool http2_prior_knowledge;
  const struct zyl_http_connection_monitoring_options* monitoring_options;
  struct zyl_byte_cursor host;
  uint16_t port;
  const struct zyl_http2_setting* initial_settings;
  size_t num_initial_settings;
  size_t closed_stream_memory_size;
  bool manual_connection_window;
  const struct zyl_http_proxy_options* proxy_options;
  const struct zyl_http_proxy_env_settings* proxy_env_settings;
  // Connections vended, being connected or waiting for HTTP/2 settings; above 0.
  size_t max_connections;
  void* shutdown_user_data;
  zyl_http_connection_manager_shutdown_complete_fn* on_shutdown_complete;  // after the manager is gone
  bool read_back_pressure;
  uint64_t max_idle_ms;  // 0: idle connections are kept
};

// What the manager reaches the system through; tests replace it.
struct zyl_http_connection_manager_system_vtable {
  int (*create_connection)(const struct zyl_http_client_connection_options* options);
  void (*close_connection)(struct zyl_http_connection* connection);
  void (*release_connection)(struct zyl_http_connection* connection);
  bool (*is_connection_available)(const struct zyl_http_connection* connection);
  int (*get_monotonic_time)(uint64_t* out_time);
  bool (*is_callers_thread)(struct zyl_channel* channel);
  struct zyl_channel* (*connection_get_channel)(struct zyl_http_connection* connection);
  enum zyl_http_version (*connection_get_version)(const struct zyl_http_connection* connection);
};

ZYL_EXTERN_C_BEGIN

// Null with ZYL_ERROR_INVALID_ARGUMENT for bad options.
struct zyl_http_connection_manager* zyl_http_connection_manager_new(
    struct zyl_allocator* allocator, const struct zyl_http_connection_manager_options* options);
// The last user's release starts the shut-down; on_shutdown_complete follows once every
// connection is answered, given back and shut down.
void zyl_http_connection_manager_release(struct zyl_http_connection_manager* manager);
// The callback may run before this returns, or later on the connection's loop thread.
void zyl_http_connection_manager_acquire_connection(struct zyl_http_connection_manager* manager,
                                                    zyl_http_connection_manager_on_connection_setup_fn* callback,
                                                    void* user_data);
// -1 with ZYL_ERROR_HTTP_CONNECTION_MANAGER_VENDED_CONNECTION_UNDERFLOW for a connection that is
// not out with a user of this manager.
int zyl_http_connection_manager_release_connection(struct zyl_http_connection_manager* manager,
                                                   struct zyl_http_connection* connection);

// Null restores the default table; managers made afterwards use the one in force.
void zyl_http_connection_manager_set_system_vtable(const struct zyl_http_connection_manager_system_vtable* vtable);
const struct zyl_http_connection_manager_system_vtable* zyl_http_connection_manager_get_default_system_vtable(void);

ZYL_EXTERN_C_END
