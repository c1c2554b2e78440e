/*
 * Lets any thread act on a connection whose real work happens on its channel's thread. A call
 * builds its frame or record, puts it in a synced_data list under the lock if the connection is
 * still open, and schedules one cross-thread task to fetch it. The read-back functions copy from
 * synced_data under the same lock. Shut-down runs in two steps: the read direction sends the final
 * GOAWAY, and the write direction waits for it to be written if need be, then fails whatever is
 * still pending. The last functions forward public calls through the connection's vtable.
 */
#include <cstring>

#include <initializer_list>

#include <zyl/common/allocator.h>
#include <zyl/common/clock.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>

#include "h2_connection.h"

// The operations the owner of an HTTP/2 connection calls from any thread (state, close, window,
// settings, PING, GOAWAY and their read-back) and the connection's shut-down in both directions
// with its final GOAWAY.

#define H2U_LOGF(level, connection, text, ...) \
  ZYL_LOGF_##level(ZYL_LS_HTTP_CONNECTION, "id=%p: " text, static_cast<void*>(connection), __VA_ARGS__)
#define H2U_LOG(level, connection, text) \
  ZYL_LOGF_##level(ZYL_LS_HTTP_CONNECTION, "id=%p: %s", static_cast<void*>(connection), text)

namespace {

// The cast relies on `base` being at the very start of zyl_h2_connection. Constness is dropped
// because even the read-only queries have to take the lock, which changes the object.
zyl_h2_connection* H2UserConnection(const zyl_http_connection* base) {
  return reinterpret_cast<zyl_h2_connection*>(const_cast<zyl_http_connection*>(base));
}

// There is one task object per connection, so it must not be scheduled again while it is waiting.
// Callers read the old flag and set it to true under the lock; only the one that found it false
// schedules, and whatever the others added is picked up by the same run.
void H2UserScheduleCrossThreadWork(zyl_h2_connection* connection, bool was_scheduled) {
  if (!was_scheduled) {
    H2U_LOG(TRACE, connection, "Scheduling cross-thread work task");
    zyl_channel_schedule_task_now(zyl_h2_connection_channel(connection), &connection->cross_thread_task);
  }
}

// Marks the connection closed before asking the channel to shut down, so other threads are turned
// away at once instead of queueing work that would soon be failed. The lock is released first, as
// the shut-down handler takes it too.
void H2UserCloseWith(zyl_h2_connection* connection, int error) {
  zyl_h2_connection_lock(connection);
  connection->synced_data.new_stream_error = ZYL_ERROR_HTTP_CONNECTION_CLOSED;
  connection->synced_data.open = false;
  zyl_h2_connection_unlock(connection);
  H2U_LOGF(INFO, connection, "Shutting down connection with error code %d (%s).", error, zyl_error_name(error));
  zyl_channel_shutdown(zyl_h2_connection_channel(connection), error);
}

// Each entry is unlinked, told of the closing and then released, so its callback is called once.
// Both the entries still waiting to be sent and those waiting for an ACK come through here.
void H2FailPendingSettings(zyl_h2_connection* connection, zyl_list* list) {
  while (!zyl_list_empty(list)) {
    auto* pending = ZYL_CONTAINER_OF(zyl_list_front(list), zyl_h2_pending_settings, node);
    zyl_list_remove(&pending->node);
    if (pending->on_completed != nullptr) {
      pending->on_completed(&connection->base, ZYL_ERROR_HTTP_CONNECTION_CLOSED, pending->user_data);
    }
    zyl_mem_release(connection->base.alloc, pending);
  }
}

// Works like H2FailPendingSettings; the round-trip time handed over is 0 and means nothing beside
// the error code.
void H2FailPendingPings(zyl_h2_connection* connection, zyl_list* list) {
  while (!zyl_list_empty(list)) {
    auto* ping = ZYL_CONTAINER_OF(zyl_list_front(list), zyl_h2_pending_ping, node);
    zyl_list_remove(&ping->node);
    if (ping->on_completed != nullptr) {
      ping->on_completed(&connection->base, 0, ZYL_ERROR_HTTP_CONNECTION_CLOSED, ping->user_data);
    }
    zyl_mem_release(connection->base.alloc, ping);
  }
}

// Both values are read under one lock, so the id and the error code belong to the same GOAWAY. The
// sentinel in the id marks that there has been none yet; the call then fails with
// ZYL_ERROR_INVALID_STATE and leaves the outputs untouched.
int H2ReadGoaway(zyl_h2_connection* connection, bool sent, uint32_t* out_http2_error, uint32_t* out_last_stream_id) {
  zyl_h2_connection_lock(connection);
  const uint32_t last_id =
      sent ? connection->synced_data.sent_goaway_last_id : connection->synced_data.received_goaway_last_id;
  const uint32_t error = sent ? connection->synced_data.sent_goaway_error : connection->synced_data.received_goaway_error;
  zyl_h2_connection_unlock(connection);
  if (last_id == ZYL_H2_NO_GOAWAY_SENTINEL) {
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION, "%s",
                   sent ? "No GOAWAY has been sent so far." : "No GOAWAY has been received so far.");
    return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
  }
  *out_http2_error = error;
  *out_last_stream_id = last_id;
  return 0;
}

