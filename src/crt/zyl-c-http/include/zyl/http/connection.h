#pragma once
// What every HTTP connection shares: the base record at the start of HTTP/1.1 and HTTP/2
// connections, its operation table (channel-handler operations first), and the generic
// operations on it: references, stream ids, close and queries.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <zyl/common/c_linkage.h>
#include <zyl/http/http.h>
#include <zyl/io/channel.h>

struct zyl_allocator;
struct zyl_http_connection;
struct zyl_http_message;
struct zyl_http_make_request_options;
struct zyl_http_stream;

typedef int(zyl_http_proxy_request_transform_fn)(struct zyl_http_message* request, void* user_data);

struct zyl_http_connection_vtable {
  struct zyl_channel_handler_vtable channel_handler_vtable;
  int (*on_channel_handler_installed)(struct zyl_channel_handler* handler, struct zyl_channel_slot* slot);
  struct zyl_http_stream* (*make_request)(struct zyl_http_connection* connection,
                                          const struct zyl_http_make_request_options* options);
  struct zyl_http_stream* (*new_server_request_handler_stream)(const void* options);
  int (*stream_send_response)(struct zyl_http_stream* stream, struct zyl_http_message* response);
  void (*close)(struct zyl_http_connection* connection);
  void (*stop_new_requests)(struct zyl_http_connection* connection);
  bool (*is_open)(const struct zyl_http_connection* connection);
  bool (*new_requests_allowed)(const struct zyl_http_connection* connection);
  // The HTTP/2-only operations (connection window, settings, ping, goaway) join with that
  // connection.
};

struct zyl_http_connection_client_data {
  uint64_t response_first_byte_timeout_ms;
};

struct zyl_http_connection {
  const struct zyl_http_connection_vtable* vtable;
  struct zyl_channel_handler channel_handler;
  struct zyl_channel_slot* channel_slot;
  struct zyl_allocator* alloc;
  enum zyl_http_version http_version;
  zyl_http_proxy_request_transform_fn* proxy_request_transform;
  void* user_data;
  uint64_t refcount;  // changed only atomically
  uint32_t next_stream_id;  // a client starts at 1, a server at 2
  union {
    struct zyl_http_connection_client_data client;
    void* server;
  } client_or_server_data;
  struct zyl_http_connection_client_data* client_data;
  void* server_data;
};

ZYL_EXTERN_C_BEGIN

void zyl_http_connection_acquire(struct zyl_http_connection* connection);
// Null is ignored. The last reference shuts the channel down and lets go of its hold; the record
// goes with the channel. Releasing more than was acquired stops the process.
void zyl_http_connection_release(struct zyl_http_connection* connection);

// The next id, then 2 more; 0 and ZYL_ERROR_HTTP_STREAM_IDS_EXHAUSTED past 2^31 - 1.
uint32_t zyl_http_connection_get_next_stream_id(struct zyl_http_connection* connection);

void zyl_http_connection_close(struct zyl_http_connection* connection);
bool zyl_http_connection_is_open(const struct zyl_http_connection* connection);
bool zyl_http_connection_new_requests_allowed(const struct zyl_http_connection* connection);
enum zyl_http_version zyl_http_connection_get_version(const struct zyl_http_connection* connection);
bool zyl_http_connection_is_client(const struct zyl_http_connection* connection);
struct zyl_channel* zyl_http_connection_get_channel(struct zyl_http_connection* connection);

ZYL_EXTERN_C_END
