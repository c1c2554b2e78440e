/*
 * Turns the bytes that arrive on a channel into stream callbacks. A message is checked against the
 * connection window and queued; one loop then hands the front message to the decoder or, after a
 * protocol switch, to the slot on the right. The decoder calls back through the table of
 * callbacks, which find their stream in incoming_stream, so that pointer must be set before bytes
 * are decoded. An empty window leaves messages queued until the loop is called again, and the loop
 * ends by topping up the connection window. A step that fails shuts the connection down.
 */
#include "h1_connection.h"

#include <zyl/common/allocator.h>
#include <zyl/common/checked_math.h>
#include <zyl/common/clock.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/http/http.h>
#include <zyl/io/channel.h>

// The HTTP/1.1 connection's read path: received messages are queued and decoded in place for the
// stream being read, within the connection's read window (bounded by the read buffer under manual
// window management) and the stream's own window. After a protocol switch the queue feeds the
// next handler instead.

#define H1R_LOGF(level, object, text, ...) \
  ZYL_LOGF_##level(ZYL_LS_HTTP_CONNECTION, "id=%p: " text, static_cast<const void*>(object), __VA_ARGS__)
// Takes the text as a %s argument, so it need not be a literal; the LOGF form joins its text to
// the prefix at compile time and does need one.
#define H1R_LOG(level, object, text) \
  ZYL_LOGF_##level(ZYL_LS_HTTP_CONNECTION, "id=%p: %s", static_cast<const void*>(object), text)
#define H1R_STREAM_LOGF(level, stream, text, ...) \
  ZYL_LOGF_##level(ZYL_LS_HTTP_STREAM, "id=%p: " text, static_cast<const void*>(stream), __VA_ARGS__)
#define H1R_STREAM_LOG(level, stream, text) \
  ZYL_LOGF_##level(ZYL_LS_HTTP_STREAM, "id=%p: %s", static_cast<const void*>(stream), text)