// Takes a copy under the lock and builds the result from it afterwards, so the lock is held just
// for the memcpy and the six settings come from the same moment.
void H2CopySettings(const zyl_http_connection* base, zyl_http2_setting out_settings[6], bool local) {
  zyl_h2_connection* connection = H2UserConnection(base);
  uint32_t values[ZYL_H2_SETTINGS_COUNT];
  zyl_h2_connection_lock(connection);
  std::memcpy(values, local ? connection->synced_data.shared_local_settings : connection->synced_data.shared_peer_settings,
              sizeof(values));
  zyl_h2_connection_unlock(connection);
  for (uint32_t id = ZYL_HTTP2_SETTINGS_BEGIN_RANGE; id < ZYL_HTTP2_SETTINGS_END_RANGE; ++id) {
    // Setting ids start at 1, so `values` is indexed by the id itself and the result by one less:
    // setting 4 ends up in slot 3.
    out_settings[id - 1] = {id, values[id]};
  }
}

}  // namespace

// Error 0 marks a wanted close; the read shut-down turns it into a GOAWAY with
// ZYL_HTTP2_ERR_NO_ERROR.
void zyl_h2_connection_close(zyl_http_connection* base) { H2UserCloseWith(H2UserConnection(base), 0); }

void zyl_h2_connection_stop_new_requests(zyl_http_connection* base) {
  zyl_h2_connection* connection = H2UserConnection(base);
  zyl_h2_connection_lock(connection);
  // An earlier reason, such as a received GOAWAY, is kept because it tells callers more. `open` is
  // left alone, so running streams go on and PING or SETTINGS can still be sent.
  if (connection->synced_data.new_stream_error == 0) {
    connection->synced_data.new_stream_error = ZYL_ERROR_HTTP_CONNECTION_CLOSED;
  }
  zyl_h2_connection_unlock(connection);
}

// The answer is a snapshot and may be out of date once the lock is released. Operations that
// depend on it check `open` again in the locked step that queues their work.
bool zyl_h2_connection_is_open(const zyl_http_connection* base) {
  zyl_h2_connection* connection = H2UserConnection(base);
  zyl_h2_connection_lock(connection);
  const bool open = connection->synced_data.open;
  zyl_h2_connection_unlock(connection);
  return open;
}

// Differs from being open: after a received GOAWAY or zyl_h2_connection_stop_new_requests the
// connection is still open but takes no new requests.
bool zyl_h2_connection_new_requests_allowed(const zyl_http_connection* base) {
  zyl_h2_connection* connection = H2UserConnection(base);
  zyl_h2_connection_lock(connection);
  const bool allowed = connection->synced_data.new_stream_error == 0;
  zyl_h2_connection_unlock(connection);
  return allowed;
}

