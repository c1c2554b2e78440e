/*
 * Builds an HTTP/2 connection, plugs it into a channel and takes it down again. Both constructors
 * share one routine that allocates a zeroed record, fills in the protocol defaults and sets up the
 * lock, tables, decoder and encoder; a failing step unwinds through the same clean-up that the
 * handler's destroy call uses. The requested initial settings wait in the connection until
 * installation, which turns them into a queued frame and then starts the writer. Installation also
 * stores the slot through which the channel is looked up later. The statistics calls work on a
 * record inside the connection and bring its counters up to date when asked.
 */
#include "h2_connection.h"

#include <cstring>
#include <initializer_list>

#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/http/http.h>

// The HTTP/2 connection as a channel handler: creation for client and server, installation
// (preface, initial SETTINGS, connection WINDOW_UPDATE), destruction and statistics. Writing is in
// h2_connection_write.cpp, reading in h2_connection_read.cpp, user operations and shut-down in
// h2_connection_user.cpp.

#define H2C_LOGF(level, connection, text, ...) \
  ZYL_LOGF_##level(ZYL_LS_HTTP_CONNECTION, "id=%p: " text, static_cast<void*>(connection), __VA_ARGS__)
// Separate from H2C_LOGF because an empty __VA_ARGS__ would leave a trailing comma there. The text
// goes through %s, so a percent sign in it isn't read as a format.
#define H2C_LOG(level, connection, text) \
  ZYL_LOGF_##level(ZYL_LS_HTTP_CONNECTION, "id=%p: %s", static_cast<void*>(connection), text)