namespace {

// Tells the read loop what to do next: kContinue looks at the queue again, kStop leaves the front
// message queued until a window opens, and kFailed means an error has been raised, which the loop
// reads with zyl_last_error() for the shutdown.
enum class H1ReadStep { kContinue, kStop, kFailed };

zyl_h1_connection* H1ReadConnectionOf(zyl_channel_handler* handler) {
  return static_cast<zyl_h1_connection*>(handler->impl);
}

zyl_channel* H1ReadChannelOf(zyl_h1_connection* connection) { return connection->base.channel_slot->channel; }

// The role is not stored as a flag: a connection with client_data is a client, and one without it
// is treated as a server whose server_data is used.
bool H1IsClient(const zyl_h1_connection* connection) { return connection->base.client_data != nullptr; }

// A HEAD response has no body, and neither has a 2xx answer to CONNECT: the tunnel begins right
// after its head (without this its body would run until the close).
bool H1ResponseBodyIgnored(const zyl_h1_stream* stream) {
  if (stream->base.request_method == ZYL_HTTP_METHOD_HEAD) {
    return true;
  }
  // A server's stream has no client_data, so -1 stands in for the status and the 2xx test below
  // can't match.
  const int status = stream->base.client_data != nullptr ? stream->base.client_data->response_status : -1;
  return stream->base.request_method == ZYL_HTTP_METHOD_CONNECT && status >= 200 && status <= 299;
}

// Measures the time with a stream to read, not the time of one stream. Going from none to some
// stores the start, going from some to none adds the elapsed time, and a direct change from one
// stream to another leaves the interval running.
void H1ReportStreamChange(zyl_h1_connection* connection, zyl_h1_stream* current, zyl_h1_stream* next) {
  uint64_t now_ns = 0;
  // Without a clock reading the statistic is skipped; the change of stream itself is made by the
  // caller and is not held up.
  if (zyl_channel_current_clock_time(H1ReadChannelOf(connection), &now_ns) != 0) {
    return;
  }
  if (current != nullptr && next == nullptr) {
    const uint64_t elapsed = zyl_h1_elapsed_ms(connection->thread_data.incoming_stream_timestamp_ns, now_ns);
    uint64_t& pending = connection->thread_data.stats.pending_incoming_stream_ms;
    // The unsigned sum wraps on overflow and then comes out smaller than before, in which case the
    // total stays at UINT64_MAX.
    pending = pending + elapsed < pending ? UINT64_MAX : pending + elapsed;
  } else if (current == nullptr && next != nullptr) {
    connection->thread_data.incoming_stream_timestamp_ns = now_ns;
  }
}

// Raises the connection window to the size wanted in the present mode and never lowers it. With
// manual management, a capacity of 1000, 300 bytes pending and a window of 500, wanted is 700 and
// the channel is told of 200 more. Returns -1 with the error raised if the channel refuses the
// increment.
int H1UpdateConnectionWindow(zyl_h1_connection* connection) {
  if (connection->thread_data.is_reading_stopped) {
    return 0;
  }
  // Without manual management or a protocol switch the peer isn't held back: the window is filled
  // up to SIZE_MAX again after each message has taken its share.
  size_t wanted = SIZE_MAX;
  if (connection->thread_data.has_switched_protocols) {
    zyl_channel_slot* slot = connection->base.channel_slot;
    // After a switch the next handler's window sets the pace. With no handler there yet, wanted is
    // 0 and the window is left as it is.
    wanted = slot->adj_right != nullptr ? zyl_channel_slot_downstream_read_window(slot) : 0;
  } else if (connection->manual_window_management) {
    const size_t pending = connection->thread_data.read_buffer_pending_bytes;
    const size_t capacity = connection->thread_data.read_buffer_capacity;
    // Bytes still queued use up part of the capacity. The comparison keeps the unsigned
    // subtraction from wrapping when pending has reached or passed it.
    wanted = pending < capacity ? capacity - pending : 0;
    zyl_h1_stream* incoming = connection->thread_data.incoming_stream;
    H1R_LOGF(TRACE, connection, "Window stats: connection=%zu+%zu stream=%llu buffer=%zu/%zu",
             connection->thread_data.connection_window,
             wanted > connection->thread_data.connection_window ? wanted - connection->thread_data.connection_window
                                                                : static_cast<size_t>(0),
             static_cast<unsigned long long>(incoming != nullptr ? incoming->thread_data.stream_window : 0), pending,
             capacity);
  }
  if (connection->thread_data.connection_window >= wanted) {
    return 0;
  }
  const size_t increment = wanted - connection->thread_data.connection_window;
  // Recorded before the channel is told, so the stored window already covers the bytes that the
  // increment below allows in. The difference can't wrap, since a window at or above wanted has
  // returned earlier.
  connection->thread_data.connection_window = wanted;
  uint64_t& recent = connection->thread_data.recent_window_increments;
  recent = recent + increment < recent ? UINT64_MAX : recent + increment;
  if (zyl_channel_slot_increment_read_window(connection->base.channel_slot, increment) != 0) {
    const int error = zyl_last_error();
    H1R_LOGF(ERROR, connection, "Failed to increment read window, error %d (%s). Closing connection.", error,
             zyl_error_name(error));
    return -1;
  }
  return 0;
}

// Unlinks the message before its memory goes, because the list node lies inside it. The message
// must not be used after this call.
void H1ReleaseFrontMessage(zyl_h1_connection* connection, zyl_io_message* message) {
  (void)connection;
  zyl_list_remove(&message->queueing_handle);
  zyl_mem_release(message->allocator, message);
}

// Sends the front message, or as much of it as the next handler's window takes, in the read
// direction. With a length of 500, a copy_mark of 120 and a window of 300, 380 bytes are unread;
// 300 are copied into a new message, copy_mark becomes 420, and the last 80 wait for the next
// round.
H1ReadStep H1PassThroughFrontMessage(zyl_h1_connection* connection, zyl_io_message* message) {
  zyl_channel_slot* slot = connection->base.channel_slot;
  // The switch alone doesn't install a handler. Bytes that come before one is in place have
  // nowhere to go, so this is an error and not a wait.
  if (slot->adj_right == nullptr) {
    H1R_LOG(ERROR, connection,
            "Connection has switched protocols, but no handler is installed to deal with this data.");
    zyl_raise_error(ZYL_ERROR_HTTP_SWITCHED_PROTOCOLS);
    return H1ReadStep::kFailed;
  }
  const size_t window = zyl_channel_slot_downstream_read_window(slot);
  // The message stays at the front of the queue; zyl_h1_connection_increment_read_window starts
  // the loop again when the handler has room.
  if (window == 0) {
    H1R_LOG(TRACE, connection, "Downstream window is 0, cannot send switched-protocol message now.");
    return H1ReadStep::kStop;
  }
  // copy_mark can be above zero even on the first visit, as the decoder may have used the start of
  // this message for the 101 response's head.
  const size_t unread = message->message_data.len - message->copy_mark;
  const size_t amount = unread < window ? unread : window;
  connection->thread_data.read_buffer_pending_bytes -= amount;
  zyl_io_message* to_send = message;
  // Compared with the whole length, not the unread part: only a message from which nothing has
  // been taken can be passed on as it is, without a copy.
  if (amount == message->message_data.len) {
    H1R_LOGF(TRACE, connection, "Sending full switched-protocol message of size %zu to downstream handler.",
             amount);
    // Taken off the queue before it is sent, since from then on the message is no longer the
    // queue's to release.
    zyl_list_remove(&message->queueing_handle);
  } else {
    to_send = zyl_channel_acquire_message_from_pool(slot->channel, ZYL_IO_MESSAGE_APPLICATION_DATA, amount);
    if (to_send == nullptr) {
      return H1ReadStep::kFailed;
    }
    zyl_byte_buf_write(&to_send->message_data, message->message_data.buffer + message->copy_mark, amount);
    message->copy_mark += amount;
    H1R_LOGF(TRACE, connection, "Sending %zu bytes switched-protocol message to downstream handler, %zu bytes remain.",
             amount, message->message_data.len - message->copy_mark);
    // The copy holds the last unread bytes by now, so the original can go before the copy is sent.
    if (message->copy_mark == message->message_data.len) {
      H1ReleaseFrontMessage(connection, message);
    }
  }
  if (zyl_channel_slot_send_message(slot, to_send, ZYL_CHANNEL_DIR_READ) != 0) {
    // A message that couldn't be sent still belongs to this function, which releases it. The error
    // is read first and raised again afterwards, so that the loop's zyl_last_error() finds this
    // one.
    const int error = zyl_last_error();
    H1R_LOGF(ERROR, connection, "Failed to send message in read direction, error %d (%s).", error,
             zyl_error_name(error));
    zyl_mem_release(to_send->allocator, to_send);
    zyl_raise_error(error);
    return H1ReadStep::kFailed;
  }
  return H1ReadStep::kContinue;
}

// Offers the decoder the unread part of the front message, cut to the stream's window. With manual
// management, a window of 100 and 250 bytes unread, 100 are offered; if 60 are head and 40 body,
// only the 40 count and the window drops to 60. The next round offers 60 body bytes, the window
// reaches 0, and 90 bytes stay queued.
H1ReadStep H1DecodeFrontMessage(zyl_h1_connection* connection, zyl_io_message* message) {
  if (connection->thread_data.incoming_stream == nullptr) {
    // A client's streams come from its own requests, so bytes with no stream waiting answer
    // nothing and end the connection.
    if (H1IsClient(connection)) {
      H1R_LOG(ERROR, connection,
              "Cannot process message because no requests are currently awaiting response, closing connection.");
      zyl_raise_error(ZYL_ERROR_INVALID_STATE);
      return H1ReadStep::kFailed;
    }
    zyl_http_on_incoming_request_fn* on_request = connection->base.server_data->on_incoming_request;
    // The flag is up only while the callback runs, which confines the creation of a request
    // handler stream to that moment.
    connection->thread_data.can_create_request_handler_stream = true;
    zyl_http_stream* created =
        on_request != nullptr ? on_request(&connection->base, connection->base.user_data) : nullptr;
    connection->thread_data.can_create_request_handler_stream = false;
    if (created == nullptr) {
      const int error = zyl_last_error();
      H1R_LOGF(ERROR, connection,
               "Incoming request callback failed to provide a new stream, last error %d (%s). Closing connection.",
               error, zyl_error_name(error));
      // A callback may return null without raising anything; an error is then supplied so that the
      // shutdown doesn't go ahead with code 0.
      if (error == 0) {
        zyl_raise_error(ZYL_ERROR_HTTP_CALLBACK_FAILURE);
      }
      return H1ReadStep::kFailed;
    }
    // The decoder callbacks read incoming_stream without a null check, so it is set before the
    // first byte is decoded.
    zyl_h1_connection_set_incoming_stream(connection, reinterpret_cast<zyl_h1_stream*>(created));
  }
  zyl_h1_stream* stream = connection->thread_data.incoming_stream;
  // A window of 0 holds back every byte, head bytes included, although only body bytes are charged
  // to it.
  if (stream->thread_data.stream_window == 0) {
    H1R_LOG(TRACE, connection, "HTTP-stream's window is 0, cannot process message now.");
    return H1ReadStep::kStop;
  }
  zyl_byte_cursor data = {message->message_data.len - message->copy_mark,
                          message->message_data.buffer + message->copy_mark};
  if (data.len > stream->thread_data.stream_window) {
    // This cut is what lets H1OnDecoderBody treat a body larger than the window as an internal
    // error. The cast loses nothing, as the window is smaller than a size_t value here.
    data.len = static_cast<size_t>(stream->thread_data.stream_window);
  }
  zyl_h1_decoder* decoder = connection->thread_data.incoming_stream_decoder;
  zyl_h1_decoder_set_logging_id(decoder, stream);
  // Set before each decode because the decoder clears the flag whenever a message ends, which
  // includes an informational response ahead of the main one.
  zyl_h1_decoder_set_body_headers_ignored(decoder, H1ResponseBodyIgnored(stream));
  // -1 marks a stream that has received nothing yet, so the start time is taken and the first-byte
  // timeout cancelled just once.
  if (stream->base.metrics.receive_start_timestamp_ns == -1) {
    uint64_t now = 0;
    zyl_high_res_clock_get_ticks(&now);
    stream->base.metrics.receive_start_timestamp_ns = static_cast<int64_t>(now);
    zyl_h1_stream_cancel_first_byte_timeout(stream);
  }
  const size_t offered = data.len;
  if (zyl_h1_decode(decoder, &data) != 0) {
    const int error = zyl_last_error();
    H1R_LOGF(ERROR, connection, "Message processing failed, error %d (%s). Closing connection.", error,
             zyl_error_name(error));
    return H1ReadStep::kFailed;
  }
  // The decoder stops at the end of a message, so it may use less than it was offered. The rest
  // stays in this message for the next stream or, after a 101, for the next handler. The stream
  // may have been completed during the call, so only the connection and the message are used from
  // here on.
  const size_t consumed = offered - data.len;
  message->copy_mark += consumed;
  connection->thread_data.read_buffer_pending_bytes -= consumed;
  H1R_LOGF(TRACE, connection, "Decoded %zu bytes of message, %zu bytes remain.", consumed,
           message->message_data.len - message->copy_mark);
  if (message->copy_mark == message->message_data.len) {
    H1ReleaseFrontMessage(connection, message);
  }
  return H1ReadStep::kContinue;
}

zyl_h1_connection* H1DecoderConnection(void* user_data) { return static_cast<zyl_h1_connection*>(user_data); }

// The decoder has no event for the end of a head, so this is worked out from the first thing that
// follows it: body data or the end of the message. Both callbacks call it, and it reports a main
// block once and an informational block each time one ends.
int H1MarkHeaderBlockDone(zyl_h1_connection* connection, zyl_h1_stream* stream) {
  const zyl_http_header_block block = zyl_h1_decoder_get_header_block(connection->thread_data.incoming_stream_decoder);
  if (block == ZYL_HTTP_HEADER_BLOCK_MAIN) {
    // Later body pieces and the end of the message arrive here too, and must not report the head
    // again.
    if (stream->thread_data.is_incoming_head_done) {
      return 0;
    }
    H1R_STREAM_LOG(TRACE, stream, "Main header block done.");
    stream->thread_data.is_incoming_head_done = true;
  } else if (block == ZYL_HTTP_HEADER_BLOCK_INFORMATIONAL) {
    H1R_STREAM_LOG(TRACE, stream, "Informational header block done.");
    // The switch comes before the user's callback, which therefore already sees a switched
    // connection; if the switch fails, the callback isn't run.
    if (stream->base.client_data != nullptr && stream->base.client_data->response_status == 101 &&
        zyl_h1_connection_switch_protocols(connection) != 0) {
      return -1;
    }
  } else {
    return 0;
  }
  if (stream->base.on_incoming_header_block_done != nullptr &&
      stream->base.on_incoming_header_block_done(&stream->base, block, stream->base.user_data) != 0) {
    const int error = zyl_last_error();
    H1R_STREAM_LOGF(ERROR, stream, "Incoming-header-block-done callback raised error %d (%s).", error,
                    zyl_error_name(error));
    // A callback may fail without raising an error. The fallback code makes sure the decoder's
    // caller finds a reason.
    return zyl_raise_error(error != 0 ? error : ZYL_ERROR_HTTP_CALLBACK_FAILURE);
  }
  return 0;
}

// Copies method and path into one buffer owned by the stream, because the cursors point into the
// message or the decoder's line buffer, and both are reused. For "GET" and "/a" the buffer has 5
// bytes, with the method at offset 0 and the path at offset 3.
int H1OnDecoderRequest(zyl_http_method method_enum, const zyl_byte_cursor* method, const zyl_byte_cursor* uri,
                       void* user_data) {
  zyl_h1_connection* connection = H1DecoderConnection(user_data);
  zyl_h1_stream* stream = connection->thread_data.incoming_stream;
  H1R_STREAM_LOGF(TRACE, stream, "Incoming request: method=%.*s uri=%.*s", static_cast<int>(method->len),
                  reinterpret_cast<const char*>(method->ptr), static_cast<int>(uri->len),
                  reinterpret_cast<const char*>(uri->ptr));
  size_t total = 0;
  if (zyl_add_size_checked(method->len, uri->len, &total) != 0 ||
      zyl_byte_buf_init(&stream->thread_data.incoming_storage_buf, stream->base.alloc, total) != 0) {
    const int error = zyl_last_error();
    H1R_LOGF(ERROR, stream, "Failed to process new incoming request, error %d (%s).", error, zyl_error_name(error));
    return -1;
  }
  zyl_byte_buf* storage = &stream->thread_data.incoming_storage_buf;
  zyl_byte_buf_write_from_whole_cursor(storage, *method);
  zyl_http_stream_server_data* server = stream->base.server_data;
  // The pointers stay valid across the second write since the buffer was allocated at its full
  // size and doesn't grow.
  server->request_method_str = {method->len, storage->buffer};
  zyl_byte_buf_write_from_whole_cursor(storage, *uri);
  server->request_path = {uri->len, storage->buffer + method->len};
  stream->base.request_method = method_enum;
  return 0;
}

// Stores the status first, because H1ResponseBodyIgnored reads it. The flag has to be right before
// the headers end, when the decoder decides whether a body follows; for a 2xx answer to CONNECT
// that is known only now.
int H1OnDecoderResponse(int status_code, void* user_data) {
  zyl_h1_connection* connection = H1DecoderConnection(user_data);
  zyl_h1_stream* stream = connection->thread_data.incoming_stream;
  H1R_STREAM_LOGF(TRACE, stream, "Incoming response status: %d (%s).", status_code,
                  zyl_http_status_text(status_code));
  stream->base.client_data->response_status = status_code;
  zyl_h1_decoder_set_body_headers_ignored(connection->thread_data.incoming_stream_decoder,
                                          H1ResponseBodyIgnored(stream));
  return 0;
}

// Used to let a 'Connection: close' on such a response pass without effect, so that the tunnel
// isn't shut for writing as soon as it opens.
bool H1IsSuccessfulConnect(const zyl_h1_stream* stream) {
  return stream->base.client_data != nullptr && stream->base.request_method == ZYL_HTTP_METHOD_CONNECT &&
         stream->base.client_data->response_status == 200;
}

int H1OnDecoderHeader(const zyl_h1_decoded_header* header, void* user_data) {
  zyl_h1_connection* connection = H1DecoderConnection(user_data);
  zyl_h1_stream* stream = connection->thread_data.incoming_stream;
  // For secret headers the log gets the name and the size of the value, not the value itself.
  if (zyl_http_header_is_secret(header->name_data)) {
    H1R_STREAM_LOGF(TRACE, stream, "Incoming header: %.*s: <%zu bytes>", static_cast<int>(header->name_data.len),
                    reinterpret_cast<const char*>(header->name_data.ptr), header->value_data.len);
  } else {
    H1R_STREAM_LOGF(TRACE, stream, "Incoming header: %.*s: %.*s", static_cast<int>(header->name_data.len),
                    reinterpret_cast<const char*>(header->name_data.ptr), static_cast<int>(header->value_data.len),
                    reinterpret_cast<const char*>(header->value_data.ptr));
  }
  if (header->name == ZYL_HTTP_HEADER_CONNECTION &&
      zyl_byte_cursor_eq_c_str_ignore_case(&header->value_data, "close") && !H1IsSuccessfulConnect(stream)) {
    H1R_STREAM_LOG(TRACE, stream,
                   "Received 'Connection: close' header. This will be the final stream on this connection.");
    // Acted on in H1OnDecoderDone: this response or request is still read to its end, and only
    // then does reading stop.
    stream->thread_data.is_final_stream = true;
    zyl_h1_connection_lock(connection);
    zyl_h1_connection_stop_new_streams_locked(connection, false);
    zyl_h1_connection_unlock(connection);
    if (H1IsClient(connection)) {
      if (!stream->thread_data.is_outgoing_message_done) {
        H1R_STREAM_LOG(DEBUG, stream, "Received 'Connection: close' header, no more request data will be sent.");
        // With the outgoing side marked done, H1OnDecoderDone can complete the stream when the
        // response ends and doesn't wait for request data that will not be sent.
        zyl_h1_stream_mark_outgoing_done(stream);
      }
      connection->thread_data.is_writing_stopped = true;
      zyl_h1_connection_lock(connection);
      zyl_h1_connection_stop_new_streams_locked(connection, true);
      zyl_h1_connection_unlock(connection);
    }
  }
  if (stream->base.on_incoming_headers != nullptr) {
    // Headers are handed over one at a time. The cursors point into the message or the decoder's
    // line buffer, which is cleared after this returns, so a callback that keeps a header must
    // copy it.
    const zyl_http_header delivered = {header->name_data, header->value_data, ZYL_HTTP_HEADER_COMPRESSION_DEFAULT};
    const zyl_http_header_block block = zyl_h1_decoder_get_header_block(connection->thread_data.incoming_stream_decoder);
    if (stream->base.on_incoming_headers(&stream->base, block, &delivered, 1, stream->base.user_data) != 0) {
      const int error = zyl_last_error();
      H1R_STREAM_LOGF(ERROR, stream, "Incoming header callback raised error %d (%s).", error, zyl_error_name(error));
      return zyl_raise_error(error != 0 ? error : ZYL_ERROR_HTTP_CALLBACK_FAILURE);
    }
  }
  return 0;
}

// The flag that marks the last piece is left unnamed and unused; the end of the message is taken
// from H1OnDecoderDone.
int H1OnDecoderBody(const zyl_byte_cursor* data, bool, void* user_data) {
  zyl_h1_connection* connection = H1DecoderConnection(user_data);
  zyl_h1_stream* stream = connection->thread_data.incoming_stream;
  if (H1MarkHeaderBlockDone(connection, stream) != 0) {
    return -1;
  }
  // The last chunk and the end of a body that runs to the close arrive as empty data. They may end
  // the head, which is why the check above comes first, but they are not passed to the user.
  if (data->len == 0) {
    return 0;
  }
  H1R_STREAM_LOGF(TRACE, stream, "Incoming body: %zu bytes received.", data->len);
  if (connection->manual_window_management) {
    if (data->len > stream->thread_data.stream_window) {
      H1R_STREAM_LOG(ERROR, stream, "Internal error. Data exceeds HTTP-stream's window.");
      return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
    }
    // Charged before the user's callback runs, so an update of the window made inside the callback
    // adds to the reduced value. At 0, H1DecodeFrontMessage stops until the window grows.
    stream->thread_data.stream_window -= data->len;
    if (stream->thread_data.stream_window == 0) {
      H1R_STREAM_LOG(DEBUG, stream,
                     "Flow-control window has reached 0. No more data can be received until window is updated.");
    }
  }
  if (stream->base.on_incoming_body != nullptr &&
      stream->base.on_incoming_body(&stream->base, data, stream->base.user_data) != 0) {
    const int error = zyl_last_error();
    H1R_STREAM_LOGF(ERROR, stream, "Incoming body callback raised error %d (%s).", error, zyl_error_name(error));
    return zyl_raise_error(error != 0 ? error : ZYL_ERROR_HTTP_CALLBACK_FAILURE);
  }
  return 0;
}

// Runs once for each informational response and once for the main message. For the latter it sets
// the end times, stops reading after a final stream, completes the stream if its outgoing side is
// done too, and gives up or moves on the incoming stream.
int H1OnDecoderDone(void* user_data) {
  zyl_h1_connection* connection = H1DecoderConnection(user_data);
  zyl_h1_stream* stream = connection->thread_data.incoming_stream;
  if (H1MarkHeaderBlockDone(connection, stream) != 0) {
    return -1;
  }
  // The same stream still waits for its main response, so nothing is finished yet.
  if (zyl_h1_decoder_get_header_block(connection->thread_data.incoming_stream_decoder) ==
      ZYL_HTTP_HEADER_BLOCK_INFORMATIONAL) {
    return 0;
  }
  stream->thread_data.is_incoming_message_done = true;
  uint64_t now = 0;
  zyl_high_res_clock_get_ticks(&now);
  stream->base.metrics.receive_end_timestamp_ns = static_cast<int64_t>(now);
  stream->base.metrics.receiving_duration_ns =
      stream->base.metrics.receive_end_timestamp_ns - stream->base.metrics.receive_start_timestamp_ns;
  if (stream->thread_data.is_final_stream) {
    H1R_LOG(TRACE, connection, "Done reading final stream, no further streams will be read.");
    // Must come before the client's update below, which picks no further stream once reading has
    // stopped.
    connection->thread_data.is_reading_stopped = true;
    zyl_h1_connection_lock(connection);
    zyl_h1_connection_stop_new_streams_locked(connection, true);
    zyl_h1_connection_unlock(connection);
  }
  if (H1IsClient(connection)) {
    if (stream->thread_data.is_outgoing_message_done) {
      zyl_h1_stream_complete(stream, 0);
    }
    zyl_h1_connection_update_incoming_stream(connection);
    return 0;
  }
  // The user hears of the finished request before the stream can be completed, so the callback
  // still gets a live stream.
  zyl_http_stream_server_data* server = stream->base.server_data;
  if (server->on_request_done != nullptr && server->on_request_done(&stream->base, stream->base.user_data) != 0) {
    const int error = zyl_last_error();
    H1R_STREAM_LOGF(ERROR, stream, "Incoming request done callback raised error %d (%s).", error,
                    zyl_error_name(error));
    return zyl_raise_error(error != 0 ? error : ZYL_ERROR_HTTP_CALLBACK_FAILURE);
  }
  if (stream->thread_data.is_outgoing_message_done) {
    zyl_h1_stream_complete(stream, 0);
  }
  // With no incoming stream, the next byte makes H1DecodeFrontMessage ask the user for a new one.
  zyl_h1_connection_set_incoming_stream(connection, nullptr);
  return 0;
}

}  // namespace