// Works in manual mode alone, because in automatic mode H2OnDataBegin already gives back all that
// was received. The call has no return value, so an increment that cannot be honoured shows up as
// the connection shutting down.
void zyl_h2_connection_update_window(zyl_http_connection* base, uint32_t increment) {
  zyl_h2_connection* connection = H2UserConnection(base);
  if (increment == 0) {
    return;
  }
  if (!connection->manual_connection_window) {
    H2U_LOG(DEBUG, connection,
            "Connection manual window management is off, update window operations are not supported.");
    return;
  }
  // Built before the lock is taken, so no memory is allocated while other threads wait. The price
  // is that the frame has to be freed again if it turns out not to be wanted.
  zyl_h2_frame* frame = zyl_h2_frame_create_window_update(base->alloc, 0, increment);
  if (frame == nullptr) {
    H2U_LOGF(ERROR, connection, "Failed to create WINDOW_UPDATE frame on connection, error %s",
             zyl_error_name(zyl_last_error()));
    H2UserCloseWith(connection, ZYL_ERROR_OVERFLOW_DETECTED);
    return;
  }
  zyl_h2_connection_lock(connection);
  const uint64_t sum = connection->synced_data.window_increment_total + increment;
  // The window the peer sees is what it holds now plus every increment still on its way; the
  // local window is thread-side, and a stale read only errs low.
  const uint64_t current = __atomic_load_n(&connection->thread_data.local_window, __ATOMIC_RELAXED);
  // A sum can be fine alone and still be too much on top of the current window. With 65535 held
  // and 2147420000 in increments under way, the total is 2147485535, above the limit of
  // 2147483647, so the update is refused.
  const bool overflow = sum < increment || sum > ZYL_H2_WINDOW_MAX || current + sum > ZYL_H2_WINDOW_MAX;
  const bool open = connection->synced_data.open;
  if (!overflow && open) {
    // The frame and the running total change in the same locked step, so the next caller's
    // overflow check already counts this increment. The list owns the frame from here.
    zyl_list_push_back(&connection->synced_data.new_frames, &frame->node);
    connection->synced_data.window_increment_total = sum;
    const bool was_scheduled = connection->synced_data.cross_thread_task_scheduled;
    connection->synced_data.cross_thread_task_scheduled = true;
    zyl_h2_connection_unlock(connection);
    H2UserScheduleCrossThreadWork(connection, was_scheduled);
    H2U_LOGF(TRACE, connection, "User requested to update the HTTP/2 connection's flow-control windows by %u.",
             increment);
    return;
  }
  zyl_h2_connection_unlock(connection);
  zyl_h2_frame_free(frame);
  // On a connection that is already closed the update is simply dropped, even if it would also
  // have overflowed; only an open connection is shut down for the overflow.
  if (!open) {
    return;
  }
  ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION, "%s",
                 "The connection's flow-control windows has been incremented beyond 2**31 -1, the max for HTTP/2. The ");
  zyl_h2_connection_lock(connection);
  connection->synced_data.new_stream_error = ZYL_ERROR_HTTP_CONNECTION_CLOSED;
  connection->synced_data.open = false;
  zyl_h2_connection_unlock(connection);
  H2U_LOGF(INFO, connection, "Shutting down connection with error code %d (%s).", ZYL_ERROR_OVERFLOW_DETECTED,
           zyl_error_name(ZYL_ERROR_OVERFLOW_DETECTED));
  zyl_channel_shutdown(zyl_h2_connection_channel(connection), ZYL_ERROR_OVERFLOW_DETECTED);
}

