#pragma once
// Non-blocking sockets on an event loop: TCP over IPv4 and IPv6, UDP, and local-domain stream
// sockets (AF_UNIX; the endpoint address is the socket's path). Every operation but init,
// clean-up and the cross-thread forms of close and stop-accept runs on the socket's loop thread,
// and every callback arrives there.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>
#include <zyl/io/io.h>

struct zyl_allocator;
struct zyl_event_loop;
struct zyl_channel_handler;
struct zyl_socket;

enum zyl_socket_domain {
  ZYL_SOCKET_IPV4 = 0,
  ZYL_SOCKET_IPV6 = 1,
  ZYL_SOCKET_LOCAL = 2,
  ZYL_SOCKET_VSOCK = 3,
};

enum zyl_socket_type {
  ZYL_SOCKET_STREAM = 0,
  ZYL_SOCKET_DGRAM = 1,
};

struct zyl_socket_options {
  enum zyl_socket_type type;
  enum zyl_socket_domain domain;
  uint32_t connect_timeout_ms;
  uint16_t keep_alive_interval_sec;
  uint16_t keep_alive_timeout_sec;
  uint16_t keep_alive_max_failed_probes;
  bool keepalive;
};

#define ZYL_ADDRESS_MAX_LEN 256

struct zyl_socket_endpoint {
  char address[ZYL_ADDRESS_MAX_LEN];
  uint16_t port;
};

enum zyl_socket_state {
  ZYL_SOCKET_INIT = 0x001,
  ZYL_SOCKET_CONNECTING = 0x002,
  ZYL_SOCKET_CONNECTED_READ = 0x004,
  ZYL_SOCKET_CONNECTED_WRITE = 0x008,
  ZYL_SOCKET_CONNECTED_WAITING_ON_READABLE = 0x010,
  ZYL_SOCKET_BOUND = 0x020,
  ZYL_SOCKET_LISTENING = 0x040,
  ZYL_SOCKET_TIMEDOUT = 0x080,
  ZYL_SOCKET_CLOSED = 0x100,
  ZYL_SOCKET_ERRORED = 0x200,
};

typedef void(zyl_socket_on_connection_result_fn)(struct zyl_socket* socket, int error_code,
                                                 void* user_data);
// The new socket (null on failure) belongs to the callee; it has no loop until it is assigned one.
typedef void(zyl_socket_on_accept_result_fn)(struct zyl_socket* socket, int error_code,
                                             struct zyl_socket* new_socket, void* user_data);
// `socket` is null when the socket was closed before the write completed.
typedef void(zyl_socket_on_write_completed_fn)(struct zyl_socket* socket, int error_code,
                                               size_t bytes_written, void* user_data);
typedef void(zyl_socket_on_readable_fn)(struct zyl_socket* socket, int error_code, void* user_data);

struct zyl_socket {
  struct zyl_allocator* allocator;
  struct zyl_socket_endpoint local_endpoint;
  struct zyl_socket_endpoint remote_endpoint;
  struct zyl_socket_options options;
  struct zyl_io_handle io_handle;  // fd -1 when there is none
  struct zyl_event_loop* event_loop;
  struct zyl_channel_handler* handler;
  int state;
  zyl_socket_on_readable_fn* readable_fn;
  void* readable_user_data;
  zyl_socket_on_connection_result_fn* connection_result_fn;
  zyl_socket_on_accept_result_fn* accept_result_fn;
  void* connect_accept_user_data;
  void* impl;
};

ZYL_EXTERN_C_BEGIN

// A local-domain datagram socket and the VSOCK domain are refused (ZYL_IO_SOCKET_INVALID_OPTIONS).
int zyl_socket_init(struct zyl_socket* socket, struct zyl_allocator* alloc,
                    const struct zyl_socket_options* options);
// Closes first; pending writes then complete with ZYL_IO_SOCKET_CLOSED. An accepted socket was
// allocated with the listener's allocator: clean it up, then release it through that allocator.
void zyl_socket_clean_up(struct zyl_socket* socket);

// The connect fails with ZYL_IO_SOCKET_TIMEOUT when it has not completed within the options'
// connect timeout.
int zyl_socket_connect(struct zyl_socket* socket, const struct zyl_socket_endpoint* remote_endpoint,
                       struct zyl_event_loop* event_loop,
                       zyl_socket_on_connection_result_fn* on_connection_result, void* user_data);
int zyl_socket_bind(struct zyl_socket* socket, const struct zyl_socket_endpoint* local_endpoint);
int zyl_socket_listen(struct zyl_socket* socket, int backlog_size);
int zyl_socket_start_accept(struct zyl_socket* socket, struct zyl_event_loop* accept_loop,
                            zyl_socket_on_accept_result_fn* on_accept_result, void* user_data);
// From another thread it waits until the loop has stopped accepting.
int zyl_socket_stop_accept(struct zyl_socket* socket);
// From another thread only a listening socket may be closed (the call waits for its loop); any
// other socket fails with ZYL_IO_SOCKET_ILLEGAL_OPERATION_FOR_STATE. Pending writes complete once
// with ZYL_IO_SOCKET_CLOSED and no socket.
int zyl_socket_close(struct zyl_socket* socket);

// Options must keep the socket's domain and type.
int zyl_socket_set_options(struct zyl_socket* socket, const struct zyl_socket_options* options);
int zyl_socket_assign_to_event_loop(struct zyl_socket* socket, struct zyl_event_loop* event_loop);
struct zyl_event_loop* zyl_socket_get_event_loop(struct zyl_socket* socket);

int zyl_socket_subscribe_to_readable_events(struct zyl_socket* socket,
                                            zyl_socket_on_readable_fn* on_readable, void* user_data);
// Appends to the buffer's free space, never past its capacity; ZYL_IO_READ_WOULD_BLOCK when
// nothing is there, ZYL_IO_SOCKET_CLOSED when the peer closed.
int zyl_socket_read(struct zyl_socket* socket, struct zyl_byte_buf* buffer, size_t* amount_read);
// The bytes must stay alive until the completion, which always comes from the loop, never from
// inside this call.
int zyl_socket_write(struct zyl_socket* socket, const struct zyl_byte_cursor* cursor,
                     zyl_socket_on_write_completed_fn* written_fn, void* user_data);
bool zyl_socket_is_open(struct zyl_socket* socket);

ZYL_EXTERN_C_END
