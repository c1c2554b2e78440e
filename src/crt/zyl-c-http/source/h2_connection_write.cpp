/*
 * Turns queued HTTP/2 frames and request bodies into channel messages on the connection's event
 * loop. Other threads leave work in synced_data under the connection lock; the cross-thread task
 * moves it to thread_data, activates new streams and starts the writer. Once started, the writer
 * keeps itself going: a message that reaches the network schedules the next pass, until nothing
 * can be sent and writer_active is cleared. A stream has a single list node, so it is new,
 * sending, window-stalled or waiting for writes, and completion unlinks it from whichever list
 * holds it.
 */
#include <initializer_list>

#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>

#include "h2_connection.h"

// What an HTTP/2 connection writes: the frame queue (PING acknowledgements first), the writer
// filling one message at a time with frames first and DATA shared round robin, the cross-thread
// task, and the life of a request stream on the connection.

#define H2W_LOGF(level, connection, text, ...) \
  ZYL_LOGF_##level(ZYL_LS_HTTP_CONNECTION, "id=%p: " text, static_cast<void*>(connection), __VA_ARGS__)
#define H2W_LOG(level, connection, text) \
  ZYL_LOGF_##level(ZYL_LS_HTTP_CONNECTION, "id=%p: %s", static_cast<void*>(connection), text)
#define H2W_STREAM_LOGF(level, stream, text, ...)                                                            \
  ZYL_LOGF_##level(ZYL_LS_HTTP_STREAM, "id=%u connection=%p state=%s: " text, (stream)->base.id,            \
                   static_cast<void*>((stream)->base.owning_connection),                                      \
                   zyl_h2_stream_state_name((stream)->thread_data.state), __VA_ARGS__)

