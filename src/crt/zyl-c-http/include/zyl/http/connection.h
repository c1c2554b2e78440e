#pragma once
// What every HTTP connection shares: the base record at the start of HTTP/1.1 and HTTP/2
// connections, its operation table (channel-handler operations first), the generic operations on
// it (references, stream ids, close and queries), and the client connect path: options, the
// socket channel through the bootstrap, and the version from ALPN, a caller's map or prior
// knowledge.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <zyl/common/c_linkage.h>
#include <zyl/common/hash_table.h>
#include <zyl/http/h2_frames.h>
#include <zyl/http/http.h>
#include <zyl/io/channel.h>

struct zyl_allocator;
struct zyl_client_bootstrap;
struct zyl_event_loop;
struct zyl_host_resolution_config;
struct zyl_http_connection;
struct zyl_http_message;
struct zyl_http_make_request_options;
struct zyl_http_request_handler_options;
struct zyl_http_stream;
struct zyl_socket_options;
struct zyl_tls_connection_options;
struct zyl_http_proxy_options;

typedef int(zyl_http_proxy_request_transform_fn)(struct zyl_http_message* request, void* user_data);

typedef void(zyl_http2_on_change_settings_complete_fn)(struct zyl_http_connection* connection, int error_code,
                                                       void* user_data);
typedef void(zyl_http2_on_goaway_received_fn)(struct zyl_http_connection* connection, uint32_t last_stream_id,
                                              uint32_t http2_error_code, struct zyl_byte_cursor debug_data,
                                              void* user_data);
typedef void(zyl_http2_on_remote_settings_change_fn)(struct zyl_http_connection* connection,
                                                     const struct zyl_http2_setting* settings_array,
                                                     size_t num_settings, void* user_data);
// The round-trip time in nanoseconds; 0 on failure.
typedef void(zyl_http2_on_ping_complete_fn)(struct zyl_http_connection* connection, uint64_t round_trip_time_ns,
                                            int error_code, void* user_data);

struct zyl_http_connection_vtable {
  struct zyl_channel_handler_vtable channel_handler_vtable;
  int (*on_channel_handler_installed)(struct zyl_channel_handler* handler, struct zyl_channel_slot* slot);
  struct zyl_http_stream* (*make_request)(struct zyl_http_connection* connection,
                                          const struct zyl_http_make_request_options* options);
  struct zyl_http_stream* (*new_server_request_handler_stream)(
      const struct zyl_http_request_handler_options* options);
  int (*stream_send_response)(struct zyl_http_stream* stream, struct zyl_http_message* response);
  void (*close)(struct zyl_http_connection* connection);
  void (*stop_new_requests)(struct zyl_http_connection* connection);
  bool (*is_open)(const struct zyl_http_connection* connection);
  bool (*new_requests_allowed)(const struct zyl_http_connection* connection);
  // HTTP/2 only; null on HTTP/1.1.
  void (*update_window)(struct zyl_http_connection* connection, uint32_t increment_size);
  int (*change_settings)(struct zyl_http_connection* connection, const struct zyl_http2_setting* settings_array,
                         size_t num_settings, zyl_http2_on_change_settings_complete_fn* on_completed,
                         void* user_data);
  int (*send_ping)(struct zyl_http_connection* connection, const struct zyl_byte_cursor* optional_opaque_data,
                   zyl_http2_on_ping_complete_fn* on_completed, void* user_data);
  void (*send_goaway)(struct zyl_http_connection* connection, uint32_t http2_error, bool allow_more_streams,
                      const struct zyl_byte_cursor* optional_debug_data);
  int (*get_sent_goaway)(struct zyl_http_connection* connection, uint32_t* out_http2_error,
                         uint32_t* out_last_stream_id);
  int (*get_received_goaway)(struct zyl_http_connection* connection, uint32_t* out_http2_error,
                             uint32_t* out_last_stream_id);
  void (*get_local_settings)(const struct zyl_http_connection* connection,
                             struct zyl_http2_setting out_settings[6]);
  void (*get_remote_settings)(const struct zyl_http_connection* connection,
                              struct zyl_http2_setting out_settings[6]);
};

struct zyl_http_connection_client_data {
  uint64_t response_first_byte_timeout_ms;
};

// Must make the request-handler stream (zyl_http_stream_new_server_request_handler) and return
// it, or return null to refuse the request, which closes the connection.
typedef struct zyl_http_stream*(zyl_http_on_incoming_request_fn)(struct zyl_http_connection* connection,
                                                                  void* user_data);

struct zyl_http_connection_server_data {
  zyl_http_on_incoming_request_fn* on_incoming_request;
};