// The entries are matched by position, so their order must follow the fields of
// zyl_h1_decoder_callbacks. The decoder has to be created with the connection as its user_data,
// since each function casts it back.
const zyl_h1_decoder_callbacks zyl_h1_connection_decoder_callbacks = {
    H1OnDecoderHeader, H1OnDecoderBody, H1OnDecoderRequest, H1OnDecoderResponse, H1OnDecoderDone,
};

// Takes a message from the channel. A window of 1000 and a message of 300 bytes leave a window of
// 700 and 300 bytes pending. A message larger than the window is refused before it is queued;
// after queueing, 0 is returned even if decoding fails, as the loop then shuts the connection down
// itself.
int zyl_h1_connection_process_read_message(zyl_channel_handler* handler, zyl_channel_slot*,
                                           zyl_io_message* message) {
  zyl_h1_connection* connection = H1ReadConnectionOf(handler);
  const size_t size = message->message_data.len;
  H1R_LOGF(TRACE, connection, "Incoming message of size %zu.", size);
  if (size > connection->thread_data.connection_window) {
    H1R_LOG(ERROR, connection, "Internal error. Message exceeds connection's window.");
    return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
  }
  connection->thread_data.connection_window -= size;
  zyl_list_push_back(&connection->thread_data.read_buffer_messages, &message->queueing_handle);
  connection->thread_data.read_buffer_pending_bytes += size;
  zyl_h1_connection_try_process_read_messages(connection);
  return 0;
}