// Makes two things: the frame to send, and a pending record that waits for the ACK, when
// H2OnSettingsAck applies the values and calls on_completed. If this returns an error, nothing was
// queued and the callback is not called.
int zyl_h2_connection_change_settings(zyl_http_connection* base, const zyl_http2_setting* settings_array,
                                      size_t num_settings, zyl_http2_on_change_settings_complete_fn* on_completed,
                                      void* user_data) {
  zyl_h2_connection* connection = H2UserConnection(base);
  // A null array with a count of 0 is allowed and sends an empty SETTINGS frame.
  if (settings_array == nullptr && num_settings != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION, "%s", "Settings_array is NULL and num_settings is not zero.");
    return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
  zyl_h2_pending_settings* pending =
      zyl_h2_pending_settings_new(base->alloc, settings_array, num_settings, on_completed, user_data);
  if (pending == nullptr) {
    return -1;
  }
  zyl_h2_frame* frame = zyl_h2_frame_create_settings(base->alloc, settings_array, num_settings, false);
  if (frame == nullptr) {
    H2U_LOGF(ERROR, connection, "Failed to create settings frame, error %s", zyl_error_name(zyl_last_error()));
    zyl_mem_release(base->alloc, pending);
    return -1;
  }
  zyl_h2_connection_lock(connection);
  // Checked in the same locked step as the queueing below. zyl_h2_connection_finish_shutdown
  // clears `open` and empties the lists in one locked step as well, so no record can slip in
  // afterwards and be left without its callback.
  if (!connection->synced_data.open) {
    zyl_h2_connection_unlock(connection);
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION, "%s", "Failed to change settings, connection is closed or closing.");
    zyl_h2_frame_free(frame);
    zyl_mem_release(base->alloc, pending);
    return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
  }
  // Frame and record are queued together, so the frames of several threads keep the same order as
  // their records. The ACKs carry no id and are matched by that order alone.
  zyl_list_push_back(&connection->synced_data.new_frames, &frame->node);
  zyl_list_push_back(&connection->synced_data.new_settings, &pending->node);
  const bool was_scheduled = connection->synced_data.cross_thread_task_scheduled;
  connection->synced_data.cross_thread_task_scheduled = true;
  zyl_h2_connection_unlock(connection);
  H2UserScheduleCrossThreadWork(connection, was_scheduled);
  return 0;
}

// Sends a PING and keeps a record of it for H2OnPingAck. on_completed is called when the ACK
// arrives or the connection closes, but not if this returns an error.
int zyl_h2_connection_ping(zyl_http_connection* base, const zyl_byte_cursor* optional_opaque_data,
                           zyl_http2_on_ping_complete_fn* on_completed, void* user_data) {
  zyl_h2_connection* connection = H2UserConnection(base);
  if (optional_opaque_data != nullptr && optional_opaque_data->len != 8) {
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION, "%s", "Only 8 bytes opaque data supported for PING in HTTP/2");
    return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
  uint64_t now = 0;
  // The time is taken before the PING is queued, so the measured round trip includes the wait for
  // the cross-thread task and the write.
  if (zyl_high_res_clock_get_ticks(&now) != 0) {
    H2U_LOGF(ERROR, connection, "Failed getting the time stamp to start PING, error %s",
             zyl_error_name(zyl_last_error()));
    return -1;
  }
  // Zeroed memory, so without data from the caller the payload is eight zero bytes.
  auto* ping = static_cast<zyl_h2_pending_ping*>(zyl_mem_calloc(base->alloc, 1, sizeof(zyl_h2_pending_ping)));
  if (ping == nullptr) {
    return -1;
  }
  if (optional_opaque_data != nullptr) {
    std::memcpy(ping->opaque_data, optional_opaque_data->ptr, 8);
  }
  ping->started_time = now;
  ping->on_completed = on_completed;
  ping->user_data = user_data;
  // Built from the record's own copy, so the bytes sent are those the ACK will be compared with.
  zyl_h2_frame* frame = zyl_h2_frame_create_ping(base->alloc, false, ping->opaque_data);
  if (frame == nullptr) {
    H2U_LOGF(ERROR, connection, "Failed to create PING frame, error %s", zyl_error_name(zyl_last_error()));
    zyl_mem_release(base->alloc, ping);
    return -1;
  }
  zyl_h2_connection_lock(connection);
  if (!connection->synced_data.open) {
    zyl_h2_connection_unlock(connection);
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION, "%s", "Failed to send ping, connection is closed or closing.");
    zyl_h2_frame_free(frame);
    zyl_mem_release(base->alloc, ping);
    return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
  }
  // As with settings, both are added under one lock: the oldest record has to belong to the PING
  // that was sent first.
  zyl_list_push_back(&connection->synced_data.new_frames, &frame->node);
  zyl_list_push_back(&connection->synced_data.new_pings, &ping->node);
  const bool was_scheduled = connection->synced_data.cross_thread_task_scheduled;
  connection->synced_data.cross_thread_task_scheduled = true;
  zyl_h2_connection_unlock(connection);
  H2UserScheduleCrossThreadWork(connection, was_scheduled);
  return 0;
}

