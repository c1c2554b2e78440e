#pragma once
// The channel handler in the first slot of a socket channel: socket readiness becomes read
// messages sent to the right, never more per loop tick than its maximum read size nor more than
// the downstream read window; write messages from the right become socket writes. Shut-down
// closes the socket.

#include <stddef.h>

#include <zyl/common/c_linkage.h>
#include <zyl/io/channel.h>

struct zyl_allocator;
struct zyl_socket;

ZYL_EXTERN_C_BEGIN

// Subscribes to the socket's readable events; the socket stays the caller's (clean it up after
// the channel is gone).
struct zyl_channel_handler* zyl_socket_handler_new(struct zyl_allocator* allocator,
                                                   struct zyl_socket* socket,
                                                   struct zyl_channel_slot* slot,
                                                   size_t max_read_size);

ZYL_EXTERN_C_END