struct zyl_http_connection {
  const struct zyl_http_connection_vtable* vtable;
  struct zyl_channel_handler channel_handler;
  struct zyl_channel_slot* channel_slot;
  struct zyl_allocator* alloc;
  enum zyl_http_version http_version;
  zyl_http_proxy_request_transform_fn* proxy_request_transform;
  void* user_data;
  // Both changed only atomically. Every reference, the streams' among them: the last one lets go
  // of the channel's hold. The holders' references (all but the streams'): the last one shuts the
  // connection down, so streams never keep a connection open that nobody else holds.
  uint64_t refcount;
  uint64_t holder_refcount;
  uint32_t next_stream_id;  // a client starts at 1, a server at 2
  union {
    struct zyl_http_connection_client_data client;
    struct zyl_http_connection_server_data server;
  } client_or_server_data;
  struct zyl_http_connection_client_data* client_data;
  struct zyl_http_connection_server_data* server_data;
};

struct zyl_http1_connection_options {
  uint64_t read_buffer_capacity;  // 0: derived from the window (manual window management only)
};

// The HTTP/2 options of a connect (the settings record is in h2_frames.h).
struct zyl_h2_connection_options {
  const struct zyl_http2_setting* initial_settings;
  size_t num_initial_settings;
  zyl_http2_on_change_settings_complete_fn* on_initial_settings_acked;
  size_t closed_stream_memory_size;
  zyl_http2_on_goaway_received_fn* on_peer_goaway;
  zyl_http2_on_remote_settings_change_fn* on_peer_settings_changed;
  bool manual_connection_window;
};

enum zyl_http_proxy_connection_type {
  ZYL_HTTP_PROXY_CONNECTION_LEGACY = 0,
  ZYL_HTTP_PROXY_CONNECTION_FORWARD = 1,
  ZYL_HTTP_PROXY_CONNECTION_TUNNEL = 2,
};
enum zyl_http_proxy_env_var_type {
  ZYL_HTTP_PROXY_ENV_VAR_DISABLE = 0,
  ZYL_HTTP_PROXY_ENV_VAR_ENABLE = 1,
};
struct zyl_http_proxy_env_settings {
  enum zyl_http_proxy_env_var_type env_var_type;
  enum zyl_http_proxy_connection_type connection_type;
  const struct zyl_tls_connection_options* tls_options;
};

// The health monitor's settings (zyl/http/connection_monitor.h).
typedef void(zyl_http_statistics_observer_fn)(struct zyl_channel* channel, const struct zyl_array_list* stats_list,
                                              void* user_data);
struct zyl_http_connection_monitoring_options {
  uint64_t minimum_bytes_per_second;
  uint32_t failure_interval_seconds;
  zyl_http_statistics_observer_fn* statistics_observer;
  void* statistics_observer_user_data;
};

typedef void(zyl_http_on_client_connection_setup_fn)(struct zyl_http_connection* connection, int error_code,
                                                     void* user_data);
typedef void(zyl_http_on_client_connection_shutdown_fn)(struct zyl_http_connection* connection, int error_code,
                                                        void* user_data);

// Keys are `struct zyl_string*` protocol names, values `enum zyl_http_version` held in the slot.
struct zyl_http_client_connection_options {
  size_t self_size;
  struct zyl_allocator* allocator;
  struct zyl_client_bootstrap* bootstrap;
  struct zyl_byte_cursor host;
  uint32_t port;
  const struct zyl_socket_options* socket_options;
  const struct zyl_tls_connection_options* tls_options;  // null: plain TCP
  const struct zyl_http_proxy_options* proxy_options;
  const struct zyl_http_proxy_env_settings* proxy_env_settings;
  const struct zyl_http_connection_monitoring_options* monitoring_options;
  uint64_t response_first_byte_timeout_ms;
  bool manual_window_management;
  size_t initial_window_size;
  void* user_data;
  zyl_http_on_client_connection_setup_fn* on_setup;        // required; once per accepted request
  zyl_http_on_client_connection_shutdown_fn* on_shutdown;  // only after a successful setup
  bool http2_prior_knowledge;
  struct zyl_hash_table* alpn_map;
  const struct zyl_http1_connection_options* http1_options;
  const struct zyl_h2_connection_options* http2_options;
  struct zyl_event_loop* pinned_event_loop;
  const struct zyl_host_resolution_config* host_resolution_settings;
};

struct zyl_socket_channel_bootstrap_options;
// The operations the connect path reaches the system through; tests replace them.
struct zyl_http_connection_system_vtable {
  int (*new_socket_channel)(struct zyl_socket_channel_bootstrap_options* options);
};

ZYL_EXTERN_C_BEGIN