// Nothing is reported back: if memory runs out or the connection is already closed, the GOAWAY is
// dropped.
void zyl_h2_connection_send_goaway(zyl_http_connection* base, uint32_t http2_error, bool allow_more_streams,
                                   const zyl_byte_cursor* optional_debug_data) {
  zyl_h2_connection* connection = H2UserConnection(base);
  const size_t debug_len = optional_debug_data != nullptr ? optional_debug_data->len : 0;
  // One block holds the record and, right behind it, a copy of the debug data. The caller may
  // reuse its buffer on return, and a single release frees both.
  auto* goaway =
      static_cast<zyl_h2_pending_goaway*>(zyl_mem_calloc(base->alloc, 1, sizeof(zyl_h2_pending_goaway) + debug_len));
  if (goaway == nullptr) {
    return;
  }
  goaway->allow_more_streams = allow_more_streams;
  goaway->http2_error = http2_error;
  if (debug_len > 0) {
    auto* copy = reinterpret_cast<uint8_t*>(goaway + 1);
    std::memcpy(copy, optional_debug_data->ptr, debug_len);
    goaway->debug_data = {debug_len, copy};
  }
  zyl_h2_connection_lock(connection);
  if (!connection->synced_data.open) {
    zyl_h2_connection_unlock(connection);
    ZYL_LOGF_DEBUG(ZYL_LS_HTTP_CONNECTION, "%s", "Goaway not sent, connection is closed or closing.");
    zyl_mem_release(base->alloc, goaway);
    return;
  }
  // A request is queued here rather than a finished frame, because the last stream id depends on
  // thread_data and can be settled only on the connection's thread, in
  // zyl_h2_connection_queue_goaway.
  zyl_list_push_back(&connection->synced_data.new_goaways, &goaway->node);
  const bool was_scheduled = connection->synced_data.cross_thread_task_scheduled;
  connection->synced_data.cross_thread_task_scheduled = true;
  zyl_h2_connection_unlock(connection);
  if (allow_more_streams && http2_error != ZYL_HTTP2_ERR_NO_ERROR) {
    H2U_LOGF(DEBUG, connection, "Send goaway with allow more streams on and non-zero error code %s(0x%x)",
             zyl_http2_error_code_name(static_cast<zyl_http2_error_code>(http2_error)), http2_error);
  }
  H2UserScheduleCrossThreadWork(connection, was_scheduled);
}

int zyl_h2_connection_get_sent_goaway(zyl_http_connection* base, uint32_t* out_http2_error,
                                      uint32_t* out_last_stream_id) {
  return H2ReadGoaway(H2UserConnection(base), true, out_http2_error, out_last_stream_id);
}

int zyl_h2_connection_get_received_goaway(zyl_http_connection* base, uint32_t* out_http2_error,
                                          uint32_t* out_last_stream_id) {
  return H2ReadGoaway(H2UserConnection(base), false, out_http2_error, out_last_stream_id);
}

void zyl_h2_connection_get_local_settings(const zyl_http_connection* base, zyl_http2_setting out_settings[6]) {
  H2CopySettings(base, out_settings, true);
}

void zyl_h2_connection_get_remote_settings(const zyl_http_connection* base, zyl_http2_setting out_settings[6]) {
  H2CopySettings(base, out_settings, false);
}

// Takes requests in the order they were made. debug_data points into the request's own block, so
// the block is released only after the frame has been built.
void zyl_h2_connection_queue_goaways(zyl_h2_connection* connection, zyl_list* goaways) {
  while (!zyl_list_empty(goaways)) {
    auto* goaway = ZYL_CONTAINER_OF(zyl_list_front(goaways), zyl_h2_pending_goaway, node);
    zyl_list_remove(&goaway->node);
    zyl_h2_connection_queue_goaway(connection, goaway->http2_error, goaway->allow_more_streams, goaway->debug_data);
    zyl_mem_release(connection->base.alloc, goaway);
  }
}

