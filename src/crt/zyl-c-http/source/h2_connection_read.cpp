/*
 * Feeds the bytes of each channel message to the HTTP/2 decoder and turns the frames in them into
 * calls on streams, queued replies and changed connection state. Control enters at
 * zyl_h2_connection_process_read_message; while decoding, the decoder calls back through the
 * callback table, and a failed error pair from a callback ends the connection. thread_data is used
 * without a lock and so belongs to the channel's thread, while synced_data is touched under the
 * lock because the owner's threads use it too. Replies are queued by the callbacks and flushed
 * once the message is done.
 */
#include <cstring>

#include <zyl/common/allocator.h>
#include <zyl/common/clock.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>

#include "h2_connection.h"

// What an HTTP/2 connection does with what it reads: the decoder's callbacks, the stream of each
// incoming frame (with the memory of closed streams), SETTINGS, PING, WINDOW_UPDATE and GOAWAY;
// every connection error is answered with GOAWAY and a shut-down.

#define H2R_LOGF(level, connection, text, ...) \
  ZYL_LOGF_##level(ZYL_LS_HTTP_CONNECTION, "id=%p: " text, static_cast<void*>(connection), __VA_ARGS__)
// The text goes in as an argument for %s, so percent signs in it are printed as they are. H2R_LOGF
// instead pastes its text onto a format literal, so there it must be a string literal, followed by
// at least one argument.
#define H2R_LOG(level, connection, text) \
  ZYL_LOGF_##level(ZYL_LS_HTTP_CONNECTION, "id=%p: %s", static_cast<void*>(connection), text)

namespace {

// The stream id itself is stored in the pointer, so a key needs no memory of its own and nothing
// has to be freed with it. The result must not be dereferenced. The active-stream table and the
// closed-stream cache are both searched with keys made here.
const void* H2ReadKeyOf(uint32_t stream_id) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(stream_id)); }

zyl_h2_error_pair H2ReadProtocolError(zyl_http2_error_code code) { return zyl_h2_error_pair_from_http2_code(code); }

// The result of the search shows in the element pointer, which stays null when the id has no
// entry. Null therefore means "not active" and says nothing about whether the stream is idle or
// closed; H2GetStreamForFrame works that out.
zyl_h2_stream* H2ReadActiveStream(zyl_h2_connection* connection, uint32_t stream_id) {
  zyl_hash_element* element = nullptr;
  zyl_hash_table_find(&connection->thread_data.active_streams, H2ReadKeyOf(stream_id), &element);
  return element != nullptr ? static_cast<zyl_h2_stream*>(element->value) : nullptr;
}