namespace {

// A DATA frame needs its header and at least one byte, plus room to make it worth sending.
constexpr size_t kH2MinDataRoom = 18;
// After a pass that wrote nothing (a body stream with no bytes yet) the writer waits this long.
constexpr uint64_t kH2EmptyPassRetryDelayNs = 1000 * 1000;

uint64_t H2WriteNow(zyl_h2_connection* connection) {
  uint64_t now = 0;
  zyl_channel_current_clock_time(zyl_h2_connection_channel(connection), &now);
  return now;
}

// The comparison is strict: a window exactly at the minimum counts as too small, matching the `<=`
// test in H2EncodeDataRound. Once shutdown waits for its GOAWAY no DATA may start, so the frame
// queue can drain and the writer can reach the point where it finishes the shutdown.
bool H2MaySendData(zyl_h2_connection* connection) {
  return connection->thread_data.peer_window > ZYL_H2_MIN_WINDOW_SIZE &&
         !connection->thread_data.shutdown_awaits_goaway;
}

// Streams whose window is small but open may send when nothing else can.
bool H2HasSmallWindowData(zyl_h2_connection* connection) {
  if (connection->thread_data.peer_window == 0 || connection->thread_data.shutdown_awaits_goaway) {
    return false;
  }
  // With a connection window of 5 and stalled streams whose windows are 0 and 3, the second stream
  // makes this true. HTTP/2 lets a SETTINGS change push a stream window below zero, so the test is
  // for a positive window, not a non-zero one.
  zyl_list* stalled = &connection->thread_data.window_stalled_streams;
  for (zyl_list_node* node = zyl_list_begin(stalled); node != zyl_list_end(stalled); node = node->next) {
    if (ZYL_CONTAINER_OF(node, zyl_h2_stream, node)->thread_data.peer_window > 0) {
      return true;
    }
  }
  // Streams still in sending_streams count as well: they were not held back by their own windows,
  // and a connection window between 1 and the minimum is enough for the fallback round in
  // H2EncodeDataFrames.
  return !zyl_list_empty(&connection->thread_data.sending_streams);
}

// Successful completion is what drives the next pass, so one message from this writer is in flight
// at a time and later frames collect in the queue meanwhile. On failure the writer is not
// rescheduled and writer_active stays set, so zyl_h2_connection_try_write_outgoing_frames starts
// no new pass while the shutdown proceeds.
void H2OnMessageWritten(zyl_channel* channel, zyl_io_message*, int error_code, void* user_data) {
  auto* connection = static_cast<zyl_h2_connection*>(user_data);
  if (error_code != 0) {
    H2W_LOGF(ERROR, connection, "Message did not write to network, error %s", zyl_error_name(error_code));
    zyl_h2_connection_shutdown_due_to_error(connection, error_code);
    return;
  }
  H2W_LOG(TRACE, connection, "Message finished writing to network. Rescheduling outgoing frame task");
  zyl_channel_schedule_task_now(channel, &connection->writer_task);
}

// Writes frames from the head of the queue until it is empty or the message is full. A frame stays
// at the head, recorded as frame_in_progress, until the encoder reports it complete, so a large
// one can continue in the next message. Returning 0 therefore does not mean the queue is drained;
// the caller has to check.
int H2EncodeControlFrames(zyl_h2_connection* connection, zyl_byte_buf* output) {
  zyl_list* queue = &connection->thread_data.frame_queue;
  while (!zyl_list_empty(queue)) {
    zyl_h2_frame* frame = ZYL_CONTAINER_OF(zyl_list_front(queue), zyl_h2_frame, node);
    connection->thread_data.frame_in_progress = frame;
    bool complete = false;
    if (zyl_h2_frame_encoder_write_frame(&connection->encoder, frame, output, &complete) != 0) {
      H2W_LOGF(ERROR, connection, "Error encoding frame: type=%s stream=%u error=%s",
               zyl_h2_frame_type_name(frame->type), frame->stream_id, zyl_error_name(zyl_last_error()));
      return -1;
    }
    if (complete) {
      zyl_list_remove(&frame->node);
      zyl_h2_frame_free(frame);
      connection->thread_data.frame_in_progress = nullptr;
      continue;
    }
    // The message was empty on entry, so no output at this point means the frame cannot progress
    // even with a whole message to itself. Retrying would loop forever, hence an error.
    if (output->len == 0) {
      H2W_LOGF(ERROR, connection, "Message is too small for encoder. frame-type=%s stream=%u available-space=%zu",
               zyl_h2_frame_type_name(frame->type), frame->stream_id, output->capacity);
      return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
    }
    H2W_LOG(TRACE, connection, "Outgoing frames task filled message, and has more frames to send later");
    return 0;
  }
  return 0;
}

// One round robin over `streams`, each stream writing at most one frame per turn while its window is
// above `stall_threshold`.
int H2EncodeDataRound(zyl_h2_connection* connection, zyl_byte_buf* output, zyl_list* streams, uint64_t conn_threshold,
                      int32_t stall_threshold) {
  int result = 0;
  // Streams with no body bytes ready are parked here for the rest of the round. Put straight back
  // on sending_streams, they would be picked again and again and the loop might not end.
  zyl_list body_stalled;
  zyl_list_init(&body_stalled);
  while (!zyl_list_empty(streams)) {
    if (connection->thread_data.peer_window <= conn_threshold) {
      H2W_LOGF(DEBUG, connection,
               "Peer connection's flow-control window is too small now %zu. Connection will stop sending DATA until "
               "WINDOW_UPDATE is received.",
               static_cast<size_t>(connection->thread_data.peer_window));
      break;
    }
    // An HTTP/2 frame header takes 9 bytes. With 18 bytes left the round goes on and has 9 for the
    // payload; with 17 it stops and leaves the streams for the next message.
    if (output->capacity - output->len < kH2MinDataRoom) {
      H2W_LOG(TRACE, connection, "Outgoing frames task filled message, and has more frames to send later");
      break;
    }
    zyl_h2_stream* stream = ZYL_CONTAINER_OF(zyl_list_front(streams), zyl_h2_stream, node);
    // The node must be free before the encode call, because the status decides which list it joins
    // next, and one node cannot be on two lists.
    zyl_list_remove(&stream->node);
    zyl_h2_data_encode_status status = ZYL_H2_DATA_ENCODE_DONE;
    // Copied before the call so that the failure log does not depend on the stream object
    // afterwards.
    const uint32_t stream_id = stream->base.id;
    if (zyl_h2_stream_encode_data(stream, &connection->encoder, output, &status, stall_threshold) != 0) {
      result = zyl_last_error();
      H2W_LOGF(ERROR, connection, "Connection error while encoding DATA on stream %u, %s", stream_id,
               zyl_error_name(result));
      break;
    }
    switch (status) {
      // A finished stream is left off the writer's lists and is not touched again here.
      case ZYL_H2_DATA_ENCODE_DONE:
        break;
      case ZYL_H2_DATA_ENCODE_ONGOING:
        // In the normal round `streams` is sending_streams itself, so the stream goes to the tail
        // and gets another turn after the others. In the fallback round `streams` is a separate
        // list, so a stream pushed here has had its single turn.
        zyl_list_push_back(&connection->thread_data.sending_streams, &stream->node);
        break;
      case ZYL_H2_DATA_ENCODE_BODY_STALLED:
        zyl_list_push_back(&body_stalled, &stream->node);
        break;
      case ZYL_H2_DATA_ENCODE_WAITING_FOR_WRITES:
        stream->thread_data.waiting_for_writes = true;
        zyl_list_push_back(&connection->thread_data.write_waiting_streams, &stream->node);
        break;
      case ZYL_H2_DATA_ENCODE_WINDOW_STALLED:
        zyl_list_push_back(&connection->thread_data.window_stalled_streams, &stream->node);
        H2W_STREAM_LOGF(DEBUG, stream, "%s",
                        "Peer stream's flow-control window is too small. Data frames on this stream will not be sent "
                        "until WINDOW_UPDATE. ");
        break;
      default:
        ZYL_LOGF_ERROR(ZYL_LS_HTTP_STREAM, "%s", "Data encode status is invalid.");
        result = ZYL_ERROR_INVALID_STATE;
        break;
    }
  }
  // Rejoined on the error path too, since body_stalled is a local list head and its streams would
  // otherwise stay linked to a dead stack object.
  zyl_list_move_all_back(&connection->thread_data.sending_streams, &body_stalled);
  if (result != 0) {
    return zyl_raise_error(result);
  }
  return 0;
}

// Runs up to two rounds: a normal one that requires windows above the minimum, then a fallback
// with thresholds of 0 if the message is still empty. The fallback is skipped whenever control
// frames or DATA were written, so tiny DATA frames appear only when the pass would otherwise send
// nothing.
int H2EncodeDataFrames(zyl_h2_connection* connection, zyl_byte_buf* output) {
  if (!zyl_list_empty(&connection->thread_data.sending_streams) && H2MaySendData(connection)) {
    if (H2EncodeDataRound(connection, output, &connection->thread_data.sending_streams, ZYL_H2_MIN_WINDOW_SIZE,
                          ZYL_H2_MIN_WINDOW_SIZE) != 0) {
      return -1;
    }
  }
  // Nothing else went: small open windows are used rather than waiting for an update that a
  // peer with a small window may never send.
  if (output->len == 0 && !connection->thread_data.shutdown_awaits_goaway && connection->thread_data.peer_window > 0) {
    zyl_list* stalled = &connection->thread_data.window_stalled_streams;
    zyl_list candidates;
    zyl_list_init(&candidates);
    zyl_list waiting;
    zyl_list_init(&waiting);
    // Splits the stalled streams by window. With windows 0, 7 and 2, the streams holding 7 and 2
    // become candidates and the one at 0 returns to the stalled list.
    while (!zyl_list_empty(stalled)) {
      zyl_h2_stream* stream = ZYL_CONTAINER_OF(zyl_list_front(stalled), zyl_h2_stream, node);
      zyl_list_remove(&stream->node);
      zyl_list_push_back(stream->thread_data.peer_window > 0 ? &candidates : &waiting, &stream->node);
    }
    zyl_list_move_all_back(stalled, &waiting);
    // The small-window streams go first and the sending streams follow them. Any candidate the
    // round does not reach ends up on sending_streams, whichever list it came from.
    zyl_list_move_all_back(&candidates, &connection->thread_data.sending_streams);
    const int result = H2EncodeDataRound(connection, output, &candidates, 0, 0);
    // Streams not reached keep waiting where they were.
    zyl_list_move_all_back(&connection->thread_data.sending_streams, &candidates);
    if (result != 0) {
      return -1;
    }
  }
  // Closes the interval that began when sending_streams gained its first stream. Zero marks that
  // no interval is open, so an idle period is not added to the statistic.
  if (zyl_list_empty(&connection->thread_data.sending_streams) && connection->thread_data.sending_since_ns != 0) {
    zyl_h2_add_elapsed_ms(connection->thread_data.sending_since_ns, H2WriteNow(connection),
                          &connection->thread_data.statistics.pending_outgoing_stream_ms);
    connection->thread_data.sending_since_ns = 0;
  }
  return 0;
}

// Takes a stream handed over by zyl_h2_connection_activate_stream, already holding an id and the
// connection's reference. Each failure goes through zyl_h2_connection_complete_stream, which
// reports the error and drops that reference, so the caller must not touch the stream afterwards.
void H2AddNewStream(zyl_h2_connection* connection, zyl_h2_stream* stream, int new_stream_error) {
  if (new_stream_error != 0) {
    zyl_raise_error(new_stream_error);
    H2W_STREAM_LOGF(ERROR, stream, "Failed activating stream, error %d (%s)", new_stream_error,
                    zyl_error_name(new_stream_error));
    zyl_h2_connection_complete_stream(connection, stream, new_stream_error);
    return;
  }
  zyl_hash_table* active = &connection->thread_data.active_streams;
  // Checked before the insert, so the new stream is not counted. With a peer limit of 100, a
  // stream arriving when 99 are active is accepted and one arriving when 100 are active fails.
  if (zyl_hash_table_get_entry_count(active) >=
      connection->thread_data.peer_settings[ZYL_HTTP2_SETTINGS_MAX_CONCURRENT_STREAMS]) {
    H2W_STREAM_LOGF(ERROR, stream, "%s", "Failed activating stream, max concurrent streams are reached");
    zyl_raise_error(ZYL_ERROR_HTTP_MAX_CONCURRENT_STREAMS_EXCEEDED);
    zyl_h2_connection_complete_stream(connection, stream, ZYL_ERROR_HTTP_MAX_CONCURRENT_STREAMS_EXCEEDED);
    return;
  }
  const void* key = reinterpret_cast<const void*>(static_cast<uintptr_t>(stream->base.id));
  if (zyl_hash_table_put(active, key, stream, nullptr) != 0) {
    H2W_STREAM_LOGF(ERROR, stream, "%s", "Failed inserting stream into map");
    zyl_h2_connection_complete_stream(connection, stream, zyl_last_error());
    return;
  }
  zyl_h2_stream_body_state body_state = ZYL_H2_STREAM_BODY_NONE;
  if (zyl_h2_stream_on_activated(stream, &body_state) != 0) {
    zyl_h2_connection_complete_stream(connection, stream, zyl_last_error());
    return;
  }
  // The count includes this stream, so 1 means the connection was idle until now. Starting the
  // interval after activation succeeded keeps a stream that failed earlier from opening it.
  if (zyl_hash_table_get_entry_count(active) == 1) {
    connection->thread_data.receiving_since_ns = H2WriteNow(connection);
  }
  if (body_state == ZYL_H2_STREAM_BODY_WAITING_WRITES) {
    zyl_list_push_back(&connection->thread_data.write_waiting_streams, &stream->node);
  } else if (body_state == ZYL_H2_STREAM_BODY_ONGOING) {
    if (zyl_list_empty(&connection->thread_data.sending_streams)) {
      connection->thread_data.sending_since_ns = H2WriteNow(connection);
    }
    zyl_list_push_back(&connection->thread_data.sending_streams, &stream->node);
  }
}

}  // namespace

