/*
 * Drives a connection's outgoing frames and builds DATA frames itself. A frame record is written
 * through its own encode function, and one that doesn't fit stays the current frame until later
 * calls with the same pointer finish it. DATA keeps no such state: a call writes at most one whole
 * frame, sized by the output room, the maximum frame size and both flow-control windows, while the
 * body stream holds the place between calls.
 */
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/http/h2_frames.h>
#include <zyl/http/http.h>
#include <zyl/io/stream.h>

#include "h2_frame_writing.h"

// Writes frames into a connection's output buffers. One frame at a time may be partly written;
// after any failure nothing more goes out, since the peer's view of the header table would no
// longer match ours.

namespace {

void H2LogInsufficientDataSpace(const zyl_h2_frame_encoder* encoder, uint32_t stream_id) {
  ZYL_LOGF_TRACE(ZYL_LS_HTTP_ENCODER, "id=%p Insufficient space to encode DATA for stream %u right now",
                 encoder->logging_id, stream_id);
}

}  // namespace

extern "C" {

int zyl_h2_frame_encoder_init(zyl_h2_frame_encoder* encoder, zyl_allocator* allocator,
                              const void* logging_id) {
  *encoder = zyl_h2_frame_encoder{};
  encoder->allocator = allocator;
  encoder->logging_id = logging_id;
  zyl_hpack_encoder_init(&encoder->hpack, allocator, logging_id);
  encoder->max_frame_size = ZYL_H2_MAX_FRAME_SIZE_INITIAL;
  return 0;
}

// Only the header compressor is released; a frame still in current_frame stays the caller's to
// free.
void zyl_h2_frame_encoder_clean_up(zyl_h2_frame_encoder* encoder) {
  zyl_hpack_encoder_clean_up(&encoder->hpack);
}

void zyl_h2_frame_encoder_set_header_table_size(zyl_h2_frame_encoder* encoder, uint32_t data) {
  zyl_hpack_encoder_update_max_table_size(&encoder->hpack, data);
}

// Read afresh for each frame, so a half-sent header block uses the new limit from its next
// CONTINUATION on.
void zyl_h2_frame_encoder_set_max_frame_size(zyl_h2_frame_encoder* encoder, uint32_t data) {
  encoder->max_frame_size = data;
}

int zyl_h2_frame_encoder_write_frame(zyl_h2_frame_encoder* encoder, zyl_h2_frame* frame,
                                     zyl_byte_buf* output, bool* frame_complete) {
  *frame_complete = false;
  if (encoder->has_errored) {
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_ENCODER, "id=%p %s", encoder->logging_id,
                   "Encoder cannot be used again after an error");
    return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
  }
  // HEADERS and its CONTINUATION frames must go out back to back, so a different frame is refused
  // until this one completes.
  if (encoder->current_frame != nullptr && encoder->current_frame != frame) {
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_ENCODER, "id=%p %s", encoder->logging_id,
                   "Cannot encode new frame until previous frame completes");
    return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
  }
  // Running out of output room is no failure: encode returns 0 with frame_complete false.
  if (frame->vtable->encode(frame, encoder, output, frame_complete) != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_ENCODER, "id=%p Failed to encode frame type=%s stream_id=%u, %s",
                   encoder->logging_id, zyl_h2_frame_type_name(frame->type), frame->stream_id,
                   zyl_error_name(zyl_last_error()));
    encoder->has_errored = true;
    return -1;
  }
  // The pointer is borrowed, so a partly written frame must stay alive until it completes.
  encoder->current_frame = *frame_complete ? nullptr : frame;
  return 0;
}

int zyl_h2_frame_encoder_write_data(zyl_h2_frame_encoder* encoder, uint32_t stream_id,
                                    zyl_input_stream* body_stream, bool body_ends_stream,
                                    uint8_t pad_length, int32_t* stream_window_size_peer,
                                    size_t* connection_window_size_peer, zyl_byte_buf* output,
                                    bool* body_complete, bool* body_stalled) {
  *body_complete = false;
  *body_stalled = false;
  if (stream_id == 0 || stream_id > ZYL_H2_STREAM_ID_MAX) {
    return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
  uint8_t flags = 0;
  size_t overhead = 0;
  if (pad_length > 0) {
    flags |= ZYL_H2_FRAME_F_PADDED;
    overhead = 1 + static_cast<size_t>(pad_length);
  }
  const size_t space = output->capacity - output->len;
  if (space < ZYL_H2_FRAME_PREFIX_SIZE) {
    H2LogInsufficientDataSpace(encoder, stream_id);
    return 0;
  }
  size_t room = space - ZYL_H2_FRAME_PREFIX_SIZE;
  if (room > encoder->max_frame_size) room = encoder->max_frame_size;
  // A peer that lowers its initial window can push a stream's window below zero; that counts as no
  // room.
  const size_t stream_window = *stream_window_size_peer > 0 ? static_cast<size_t>(*stream_window_size_peer) : 0;
  if (room > stream_window) room = stream_window;
  if (room > *connection_window_size_peer) room = *connection_window_size_peer;
  // With 16384 bytes free, pad_length 10 and windows of 100 and 5000, room is 100 and overhead 11,
  // leaving 89 bytes for the body. Room equal to the overhead would carry padding alone, so that
  // waits too.
  if (room <= overhead) {
    H2LogInsufficientDataSpace(encoder, stream_id);
    return 0;
  }
  // The body is read straight into place, after the room for the frame header and pad length.
  const size_t data_start = output->len + ZYL_H2_FRAME_PREFIX_SIZE + (pad_length > 0 ? 1 : 0);
  // output->len hasn't moved yet, so the early returns below leave no partial frame behind.
  zyl_byte_buf body = zyl_byte_buf_from_empty_array(output->buffer + data_start, room - overhead);
  if (zyl_input_stream_read(body_stream, &body) != 0) return -1;
  zyl_stream_status status;
  if (zyl_input_stream_get_status(body_stream, &status) != 0) return -1;
  // Checked after the read, so the last bytes carry END_STREAM themselves. A body that ends with
  // zero bytes still gets a frame.
  if (status.is_end_of_stream) {
    *body_complete = true;
    if (body_ends_stream) flags |= ZYL_H2_FRAME_F_END_STREAM;
  } else {
    *body_stalled = body.len < body.capacity;
    if (body.len == 0) {
      ZYL_LOGF_INFO(ZYL_LS_HTTP_ENCODER, "id=%p Stream %u produced 0 bytes of body data",
                    encoder->logging_id, stream_id);
      return 0;
    }
  }
  ZYL_LOGF_TRACE(ZYL_LS_HTTP_ENCODER, "id=%p Encoding frame type=DATA stream_id=%u data_len=%zu stalled=%d%s",
                 encoder->logging_id, stream_id, body.len, *body_stalled ? 1 : 0,
                 (flags & ZYL_H2_FRAME_F_END_STREAM) ? " END_STREAM" : "");
  // Padding and its length byte use up both windows too.
  const size_t payload_length = body.len + overhead;
  zyl_h2_write_frame_header(output, payload_length, ZYL_H2_FRAME_T_DATA, flags, stream_id);
  if (pad_length > 0) zyl_byte_buf_write_u8(output, pad_length);
  // The header and pad length have just filled the gap before data_start, so this takes in the
  // body already in place and the padding lands right after it.
  output->len += body.len;
  if (pad_length > 0) zyl_byte_buf_write_u8_n(output, 0, pad_length);
  *stream_window_size_peer -= static_cast<int32_t>(payload_length);
  *connection_window_size_peer -= payload_length;
  return 0;
}

}  // extern "C"