// Has three outcomes, and callers must tell them apart: success with a stream means deliver the
// frame, success with a null stream means drop it quietly, and failure means the whole connection
// has to end. An active stream wins at once; for other ids the checks run from "never opened"
// through "beyond our GOAWAY" to the remembered reason for closing.
zyl_h2_error_pair H2GetStreamForFrame(zyl_h2_connection* connection, uint32_t stream_id, zyl_h2_frame_type type,
                                      zyl_h2_stream** out_stream) {
  *out_stream = H2ReadActiveStream(connection, stream_id);
  if (*out_stream != nullptr) {
    return zyl_h2_error_pair_success();
  }
  const char* type_name = zyl_h2_frame_type_name(type);
  // True when the id belongs to this endpoint, whichever role it plays, since clients use odd ids
  // and servers even ones. On a client, id 5 gives true == true, so it is ours, and id 4 gives
  // false. On a server, id 5 gives true == false, so it is the peer's.
  const bool client_made = (stream_id % 2 == 1) == (connection->base.client_data != nullptr);
  if (client_made) {
    // Ids from next_stream_id upwards have not been handed out yet, so the peer cannot know them.
    // With next_stream_id at 7, a frame on 5 goes on to the closed-stream check and a frame on 7
    // ends the connection.
    if (stream_id >= connection->base.next_stream_id) {
      H2R_LOGF(ERROR, connection, "Illegal to receive %s frame on stream id=%u state=IDLE", type_name, stream_id);
      return H2ReadProtocolError(ZYL_HTTP2_ERR_PROTOCOL_ERROR);
    }
  } else {
    // The idle check comes before the GOAWAY check, so an id the peer never opened is an error
    // even after a GOAWAY. With a highest peer id of 6 and a GOAWAY sent for 4, a frame on 8 fails
    // here, while one on 6 is dropped below.
    if (stream_id > connection->thread_data.highest_peer_stream_id) {
      H2R_LOGF(ERROR, connection, "Illegal to receive %s frame on stream id=%u state=IDLE", type_name, stream_id);
      return H2ReadProtocolError(ZYL_HTTP2_ERR_PROTOCOL_ERROR);
    }
    if (stream_id > connection->thread_data.goaway_sent_last_id) {
      H2R_LOGF(TRACE, connection, "Ignoring %s frame on stream id=%u because GOAWAY sent with last-stream-id=%u",
               type_name, stream_id, connection->thread_data.goaway_sent_last_id);
      return zyl_h2_error_pair_success();
    }
  }
  // From here on the id is known to have been usable and is no longer active, so the stream should
  // be a closed one. What its frames mean depends on how it was closed.
  void* cached = nullptr;
  if (zyl_cache_find(connection->thread_data.closed_streams, H2ReadKeyOf(stream_id), &cached) != 0) {
    return zyl_h2_error_pair_from_last_error();
  }
  // PRIORITY carries nothing that a closed stream could act on, so it is accepted before the
  // reason is looked at, even if the cache holds no record of the stream.
  if (type == ZYL_H2_FRAME_T_PRIORITY) {
    return zyl_h2_error_pair_success();
  }
  // The cached pointer is not an address: H2RememberClosedStream packed the enum value into it,
  // and the same casts in reverse bring it back.
  const auto reason = static_cast<zyl_h2_stream_closed_reason>(reinterpret_cast<uintptr_t>(cached));
  switch (reason) {
    case ZYL_H2_STREAM_CLOSED_UNKNOWN:
      H2R_LOGF(ERROR, connection,
               "Illegal to receive %s frame on stream id=%u, no memory of closed stream (ID skipped, or removed from "
               "cache)",
               type_name, stream_id);
      return H2ReadProtocolError(ZYL_HTTP2_ERR_PROTOCOL_ERROR);
    case ZYL_H2_STREAM_CLOSED_BOTH_ENDED:
      // The peer may have sent these two before it saw our END_STREAM, so they are normal
      // stragglers. Other types would carry on a stream that the peer itself has ended, which is a
      // connection error.
      if (type == ZYL_H2_FRAME_T_WINDOW_UPDATE || type == ZYL_H2_FRAME_T_RST_STREAM) {
        H2R_LOGF(TRACE, connection, "Ignoring %s frame on stream id=%u because END_STREAM flag was recently sent.",
                 type_name, stream_id);
        return zyl_h2_error_pair_success();
      }
      H2R_LOGF(ERROR, connection, "Illegal to receive %s frame on stream id=%u after END_STREAM has been received.",
               type_name, stream_id);
      return H2ReadProtocolError(ZYL_HTTP2_ERR_STREAM_CLOSED);
    // The peer reset the stream and then used it again. The fault is confined to that stream, so
    // the answer is an RST_STREAM and the connection goes on; only failing to build that frame is
    // returned as an error.
    case ZYL_H2_STREAM_CLOSED_RST_RECEIVED: {
      if (type == ZYL_H2_FRAME_T_RST_STREAM) {
        // Never a reset in answer to a reset: two endpoints would answer each other for ever.
        H2R_LOGF(TRACE, connection, "Ignoring %s frame on stream id=%u because RST_STREAM was already received.",
                 type_name, stream_id);
        return zyl_h2_error_pair_success();
      }
      H2R_LOGF(ERROR, connection, "Illegal to receive %s frame on stream id=%u after RST_STREAM has been received",
               type_name, stream_id);
      zyl_h2_frame* frame =
          zyl_h2_frame_create_rst_stream(connection->base.alloc, stream_id, ZYL_HTTP2_ERR_STREAM_CLOSED);
      if (frame == nullptr) {
        H2R_LOGF(ERROR, connection, "Error creating RST_STREAM frame, %s", zyl_error_name(zyl_last_error()));
        return zyl_h2_error_pair_from_last_error();
      }
      zyl_h2_connection_enqueue_frame(connection, frame);
      return zyl_h2_error_pair_success();
    }
    // The peer can have had frames of any type on their way before our reset reached it, so they
    // are dropped whatever their type.
    case ZYL_H2_STREAM_CLOSED_RST_SENT:
      H2R_LOGF(TRACE, connection, "Ignoring %s frame on stream id=%u because RST_STREAM was recently sent.",
               type_name, stream_id);
      return zyl_h2_error_pair_success();
  }
  // Each case above returns, so this is reached only if the cached value is none of the listed
  // reasons.
  H2R_LOGF(ERROR, connection, "Invalid state fo cached closed stream, stream id=%u", stream_id);
  return zyl_h2_error_pair_from_runtime_error(ZYL_ERROR_INVALID_STATE);
}

// Leaves the record that H2GetStreamForFrame consults once the stream is out of the active table.
// Without it, late frames that are merely stragglers would be judged by the unknown case and end
// the connection. Returns -1 if the cache refuses the entry.
int H2RememberClosedStream(zyl_h2_connection* connection, uint32_t stream_id, zyl_h2_stream_closed_reason reason) {
  if (zyl_cache_put(connection->thread_data.closed_streams, H2ReadKeyOf(stream_id),
                    reinterpret_cast<void*>(static_cast<uintptr_t>(reason))) != 0) {
    H2R_LOG(ERROR, connection, "Failed inserting ID into cache of recently closed streams");
    return -1;
  }
  return 0;
}

// The callbacks get their connection from here, so the decoder has to be given the
// zyl_h2_connection pointer itself as user data; the cast checks nothing.
zyl_h2_connection* H2ReadConnection(void* user_data) { return static_cast<zyl_h2_connection*>(user_data); }

// Only the client side takes in HEADERS. With server_data set, the runtime error returned here
// travels back through the decoder and makes zyl_h2_connection_process_read_message send GOAWAY
// and shut the channel down.
zyl_h2_error_pair H2OnHeadersBegin(uint32_t stream_id, void* user_data) {
  zyl_h2_connection* connection = H2ReadConnection(user_data);
  if (connection->base.server_data != nullptr) {
    return zyl_h2_error_pair_from_runtime_error(ZYL_ERROR_UNIMPLEMENTED);
  }
  zyl_h2_stream* stream = nullptr;
  const zyl_h2_error_pair found = H2GetStreamForFrame(connection, stream_id, ZYL_H2_FRAME_T_HEADERS, &stream);
  // This one test covers both ways out: a failure is passed on, and for a frame to be ignored
  // `found` is already a success, so the decoder simply carries on.
  if (zyl_h2_error_pair_is_failure(found) || stream == nullptr) {
    return found;
  }
  return zyl_h2_stream_on_headers_begin(stream);
}