// 0: the outcome arrives through `on_setup`, exactly once. -1: refused, nothing allocated, no
// callback.
int zyl_http_client_connect(const struct zyl_http_client_connection_options* options);
int zyl_http_client_connect_internal(const struct zyl_http_client_connection_options* options,
                                     zyl_http_proxy_request_transform_fn* proxy_request_transform);
// A null source (or one without a table) gives a zeroed destination.
int zyl_http_alpn_map_init_copy(struct zyl_allocator* allocator, struct zyl_hash_table* dest,
                                struct zyl_hash_table* src);
// An empty map with room for 5 names, owning its keys.
int zyl_http_alpn_map_init(struct zyl_allocator* allocator, struct zyl_hash_table* map);
// Puts the HTTP connection in a new last slot of a channel whose setup has finished.
struct zyl_http_connection* zyl_http_connection_new_channel_handler(
    struct zyl_channel* channel, bool is_server, bool is_using_tls, bool manual_window_management,
    bool prior_knowledge_http2, size_t initial_window_size, const struct zyl_hash_table* alpn_map,
    const struct zyl_http1_connection_options* http1_options,
    const struct zyl_h2_connection_options* http2_options, void* connection_user_data);
// Null restores the default table.
void zyl_http_connection_set_system_vtable(const struct zyl_http_connection_system_vtable* system_vtable);

// Server side: set before the first byte can arrive (on the channel's thread, right after the
// handler was installed).
void zyl_http_connection_configure_server(struct zyl_http_connection* connection,
                                          zyl_http_on_incoming_request_fn* on_incoming_request,
                                          void* connection_user_data);

void zyl_http_connection_acquire(struct zyl_http_connection* connection);
// Null is ignored. The last holder's reference shuts the channel down (streams still open complete
// with the shut-down's error); the last reference of all lets go of the channel's hold, and the
// record goes with the channel. Releasing more than was acquired stops the process.
void zyl_http_connection_release(struct zyl_http_connection* connection);
// A stream's reference: keeps the record, not the connection open.
void zyl_http_connection_acquire_for_stream(struct zyl_http_connection* connection);
void zyl_http_connection_release_for_stream(struct zyl_http_connection* connection);

// The next id, then 2 more; 0 and ZYL_ERROR_HTTP_STREAM_IDS_EXHAUSTED past 2^31 - 1.
uint32_t zyl_http_connection_get_next_stream_id(struct zyl_http_connection* connection);

void zyl_http_connection_close(struct zyl_http_connection* connection);
bool zyl_http_connection_is_open(const struct zyl_http_connection* connection);
bool zyl_http_connection_new_requests_allowed(const struct zyl_http_connection* connection);
enum zyl_http_version zyl_http_connection_get_version(const struct zyl_http_connection* connection);
bool zyl_http_connection_is_client(const struct zyl_http_connection* connection);
struct zyl_channel* zyl_http_connection_get_channel(struct zyl_http_connection* connection);

// HTTP/2 connections only (any thread). The window grows only with manual connection window
// management; settings take effect when the peer acknowledges them.
void zyl_http2_connection_update_window(struct zyl_http_connection* connection, uint32_t increment_size);
int zyl_http2_connection_change_settings(struct zyl_http_connection* connection,
                                         const struct zyl_http2_setting* settings_array, size_t num_settings,
                                         zyl_http2_on_change_settings_complete_fn* on_completed, void* user_data);
// Opaque data, when given, is 8 bytes.
int zyl_http2_connection_ping(struct zyl_http_connection* connection, const struct zyl_byte_cursor* optional_opaque_data,
                              zyl_http2_on_ping_complete_fn* on_completed, void* user_data);
void zyl_http2_connection_send_goaway(struct zyl_http_connection* connection, uint32_t http2_error,
                                      bool allow_more_streams, const struct zyl_byte_cursor* optional_debug_data);
// ZYL_ERROR_INVALID_STATE while none was sent (received).
int zyl_http2_connection_get_sent_goaway(struct zyl_http_connection* connection, uint32_t* out_http2_error,
                                         uint32_t* out_last_stream_id);
int zyl_http2_connection_get_received_goaway(struct zyl_http_connection* connection, uint32_t* out_http2_error,
                                             uint32_t* out_last_stream_id);
// Ids 1 to 6 in order; the local ones are those the peer acknowledged.
void zyl_http2_connection_get_local_settings(const struct zyl_http_connection* connection,
                                             struct zyl_http2_setting out_settings[6]);
void zyl_http2_connection_get_remote_settings(const struct zyl_http_connection* connection,
                                              struct zyl_http2_setting out_settings[6]);

ZYL_EXTERN_C_END
