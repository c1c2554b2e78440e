/*
 * Drives the outgoing half of an HTTP/1.1 connection and manages its life inside a channel, for
 * clients and servers alike. New client streams wait in a locked list until a cross-thread task
 * moves them to the loop thread's list and starts the write path. A write pass picks a stream,
 * lets the encoder fill one message and sends it, and the completion of that message schedules the
 * next pass. Errors stop both directions and shut the channel down; the write-direction shut-down
 * then completes the streams that are left. The connection must be installed in a channel slot
 * before it can write or close.
 */
#include "h1_connection.h"

#include <initializer_list>

#include <zyl/common/allocator.h>
#include <zyl/common/clock.h>
#include <zyl/common/error.h>
#include <zyl/common/fatal_assert.h>
#include <zyl/common/logging.h>
#include <zyl/http/http.h>
#include <zyl/io/channel.h>

// The HTTP/1.1 connection as a channel handler: streams handed over from any thread, the write
// path (one message of the largest writable size in flight at a time), switching protocols,
// shut-down, destruction and statistics. The read path is in h1_connection_read.cpp.

#define H1C_LOGF(level, connection, text, ...) \
  ZYL_LOGF_##level(ZYL_LS_HTTP_CONNECTION, "id=%p: " text, static_cast<void*>(connection), __VA_ARGS__)
// Separate from H1C_LOGF because that macro puts a comma before its variadic arguments and so
// needs at least one. The text goes through %s here, so a percent sign in it is printed as it
// stands.
#define H1C_LOG(level, connection, text) \
  ZYL_LOGF_##level(ZYL_LS_HTTP_CONNECTION, "id=%p: %s", static_cast<void*>(connection), text)