// Chooses the last stream id so that it can fall but not rise from one GOAWAY to the next. With a
// highest peer id of 6, a graceful GOAWAY carries the maximum id, and a final one after it carries
// 6. If the highest were 8 by the time of another final one, the lower value, 6, would still be
// used.
void zyl_h2_connection_queue_goaway(zyl_h2_connection* connection, uint32_t http2_error, bool allow_more_streams,
                                    zyl_byte_cursor debug_data) {
  uint32_t last_id = ZYL_H2_STREAM_ID_MAX;
  if (!allow_more_streams) {
    last_id = connection->thread_data.highest_peer_stream_id < connection->thread_data.goaway_sent_last_id
                  ? connection->thread_data.highest_peer_stream_id
                  : connection->thread_data.goaway_sent_last_id;
  }
  // Only the graceful variant can get here with a larger id, since the other one took the smaller
  // of the two. Once a final GOAWAY is out, a warning that promises more streams would contradict
  // it.
  if (last_id > connection->thread_data.goaway_sent_last_id) {
    ZYL_LOGF_DEBUG(ZYL_LS_HTTP_CONNECTION, "%s",
                   "GOAWAY frame with lower last stream id has been sent, ignoring sending graceful shutdown warning.");
    return;
  }
  zyl_h2_frame* frame = zyl_h2_frame_create_goaway(connection->base.alloc, last_id, http2_error, debug_data);
  if (frame == nullptr) {
    H2U_LOGF(ERROR, connection, "Error creating GOAWAY frame, %s", zyl_error_name(zyl_last_error()));
    zyl_h2_connection_shutdown_due_to_error(connection, zyl_last_error());
    return;
  }
  // Recorded only once the frame exists. The thread-side value serves H2GetStreamForFrame and the
  // next GOAWAY; the locked copy is for zyl_h2_connection_get_sent_goaway on other threads.
  connection->thread_data.goaway_sent_last_id = last_id;
  zyl_h2_connection_lock(connection);
  connection->synced_data.sent_goaway_last_id = last_id;
  connection->synced_data.sent_goaway_error = http2_error;
  zyl_h2_connection_unlock(connection);
  zyl_h2_connection_enqueue_frame(connection, frame);
}

// Called once for each direction. Reading is finished on the spot after the GOAWAYs have been
// queued; writing may finish later, in which case the channel hears of it from
// zyl_h2_connection_finish_shutdown rather than from here.
int zyl_h2_connection_handler_shutdown(zyl_channel_handler* handler, zyl_channel_slot* slot, zyl_channel_direction dir,
                                       int error_code, bool free_scarce_resources_immediately) {
  auto* connection = static_cast<zyl_h2_connection*>(handler->impl);
  H2U_LOGF(TRACE, connection, "Channel shutting down in %s direction with error code %d (%s).",
           dir == ZYL_CHANNEL_DIR_READ ? "read" : "write", error_code, zyl_error_name(error_code));
  if (dir == ZYL_CHANNEL_DIR_READ) {
    connection->thread_data.reading_stopped = true;
    zyl_list goaways;
    zyl_list_init(&goaways);
    zyl_h2_connection_lock(connection);
    connection->synced_data.new_stream_error = ZYL_ERROR_HTTP_CONNECTION_CLOSED;
    connection->synced_data.open = false;
    // Requests that the cross-thread task has not fetched yet are taken over, so an owner's GOAWAY
    // with its own code and debug data still goes out ahead of the automatic one. They are handled
    // after unlocking, because queueing a GOAWAY takes the same lock.
    zyl_list_move_all_back(&goaways, &connection->synced_data.new_goaways);
    zyl_h2_connection_unlock(connection);
    zyl_h2_connection_queue_goaways(connection, &goaways);
    zyl_h2_connection_try_write_outgoing_frames(connection);
    // At the maximum, no GOAWAY so far has told the peer where the streams end, so a final one is
    // owed. Error 0 is sent as ZYL_HTTP2_ERR_NO_ERROR, anything else as
    // ZYL_HTTP2_ERR_INTERNAL_ERROR.
    if (connection->thread_data.goaway_sent_last_id == ZYL_H2_STREAM_ID_MAX) {
      zyl_h2_connection_queue_goaway(connection, error_code != 0 ? ZYL_HTTP2_ERR_INTERNAL_ERROR : ZYL_HTTP2_ERR_NO_ERROR,
                                     false, zyl_byte_cursor{0, nullptr});
      zyl_h2_connection_try_write_outgoing_frames(connection);
    }
    return zyl_channel_slot_on_handler_shutdown_complete(slot, dir, error_code, free_scarce_resources_immediately);
  }
  // Kept for later, since the shut-down may be finished from a place that no longer has these
  // arguments.
  connection->thread_data.shutdown_error_code = error_code;
  connection->thread_data.shutdown_immediately = free_scarce_resources_immediately;
  connection->thread_data.shutdown_awaits_goaway = true;
  // Waiting makes sense only while a write is under way that will lead to
  // zyl_h2_connection_finish_shutdown. If the channel wants out at once, writing has stopped or no
  // writer is active, nothing would ever end the wait.
  if (free_scarce_resources_immediately || connection->thread_data.writing_stopped ||
      !connection->thread_data.writer_active) {
    zyl_h2_connection_finish_shutdown(connection);
  } else {
    ZYL_LOGF_TRACE(ZYL_LS_HTTP_CONNECTION, "%s", "HTTP/2 handler will finish shutdown once GOAWAY frame is written");
  }
  return 0;
}