void zyl_h2_connection_enqueue_frame(zyl_h2_connection* connection, zyl_h2_frame* frame) {
  zyl_list* queue = &connection->thread_data.frame_queue;
  // A high-priority frame passes ordinary ones but not earlier high-priority ones, nor the frame
  // in progress, whose bytes may already be partly sent. With a queue of A (ordinary, in
  // progress), P1 (high) and B (ordinary), a new P2 goes before B, giving A, P1, P2, B.
  if (frame->high_priority) {
    for (zyl_list_node* node = zyl_list_begin(queue); node != zyl_list_end(queue); node = node->next) {
      zyl_h2_frame* queued = ZYL_CONTAINER_OF(node, zyl_h2_frame, node);
      if (queued != connection->thread_data.frame_in_progress && !queued->high_priority) {
        zyl_list_insert_before(node, &frame->node);
        return;
      }
    }
  }
  zyl_list_push_back(queue, &frame->node);
}

void zyl_h2_connection_try_write_outgoing_frames(zyl_h2_connection* connection) {
  // An active writer has a pass scheduled or a message in flight and will pick up new work by
  // itself; a second start would put two messages in flight.
  if (!connection->thread_data.writer_active) {
    connection->thread_data.writer_active = true;
    zyl_h2_connection_write_outgoing_frames(connection, true);
  }
}