// Looks the stream up again by its id for each header. No stream pointer is kept from one callback
// to the next, so a stream that was completed in between is not reached through a stale pointer.
zyl_h2_error_pair H2OnHeadersI(uint32_t stream_id, const zyl_http_header* header, zyl_http_header_name name,
                               zyl_http_header_block block, void* user_data) {
  zyl_h2_connection* connection = H2ReadConnection(user_data);
  zyl_h2_stream* stream = nullptr;
  const zyl_h2_error_pair found = H2GetStreamForFrame(connection, stream_id, ZYL_H2_FRAME_T_HEADERS, &stream);
  if (zyl_h2_error_pair_is_failure(found) || stream == nullptr) {
    return found;
  }
  return zyl_h2_stream_on_header(stream, header, name, block);
}

// The connection does not judge a malformed block itself; the flag is handed on, and the stream
// decides through its result whether the connection survives.
zyl_h2_error_pair H2OnHeadersEnd(uint32_t stream_id, bool malformed, zyl_http_header_block block, void* user_data) {
  zyl_h2_connection* connection = H2ReadConnection(user_data);
  zyl_h2_stream* stream = nullptr;
  const zyl_h2_error_pair found = H2GetStreamForFrame(connection, stream_id, ZYL_H2_FRAME_T_HEADERS, &stream);
  if (zyl_h2_error_pair_is_failure(found) || stream == nullptr) {
    return found;
  }
  return zyl_h2_stream_on_headers_end(stream, malformed, block);
}

zyl_h2_error_pair H2OnPushPromiseBegin(uint32_t stream_id, uint32_t promised_stream_id, void* user_data) {
  zyl_h2_connection* connection = H2ReadConnection(user_data);
  // Promised ids must rise strictly. With the highest at 4, a promise of 6 is taken and becomes
  // the new highest; a second promise of 6, or one of 2, is then a protocol error.
  if (promised_stream_id <= connection->thread_data.highest_peer_stream_id) {
    H2R_LOGF(ERROR, connection, "Newly promised stream ID %u must be higher than previously established ID %u",
             promised_stream_id, connection->thread_data.highest_peer_stream_id);
    return H2ReadProtocolError(ZYL_HTTP2_ERR_PROTOCOL_ERROR);
  }
  // Recorded before the parent stream is looked up, so the promised id counts as used even when
  // the promise itself is dropped because its parent is closed. Later frames on that id then pass
  // the idle check.
  connection->thread_data.highest_peer_stream_id = promised_stream_id;
  zyl_h2_stream* stream = nullptr;
  const zyl_h2_error_pair found = H2GetStreamForFrame(connection, stream_id, ZYL_H2_FRAME_T_PUSH_PROMISE, &stream);
  if (zyl_h2_error_pair_is_failure(found) || stream == nullptr) {
    return found;
  }
  return zyl_h2_stream_on_push_promise(stream, promised_stream_id);
}

// Charges the connection window first and looks for the stream second, because DATA uses up that
// window even when its stream is gone. If the charge were skipped for ignored frames, the two ends
// would disagree about the window. The same goes for the refund at the end, which runs for a null
// stream too.
zyl_h2_error_pair H2OnDataBegin(uint32_t stream_id, uint32_t payload_len, uint32_t total_padding_bytes,
                                bool end_stream, void* user_data) {
  zyl_h2_connection* connection = H2ReadConnection(user_data);
  if (payload_len > connection->thread_data.local_window) {
    zyl_raise_error(ZYL_ERROR_OVERFLOW_DETECTED);
    H2R_LOGF(ERROR, connection, "DATA length %u exceeds flow-control window %zu", payload_len,
             static_cast<size_t>(connection->thread_data.local_window));
    return H2ReadProtocolError(ZYL_HTTP2_ERR_FLOW_CONTROL_ERROR);
  }
  // The load on the right and the store are two separate steps, so no update is lost only as long
  // as a single thread writes this value. The check above keeps the subtraction from going below
  // zero.
  __atomic_store_n(&connection->thread_data.local_window, connection->thread_data.local_window - payload_len,
                   __ATOMIC_RELAXED);  // read by user threads checking their increments
  zyl_h2_stream* stream = nullptr;
  const zyl_h2_error_pair found = H2GetStreamForFrame(connection, stream_id, ZYL_H2_FRAME_T_DATA, &stream);
  if (zyl_h2_error_pair_is_failure(found)) {
    return found;
  }
  if (stream != nullptr) {
    const zyl_h2_error_pair result = zyl_h2_stream_on_data_begin(stream, payload_len, total_padding_bytes, end_stream);
    if (zyl_h2_error_pair_is_failure(result)) {
      return result;
    }
  }
  // In manual mode the owner opens the window for the data it has used, but it never sees the
  // padding, so that part is given back here. Take a window of 65535 and a payload of 1000 with 10
  // bytes of padding: it drops to 64535, then returns to 65535 in automatic mode or rises to 64545
  // in manual mode.
  const uint32_t increment = connection->manual_connection_window ? total_padding_bytes : payload_len;
  // HTTP/2 forbids a WINDOW_UPDATE of zero, so an empty DATA frame, or an unpadded one in manual
  // mode, gets no reply.
  if (increment == 0) {
    return zyl_h2_error_pair_success();
  }
  // Stream id 0 addresses the window of the connection as a whole.
  zyl_h2_frame* frame = zyl_h2_frame_create_window_update(connection->base.alloc, 0, increment);
  if (frame == nullptr) {
    H2R_LOGF(ERROR, connection, "WINDOW_UPDATE frame on connection failed to be sent, error %s",
             zyl_error_name(zyl_last_error()));
    return zyl_h2_error_pair_from_last_error();
  }
  zyl_h2_connection_enqueue_frame(connection, frame);
  // Raised only once the frame is queued. On a failed allocation above, the window stays at the
  // lower value, in step with what the peer was told.
  __atomic_store_n(&connection->thread_data.local_window, connection->thread_data.local_window + increment,
                   __ATOMIC_RELAXED);
  H2R_LOGF(TRACE, connection, "Automatically updating connection window by %u(%u due to padding).", increment,
           total_padding_bytes);
  return zyl_h2_error_pair_success();
}