namespace {

// Upper limit on what the initial window adds to the default read buffer capacity: a 5 MiB window
// counts as 1 MiB. A capacity configured explicitly is not limited by it.
constexpr size_t kH1MaxInitialWindowForBuffer = 1024 * 1024;
constexpr size_t kH1MaxFragmentsForBuffer = 256 * 1024;
constexpr size_t kH1DecoderScratchInitialSize = 256;
// How long the write path waits after a pass that wrote nothing (a body stream with no data yet).
constexpr uint64_t kH1EmptyWriteRetryDelayNs = 1000 * 1000;

// Relies on H1ConnectionNew having stored the connection in the handler's impl pointer.
zyl_h1_connection* H1ConnectionOf(zyl_channel_handler* handler) {
  return static_cast<zyl_h1_connection*>(handler->impl);
}

// Usable only after H1OnHandlerInstalled has set the slot; before that channel_slot is null from
// the zeroed allocation.
zyl_channel* H1ChannelOf(zyl_h1_connection* connection) { return connection->base.channel_slot->channel; }

void H1ConnectionOutgoingStreamTask(zyl_channel_task* task, void* arg, zyl_task_status status);

// The read direction only ends input and refuses new streams. The write direction also completes
// every stream that is still listed, because after it nothing more can be sent.
int H1HandlerShutdown(zyl_channel_handler* handler, zyl_channel_slot* slot, zyl_channel_direction dir,
                      int error_code, bool free_scarce_resources_immediately) {
  zyl_h1_connection* connection = H1ConnectionOf(handler);
  H1C_LOGF(TRACE, connection, "Channel shutting down in %s direction with error code %d (%s).",
           dir == ZYL_CHANNEL_DIR_READ ? "read" : "write", error_code, zyl_error_name(error_code));
  if (dir == ZYL_CHANNEL_DIR_READ) {
    // A response body that runs until the close ends here, before reading stops.
    zyl_h1_connection_on_end_of_input(connection);
    connection->thread_data.is_reading_stopped = true;
    zyl_h1_connection_lock(connection);
    zyl_h1_connection_stop_new_streams_locked(connection, true);
    zyl_h1_connection_unlock(connection);
  } else {
    // Set before any stream is completed, so that H1NextOutgoingStream returns null if completion
    // leads back into the write path.
    connection->thread_data.is_writing_stopped = true;
    zyl_h1_connection_lock(connection);
    zyl_h1_connection_stop_new_streams_locked(connection, true);
    zyl_list new_streams;
    zyl_list_init(&new_streams);
    // Streams the cross-thread task has not picked up yet are taken over here, under the lock, so
    // they too get completed. They go to a local list, which must be empty before the function
    // returns.
    zyl_list_move_all_back(&new_streams, &connection->synced_data.new_client_stream_list);
    zyl_h1_connection_unlock(connection);
    // An orderly shut-down has error code 0, but a stream cut off by it has not succeeded, so it
    // is given the connection-closed error instead.
    const int stream_error = error_code != 0 ? error_code : ZYL_ERROR_HTTP_CONNECTION_CLOSED;
    // Runs after the unlock because the streams share the connection's lock, and completion must
    // be free to take it.
    for (zyl_list* list : {&connection->thread_data.stream_list, &new_streams}) {
      // The front is read afresh each time round. The loop relies on zyl_h1_stream_complete to
      // unlink the stream, since nothing here removes it.
      while (!zyl_list_empty(list)) {
        zyl_h1_stream* stream = ZYL_CONTAINER_OF(zyl_list_front(list), zyl_h1_stream, node);
        zyl_h1_stream_complete(stream, stream_error);
      }
    }
  }
  return zyl_channel_slot_on_handler_shutdown_complete(slot, dir, error_code, free_scarce_resources_immediately);
}

// Reports the window that H1ConnectionNew set to the read buffer capacity. It is SIZE_MAX when the
// window is not managed manually.
size_t H1InitialWindowSize(zyl_channel_handler* handler) {
  return H1ConnectionOf(handler)->thread_data.connection_window;
}

size_t H1MessageOverhead(zyl_channel_handler*) { return 0; }

// Frees what the connection owns, its own memory last. The handler is embedded in that memory, so
// neither it nor the connection may be used afterwards.
void H1ConnectionDestroy(zyl_channel_handler* handler) {
  zyl_h1_connection* connection = H1ConnectionOf(handler);
  H1C_LOG(TRACE, connection, "Destroying connection.");
  zyl_list* queue = &connection->thread_data.read_buffer_messages;
  while (!zyl_list_empty(queue)) {
    zyl_io_message* message = ZYL_CONTAINER_OF(zyl_list_front(queue), zyl_io_message, queueing_handle);
    // Unlinked before release, because the list node lies inside the message.
    zyl_list_remove(&message->queueing_handle);
    zyl_mem_release(message->allocator, message);
  }
  zyl_h1_decoder_destroy(connection->thread_data.incoming_stream_decoder);
  zyl_h1_encoder_clean_up(&connection->thread_data.encoder);
  zyl_mutex_clean_up(&connection->lock);
  zyl_mem_release(connection->base.alloc, connection);
}

// Clears the counters and ids but leaves the category and the two start timestamps, so a stream in
// progress keeps being timed from its last reading.
void H1ResetStatistics(zyl_channel_handler* handler) {
  zyl_h1_channel_statistics& stats = H1ConnectionOf(handler)->thread_data.stats;
  stats.pending_outgoing_stream_ms = 0;
  stats.pending_incoming_stream_ms = 0;
  stats.current_outgoing_stream_id = 0;
  stats.current_incoming_stream_id = 0;
}

// Adds the time since the last reading and moves that reading to now, so no interval is counted
// twice. With a start at 10 ms, a call at 25 ms adds 15 and a call at 40 ms adds another 15. A sum
// that would wrap round stays at UINT64_MAX.
void H1AddPendingMs(uint64_t* pending, uint64_t* since_ns, uint64_t now_ns) {
  const uint64_t elapsed = zyl_h1_elapsed_ms(*since_ns, now_ns);
  *pending = *pending + elapsed < *pending ? UINT64_MAX : *pending + elapsed;
  *since_ns = now_ns;
}

// Brings the pending times of the current streams up to date before handing over the record. If
// the clock cannot be read, the record is still handed over with its earlier values.
void H1GatherStatistics(zyl_channel_handler* handler, zyl_array_list* stats_list) {
  zyl_h1_connection* connection = H1ConnectionOf(handler);
  uint64_t now_ns = 0;
  if (zyl_channel_current_clock_time(H1ChannelOf(connection), &now_ns) == 0) {
    zyl_h1_channel_statistics& stats = connection->thread_data.stats;
    if (connection->thread_data.outgoing_stream != nullptr) {
      H1AddPendingMs(&stats.pending_outgoing_stream_ms, &connection->thread_data.outgoing_stream_timestamp_ns,
                     now_ns);
      stats.current_outgoing_stream_id = connection->thread_data.outgoing_stream->base.id;
    }
    if (connection->thread_data.incoming_stream != nullptr) {
      H1AddPendingMs(&stats.pending_incoming_stream_ms, &connection->thread_data.incoming_stream_timestamp_ns,
                     now_ns);
      stats.current_incoming_stream_id = connection->thread_data.incoming_stream->base.id;
    }
  }
  // The list receives a pointer to the connection's own record, so a reader sees live counters
  // that exist only as long as the connection does.
  void* record = &connection->thread_data.stats;
  zyl_array_list_push_back(stats_list, &record);
}

// Ties the connection to its channel. The write path, H1Close and the error shut-down all reach
// the channel through this slot.
int H1OnHandlerInstalled(zyl_channel_handler* handler, zyl_channel_slot* slot) {
  zyl_h1_connection* connection = H1ConnectionOf(handler);
  connection->base.channel_slot = slot;
  zyl_channel_acquire_hold(slot->channel);
  return 0;
}

void H1Close(zyl_http_connection* base) {
  // The cast works because base is the first member of zyl_h1_connection; moving that member would
  // break this and the other functions that take a zyl_http_connection.
  auto* connection = reinterpret_cast<zyl_h1_connection*>(base);
  // New streams are refused before the shut-down is requested, and the lock is released before the
  // channel is called, so the channel's work never runs under it.
  zyl_h1_connection_lock(connection);
  zyl_h1_connection_stop_new_streams_locked(connection, true);
  zyl_h1_connection_unlock(connection);
  H1C_LOGF(INFO, connection, "Shutting down connection with error code %d (%s).", 0, zyl_error_name(0));
  zyl_channel_shutdown(H1ChannelOf(connection), 0);
}

// Passes close as false: the connection still counts as open and streams already accepted carry
// on, while H1NewRequestsAllowed starts to return false.
void H1StopNewRequests(zyl_http_connection* base) {
  auto* connection = reinterpret_cast<zyl_h1_connection*>(base);
  zyl_h1_connection_lock(connection);
  zyl_h1_connection_stop_new_streams_locked(connection, false);
  zyl_h1_connection_unlock(connection);
}

bool H1IsOpen(const zyl_http_connection* base) {
  // The const is cast away only because taking the lock changes the mutex.
  auto* connection = reinterpret_cast<zyl_h1_connection*>(const_cast<zyl_http_connection*>(base));
  zyl_h1_connection_lock(connection);
  const bool open = connection->synced_data.is_open;
  zyl_h1_connection_unlock(connection);
  return open;
}

bool H1NewRequestsAllowed(const zyl_http_connection* base) {
  auto* connection = reinterpret_cast<zyl_h1_connection*>(const_cast<zyl_http_connection*>(base));
  zyl_h1_connection_lock(connection);
  // Not the same as being open: after zyl_h1_connection_switch_protocols or H1StopNewRequests the
  // error code is set while is_open can still be true.
  const bool allowed = connection->synced_data.new_stream_error_code == 0;
  zyl_h1_connection_unlock(connection);
  return allowed;
}

// Filled by position, so the entries must keep the order of the fields in the vtable type. The
// nested first part is the channel handler's table; H1ConnectionNew points the embedded handler at
// that part and the connection at the whole.
const zyl_http_connection_vtable kH1ConnectionVtable = {
    {zyl_h1_connection_process_read_message, zyl_h1_connection_process_write_message,
     zyl_h1_connection_increment_read_window, H1HandlerShutdown, H1InitialWindowSize, H1MessageOverhead,
     H1ConnectionDestroy, H1ResetStatistics, H1GatherStatistics, nullptr},
    H1OnHandlerInstalled,
    zyl_h1_connection_make_request,
    zyl_h1_connection_new_server_request_handler_stream,
    zyl_h1_stream_send_response,
    H1Close,
    H1StopNewRequests,
    H1IsOpen,
    H1NewRequestsAllowed,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Brings streams from the locked list to the loop thread. When the task does not run normally it
// leaves them where they are, and H1HandlerShutdown collects from the same list.
void H1ConnectionCrossThreadWorkTask(zyl_channel_task*, void* arg, zyl_task_status status) {
  if (status != ZYL_TASK_STATUS_RUN_READY) {
    return;
  }
  auto* connection = static_cast<zyl_h1_connection*>(arg);
  H1C_LOG(TRACE, connection, "Running connection cross-thread work task.");
  zyl_h1_connection_lock(connection);
  // Cleared in the same locked section that empties the list. A stream added after the unlock
  // therefore finds the flag false and can have a new run scheduled.
  connection->synced_data.is_cross_thread_work_task_scheduled = false;
  // Must be read before the move, which leaves the source list empty.
  const bool has_new_streams = !zyl_list_empty(&connection->synced_data.new_client_stream_list);
  zyl_list_move_all_back(&connection->thread_data.stream_list, &connection->synced_data.new_client_stream_list);
  zyl_h1_connection_unlock(connection);
  if (has_new_streams) {
    // Called without the lock, since the write path may take it when a final stream ends.
    zyl_h1_connection_try_write_outgoing_stream(connection);
  }
}

// Finds the first stream in list order that still has something to send. Streams already sent stay
// listed while their incoming message is unfinished, so they are stepped over. On a client, if A
// is sent and awaits its response and B is unsent, B is returned and goes out before A's response
// is complete.
zyl_h1_stream* H1NextOutgoingStream(zyl_h1_connection* connection) {
  if (connection->thread_data.is_writing_stopped) {
    return nullptr;
  }
  const bool is_server = connection->base.server_data != nullptr;
  zyl_list* list = &connection->thread_data.stream_list;
  for (zyl_list_node* node = zyl_list_begin(list); node != zyl_list_end(list); node = node->next) {
    zyl_h1_stream* stream = ZYL_CONTAINER_OF(node, zyl_h1_stream, node);
    if (stream->thread_data.is_outgoing_message_done) {
      continue;
    }
    // Responses go out in request order: an earlier request without its response holds the rest.
    if (is_server && !stream->thread_data.has_outgoing_response) {
      return nullptr;
    }
    return stream;
  }
  return nullptr;
}

// Returns the stream to write from, moving on only when the encoder has finished the current
// message. The move has a fixed order: close the old stream's outgoing side, choose the next,
// record it, then start its message in the encoder.
zyl_h1_stream* H1GetOutgoingStream(zyl_h1_connection* connection) {
  zyl_h1_stream* current = connection->thread_data.outgoing_stream;
  if (current != nullptr && zyl_h1_encoder_is_message_in_progress(&connection->thread_data.encoder)) {
    return current;
  }
  if (current != nullptr) {
    zyl_h1_stream_mark_outgoing_done(current);
    if (current->thread_data.is_final_stream) {
      H1C_LOG(TRACE, connection, "Done sending final stream, no further streams will be sent.");
      // Must precede the call to H1NextOutgoingStream below, which then returns null even if more
      // streams are queued.
      connection->thread_data.is_writing_stopped = true;
      zyl_h1_connection_lock(connection);
      zyl_h1_connection_stop_new_streams_locked(connection, true);
      zyl_h1_connection_unlock(connection);
    }
    // A stream is complete only when both directions are. If the incoming message is still open,
    // the stream stays listed after its sending ends.
    if (current->thread_data.is_incoming_message_done) {
      zyl_h1_stream_complete(current, 0);
    }
  }
  // From here on current serves only as an address to compare. The stream may already have been
  // completed above, so its fields must not be read.
  zyl_h1_stream* next = H1NextOutgoingStream(connection);
  if (next != current) {
    H1C_LOGF(TRACE, connection, "Current outgoing stream is now %p.", static_cast<void*>(next));
    connection->thread_data.has_warned_empty_write = false;
    uint64_t now_ns = 0;
    const bool has_clock = zyl_channel_current_clock_time(H1ChannelOf(connection), &now_ns) == 0;
    // Time counts while some stream is being sent, not per stream: it starts on the change from
    // none to one and is added on the change back. Going straight from A to B leaves the clock
    // running, so A from 5 to 8 ms and B from 8 to 20 ms add 15 ms at the end.
    if (has_clock && current != nullptr && next == nullptr) {
      H1AddPendingMs(&connection->thread_data.stats.pending_outgoing_stream_ms,
                     &connection->thread_data.outgoing_stream_timestamp_ns, now_ns);
    } else if (has_clock && current == nullptr && next != nullptr) {
      connection->thread_data.outgoing_stream_timestamp_ns = now_ns;
    }
  }
  connection->thread_data.outgoing_stream = next;
  // The encoder must be given each message once, so this is skipped when the stream has not
  // changed.
  if (next != nullptr && next != current) {
    uint64_t send_start = 0;
    zyl_high_res_clock_get_ticks(&send_start);
    next->base.metrics.send_start_timestamp_ns = static_cast<int64_t>(send_start);
    zyl_h1_encoder_start_message(&connection->thread_data.encoder, &next->encoder_message, next);
  }
  // On a client the stream whose response is expected depends on what has been sent, so the read
  // side is updated after outgoing_stream has its new value.
  if (connection->base.client_data != nullptr) {
    zyl_h1_connection_update_incoming_stream(connection);
  }
  return next;
}

// Continues the chain of write passes. The next pass is scheduled as a task rather than run inside
// this callback, and because it starts only here, a second message is not filled while one is
// being written.
void H1OnMessageWritten(zyl_channel*, zyl_io_message*, int error_code, void* user_data) {
  auto* connection = static_cast<zyl_h1_connection*>(user_data);
  if (error_code != 0) {
    H1C_LOGF(TRACE, connection, "Message did not write to network, error %d (%s)", error_code,
             zyl_error_name(error_code));
    zyl_h1_connection_shutdown_due_to_error(connection, error_code);
    return;
  }
  H1C_LOG(TRACE, connection, "Message finished writing to network. Rescheduling outgoing stream task.");
  zyl_channel_schedule_task_now(H1ChannelOf(connection), &connection->outgoing_stream_task);
}

// One write pass. It ends in one of four ways: idle with the active flag cleared, a message sent
// whose completion schedules the next pass, a timed retry, or a shut-down. The first_run argument
// affects only logging.
void H1OutgoingStreamTaskBody(zyl_h1_connection* connection, bool first_run) {
  if (connection->thread_data.is_writing_stopped || connection->thread_data.has_switched_protocols) {
    return;
  }
  zyl_h1_stream* outgoing = H1GetOutgoingStream(connection);
  // Asked after H1GetOutgoingStream, because that call may have started a new message and so
  // changed the encoder's state.
  const bool waiting_for_chunks = zyl_h1_encoder_is_waiting_for_chunks(&connection->thread_data.encoder);
  if (outgoing == nullptr || waiting_for_chunks) {
    if (!first_run) {
      H1C_LOGF(TRACE, connection, "Outgoing stream task stopped. outgoing_stream=%p waiting_for_chunks:%d",
               static_cast<void*>(outgoing), waiting_for_chunks ? 1 : 0);
    }
    // Going idle must clear the flag, or zyl_h1_connection_try_write_outgoing_stream would return
    // at once and later streams or chunks could not restart the writing.
    connection->thread_data.is_outgoing_stream_task_active = false;
    return;
  }
  if (first_run) {
    H1C_LOG(TRACE, connection, "Outgoing stream task has begun.");
  }
  zyl_io_message* message = zyl_channel_slot_acquire_max_message_for_write(connection->base.channel_slot);
  if (message == nullptr) {
    const int error = zyl_last_error();
    H1C_LOGF(ERROR, connection, "Failed to acquire message from pool, error %d (%s). Closing connection.", error,
             zyl_error_name(error));
    zyl_h1_connection_shutdown_due_to_error(connection, error);
    return;
  }
  // The callback and its argument must be in place before the message is sent, as they are what
  // keeps the write path going.
  message->on_completion = H1OnMessageWritten;
  message->user_data = connection;
  if (zyl_h1_encoder_process(&connection->thread_data.encoder, &message->message_data) != 0) {
    const int error = zyl_last_error();
    // The message has not been handed to the channel yet, so it is still owned here and must be
    // released.
    zyl_mem_release(message->allocator, message);
    zyl_h1_connection_shutdown_due_to_error(connection, error);
    return;
  }
  if (message->message_data.len == 0) {
    // A body stream with nothing yet: try again shortly rather than spin the loop.
    if (!connection->thread_data.has_warned_empty_write) {
      connection->thread_data.has_warned_empty_write = true;
      H1C_LOGF(WARN, connection, "Current outgoing stream %p sent no data, will try again next tick.",
               static_cast<void*>(outgoing));
    }
    // An empty message is not sent, so no completion will follow; the timed task takes its place.
    // The active flag stays set meanwhile, which keeps another caller from starting a second chain
    // of passes.
    zyl_mem_release(message->allocator, message);
    uint64_t now_ns = 0;
    zyl_channel_current_clock_time(H1ChannelOf(connection), &now_ns);
    zyl_channel_schedule_task_future(H1ChannelOf(connection), &connection->outgoing_stream_task,
                                     now_ns + kH1EmptyWriteRetryDelayNs);
    return;
  }
  H1C_LOGF(TRACE, connection, "Outgoing stream task is sending message of size %zu.", message->message_data.len);
  if (zyl_channel_slot_send_message(connection->base.channel_slot, message, ZYL_CHANNEL_DIR_WRITE) != 0) {
    const int error = zyl_last_error();
    H1C_LOGF(ERROR, connection, "Failed to send message in write direction, error %d (%s). Closing connection.",
             error, zyl_error_name(error));
    // A failed send leaves the message with this function, which releases it. After a successful
    // send it must not be touched here.
    zyl_mem_release(message->allocator, message);
    zyl_h1_connection_shutdown_due_to_error(connection, error);
  }
}

void H1ConnectionOutgoingStreamTask(zyl_channel_task*, void* arg, zyl_task_status status) {
  if (status != ZYL_TASK_STATUS_RUN_READY) {
    return;
  }
  H1OutgoingStreamTaskBody(static_cast<zyl_h1_connection*>(arg), false);
}

// Builds the connection in zeroed memory, so fields not set here start as zero, false or null.
// Returns null on failure after undoing the steps that need it.
zyl_http_connection* H1ConnectionNew(zyl_allocator* allocator, bool manual_window_management,
                                     size_t initial_window_size, const zyl_http1_connection_options* http1_options,
                                     bool is_server) {
  auto* connection = static_cast<zyl_h1_connection*>(zyl_mem_calloc(allocator, 1, sizeof(zyl_h1_connection)));
  if (connection == nullptr) {
    return nullptr;
  }
  connection->base.vtable = &kH1ConnectionVtable;
  connection->base.channel_handler.vtable = &kH1ConnectionVtable.channel_handler_vtable;
  connection->base.channel_handler.alloc = allocator;
  connection->base.channel_handler.impl = connection;
  connection->base.alloc = allocator;
  connection->base.http_version = ZYL_HTTP_VERSION_1_1;
  connection->base.refcount = 1;
  connection->base.holder_refcount = 1;
  connection->base.next_stream_id = is_server ? 2 : 1;
  // Just one of the two pointers is set and the other stays null. The rest of the code tells
  // server from client by testing them.
  if (is_server) {
    connection->base.server_data = &connection->base.client_or_server_data.server;
  } else {
    connection->base.client_data = &connection->base.client_or_server_data.client;
  }
  connection->manual_window_management = manual_window_management;
  // Without manual management the caller's window size is ignored and the largest value stands for
  // no limit.
  connection->initial_window_size = manual_window_management ? initial_window_size : UINT64_MAX;
  size_t capacity = SIZE_MAX;
  if (manual_window_management) {
    const uint64_t configured = http1_options != nullptr ? http1_options->read_buffer_capacity : 0;
    if (configured != 0) {
      capacity = static_cast<size_t>(configured);
    } else {
      // The default capacity is the larger of two capped values: the initial window up to 1 MiB,
      // and four fragments up to 256 KiB. With 16 KiB fragments, a window of 0 gives 64 KiB, a
      // window of 100000 gives 100000, and a 5 MiB window gives 1 MiB.
      const size_t from_window =
          initial_window_size < kH1MaxInitialWindowForBuffer ? initial_window_size : kH1MaxInitialWindowForBuffer;
      // Compares with a quarter of the limit before multiplying, so a huge fragment size cannot
      // overflow.
      const size_t fragments = g_zyl_channel_max_fragment_size > kH1MaxFragmentsForBuffer / 4
                                   ? kH1MaxFragmentsForBuffer
                                   : g_zyl_channel_max_fragment_size * 4;
      capacity = from_window > fragments ? from_window : fragments;
    }
  }
  connection->thread_data.read_buffer_capacity = capacity;
  connection->thread_data.connection_window = capacity;
  zyl_h1_encoder_init(&connection->thread_data.encoder, allocator);
  zyl_channel_task_init(&connection->outgoing_stream_task, H1ConnectionOutgoingStreamTask, connection,
                        "http1_connection_outgoing_stream");
  zyl_channel_task_init(&connection->cross_thread_work_task, H1ConnectionCrossThreadWorkTask, connection,
                        "http1_connection_cross_thread_work");
  zyl_list_init(&connection->thread_data.stream_list);
  zyl_list_init(&connection->thread_data.read_buffer_messages);
  zyl_list_init(&connection->synced_data.new_client_stream_list);
  connection->thread_data.stats.category = ZYL_CRT_STAT_CAT_HTTP1_CHANNEL;
  if (zyl_mutex_init(&connection->lock) != 0) {
    const int error = zyl_last_error();
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION, "static: Failed to initialize mutex, error %d (%s).", error,
                   zyl_error_name(error));
    zyl_mem_release(allocator, connection);
    return nullptr;
  }
  // Written without the lock, which is fine because no other thread has the connection yet.
  connection->synced_data.is_open = true;
  zyl_h1_decoder_params params = {};
  params.alloc = allocator;
  params.scratch_space_initial_size = kH1DecoderScratchInitialSize;
  // A server reads requests and a client reads responses, so the role decides what the decoder
  // expects.
  params.is_decoding_requests = is_server;
  params.user_data = connection;
  params.vtable = zyl_h1_connection_decoder_callbacks;
  connection->thread_data.incoming_stream_decoder = zyl_h1_decoder_new(&params);
  if (connection->thread_data.incoming_stream_decoder == nullptr) {
    const int error = zyl_last_error();
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION, "static: Failed to create decoder, error %d (%s).", error,
                   zyl_error_name(error));
    // The mutex exists by now, so this path cleans it up as well, unlike the mutex failure above.
    zyl_mutex_clean_up(&connection->lock);
    zyl_mem_release(allocator, connection);
    return nullptr;
  }
  return &connection->base;
}

}  // namespace

