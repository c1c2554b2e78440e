/*
 * Moves HTTP/1.1 stream work from whichever thread calls it to the channel's loop thread, and
 * tears a stream down when it ends. A client stream starts in make_request with id 0 and is queued
 * to the connection by activation, while a server handler stream is born active on the loop
 * thread. Callers leave chunks, trailers, window increments and a response in synced_data under
 * the connection lock; the stream's task moves them to thread_data and encoder_message and then
 * prompts writing or reading. Completion closes the stream to further input, drains leftover
 * chunks, runs the user callbacks and drops the reference held since activation or server
 * creation.
 */
#include "h1_connection.h"

#include <zyl/common/allocator.h>
#include <zyl/common/clock.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/http/http.h>
#include <zyl/http/request_response.h>
#include <zyl/io/event_loop.h>

// HTTP/1.1 streams: client requests and server request handlers, their operations from any
// thread (under the connection's lock, handed to the loop thread by the stream's cross-thread
// task), the first-byte time-out and completion.

#define H1S_LOGF(level, stream, text, ...) \
  ZYL_LOGF_##level(ZYL_LS_HTTP_STREAM, "id=%p: " text, static_cast<const void*>(stream), __VA_ARGS__)
// The message goes through "%s" rather than being pasted into the format, so it may be a runtime
// expression; H1ChunkedBodyError passes a conditional one. H1S_LOGF needs a string literal and at
// least one argument after it.
#define H1S_LOG(level, stream, text) \
  ZYL_LOGF_##level(ZYL_LS_HTTP_STREAM, "id=%p: %s", static_cast<const void*>(stream), text)
// Logs under the connection subject, but the object may be a connection or a stream, as only its
// address is printed. The text must be a literal, so fixed messages are passed as an argument to
// "%s".
#define H1S_CONN_LOGF(level, object, text, ...) \
  ZYL_LOGF_##level(ZYL_LS_HTTP_CONNECTION, "id=%p: " text, static_cast<const void*>(object), __VA_ARGS__)