zyl_h2_error_pair H2OnDataI(uint32_t stream_id, zyl_byte_cursor data, void* user_data) {
  // The frame's beginning was judged already: a second look-up would answer one frame twice.
  zyl_h2_stream* stream = H2ReadActiveStream(H2ReadConnection(user_data), stream_id);
  return stream != nullptr ? zyl_h2_stream_on_data_chunk(stream, data) : zyl_h2_error_pair_success();
}

// Uses the plain look-up for the same reason as H2OnDataI: the frame that carried the flag was
// judged when it began. A stream that has left the table by now has nothing to end, so that counts
// as success.
zyl_h2_error_pair H2OnEndStream(uint32_t stream_id, void* user_data) {
  zyl_h2_stream* stream = H2ReadActiveStream(H2ReadConnection(user_data), stream_id);
  return stream != nullptr ? zyl_h2_stream_on_end_stream(stream) : zyl_h2_error_pair_success();
}

// For a remembered closed stream this frame is dropped whatever the reason on record; for an idle
// or forgotten id it is a connection error. Only an active stream gets to see the error code.
zyl_h2_error_pair H2OnRstStream(uint32_t stream_id, uint32_t error_code, void* user_data) {
  zyl_h2_connection* connection = H2ReadConnection(user_data);
  zyl_h2_stream* stream = nullptr;
  const zyl_h2_error_pair found = H2GetStreamForFrame(connection, stream_id, ZYL_H2_FRAME_T_RST_STREAM, &stream);
  if (zyl_h2_error_pair_is_failure(found) || stream == nullptr) {
    return found;
  }
  return zyl_h2_stream_on_rst_stream(stream, error_code);
}

// An ACK must carry the same eight bytes back, so the incoming data goes into the reply unchanged.
// The reply is queued here, and zyl_h2_connection_process_read_message triggers the write when the
// message has been decoded.
zyl_h2_error_pair H2OnPing(uint8_t opaque_data[8], void* user_data) {
  zyl_h2_connection* connection = H2ReadConnection(user_data);
  zyl_h2_frame* ack = zyl_h2_frame_create_ping(connection->base.alloc, true, opaque_data);
  if (ack == nullptr) {
    H2R_LOGF(ERROR, connection, "Ping ACK frame failed to be sent, error %s", zyl_error_name(zyl_last_error()));
    return zyl_h2_error_pair_from_last_error();
  }
  zyl_h2_connection_enqueue_frame(connection, ack);
  return zyl_h2_error_pair_success();
}

// Acknowledgements are matched by order: each one belongs to the oldest waiting PING. Once taken
// off the list, the entry is owned here, and every path below calls its callback once, if it has
// one, and then releases it.
zyl_h2_error_pair H2OnPingAck(uint8_t opaque_data[8], void* user_data) {
  zyl_h2_connection* connection = H2ReadConnection(user_data);
  if (zyl_list_empty(&connection->thread_data.unacked_pings)) {
    H2R_LOG(ERROR, connection, "Received extraneous PING ACK.");
    return H2ReadProtocolError(ZYL_HTTP2_ERR_PROTOCOL_ERROR);
  }
  auto* ping = ZYL_CONTAINER_OF(zyl_list_front(&connection->thread_data.unacked_pings), zyl_h2_pending_ping, node);
  zyl_list_remove(&ping->node);
  zyl_h2_error_pair result = zyl_h2_error_pair_success();
  uint64_t now = 0;
  // The conditions form a chain in which the first failure wins, so `now` is compared only when
  // the bytes match and the clock could be read.
  if (std::memcmp(ping->opaque_data, opaque_data, 8) != 0) {
    H2R_LOG(ERROR, connection, "Received PING ACK with mismatched opaque-data.");
    result = H2ReadProtocolError(ZYL_HTTP2_ERR_PROTOCOL_ERROR);
  } else if (zyl_high_res_clock_get_ticks(&now) != 0) {
    H2R_LOGF(ERROR, connection, "Failed getting the time stamp when PING ACK received, error %s",
             zyl_error_name(zyl_last_error()));
    result = zyl_h2_error_pair_from_last_error();
  } else if (now < ping->started_time) {
    // The subtraction further down is unsigned and would wrap: a start of 1000 and a `now` of 900
    // would give a huge time instead of -100. Raising the error first lets both the log line and
    // the result take it from zyl_last_error.
    zyl_raise_error(ZYL_ERROR_OVERFLOW_DETECTED);
    H2R_LOGF(ERROR, connection, "Overflow from time stamp when PING ACK received, error %s",
             zyl_error_name(zyl_last_error()));
    result = zyl_h2_error_pair_from_last_error();
  } else {
    // The clock counts nanoseconds, so 2500000 ticks are logged as 2.5 ms, while the callback gets
    // the unrounded tick count.
    const uint64_t rtt = now - ping->started_time;
    H2R_LOGF(TRACE, connection, "Round trip time is %lf ms, approximately", static_cast<double>(rtt) / 1000000.0);
    if (ping->on_completed != nullptr) {
      ping->on_completed(&connection->base, rtt, 0, ping->user_data);
    }
    zyl_mem_release(connection->base.alloc, ping);
    return result;
  }
  // Shared end of the three failures: the callback hears a round trip of 0 together with the
  // runtime code, and the same error then goes back to the decoder and ends the connection.
  if (ping->on_completed != nullptr) {
    ping->on_completed(&connection->base, 0, zyl_h2_error_pair_runtime_code(result), ping->user_data);
  }
  zyl_mem_release(connection->base.alloc, ping);
  return result;
}

