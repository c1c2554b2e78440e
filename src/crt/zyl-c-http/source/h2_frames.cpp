/*
 * Builds outgoing frame records and holds the name tables, settings limits and error pairs that go
 * with them. Each record starts with a zyl_h2_frame whose vtable picks its encode and free
 * functions, so different kinds are handled through one pointer. A create function checks its
 * arguments and returns null on failure. Encode is then called until it reports completion, with
 * the record remembering how far it got, and free releases the record whether or not it was fully
 * written.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/http/h2_frames.h>
#include <zyl/http/http.h>
#include <zyl/http/request_response.h>

#include <cstring>

#include "h2_frame_writing.h"

// Outgoing frame records. Control frames are built whole at creation ("prebuilt") and copied
// out as room allows; a HEADERS frame compresses its list on its first write and then goes out
// as HEADERS plus CONTINUATION frames at the peer's maximum frame size.

namespace {

// Indexed by the frame type's number, so the order must follow the enum, from DATA at 0 to
// CONTINUATION at 9.
const char* const kH2FrameTypeNames[] = {
    "DATA", "HEADERS", "PRIORITY", "RST_STREAM", "SETTINGS", "PUSH_PROMISE",
    "PING", "GOAWAY",  "WINDOW_UPDATE", "CONTINUATION",
};

// Indexed by the error code. This table and ZYL_HTTP2_ERR_COUNT must grow together, or the name
// lookup would read past the end.
const char* const kHttp2ErrorCodeNames[] = {
    "NO_ERROR",      "PROTOCOL_ERROR",     "INTERNAL_ERROR",    "FLOW_CONTROL_ERROR",
    "SETTINGS_TIMEOUT", "STREAM_CLOSED",   "FRAME_SIZE_ERROR",  "REFUSED_STREAM",
    "CANCEL",        "COMPRESSION_ERROR",  "CONNECT_ERROR",     "ENHANCE_YOUR_CALM",
    "INADEQUATE_SECURITY", "HTTP_1_1_REQUIRED",
};

// Four bytes for the exclusive bit and the dependency, one for the weight.
constexpr uint8_t kFramePriorityBlockSize = 5;
constexpr uint8_t kH2PromisedIdSize = 4;
constexpr size_t kH2HeaderBlockInitialRoom = 128;

// --- prebuilt frames -----------------------------------------------------------------------

struct H2PrebuiltFrame {
  // Must stay the first member: the encode function casts the zyl_h2_frame pointer back to the
  // whole record.
  zyl_h2_frame base;
  zyl_byte_buf encoded;   // header and payload; storage in the same block
  zyl_byte_cursor cursor;  // what is not written yet
};

// One release is enough, because the encoded bytes share the record's allocation.
void H2PrebuiltFrameFree(zyl_h2_frame* frame) { zyl_mem_release(frame->alloc, frame); }

// Copies as much as fits and lets the cursor keep the place, so a frame may be split anywhere,
// even inside its header. A PING is 17 bytes: with 10 free, 10 go out now and 7 on the next call.
int H2PrebuiltFrameEncode(zyl_h2_frame* frame, zyl_h2_frame_encoder* encoder,
                          zyl_byte_buf* output, bool* complete) {
  auto* prebuilt = reinterpret_cast<H2PrebuiltFrame*>(frame);
  // A cursor still at full length means nothing has gone out yet; this only chooses the log text.
  if (prebuilt->cursor.len == prebuilt->encoded.len) {
    ZYL_LOGF_TRACE(ZYL_LS_HTTP_ENCODER, "id=%p Encoding frame type=%s stream_id=%u",
                   encoder->logging_id, zyl_h2_frame_type_name(frame->type), frame->stream_id);
  } else {
    ZYL_LOGF_TRACE(ZYL_LS_HTTP_ENCODER, "id=%p Resume encoding frame type=%s stream_id=%u",
                   encoder->logging_id, zyl_h2_frame_type_name(frame->type), frame->stream_id);
  }
  zyl_byte_buf_write_to_capacity(output, &prebuilt->cursor);
  *complete = prebuilt->cursor.len == 0;
  if (!*complete) {
    ZYL_LOGF_TRACE(ZYL_LS_HTTP_ENCODER,
                   "id=%p Incomplete encoding of frame type=%s stream_id=%u, will resume later...",
                   encoder->logging_id, zyl_h2_frame_type_name(frame->type), frame->stream_id);
  }
  return 0;
}

const zyl_h2_frame_vtable kH2PrebuiltFrameVtable = {H2PrebuiltFrameFree, H2PrebuiltFrameEncode};

// The frame header is written; the caller writes exactly `payload_length` bytes after it.
H2PrebuiltFrame* H2CreatePrebuilt(zyl_allocator* allocator, zyl_h2_frame_type type,
                                  uint32_t stream_id, size_t payload_length, uint8_t flags) {
  H2PrebuiltFrame* frame = nullptr;
  void* storage = nullptr;
  const size_t encoded_size = ZYL_H2_FRAME_PREFIX_SIZE + payload_length;
  // The record and its bytes come from one allocation, so they succeed or fail together.
  if (zyl_mem_acquire_many(allocator, 2, &frame, sizeof(H2PrebuiltFrame), &storage,
                           encoded_size) == nullptr) {
    return nullptr;
  }
  *frame = H2PrebuiltFrame{};
  frame->base.vtable = &kH2PrebuiltFrameVtable;
  frame->base.alloc = allocator;
  frame->base.type = type;
  frame->base.stream_id = stream_id;
  // The capacity is exact and the length starts at zero: an RST_STREAM gets 9 + 4 = 13 bytes. The
  // header goes in first, so payload writes simply append.
  frame->encoded = zyl_byte_buf_from_empty_array(storage, encoded_size);
  zyl_h2_write_frame_header(&frame->encoded, payload_length, type, flags, stream_id);
  return frame;
}

// Call this after the last payload write. The cursor takes the buffer's length at this moment, so
// anything appended later would not be sent.
zyl_h2_frame* H2FinishPrebuilt(H2PrebuiltFrame* frame) {
  frame->cursor = zyl_byte_cursor_from_buf(&frame->encoded);
  return &frame->base;
}

// For frames that must name a stream: id 0 stands for the connection itself.
bool H2ValidStreamId(uint32_t stream_id) {
  return stream_id != 0 && stream_id <= ZYL_H2_STREAM_ID_MAX;
}

// --- HEADERS and the header-block writer -----------------------------------------------------

enum H2HeaderBlockState {
  // Zero on purpose: the zero-filled allocation starts each new frame in this state.
  kH2HeaderBlockNotCompressed = 0,
  kH2HeaderBlockFirstFrame = 1,
  kH2HeaderBlockContinuation = 2,
  kH2HeaderBlockComplete = 3,
};

// A header block on its way out. The state moves from not compressed to first frame, then through
// any continuations to complete, and it never goes back, so the block is compressed successfully
// just once.
struct H2HeadersFrame {
  zyl_h2_frame base;
  // Held by reference until the frame is freed and read on the first write, so a change made to
  // the list before then still goes out.
  zyl_http_headers* headers;
  uint8_t pad_length;
  bool end_stream;
  bool has_priority;
  zyl_http2_stream_priority priority;
  uint32_t promised_stream_id;
  int state;
  // Filled on the first write. header_block_cursor points into this storage, so the buffer must
  // not be changed or released while fragments remain.
  zyl_byte_buf whole_encoded_header_block;
  zyl_byte_cursor header_block_cursor;
};

// The list reference and the block buffer are separate from the record, so they go first, while
// the record can still be read.
void H2HeadersFrameFree(zyl_h2_frame* frame) {
  auto* headers_frame = reinterpret_cast<H2HeadersFrame*>(frame);
  zyl_http_headers_release(headers_frame->headers);
  zyl_byte_buf_clean_up(&headers_frame->whole_encoded_header_block);
  zyl_mem_release(frame->alloc, frame);
}

// True when a frame went out, false when it waits for room.
bool H2WriteNextHeaderBlockFrame(H2HeadersFrame* frame, zyl_h2_frame_encoder* encoder,
                                 zyl_byte_buf* output) {
  zyl_h2_frame_type type = ZYL_H2_FRAME_T_CONTINUATION;
  uint8_t flags = 0;
  size_t overhead = 0;
  // Padding, priority, the promised id and END_STREAM belong to the first frame alone. Later ones
  // are CONTINUATION frames with zero overhead that carry nothing but a fragment.
  const bool first = frame->state == kH2HeaderBlockFirstFrame;
  if (first) {
    type = frame->base.type;
    if (frame->pad_length > 0) {
      flags |= ZYL_H2_FRAME_F_PADDED;
      overhead += 1 + frame->pad_length;
    }
    if (frame->has_priority) {
      flags |= ZYL_H2_FRAME_F_PRIORITY;
      overhead += kFramePriorityBlockSize;
    }
    if (type == ZYL_H2_FRAME_T_PUSH_PROMISE) overhead += kH2PromisedIdSize;
    if (frame->end_stream) flags |= ZYL_H2_FRAME_F_END_STREAM;
  }
  const size_t space = output->capacity - output->len;
  bool fits = space >= ZYL_H2_FRAME_PREFIX_SIZE;
  size_t fragment = 0;
  if (fits) {
    // The maximum frame size limits the payload, not the 9-byte header, so the header is taken off
    // before the cap.
    size_t room = space - ZYL_H2_FRAME_PREFIX_SIZE;
    if (room > encoder->max_frame_size) room = encoder->max_frame_size;
    fits = room >= overhead;
    if (fits) {
      fragment = room - overhead;
      // If the rest fits, even an empty rest, this frame ends the block. Otherwise the fragment
      // must be at least overhead + 9 bytes. With pad_length 10 and a priority block, overhead is
      // 16: 100 bytes free leave a fragment of 75, which goes out, while 40 free leave 15, less
      // than 25, which waits.
      if (fragment >= frame->header_block_cursor.len) {
        fragment = frame->header_block_cursor.len;
        flags |= ZYL_H2_FRAME_F_END_HEADERS;
      } else if (fragment < overhead + ZYL_H2_FRAME_PREFIX_SIZE) {
        fits = false;  // not worth a frame of its own
      }
    }
  }
  // Neither the output nor the frame has been changed yet, so a later call can plan this frame
  // again from scratch.
  if (!fits) {
    ZYL_LOGF_TRACE(ZYL_LS_HTTP_ENCODER, "id=%p Insufficient space to encode %s for stream %u right now",
                   encoder->logging_id, zyl_h2_frame_type_name(frame->base.type),
                   frame->base.stream_id);
    return false;
  }
  ZYL_LOGF_TRACE(ZYL_LS_HTTP_ENCODER, "id=%p Encoding frame type=%s stream_id=%u%s%s",
                 encoder->logging_id, zyl_h2_frame_type_name(type), frame->base.stream_id,
                 (flags & ZYL_H2_FRAME_F_END_HEADERS) ? " END_HEADERS" : "",
                 (first && frame->end_stream) ? " END_STREAM" : "");
  zyl_h2_write_frame_header(output, overhead + fragment, type, flags, frame->base.stream_id);
  // The protocol fixes the order: pad length, priority, promised id, fragment, then the padding
  // itself. Together they must add up to the length just written in the header.
  if (flags & ZYL_H2_FRAME_F_PADDED) zyl_byte_buf_write_u8(output, frame->pad_length);
  if (flags & ZYL_H2_FRAME_F_PRIORITY) {
    // The exclusive flag takes the top bit above the 31-bit stream id: an exclusive dependency on
    // stream 3 is written as 0x80000003.
    const uint32_t dependency = (frame->priority.stream_dependency_exclusive ? 0x80000000u : 0u) |
                                frame->priority.stream_dependency;
    zyl_byte_buf_write_be32(output, dependency);
    zyl_byte_buf_write_u8(output, frame->priority.weight);
  }
  if (first && type == ZYL_H2_FRAME_T_PUSH_PROMISE) {
    zyl_byte_buf_write_be32(output, frame->promised_stream_id);
  }
  // Advancing the cursor takes these bytes off what is left, so the next frame starts where this
  // one stops.
  const zyl_byte_cursor piece = zyl_byte_cursor_advance(&frame->header_block_cursor, fragment);
  zyl_byte_buf_write_from_whole_cursor(output, piece);
  if (flags & ZYL_H2_FRAME_F_PADDED) zyl_byte_buf_write_u8_n(output, 0, frame->pad_length);
  frame->state = (flags & ZYL_H2_FRAME_F_END_HEADERS) ? kH2HeaderBlockComplete
                                                      : kH2HeaderBlockContinuation;
  return true;
}

int H2HeadersFrameEncode(zyl_h2_frame* frame, zyl_h2_frame_encoder* encoder, zyl_byte_buf* output,
                         bool* complete) {
  auto* headers_frame = reinterpret_cast<H2HeadersFrame*>(frame);
  // Compression changes the table shared by the whole connection, and the peer repeats those
  // changes in the order blocks arrive. Doing it on the first write, not at creation, keeps frames
  // that are created early but sent late in step.
  if (headers_frame->state == kH2HeaderBlockNotCompressed) {
    if (zyl_hpack_encode_header_block(&encoder->hpack, headers_frame->headers,
                                      &headers_frame->whole_encoded_header_block) != 0) {
      ZYL_LOGF_ERROR(ZYL_LS_HTTP_ENCODER, "id=%p Error doing HPACK encoding on %s of stream %u: %s",
                     encoder->logging_id, zyl_h2_frame_type_name(frame->type), frame->stream_id,
                     zyl_error_name(zyl_last_error()));
      // The error reaches zyl_h2_frame_encoder_write_frame, which then shuts the encoder for good.
      return -1;
    }
    headers_frame->header_block_cursor =
        zyl_byte_cursor_from_buf(&headers_frame->whole_encoded_header_block);
    headers_frame->state = kH2HeaderBlockFirstFrame;
  }
  // Writes as many frames as the output takes in one call. With enough room, no overhead and a
  // limit of 16384, a 40000-byte block leaves as 16384, 16384 and 7232 bytes. Stopping early is
  // not an error; the state and cursor carry over to the next call.
  while (headers_frame->state != kH2HeaderBlockComplete &&
         H2WriteNextHeaderBlockFrame(headers_frame, encoder, output)) {
  }
  *complete = headers_frame->state == kH2HeaderBlockComplete;
  return 0;
}

const zyl_h2_frame_vtable kH2HeadersFrameVtable = {H2HeadersFrameFree, H2HeadersFrameEncode};

}  // namespace

extern "C" {

// Indexed by setting id, each row holding the lowest and highest allowed value. Row 0 is a filler,
// since the ids start at 1.
const uint32_t zyl_h2_settings_bounds[ZYL_HTTP2_SETTINGS_END_RANGE][2] = {
    {0, 0},
    {0, UINT32_MAX},           // HEADER_TABLE_SIZE
    {0, 1},                    // ENABLE_PUSH
    {0, UINT32_MAX},           // MAX_CONCURRENT_STREAMS
    {0, 0x7FFFFFFF},           // INITIAL_WINDOW_SIZE
    {16384, ZYL_H2_PAYLOAD_MAX},  // MAX_FRAME_SIZE
    {0, UINT32_MAX},           // MAX_HEADER_LIST_SIZE
};

// Same index as the bounds table: the values in force until a SETTINGS frame changes them.
const uint32_t zyl_h2_settings_initial[ZYL_HTTP2_SETTINGS_END_RANGE] = {
    0, 4096, 1, UINT32_MAX, 65535, 16384, UINT32_MAX,
};

// Writes 3 + 1 + 1 + 4 = 9 bytes. Write results are not looked at, so the caller must have made
// sure of the room, of a payload length that fits 24 bits and of a stream id with its top bit
// clear.
void zyl_h2_write_frame_header(zyl_byte_buf* output, size_t payload_length,
                               zyl_h2_frame_type type, uint8_t flags, uint32_t stream_id) {
  zyl_byte_buf_write_be24(output, static_cast<uint32_t>(payload_length));
  zyl_byte_buf_write_u8(output, static_cast<uint8_t>(type));
  zyl_byte_buf_write_u8(output, flags);
  zyl_byte_buf_write_be32(output, stream_id);
}

// The range check keeps an unlisted type from indexing outside the table; such a type gets a
// placeholder name, never null.
const char* zyl_h2_frame_type_name(zyl_h2_frame_type type) {
  if (type >= ZYL_H2_FRAME_T_DATA && type < ZYL_H2_FRAME_T_UNKNOWN) return kH2FrameTypeNames[type];
  return "**UNKNOWN**";
}

const char* zyl_http2_error_code_name(zyl_http2_error_code code) {
  if (code >= 0 && code < ZYL_HTTP2_ERR_COUNT) return kHttp2ErrorCodeNames[code];
  return "UNKNOWN_ERROR";
}

// Both halves must be zero for success, so either code alone is enough to make a failure.
bool zyl_h2_error_pair_is_failure(zyl_h2_error_pair pair) { return pair.value != 0; }

zyl_h2_error_pair zyl_h2_error_pair_success(void) { return {0}; }

// The HTTP/2 code sits in the low 32 bits and the runtime error in the high 32. PROTOCOL_ERROR,
// which is 1, gives a low half of 1 under the runtime protocol error. The cast through uint32_t
// keeps the code from spilling into the upper half.
zyl_h2_error_pair zyl_h2_error_pair_from_http2_code(zyl_http2_error_code code) {
  return {static_cast<uint64_t>(static_cast<uint32_t>(code)) |
          (static_cast<uint64_t>(ZYL_ERROR_HTTP_PROTOCOL_ERROR) << 32)};
}

// The HTTP/2 side says only INTERNAL_ERROR, while the real cause stays in the high half for local
// use. Even a runtime error of 0 yields a failure, because the low half is then 2.
zyl_h2_error_pair zyl_h2_error_pair_from_runtime_error(int runtime_error) {
  return {static_cast<uint64_t>(ZYL_HTTP2_ERR_INTERNAL_ERROR) |
          (static_cast<uint64_t>(static_cast<uint32_t>(runtime_error)) << 32)};
}

// Call it straight after the failing call, before another raised error replaces the last one.
zyl_h2_error_pair zyl_h2_error_pair_from_last_error(void) {
  return zyl_h2_error_pair_from_runtime_error(zyl_last_error());
}

// Narrowing to 32 bits drops the runtime half.
zyl_http2_error_code zyl_h2_error_pair_http2_code(zyl_h2_error_pair pair) {
  return static_cast<zyl_http2_error_code>(static_cast<uint32_t>(pair.value));
}

int zyl_h2_error_pair_runtime_code(zyl_h2_error_pair pair) {
  return static_cast<int>(static_cast<uint32_t>(pair.value >> 32));
}

// Nothing is compressed or written here; the frame only records what its first write will need.
// The caller keeps its own reference to the headers and frees the frame with zyl_h2_frame_free.
zyl_h2_frame* zyl_h2_frame_create_headers(zyl_allocator* allocator, uint32_t stream_id,
                                          zyl_http_headers* headers, bool end_stream,
                                          uint8_t pad_length,
                                          const zyl_http2_stream_priority* priority) {
  if (!H2ValidStreamId(stream_id) ||
      (priority != nullptr && !H2ValidStreamId(priority->stream_dependency))) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  auto* frame =
      static_cast<H2HeadersFrame*>(zyl_mem_calloc(allocator, 1, sizeof(H2HeadersFrame)));
  if (frame == nullptr) return nullptr;
  if (zyl_byte_buf_init(&frame->whole_encoded_header_block, allocator,
                        kH2HeaderBlockInitialRoom) != 0) {
    // The headers have not been acquired yet, so the record is all there is to undo.
    zyl_mem_release(allocator, frame);
    return nullptr;
  }
  frame->base.vtable = &kH2HeadersFrameVtable;
  frame->base.alloc = allocator;
  frame->base.type = ZYL_H2_FRAME_T_HEADERS;
  frame->base.stream_id = stream_id;
  // Matched by the release in H2HeadersFrameFree. It comes after the last step that can fail, so
  // no error path has to give it back.
  zyl_http_headers_acquire(headers);
  frame->headers = headers;
  frame->end_stream = end_stream;
  frame->pad_length = pad_length;
  if (priority != nullptr) {
    frame->has_priority = true;
    frame->priority = *priority;
  }
  return &frame->base;
}

zyl_h2_frame* zyl_h2_frame_create_rst_stream(zyl_allocator* allocator, uint32_t stream_id,
                                             uint32_t error_code) {
  if (!H2ValidStreamId(stream_id)) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  H2PrebuiltFrame* frame = H2CreatePrebuilt(allocator, ZYL_H2_FRAME_T_RST_STREAM, stream_id, 4, 0);
  if (frame == nullptr) return nullptr;
  zyl_byte_buf_write_be32(&frame->encoded, error_code);
  return H2FinishPrebuilt(frame);
}

zyl_h2_frame* zyl_h2_frame_create_settings(zyl_allocator* allocator,
                                           const zyl_http2_setting* settings, size_t num_settings,
                                           bool ack) {
  // An acknowledgement must have an empty payload, so it is just the 9-byte header.
  if (ack && num_settings != 0) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  // Checked before the payload size is worked out from the count.
  if (num_settings > ZYL_H2_SETTINGS_ENTRIES_MAX) {
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_ENCODER, "Cannot create SETTINGS frame with %zu settings, the limit is %zu.",
                   num_settings, static_cast<size_t>(ZYL_H2_SETTINGS_ENTRIES_MAX));
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  H2PrebuiltFrame* frame = H2CreatePrebuilt(allocator, ZYL_H2_FRAME_T_SETTINGS, 0,
                                            num_settings * 6, ack ? ZYL_H2_FRAME_F_ACK : 0);
  if (frame == nullptr) return nullptr;
  // Each entry is a 2-byte id and a 4-byte value, matching the 6 bytes reserved above: three
  // settings make an 18-byte payload. Entries keep the caller's order, and duplicates are written
  // as given.
  for (size_t i = 0; i < num_settings; ++i) {
    zyl_byte_buf_write_be16(&frame->encoded, static_cast<uint16_t>(settings[i].id));
    zyl_byte_buf_write_be32(&frame->encoded, settings[i].value);
  }
  return H2FinishPrebuilt(frame);
}

zyl_h2_frame* zyl_h2_frame_create_ping(zyl_allocator* allocator, bool ack,
                                       const uint8_t opaque_data[8]) {
  H2PrebuiltFrame* frame =
      H2CreatePrebuilt(allocator, ZYL_H2_FRAME_T_PING, 0, 8, ack ? ZYL_H2_FRAME_F_ACK : 0);
  if (frame == nullptr) return nullptr;
  zyl_byte_buf_write(&frame->encoded, opaque_data, 8);
  // Marks the answer to a peer's ping as urgent, but not a ping of our own.
  frame->base.high_priority = ack;
  return H2FinishPrebuilt(frame);
}

zyl_h2_frame* zyl_h2_frame_create_goaway(zyl_allocator* allocator, uint32_t last_stream_id,
                                         uint32_t error_code, zyl_byte_cursor debug_data) {
  // Debug data is optional, so too much of it is dropped with a warning and the GOAWAY still goes
  // out. This must come before the payload size is computed: 10 bytes of data make 18, dropped
  // data makes 8.
  if (debug_data.len > ZYL_H2_GOAWAY_DEBUG_DATA_MAX) {
    ZYL_LOGF_WARN(ZYL_LS_HTTP_ENCODER,
                  "Sending GOAWAY without debug-data. Debug-data size %zu exceeds internal limit of "
                  "%zu",
                  debug_data.len, static_cast<size_t>(ZYL_H2_GOAWAY_DEBUG_DATA_MAX));
    debug_data = zyl_byte_cursor{};
  }
  // Zero is allowed here, unlike in RST_STREAM: it says that no stream was processed.
  if (last_stream_id > ZYL_H2_STREAM_ID_MAX) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  H2PrebuiltFrame* frame =
      H2CreatePrebuilt(allocator, ZYL_H2_FRAME_T_GOAWAY, 0, 8 + debug_data.len, 0);
  if (frame == nullptr) return nullptr;
  zyl_byte_buf_write_be32(&frame->encoded, last_stream_id);
  zyl_byte_buf_write_be32(&frame->encoded, error_code);
  zyl_byte_buf_write_from_whole_cursor(&frame->encoded, debug_data);
  return H2FinishPrebuilt(frame);
}

zyl_h2_frame* zyl_h2_frame_create_window_update(zyl_allocator* allocator, uint32_t stream_id,
                                                uint32_t window_size_increment) {
  // Stream 0 is accepted because it means the connection's own window, so H2ValidStreamId would be
  // too strict here.
  if (stream_id > ZYL_H2_STREAM_ID_MAX) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  if (window_size_increment > ZYL_H2_WINDOW_UPDATE_MAX) {
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_ENCODER, "Window increment size %u exceeds HTTP/2 max %u",
                   window_size_increment, ZYL_H2_WINDOW_UPDATE_MAX);
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  H2PrebuiltFrame* frame =
      H2CreatePrebuilt(allocator, ZYL_H2_FRAME_T_WINDOW_UPDATE, stream_id, 4, 0);
  if (frame == nullptr) return nullptr;
  zyl_byte_buf_write_be32(&frame->encoded, window_size_increment);
  return H2FinishPrebuilt(frame);
}

// Null is accepted and ignored. Don't free a frame the encoder has only partly written: the
// encoder still holds its pointer and refuses other frames until that one completes.
void zyl_h2_frame_free(zyl_h2_frame* frame) {
  if (frame != nullptr) frame->vtable->free(frame);
}

}  // extern "C"