// Works the queue until it is empty, a window is 0 or a step fails. Callbacks run inside the loop
// and may lead back here; the nested call returns at once, and the running loop sees what changed
// because it reads the queue, the flags and the windows afresh in each round.
void zyl_h1_connection_try_process_read_messages(zyl_h1_connection* connection) {
  if (connection->thread_data.is_processing_read_messages) {
    return;
  }
  connection->thread_data.is_processing_read_messages = true;
  zyl_list* queue = &connection->thread_data.read_buffer_messages;
  while (!zyl_list_empty(queue)) {
    // Bytes left over after a final stream end here as well: they belong to no stream and close
    // the connection with an error.
    if (connection->thread_data.is_reading_stopped) {
      H1R_LOG(ERROR, connection, "Cannot process message because connection is shutting down.");
      zyl_raise_error(ZYL_ERROR_HTTP_CONNECTION_CLOSED);
      zyl_h1_connection_shutdown_due_to_error(connection, ZYL_ERROR_HTTP_CONNECTION_CLOSED);
      break;
    }
    zyl_io_message* message = ZYL_CONTAINER_OF(zyl_list_front(queue), zyl_io_message, queueing_handle);
    // Tested for each round, so a 101 in the middle of a message sends the rest of that same
    // message down the other path.
    const H1ReadStep step = connection->thread_data.has_switched_protocols
                                ? H1PassThroughFrontMessage(connection, message)
                                : H1DecodeFrontMessage(connection, message);
    if (step == H1ReadStep::kFailed) {
      zyl_h1_connection_shutdown_due_to_error(connection, zyl_last_error());
      break;
    }
    if (step == H1ReadStep::kStop) {
      break;
    }
  }
  // Done after the loop, when the pending count and the downstream window show what was really
  // used up, so one increment covers all messages handled.
  if (H1UpdateConnectionWindow(connection) != 0) {
    zyl_h1_connection_shutdown_due_to_error(connection, zyl_last_error());
  }
  connection->thread_data.is_processing_read_messages = false;
}

