/*
 * Manages a connection's lifetime with two counters and forwards the remaining calls to the
 * version-specific vtable. An outside holder counts in both counters, a stream only in the general
 * one. When the last holder leaves, the channel starts shutting down; when the general count
 * reaches zero, the hold on the channel is released.
 */
#include <zyl/http/connection.h>

#include <zyl/common/error.h>
#include <zyl/common/fatal_assert.h>
#include <zyl/common/logging.h>

// Takes both counts, and the matching release drops both. Relaxed order is enough because a caller
// must already have a valid reference to add another.
void zyl_http_connection_acquire(zyl_http_connection* connection) {
  __atomic_fetch_add(&connection->holder_refcount, 1, __ATOMIC_RELAXED);
  __atomic_fetch_add(&connection->refcount, 1, __ATOMIC_RELAXED);
}

// A stream keeps the connection's memory in use but does not count as a reason to keep the channel
// open.
void zyl_http_connection_acquire_for_stream(zyl_http_connection* connection) {
  __atomic_fetch_add(&connection->refcount, 1, __ATOMIC_RELAXED);
}

void zyl_http_connection_release_for_stream(zyl_http_connection* connection) {
  // The returned value is the count before the subtraction, so 1 means this was the last
  // reference. Acquire-release order makes earlier writes by other releasing threads visible to
  // that last one.
  const uint64_t before = __atomic_fetch_sub(&connection->refcount, 1, __ATOMIC_ACQ_REL);
  ZYL_FATAL_ASSERT_TEXT(before != 0, "HTTP connection released more often than acquired");
  if (before == 1) {
    ZYL_LOGF_TRACE(ZYL_LS_HTTP_CONNECTION,
                   "id=%p: Last reference released, letting go of the channel.",
                   static_cast<void*>(connection));
    zyl_channel_release_hold(zyl_http_connection_get_channel(connection));
  }
}

void zyl_http_connection_release(zyl_http_connection* connection) {
  if (connection == nullptr) {
    return;
  }
  // With one holder and two streams the counts are 1 and 3. The release makes the first 0 and
  // shuts the channel down, then makes the second 2, so the hold stays until both streams are
  // released.
  const uint64_t before = __atomic_fetch_sub(&connection->holder_refcount, 1, __ATOMIC_ACQ_REL);
  ZYL_FATAL_ASSERT_TEXT(before != 0, "HTTP connection released more often than acquired");
  if (before > 1) {
    ZYL_LOGF_TRACE(ZYL_LS_HTTP_CONNECTION, "id=%p: Connection refcount released, %zu remaining.",
                   static_cast<void*>(connection), static_cast<size_t>(before - 1));
  } else {
    // Streams still open would otherwise keep the socket until the peer closes it.
    ZYL_LOGF_TRACE(ZYL_LS_HTTP_CONNECTION,
                   "id=%p: Final connection refcount released, shut down if necessary.",
                   static_cast<void*>(connection));
    zyl_channel_shutdown(zyl_http_connection_get_channel(connection), 0);
  }
  // Has to come last: dropping the general count may let go of the channel, which the shutdown
  // above still needs.
  zyl_http_connection_release_for_stream(connection);
}

uint32_t zyl_http_connection_get_next_stream_id(zyl_http_connection* connection) {
  const uint32_t id = connection->next_stream_id;
  // Stream ids have 31 bits. A client counting 1, 3, 5 may still use 2147483647; the next value,
  // 2147483649, is refused. The counter is not advanced on failure, so later calls fail as well,
  // and 0 is free to signal the error.
  if (id > 0x7FFFFFFFu) {
    ZYL_LOGF_INFO(ZYL_LS_HTTP_CONNECTION, "id=%p: All available stream ids are gone",
                  static_cast<void*>(connection));
    zyl_raise_error(ZYL_ERROR_HTTP_STREAM_IDS_EXHAUSTED);
    return 0;
  }
  // Steps by two because each side of an HTTP/2 connection uses only odd or only even ids; the
  // starting value decides which.
  connection->next_stream_id += 2;
  return id;
}

void zyl_http_connection_close(zyl_http_connection* connection) { connection->vtable->close(connection); }

bool zyl_http_connection_is_open(const zyl_http_connection* connection) {
  return connection->vtable->is_open(connection);
}

bool zyl_http_connection_new_requests_allowed(const zyl_http_connection* connection) {
  return connection->vtable->new_requests_allowed(connection);
}

enum zyl_http_version zyl_http_connection_get_version(const zyl_http_connection* connection) {
  return connection->http_version;
}

bool zyl_http_connection_is_client(const zyl_http_connection* connection) {
  return connection->client_data != nullptr;
}

// Needs the handler to be installed in a slot, since it reads the channel through that slot.
zyl_channel* zyl_http_connection_get_channel(zyl_http_connection* connection) {
  return connection->channel_slot->channel;
}