// Moves the flow-control window of each active stream by the same amount: `self` is true for a
// change to our own settings and false for a change to the peer's. It stops at the first failure
// and leaves the streams before it changed, which does no harm as both callers turn the failure
// into a connection error.
zyl_h2_error_pair H2ChangeStreamWindows(zyl_h2_connection* connection, int32_t change, bool self) {
  zyl_hash_table* active = &connection->thread_data.active_streams;
  for (zyl_hash_iter iter = zyl_hash_table_iter_begin(active); !zyl_hash_table_iter_done(&iter);
       zyl_hash_table_iter_next(&iter)) {
    auto* stream = static_cast<zyl_h2_stream*>(iter.element.value);
    const zyl_h2_error_pair result = zyl_h2_stream_window_size_change(stream, change, self);
    if (zyl_h2_error_pair_is_failure(result)) {
      return result;
    }
  }
  return zyl_h2_error_pair_success();
}

// Applies the peer's settings, which limit what this side may send; that is why the encoder is
// adjusted here, while H2OnSettingsAck adjusts the decoder. Entries are taken in order against the
// running values, so for an id that appears twice the later one has the last word.
zyl_h2_error_pair H2OnSettings(const zyl_http2_setting* settings_array, size_t num_settings, void* user_data) {
  zyl_h2_connection* connection = H2ReadConnection(user_data);
  H2R_LOG(TRACE, connection, "Setting frame processing ends");
  // Built and queued before anything is applied, so a failure here leaves the peer's settings as
  // they were.
  zyl_h2_frame* ack = zyl_h2_frame_create_settings(connection->base.alloc, nullptr, 0, true);
  if (ack == nullptr) {
    H2R_LOGF(ERROR, connection, "Settings ACK frame failed to be sent, error %s", zyl_error_name(zyl_last_error()));
    return zyl_h2_error_pair_from_last_error();
  }
  zyl_h2_connection_enqueue_frame(connection, ack);
  zyl_http2_setting* changed = nullptr;
  // The array has room for every entry, the most that can change. For an empty SETTINGS frame it
  // stays null, and the callback below is called with null and a count of 0.
  if (num_settings > 0) {
    changed = static_cast<zyl_http2_setting*>(zyl_mem_calloc(connection->base.alloc, num_settings, sizeof(*changed)));
    if (changed == nullptr) {
      return zyl_h2_error_pair_from_last_error();
    }
  }
  size_t num_changed = 0;
  uint32_t* peer = connection->thread_data.peer_settings;
  for (size_t i = 0; i < num_settings; ++i) {
    const zyl_http2_setting entry = settings_array[i];
    if (entry.value == peer[entry.id]) {
      continue;
    }
    switch (entry.id) {
      case ZYL_HTTP2_SETTINGS_HEADER_TABLE_SIZE:
        zyl_h2_frame_encoder_set_header_table_size(&connection->encoder, entry.value);
        break;
      case ZYL_HTTP2_SETTINGS_INITIAL_WINDOW_SIZE: {
        // Going through 64 bits gives a signed difference: from 65535 down to 16384 is -49151,
        // where unsigned arithmetic would wrap. HTTP/2 caps this setting at 2^31-1, so the
        // difference fits in an int32_t.
        const int32_t change = static_cast<int32_t>(static_cast<int64_t>(entry.value) - peer[entry.id]);
        // A smaller initial size may push a stream's window below zero, which HTTP/2 allows; the
        // stream then has to wait for WINDOW_UPDATE. What fails is a window pushed past the
        // maximum.
        const zyl_h2_error_pair result = H2ChangeStreamWindows(connection, change, false);
        if (zyl_h2_error_pair_is_failure(result)) {
          H2R_LOG(ERROR, connection,
                  "Connection error, change to SETTINGS_INITIAL_WINDOW_SIZE caused a stream's flow-control window to "
                  "exceed the maximum size");
          zyl_mem_release(connection->base.alloc, changed);
          return result;
        }
        break;
      }
      case ZYL_HTTP2_SETTINGS_MAX_FRAME_SIZE:
        zyl_h2_frame_encoder_set_max_frame_size(&connection->encoder, entry.value);
        break;
      default:
        break;
    }
    // Stored after the switch because the window change needs the old value. Settings without a
    // case of their own are put on record here as well.
    peer[entry.id] = entry.value;
    changed[num_changed++] = entry;
  }
  // The array is released at the end of this function, so the callback has to copy what it wants
  // to keep. It runs without the lock held.
  if (connection->on_peer_settings_changed != nullptr) {
    connection->on_peer_settings_changed(&connection->base, changed, num_changed, connection->base.user_data);
  }
  // The getters on other threads read the shared copy, not the array on this thread, so the whole
  // table is copied under the lock and they cannot see a half-written one.
  zyl_h2_connection_lock(connection);
  std::memcpy(connection->synced_data.shared_peer_settings, peer, sizeof(uint32_t) * ZYL_H2_SETTINGS_COUNT);
  zyl_h2_connection_unlock(connection);
  if (changed != nullptr) {
    zyl_mem_release(connection->base.alloc, changed);
  }
  return zyl_h2_error_pair_success();
}