void zyl_h2_connection_finish_shutdown(zyl_h2_connection* connection) {
  ZYL_LOGF_TRACE(ZYL_LS_HTTP_CONNECTION, "%s", "Finishing HTTP/2 handler shutdown");
  // Cleared first, so an error reported while the rest is being torn down does not make
  // zyl_h2_connection_shutdown_due_to_error start this function again.
  connection->thread_data.shutdown_awaits_goaway = false;
  connection->thread_data.writing_stopped = true;
  zyl_list streams, frames, settings, pings;
  for (zyl_list* list : {&streams, &frames, &settings, &pings}) {
    zyl_list_init(list);
  }
  // Closing and taking the lists is one locked step: work queued before it is failed below, and a
  // call that comes later finds the connection closed. The callbacks then run without the lock and
  // may call back into the connection.
  zyl_h2_connection_lock(connection);
  connection->synced_data.new_stream_error = ZYL_ERROR_HTTP_CONNECTION_CLOSED;
  connection->synced_data.open = false;
  zyl_list_move_all_back(&streams, &connection->synced_data.new_streams);
  zyl_list_move_all_back(&frames, &connection->synced_data.new_frames);
  zyl_list_move_all_back(&settings, &connection->synced_data.new_settings);
  zyl_list_move_all_back(&pings, &connection->synced_data.new_pings);
  zyl_h2_connection_unlock(connection);

  zyl_hash_table* active = &connection->thread_data.active_streams;
  // Completing a stream takes it out of the table, which would upset a running iterator, so each
  // round starts with a new one. The loop ends because every completion shrinks the table.
  while (zyl_hash_table_get_entry_count(active) > 0) {
    zyl_hash_iter iter = zyl_hash_table_iter_begin(active);
    auto* stream = static_cast<zyl_h2_stream*>(iter.element.value);
    zyl_h2_connection_complete_stream(connection, stream, ZYL_ERROR_HTTP_CONNECTION_CLOSED);
  }
  // These streams were handed over by their owners but had not yet been fetched from synced_data;
  // they too are completed with the closing error.
  while (!zyl_list_empty(&streams)) {
    zyl_h2_stream* stream = ZYL_CONTAINER_OF(zyl_list_front(&streams), zyl_h2_stream, node);
    zyl_list_remove(&stream->node);
    zyl_h2_connection_complete_stream(connection, stream, ZYL_ERROR_HTTP_CONNECTION_CLOSED);
  }
  while (!zyl_list_empty(&frames)) {
    zyl_h2_frame* frame = ZYL_CONTAINER_OF(zyl_list_front(&frames), zyl_h2_frame, node);
    zyl_list_remove(&frame->node);
    zyl_h2_frame_free(frame);
  }
  H2FailPendingSettings(connection, &settings);
  H2FailPendingPings(connection, &pings);
  // The lists on this thread hold what was sent but not acknowledged; no ACK will be read any
  // more, so their callbacks are called now.
  H2FailPendingSettings(connection, &connection->thread_data.unacked_settings);
  H2FailPendingPings(connection, &connection->thread_data.unacked_pings);
  // Comes last, when no callbacks are left to call: it tells the channel that this handler is
  // done, and the connection is not touched here afterwards.
  zyl_channel_slot_on_handler_shutdown_complete(connection->base.channel_slot, ZYL_CHANNEL_DIR_WRITE,
                                                connection->thread_data.shutdown_error_code,
                                                connection->thread_data.shutdown_immediately);
}