void zyl_h2_connection_write_outgoing_frames(zyl_h2_connection* connection, bool first_try) {
  if (connection->thread_data.writing_stopped) {
    return;
  }
  const bool may_send_data = H2MaySendData(connection);
  const bool data_can_go = (!zyl_list_empty(&connection->thread_data.sending_streams) && may_send_data) ||
                           H2HasSmallWindowData(connection);
  if (zyl_list_empty(&connection->thread_data.frame_queue) && !data_can_go) {
    if (!first_try) {
      H2W_LOGF(TRACE, connection,
               "Outgoing frames task stopped. has_control_frames:%d has_data_frames:%d may_write_data_frames:%d", 0,
               !zyl_list_empty(&connection->thread_data.sending_streams), may_send_data);
    }
    // From here new work has to call zyl_h2_connection_try_write_outgoing_frames to restart the
    // writer. An empty queue also means the GOAWAY a shutdown was waiting for has been written, so
    // the shutdown can finish.
    connection->thread_data.writer_active = false;
    if (connection->thread_data.shutdown_awaits_goaway) {
      zyl_h2_connection_finish_shutdown(connection);
    }
    return;
  }
  if (first_try) {
    H2W_LOG(TRACE, connection, "Starting outgoing frames task");
  }
  zyl_channel_slot* slot = connection->base.channel_slot;
  zyl_io_message* message = zyl_channel_slot_acquire_max_message_for_write(slot);
  if (message == nullptr) {
    H2W_LOG(ERROR, connection, "Failed to acquire message from pool, closing connection.");
    zyl_h2_connection_shutdown_due_to_error(connection, zyl_last_error());
    return;
  }
  message->on_completion = H2OnMessageWritten;
  message->user_data = connection;
  H2W_LOGF(TRACE, connection, "Outgoing frames task acquired message with %zu bytes available",
           message->message_data.capacity - message->message_data.len);
  if (H2EncodeControlFrames(connection, &message->message_data) != 0) {
    goto failed;
  }
  // DATA waits until the queue is empty, because a remaining frame may be half written. HTTP/2
  // forbids other frames between a HEADERS frame and its CONTINUATION frames, so DATA placed there
  // would break the connection.
  if (zyl_list_empty(&connection->thread_data.frame_queue) &&
      H2EncodeDataFrames(connection, &message->message_data) != 0) {
    goto failed;
  }
  // With nothing sent, no completion callback will run to continue the writer, so a timer does it
  // 1 ms later. writer_active stays set during the wait, and frames queued in that time go out
  // with the delayed pass.
  if (message->message_data.len == 0) {
    H2W_LOG(WARN, connection, "Outgoing frames task sent no data, will try again next tick.");
    zyl_mem_release(message->allocator, message);
    zyl_channel* channel = zyl_h2_connection_channel(connection);
    zyl_channel_schedule_task_future(channel, &connection->writer_task, H2WriteNow(connection) + kH2EmptyPassRetryDelayNs);
    return;
  }
  H2W_LOGF(TRACE, connection, "Outgoing frames task sending message of size %zu", message->message_data.len);
  // On success the channel owns the message and H2OnMessageWritten continues from there. On
  // failure it still belongs to this function and is released below.
  if (zyl_channel_slot_send_message(slot, message, ZYL_CHANNEL_DIR_WRITE) == 0) {
    return;
  }
  H2W_LOGF(ERROR, connection, "Failed to send channel message: %s. Closing connection.",
           zyl_error_name(zyl_last_error()));

failed : {
  // Read first, since releasing the message could replace the last error before it is passed to
  // the shutdown.
  const int error = zyl_last_error();
  zyl_mem_release(message->allocator, message);
  zyl_h2_connection_shutdown_due_to_error(connection, error);
}
}