// Passes on what the next handler writes, which is allowed only after a switch and while writing
// is open. On failure the message is used up here and the result is still 0, so the caller must
// not release it again.
int zyl_h1_connection_process_write_message(zyl_channel_handler* handler, zyl_channel_slot* slot,
                                            zyl_io_message* message) {
  zyl_h1_connection* connection = H1ReadConnectionOf(handler);
  int error = 0;
  if (connection->thread_data.is_writing_stopped) {
    error = ZYL_ERROR_HTTP_CONNECTION_CLOSED;
  } else if (!connection->thread_data.has_switched_protocols) {
    error = ZYL_ERROR_INVALID_STATE;
  } else if (zyl_channel_slot_send_message(slot, message, ZYL_CHANNEL_DIR_WRITE) == 0) {
    return 0;
  } else {
    error = zyl_last_error();
  }
  H1R_LOGF(ERROR, connection, "Destroying write message without passing it along, error %d (%s)", error,
           zyl_error_name(error));
  // The completion callback receives the message, so it has to run before the release.
  if (message->on_completion != nullptr) {
    message->on_completion(slot->channel, message, error, message->user_data);
  }
  zyl_mem_release(message->allocator, message);
  zyl_h1_connection_shutdown_due_to_error(connection, error);
  return 0;
}

