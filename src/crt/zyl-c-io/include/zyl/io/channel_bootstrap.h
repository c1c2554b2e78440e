#pragma once
// The client bootstrap: an event-loop group and a host resolver that together open client
// channels. A channel request resolves the host, tries every address at once and keeps the first
// socket that connects, then builds [socket handler | TLS handler | ALPN handler] as asked. The
// setup callback runs exactly once; a channel whose setup failed gets no shutdown callback.

#include <stdbool.h>
#include <stdint.h>

#include <zyl/common/c_linkage.h>
#include <zyl/common/ref_count.h>
#include <zyl/io/channel.h>
#include <zyl/io/host_resolver.h>
#include <zyl/io/socket.h>
#include <zyl/io/tls_channel_handler.h>

struct zyl_allocator;
struct zyl_client_bootstrap;

typedef void(zyl_client_bootstrap_on_channel_event_fn)(struct zyl_client_bootstrap* bootstrap,
                                                       int error_code, struct zyl_channel* channel,
                                                       void* user_data);
typedef void(zyl_client_bootstrap_shutdown_complete_fn)(void* user_data);

struct zyl_client_bootstrap {
  struct zyl_allocator* allocator;
  struct zyl_event_loop_group* event_loop_group;
  struct zyl_host_resolver* host_resolver;
  struct zyl_host_resolution_config host_resolver_config;
  // When set, TLS channels get an ALPN handler that calls it.
  zyl_tls_on_protocol_negotiated* on_protocol_negotiated;
  struct zyl_ref_count ref_count;
  zyl_client_bootstrap_shutdown_complete_fn* on_shutdown_complete;
  void* user_data;
};

struct zyl_client_bootstrap_options {
  struct zyl_event_loop_group* event_loop_group;
  struct zyl_host_resolver* host_resolver;
  const struct zyl_host_resolution_config* host_resolution_config;  // null: the default
  zyl_client_bootstrap_shutdown_complete_fn* on_shutdown_complete;
  void* user_data;
};

struct zyl_socket_channel_bootstrap_options {
  struct zyl_client_bootstrap* bootstrap;
  const char* host_name;
  uint32_t port;  // the low 16 bits
  const struct zyl_socket_options* socket_options;
  const struct zyl_tls_connection_options* tls_options;  // stream sockets only
  zyl_client_bootstrap_on_channel_event_fn* creation_callback;  // optional
  zyl_client_bootstrap_on_channel_event_fn* setup_callback;
  zyl_client_bootstrap_on_channel_event_fn* shutdown_callback;
  bool enable_read_back_pressure;
  void* user_data;
  struct zyl_event_loop* requested_event_loop;  // must be one of the bootstrap's group
  const struct zyl_host_resolution_config* host_resolution_override_config;
};

ZYL_EXTERN_C_BEGIN

struct zyl_client_bootstrap* zyl_client_bootstrap_new(struct zyl_allocator* allocator,
                                                      const struct zyl_client_bootstrap_options* options);
struct zyl_client_bootstrap* zyl_client_bootstrap_acquire(struct zyl_client_bootstrap* bootstrap);
// The last release lets the group and resolver go, then calls the shutdown-complete callback.
// Requests under way hold the bootstrap until they end.
void zyl_client_bootstrap_release(struct zyl_client_bootstrap* bootstrap);

// 0: under way, the outcome arrives through the setup callback. -1: refused at once, with no
// callback.
int zyl_client_bootstrap_new_socket_channel(struct zyl_socket_channel_bootstrap_options* options);

ZYL_EXTERN_C_END