// Puts our own settings into force. Until this ACK arrives the peer may still be sending by the
// old values, so the decoder's limits and the stream windows must not change when the settings are
// sent. As with PING, an ACK belongs to the oldest entry in the list.
zyl_h2_error_pair H2OnSettingsAck(void* user_data) {
  zyl_h2_connection* connection = H2ReadConnection(user_data);
  if (zyl_list_empty(&connection->thread_data.unacked_settings)) {
    H2R_LOG(ERROR, connection, "Received a malicious extra SETTINGS acknowledgment");
    return H2ReadProtocolError(ZYL_HTTP2_ERR_PROTOCOL_ERROR);
  }
  auto* pending =
      ZYL_CONTAINER_OF(zyl_list_front(&connection->thread_data.unacked_settings), zyl_h2_pending_settings, node);
  zyl_list_remove(&pending->node);
  uint32_t* local = connection->thread_data.local_settings;
  for (size_t i = 0; i < pending->num_settings; ++i) {
    const zyl_http2_setting entry = pending->settings_array[i];
    // zyl_h2_connection_change_settings does not check ids, so one outside the known range can
    // turn up here. It has no slot in `local` and is skipped before it can be used as an index;
    // the order of these conditions matters.
    if (entry.id < ZYL_HTTP2_SETTINGS_BEGIN_RANGE || entry.id >= ZYL_HTTP2_SETTINGS_END_RANGE ||
        entry.value == local[entry.id]) {
      continue;
    }
    switch (entry.id) {
      case ZYL_HTTP2_SETTINGS_HEADER_TABLE_SIZE:
        zyl_h2_decoder_set_header_table_size(connection->decoder, entry.value);
        break;
      case ZYL_HTTP2_SETTINGS_ENABLE_PUSH:
        zyl_h2_decoder_set_enable_push(connection->decoder, entry.value);
        break;
      case ZYL_HTTP2_SETTINGS_MAX_FRAME_SIZE:
        zyl_h2_decoder_set_max_frame_size(connection->decoder, entry.value);
        break;
      case ZYL_HTTP2_SETTINGS_INITIAL_WINDOW_SIZE: {
        // The same signed difference as for the peer's value: from 65535 up to 1048576 gives
        // 983041, which is added to what each active stream may still receive.
        const int32_t change = static_cast<int32_t>(static_cast<int64_t>(entry.value) - local[entry.id]);
        const zyl_h2_error_pair result = H2ChangeStreamWindows(connection, change, true);
        if (zyl_h2_error_pair_is_failure(result)) {
          H2R_LOG(ERROR, connection,
                  "Connection error, change to SETTINGS_INITIAL_WINDOW_SIZE from internal caused a stream's "
                  "flow-control window to exceed the maximum size");
          // The entry is already off the list, so the shut-down that follows will not find it; its
          // callback has to be called and its memory released here.
          if (pending->on_completed != nullptr) {
            pending->on_completed(&connection->base, zyl_h2_error_pair_runtime_code(result), pending->user_data);
          }
          zyl_mem_release(connection->base.alloc, pending);
          return result;
        }
        break;
      }
      default:
        break;
    }
    local[entry.id] = entry.value;
  }
  // Shared before the callback: whoever the callback wakes (a connection manager handing the
  // connection out on another thread) reads the settings it was told are in force.
  zyl_h2_connection_lock(connection);
  std::memcpy(connection->synced_data.shared_local_settings, local, sizeof(uint32_t) * ZYL_H2_SETTINGS_COUNT);
  zyl_h2_connection_unlock(connection);
  if (pending->on_completed != nullptr) {
    pending->on_completed(&connection->base, 0, pending->user_data);
  }
  zyl_mem_release(connection->base.alloc, pending);
  return zyl_h2_error_pair_success();
}