void zyl_h2_connection_outgoing_frames_task(zyl_channel_task*, void* arg, zyl_task_status status) {
  if (status != ZYL_TASK_STATUS_RUN_READY) {
    return;
  }
  zyl_h2_connection_write_outgoing_frames(static_cast<zyl_h2_connection*>(arg), false);
}

void zyl_h2_connection_cross_thread_work_task(zyl_channel_task*, void* arg, zyl_task_status status) {
  if (status != ZYL_TASK_STATUS_RUN_READY) {
    return;
  }
  auto* connection = static_cast<zyl_h2_connection*>(arg);
  zyl_list frames, streams, settings, pings, goaways;
  for (zyl_list* list : {&frames, &streams, &settings, &pings, &goaways}) {
    zyl_list_init(list);
  }
  zyl_h2_connection_lock(connection);
  // Cleared in the same critical section that empties the lists. A thread adding work later sees
  // false and schedules the task again; clearing it after the unlock could strand that work.
  connection->synced_data.cross_thread_task_scheduled = false;
  zyl_list_move_all_back(&frames, &connection->synced_data.new_frames);
  zyl_list_move_all_back(&streams, &connection->synced_data.new_streams);
  zyl_list_move_all_back(&settings, &connection->synced_data.new_settings);
  zyl_list_move_all_back(&pings, &connection->synced_data.new_pings);
  zyl_list_move_all_back(&goaways, &connection->synced_data.new_goaways);
  const uint64_t increment = connection->synced_data.window_increment_total;
  connection->synced_data.window_increment_total = 0;
  const int new_stream_error = connection->synced_data.new_stream_error;
  zyl_h2_connection_unlock(connection);

  while (!zyl_list_empty(&frames)) {
    zyl_h2_frame* frame = ZYL_CONTAINER_OF(zyl_list_front(&frames), zyl_h2_frame, node);
    zyl_list_remove(&frame->node);
    zyl_h2_connection_enqueue_frame(connection, frame);
  }
  // Unsigned addition that wraps gives a result smaller than either operand, and is then stored as
  // the maximum. In 8 bits, 250 + 10 would give 4, which is below 10, so 255 would be stored.
  const uint64_t window = connection->thread_data.local_window + increment;
  __atomic_store_n(&connection->thread_data.local_window, window < increment ? UINT64_MAX : window,
                   __ATOMIC_RELAXED);  // read by user threads checking their increments
  while (!zyl_list_empty(&streams)) {
    zyl_h2_stream* stream = ZYL_CONTAINER_OF(zyl_list_front(&streams), zyl_h2_stream, node);
    zyl_list_remove(&stream->node);
    H2AddNewStream(connection, stream, new_stream_error);
  }
  // Recorded before the write below, so the entries are in place by the time the peer can
  // acknowledge the SETTINGS and PING frames.
  zyl_list_move_all_back(&connection->thread_data.unacked_settings, &settings);
  zyl_list_move_all_back(&connection->thread_data.unacked_pings, &pings);
  zyl_h2_connection_queue_goaways(connection, &goaways);
  zyl_h2_connection_try_write_outgoing_frames(connection);
}