namespace {

// Lifts the connection window from its starting 65535 to the protocol's limit: 65535 + 2147418112
// = 2147483647, which is ZYL_H2_WINDOW_MAX. A larger step would overflow the peer's window, which
// HTTP/2 treats as an error.
constexpr uint32_t kH2ConnectionWindowTopUp = 0x7FFF0000u;
constexpr size_t kH2DefaultClosedStreamMemory = 32;
// 24 bytes on the wire; the terminating zero of the array isn't part of the preface, so the size
// is taken as sizeof minus 1.
const char kH2ClientPreface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

zyl_h2_connection* H2ConnectionOf(zyl_channel_handler* handler) {
  return static_cast<zyl_h2_connection*>(handler->impl);
}

// The key is the stream ID itself stored in the pointer, not the address of an ID, so nothing is
// dereferenced. The multiply and the second shift spread nearby IDs such as 1, 3 and 5 over the
// whole value; the first shift changes nothing for a 31-bit ID.
uint64_t H2HashStreamId(const void* key) {
  uint64_t value = reinterpret_cast<uintptr_t>(key);
  value ^= value >> 33;
  value *= 0xff51afd7ed558ccdULL;
  value ^= value >> 33;
  return value;
}

// Comparing the pointers compares the IDs, since the keys carry the numbers themselves. It has to
// stay in step with H2HashStreamId.
bool H2StreamIdEquals(const void* a, const void* b) { return a == b; }

// Fills the vtable entry after the read function. It raises an error and leaves the message
// untouched, so the message still belongs to the caller.
int H2UnsupportedHandlerCall(zyl_channel_handler*, zyl_channel_slot*, zyl_io_message*) {
  return zyl_raise_error(ZYL_ERROR_UNIMPLEMENTED);
}

int H2UnsupportedIncrementWindow(zyl_channel_handler*, zyl_channel_slot*, size_t) {
  return zyl_raise_error(ZYL_ERROR_UNIMPLEMENTED);
}

// Puts no limit of its own on what the channel may pass in; the stream and connection windows of
// HTTP/2 do the throttling instead.
size_t H2InitialWindowSize(zyl_channel_handler*) { return SIZE_MAX; }

size_t H2MessageOverhead(zyl_channel_handler*) { return ZYL_H2_FRAME_PREFIX_SIZE; }

void H2FreeFrames(zyl_list* frames) {
  while (!zyl_list_empty(frames)) {
    zyl_h2_frame* frame = ZYL_CONTAINER_OF(zyl_list_front(frames), zyl_h2_frame, node);
    // The node lies inside the frame, so it must leave the list before the frame is freed;
    // otherwise the list would go on through freed memory.
    zyl_list_remove(&frame->node);
    zyl_h2_frame_free(frame);
  }
}

// Shared by the normal destroy path and by a creation that failed halfway. It relies on the zeroed
// allocation and on frame_queue having been initialised, and it frees the connection itself last
// because each step before that reads from it.
void H2ConnectionDestroyParts(zyl_h2_connection* connection, bool lock_ready) {
  H2FreeFrames(&connection->thread_data.frame_queue);
  // Still set only when the connection was never installed: installation either moves the record
  // to unacked_settings or frees it, and clears this pointer both times.
  if (connection->thread_data.initial_settings != nullptr) {
    zyl_mem_release(connection->base.alloc, connection->thread_data.initial_settings);
  }
  zyl_h2_decoder_destroy(connection->decoder);
  zyl_h2_frame_encoder_clean_up(&connection->encoder);
  zyl_hash_table_clean_up(&connection->thread_data.active_streams);
  if (connection->thread_data.closed_streams != nullptr) {
    zyl_cache_destroy(connection->thread_data.closed_streams);
  }
  // False when zyl_mutex_init itself failed, as a mutex that was never set up must not be cleaned
  // up.
  if (lock_ready) {
    zyl_mutex_clean_up(&connection->lock);
  }
  zyl_mem_release(connection->base.alloc, connection);
}

void H2ConnectionDestroy(zyl_channel_handler* handler) {
  zyl_h2_connection* connection = H2ConnectionOf(handler);
  H2C_LOG(TRACE, connection, "Destroying connection");
  H2ConnectionDestroyParts(connection, true);
}

// Leaves category alone, so the record can still be recognised after a reset.
void H2StatisticsReset(zyl_h2_channel_statistics* stats) {
  stats->pending_outgoing_stream_ms = 0;
  stats->pending_incoming_stream_ms = 0;
  stats->was_inactive = false;
}

void H2ResetStatistics(zyl_channel_handler* handler) {
  zyl_h2_connection* connection = H2ConnectionOf(handler);
  H2StatisticsReset(&connection->thread_data.statistics);
  // A connection without streams begins the new interval inactive. Without this, an interval that
  // was idle at its start but busy when gathered would report no inactivity.
  if (zyl_hash_table_get_entry_count(&connection->thread_data.active_streams) == 0) {
    connection->thread_data.statistics.was_inactive = true;
  }
}

// Adds what passed since `*since_ns`; an unchanged clock adds nothing.
void H2AddPending(uint64_t* counter, uint64_t* since_ns, uint64_t now_ns) {
  // The test is needed because zyl_h2_add_elapsed_ms sets the counter to 0 when the end isn't
  // after the start, which would wipe the time gathered so far.
  if (now_ns > *since_ns) {
    zyl_h2_add_elapsed_ms(*since_ns, now_ns, counter);
  }
  *since_ns = now_ns;
}

// Stream time still running is added up to now before the record is handed out, so a long request
// shows up before it ends. If the clock can't be read, nothing is added to the list.
void H2GatherStatistics(zyl_channel_handler* handler, zyl_array_list* stats_list) {
  zyl_h2_connection* connection = H2ConnectionOf(handler);
  uint64_t now_ns = 0;
  if (zyl_channel_current_clock_time(zyl_h2_connection_channel(connection), &now_ns) != 0) {
    return;
  }
  zyl_h2_channel_statistics& stats = connection->thread_data.statistics;
  if (!zyl_list_empty(&connection->thread_data.sending_streams)) {
    H2AddPending(&stats.pending_outgoing_stream_ms, &connection->thread_data.sending_since_ns, now_ns);
  }
  if (zyl_hash_table_get_entry_count(&connection->thread_data.active_streams) != 0) {
    H2AddPending(&stats.pending_incoming_stream_ms, &connection->thread_data.receiving_since_ns, now_ns);
  } else {
    // Only a reset clears this flag again, so one idle moment seen by a gather marks the whole
    // interval.
    stats.was_inactive = true;
  }
  // The list gets the address of the live record, not a snapshot. It stays owned by the
  // connection, and its numbers change with the next gather or reset.
  void* record = &stats;
  zyl_array_list_push_back(stats_list, &record);
}

// Returns 0 on every path. A failure is reported by shutting the connection down with the error,
// not through the return value.
int H2OnHandlerInstalled(zyl_channel_handler* handler, zyl_channel_slot* slot) {
  zyl_h2_connection* connection = H2ConnectionOf(handler);
  // Has to come first, since zyl_h2_connection_channel reads the channel through this slot.
  connection->base.channel_slot = slot;
  zyl_channel_acquire_hold(slot->channel);
  // client_data is set only by the client constructor, so this is the test for the client role. A
  // server sends no preface and goes straight to its SETTINGS.
  if (connection->base.client_data != nullptr) {
    // The preface isn't a frame and must be the first thing the peer sees, so it is sent as a
    // message of its own before any frame is queued.
    const size_t preface_size = sizeof(kH2ClientPreface) - 1;
    zyl_io_message* message =
        zyl_channel_acquire_message_from_pool(slot->channel, ZYL_IO_MESSAGE_APPLICATION_DATA, preface_size);
    int error = 0;
    if (message == nullptr) {
      // The pool may hand out less room than was asked for, so the free space is checked before
      // writing.
      error = zyl_last_error();
    } else if (message->message_data.capacity - message->message_data.len < preface_size) {
      error = ZYL_ERROR_INVALID_STATE;
    } else {
      zyl_byte_buf_write(&message->message_data, reinterpret_cast<const uint8_t*>(kH2ClientPreface), preface_size);
      if (zyl_channel_slot_send_message(slot, message, ZYL_CHANNEL_DIR_WRITE) != 0) {
        error = zyl_last_error();
      } else {
        // The channel owns the message once the send succeeded. Clearing the pointer marks that;
        // after a failed send it is still set and is released below.
        message = nullptr;
      }
    }
    if (error != 0) {
      if (message != nullptr) {
        zyl_mem_release(message->allocator, message);
      }
      H2C_LOGF(ERROR, connection, "Failed to send client connection preface string, %s", zyl_error_name(error));
      zyl_raise_error(error);
      zyl_h2_connection_shutdown_due_to_error(connection, error);
      return 0;
    }
  }
  zyl_h2_pending_settings* initial = connection->thread_data.initial_settings;
  // Creation passed null here, because the user data of the connection is only picked up at
  // installation.
  initial->user_data = connection->base.user_data;
  zyl_h2_frame* settings =
      zyl_h2_frame_create_settings(connection->base.alloc, initial->settings_array, initial->num_settings, false);
  if (settings == nullptr) {
    const int error = zyl_last_error();
    H2C_LOGF(ERROR, connection, "Failed to create the initial settings frame, error %s", zyl_error_name(error));
    zyl_mem_release(connection->base.alloc, initial);
    // Cleared after the release so that H2ConnectionDestroyParts doesn't free the record a second
    // time.
    connection->thread_data.initial_settings = nullptr;
    zyl_h2_connection_shutdown_due_to_error(connection, error);
    return 0;
  }
  // The record now waits for the peer's acknowledgement, and the list takes over its ownership
  // from initial_settings.
  zyl_list_push_back(&connection->thread_data.unacked_settings, &initial->node);
  connection->thread_data.initial_settings = nullptr;
  // Queued ahead of the WINDOW_UPDATE, as HTTP/2 wants SETTINGS to be the first frame from each
  // side.
  zyl_list_push_back(&connection->thread_data.frame_queue, &settings->node);
  if (!connection->manual_connection_window) {
    // Stream 0 stands for the connection as a whole, so this raises the shared window and not that
    // of a single stream.
    zyl_h2_frame* window = zyl_h2_frame_create_window_update(connection->base.alloc, 0, kH2ConnectionWindowTopUp);
    if (window == nullptr) {
      const int error = zyl_last_error();
      zyl_h2_connection_shutdown_due_to_error(connection, error);
      return 0;
    }
    zyl_list_push_back(&connection->thread_data.frame_queue, &window->node);
    // Stored atomically so that a reader using an atomic load can't see half an update; relaxed
    // order promises nothing about other fields.
    __atomic_store_n(&connection->thread_data.local_window,
                     connection->thread_data.local_window + kH2ConnectionWindowTopUp, __ATOMIC_RELAXED);
  }
  zyl_h2_connection_try_write_outgoing_frames(connection);
  return 0;
}

// The initialisers are positional, so their order must follow the fields of the two vtable
// structs. Client and server connections share this one table.
const zyl_http_connection_vtable kH2ConnectionVtable = {
    {zyl_h2_connection_process_read_message, H2UnsupportedHandlerCall, H2UnsupportedIncrementWindow,
     zyl_h2_connection_handler_shutdown, H2InitialWindowSize, H2MessageOverhead, H2ConnectionDestroy,
     H2ResetStatistics, H2GatherStatistics, nullptr},
    H2OnHandlerInstalled,
    zyl_h2_connection_make_request,
    nullptr,
    nullptr,
    zyl_h2_connection_close,
    zyl_h2_connection_stop_new_requests,
    zyl_h2_connection_is_open,
    zyl_h2_connection_new_requests_allowed,
    zyl_h2_connection_update_window,
    zyl_h2_connection_change_settings,
    zyl_h2_connection_ping,
    zyl_h2_connection_send_goaway,
    zyl_h2_connection_get_sent_goaway,
    zyl_h2_connection_get_received_goaway,
    zyl_h2_connection_get_local_settings,
    zyl_h2_connection_get_remote_settings,
};

// Returns null with the error raised when a step fails. The caller still has to set client_data or
// server_data, which is what gives the connection its role at installation.
zyl_h2_connection* H2ConnectionNew(zyl_allocator* allocator, bool manual_window_management, bool is_using_tls,
                                   const zyl_h2_connection_options* options, bool is_server) {
  auto* connection = static_cast<zyl_h2_connection*>(zyl_mem_calloc(allocator, 1, sizeof(zyl_h2_connection)));
  if (connection == nullptr) {
    return nullptr;
  }
  // Stands in for missing options: no callbacks, no initial settings, an automatic connection
  // window and the default closed-stream memory.
  const zyl_h2_connection_options no_options = {};
  if (options == nullptr) {
    options = &no_options;
  }
  connection->base.vtable = &kH2ConnectionVtable;
  connection->base.channel_handler.vtable = &kH2ConnectionVtable.channel_handler_vtable;
  connection->base.channel_handler.alloc = allocator;
  connection->base.channel_handler.impl = connection;
  connection->base.alloc = allocator;
  connection->base.http_version = ZYL_HTTP_VERSION_2;
  connection->base.refcount = 1;
  connection->base.holder_refcount = 1;
  // HTTP/2 gives odd stream IDs to the client and even ones to the server, so the two sides can't
  // pick the same ID.
  connection->base.next_stream_id = is_server ? 2 : 1;
  connection->stream_manual_window_management = manual_window_management;
  connection->is_using_tls = is_using_tls;
  connection->manual_connection_window = options->manual_connection_window;
  connection->on_peer_goaway = options->on_peer_goaway;
  connection->on_peer_settings_changed = options->on_peer_settings_changed;
  zyl_channel_task_init(&connection->cross_thread_task, zyl_h2_connection_cross_thread_work_task, connection,
                        "HTTP/2 cross-thread work");
  zyl_channel_task_init(&connection->writer_task, zyl_h2_connection_outgoing_frames_task, connection,
                        "HTTP/2 outgoing frames");
  // Must come before the first jump to the failure label, because the clean-up walks frame_queue.
  for (zyl_list* list :
       {&connection->thread_data.unacked_settings, &connection->thread_data.unacked_pings,
        &connection->thread_data.sending_streams, &connection->thread_data.window_stalled_streams,
        &connection->thread_data.write_waiting_streams, &connection->thread_data.frame_queue,
        &connection->synced_data.new_streams, &connection->synced_data.new_frames,
        &connection->synced_data.new_settings, &connection->synced_data.new_pings,
        &connection->synced_data.new_goaways}) {
    zyl_list_init(list);
  }
  // 0 is a valid last stream ID in a GOAWAY, so the zeroed field couldn't express that none was
  // sent or received.
  connection->synced_data.sent_goaway_last_id = ZYL_H2_NO_GOAWAY_SENTINEL;
  connection->synced_data.received_goaway_last_id = ZYL_H2_NO_GOAWAY_SENTINEL;
  bool lock_ready = false;
  // Declared ahead of the first goto, since C++ doesn't allow a jump past an initialised local
  // variable.
  const size_t memory =
      options->closed_stream_memory_size != 0 ? options->closed_stream_memory_size : kH2DefaultClosedStreamMemory;
  if (zyl_mutex_init(&connection->lock) != 0) {
    H2C_LOGF(ERROR, connection, "Mutex init error %d (%s).", zyl_last_error(), zyl_error_name(zyl_last_error()));
    goto failed;
  }
  lock_ready = true;
  if (zyl_hash_table_init(&connection->thread_data.active_streams, allocator, 8, H2HashStreamId, H2StreamIdEquals,
                          nullptr, nullptr) != 0) {
    H2C_LOGF(ERROR, connection, "Hashtable init error %d (%s).", zyl_last_error(), zyl_error_name(zyl_last_error()));
    goto failed;
  }
  // When the cache is full the oldest entry falls out, so the memory of closed streams stays
  // bounded however long the connection lives.
  connection->thread_data.closed_streams =
      zyl_cache_new_fifo(allocator, H2HashStreamId, H2StreamIdEquals, nullptr, nullptr, memory);
  if (connection->thread_data.closed_streams == nullptr) {
    H2C_LOGF(ERROR, connection, "FIFO cache init error %d (%s).", zyl_last_error(), zyl_error_name(zyl_last_error()));
    goto failed;
  }
  // All four tables start from the protocol defaults, so the working tables and their shared
  // copies agree. The settings asked for in the options aren't entered here; they travel in
  // initial_settings.
  for (uint32_t* settings : {connection->thread_data.peer_settings, connection->thread_data.local_settings,
                             connection->synced_data.shared_peer_settings,
                             connection->synced_data.shared_local_settings}) {
    std::memcpy(settings, zyl_h2_settings_initial, sizeof(uint32_t) * ZYL_H2_SETTINGS_COUNT);
  }
  // The starting size that HTTP/2 fixes for the connection window. SETTINGS can't change it, only
  // WINDOW_UPDATE and the DATA sent.
  connection->thread_data.peer_window = 65535;
  connection->thread_data.local_window = 65535;
  // The highest possible ID as the limit means that no stream is ruled out until a GOAWAY lowers
  // it.
  connection->thread_data.goaway_received_last_id = ZYL_H2_STREAM_ID_MAX;
  connection->thread_data.goaway_sent_last_id = ZYL_H2_STREAM_ID_MAX;
  connection->thread_data.statistics = {};
  connection->thread_data.statistics.category = ZYL_CRT_STAT_CAT_HTTP2_CHANNEL;
  connection->thread_data.statistics.was_inactive = true;
  connection->synced_data.open = true;
  {
    // The enclosing braces end the life of params before the failure label, so the earlier jumps
    // don't cross its initialisation.
    zyl_h2_decoder_params params = {};
    params.alloc = allocator;
    params.vtable = &zyl_h2_connection_decoder_callbacks;
    params.userdata = connection;
    params.logging_id = connection;
    params.is_server = is_server;
    connection->decoder = zyl_h2_decoder_create(&params);
  }
  if (connection->decoder == nullptr) {
    H2C_LOGF(ERROR, connection, "Decoder init error %d (%s)", zyl_last_error(), zyl_error_name(zyl_last_error()));
    goto failed;
  }
  if (zyl_h2_frame_encoder_init(&connection->encoder, allocator, connection) != 0) {
    H2C_LOGF(ERROR, connection, "Encoder init error %d (%s)", zyl_last_error(), zyl_error_name(zyl_last_error()));
    goto failed;
  }
  connection->thread_data.initial_settings = zyl_h2_pending_settings_new(
      allocator, options->initial_settings, options->num_initial_settings, options->on_initial_settings_acked, nullptr);
  if (connection->thread_data.initial_settings == nullptr) {
    goto failed;
  }
  return connection;

failed : {
  // Saved first and raised again afterwards, because a call made during clean-up could replace the
  // last error.
  const int error = zyl_last_error();
  H2ConnectionDestroyParts(connection, lock_ready);
  zyl_raise_error(error);
  return nullptr;
}
}

}  // namespace