// Takes in the peer's promise to handle no stream above last_stream. Streams beyond it are
// completed with ZYL_ERROR_HTTP_GOAWAY_RECEIVED, while those at or below it run on.
zyl_h2_error_pair H2OnGoaway(uint32_t last_stream, uint32_t error_code, zyl_byte_cursor debug_data, void* user_data) {
  zyl_h2_connection* connection = H2ReadConnection(user_data);
  // The limit may fall or stay the same, but not rise. After a GOAWAY for 7, one for 5 is taken,
  // and one for 9 is a protocol error because streams above 7 have already been given up.
  if (last_stream > connection->thread_data.goaway_received_last_id) {
    H2R_LOGF(ERROR, connection,
             "Received GOAWAY with invalid last-stream-id=%u, must not exceed previous last-stream-id=%u", last_stream,
             connection->thread_data.goaway_received_last_id);
    return H2ReadProtocolError(ZYL_HTTP2_ERR_PROTOCOL_ERROR);
  }
  // The three fields change in one locked step, so another thread that finds new requests refused
  // can also read the matching id and error code.
  zyl_h2_connection_lock(connection);
  connection->synced_data.new_stream_error = ZYL_ERROR_HTTP_GOAWAY_RECEIVED;
  connection->synced_data.received_goaway_last_id = last_stream;
  connection->synced_data.received_goaway_error = error_code;
  zyl_h2_connection_unlock(connection);
  connection->thread_data.goaway_received_last_id = last_stream;
  H2R_LOGF(DEBUG, connection, "Received GOAWAY error-code=%s(0x%x) last-stream-id=%u",
           zyl_http2_error_code_name(static_cast<zyl_http2_error_code>(error_code)), error_code, last_stream);
  zyl_hash_table* active = &connection->thread_data.active_streams;
  // Completion takes the stream out of the table, so the ones to go are collected first.
  zyl_list beyond;
  zyl_list_init(&beyond);
  for (zyl_hash_iter iter = zyl_hash_table_iter_begin(active); !zyl_hash_table_iter_done(&iter);
       zyl_hash_table_iter_next(&iter)) {
    auto* stream = static_cast<zyl_h2_stream*>(iter.element.value);
    // With last_stream at 5 and streams 3, 5, 7 and 9 active, 7 and 9 are collected.
    if (stream->base.id > last_stream) {
      // A stream has one list node, which may still sit in another list such as sending_streams.
      // It has to leave that list first, or linking it into `beyond` would corrupt both.
      if (zyl_list_node_is_linked(&stream->node)) {
        zyl_list_remove(&stream->node);
      }
      zyl_list_push_back(&beyond, &stream->node);
    }
  }
  while (!zyl_list_empty(&beyond)) {
    zyl_h2_stream* stream = ZYL_CONTAINER_OF(zyl_list_front(&beyond), zyl_h2_stream, node);
    // Unlinked before completion, so `beyond` holds no node of a stream that has already been
    // completed.
    zyl_list_remove(&stream->node);
    ZYL_LOGF_DEBUG(ZYL_LS_HTTP_STREAM, "id=%u connection=%p state=%s: %s", stream->base.id,
                   static_cast<void*>(connection), zyl_h2_stream_state_name(stream->thread_data.state),
                   "stream ID is higher than GOAWAY last stream ID, please retry this stream on a new connection.");
    zyl_h2_connection_complete_stream(connection, stream, ZYL_ERROR_HTTP_GOAWAY_RECEIVED);
  }
  // Comes last and without the lock, so from inside the callback
  // zyl_h2_connection_get_received_goaway already returns this GOAWAY, and the affected streams
  // have been completed.
  if (connection->on_peer_goaway != nullptr) {
    connection->on_peer_goaway(&connection->base, last_stream, error_code, debug_data, connection->base.user_data);
  }
  return zyl_h2_error_pair_success();
}

// Stream id 0 addresses the connection's window; other ids go to their stream. In both cases it is
// the window that limits what this side may send.
zyl_h2_error_pair H2OnWindowUpdate(uint32_t stream_id, uint32_t increment, void* user_data) {
  zyl_h2_connection* connection = H2ReadConnection(user_data);
  if (stream_id != 0) {
    zyl_h2_stream* stream = nullptr;
    const zyl_h2_error_pair found = H2GetStreamForFrame(connection, stream_id, ZYL_H2_FRAME_T_WINDOW_UPDATE, &stream);
    if (zyl_h2_error_pair_is_failure(found) || stream == nullptr) {
      return found;
    }
    bool resumed = false;
    const zyl_h2_error_pair result = zyl_h2_stream_on_window_update(stream, increment, &resumed);
    if (zyl_h2_error_pair_is_failure(result)) {
      return result;
    }
    // A stream goes back among the senders only if its window has just reopened, the update did
    // not leave it closed, and it has data queued. One that is waiting for its owner to supply
    // more writes stays out, as it would have nothing to send.
    if (resumed && stream->thread_data.state != ZYL_H2_STREAM_STATE_CLOSED &&
        !stream->thread_data.waiting_for_writes && !zyl_list_empty(&stream->thread_data.outgoing_writes)) {
      ZYL_LOGF_DEBUG(ZYL_LS_HTTP_STREAM,
                     "id=%u connection=%p state=%s: Peer stream's flow-control window is resumed from 0 or negative "
                     "to %u Stream will resume sending data.",
                     stream->base.id, static_cast<void*>(connection),
                     zyl_h2_stream_state_name(stream->thread_data.state),
                     static_cast<unsigned>(stream->thread_data.peer_window));
      // The stream may already be linked somewhere, and its single node can be in one list at a
      // time.
      if (zyl_list_node_is_linked(&stream->node)) {
        zyl_list_remove(&stream->node);
      }
      zyl_list_push_back(&connection->thread_data.sending_streams, &stream->node);
    }
    return zyl_h2_error_pair_success();
  }
  if (increment == 0) {
    H2R_LOG(ERROR, connection, "Window update frame with 0 increment size");
    return H2ReadProtocolError(ZYL_HTTP2_ERR_PROTOCOL_ERROR);
  }
  // Tested before adding, so peer_window keeps within the limit of 2^31-1. A window of 2147483000
  // with an increment of 1000 would reach 2147484000 and is refused.
  if (connection->thread_data.peer_window + increment > ZYL_H2_WINDOW_MAX) {
    H2R_LOG(ERROR, connection, "Window update frame causes the connection flow-control window exceeding the maximum size");
    return H2ReadProtocolError(ZYL_HTTP2_ERR_FLOW_CONTROL_ERROR);
  }
  // Decides only whether a line is logged; the window grows by the increment either way.
  if (connection->thread_data.peer_window <= ZYL_H2_MIN_WINDOW_SIZE) {
    H2R_LOGF(DEBUG, connection,
             "Peer connection's flow-control window is resumed from too small to %u. Connection will resume sending "
             "DATA.",
             increment);
  }
  connection->thread_data.peer_window += increment;
  return zyl_h2_error_pair_success();
}

}  // namespace