// If the write shut-down is already waiting for its GOAWAY, that frame will not be written any
// more, so the shut-down is finished at once. Otherwise a new shut-down is started, and
// writing_stopped makes its write direction finish without waiting.
void zyl_h2_connection_shutdown_due_to_error(zyl_h2_connection* connection, int error_code) {
  if (connection->thread_data.shutdown_awaits_goaway) {
    zyl_h2_connection_finish_shutdown(connection);
    return;
  }
  connection->thread_data.writing_stopped = true;
  H2UserCloseWith(connection, error_code);
}

// A null vtable entry marks an operation this connection does not offer. This and the other void
// calls below then do nothing, while those that return an int fail with ZYL_ERROR_INVALID_STATE.
void zyl_http2_connection_update_window(zyl_http_connection* connection, uint32_t increment_size) {
  if (connection->vtable->update_window != nullptr) {
    connection->vtable->update_window(connection, increment_size);
  }
}

int zyl_http2_connection_change_settings(zyl_http_connection* connection, const zyl_http2_setting* settings_array,
                                         size_t num_settings, zyl_http2_on_change_settings_complete_fn* on_completed,
                                         void* user_data) {
  // On this path on_completed is not called; the return value is the only notice the caller gets.
  if (connection->vtable->change_settings == nullptr) {
    return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
  }
  return connection->vtable->change_settings(connection, settings_array, num_settings, on_completed, user_data);
}

int zyl_http2_connection_ping(zyl_http_connection* connection, const zyl_byte_cursor* optional_opaque_data,
                              zyl_http2_on_ping_complete_fn* on_completed, void* user_data) {
  if (connection->vtable->send_ping == nullptr) {
    return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
  }
  return connection->vtable->send_ping(connection, optional_opaque_data, on_completed, user_data);
}

void zyl_http2_connection_send_goaway(zyl_http_connection* connection, uint32_t http2_error, bool allow_more_streams,
                                      const zyl_byte_cursor* optional_debug_data) {
  if (connection->vtable->send_goaway != nullptr) {
    connection->vtable->send_goaway(connection, http2_error, allow_more_streams, optional_debug_data);
  }
}

int zyl_http2_connection_get_sent_goaway(zyl_http_connection* connection, uint32_t* out_http2_error,
                                         uint32_t* out_last_stream_id) {
  // The outputs are not written in this case, so the caller has to check the result before it
  // reads them.
  if (connection->vtable->get_sent_goaway == nullptr) {
    return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
  }
  return connection->vtable->get_sent_goaway(connection, out_http2_error, out_last_stream_id);
}

int zyl_http2_connection_get_received_goaway(zyl_http_connection* connection, uint32_t* out_http2_error,
                                             uint32_t* out_last_stream_id) {
  if (connection->vtable->get_received_goaway == nullptr) {
    return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
  }
  return connection->vtable->get_received_goaway(connection, out_http2_error, out_last_stream_id);
}

// Without support for the operation, out_settings keeps whatever the caller had in it, and nothing
// tells the caller so; an array set up beforehand avoids reading undefined values.
void zyl_http2_connection_get_local_settings(const zyl_http_connection* connection,
                                             zyl_http2_setting out_settings[6]) {
  if (connection->vtable->get_local_settings != nullptr) {
    connection->vtable->get_local_settings(connection, out_settings);
  }
}

void zyl_http2_connection_get_remote_settings(const zyl_http_connection* connection,
                                              zyl_http2_setting out_settings[6]) {
  if (connection->vtable->get_remote_settings != nullptr) {
    connection->vtable->get_remote_settings(connection, out_settings);
  }
}