void zyl_h2_connection_lock(zyl_h2_connection* connection) { zyl_mutex_lock(&connection->lock); }

void zyl_h2_connection_unlock(zyl_h2_connection* connection) { zyl_mutex_unlock(&connection->lock); }

// Valid only after installation; before that channel_slot is still null and this would dereference
// it.
zyl_channel* zyl_h2_connection_channel(zyl_h2_connection* connection) {
  return connection->base.channel_slot->channel;
}

zyl_http_connection* zyl_h2_connection_new_client(zyl_allocator* allocator, bool manual_window_management,
                                                  bool is_using_tls, const zyl_h2_connection_options* options) {
  zyl_h2_connection* connection = H2ConnectionNew(allocator, manual_window_management, is_using_tls, options, false);
  if (connection == nullptr) {
    return nullptr;
  }
  connection->base.client_data = &connection->base.client_or_server_data.client;
  return &connection->base;
}

zyl_http_connection* zyl_h2_connection_new_server(zyl_allocator* allocator, bool manual_window_management,
                                                  bool is_using_tls, const zyl_h2_connection_options* options) {
  zyl_h2_connection* connection = H2ConnectionNew(allocator, manual_window_management, is_using_tls, options, true);
  if (connection == nullptr) {
    return nullptr;
  }
  connection->base.server_data = &connection->base.client_or_server_data.server;
  return &connection->base;
}