namespace {

// The cast is only valid while base is the first member of zyl_h1_stream, so that both pointers
// share one address. The same holds for the connection cast below.
zyl_h1_stream* H1StreamOf(zyl_http_stream* stream) { return reinterpret_cast<zyl_h1_stream*>(stream); }

zyl_h1_connection* H1StreamConnection(zyl_h1_stream* stream) {
  return reinterpret_cast<zyl_h1_connection*>(stream->base.owning_connection);
}

zyl_channel* H1StreamChannel(zyl_h1_stream* stream) {
  return H1StreamConnection(stream)->base.channel_slot->channel;
}

// Frees what the stream still owns without calling any user callback. A trailer is either still in
// pending_trailer or already moved into encoder_message, never in both, so it is not freed twice.
// Chunks need no handling here: H1StreamWriteChunk accepts them only while the stream is active,
// and zyl_h1_stream_complete empties both lists.
void H1StreamDestroy(zyl_http_stream* base) {
  zyl_h1_stream* stream = H1StreamOf(base);
  zyl_h1_encoder_message_clean_up(&stream->encoder_message);
  zyl_byte_buf_clean_up(&stream->thread_data.incoming_storage_buf);
  zyl_h1_trailer_destroy(stream->synced_data.pending_trailer);
  zyl_mem_release(stream->base.alloc, stream);
}

// Called with the lock released; adds the task's reference.
void H1ScheduleStreamTask(zyl_h1_stream* stream) {
  zyl_http_stream* base = &stream->base;
  // The caller's own reference must still be held at this point, which is also why relaxed
  // ordering is enough for the increment. The matching release is the last line of
  // H1StreamCrossThreadWorkTask, whatever status the task is given.
  __atomic_fetch_add(&base->refcount, 1, __ATOMIC_RELAXED);
  H1S_LOG(TRACE, stream, "Scheduling stream cross-thread work task.");
  zyl_channel_schedule_task_now(H1StreamChannel(stream), &stream->cross_thread_work_task);
}

void H1StreamUpdateWindow(zyl_http_stream* base, size_t increment_size) {
  zyl_h1_stream* stream = H1StreamOf(base);
  zyl_h1_connection* connection = H1StreamConnection(stream);
  // Without manual window management, increments have no effect, so the lock is not taken for
  // them.
  if (increment_size == 0 || !connection->manual_window_management) {
    return;
  }
  zyl_h1_connection_lock(connection);
  uint64_t& pending = stream->synced_data.pending_window_update;
  // Adds with saturation, since unsigned overflow wraps to a smaller value. With pending at
  // UINT64_MAX - 10 and an increment of 20 the sum wraps to 9, which is below pending, so
  // UINT64_MAX is stored instead.
  pending = pending + increment_size < pending ? UINT64_MAX : pending + increment_size;
  // Outside the active state the increment just stays in synced_data and no task is queued for it.
  // If a task is already queued, that run takes the accumulated total.
  const bool schedule = stream->synced_data.api_state == ZYL_H1_STREAM_API_STATE_ACTIVE &&
                        !stream->synced_data.is_cross_thread_work_task_scheduled;
  if (schedule) {
    stream->synced_data.is_cross_thread_work_task_scheduled = true;
  }
  zyl_h1_connection_unlock(connection);
  if (schedule) {
    H1ScheduleStreamTask(stream);
  }
}

int H1StreamActivate(zyl_http_stream* base) {
  zyl_h1_stream* stream = H1StreamOf(base);
  zyl_h1_connection* connection = H1StreamConnection(stream);
  zyl_h1_connection_lock(connection);
  // A non-zero id means the stream is already active, so a repeated call succeeds without queueing
  // it twice. Server handler streams get their id at creation and also return here.
  if (stream->base.id != 0) {
    zyl_h1_connection_unlock(connection);
    return 0;
  }
  // Checked again although make_request has looked at it too: the connection may have stopped
  // taking streams between creation and activation. This check shares one critical section with
  // the queueing below, so a refusal cannot slip in between.
  const int refused = connection->synced_data.new_stream_error_code;
  if (refused != 0) {
    zyl_h1_connection_unlock(connection);
    H1S_CONN_LOGF(ERROR, connection,
                  "Failed to activate the stream id=%p, new streams are not allowed now. error %d (%s)",
                  static_cast<void*>(stream), refused, zyl_error_name(refused));
    return zyl_raise_error(refused);
  }
  const uint32_t id = zyl_http_connection_get_next_stream_id(&connection->base);
  // An id of 0 means none could be given. The stream is still unchanged and unqueued, so the
  // caller keeps its single reference and releases it as usual.
  if (id == 0) {
    zyl_h1_connection_unlock(connection);
    return -1;
  }
  stream->base.id = id;
  stream->synced_data.api_state = ZYL_H1_STREAM_API_STATE_ACTIVE;
  // Before the stream is handed over: from then on the loop may complete and release it.
  __atomic_fetch_add(&stream->base.refcount, 1, __ATOMIC_RELAXED);  // held until completion
  stream->base.metrics.stream_id = id;
  zyl_list_push_back(&connection->synced_data.new_client_stream_list, &stream->node);
  // One queued connection task serves all streams added before it runs, so only the caller that
  // finds the flag clear schedules it. The flag is read and set under the lock, and scheduling
  // waits until the lock is released.
  const bool was_scheduled = connection->synced_data.is_cross_thread_work_task_scheduled;
  connection->synced_data.is_cross_thread_work_task_scheduled = true;
  zyl_h1_connection_unlock(connection);

  if (!was_scheduled) {
    H1S_CONN_LOGF(TRACE, connection, "%s", "Scheduling connection cross-thread work task.");
    zyl_channel_schedule_task_now(connection->base.channel_slot->channel, &connection->cross_thread_work_task);
  } else {
    H1S_CONN_LOGF(TRACE, connection, "%s", "Connection cross-thread work task was already scheduled");
  }
  return 0;
}

// Schedules the task unless it already is, marking it under the lock; returns whether to
// schedule once the lock is released.
bool H1MarkStreamTaskLocked(zyl_h1_stream* stream) {
  const bool schedule = !stream->synced_data.is_cross_thread_work_task_scheduled;
  stream->synced_data.is_cross_thread_work_task_scheduled = true;
  return schedule;
}

void H1ScheduleOrNote(zyl_h1_stream* stream, bool schedule) {
  if (schedule) {
    H1ScheduleStreamTask(stream);
  } else {
    // Nothing is lost by not scheduling: the queued task clears its flag in the same critical
    // section in which it takes the pending data, so a set flag means that run will still see what
    // was just added.
    H1S_LOG(TRACE, stream, "Stream cross-thread work task was already scheduled.");
  }
}

// Meant for states other than active: the initial state gives "not activated", and anything else
// gives "has completed".
int H1StateError(enum zyl_h1_stream_api_state state) {
  return state == ZYL_H1_STREAM_API_STATE_INIT ? ZYL_ERROR_HTTP_STREAM_NOT_ACTIVATED
                                               : ZYL_ERROR_HTTP_STREAM_HAS_COMPLETED;
}

// Under the lock: why a chunk or trailer cannot be added now (0 when it can).
int H1ChunkedBodyError(zyl_h1_stream* stream, bool for_trailer) {
  // The checks return a code without raising it, so callers can first unlock and destroy the chunk
  // or trailer they built. State comes first, so a finished stream reports completion rather than
  // a misuse of chunked encoding.
  if (stream->synced_data.api_state != ZYL_H1_STREAM_API_STATE_ACTIVE) {
    return H1StateError(stream->synced_data.api_state);
  }
  // For a server stream the flag stays false until zyl_h1_stream_send_response stores a response
  // with the chunked header. Chunks and trailers are therefore refused before the response, even
  // though the stream is already active.
  if (!stream->synced_data.using_chunked_encoding) {
    H1S_LOG(ERROR, stream,
            for_trailer ? "Cannot write trailers without 'transfer-encoding: chunked' header."
                        : "Cannot write chunks without 'transfer-encoding: chunked' header.");
    return ZYL_ERROR_INVALID_STATE;
  }
  if (for_trailer && stream->synced_data.has_added_trailer) {
    H1S_LOG(ERROR, stream, "Cannot write trailers twice.");
    return ZYL_ERROR_INVALID_STATE;
  }
  if (stream->synced_data.has_final_chunk) {
    H1S_LOG(ERROR, stream,
            for_trailer ? "Cannot write trailers after final chunk." : "Cannot write additional chunk after final chunk.");
    return ZYL_ERROR_INVALID_STATE;
  }
  return 0;
}

int H1StreamWriteChunk(zyl_http_stream* base, const zyl_http1_chunk_options* options) {
  zyl_h1_stream* stream = H1StreamOf(base);
  zyl_h1_connection* connection = H1StreamConnection(stream);
  // A null pointer passes this check when the size is 0, which is how the final chunk can be
  // written without data.
  if (options->chunk_data == nullptr && options->chunk_data_size > 0) {
    H1S_LOG(ERROR, stream, "Chunk data cannot be NULL if data size is non-zero");
    return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
  // Allocated before the lock is taken, which keeps the critical section short. If the stream then
  // refuses the chunk, it is still owned here and destroyed below.
  zyl_h1_chunk* chunk = zyl_h1_chunk_new(stream->base.alloc, options);
  if (chunk == nullptr) {
    const int error = zyl_last_error();
    H1S_LOGF(ERROR, stream, "Failed to initialize streamed chunk, error %d (%s).", error, zyl_error_name(error));
    return -1;
  }
  int error = 0;
  bool schedule = false;
  zyl_h1_connection_lock(connection);
  error = H1ChunkedBodyError(stream, false);
  if (error == 0) {
    // A zero-size chunk ends the body. Writing sizes 5, 3 and 0 succeeds, and any later chunk or
    // trailer then fails in H1ChunkedBodyError. The flag is set under the same lock as the push,
    // so two threads cannot both add a final chunk.
    if (options->chunk_data_size == 0) {
      stream->synced_data.has_final_chunk = true;
    }
    zyl_list_push_back(&stream->synced_data.pending_chunk_list, &chunk->node);
    schedule = H1MarkStreamTaskLocked(stream);
  }
  zyl_h1_connection_unlock(connection);
  if (error != 0) {
    H1S_LOGF(ERROR, stream, "Failed to add chunk, error %d (%s)", error, zyl_error_name(error));
    zyl_h1_chunk_destroy(chunk);
    return zyl_raise_error(error);
  }
  // The size is read from options, not from the chunk: once the lock is released, the loop thread
  // may already have taken the chunk over.
  H1S_LOGF(TRACE, stream, "Adding chunk with size %llu to stream",
           static_cast<unsigned long long>(options->chunk_data_size));
  H1ScheduleOrNote(stream, schedule);
  return 0;
}

int H1StreamAddTrailer(zyl_http_stream* base, const zyl_http_headers* trailing_headers) {
  zyl_h1_stream* stream = H1StreamOf(base);
  zyl_h1_connection* connection = H1StreamConnection(stream);
  zyl_h1_trailer* trailer = zyl_h1_trailer_new(stream->base.alloc, trailing_headers);
  if (trailer == nullptr) {
    const int error = zyl_last_error();
    H1S_LOGF(ERROR, stream, "Failed to initialize streamed trailer, error %d (%s).", error, zyl_error_name(error));
    return -1;
  }
  int error = 0;
  bool schedule = false;
  zyl_h1_connection_lock(connection);
  error = H1ChunkedBodyError(stream, true);
  if (error == 0) {
    // Ownership passes to the stream here. has_added_trailer stays set after the task has moved
    // the pointer away, so a second trailer is refused even when pending_trailer is null again.
    stream->synced_data.pending_trailer = trailer;
    stream->synced_data.has_added_trailer = true;
    schedule = H1MarkStreamTaskLocked(stream);
  }
  zyl_h1_connection_unlock(connection);
  if (error != 0) {
    H1S_LOGF(ERROR, stream, "Failed to add trailer, error %d (%s)", error, zyl_error_name(error));
    zyl_h1_trailer_destroy(trailer);
    return zyl_raise_error(error);
  }
  H1S_LOG(TRACE, stream, "Adding trailer to stream");
  H1ScheduleOrNote(stream, schedule);
  return 0;
}

// The initializer is positional, so the entries must keep the order of the vtable's members. The
// first five operations are provided and the remaining four are null.
const zyl_http_stream_vtable kH1StreamVtable = {
    H1StreamDestroy, H1StreamUpdateWindow, H1StreamActivate, H1StreamWriteChunk, H1StreamAddTrailer,
    nullptr,         nullptr,              nullptr,          nullptr,
};

void H1StreamCrossThreadWorkTask(zyl_channel_task*, void* arg, zyl_task_status status) {
  zyl_h1_stream* stream = static_cast<zyl_h1_stream*>(arg);
  if (status == ZYL_TASK_STATUS_RUN_READY) {
    zyl_h1_connection* connection = H1StreamConnection(stream);
    H1S_LOG(TRACE, stream, "Running stream cross-thread work task.");
    zyl_h1_connection_lock(connection);
    // Cleared in the same critical section that takes the data. Whatever was added before this
    // lock is handled by this run, and whatever comes after finds the flag clear and queues a new
    // one. Clearing it later, outside the lock, could strand data that nobody schedules.
    stream->synced_data.is_cross_thread_work_task_scheduled = false;
    // A snapshot taken under the lock. A task may run after its stream has completed; it then
    // still moves data and drops its reference but starts no writing or reading.
    const bool active = stream->synced_data.api_state == ZYL_H1_STREAM_API_STATE_ACTIVE;
    const bool has_new_chunks = !zyl_list_empty(&stream->synced_data.pending_chunk_list);
    zyl_list_move_all_back(&stream->thread_data.pending_chunk_list, &stream->synced_data.pending_chunk_list);
    const uint64_t window_update = stream->synced_data.pending_window_update;
    stream->synced_data.pending_window_update = 0;
    if (stream->synced_data.pending_trailer != nullptr) {
      // Moves ownership into the encoder message and nulls the source, so that H1StreamDestroy
      // frees the trailer once. A trailer alone prompts no write below; only a new response or new
      // chunks do.
      stream->encoder_message.trailer = stream->synced_data.pending_trailer;
      stream->synced_data.pending_trailer = nullptr;
    }
    const bool has_outgoing_response = stream->synced_data.has_outgoing_response;
    zyl_h1_connection_unlock(connection);

    // The synced flag stays set for good, and its thread_data copy makes this branch run once,
    // when the response is first seen. Chunks taken in the same run are covered by the same write
    // attempt, hence the else below.
    if (has_outgoing_response && !stream->thread_data.has_outgoing_response) {
      stream->thread_data.has_outgoing_response = true;
      if (stream->encoder_message.has_connection_close_header) {
        stream->thread_data.is_final_stream = true;
      }
      if (active) {
        zyl_h1_connection_try_write_outgoing_stream(connection);
      }
    } else if (has_new_chunks && active) {
      zyl_h1_connection_try_write_outgoing_stream(connection);
    }
    uint64_t& window = stream->thread_data.stream_window;
    // Saturates like H1StreamUpdateWindow, as the sum of two large values could otherwise wrap and
    // shrink the window.
    window = window + window_update < window ? UINT64_MAX : window + window_update;
    // Reading is resumed only if the window really grew, because messages may have been held back
    // for lack of window.
    if (window_update != 0 && active) {
      zyl_h1_connection_try_process_read_messages(connection);
    }
  }
  // Drops the reference taken in H1ScheduleStreamTask, also when the task is not run as ready. It
  // must stay last: the calls above may complete the stream, and this reference keeps it valid
  // until here.
  zyl_http_stream_release(&stream->base);
}

zyl_h1_stream* H1StreamNew(zyl_h1_connection* connection, void* user_data, zyl_http_on_incoming_headers_fn* on_headers,
                           zyl_http_on_incoming_header_block_done_fn* on_header_block_done,
                           zyl_http_on_incoming_body_fn* on_body, zyl_http_on_stream_complete_fn* on_complete,
                           zyl_http_on_stream_destroy_fn* on_destroy) {
  zyl_allocator* allocator = connection->base.alloc;
  // Fields not set below rely on the zeroed memory, such as id 0, which H1StreamActivate reads as
  // not yet activated, and the null client_data and server_data, which tell the two kinds of
  // stream apart.
  auto* stream = static_cast<zyl_h1_stream*>(zyl_mem_calloc(allocator, 1, sizeof(zyl_h1_stream)));
  if (stream == nullptr) {
    return nullptr;
  }
  stream->base.vtable = &kH1StreamVtable;
  stream->base.alloc = allocator;
  stream->base.owning_connection = &connection->base;
  stream->base.user_data = user_data;
  stream->base.on_incoming_headers = on_headers;
  stream->base.on_incoming_header_block_done = on_header_block_done;
  stream->base.on_incoming_body = on_body;
  stream->base.on_complete = on_complete;
  stream->base.on_destroy = on_destroy;
  // This one reference belongs to the caller. Activation adds the one held until completion, while
  // the server path sets the count to 2 directly.
  stream->base.refcount = 1;
  zyl_http_stream_metrics& metrics = stream->base.metrics;
  // -1 marks a time that was never recorded. zyl_h1_stream_mark_outgoing_done tests
  // receive_start_timestamp_ns for it to see whether a response has begun.
  metrics.send_start_timestamp_ns = metrics.send_end_timestamp_ns = metrics.sending_duration_ns = -1;
  metrics.receive_start_timestamp_ns = metrics.receive_end_timestamp_ns = metrics.receiving_duration_ns = -1;
  // The task is embedded in the stream, so it can be queued only once at a time;
  // is_cross_thread_work_task_scheduled guards that.
  zyl_channel_task_init(&stream->cross_thread_work_task, H1StreamCrossThreadWorkTask, stream,
                        "http1_stream_cross_thread_work");
  zyl_list_init(&stream->thread_data.pending_chunk_list);
  zyl_list_init(&stream->synced_data.pending_chunk_list);
  stream->thread_data.stream_window = connection->initial_window_size;
  return stream;
}

// Clears the task before anything else, whatever the status, so its null fn tells
// zyl_h1_stream_cancel_first_byte_timeout that nothing is left to cancel. When it runs as ready,
// it refuses new streams first and then shuts the channel down.
void H1FirstByteTimeoutTask(zyl_task* task, void* arg, zyl_task_status status) {
  *task = {};
  if (status != ZYL_TASK_STATUS_RUN_READY) {
    return;
  }
  zyl_h1_stream* stream = static_cast<zyl_h1_stream*>(arg);
  zyl_h1_connection* connection = H1StreamConnection(stream);
  // Must pick the value the same way as zyl_h1_stream_mark_outgoing_done, or the log would name a
  // different time-out from the one that was armed.
  const uint64_t timeout_ms = stream->base.client_data->response_first_byte_timeout_ms != 0
                                  ? stream->base.client_data->response_first_byte_timeout_ms
                                  : connection->base.client_data->response_first_byte_timeout_ms;
  H1S_CONN_LOGF(INFO, connection,
                "Closing connection as timeout after request sent to the first byte received happened. "
                "response_first_byte_timeout_ms is %llu.",
                static_cast<unsigned long long>(timeout_ms));
  zyl_h1_connection_lock(connection);
  zyl_h1_connection_stop_new_streams_locked(connection, true);
  zyl_h1_connection_unlock(connection);
  H1S_CONN_LOGF(INFO, connection, "Shutting down connection with error code %d (%s).",
                ZYL_ERROR_HTTP_RESPONSE_FIRST_BYTE_TIMEOUT, zyl_error_name(ZYL_ERROR_HTTP_RESPONSE_FIRST_BYTE_TIMEOUT));
  zyl_channel_shutdown(connection->base.channel_slot->channel, ZYL_ERROR_HTTP_RESPONSE_FIRST_BYTE_TIMEOUT);
}

// The request line without its query: signed queries carry credentials.
zyl_byte_cursor H1PathWithoutQuery(zyl_byte_cursor path) {
  for (size_t i = 0; i < path.len; ++i) {
    if (path.ptr[i] == '?') {
      // Shortens only the local cursor and copies no bytes. "/items?id=7" has length 11 and its
      // '?' at index 6, so the result is "/items" with length 6; a path without '?' comes back
      // whole.
      path.len = i;
      break;
    }
  }
  return path;
}

bool H1HasConnectionClose(const zyl_h1_encoder_message* message) { return message->has_connection_close_header; }

}  // namespace

zyl_http_stream* zyl_h1_connection_make_request(zyl_http_connection* base,
                                                const zyl_http_make_request_options* options) {
  auto* connection = reinterpret_cast<zyl_h1_connection*>(base);
  zyl_h1_stream* stream =
      H1StreamNew(connection, options->user_data, options->on_response_headers, options->on_response_header_block_done,
                  options->on_response_body, options->on_complete, options->on_destroy);
  int error = 0;
  if (stream != nullptr) {
    stream->base.client_data = &stream->base.client_or_server_data.client;
    stream->base.client_data->response_status = -1;
    stream->base.client_data->response_first_byte_timeout_ms = options->response_first_byte_timeout_ms;
    stream->base.on_metrics = options->on_metrics;
    // The proxy transform runs first so that its changes to the request are encoded. If it fails,
    // the encoder message is still all zero from allocation when it is cleaned up.
    if ((connection->base.proxy_request_transform != nullptr &&
         connection->base.proxy_request_transform(options->request, connection->base.user_data) != 0) ||
        zyl_h1_encoder_message_init_from_request(&stream->encoder_message, stream->base.alloc, options->request,
                                                 &stream->thread_data.pending_chunk_list) != 0) {
      // Saved before the clean-up, which might change the last error, and raised again below for
      // the caller.
      error = zyl_last_error();
      zyl_h1_encoder_message_clean_up(&stream->encoder_message);
      zyl_mem_release(stream->base.alloc, stream);
      stream = nullptr;
    }
  } else {
    error = zyl_last_error();
  }
  if (stream == nullptr) {
    H1S_CONN_LOGF(ERROR, connection, "Cannot create request stream, error %d (%s)", error, zyl_error_name(error));
    zyl_raise_error(error);
    return nullptr;
  }
  stream->thread_data.is_final_stream = H1HasConnectionClose(&stream->encoder_message);
  stream->synced_data.using_chunked_encoding = stream->encoder_message.has_chunked_encoding_header;

  zyl_h1_connection_lock(connection);
  // An early refusal that spares the caller a stream it could not activate. It is only a snapshot,
  // so H1StreamActivate repeats the test.
  const int refused = connection->synced_data.new_stream_error_code;
  zyl_h1_connection_unlock(connection);
  if (refused != 0) {
    H1S_CONN_LOGF(ERROR, connection, "Cannot create request stream, error %d (%s)", refused, zyl_error_name(refused));
    // Destroyed directly instead of released: nobody else has seen the stream yet, and the caller
    // gets null with only the raised error.
    H1StreamDestroy(&stream->base);
    zyl_raise_error(refused);
    return nullptr;
  }
  zyl_byte_cursor method = {};
  zyl_byte_cursor path = {};
  zyl_http_message_get_request_method(options->request, &method);
  zyl_http_message_get_request_path(options->request, &path);
  stream->base.request_method = zyl_http_str_to_method(method);
  path = H1PathWithoutQuery(path);
  const zyl_byte_cursor version = zyl_http_version_to_str(connection->base.http_version);
  ZYL_LOGF_DEBUG(ZYL_LS_HTTP_STREAM, "id=%p: Created client request on connection=%p: %.*s %.*s %.*s",
                 static_cast<void*>(stream), static_cast<void*>(connection), static_cast<int>(method.len),
                 reinterpret_cast<const char*>(method.ptr), static_cast<int>(path.len),
                 reinterpret_cast<const char*>(path.ptr), static_cast<int>(version.len),
                 reinterpret_cast<const char*>(version.ptr));
  return &stream->base;
}

zyl_http_stream* zyl_h1_connection_new_server_request_handler_stream(const zyl_http_request_handler_options* options) {
  auto* connection = reinterpret_cast<zyl_h1_connection*>(options->server_connection);
  // The thread check comes first because can_create_request_handler_stream lives in thread_data
  // and may only be read on the loop thread. The order of the two operands matters.
  if (!zyl_channel_thread_is_callers_thread(connection->base.channel_slot->channel) ||
      !connection->thread_data.can_create_request_handler_stream) {
    H1S_CONN_LOGF(ERROR, connection, "%s",
                  "zyl_http_stream_new_server_request_handler() can only be called during incoming request callback.");
    zyl_raise_error(ZYL_ERROR_INVALID_STATE);
    return nullptr;
  }
  zyl_h1_stream* stream =
      H1StreamNew(connection, options->user_data, options->on_request_headers, options->on_request_header_block_done,
                  options->on_request_body, options->on_complete, options->on_destroy);
  if (stream == nullptr) {
    const int error = zyl_last_error();
    H1S_CONN_LOGF(ERROR, connection, "Failed to create request handler stream, error %d (%s).", error,
                  zyl_error_name(error));
    return nullptr;
  }
  stream->base.id = zyl_http_connection_get_next_stream_id(&connection->base);
  stream->base.metrics.stream_id = stream->base.id;
  stream->base.server_data = &stream->base.client_or_server_data.server;
  stream->base.server_data->on_request_done = options->on_request_done;
  stream->synced_data.api_state = ZYL_H1_STREAM_API_STATE_ACTIVE;
  // One reference for the caller and one held until zyl_h1_stream_complete. A plain store is
  // enough, as no other thread knows the stream yet.
  stream->base.refcount = 2;
  // Uses up the permission, so a second call during the same callback fails with an invalid state.
  connection->thread_data.can_create_request_handler_stream = false;
  // Being on the loop thread, this links straight into the thread_data list, without the lock or
  // the connection task that a client stream needs.
  zyl_list_push_back(&connection->thread_data.stream_list, &stream->node);
  zyl_http_connection_acquire_for_stream(&connection->base);
  H1S_CONN_LOGF(TRACE, stream, "Created request handler stream on server connection=%p", static_cast<void*>(connection));
  return &stream->base;
}

int zyl_h1_stream_send_response(zyl_http_stream* base, zyl_http_message* response) {
  zyl_h1_stream* stream = H1StreamOf(base);
  zyl_h1_connection* connection = H1StreamConnection(stream);
  // Built in a local so that encoding happens outside the lock and a refused response leaves the
  // stream's own message untouched. On any error the local still owns its contents and is cleaned
  // up below.
  zyl_h1_encoder_message message = {};
  int error = 0;
  bool schedule = false;
  if (zyl_h1_encoder_message_init_from_response(&message, stream->base.alloc, response,
                                                stream->base.request_method == ZYL_HTTP_METHOD_HEAD,
                                                &stream->thread_data.pending_chunk_list) != 0) {
    error = zyl_last_error();
  } else {
    zyl_h1_connection_lock(connection);
    if (stream->synced_data.api_state == ZYL_H1_STREAM_API_STATE_COMPLETE) {
      error = ZYL_ERROR_HTTP_STREAM_HAS_COMPLETED;
    } else if (stream->synced_data.has_outgoing_response) {
      H1S_LOG(ERROR, stream, "Response already created on the stream");
      error = ZYL_ERROR_INVALID_STATE;
    } else {
      stream->encoder_message = message;
      // The struct was copied member by member, so the local is emptied to leave the stream as the
      // only owner.
      message = {};
      stream->synced_data.has_outgoing_response = true;
      // The loop thread marks the final stream when it takes the response over.
      if (stream->encoder_message.has_connection_close_header) {
        zyl_h1_connection_stop_new_streams_locked(connection, false);
      }
      stream->synced_data.using_chunked_encoding = stream->encoder_message.has_chunked_encoding_header;
      schedule = H1MarkStreamTaskLocked(stream);
    }
    zyl_h1_connection_unlock(connection);
  }
  if (error != 0) {
    H1S_LOGF(ERROR, stream, "Sending response on the stream failed, error %d (%s)", error, zyl_error_name(error));
    zyl_h1_encoder_message_clean_up(&message);
    return zyl_raise_error(error);
  }
  ZYL_LOGF_DEBUG(ZYL_LS_HTTP_STREAM, "id=%p: Created response on connection=%p: ", static_cast<void*>(stream),
                 static_cast<void*>(connection));
  H1ScheduleOrNote(stream, schedule);
  return 0;
}

void zyl_h1_stream_cancel_first_byte_timeout(zyl_h1_stream* stream) {
  // Returns for server streams, which have no client_data, and for a timer that was never armed or
  // has already run.
  if (stream->base.client_data == nullptr || stream->base.client_data->response_first_byte_timeout_task.fn == nullptr) {
    return;
  }
  zyl_event_loop_cancel_task(zyl_channel_get_event_loop(H1StreamChannel(stream)),
                             &stream->base.client_data->response_first_byte_timeout_task);
}

void zyl_h1_stream_mark_outgoing_done(zyl_h1_stream* stream) {
  // Makes repeated calls harmless: a second one would move the send end time and initialize a
  // timer task that may already be queued.
  if (stream->thread_data.is_outgoing_message_done) {
    return;
  }
  stream->thread_data.is_outgoing_message_done = true;
  uint64_t now = 0;
  zyl_high_res_clock_get_ticks(&now);
  zyl_http_stream_metrics& metrics = stream->base.metrics;
  metrics.send_end_timestamp_ns = static_cast<int64_t>(now);
  metrics.sending_duration_ns = metrics.send_end_timestamp_ns - metrics.send_start_timestamp_ns;

  zyl_h1_connection* connection = H1StreamConnection(stream);
  // No timer is armed once response bytes have arrived, which can happen before the request is
  // fully sent, nor on the server side.
  if (metrics.receive_start_timestamp_ns != -1 || stream->base.client_data == nullptr ||
      connection->base.client_data == nullptr) {
    return;
  }
  // The stream's own value wins over the connection's, and 0 in both means no time-out. With 0 on
  // the stream and 3000 on the connection, the delay is 3,000,000,000 ns.
  const uint64_t timeout_ms = stream->base.client_data->response_first_byte_timeout_ms != 0
                                  ? stream->base.client_data->response_first_byte_timeout_ms
                                  : connection->base.client_data->response_first_byte_timeout_ms;
  if (timeout_ms == 0) {
    return;
  }
  zyl_task* task = &stream->base.client_data->response_first_byte_timeout_task;
  // The timer takes no reference on the stream, so it must be cancelled before the stream is
  // released; zyl_h1_stream_complete does this.
  zyl_task_init(task, H1FirstByteTimeoutTask, stream, "http_stream_response_first_byte_timeout_task");
  zyl_channel* channel = H1StreamChannel(stream);
  uint64_t now_ns = 0;
  zyl_channel_current_clock_time(channel, &now_ns);
  const uint64_t delay_ns = zyl_timestamp_convert(timeout_ms, ZYL_TIMESTAMP_MILLIS, ZYL_TIMESTAMP_NANOS, nullptr);
  // The due time is absolute and taken from the channel's clock, not from the clock used for the
  // metrics. A sum that wraps is capped at UINT64_MAX instead of landing in the past.
  zyl_event_loop_schedule_task_future(zyl_channel_get_event_loop(channel), task,
                                      now_ns + delay_ns < now_ns ? UINT64_MAX : now_ns + delay_ns);
}

void zyl_h1_stream_complete(zyl_h1_stream* stream, int error_code) {
  zyl_h1_connection* connection = H1StreamConnection(stream);
  const bool is_client = stream->base.client_data != nullptr;
  // A CONNECT request answered with 200 turns the connection over to another protocol. The
  // conditions are ordered so that the switch is attempted only after all the others hold.
  if (error_code == 0 && is_client && stream->base.request_method == ZYL_HTTP_METHOD_CONNECT &&
      stream->base.client_data->response_status == 200 && zyl_h1_connection_switch_protocols(connection) != 0) {
    zyl_h1_connection_shutdown_due_to_error(connection, ZYL_ERROR_HTTP_PROTOCOL_SWITCH_FAILURE);
    error_code = ZYL_ERROR_HTTP_PROTOCOL_SWITCH_FAILURE;
  }
  zyl_h1_stream_cancel_first_byte_timeout(stream);
  if (error_code != 0) {
    // An error that comes after the deciding half of the exchange is dropped: for a client the
    // fully received response, for a server the fully sent one. A client whose response arrived
    // whole thus completes with 0 even if the connection then closes with an error.
    if (is_client && stream->thread_data.is_incoming_message_done) {
      ZYL_LOGF_DEBUG(ZYL_LS_HTTP_STREAM,
                     "id=%p: Ignoring error code %d (%s). The response has been fully received,so the stream will "
                     "complete successfully.",
                     static_cast<void*>(stream), error_code, zyl_error_name(error_code));
      error_code = 0;
    } else if (!is_client && stream->thread_data.is_outgoing_message_done) {
      ZYL_LOGF_DEBUG(ZYL_LS_HTTP_STREAM,
                     "id=%p: Ignoring error code %d (%s). The response has been fully sent, so the stream will "
                     "complete successfully",
                     static_cast<void*>(stream), error_code, zyl_error_name(error_code));
      error_code = 0;
    }
  }
  // Unlinks the stream and clears the connection's pointers to it before any callback or release,
  // so the connection cannot reach it afterwards.
  zyl_list_remove(&stream->node);
  if (connection->thread_data.incoming_stream == stream) {
    connection->thread_data.incoming_stream = nullptr;
  }
  if (connection->thread_data.outgoing_stream == stream) {
    connection->thread_data.outgoing_stream = nullptr;
  }
  if (error_code != 0) {
    H1S_LOGF(DEBUG, stream, "Stream completed with error code %d (%s).", error_code, zyl_error_name(error_code));
  } else if (is_client) {
    H1S_LOGF(DEBUG, stream, "Client request complete, response status: %d (%s).",
             stream->base.client_data->response_status, zyl_http_status_text(stream->base.client_data->response_status));
  } else {
    const zyl_byte_cursor method = stream->base.server_data->request_method_str;
    H1S_LOGF(DEBUG, stream, "Server response to %.*s request complete.", static_cast<int>(method.len),
             reinterpret_cast<const char*>(method.ptr));
  }
  // Set when a message carried a connection close header. New streams are refused before the
  // shutdown begins, and code 0 marks it as an orderly close.
  if (stream->thread_data.is_final_stream) {
    H1S_CONN_LOGF(TRACE, connection, "%s", "Closing connection due to completion of final stream.");
    zyl_h1_connection_lock(connection);
    zyl_h1_connection_stop_new_streams_locked(connection, true);
    zyl_h1_connection_unlock(connection);
    H1S_CONN_LOGF(INFO, connection, "Shutting down connection with error code %d (%s).", 0, zyl_error_name(0));
    zyl_channel_shutdown(connection->base.channel_slot->channel, 0);
  }
  zyl_h1_connection_lock(connection);
  // Setting the state and emptying the synced list in one critical section closes the gap for
  // writers: a chunk is either already in the list and drained below, or refused with the
  // completed error.
  stream->synced_data.api_state = ZYL_H1_STREAM_API_STATE_COMPLETE;
  zyl_list_move_all_back(&stream->thread_data.pending_chunk_list, &stream->synced_data.pending_chunk_list);
  zyl_h1_connection_unlock(connection);
  zyl_list* chunks = &stream->thread_data.pending_chunk_list;
  while (!zyl_list_empty(chunks)) {
    // Each chunk is unlinked before it is completed, because that call destroys it. This happens
    // with the lock released, as do the callbacks below, so user code may call stream functions
    // that take the lock.
    zyl_h1_chunk* chunk = ZYL_CONTAINER_OF(zyl_list_front(chunks), zyl_h1_chunk, node);
    zyl_list_remove(&chunk->node);
    zyl_h1_chunk_complete_and_destroy(chunk, &stream->base, ZYL_ERROR_HTTP_STREAM_HAS_COMPLETED);
  }
  if (stream->base.on_metrics != nullptr) {
    stream->base.on_metrics(&stream->base, &stream->base.metrics, stream->base.user_data);
  }
  if (stream->base.on_complete != nullptr) {
    stream->base.on_complete(&stream->base, error_code, stream->base.user_data);
  }
  // Drops the reference held until completion. It may be the last one, so the stream must not be
  // touched after this.
  zyl_http_stream_release(&stream->base);
}

// Entries that lead to the version's operations.
int zyl_http_stream_activate(zyl_http_stream* stream) { return stream->vtable->activate(stream); }

uint32_t zyl_http_stream_get_id(const zyl_http_stream* stream) { return stream->id; }

zyl_http_connection* zyl_http_stream_get_connection(const zyl_http_stream* stream) {
  return stream->owning_connection;
}

zyl_http_stream* zyl_http_stream_new_server_request_handler(const zyl_http_request_handler_options* options) {
  // Goes through the connection's vtable, since no stream exists yet whose own vtable could be
  // used.
  return options->server_connection->vtable->new_server_request_handler_stream(options);
}

int zyl_http_stream_send_response(zyl_http_stream* stream, zyl_http_message* response) {
  return stream->owning_connection->vtable->stream_send_response(stream, response);
}

int zyl_http_stream_get_incoming_request_method(const zyl_http_stream* stream, zyl_byte_cursor* out_method) {
  // Fails for client streams, and for server streams whose method has not been stored yet;
  // out_method is then left unchanged. On success the caller gets a view of the stored bytes, not
  // a copy of them.
  if (stream->server_data == nullptr || stream->server_data->request_method_str.ptr == nullptr) {
    return zyl_raise_error(ZYL_ERROR_HTTP_DATA_NOT_AVAILABLE);
  }
  *out_method = stream->server_data->request_method_str;
  return 0;
}

int zyl_http_stream_get_incoming_request_uri(const zyl_http_stream* stream, zyl_byte_cursor* out_uri) {
  if (stream->server_data == nullptr || stream->server_data->request_path.ptr == nullptr) {
    return zyl_raise_error(ZYL_ERROR_HTTP_DATA_NOT_AVAILABLE);
  }
  *out_uri = stream->server_data->request_path;
  return 0;
}

int zyl_http1_stream_write_chunk(zyl_http_stream* stream, const zyl_http1_chunk_options* options) {
  // A null entry means that the stream's protocol version has no such operation, which is reported
  // as an error instead of being called.
  if (stream->vtable->http1_write_chunk == nullptr) {
    return zyl_raise_error(ZYL_ERROR_UNSUPPORTED_OPERATION);
  }
  return stream->vtable->http1_write_chunk(stream, options);
}

int zyl_http1_stream_add_chunked_trailer(zyl_http_stream* stream, const zyl_http_headers* trailing_headers) {
  if (stream->vtable->http1_add_trailer == nullptr) {
    return zyl_raise_error(ZYL_ERROR_UNSUPPORTED_OPERATION);
  }
  return stream->vtable->http1_add_trailer(stream, trailing_headers);
}
