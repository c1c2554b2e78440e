/*
 * Runs one HTTP/2 request from creation to completion. Calls from other threads leave resets,
 * window increments and writes in synced_data under the lock, and H2StreamCrossThreadWork carries
 * them into thread_data on the channel thread. zyl_h2_stream_on_activated queues HEADERS, after
 * which zyl_h2_stream_encode_data works through outgoing_writes as far as the flow-control windows
 * allow. The zyl_h2_stream_on_ functions handle received frames, track the state and feed the
 * user's callbacks. The stream closes when both sides have ended or when either sends RST_STREAM,
 * and zyl_h2_stream_complete cancels leftover writes and reports the result.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/clock.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/http/request_response.h>
#include <zyl/io/stream.h>

#include "h2_connection.h"

// An HTTP/2 client request stream: creation from a request, activation (HEADERS), the body as
// DATA from the body stream or manual writes, windows, resets, the operations other threads call
// and the task that carries them over, and the frames the stream receives.

#define H2S_LOGF(level, stream, text, ...)                                                                  \
  ZYL_LOGF_##level(ZYL_LS_HTTP_STREAM, "id=%u connection=%p state=%s: " text, (stream)->base.id,          \
                   static_cast<void*>((stream)->base.owning_connection),                                    \
                   zyl_h2_stream_state_name((stream)->thread_data.state), __VA_ARGS__)
// The text is passed as a "%s" argument, so a percent sign in it is printed as it stands. This
// also supplies the argument that H2S_LOGF needs after its format.
#define H2S_LOG(level, stream, text) H2S_LOGF(level, stream, "%s", text)

namespace {

// The cast needs the base connection to sit at the very start of zyl_h2_connection. The casts from
// zyl_http_stream to zyl_h2_stream in the functions below rest on the same kind of layout.
zyl_h2_connection* H2StreamConnection(zyl_h2_stream* stream) {
  return reinterpret_cast<zyl_h2_connection*>(stream->base.owning_connection);
}

int64_t H2StreamNow() {
  uint64_t now = 0;
  zyl_high_res_clock_get_ticks(&now);
  return static_cast<int64_t>(now);
}

void H2StreamLock(zyl_h2_stream* stream) { zyl_mutex_lock(&stream->lock); }
void H2StreamUnlock(zyl_h2_stream* stream) { zyl_mutex_unlock(&stream->lock); }

// The write must be off its list by now, because it is freed here. The callback runs while the
// body stream is still held. It is null for the request's own body, which nobody waits for
// separately.
void H2StreamFinishWrite(zyl_h2_stream* stream, zyl_h2_stream_data_write* write, int error_code) {
  if (write->on_complete != nullptr) {
    write->on_complete(&stream->base, error_code, write->user_data);
  }
  zyl_input_stream_release(write->data);
  zyl_mem_release(stream->base.alloc, write);
}

// Pending writes go behind the outgoing ones, so the callbacks fire in the order of submission. No
// lock is taken, so a caller must first make sure that no other thread can add a write;
// zyl_h2_stream_complete does that by marking the stream complete under the lock.
void H2StreamCancelWrites(zyl_h2_stream* stream) {
  zyl_list_move_all_back(&stream->thread_data.outgoing_writes, &stream->synced_data.pending_writes);
  while (!zyl_list_empty(&stream->thread_data.outgoing_writes)) {
    auto* write = ZYL_CONTAINER_OF(zyl_list_front(&stream->thread_data.outgoing_writes), zyl_h2_stream_data_write,
                                   node);
    // Unlinked before it is finished, since finishing frees the node.
    zyl_list_remove(&write->node);
    H2S_LOGF(DEBUG, stream, "Stream closing, cancelling write of stream %p", static_cast<void*>(write->data));
    H2StreamFinishWrite(stream, write, ZYL_ERROR_HTTP_STREAM_HAS_COMPLETED);
  }
}

void H2StreamDestroy(zyl_http_stream* base) {
  auto* stream = reinterpret_cast<zyl_h2_stream*>(base);
  // Cancelling comes first because it still uses the stream: its allocator, its log fields and the
  // pointer handed to the callbacks.
  H2StreamCancelWrites(stream);
  H2S_LOG(DEBUG, stream, "Destroying stream");
  zyl_mutex_clean_up(&stream->lock);
  zyl_http_message_release(stream->thread_data.outgoing_message);
  zyl_mem_release(stream->base.alloc, stream);
}

void H2StreamCrossThreadWork(zyl_channel_task*, void* arg, zyl_task_status status);

// Called with the lock released, after the scheduled flag was set under it.
void H2StreamScheduleTask(zyl_h2_stream* stream) {
  H2S_LOG(TRACE, stream, "Scheduling stream cross-thread work task");
  // The queued task holds its own reference, so the stream stays alive even if the user lets go of
  // it meanwhile. The exits of H2StreamCrossThreadWork give it back.
  __atomic_add_fetch(&stream->base.refcount, 1, __ATOMIC_RELAXED);
  zyl_channel_schedule_task_now(zyl_h2_connection_channel(H2StreamConnection(stream)),
                                &stream->cross_thread_work_task);
}

// Only records the reset; the cross-thread task sends the RST_STREAM. Both a user's reset and a
// window overflow come through here.
int H2StreamResetInternal(zyl_h2_stream* stream, zyl_h2_error_pair error) {
  H2StreamLock(stream);
  // A stream in this state has not been opened with HEADERS, and HTTP/2 does not allow RST_STREAM
  // for an idle stream.
  if (stream->synced_data.api_state == ZYL_H2_STREAM_API_STATE_INIT) {
    H2StreamUnlock(stream);
    H2S_LOG(ERROR, stream, "Reset stream failed. Stream is in initialized state, please activate the stream first.");
    return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
  }
  // The first reset wins. A later call reports success, but its error code is dropped.
  if (stream->synced_data.reset_called) {
    H2StreamUnlock(stream);
    H2S_LOG(DEBUG, stream, "Reset stream ignored. Reset stream has been called already.");
    return 0;
  }
  stream->synced_data.reset_called = true;
  stream->synced_data.reset_error = error;
  // The flag is read and set in one hold of the lock, so when several threads post work at once,
  // one of them sees false and queues the task. The task is a single member of the stream and must
  // not be queued twice.
  const bool was_scheduled = stream->synced_data.cross_thread_work_task_scheduled;
  stream->synced_data.cross_thread_work_task_scheduled = true;
  H2StreamUnlock(stream);
  if (!was_scheduled) {
    H2StreamScheduleTask(stream);
  }
  return 0;
}

int H2StreamReset(zyl_http_stream* base, uint32_t http2_error) {
  auto* stream = reinterpret_cast<zyl_h2_stream*>(base);
  ZYL_LOGF_TRACE(ZYL_LS_HTTP_STREAM, "id=%p: User requested RST_STREAM with error code %s (0x%x)",
                 static_cast<void*>(stream), zyl_http2_error_code_name(static_cast<zyl_http2_error_code>(http2_error)),
                 http2_error);
  // The low 32 bits hold the HTTP/2 code and the high 32 bits the runtime error. With code 8, the
  // peer gets 8 in RST_STREAM while the closing of the stream carries
  // ZYL_ERROR_HTTP_RST_STREAM_SENT.
  const zyl_h2_error_pair pair = {static_cast<uint64_t>(http2_error) | (static_cast<uint64_t>(ZYL_ERROR_HTTP_RST_STREAM_SENT) << 32)};
  return H2StreamResetInternal(stream, pair);
}

// Adds to a pending sum instead of sending a frame, so calls made before the task runs are merged:
// increments of 1000 and 500 go out as one WINDOW_UPDATE of 1500.
void H2StreamUpdateWindow(zyl_http_stream* base, size_t increment) {
  auto* stream = reinterpret_cast<zyl_h2_stream*>(base);
  // Ignored early because HTTP/2 treats a WINDOW_UPDATE of 0 as an error.
  if (increment == 0) {
    return;
  }
  if (!H2StreamConnection(stream)->stream_manual_window_management) {
    H2S_LOG(DEBUG, stream, "Manual window management is off, update window operations are not supported.");
    return;
  }
  H2StreamLock(stream);
  // The pending sum must also fit beside what the window already holds; the local window is
  // thread-side, but only the channel thread changes it and a stale read only errs low.
  const uint64_t sum = stream->synced_data.pending_window_update + increment;
  const int64_t current = __atomic_load_n(&stream->thread_data.local_window, __ATOMIC_RELAXED);
  const bool initialized = stream->synced_data.api_state == ZYL_H2_STREAM_API_STATE_INIT;
  // The first test catches a sum that wrapped around 64 bits. With a current window of 65535, the
  // largest sum that passes is 2147483647 - 65535 = 2147418112. A negative window skips the last
  // test, since the cast to unsigned would turn it into a huge number.
  const bool valid = sum >= increment && sum <= ZYL_H2_WINDOW_MAX &&
                     (current < 0 || static_cast<uint64_t>(current) + sum <= ZYL_H2_WINDOW_MAX);
  bool schedule = false;
  if (!initialized && valid) {
    stream->synced_data.pending_window_update = sum;
    schedule = !stream->synced_data.cross_thread_work_task_scheduled;
    stream->synced_data.cross_thread_work_task_scheduled = true;
  }
  H2StreamUnlock(stream);
  if (initialized) {
    H2S_LOG(ERROR, stream,
            "Stream update window failed. Stream is in initialized state, please activate the stream first.");
    zyl_raise_error(ZYL_ERROR_INVALID_STATE);
    return;
  }
  // Handled after the unlock, because H2StreamResetInternal takes the same lock. The refused
  // increment has not been added to the pending sum.
  if (!valid) {
    H2S_LOG(ERROR, stream,
            "The stream's flow-control window has been incremented beyond 2**31 -1, the max for HTTP/2. The stream "
            "will close.");
    zyl_raise_error(ZYL_ERROR_OVERFLOW_DETECTED);
    H2StreamResetInternal(stream, zyl_h2_error_pair_from_runtime_error(ZYL_ERROR_OVERFLOW_DETECTED));
    return;
  }
  if (schedule) {
    H2StreamScheduleTask(stream);
  }
}

// Queues a body stream as the next DATA of the request. On success the write belongs to the
// stream, and its callback reports the outcome; on failure the return value is the only report.
int H2StreamWriteData(zyl_http_stream* base, const void* raw_options) {
  auto* stream = reinterpret_cast<zyl_h2_stream*>(base);
  const auto* options = static_cast<const zyl_http2_stream_write_data_options*>(raw_options);
  if (!stream->manual_write) {
    H2S_LOG(ERROR, stream,
            "Manual writes are not enabled. You need to enable manual writes using by setting "
            "'http2_use_manual_data_writes' to true in 'zyl_http_make_request_options'");
    return zyl_raise_error(ZYL_ERROR_HTTP_MANUAL_WRITE_NOT_ENABLED);
  }
  // The write and its body stream are set up before the lock is taken, which keeps the locked part
  // down to state checks and a list insertion.
  auto* write = static_cast<zyl_h2_stream_data_write*>(zyl_mem_calloc(stream->base.alloc, 1, sizeof(zyl_h2_stream_data_write)));
  if (write == nullptr) {
    return -1;
  }
  // Null data is replaced by an empty stream, so later code can read and release write->data
  // without a null check. A call with no data and end_stream set thus ends the body without adding
  // bytes.
  if (options->data != nullptr) {
    write->data = zyl_input_stream_acquire(options->data);
  } else {
    write->data = zyl_input_stream_new_from_cursor(stream->base.alloc, zyl_byte_cursor{0, nullptr});
    if (write->data == nullptr) {
      zyl_mem_release(stream->base.alloc, write);
      return -1;
    }
  }
  H2StreamLock(stream);
  const zyl_h2_stream_api_state api_state = stream->synced_data.api_state;
  // Read under the lock that zyl_h2_stream_complete holds when it changes the state. A write
  // accepted here is therefore on the list before completion goes on to cancel it.
  if (api_state != ZYL_H2_STREAM_API_STATE_ACTIVE) {
    H2StreamUnlock(stream);
    zyl_input_stream_release(write->data);
    zyl_mem_release(stream->base.alloc, write);
    H2S_LOG(ERROR, stream, "Cannot write DATA frames to an inactive or closed stream");
    return zyl_raise_error(api_state == ZYL_H2_STREAM_API_STATE_INIT ? ZYL_ERROR_HTTP_STREAM_NOT_ACTIVATED
                                                                     : ZYL_ERROR_HTTP_STREAM_HAS_COMPLETED);
  }
  if (stream->synced_data.manual_write_ended) {
    H2StreamUnlock(stream);
    // The user's on_complete has not been copied into the write yet, so this releases the write
    // without calling back.
    H2StreamFinishWrite(stream, write, ZYL_ERROR_HTTP_MANUAL_WRITE_HAS_COMPLETED);
    H2S_LOG(ERROR, stream, "Cannot write DATA frames to a stream after manual write ended");
    return zyl_raise_error(ZYL_ERROR_HTTP_MANUAL_WRITE_HAS_COMPLETED);
  }
  // Set when the last write is submitted, not when it is sent, so nothing can be queued behind it.
  if (options->end_stream) {
    stream->synced_data.manual_write_ended = true;
  }
  write->end_stream = options->end_stream;
  write->on_complete = options->on_complete;
  write->user_data = options->user_data;
  zyl_list_push_back(&stream->synced_data.pending_writes, &write->node);
  const bool was_scheduled = stream->synced_data.cross_thread_work_task_scheduled;
  stream->synced_data.cross_thread_work_task_scheduled = true;
  H2StreamUnlock(stream);
  if (!was_scheduled) {
    H2StreamScheduleTask(stream);
  }
  return 0;
}

int H2StreamGetReceivedResetCode(zyl_http_stream* base, uint32_t* out) {
  auto* stream = reinterpret_cast<zyl_h2_stream*>(base);
  // The marker for "no RST_STREAM received" is -1 because 0 is a real code, NO_ERROR.
  if (stream->received_reset_code == -1) {
    return zyl_raise_error(ZYL_ERROR_HTTP_DATA_NOT_AVAILABLE);
  }
  *out = static_cast<uint32_t>(stream->received_reset_code);
  return 0;
}

int H2StreamGetSentResetCode(zyl_http_stream* base, uint32_t* out) {
  auto* stream = reinterpret_cast<zyl_h2_stream*>(base);
  // Stays -1 until zyl_h2_stream_send_rst_and_close has queued a frame. A reset that is still
  // waiting for the cross-thread task does not show here yet.
  if (stream->sent_reset_code == -1) {
    return zyl_raise_error(ZYL_ERROR_HTTP_DATA_NOT_AVAILABLE);
  }
  *out = static_cast<uint32_t>(stream->sent_reset_code);
  return 0;
}

// The entries are positional, so their order has to follow the declaration of
// zyl_http_stream_vtable. The two null slots are operations this kind of stream does not offer.
const zyl_http_stream_vtable kH2StreamVtable = {
    H2StreamDestroy, H2StreamUpdateWindow,          zyl_h2_connection_activate_stream, nullptr, nullptr,
    H2StreamReset,   H2StreamGetReceivedResetCode, H2StreamGetSentResetCode,          H2StreamWriteData,
};

void H2StreamCrossThreadWork(zyl_channel_task*, void* arg, zyl_task_status status) {
  auto* stream = static_cast<zyl_h2_stream*>(arg);
  // The task was cancelled instead of run, so only its reference is dropped. Writes still pending
  // stay on their list until completion or destruction cancels them.
  if (status != ZYL_TASK_STATUS_RUN_READY) {
    zyl_http_stream_release(&stream->base);
    return;
  }
  zyl_h2_connection* connection = H2StreamConnection(stream);
  // The scheduled flag stays set on this path, so later calls queue no further task for the closed
  // stream.
  if (stream->thread_data.state == ZYL_H2_STREAM_STATE_CLOSED) {
    H2S_LOG(TRACE, stream, "Stream closed before cross thread work task runs, ignoring everything was sent by user.");
    zyl_http_stream_release(&stream->base);
    return;
  }
  // All posted work is taken in one hold of the lock, and the flag is cleared in that same hold. A
  // call that comes later finds the flag clear and queues a new task, so no request is left
  // behind. Frames are created and queued after the unlock.
  H2StreamLock(stream);
  const uint64_t window_update = stream->synced_data.pending_window_update;
  stream->synced_data.pending_window_update = 0;
  const bool reset_called = stream->synced_data.reset_called;
  const zyl_h2_error_pair reset_error = stream->synced_data.reset_error;
  zyl_list new_writes;
  zyl_list_init(&new_writes);
  zyl_list_move_all_back(&new_writes, &stream->synced_data.pending_writes);
  stream->synced_data.cross_thread_work_task_scheduled = false;
  H2StreamUnlock(stream);

  // A peer that has ended its side sends no more DATA and needs no window. The cast to 32 bits
  // loses nothing, since H2StreamUpdateWindow keeps the sum within 2**31 - 1.
  if (window_update > 0 && stream->thread_data.state != ZYL_H2_STREAM_STATE_HALF_CLOSED_REMOTE) {
    zyl_h2_frame* frame = zyl_h2_frame_create_window_update(stream->base.alloc, stream->base.id,
                                                            static_cast<uint32_t>(window_update));
    if (frame == nullptr) {
      H2S_LOGF(ERROR, stream, "Failed to create WINDOW_UPDATE frame on connection, error %s",
               zyl_error_name(zyl_last_error()));
      zyl_h2_connection_shutdown_due_to_error(connection, zyl_last_error());
    } else {
      zyl_h2_connection_enqueue_frame(connection, frame);
    }
  }
  // Stored atomically because H2StreamUpdateWindow loads this value from other threads.
  __atomic_store_n(&stream->thread_data.local_window,
                   stream->thread_data.local_window + static_cast<int64_t>(window_update), __ATOMIC_RELAXED);
  // Failure here means that the RST_STREAM could not be queued or the close did not go through, so
  // the stream cannot be ended on its own and the connection is shut down.
  if (reset_called) {
    const zyl_h2_error_pair result = zyl_h2_stream_send_rst_and_close(stream, reset_error);
    if (zyl_h2_error_pair_is_failure(result)) {
      zyl_h2_connection_shutdown_due_to_error(connection, zyl_h2_error_pair_runtime_code(result));
    }
  }
  // A stream waiting for writes that got none stays where it is. The WINDOW_UPDATE or RST_STREAM
  // queued above still has to go out, hence the attempt to write before leaving.
  if (stream->thread_data.waiting_for_writes) {
    if (zyl_list_empty(&new_writes)) {
      zyl_h2_connection_try_write_outgoing_frames(connection);
      zyl_http_stream_release(&stream->base);
      return;
    }
    zyl_list_remove(&stream->node);
    zyl_list_push_back(&connection->thread_data.sending_streams, &stream->node);
    stream->thread_data.waiting_for_writes = false;
  }
  zyl_list_move_all_back(&stream->thread_data.outgoing_writes, &new_writes);
  // A reset above completed the stream; what was just handed over is cancelled with it.
  if (stream->synced_data.api_state == ZYL_H2_STREAM_API_STATE_COMPLETE) {
    H2StreamCancelWrites(stream);
  }
  zyl_h2_connection_try_write_outgoing_frames(connection);
  zyl_http_stream_release(&stream->base);
}

// Which frames a client stream takes in each state (bit per frame type).
constexpr uint32_t H2StreamFrameBit(zyl_h2_frame_type type) { return 1u << type; }
// Rows are indexed by the state value, in the order of the names in zyl_h2_stream_state_name. Once
// the peer has ended its side, only RST_STREAM and WINDOW_UPDATE are still accepted from it; a row
// of 0 accepts nothing.
constexpr uint32_t kH2ClientStreamAllowed[ZYL_H2_STREAM_STATE_COUNT] = {
    0,
    0,
    H2StreamFrameBit(ZYL_H2_FRAME_T_HEADERS) | H2StreamFrameBit(ZYL_H2_FRAME_T_RST_STREAM),
    H2StreamFrameBit(ZYL_H2_FRAME_T_DATA) | H2StreamFrameBit(ZYL_H2_FRAME_T_HEADERS) |
        H2StreamFrameBit(ZYL_H2_FRAME_T_RST_STREAM) | H2StreamFrameBit(ZYL_H2_FRAME_T_PUSH_PROMISE) |
        H2StreamFrameBit(ZYL_H2_FRAME_T_WINDOW_UPDATE),
    H2StreamFrameBit(ZYL_H2_FRAME_T_DATA) | H2StreamFrameBit(ZYL_H2_FRAME_T_HEADERS) |
        H2StreamFrameBit(ZYL_H2_FRAME_T_RST_STREAM) | H2StreamFrameBit(ZYL_H2_FRAME_T_PUSH_PROMISE) |
        H2StreamFrameBit(ZYL_H2_FRAME_T_WINDOW_UPDATE),
    H2StreamFrameBit(ZYL_H2_FRAME_T_RST_STREAM) | H2StreamFrameBit(ZYL_H2_FRAME_T_WINDOW_UPDATE),
    0,
};
// The server's table differs at the start, where HEADERS opens an idle stream, and has
// PUSH_PROMISE in no row, because a client cannot push.
constexpr uint32_t kH2ServerStreamAllowed[ZYL_H2_STREAM_STATE_COUNT] = {
    H2StreamFrameBit(ZYL_H2_FRAME_T_HEADERS),
    H2StreamFrameBit(ZYL_H2_FRAME_T_RST_STREAM) | H2StreamFrameBit(ZYL_H2_FRAME_T_WINDOW_UPDATE),
    0,
    H2StreamFrameBit(ZYL_H2_FRAME_T_DATA) | H2StreamFrameBit(ZYL_H2_FRAME_T_HEADERS) |
        H2StreamFrameBit(ZYL_H2_FRAME_T_RST_STREAM) | H2StreamFrameBit(ZYL_H2_FRAME_T_WINDOW_UPDATE),
    H2StreamFrameBit(ZYL_H2_FRAME_T_DATA) | H2StreamFrameBit(ZYL_H2_FRAME_T_HEADERS) |
        H2StreamFrameBit(ZYL_H2_FRAME_T_RST_STREAM) | H2StreamFrameBit(ZYL_H2_FRAME_T_WINDOW_UPDATE),
    H2StreamFrameBit(ZYL_H2_FRAME_T_RST_STREAM) | H2StreamFrameBit(ZYL_H2_FRAME_T_WINDOW_UPDATE),
    0,
};

// Only looks up the answer and picks the error code; the caller decides whether to reset the
// stream. DATA after the peer's END_STREAM gives STREAM_CLOSED, while DATA on an idle stream gives
// PROTOCOL_ERROR.
zyl_h2_error_pair H2StreamCheckFrameAllowed(zyl_h2_stream* stream, zyl_h2_frame_type type) {
  const uint32_t* table = stream->base.server_data != nullptr ? kH2ServerStreamAllowed : kH2ClientStreamAllowed;
  const zyl_h2_stream_state state = stream->thread_data.state;
  if ((table[state] & H2StreamFrameBit(type)) != 0) {
    return zyl_h2_error_pair_success();
  }
  H2S_LOGF(ERROR, stream, "Malformed message, cannot receive %s frame in %s state", zyl_h2_frame_type_name(type),
           zyl_h2_stream_state_name(state));
  const bool closed = state == ZYL_H2_STREAM_STATE_HALF_CLOSED_REMOTE || state == ZYL_H2_STREAM_STATE_CLOSED;
  return zyl_h2_error_pair_from_http2_code(closed ? ZYL_HTTP2_ERR_STREAM_CLOSED : ZYL_HTTP2_ERR_PROTOCOL_ERROR);
}

// Gives success once the RST_STREAM is queued and the stream closed, so a fault of one stream does
// not read as a failure of the connection.
zyl_h2_error_pair H2StreamResetWith(zyl_h2_stream* stream, zyl_http2_error_code code) {
  return zyl_h2_stream_send_rst_and_close(stream, zyl_h2_error_pair_from_http2_code(code));
}

}  // namespace

const char* zyl_h2_stream_state_name(zyl_h2_stream_state state) {
  static const char* const kNames[] = {"IDLE",           "RESERVED_LOCAL",     "RESERVED_REMOTE", "OPEN",
                                       "HALF_CLOSED_LOCAL", "HALF_CLOSED_REMOTE", "CLOSED"};
  // The unsigned cast turns a negative value into a large one, so a single comparison covers both
  // ends of the array. The names have to stay in the order of the enum.
  return static_cast<unsigned>(state) < ZYL_H2_STREAM_STATE_COUNT ? kNames[state] : "*** UNKNOWN ***";
}

// Builds the stream without sending anything; it stays in the INIT state until it is activated. On
// failure it returns null with the error raised and leaves nothing allocated.
zyl_http_stream* zyl_h2_stream_create_request(zyl_http_connection* base_connection,
                                              const zyl_http_make_request_options* options) {
  auto* connection = reinterpret_cast<zyl_h2_connection*>(base_connection);
  auto* stream = static_cast<zyl_h2_stream*>(zyl_mem_calloc(base_connection->alloc, 1, sizeof(zyl_h2_stream)));
  if (stream == nullptr) {
    return nullptr;
  }
  stream->base.vtable = &kH2StreamVtable;
  stream->base.alloc = base_connection->alloc;
  stream->base.owning_connection = base_connection;
  stream->base.user_data = options->user_data;
  stream->base.on_incoming_headers = options->on_response_headers;
  stream->base.on_incoming_header_block_done = options->on_response_header_block_done;
  stream->base.on_incoming_body = options->on_response_body;
  stream->base.on_metrics = options->on_metrics;
  stream->base.on_complete = options->on_complete;
  stream->base.on_destroy = options->on_destroy;
  stream->base.refcount = 1;
  // The value -1 marks times that have not been measured, so a stream that ends early does not
  // report false ones.
  stream->base.metrics = {-1, -1, -1, -1, -1, -1, 0};
  // Setting client_data while server_data stays null from the zeroed allocation is how the
  // receiving functions tell a client stream.
  stream->base.client_data = &stream->base.client_or_server_data.client;
  stream->base.client_data->response_status = -1;
  // Both lists must be ready before the first jump to failed, because the cleanup there walks
  // them.
  zyl_list_init(&stream->thread_data.outgoing_writes);
  zyl_list_init(&stream->synced_data.pending_writes);
  // These are defined before the first goto because C++ does not let a jump skip the
  // initialisation of a variable that is still in scope at the label.
  bool lock_ready = false;
  zyl_byte_cursor method = {0, nullptr};
  zyl_input_stream* body = nullptr;
  const zyl_http_version version = zyl_http_message_get_protocol_version(options->request);
  if (version == ZYL_HTTP_VERSION_1_1) {
    // The converted message is a new object owned by the stream, whereas an HTTP/2 request is
    // shared and gets an extra reference below. Either way the stream releases it once.
    stream->thread_data.outgoing_message = zyl_http2_message_new_from_http1(stream->base.alloc, options->request);
    if (stream->thread_data.outgoing_message == nullptr) {
      H2S_LOG(ERROR, stream, "Stream failed to create the HTTP/2 message from HTTP/1.1 message");
      goto failed;
    }
    // The transform names "https"; a cleartext connection carries "http".
    if (!connection->is_using_tls &&
        zyl_http_headers_set(zyl_http_message_get_headers(stream->thread_data.outgoing_message),
                             zyl_byte_cursor_from_c_str(":scheme"), zyl_byte_cursor_from_c_str("http")) != 0) {
      goto failed;
    }
  } else if (version == ZYL_HTTP_VERSION_2) {
    stream->thread_data.outgoing_message = options->request;
    zyl_http_message_acquire(options->request);
  } else {
    zyl_raise_error(ZYL_ERROR_HTTP_UNSUPPORTED_PROTOCOL);
    goto failed;
  }
  if (zyl_http_message_get_request_method(options->request, &method) != 0) {
    goto failed;
  }
  stream->base.request_method = zyl_http_str_to_method(method);
  stream->thread_data.state = ZYL_H2_STREAM_STATE_IDLE;
  stream->manual_write = options->http2_use_manual_data_writes;
  // Without manual writes, the writing side counts as ended from the start.
  stream->synced_data.manual_write_ended = !stream->manual_write;
  body = zyl_http_message_get_body_stream(options->request);
  if (body != nullptr) {
    auto* write = static_cast<zyl_h2_stream_data_write*>(zyl_mem_calloc(stream->base.alloc, 1, sizeof(zyl_h2_stream_data_write)));
    if (write == nullptr) {
      goto failed;
    }
    write->data = zyl_input_stream_acquire(body);
    // The request's body is the first write in the queue. With manual writes enabled it does not
    // end the stream, so a later write has to carry end_stream.
    write->end_stream = !stream->manual_write;
    zyl_list_push_back(&stream->thread_data.outgoing_writes, &write->node);
  }
  stream->sent_reset_code = -1;
  stream->received_reset_code = -1;
  stream->synced_data.api_state = ZYL_H2_STREAM_API_STATE_INIT;
  if (zyl_mutex_init(&stream->lock) != 0) {
    const int error = zyl_last_error();
    H2S_LOGF(ERROR, stream, "Mutex init error %d (%s).", error, zyl_error_name(error));
    goto failed;
  }
  lock_ready = true;
  zyl_channel_task_init(&stream->cross_thread_work_task, H2StreamCrossThreadWork, stream,
                        "HTTP/2 stream cross-thread work");
  return &stream->base;

failed : {
  // Saved before the cleanup, which may overwrite the last error, and raised again at the end so
  // that the caller sees the original cause.
  const int error = zyl_last_error();
  H2StreamCancelWrites(stream);
  H2S_LOG(DEBUG, stream, "Destroying stream");
  if (lock_ready) {
    zyl_mutex_clean_up(&stream->lock);
  }
  zyl_http_message_release(stream->thread_data.outgoing_message);
  zyl_mem_release(stream->base.alloc, stream);
  zyl_raise_error(error);
  return nullptr;
}
}

// Queues HEADERS and tells the caller through out_body_state whether a body follows. The stream's
// id must be set before this call, since the frame is built with it.
int zyl_h2_stream_on_activated(zyl_h2_stream* stream, zyl_h2_stream_body_state* out_body_state) {
  zyl_h2_connection* connection = H2StreamConnection(stream);
  // With manual writes the stream has to stay open even without a body, because data may still
  // come. Otherwise a missing body puts END_STREAM on the HEADERS frame.
  const bool with_data =
      zyl_http_message_get_body_stream(stream->thread_data.outgoing_message) != nullptr || stream->manual_write;
  // Created before anything else changes, so a failure leaves the stream's state and windows as
  // they were.
  zyl_h2_frame* headers = zyl_h2_frame_create_headers(stream->base.alloc, stream->base.id,
                                                      zyl_http_message_get_headers(stream->thread_data.outgoing_message),
                                                      !with_data, 0, nullptr);
  if (headers == nullptr) {
    H2S_LOGF(ERROR, stream, "Failed to create HEADERS frame: %s", zyl_error_name(zyl_last_error()));
    return -1;
  }
  stream->base.metrics.send_start_timestamp_ns = H2StreamNow();
  // Both windows start from the settings in force at this moment; later changes to the initial
  // size come in through zyl_h2_stream_window_size_change.
  stream->thread_data.peer_window =
      static_cast<int32_t>(connection->thread_data.peer_settings[ZYL_HTTP2_SETTINGS_INITIAL_WINDOW_SIZE]);
  __atomic_store_n(&stream->thread_data.local_window,
                   static_cast<int64_t>(connection->thread_data.local_settings[ZYL_HTTP2_SETTINGS_INITIAL_WINDOW_SIZE]),
                   __ATOMIC_RELAXED);
  if (with_data) {
    stream->thread_data.state = ZYL_H2_STREAM_STATE_OPEN;
    H2S_LOG(TRACE, stream, "Sending HEADERS. State -> OPEN");
  } else {
    stream->thread_data.state = ZYL_H2_STREAM_STATE_HALF_CLOSED_LOCAL;
    H2S_LOG(TRACE, stream, "Sending HEADERS with END_STREAM. State -> HALF_CLOSED_LOCAL");
    stream->base.metrics.send_end_timestamp_ns = H2StreamNow();
    stream->base.metrics.sending_duration_ns =
        stream->base.metrics.send_end_timestamp_ns - stream->base.metrics.send_start_timestamp_ns;
  }
  if (!zyl_list_empty(&stream->thread_data.outgoing_writes)) {
    *out_body_state = ZYL_H2_STREAM_BODY_ONGOING;
  } else if (stream->manual_write) {
    // A manual-write stream with no body yet has nothing to encode. The flag makes
    // H2StreamCrossThreadWork put it back among the sending streams once a write arrives.
    stream->thread_data.waiting_for_writes = true;
    *out_body_state = ZYL_H2_STREAM_BODY_WAITING_WRITES;
  } else {
    *out_body_state = ZYL_H2_STREAM_BODY_NONE;
  }
  zyl_h2_connection_enqueue_frame(connection, headers);
  return 0;
}

// Encodes from the first write in the queue. The queue must not be empty, since its front is used
// without a check. The status tells the caller whether the stream can go on, has to wait, or is
// done.
int zyl_h2_stream_encode_data(zyl_h2_stream* stream, zyl_h2_frame_encoder* encoder, zyl_byte_buf* output,
                              zyl_h2_data_encode_status* out_status, int32_t stall_threshold) {
  zyl_h2_connection* connection = H2StreamConnection(stream);
  // With a threshold of 0 the last byte of the window may be used; a higher one holds the stream
  // back before that, to avoid tiny frames. The window can be negative after a settings change,
  // which also counts as stalled.
  if (stream->thread_data.peer_window <= stall_threshold) {
    *out_status = ZYL_H2_DATA_ENCODE_WINDOW_STALLED;
    return 0;
  }
  auto* write =
      ZYL_CONTAINER_OF(zyl_list_front(&stream->thread_data.outgoing_writes), zyl_h2_stream_data_write, node);
  bool input_ended = false;
  bool input_stalled = false;
  // The encoder works on a copy of the connection's window, which is written back only when
  // encoding succeeds. The stream's own window is passed directly.
  size_t connection_window = static_cast<size_t>(connection->thread_data.peer_window);
  if (zyl_h2_frame_encoder_write_data(encoder, stream->base.id, write->data, write->end_stream, 0,
                                      &stream->thread_data.peer_window, &connection_window, output, &input_ended,
                                      &input_stalled) != 0) {
    H2S_LOGF(ERROR, stream, "Error encoding stream DATA, %s", zyl_error_name(zyl_last_error()));
    // A body that cannot be read or encoded costs only this stream. The function still returns 0,
    // with the status at DONE so that no more data is asked for.
    const zyl_h2_error_pair result = zyl_h2_stream_send_rst_and_close(stream, zyl_h2_error_pair_from_last_error());
    if (zyl_h2_error_pair_is_failure(result)) {
      zyl_h2_connection_shutdown_due_to_error(connection, zyl_h2_error_pair_runtime_code(result));
    }
    *out_status = ZYL_H2_DATA_ENCODE_DONE;
    return 0;
  }
  connection->thread_data.peer_window = connection_window;
  bool waiting_for_writes = false;
  if (input_ended) {
    // Copied out because H2StreamFinishWrite frees the write.
    const bool ends_stream = write->end_stream;
    zyl_list_remove(&write->node);
    H2StreamFinishWrite(stream, write, 0);
    if (ends_stream) {
      stream->base.metrics.send_end_timestamp_ns = H2StreamNow();
      stream->base.metrics.sending_duration_ns =
          stream->base.metrics.send_end_timestamp_ns - stream->base.metrics.send_start_timestamp_ns;
      *out_status = ZYL_H2_DATA_ENCODE_DONE;
      // The peer has already ended its side, so this END_STREAM closes the stream in both
      // directions. Otherwise the stream lives on to receive the rest of the response.
      if (stream->thread_data.state == ZYL_H2_STREAM_STATE_HALF_CLOSED_REMOTE) {
        stream->thread_data.state = ZYL_H2_STREAM_STATE_CLOSED;
        H2S_LOG(TRACE, stream, "Sent END_STREAM. State -> CLOSED");
        return zyl_h2_connection_on_stream_closed(connection, stream, ZYL_H2_STREAM_CLOSED_BOTH_ENDED, 0);
      }
      stream->thread_data.state = ZYL_H2_STREAM_STATE_HALF_CLOSED_LOCAL;
      H2S_LOG(TRACE, stream, "Sent END_STREAM. State -> HALF_CLOSED_LOCAL");
      return 0;
    }
    // A write that the user submits from the completion callback is not seen here: it goes to
    // pending_writes and reaches this queue through the cross-thread task.
    waiting_for_writes = zyl_list_empty(&stream->thread_data.outgoing_writes);
  }
  *out_status = ZYL_H2_DATA_ENCODE_ONGOING;
  // The three tests run from weakest to strongest, and a later one replaces the status of an
  // earlier one. If the queue is empty and the window is used up as well, the result is
  // WAITING_FOR_WRITES, since a larger window would not help a stream that has nothing to send.
  if (input_stalled) {
    *out_status = ZYL_H2_DATA_ENCODE_BODY_STALLED;
  }
  if (stream->thread_data.peer_window <= ZYL_H2_MIN_WINDOW_SIZE) {
    *out_status = ZYL_H2_DATA_ENCODE_WINDOW_STALLED;
  }
  if (waiting_for_writes) {
    *out_status = ZYL_H2_DATA_ENCODE_WAITING_FOR_WRITES;
  }
  return 0;
}

// The pair is split here: its HTTP/2 code goes to the peer in RST_STREAM, and its runtime code
// goes to the connection as the reason for the close. If the frame cannot be created, the state is
// already CLOSED but the connection has not been told of it.
zyl_h2_error_pair zyl_h2_stream_send_rst_and_close(zyl_h2_stream* stream, zyl_h2_error_pair error) {
  zyl_h2_connection* connection = H2StreamConnection(stream);
  const uint32_t code = static_cast<uint32_t>(zyl_h2_error_pair_http2_code(error));
  stream->thread_data.state = ZYL_H2_STREAM_STATE_CLOSED;
  H2S_LOGF(DEBUG, stream, "Sending RST_STREAM with error code %s (0x%x). State -> CLOSED",
           zyl_http2_error_code_name(static_cast<zyl_http2_error_code>(code)), code);
  zyl_h2_frame* frame = zyl_h2_frame_create_rst_stream(stream->base.alloc, stream->base.id, code);
  if (frame == nullptr) {
    return zyl_h2_error_pair_from_last_error();
  }
  zyl_h2_connection_enqueue_frame(connection, frame);
  // Recorded before the connection is told of the close, so the code can be read by whatever that
  // call sets off.
  stream->sent_reset_code = code;
  if (zyl_h2_connection_on_stream_closed(connection, stream, ZYL_H2_STREAM_CLOSED_RST_SENT,
                                         zyl_h2_error_pair_runtime_code(error)) != 0) {
    return zyl_h2_error_pair_from_last_error();
  }
  return zyl_h2_error_pair_success();
}

// The state changes under the lock first, which shuts out H2StreamWriteData. Only after that can
// the pending writes be cancelled without holding the lock, and their callbacks may call back into
// the stream.
void zyl_h2_stream_complete(zyl_h2_stream* stream, int error_code) {
  H2StreamLock(stream);
  stream->synced_data.api_state = ZYL_H2_STREAM_API_STATE_COMPLETE;
  H2StreamUnlock(stream);
  H2StreamCancelWrites(stream);
  // Metrics are reported first, so the user has them by the time on_complete runs.
  if (stream->base.on_metrics != nullptr) {
    stream->base.on_metrics(&stream->base, &stream->base.metrics, stream->base.user_data);
  }
  if (stream->base.on_complete != nullptr) {
    stream->base.on_complete(&stream->base, error_code, stream->base.user_data);
  }
}

zyl_h2_error_pair zyl_h2_stream_on_headers_begin(zyl_h2_stream* stream) {
  const zyl_h2_error_pair allowed = H2StreamCheckFrameAllowed(stream, ZYL_H2_FRAME_T_HEADERS);
  // A frame that does not fit the state is answered with RST_STREAM, using the code that
  // H2StreamCheckFrameAllowed picked.
  if (zyl_h2_error_pair_is_failure(allowed)) {
    return zyl_h2_stream_send_rst_and_close(stream, allowed);
  }
  stream->base.metrics.receive_start_timestamp_ns = H2StreamNow();
  return zyl_h2_error_pair_success();
}

zyl_h2_error_pair zyl_h2_stream_on_header(zyl_h2_stream* stream, const zyl_http_header* header,
                                          zyl_http_header_name name, zyl_http_header_block block_type) {
  // These three tests keep the blocks in order: informational ones first, then one main block,
  // then trailers. Thus 103, 200 and trailers pass, while a 103 after the 200 resets the stream.
  if (stream->thread_data.received_main_headers && block_type == ZYL_HTTP_HEADER_BLOCK_MAIN) {
    H2S_LOG(ERROR, stream, "Malformed message, received second set of headers");
    return H2StreamResetWith(stream, ZYL_HTTP2_ERR_PROTOCOL_ERROR);
  }
  if (stream->thread_data.received_main_headers && block_type == ZYL_HTTP_HEADER_BLOCK_INFORMATIONAL) {
    H2S_LOG(ERROR, stream, "Malformed message, received informational (1xx) response after main response");
    return H2StreamResetWith(stream, ZYL_HTTP2_ERR_PROTOCOL_ERROR);
  }
  if (!stream->thread_data.received_main_headers && block_type == ZYL_HTTP_HEADER_BLOCK_TRAILING) {
    H2S_LOG(ERROR, stream, "Malformed headers lack required pseudo-header fields.");
    return H2StreamResetWith(stream, ZYL_HTTP2_ERR_PROTOCOL_ERROR);
  }
  if (stream->base.server_data != nullptr) {
    return zyl_h2_error_pair_from_runtime_error(ZYL_ERROR_UNIMPLEMENTED);
  }
  // A final response overwrites the status of an earlier informational one, so 103 followed by 200
  // leaves 200. The parse result is not tested because the decoder has already turned away a
  // :status that does not parse.
  if (name == ZYL_HTTP_HEADER_STATUS) {
    uint64_t status = 0;
    zyl_byte_cursor_parse_u64(header->value, &status);
    stream->base.client_data->response_status = static_cast<int>(status);
  } else if (name == ZYL_HTTP_HEADER_CONTENT_LENGTH) {
    if (stream->thread_data.content_length_received) {
      H2S_LOG(ERROR, stream, "Duplicate content-length value");
      return H2StreamResetWith(stream, ZYL_HTTP2_ERR_PROTOCOL_ERROR);
    }
    uint64_t length = 0;
    // The upper bound is there because the length is kept in a signed 64-bit field; a larger
    // number would turn negative and break the comparisons with the received data.
    if (zyl_byte_cursor_parse_u64(header->value, &length) != 0 || length > INT64_MAX) {
      H2S_LOG(ERROR, stream, "Invalid content-length value");
      return H2StreamResetWith(stream, ZYL_HTTP2_ERR_PROTOCOL_ERROR);
    }
    stream->thread_data.incoming_content_length = static_cast<int64_t>(length);
    stream->thread_data.content_length_received = true;
  }
  // The status and length are stored before the callback runs, so the user can already query the
  // status from inside it.
  if (stream->base.on_incoming_headers != nullptr &&
      stream->base.on_incoming_headers(&stream->base, block_type, header, 1, stream->base.user_data) != 0) {
    H2S_LOGF(ERROR, stream, "Incoming header callback raised error, %s", zyl_error_name(zyl_last_error()));
    return zyl_h2_stream_send_rst_and_close(stream, zyl_h2_error_pair_from_last_error());
  }
  return zyl_h2_error_pair_success();
}

zyl_h2_error_pair zyl_h2_stream_on_headers_end(zyl_h2_stream* stream, bool malformed,
                                               zyl_http_header_block block_type) {
  // The decoder delivers fields as it goes, so some of this block may already have reached the
  // user. The reset is what tells them that the message is invalid.
  if (malformed) {
    H2S_LOG(ERROR, stream, "Headers are malformed");
    return H2StreamResetWith(stream, ZYL_HTTP2_ERR_PROTOCOL_ERROR);
  }
  if (block_type == ZYL_HTTP_HEADER_BLOCK_MAIN) {
    H2S_LOG(TRACE, stream, "Main header-block done.");
    // Set at the end of the block and not at its first field; otherwise the second field of the
    // same block would look like a second set of headers.
    stream->thread_data.received_main_headers = true;
  } else if (block_type == ZYL_HTTP_HEADER_BLOCK_INFORMATIONAL) {
    H2S_LOG(TRACE, stream, "Informational 1xx header-block done.");
  } else {
    H2S_LOG(TRACE, stream, "Trailing 1xx header-block done.");
  }
  if (stream->base.on_incoming_header_block_done != nullptr &&
      stream->base.on_incoming_header_block_done(&stream->base, block_type, stream->base.user_data) != 0) {
    H2S_LOGF(ERROR, stream, "Incoming-header-block-done callback raised error, %s", zyl_error_name(zyl_last_error()));
    return zyl_h2_stream_send_rst_and_close(stream, zyl_h2_error_pair_from_last_error());
  }
  return zyl_h2_error_pair_success();
}

zyl_h2_error_pair zyl_h2_stream_on_push_promise(zyl_h2_stream* stream, uint32_t promised_stream_id) {
  const zyl_h2_error_pair allowed = H2StreamCheckFrameAllowed(stream, ZYL_H2_FRAME_T_PUSH_PROMISE);
  if (zyl_h2_error_pair_is_failure(allowed)) {
    return zyl_h2_stream_send_rst_and_close(stream, allowed);
  }
  H2S_LOG(DEBUG, stream, "Automatically rejecting promised stream, PUSH_PROMISE is not fully supported");
  // The refusal names the promised stream, so the stream that carried the PUSH_PROMISE goes on as
  // before.
  if (zyl_h2_connection_send_rst_stream(H2StreamConnection(stream), promised_stream_id,
                                        ZYL_HTTP2_ERR_REFUSED_STREAM) != 0) {
    return zyl_h2_error_pair_from_last_error();
  }
  return zyl_h2_error_pair_success();
}

// Does the accounting for a whole DATA frame before its content is handed on: state, content
// length, then flow control.
zyl_h2_error_pair zyl_h2_stream_on_data_begin(zyl_h2_stream* stream, uint32_t payload_len,
                                              uint32_t total_padding_bytes, bool end_stream) {
  const zyl_h2_error_pair allowed = H2StreamCheckFrameAllowed(stream, ZYL_H2_FRAME_T_DATA);
  if (zyl_h2_error_pair_is_failure(allowed)) {
    return zyl_h2_stream_send_rst_and_close(stream, allowed);
  }
  if (!stream->thread_data.received_main_headers) {
    H2S_LOG(ERROR, stream, "Malformed message, received DATA before main HEADERS");
    return H2StreamResetWith(stream, ZYL_HTTP2_ERR_PROTOCOL_ERROR);
  }
  if (stream->thread_data.content_length_received) {
    // Padding is not content: a payload of 100 bytes with 10 of padding adds 90 to the received
    // length.
    const uint64_t data_len = payload_len - total_padding_bytes;
    const uint64_t total = stream->thread_data.incoming_data_length + data_len;
    if (total < data_len) {
      return zyl_h2_stream_send_rst_and_close(stream, zyl_h2_error_pair_from_runtime_error(ZYL_ERROR_OVERFLOW_DETECTED));
    }
    stream->thread_data.incoming_data_length = total;
    // Too much data is caught here as soon as it is announced; too little can only be told at the
    // end, in zyl_h2_stream_on_end_stream.
    if (total > static_cast<uint64_t>(stream->thread_data.incoming_content_length)) {
      H2S_LOGF(ERROR, stream,
               "Total received data payload=%llu has exceed the received content-length header, which=%lli. Closing "
               "malformed stream",
               static_cast<unsigned long long>(total),
               static_cast<long long>(stream->thread_data.incoming_content_length));
      return H2StreamResetWith(stream, ZYL_HTTP2_ERR_PROTOCOL_ERROR);
    }
  }
  // Flow control counts the whole payload, padding included, unlike the content length above. The
  // comparison is signed because the window may be negative after a settings change.
  if (static_cast<int64_t>(payload_len) > stream->thread_data.local_window) {
    H2S_LOGF(ERROR, stream, "DATA length=%u exceeds flow-control window=%lli", payload_len,
             static_cast<long long>(stream->thread_data.local_window));
    return H2StreamResetWith(stream, ZYL_HTTP2_ERR_FLOW_CONTROL_ERROR);
  }
  __atomic_store_n(&stream->thread_data.local_window, stream->thread_data.local_window - payload_len,
                   __ATOMIC_RELAXED);
  // After the last frame the peer needs no more window. Before that, automatic mode gives back the
  // whole payload. Manual mode gives back only the padding, which the user never sees: of 100
  // bytes with 10 of padding, 10 return here and 90 are left to the user.
  if (!end_stream) {
    const uint32_t give_back =
        H2StreamConnection(stream)->stream_manual_window_management ? total_padding_bytes : payload_len;
    // A frame without padding leaves nothing to return in manual mode, and an increment of 0 is
    // not allowed.
    if (give_back > 0) {
      zyl_h2_frame* frame = zyl_h2_frame_create_window_update(stream->base.alloc, stream->base.id, give_back);
      if (frame == nullptr) {
        H2S_LOGF(ERROR, stream, "WINDOW_UPDATE frame on stream failed to be sent, error %s",
                 zyl_error_name(zyl_last_error()));
        return zyl_h2_error_pair_from_last_error();
      }
      zyl_h2_connection_enqueue_frame(H2StreamConnection(stream), frame);
      __atomic_store_n(&stream->thread_data.local_window, stream->thread_data.local_window + give_back,
                       __ATOMIC_RELAXED);
      H2S_LOGF(TRACE, stream, "Automatically updating stream window by %u(%u due to padding).", give_back,
               total_padding_bytes);
    }
  }
  return zyl_h2_error_pair_success();
}

// The window and length were settled for the whole frame in zyl_h2_stream_on_data_begin, so a
// chunk is only handed on. An error from the user's callback resets the stream.
zyl_h2_error_pair zyl_h2_stream_on_data_chunk(zyl_h2_stream* stream, zyl_byte_cursor data) {
  if (stream->base.on_incoming_body != nullptr &&
      stream->base.on_incoming_body(&stream->base, &data, stream->base.user_data) != 0) {
    H2S_LOGF(ERROR, stream, "Incoming body callback raised error, %s", zyl_error_name(zyl_last_error()));
    return zyl_h2_stream_send_rst_and_close(stream, zyl_h2_error_pair_from_last_error());
  }
  return zyl_h2_error_pair_success();
}

zyl_h2_error_pair zyl_h2_stream_on_end_stream(zyl_h2_stream* stream) {
  stream->base.metrics.receive_end_timestamp_ns = H2StreamNow();
  stream->base.metrics.receiving_duration_ns =
      stream->base.metrics.receive_end_timestamp_ns - stream->base.metrics.receive_start_timestamp_ns;
  // A response to HEAD and a 304 may state the length of a body they do not carry, so the
  // comparison is skipped for them. For other responses, a content-length of 100 with 90 bytes
  // received is malformed.
  if (stream->thread_data.content_length_received && stream->base.request_method != ZYL_HTTP_METHOD_HEAD &&
      stream->base.client_data != nullptr && stream->base.client_data->response_status != 304 &&
      stream->thread_data.incoming_data_length != static_cast<uint64_t>(stream->thread_data.incoming_content_length)) {
    H2S_LOGF(ERROR, stream,
             "Total received data payload=%llu does not match the received content-length header, which=%lli. "
             "Closing malformed stream",
             static_cast<unsigned long long>(stream->thread_data.incoming_data_length),
             static_cast<long long>(stream->thread_data.incoming_content_length));
    return H2StreamResetWith(stream, ZYL_HTTP2_ERR_PROTOCOL_ERROR);
  }
  // If this side has already ended, both directions are done and the connection is told. Otherwise
  // the request body may still be on its way, and zyl_h2_stream_encode_data closes the stream when
  // it sends END_STREAM.
  if (stream->thread_data.state == ZYL_H2_STREAM_STATE_HALF_CLOSED_LOCAL) {
    stream->thread_data.state = ZYL_H2_STREAM_STATE_CLOSED;
    H2S_LOG(TRACE, stream, "Received END_STREAM. State -> CLOSED");
    if (zyl_h2_connection_on_stream_closed(H2StreamConnection(stream), stream, ZYL_H2_STREAM_CLOSED_BOTH_ENDED, 0) !=
        0) {
      return zyl_h2_error_pair_from_last_error();
    }
  } else {
    stream->thread_data.state = ZYL_H2_STREAM_STATE_HALF_CLOSED_REMOTE;
    H2S_LOG(TRACE, stream, "Received END_STREAM. State -> HALF_CLOSED_REMOTE");
  }
  return zyl_h2_error_pair_success();
}

zyl_h2_error_pair zyl_h2_stream_on_rst_stream(zyl_h2_stream* stream, uint32_t http2_error) {
  const zyl_h2_error_pair allowed = H2StreamCheckFrameAllowed(stream, ZYL_H2_FRAME_T_RST_STREAM);
  // The error is returned instead of answered, because HTTP/2 forbids replying to RST_STREAM with
  // another RST_STREAM.
  if (zyl_h2_error_pair_is_failure(allowed)) {
    return allowed;
  }
  const char* name = zyl_http2_error_code_name(static_cast<zyl_http2_error_code>(http2_error));
  int error_code = ZYL_ERROR_HTTP_RST_STREAM_RECEIVED;
  // A server may send its full response and then use NO_ERROR to stop the rest of the request
  // body. The response is complete in that case, so the stream ends with error code 0.
  if (stream->base.client_data != nullptr && http2_error == ZYL_HTTP2_ERR_NO_ERROR &&
      stream->thread_data.state == ZYL_H2_STREAM_STATE_HALF_CLOSED_REMOTE) {
    error_code = 0;
  } else {
    H2S_LOGF(ERROR, stream, "Peer terminated stream with HTTP/2 RST_STREAM frame, error-code=0x%x(%s)", http2_error,
             name);
  }
  stream->thread_data.state = ZYL_H2_STREAM_STATE_CLOSED;
  stream->received_reset_code = http2_error;
  H2S_LOGF(TRACE, stream, "Received RST_STREAM code=0x%x(%s). State -> CLOSED", http2_error, name);
  if (zyl_h2_connection_on_stream_closed(H2StreamConnection(stream), stream, ZYL_H2_STREAM_CLOSED_RST_RECEIVED,
                                         error_code) != 0) {
    return zyl_h2_error_pair_from_last_error();
  }
  return zyl_h2_error_pair_success();
}

zyl_h2_error_pair zyl_h2_stream_on_window_update(zyl_h2_stream* stream, uint32_t increment, bool* window_resumed) {
  *window_resumed = false;
  const zyl_h2_error_pair allowed = H2StreamCheckFrameAllowed(stream, ZYL_H2_FRAME_T_WINDOW_UPDATE);
  if (zyl_h2_error_pair_is_failure(allowed)) {
    return zyl_h2_stream_send_rst_and_close(stream, allowed);
  }
  // HTTP/2 makes an increment of 0 a protocol error of the stream.
  if (increment == 0) {
    H2S_LOG(ERROR, stream, "Window update frame with 0 increment size");
    return H2StreamResetWith(stream, ZYL_HTTP2_ERR_PROTOCOL_ERROR);
  }
  // Added up in 64 bits because the sum may not fit the 32-bit window: 65535 + 2147483647 =
  // 2147549182 is over the limit of 2**31 - 1.
  const int64_t window = static_cast<int64_t>(stream->thread_data.peer_window) + increment;
  if (window > ZYL_H2_WINDOW_MAX) {
    H2S_LOG(ERROR, stream, "Window update frame causes the stream flow-control window to exceed the maximum size");
    return H2StreamResetWith(stream, ZYL_HTTP2_ERR_FLOW_CONTROL_ERROR);
  }
  // A small window is used when nothing else can go, so any window that opens counts as resumed.
  *window_resumed = stream->thread_data.peer_window <= ZYL_H2_MIN_WINDOW_SIZE &&
                    (window > ZYL_H2_MIN_WINDOW_SIZE || stream->thread_data.peer_window <= 0);
  // Stored only after window_resumed has been worked out, since that test compares the old window
  // with the new one.
  stream->thread_data.peer_window = static_cast<int32_t>(window);
  return zyl_h2_error_pair_success();
}

// Applies a change of the initial window size to an open stream, with self choosing the window for
// receiving or for sending. A drop from 65535 to 16384 is a change of -49151 and takes a window of
// 10000 to -39151. HTTP/2 allows that, so only the upper limit is tested. An overflow is returned
// without resetting the stream.
zyl_h2_error_pair zyl_h2_stream_window_size_change(zyl_h2_stream* stream, int32_t size_change, bool self) {
  if (self) {
    const int64_t window = stream->thread_data.local_window + size_change;
    if (window > ZYL_H2_WINDOW_MAX) {
      return zyl_h2_error_pair_from_http2_code(ZYL_HTTP2_ERR_FLOW_CONTROL_ERROR);
    }
    __atomic_store_n(&stream->thread_data.local_window, window, __ATOMIC_RELAXED);
  } else {
    const int64_t window = static_cast<int64_t>(stream->thread_data.peer_window) + size_change;
    if (window > ZYL_H2_WINDOW_MAX) {
      return zyl_h2_error_pair_from_http2_code(ZYL_HTTP2_ERR_FLOW_CONTROL_ERROR);
    }
    stream->thread_data.peer_window = static_cast<int32_t>(window);
  }
  return zyl_h2_error_pair_success();
}

// The slot is null for streams without this operation, which then fail with INVALID_STATE instead
// of calling through a null pointer. The three functions below follow the same pattern.
int zyl_http2_stream_write_data(zyl_http_stream* stream, const zyl_http2_stream_write_data_options* options) {
  if (stream->vtable->http2_write_data == nullptr) {
    return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
  }
  return stream->vtable->http2_write_data(stream, options);
}

int zyl_http2_stream_reset(zyl_http_stream* stream, uint32_t http2_error) {
  if (stream->vtable->http2_reset_stream == nullptr) {
    return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
  }
  return stream->vtable->http2_reset_stream(stream, http2_error);
}

// For the streams built here, this fails with ZYL_ERROR_HTTP_DATA_NOT_AVAILABLE as long as no
// RST_STREAM has arrived, and the output is then left unwritten.
int zyl_http2_stream_get_received_reset_error_code(zyl_http_stream* stream, uint32_t* out_http2_error) {
  if (stream->vtable->http2_get_received_error_code == nullptr) {
    return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
  }
  return stream->vtable->http2_get_received_error_code(stream, out_http2_error);
}

int zyl_http2_stream_get_sent_reset_error_code(zyl_http_stream* stream, uint32_t* out_http2_error) {
  if (stream->vtable->http2_get_sent_error_code == nullptr) {
    return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
  }
  return stream->vtable->http2_get_sent_error_code(stream, out_http2_error);
}