uint64_t zyl_h1_elapsed_ms(uint64_t from_ns, uint64_t to_ns) {
  if (to_ns <= from_ns) {
    return 0;
  }
  const uint64_t elapsed = to_ns - from_ns;
  // Whole seconds and the rest are converted apart, because multiplying the full nanosecond count
  // by 1000 could overflow. For 2500000000 ns this gives 2 * 1000 + 500000000 * 1000 / 1000000000
  // = 2500. Fractions of a millisecond are dropped.
  return (elapsed / 1000000000u) * 1000u + (elapsed % 1000000000u) * 1000u / 1000000000u;
}

zyl_http_connection* zyl_h1_connection_new_client(zyl_allocator* allocator, bool manual_window_management,
                                                  size_t initial_window_size,
                                                  const zyl_http1_connection_options* http1_options) {
  return H1ConnectionNew(allocator, manual_window_management, initial_window_size, http1_options, false);
}

zyl_http_connection* zyl_h1_connection_new_server(zyl_allocator* allocator, bool manual_window_management,
                                                  size_t initial_window_size,
                                                  const zyl_http1_connection_options* http1_options) {
  return H1ConnectionNew(allocator, manual_window_management, initial_window_size, http1_options, true);
}

void zyl_h1_connection_lock(zyl_h1_connection* connection) { zyl_mutex_lock(&connection->lock); }