// Filled in by position, so the order has to follow the members of zyl_h2_decoder_callbacks.
// Several functions share a signature, H2OnPingAck and H2OnPing among them, and swapping two of
// those would still compile. A null entry leaves that event without a handler.
const zyl_h2_decoder_callbacks zyl_h2_connection_decoder_callbacks = {
    H2OnHeadersBegin, H2OnHeadersI, H2OnHeadersEnd, H2OnPushPromiseBegin, nullptr,     nullptr,
    H2OnDataBegin,    H2OnDataI,    nullptr,        H2OnEndStream,        H2OnRstStream, H2OnPingAck,
    H2OnPing,         H2OnSettingsAck, H2OnSettings, H2OnGoaway,          H2OnWindowUpdate,
};

// Owns the message from here on and releases it on every path. The return value is 0 even when
// decoding fails, since errors are reported through zyl_channel_shutdown instead.
int zyl_h2_connection_process_read_message(zyl_channel_handler* handler, zyl_channel_slot* slot,
                                           zyl_io_message* message) {
  auto* connection = static_cast<zyl_h2_connection*>(handler->impl);
  const size_t size = message->message_data.len;
  H2R_LOGF(TRACE, connection, "Begin processing message of size %zu.", size);
  // Messages can still arrive between the decision to stop and the end of the channel's shut-down.
  // Their bytes are not decoded, but the message is released below like any other.
  if (connection->thread_data.reading_stopped) {
    H2R_LOG(ERROR, connection, "Cannot process message because connection is shutting down.");
  } else {
    zyl_byte_cursor data = zyl_byte_cursor_from_buf(&message->message_data);
    // The callbacks run inside this call. On success the channel's read window is opened again by
    // the full message size, so holding the peer back is left to the HTTP/2 windows.
    zyl_h2_error_pair result = zyl_h2_decoder_decode(connection->decoder, &data);
    if (zyl_h2_error_pair_is_failure(result)) {
      const zyl_http2_error_code code = zyl_h2_error_pair_http2_code(result);
      H2R_LOGF(ERROR, connection, "Failure while receiving frames, %s. Sending GOAWAY %s(0x%x) and closing connection",
               zyl_error_name(zyl_h2_error_pair_runtime_code(result)), zyl_http2_error_code_name(code), code);
    } else if (zyl_channel_slot_increment_read_window(slot, size) != 0) {
      H2R_LOGF(ERROR, connection, "Incrementing read window failed, error %d (%s). Closing connection",
               zyl_last_error(), zyl_error_name(zyl_last_error()));
      result = zyl_h2_error_pair_from_last_error();
    }
    if (zyl_h2_error_pair_is_failure(result)) {
      const int error = zyl_h2_error_pair_runtime_code(result);
      // Queued and written before the channel is told to shut down, so that the peer learns the
      // reason. Passing false also lowers goaway_sent_last_id, which keeps the read shut-down in
      // zyl_h2_connection_handler_shutdown from adding a second GOAWAY.
      zyl_h2_connection_queue_goaway(connection, zyl_h2_error_pair_http2_code(result), false, zyl_byte_cursor{0, nullptr});
      zyl_h2_connection_try_write_outgoing_frames(connection);
      connection->thread_data.reading_stopped = true;
      // Other threads have to see the connection as closed before the shut-down starts, and the
      // lock is given up before the channel is called.
      zyl_h2_connection_lock(connection);
      connection->synced_data.new_stream_error = ZYL_ERROR_HTTP_CONNECTION_CLOSED;
      connection->synced_data.open = false;
      zyl_h2_connection_unlock(connection);
      H2R_LOGF(INFO, connection, "Shutting down connection with error code %d (%s).", error, zyl_error_name(error));
      zyl_channel_shutdown(slot->channel, error);
    }
  }
  zyl_mem_release(message->allocator, message);
  // Sends what the callbacks queued, such as ACKs, window updates and resets, in one go for the
  // whole message rather than frame by frame.
  zyl_h2_connection_try_write_outgoing_frames(connection);
  return 0;
}

// The id is copied first because the stream may no longer exist after its completion, yet the
// closed-stream record still needs it. A return of -1 means that only the record failed; the
// stream has been completed all the same.
int zyl_h2_connection_on_stream_closed(zyl_h2_connection* connection, zyl_h2_stream* stream,
                                       zyl_h2_stream_closed_reason reason, int error_code) {
  const uint32_t stream_id = stream->base.id;
  zyl_h2_connection_complete_stream(connection, stream, error_code);
  return H2RememberClosedStream(connection, stream_id, reason);
}

// Leaves the stream itself alone. The record pays off once the stream is out of the active table:
// frames the peer sent before it saw the reset are then ignored. Until then, H2GetStreamForFrame
// finds the active stream first.
int zyl_h2_connection_send_rst_stream(zyl_h2_connection* connection, uint32_t stream_id, uint32_t http2_error) {
  zyl_h2_frame* frame = zyl_h2_frame_create_rst_stream(connection->base.alloc, stream_id, http2_error);
  if (frame == nullptr) {
    H2R_LOGF(ERROR, connection, "Error creating RST_STREAM frame, %s", zyl_error_name(zyl_last_error()));
    return -1;
  }
  zyl_h2_connection_enqueue_frame(connection, frame);
  return H2RememberClosedStream(connection, stream_id, ZYL_H2_STREAM_CLOSED_RST_SENT);
}