// Puts the record and a copy of the settings into one block, so the caller's array needn't outlive
// the call and a single release frees both. Returns null when the allocation fails.
zyl_h2_pending_settings* zyl_h2_pending_settings_new(zyl_allocator* allocator, const zyl_http2_setting* settings_array,
                                                     size_t num_settings,
                                                     zyl_http2_on_change_settings_complete_fn* on_completed,
                                                     void* user_data) {
  const size_t size = sizeof(zyl_h2_pending_settings) + sizeof(zyl_http2_setting) * num_settings;
  auto* pending = static_cast<zyl_h2_pending_settings*>(zyl_mem_calloc(allocator, 1, size));
  if (pending == nullptr) {
    return nullptr;
  }
  // The array starts right behind the record: with 3 settings, the block is one record followed by
  // 3 entries.
  pending->settings_array = reinterpret_cast<zyl_http2_setting*>(pending + 1);
  pending->num_settings = num_settings;
  // Skips memcpy for an empty or null source, as memcpy must not be given a null pointer.
  if (settings_array != nullptr && num_settings > 0) {
    std::memcpy(pending->settings_array, settings_array, sizeof(zyl_http2_setting) * num_settings);
  }
  pending->on_completed = on_completed;
  pending->user_data = user_data;
  return pending;
}

// Adds whole milliseconds to the counter and stops at UINT64_MAX instead of wrapping. If the end
// isn't after the start, the counter is set to 0, not left as it was.
void zyl_h2_add_elapsed_ms(uint64_t start_ns, uint64_t end_ns, uint64_t* counter) {
  if (end_ns <= start_ns) {
    *counter = 0;
    return;
  }
  const uint64_t elapsed = end_ns - start_ns;
  // Seconds and remainder are converted apart: 2345678901 ns gives 2 * 1000 + 345678901 / 1000000
  // = 2345 ms, with the rest of the last millisecond dropped.
  const uint64_t ms = (elapsed / 1000000000ULL) * 1000ULL + (elapsed % 1000000000ULL) / 1000000ULL;
  *counter = *counter + ms < *counter ? UINT64_MAX : *counter + ms;
}