// The size is only logged. The amounts to send and to ask for are read from the slot's downstream
// window when the loop runs.
int zyl_h1_connection_increment_read_window(zyl_channel_handler* handler, zyl_channel_slot*, size_t size) {
  zyl_h1_connection* connection = H1ReadConnectionOf(handler);
  if (!connection->thread_data.has_switched_protocols) {
    H1R_LOG(ERROR, connection, "HTTP connection cannot have a downstream handler without first switching protocols");
    zyl_raise_error(ZYL_ERROR_INVALID_STATE);
    zyl_h1_connection_shutdown_due_to_error(connection, ZYL_ERROR_INVALID_STATE);
    return 0;
  }
  H1R_LOGF(TRACE, connection, "Handler in read direction incremented read window by %zu. Sending queued messages, if any.",
           size);
  zyl_h1_connection_try_process_read_messages(connection);
  return 0;
}

// Picks the front of the stream list, or none when the list is empty or reading has stopped. If
// that is the current stream, nothing is reported and the running time measurement goes on.
void zyl_h1_connection_update_incoming_stream(zyl_h1_connection* connection) {
  zyl_h1_stream* current = connection->thread_data.incoming_stream;
  zyl_h1_stream* next = nullptr;
  if (!connection->thread_data.is_reading_stopped && !zyl_list_empty(&connection->thread_data.stream_list)) {
    next = ZYL_CONTAINER_OF(zyl_list_front(&connection->thread_data.stream_list), zyl_h1_stream, node);
  }
  if (next == current) {
    return;
  }
  H1R_LOGF(TRACE, connection, "Current incoming stream is now %p.", static_cast<void*>(next));
  H1ReportStreamChange(connection, current, next);
  connection->thread_data.incoming_stream = next;
}

void zyl_h1_connection_set_incoming_stream(zyl_h1_connection* connection, zyl_h1_stream* stream) {
  H1ReportStreamChange(connection, connection->thread_data.incoming_stream, stream);
  connection->thread_data.incoming_stream = stream;
}

// Tells the decoder that no more bytes will come, but only if that can end a message: there must
// be a stream for the callbacks, nothing left in the queue and a message begun. Queued bytes come
// before the end, so the body isn't finished while they wait.
void zyl_h1_connection_on_end_of_input(zyl_h1_connection* connection) {
  if (connection->thread_data.is_reading_stopped || connection->thread_data.has_switched_protocols ||
      connection->thread_data.incoming_stream == nullptr ||
      !zyl_list_empty(&connection->thread_data.read_buffer_messages) ||
      !zyl_h1_decoder_is_message_in_progress(connection->thread_data.incoming_stream_decoder)) {
    return;
  }
  // Only a body delimited by the close ends well; anything else cut short completes the stream
  // with the channel's error when the write side shuts down.
  zyl_h1_decoder_on_end_of_input(connection->thread_data.incoming_stream_decoder);
}