void zyl_h1_connection_unlock(zyl_h1_connection* connection) { zyl_mutex_unlock(&connection->lock); }

void zyl_h1_connection_stop_new_streams_locked(zyl_h1_connection* connection, bool close) {
  if (close) {
    connection->synced_data.is_open = false;
  }
  // The first reason wins: after a protocol switch, a later close keeps the switched-protocols
  // error for callers who ask for new streams.
  if (connection->synced_data.new_stream_error_code == 0) {
    connection->synced_data.new_stream_error_code = ZYL_ERROR_HTTP_CONNECTION_CLOSED;
  }
}

// Starts the write path unless it is already running. The first pass runs inside this call, so it
// must be made on the loop thread, and the flag is set beforehand so that a nested call does
// nothing.
void zyl_h1_connection_try_write_outgoing_stream(zyl_h1_connection* connection) {
  if (connection->thread_data.is_outgoing_stream_task_active) {
    return;
  }
  connection->thread_data.is_outgoing_stream_task_active = true;
  H1OutgoingStreamTaskBody(connection, true);
}

int zyl_h1_connection_switch_protocols(zyl_h1_connection* connection) {
  ZYL_FATAL_ASSERT(zyl_channel_thread_is_callers_thread(connection->base.channel_slot->channel));
  zyl_list* list = &connection->thread_data.stream_list;
  // Equal front and back mean exactly one stream, the one doing the switch. Emptiness is tested
  // first because an empty list has no valid front or back.
  if (zyl_list_empty(list) || zyl_list_front(list) != zyl_list_back(list)) {
    H1C_LOG(ERROR, connection, "Cannot switch protocols while further streams are pending, closing connection.");
    return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
  }
  H1C_LOG(TRACE, connection,
          "Connection has switched protocols, another channel handler must be installed to deal with further data.");
  // Stops further write passes, which test this flag before they touch the encoder.
  connection->thread_data.has_switched_protocols = true;
  zyl_h1_connection_lock(connection);
  // Overwrites any earlier error, unlike zyl_h1_connection_stop_new_streams_locked. The is_open
  // flag is left alone, as the connection itself goes on.
  connection->synced_data.new_stream_error_code = ZYL_ERROR_HTTP_SWITCHED_PROTOCOLS;
  zyl_h1_connection_unlock(connection);
  return 0;
}