zyl_http_stream* zyl_h2_connection_make_request(zyl_http_connection* base, const zyl_http_make_request_options* options) {
  auto* connection = reinterpret_cast<zyl_h2_connection*>(base);
  zyl_http_stream* stream = zyl_h2_stream_create_request(base, options);
  if (stream == nullptr) {
    H2W_LOGF(ERROR, connection, "Failed to create stream, error %d (%s)", zyl_last_error(),
             zyl_error_name(zyl_last_error()));
    return nullptr;
  }
  // An early refusal only. The state can change once the lock is dropped, so
  // zyl_h2_connection_activate_stream checks it again before assigning an id.
  zyl_h2_connection_lock(connection);
  const int new_stream_error = connection->synced_data.new_stream_error;
  zyl_h2_connection_unlock(connection);
  if (new_stream_error != 0) {
    zyl_raise_error(new_stream_error);
    H2W_LOGF(ERROR, connection, "Cannot create request stream, error %d (%s)", new_stream_error,
             zyl_error_name(new_stream_error));
    stream->vtable->destroy(stream);
    // Raised again because logging or destroying the stream may have changed the last error the
    // caller will read.
    zyl_raise_error(new_stream_error);
    return nullptr;
  }
  H2W_STREAM_LOGF(DEBUG, reinterpret_cast<zyl_h2_stream*>(stream), "%s", "Created HTTP/2 request stream");
  return stream;
}