// Stops both directions at once, before the channel's own shut-down gets to the handler. Streams
// are not completed here; that happens in H1HandlerShutdown for the write direction.
void zyl_h1_connection_shutdown_due_to_error(zyl_h1_connection* connection, int error_code) {
  connection->thread_data.is_reading_stopped = true;
  connection->thread_data.is_writing_stopped = true;
  zyl_h1_connection_lock(connection);
  zyl_h1_connection_stop_new_streams_locked(connection, true);
  zyl_h1_connection_unlock(connection);
  if (error_code == 0) {
    // Keeps a failure that arrived without a code from being taken for an orderly shut-down with
    // code 0.
    error_code = ZYL_ERROR_UNKNOWN;
  }
  H1C_LOGF(INFO, connection, "Shutting down connection with error code %d (%s).", error_code,
           zyl_error_name(error_code));
  zyl_channel_shutdown(H1ChannelOf(connection), error_code);
}

void zyl_http_connection_configure_server(zyl_http_connection* connection,
                                          zyl_http_on_incoming_request_fn* on_incoming_request,
                                          void* connection_user_data) {
  // A client connection has no server_data, so calling this on one stops the program rather than
  // writing through null.
  ZYL_FATAL_ASSERT(connection->server_data != nullptr);
  connection->server_data->on_incoming_request = on_incoming_request;
  connection->user_data = connection_user_data;
}