int zyl_h2_connection_activate_stream(zyl_http_stream* base) {
  auto* stream = reinterpret_cast<zyl_h2_stream*>(base);
  auto* connection = reinterpret_cast<zyl_h2_connection*>(base->owning_connection);
  // The stream lock is taken before the connection lock. Code that needs both must keep this
  // order, or two threads could deadlock.
  zyl_mutex_lock(&stream->lock);
  zyl_h2_connection_lock(connection);
  // A non-zero id means the stream was activated before, so a repeated call succeeds without
  // queuing it or taking a reference twice.
  if (base->id != 0) {
    zyl_h2_connection_unlock(connection);
    zyl_mutex_unlock(&stream->lock);
    return 0;
  }
  const int new_stream_error = connection->synced_data.new_stream_error;
  if (new_stream_error != 0) {
    zyl_h2_connection_unlock(connection);
    zyl_mutex_unlock(&stream->lock);
    H2W_LOGF(ERROR, connection, "Failed to activate the stream id=%p, new streams are not allowed now. error %d (%s)",
             static_cast<void*>(stream), new_stream_error, zyl_error_name(new_stream_error));
    return zyl_raise_error(new_stream_error);
  }
  // The id is assigned and the stream queued under one hold of the connection lock, so new_streams
  // stays in id order. HTTP/2 requires new streams to use increasing ids, and a peer treats a
  // lower one arriving late as a connection error. A result of 0 means no id was available, and
  // the stream is left unchanged.
  const uint32_t id = zyl_http_connection_get_next_stream_id(base->owning_connection);
  bool was_scheduled = false;
  if (id != 0) {
    base->id = id;
    // Before the stream is handed over: from then on the loop may complete and release it.
    __atomic_add_fetch(&base->refcount, 1, __ATOMIC_RELAXED);  // the connection's, until completion
    base->metrics.stream_id = id;
    zyl_list_push_back(&connection->synced_data.new_streams, &stream->node);
    stream->synced_data.api_state = ZYL_H2_STREAM_API_STATE_ACTIVE;
    was_scheduled = connection->synced_data.cross_thread_task_scheduled;
    connection->synced_data.cross_thread_task_scheduled = true;
  }
  zyl_h2_connection_unlock(connection);
  zyl_mutex_unlock(&stream->lock);
  if (id == 0) {
    return -1;
  }
  // Whoever turned the flag from false to true schedules the task, once, and does so after both
  // locks are released.
  if (!was_scheduled) {
    H2W_LOG(TRACE, connection, "Scheduling cross-thread work task");
    zyl_channel_schedule_task_now(zyl_h2_connection_channel(connection), &connection->cross_thread_task);
  }
  return 0;
}

// Also used for streams that never became active, so each step tolerates one that is missing from
// the table or on no list. The caller must not use the stream after this returns.
void zyl_h2_connection_complete_stream(zyl_h2_connection* connection, zyl_h2_stream* stream, int error_code) {
  if (error_code != 0) {
    H2W_STREAM_LOGF(ERROR, stream, "Stream completed with error %d (%s).", error_code, zyl_error_name(error_code));
  } else if (stream->base.client_data != nullptr) {
    const int status = stream->base.client_data->response_status;
    H2W_STREAM_LOGF(DEBUG, stream, "Client stream complete, response status %d (%s)", status,
                    zyl_http_status_text(status));
  } else {
    H2W_STREAM_LOGF(DEBUG, stream, "%s", "Server stream complete");
  }
  zyl_hash_table_remove(&connection->thread_data.active_streams,
                        reinterpret_cast<const void*>(static_cast<uintptr_t>(stream->base.id)), nullptr, nullptr);
  if (zyl_list_node_is_linked(&stream->node)) {
    zyl_list_remove(&stream->node);
  }
  // receiving_since_ns is still 0 when a lone stream fails before its activation finished; without
  // that check a bogus interval would be added and the connection marked as having been inactive.
  if (zyl_hash_table_get_entry_count(&connection->thread_data.active_streams) == 0 &&
      connection->thread_data.receiving_since_ns != 0) {
    zyl_h2_add_elapsed_ms(connection->thread_data.receiving_since_ns, H2WriteNow(connection),
                          &connection->thread_data.statistics.pending_incoming_stream_ms);
    connection->thread_data.statistics.was_inactive = true;
    connection->thread_data.receiving_since_ns = 0;
  }
  zyl_h2_stream_complete(stream, error_code);
  // Drops the connection's reference last, because it may be the final one and the completion call
  // above still needs the stream.
  zyl_http_stream_release(&stream->base);
}
