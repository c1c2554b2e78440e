/*
 * Turns HTTP/2 bytes into vtable callbacks, keeping its place between calls in the decoder struct.
 * zyl_h2_decoder_decode runs the current state function; H2StatePrefix checks a frame header
 * against kH2FrameRules, then control passes through an optional pad length and priority block to
 * the type's own state, and H2FinishFrame leads back to the prefix. The states share
 * frame_in_progress, whose payload_len counts down as bytes are consumed. Header blocks outlive
 * frames: header_block_in_progress and the HPACK decoder carry over from HEADERS or PUSH_PROMISE
 * into CONTINUATION. A failure is final for the decoder.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/http/h2_decoder.h>
#include <zyl/http/http.h>

#include "h2_decoder_state.h"

// The frame state machine. Each state names the bytes it needs at once; when a read ends inside
// them they are joined in the 9-byte scratch, so any split of the input decodes the same way.

typedef zyl_h2_error_pair(H2StateFn)(zyl_h2_decoder* decoder, zyl_byte_cursor* input);

// Declared outside the unnamed namespace because decoder->state points at these descriptors.
// Moving to another state means replacing that pointer, which H2SwitchState and H2FinishFrame do
// together with the scratch reset.
struct H2DecoderState {
  H2StateFn* fn;
  // Doubles as the minimum payload still needed on entry: H2SwitchState compares it with
  // payload_len. It must not exceed kH2ScratchSize, or a split field would not fit when joined.
  uint32_t bytes_required;
  const char* name;
};

namespace {

// Equals the largest bytes_required below, that of the frame header; a state that needs more must
// raise it too.
constexpr size_t kH2ScratchSize = 9;
constexpr size_t kH2CookieRoom = 512;
constexpr uint8_t kH2PriorityBlockSize = 5;
const char kH2DecoderClientPreface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Declares the function and defines its descriptor in one go, so states can name one another
// whatever the order of their definitions. For H2StatePrefix the descriptor is kH2StatePrefix.
#define ZYL_H2_DECLARE_STATE(fn_name, bytes, text)                     \
  zyl_h2_error_pair fn_name(zyl_h2_decoder* decoder, zyl_byte_cursor* input); \
  const H2DecoderState k##fn_name = {fn_name, bytes, text};

// The non-zero counts follow the wire layout: a frame header is 3 + 1 + 1 + 4 = 9 bytes, a setting
// 2 + 4 = 6, the fixed part of GOAWAY 4 + 4 = 8. A count of 0 lets a state run with no input at
// all, either because it just picks the next step or because it takes whatever amount is there.
ZYL_H2_DECLARE_STATE(H2StatePrefix, 9, "prefix")
ZYL_H2_DECLARE_STATE(H2StatePaddingLen, 1, "padding_len")
ZYL_H2_DECLARE_STATE(H2StatePadding, 0, "padding")
ZYL_H2_DECLARE_STATE(H2StatePriorityBlock, 5, "priority_block")
ZYL_H2_DECLARE_STATE(H2StateHeaderBlockLoop, 0, "header_block_loop")
ZYL_H2_DECLARE_STATE(H2StateHeaderBlockEntry, 1, "header_block_entry")
ZYL_H2_DECLARE_STATE(H2StateFrameData, 0, "frame_data")
ZYL_H2_DECLARE_STATE(H2StateFrameHeaders, 0, "frame_headers")
ZYL_H2_DECLARE_STATE(H2StateFramePriority, 0, "frame_priority")
ZYL_H2_DECLARE_STATE(H2StateFrameRstStream, 4, "frame_rst_stream")
ZYL_H2_DECLARE_STATE(H2StateFrameSettingsBegin, 0, "frame_settings_begin")
ZYL_H2_DECLARE_STATE(H2StateFrameSettingsLoop, 0, "frame_settings_loop")
ZYL_H2_DECLARE_STATE(H2StateFrameSettingsI, 6, "frame_settings_i")
ZYL_H2_DECLARE_STATE(H2StateFramePushPromise, 4, "frame_push_promise")
ZYL_H2_DECLARE_STATE(H2StateFramePing, 8, "frame_ping")
ZYL_H2_DECLARE_STATE(H2StateFrameGoaway, 8, "frame_goaway")
ZYL_H2_DECLARE_STATE(H2StateFrameGoawayDebugData, 0, "frame_goaway_debug_data")
ZYL_H2_DECLARE_STATE(H2StateFrameWindowUpdate, 4, "frame_window_update")
ZYL_H2_DECLARE_STATE(H2StateFrameContinuation, 0, "frame_continuation")
ZYL_H2_DECLARE_STATE(H2StateFrameUnknown, 0, "frame_unknown")
ZYL_H2_DECLARE_STATE(H2StateConnectionPreface, 1, "connection_preface_string")

struct H2FrameRule {
  // Bits outside this mask are dropped before they are looked at. A SETTINGS frame with the PADDED
  // bit set is therefore not sent to the padding state.
  uint8_t flags_kept;
  enum { kAnyStream, kStreamZero, kStreamNonZero } stream_rule;
  // Entered after the pad length and priority block, so this state sees neither of them in
  // payload_len.
  const H2DecoderState* state;
};

// Indexed by frame type, so the row order has to match the values of zyl_h2_frame_type: DATA is 0,
// CONTINUATION is 9 and unknown types share the last row. A new type needs its row at the matching
// index.
const H2FrameRule kH2FrameRules[] = {
    {ZYL_H2_FRAME_F_END_STREAM | ZYL_H2_FRAME_F_PADDED, H2FrameRule::kStreamNonZero,
     &kH2StateFrameData},
    {ZYL_H2_FRAME_F_END_STREAM | ZYL_H2_FRAME_F_END_HEADERS | ZYL_H2_FRAME_F_PADDED |
         ZYL_H2_FRAME_F_PRIORITY,
     H2FrameRule::kStreamNonZero, &kH2StateFrameHeaders},
    {0, H2FrameRule::kStreamNonZero, &kH2StateFramePriority},
    {0, H2FrameRule::kStreamNonZero, &kH2StateFrameRstStream},
    {ZYL_H2_FRAME_F_ACK, H2FrameRule::kStreamZero, &kH2StateFrameSettingsBegin},
    {ZYL_H2_FRAME_F_END_HEADERS | ZYL_H2_FRAME_F_PADDED, H2FrameRule::kStreamNonZero,
     &kH2StateFramePushPromise},
    {ZYL_H2_FRAME_F_ACK, H2FrameRule::kStreamZero, &kH2StateFramePing},
    {0, H2FrameRule::kStreamZero, &kH2StateFrameGoaway},
    {0, H2FrameRule::kAnyStream, &kH2StateFrameWindowUpdate},
    {ZYL_H2_FRAME_F_END_HEADERS, H2FrameRule::kStreamNonZero, &kH2StateFrameContinuation},
    {0, H2FrameRule::kAnyStream, &kH2StateFrameUnknown},
};

// Builds a failure but does not mark the decoder as failed. The caller must return the result,
// since has_errored is set in zyl_h2_decoder_decode.
zyl_h2_error_pair H2Violation(zyl_h2_decoder* decoder, const char* text,
                              zyl_http2_error_code code) {
  ZYL_H2_DECODER_LOG(ERROR, decoder, text);
  return zyl_h2_error_pair_from_http2_code(code);
}

// Depends on frame_in_progress still describing the frame, so it has to be called before
// H2FinishFrame clears that struct.
const char* H2FrameName(const zyl_h2_decoder* decoder) {
  return zyl_h2_frame_type_name(decoder->frame_in_progress.type);
}

// Moves on within a frame. The target's fixed size is checked against the payload left, not
// against the input at hand: a RST_STREAM with a 3-byte payload fails here because 3 < 4, before
// any of its payload is read. Padding has been subtracted by then, so it cannot stand in for
// missing fields.
zyl_h2_error_pair H2SwitchState(zyl_h2_decoder* decoder, const H2DecoderState* state) {
  if (decoder->frame_in_progress.payload_len < state->bytes_required) {
    ZYL_H2_DECODER_LOGF(ERROR, decoder, "%s payload is too small", H2FrameName(decoder));
    return zyl_h2_error_pair_from_http2_code(ZYL_HTTP2_ERR_FRAME_SIZE_ERROR);
  }
  ZYL_H2_DECODER_LOGF(TRACE, decoder, "Moving from state '%s' to '%s'", decoder->state->name,
                      state->name);
  // The bytes in the scratch belong to the state that is ending. Left there, they would be taken
  // as the start of the next state's field.
  decoder->scratch.len = 0;
  decoder->state = state;
  // Makes the loop in zyl_h2_decoder_decode go round again; without it the new state would wait
  // for the next call even with input left.
  decoder->state_changed = true;
  return zyl_h2_error_pair_success();
}

// Ends a frame and insists that its payload was used up exactly. A RST_STREAM of 5 bytes has 5 - 4
// = 1 left here and fails as too large, the counterpart of the check in H2SwitchState.
zyl_h2_error_pair H2FinishFrame(zyl_h2_decoder* decoder) {
  if (decoder->frame_in_progress.payload_len > 0 || decoder->frame_in_progress.padding_len > 0) {
    ZYL_H2_DECODER_LOGF(ERROR, decoder, "%s frame payload is too large", H2FrameName(decoder));
    return zyl_h2_error_pair_from_http2_code(ZYL_HTTP2_ERR_FRAME_SIZE_ERROR);
  }
  ZYL_H2_DECODER_LOGF(TRACE, decoder, "%s frame complete", H2FrameName(decoder));
  decoder->scratch.len = 0;
  decoder->frame_in_progress = {};
  // Set directly instead of through H2SwitchState, which would compare the 9 bytes of the prefix
  // with a payload_len that is now 0 and report an error.
  decoder->state = &kH2StatePrefix;
  decoder->state_changed = true;
  return zyl_h2_error_pair_success();
}

// After the frame header and pad length: the priority block, else the type's own state.
zyl_h2_error_pair H2EnterPayload(zyl_h2_decoder* decoder) {
  // True for PRIORITY frames, whose whole payload is this block, and for HEADERS frames with the
  // PRIORITY flag.
  if (decoder->frame_in_progress.has_priority_block) {
    return H2SwitchState(decoder, &kH2StatePriorityBlock);
  }
  return H2SwitchState(decoder, kH2FrameRules[decoder->frame_in_progress.type].state);
}

// Decodes the 9-byte frame header and applies the checks that hold for whole frames, so the
// payload states can rely on a permitted stream ID, a bounded length and the right place in a
// header block. These reads cannot run short, as the state is run with at least 9 bytes.
zyl_h2_error_pair H2StatePrefix(zyl_h2_decoder* decoder, zyl_byte_cursor* input) {
  uint32_t payload_len = 0;
  uint8_t raw_type = 0;
  uint8_t flags = 0;
  uint32_t stream_id = 0;
  zyl_byte_cursor_read_be24(input, &payload_len);
  zyl_byte_cursor_read_u8(input, &raw_type);
  zyl_byte_cursor_read_u8(input, &flags);
  zyl_byte_cursor_read_be32(input, &stream_id);

  auto& frame = decoder->frame_in_progress;
  // Folding unlisted types into one value keeps the table index in range; such a frame is skipped
  // later by H2StateFrameUnknown.
  frame.type = raw_type > ZYL_H2_FRAME_T_CONTINUATION ? ZYL_H2_FRAME_T_UNKNOWN
                                                      : static_cast<zyl_h2_frame_type>(raw_type);
  const H2FrameRule& rule = kH2FrameRules[frame.type];
  flags &= rule.flags_kept;
  // ACK and END_STREAM are the same bit, 0x1, in HTTP/2, so flags_ack and flags_end_stream come
  // out equal where the mask keeps that bit. Read each one just for the frame types that define
  // it.
  frame.flags_ack = (flags & ZYL_H2_FRAME_F_ACK) != 0;
  frame.flags_end_stream = (flags & ZYL_H2_FRAME_F_END_STREAM) != 0;
  frame.flags_end_headers = (flags & ZYL_H2_FRAME_F_END_HEADERS) != 0;
  frame.has_priority_block =
      (flags & ZYL_H2_FRAME_F_PRIORITY) != 0 || frame.type == ZYL_H2_FRAME_T_PRIORITY;
  frame.payload_len = payload_len;
  frame.padding_len = 0;

  // Applies to the first frame from either peer, and on a server comes after the preface string. A
  // SETTINGS ACK does not count, since it carries no settings.
  if (!decoder->connection_preface_complete) {
    if (frame.type != ZYL_H2_FRAME_T_SETTINGS || frame.flags_ack) {
      return H2Violation(decoder, "First frame must be SETTINGS", ZYL_HTTP2_ERR_PROTOCOL_ERROR);
    }
    ZYL_H2_DECODER_LOG(TRACE, decoder, "Connection preface satisfied.");
    decoder->connection_preface_complete = true;
  }
  // The top bit is reserved and ignored: an ID field of 0x80000001 means stream 1. Masking has to
  // precede the zero tests below, or 0x80000000 would pass as a non-zero stream.
  frame.stream_id = stream_id & ZYL_H2_STREAM_ID_MAX;
  if (rule.stream_rule == H2FrameRule::kStreamZero && frame.stream_id != 0) {
    ZYL_H2_DECODER_LOGF(ERROR, decoder, "Stream ID for %s frame must be 0.", H2FrameName(decoder));
    return zyl_h2_error_pair_from_http2_code(ZYL_HTTP2_ERR_PROTOCOL_ERROR);
  }
  if (rule.stream_rule == H2FrameRule::kStreamNonZero && frame.stream_id == 0) {
    ZYL_H2_DECODER_LOGF(ERROR, decoder, "Stream ID for %s frame cannot be 0.",
                        H2FrameName(decoder));
    return zyl_h2_error_pair_from_http2_code(ZYL_HTTP2_ERR_PROTOCOL_ERROR);
  }
  // An ID of 0 stands for no open block. A stray CONTINUATION then fails the comparison below,
  // because its own ID was just checked to be non-zero. While a block is open, any other frame is
  // refused, even one of unknown type or on another stream.
  const uint32_t open_block = decoder->header_block_in_progress.stream_id;
  if (frame.type == ZYL_H2_FRAME_T_CONTINUATION) {
    if (frame.stream_id != open_block) {
      return H2Violation(decoder, "Unexpected CONTINUATION frame.", ZYL_HTTP2_ERR_PROTOCOL_ERROR);
    }
  } else if (open_block != 0) {
    return H2Violation(decoder, "Expected CONTINUATION frame.", ZYL_HTTP2_ERR_PROTOCOL_ERROR);
  }
  // The length field has 24 bits and can announce up to 16777215 bytes. Checking it here also
  // bounds the buffer that H2StateFrameGoaway allocates from payload_len.
  if (frame.payload_len > decoder->setting_max_frame_size) {
    ZYL_H2_DECODER_LOGF(ERROR, decoder,
                        "Decoder's max frame size is %u, but frame of size %u was received.",
                        decoder->setting_max_frame_size, frame.payload_len);
    return zyl_h2_error_pair_from_http2_code(ZYL_HTTP2_ERR_FRAME_SIZE_ERROR);
  }
  ZYL_H2_DECODER_LOGF(TRACE, decoder,
                      "Done decoding frame prefix (type=%s stream-id=%u payload-len=%u), moving "
                      "on to payload",
                      H2FrameName(decoder), frame.stream_id, frame.payload_len);
  // Padded DATA leaves on_data_begin to H2StatePaddingLen, because the callback also reports the
  // amount of padding and that is not known yet.
  if (flags & ZYL_H2_FRAME_F_PADDED) return H2SwitchState(decoder, &kH2StatePaddingLen);
  if (frame.type == ZYL_H2_FRAME_T_DATA) {
    ZYL_H2_DECODER_CALL_VTABLE(decoder, on_data_begin, frame.stream_id, frame.payload_len, 0,
                               frame.flags_end_stream, decoder->userdata);
  }
  return H2EnterPayload(decoder);
}

// Splits the payload into content and padding. With a payload of 10 and a pad length of 4,
// total_padding is 5, on_data_begin gets 10 and 5, and payload_len becomes 5 for the content,
// while padding_len keeps the 4 trailing bytes.
zyl_h2_error_pair H2StatePaddingLen(zyl_h2_decoder* decoder, zyl_byte_cursor* input) {
  auto& frame = decoder->frame_in_progress;
  uint8_t padding_len = 0;
  zyl_byte_cursor_read_u8(input, &padding_len);
  // Counts the pad length byte itself. The sum is widened first, as 255 + 1 would wrap to 0 in 8
  // bits.
  const uint32_t total_padding = static_cast<uint32_t>(padding_len) + 1;
  if (frame.payload_len < total_padding) {
    return H2Violation(decoder, "Padding length exceeds payload length",
                       ZYL_HTTP2_ERR_PROTOCOL_ERROR);
  }
  // Must run before payload_len is reduced: the callback gets the full payload size including
  // padding, which is the amount HTTP/2 flow control counts.
  if (frame.type == ZYL_H2_FRAME_T_DATA) {
    ZYL_H2_DECODER_CALL_VTABLE(decoder, on_data_begin, frame.stream_id, frame.payload_len,
                               total_padding, frame.flags_end_stream, decoder->userdata);
  }
  frame.padding_len = padding_len;
  frame.payload_len -= total_padding;
  ZYL_H2_DECODER_LOGF(TRACE, decoder, "Padding length of frame: %u",
                      static_cast<unsigned>(padding_len));
  return H2EnterPayload(decoder);
}

// Also the common exit for unpadded DATA and header frames: with padding_len 0 it skips nothing
// and finishes the frame at once, even on empty input.
zyl_h2_error_pair H2StatePadding(zyl_h2_decoder* decoder, zyl_byte_cursor* input) {
  auto& frame = decoder->frame_in_progress;
  const size_t skip = input->len < frame.padding_len ? input->len : frame.padding_len;
  zyl_byte_cursor_advance(input, skip);
  // The narrowing loses nothing, since skip is at most padding_len and so at most 255.
  frame.padding_len = static_cast<uint8_t>(frame.padding_len - skip);
  if (frame.padding_len == 0) return H2FinishFrame(decoder);
  return zyl_h2_error_pair_success();
}

zyl_h2_error_pair H2StatePriorityBlock(zyl_h2_decoder* decoder, zyl_byte_cursor* input) {
  zyl_byte_cursor_advance(input, kH2PriorityBlockSize);  // priorities are not followed
  decoder->frame_in_progress.payload_len -= kH2PriorityBlockSize;
  // Leads to H2StateFrameHeaders or H2StateFramePriority. For HEADERS, what remains in payload_len
  // is the header block fragment.
  return H2SwitchState(decoder, kH2FrameRules[decoder->frame_in_progress.type].state);
}

// Passes data on as it arrives, without gathering the frame. If 10 bytes are due and 4 are at
// hand, on_data_i gets 4, payload_len drops to 6 and the state stays put for the next call.
zyl_h2_error_pair H2StateFrameData(zyl_h2_decoder* decoder, zyl_byte_cursor* input) {
  auto& frame = decoder->frame_in_progress;
  const size_t take = input->len < frame.payload_len ? input->len : frame.payload_len;
  const zyl_byte_cursor data = zyl_byte_cursor_advance(input, take);
  frame.payload_len -= static_cast<uint32_t>(take);
  // An empty DATA frame, or a call with no input left, produces no on_data_i. The empty frame
  // still reaches on_data_end below.
  if (data.len > 0) {
    ZYL_H2_DECODER_CALL_VTABLE(decoder, on_data_i, frame.stream_id, data, decoder->userdata);
  }
  if (frame.payload_len > 0) return zyl_h2_error_pair_success();
  ZYL_H2_DECODER_CALL_VTABLE(decoder, on_data_end, frame.stream_id, decoder->userdata);
  if (frame.flags_end_stream) {
    ZYL_H2_DECODER_CALL_VTABLE(decoder, on_end_stream, frame.stream_id, decoder->userdata);
  }
  return H2SwitchState(decoder, &kH2StatePadding);
}

// Starts a block that may span several frames. The stream ID stored here is what makes
// H2StatePrefix demand CONTINUATION frames until the block is reset.
void H2OpenHeaderBlock(zyl_h2_decoder* decoder, bool is_push_promise) {
  auto& block = decoder->header_block_in_progress;
  block.stream_id = decoder->frame_in_progress.stream_id;
  block.is_push_promise = is_push_promise;
  // END_STREAM is remembered now because CONTINUATION frames do not carry it, yet the stream's end
  // may be reported only after the last of them.
  block.ends_stream = !is_push_promise && decoder->frame_in_progress.flags_end_stream;
  zyl_hpack_decoder_begin_header_block(&decoder->hpack);
}

zyl_h2_error_pair H2StateFrameHeaders(zyl_h2_decoder* decoder, zyl_byte_cursor*) {
  H2OpenHeaderBlock(decoder, false);
  ZYL_H2_DECODER_CALL_VTABLE(decoder, on_headers_begin, decoder->frame_in_progress.stream_id,
                             decoder->userdata);
  return H2SwitchState(decoder, &kH2StateHeaderBlockLoop);
}

// Works through the 4-byte promised stream ID; the rest of the payload is a header block fragment
// like that of HEADERS. The block belongs to the stream the frame came on, not to the promised
// one.
zyl_h2_error_pair H2StateFramePushPromise(zyl_h2_decoder* decoder, zyl_byte_cursor* input) {
  if (decoder->setting_enable_push == 0) {
    return H2Violation(decoder, "PUSH_PROMISE is invalid, the seting for enable push is 0",
                       ZYL_HTTP2_ERR_PROTOCOL_ERROR);
  }
  uint32_t promised = 0;
  zyl_byte_cursor_read_be32(input, &promised);
  decoder->frame_in_progress.payload_len -= 4;
  promised &= ZYL_H2_STREAM_ID_MAX;
  // Pushed streams are started by the server, and HTTP/2 gives servers even IDs; 0 is the
  // connection itself. So 2 is accepted, while 3 and 0 are refused.
  if (promised == 0 || promised % 2 == 1) {
    ZYL_H2_DECODER_LOGF(ERROR, decoder, "PUSH_PROMISE is promising invalid stream ID %u", promised);
    return zyl_h2_error_pair_from_http2_code(ZYL_HTTP2_ERR_PROTOCOL_ERROR);
  }
  if (decoder->is_server) {
    return H2Violation(decoder, "Server cannot receive PUSH_PROMISE frames",
                       ZYL_HTTP2_ERR_PROTOCOL_ERROR);
  }
  H2OpenHeaderBlock(decoder, true);
  ZYL_H2_DECODER_CALL_VTABLE(decoder, on_push_promise_begin, decoder->frame_in_progress.stream_id,
                             promised, decoder->userdata);
  return H2SwitchState(decoder, &kH2StateHeaderBlockLoop);
}

// Does not open a block: the stored block and the HPACK decoder continue where the last frame left
// off, possibly in the middle of an entry.
zyl_h2_error_pair H2StateFrameContinuation(zyl_h2_decoder* decoder, zyl_byte_cursor*) {
  return H2SwitchState(decoder, &kH2StateHeaderBlockLoop);
}

// Runs between entries and decides what follows: another entry, the end of the block, or the end
// of this fragment. It reads no input, so a block whose last byte has just arrived is completed in
// the same call.
zyl_h2_error_pair H2StateHeaderBlockLoop(zyl_h2_decoder* decoder, zyl_byte_cursor*) {
  auto& frame = decoder->frame_in_progress;
  if (frame.payload_len > 0) {
    ZYL_H2_DECODER_LOGF(TRACE, decoder, "Decoding header-block entry, %u bytes remaining in payload",
                        frame.payload_len);
    return H2SwitchState(decoder, &kH2StateHeaderBlockEntry);
  }
  if (frame.flags_end_headers) {
    auto& block = decoder->header_block_in_progress;
    // Pseudo-headers and cookies are dealt with before the end callback, so that callback comes
    // last for the block's headers and carries the final malformed flag and block type.
    zyl_h2_error_pair result = H2ProcessPseudoHeaders(decoder);
    if (zyl_h2_error_pair_is_failure(result)) return result;
    result = H2DeliverCookies(decoder);
    if (zyl_h2_error_pair_is_failure(result)) return result;
    ZYL_H2_DECODER_LOGF(TRACE, decoder, "Done decoding header-block, malformed=%d",
                        block.malformed ? 1 : 0);
    if (block.is_push_promise) {
      ZYL_H2_DECODER_CALL_VTABLE(decoder, on_push_promise_end, block.stream_id, block.malformed,
                                 decoder->userdata);
    } else {
      ZYL_H2_DECODER_CALL_VTABLE(decoder, on_headers_end, block.stream_id, block.malformed,
                                 block.block_type, decoder->userdata);
    }
    if (block.ends_stream) {
      ZYL_H2_DECODER_CALL_VTABLE(decoder, on_end_stream, block.stream_id, decoder->userdata);
    }
    // Has to follow the callbacks, which still read the block's fields. After it the prefix state
    // accepts frames other than CONTINUATION again.
    H2ResetHeaderBlock(decoder);
  } else {
    ZYL_H2_DECODER_LOG(TRACE, decoder,
                       "Done decoding header-block fragment, expecting CONTINUATION frames");
  }
  return H2SwitchState(decoder, &kH2StatePadding);
}

// Feeds the HPACK decoder at most the rest of this frame's fragment, so it cannot run into padding
// or the next frame. The state repeats until an entry is complete or the fragment is used up.
zyl_h2_error_pair H2StateHeaderBlockEntry(zyl_h2_decoder* decoder, zyl_byte_cursor* input) {
  auto& frame = decoder->frame_in_progress;
  const size_t offered = input->len < frame.payload_len ? input->len : frame.payload_len;
  zyl_byte_cursor fragment = zyl_byte_cursor_advance(input, offered);
  const size_t before = fragment.len;
  zyl_hpack_decode_result result;
  if (zyl_hpack_decode(&decoder->hpack, &fragment, &result) != 0) {
    const int error = zyl_last_error();
    ZYL_H2_DECODER_LOGF(ERROR, decoder, "Error decoding header-block fragment: %s",
                        zyl_error_name(error));
    // Running out of memory is a local failure and stays a runtime error. Other failures mean the
    // peer's compression state can no longer be followed, which HTTP/2 treats as a connection
    // error.
    if (error == ZYL_ERROR_OOM) return zyl_h2_error_pair_from_runtime_error(error);
    return zyl_h2_error_pair_from_http2_code(ZYL_HTTP2_ERR_COMPRESSION_ERROR);
  }
  // The HPACK decoder stops after one entry: what it left goes back to the input.
  const size_t consumed = before - fragment.len;
  // Stepping back works because fragment is the tail of the bytes just taken, directly before
  // input->ptr. If 40 bytes were offered and the entry used 12, the pointer moves back 28 and
  // payload_len falls by 12.
  input->ptr -= fragment.len;
  input->len += fragment.len;
  frame.payload_len -= static_cast<uint32_t>(consumed);
  // Tested after each decoding step, including those that leave an entry incomplete, so a long
  // string arriving in small pieces is stopped while it is still growing.
  if (decoder->hpack.working_buffer.len > ZYL_H2_DECODER_MAX_HEADER_BLOCK_SIZE) {
    ZYL_H2_DECODER_LOGF(ERROR, decoder, "Header-block entry exceeds the limit of %u bytes",
                        ZYL_H2_DECODER_MAX_HEADER_BLOCK_SIZE);
    return zyl_h2_error_pair_from_http2_code(ZYL_HTTP2_ERR_ENHANCE_YOUR_CALM);
  }
  switch (result.type) {
    case ZYL_HPACK_DECODE_ONGOING:
      // Returning without a state change ends the loop in zyl_h2_decoder_decode; the next call
      // resumes the same entry.
      if (frame.payload_len > 0) {
        ZYL_H2_DECODER_LOG(TRACE, decoder, "Header-block entry partially decoded, waiting for more data.");
        return zyl_h2_error_pair_success();
      }
      // With END_HEADERS set no CONTINUATION can follow, so the entry could never be completed.
      // Without it, the partial entry waits in the HPACK decoder for the next frame.
      if (frame.flags_end_headers) {
        return H2Violation(decoder, "Compression error: incomplete entry at end of header-block",
                           ZYL_HTTP2_ERR_COMPRESSION_ERROR);
      }
      ZYL_H2_DECODER_LOG(TRACE, decoder,
                         "Header-block entry partially decoded, resumes in CONTINUATION frame");
      break;
    case ZYL_HPACK_DECODE_HEADER_FIELD: {
      const zyl_http_header& field = result.data.header_field;
      // The log gets the name and the length of such a field but not its value, so that secrets do
      // not end up in trace output.
      if (zyl_http_header_is_secret(field.name)) {
        ZYL_H2_DECODER_LOGF(TRACE, decoder, "Decoded header field: \"%.*s: (%zu bytes, not shown)\"",
                            static_cast<int>(field.name.len),
                            reinterpret_cast<const char*>(field.name.ptr), field.value.len);
      } else {
        ZYL_H2_DECODER_LOGF(TRACE, decoder, "Decoded header field: \"%.*s: %.*s\"",
                            static_cast<int>(field.name.len),
                            reinterpret_cast<const char*>(field.name.ptr),
                            static_cast<int>(field.value.len),
                            reinterpret_cast<const char*>(field.value.ptr));
      }
      const zyl_h2_error_pair processed = H2ProcessHeaderField(decoder, &field);
      if (zyl_h2_error_pair_is_failure(processed)) return processed;
      break;
    }
    // Yields no header field, so there is nothing to pass on; the loop state looks for the next
    // entry.
    case ZYL_HPACK_DECODE_TABLE_SIZE_UPDATE:
      break;
  }
  return H2SwitchState(decoder, &kH2StateHeaderBlockLoop);
}

// The 5 bytes were already consumed by H2StatePriorityBlock, so a longer PRIORITY frame fails in
// H2FinishFrame.
zyl_h2_error_pair H2StateFramePriority(zyl_h2_decoder* decoder, zyl_byte_cursor*) {
  return H2FinishFrame(decoder);
}

zyl_h2_error_pair H2StateFrameRstStream(zyl_h2_decoder* decoder, zyl_byte_cursor* input) {
  uint32_t error_code = 0;
  zyl_byte_cursor_read_be32(input, &error_code);
  decoder->frame_in_progress.payload_len -= 4;
  ZYL_H2_DECODER_CALL_VTABLE(decoder, on_rst_stream, decoder->frame_in_progress.stream_id,
                             error_code, decoder->userdata);
  return H2FinishFrame(decoder);
}

// Checks the total length up front, so the loop can count down in steps of 6 and reach exactly 0.
// A payload of 12 gives two settings, 0 gives an empty list, and 8 is refused.
zyl_h2_error_pair H2StateFrameSettingsBegin(zyl_h2_decoder* decoder, zyl_byte_cursor*) {
  const auto& frame = decoder->frame_in_progress;
  if (frame.flags_ack) {
    if (frame.payload_len != 0) {
      ZYL_H2_DECODER_LOGF(ERROR, decoder, "SETTINGS ACK frame received, but it has non-0 payload length %u",
                          frame.payload_len);
      return zyl_h2_error_pair_from_http2_code(ZYL_HTTP2_ERR_FRAME_SIZE_ERROR);
    }
    ZYL_H2_DECODER_CALL_VTABLE(decoder, on_settings_ack, decoder->userdata);
    return H2FinishFrame(decoder);
  }
  if (frame.payload_len % 6 != 0) {
    ZYL_H2_DECODER_LOGF(ERROR, decoder,
                        "Settings frame payload length is %u, but it must be divisible by %u",
                        frame.payload_len, 6u);
    return zyl_h2_error_pair_from_http2_code(ZYL_HTTP2_ERR_FRAME_SIZE_ERROR);
  }
  return H2SwitchState(decoder, &kH2StateFrameSettingsLoop);
}

// Settings are collected first and reported together, so an invalid value late in the frame means
// that none of them reaches on_settings. Repeated IDs stay in the list in the order received.
zyl_h2_error_pair H2StateFrameSettingsLoop(zyl_h2_decoder* decoder, zyl_byte_cursor*) {
  if (decoder->frame_in_progress.payload_len > 0) {
    return H2SwitchState(decoder, &kH2StateFrameSettingsI);
  }
  auto& list = decoder->settings_buffer_list;
  ZYL_H2_DECODER_CALL_VTABLE(decoder, on_settings,
                             static_cast<const zyl_http2_setting*>(list.data),
                             zyl_array_list_length(&list), decoder->userdata);
  // The storage is kept and overwritten by the next SETTINGS frame, so the pointer given to
  // on_settings must not be held after the callback.
  list.length = 0;
  return H2FinishFrame(decoder);
}

zyl_h2_error_pair H2StateFrameSettingsI(zyl_h2_decoder* decoder, zyl_byte_cursor* input) {
  uint16_t id = 0;
  uint32_t value = 0;
  zyl_byte_cursor_read_be16(input, &id);
  zyl_byte_cursor_read_be32(input, &value);
  decoder->frame_in_progress.payload_len -= 6;
  // Unknown IDs are skipped without an error, as HTTP/2 requires. The range test also guards the
  // index into zyl_h2_settings_bounds.
  if (id >= ZYL_HTTP2_SETTINGS_BEGIN_RANGE && id < ZYL_HTTP2_SETTINGS_END_RANGE) {
    if (value < zyl_h2_settings_bounds[id][0] || value > zyl_h2_settings_bounds[id][1]) {
      ZYL_H2_DECODER_LOGF(ERROR, decoder, "A value of SETTING frame is invalid, id: %hu, value: %u",
                          id, value);
      // HTTP/2 assigns a window size out of range its own error code, unlike other bad values.
      return zyl_h2_error_pair_from_http2_code(id == ZYL_HTTP2_SETTINGS_INITIAL_WINDOW_SIZE
                                                   ? ZYL_HTTP2_ERR_FLOW_CONTROL_ERROR
                                                   : ZYL_HTTP2_ERR_PROTOCOL_ERROR);
    }
    const zyl_http2_setting setting = {id, value};
    if (zyl_array_list_push_back(&decoder->settings_buffer_list, &setting) != 0) {
      ZYL_H2_DECODER_LOGF(ERROR, decoder, "Writing setting to buffer failed, %s",
                          zyl_error_name(zyl_last_error()));
      return zyl_h2_error_pair_from_last_error();
    }
  }
  return H2SwitchState(decoder, &kH2StateFrameSettingsLoop);
}

zyl_h2_error_pair H2StateFramePing(zyl_h2_decoder* decoder, zyl_byte_cursor* input) {
  // Lives on the stack, so a callback that needs the 8 bytes later, for instance to send the
  // reply, has to copy them.
  uint8_t opaque[8];
  zyl_byte_cursor_read(input, opaque, sizeof(opaque));
  decoder->frame_in_progress.payload_len -= 8;
  if (decoder->frame_in_progress.flags_ack) {
    ZYL_H2_DECODER_CALL_VTABLE(decoder, on_ping_ack, opaque, decoder->userdata);
  } else {
    ZYL_H2_DECODER_CALL_VTABLE(decoder, on_ping, opaque, decoder->userdata);
  }
  return H2FinishFrame(decoder);
}

// Reads the fixed part, then sizes the debug buffer to exactly what is left. The writes in
// H2StateFrameGoawayDebugData therefore always fit, however the input is split.
zyl_h2_error_pair H2StateFrameGoaway(zyl_h2_decoder* decoder, zyl_byte_cursor* input) {
  auto& goaway = decoder->goaway_in_progress;
  zyl_byte_cursor_read_be32(input, &goaway.last_stream);
  zyl_byte_cursor_read_be32(input, &goaway.error_code);
  goaway.last_stream &= ZYL_H2_STREAM_ID_MAX;
  decoder->frame_in_progress.payload_len -= 8;
  // Leaves an empty buffer, so that a GOAWAY without debug data reports an empty cursor.
  zyl_byte_buf_clean_up(&goaway.debug_data);
  if (decoder->frame_in_progress.payload_len > 0 &&
      zyl_byte_buf_init(&goaway.debug_data, decoder->alloc,
                        decoder->frame_in_progress.payload_len) != 0) {
    return zyl_h2_error_pair_from_last_error();
  }
  return H2SwitchState(decoder, &kH2StateFrameGoawayDebugData);
}

// Gathers the debug data so that on_goaway is called once with all of it. With no debug data it
// runs straight through to the callback.
zyl_h2_error_pair H2StateFrameGoawayDebugData(zyl_h2_decoder* decoder, zyl_byte_cursor* input) {
  auto& frame = decoder->frame_in_progress;
  auto& goaway = decoder->goaway_in_progress;
  const size_t take = input->len < frame.payload_len ? input->len : frame.payload_len;
  zyl_byte_buf_write_from_whole_cursor(&goaway.debug_data, zyl_byte_cursor_advance(input, take));
  frame.payload_len -= static_cast<uint32_t>(take);
  if (frame.payload_len > 0) return zyl_h2_error_pair_success();
  ZYL_H2_DECODER_CALL_VTABLE(decoder, on_goaway, goaway.last_stream, goaway.error_code,
                             zyl_byte_cursor_from_buf(&goaway.debug_data), decoder->userdata);
  // Frees the bytes on_goaway was pointed at; a callback that wants to keep them must copy them.
  zyl_byte_buf_clean_up(&goaway.debug_data);
  return H2FinishFrame(decoder);
}

zyl_h2_error_pair H2StateFrameWindowUpdate(zyl_h2_decoder* decoder, zyl_byte_cursor* input) {
  uint32_t increment = 0;
  zyl_byte_cursor_read_be32(input, &increment);
  // Drops the reserved top bit, which is not part of the increment.
  increment &= ZYL_H2_WINDOW_UPDATE_MAX;
  decoder->frame_in_progress.payload_len -= 4;
  ZYL_H2_DECODER_CALL_VTABLE(decoder, on_window_update, decoder->frame_in_progress.stream_id,
                             increment, decoder->userdata);
  return H2FinishFrame(decoder);
}

// Skips the payload without a callback, as HTTP/2 asks of receivers that meet an unknown frame
// type.
zyl_h2_error_pair H2StateFrameUnknown(zyl_h2_decoder* decoder, zyl_byte_cursor* input) {
  auto& frame = decoder->frame_in_progress;
  const size_t skip = input->len < frame.payload_len ? input->len : frame.payload_len;
  zyl_byte_cursor_advance(input, skip);
  frame.payload_len -= static_cast<uint32_t>(skip);
  if (frame.payload_len == 0) return H2FinishFrame(decoder);
  return zyl_h2_error_pair_success();
}

// Compares the preface piece by piece, using up the expected text as it goes. If 10 bytes arrive
// first, 14 of the 24 remain expected; a wrong byte is reported as soon as its piece is read.
// Bytes after the preface stay in the input for the prefix state.
zyl_h2_error_pair H2StateConnectionPreface(zyl_h2_decoder* decoder, zyl_byte_cursor* input) {
  auto& expected = decoder->connection_preface_cursor;
  const size_t take = input->len < expected.len ? input->len : expected.len;
  const zyl_byte_cursor got = zyl_byte_cursor_advance(input, take);
  const zyl_byte_cursor want = zyl_byte_cursor_advance(&expected, take);
  if (!zyl_byte_cursor_eq(&got, &want)) {
    return H2Violation(decoder, "Client connection preface is invalid",
                       ZYL_HTTP2_ERR_PROTOCOL_ERROR);
  }
  // No frame is open yet, so payload_len is 0 and this amounts to a plain move to the prefix
  // state.
  if (expected.len == 0) return H2FinishFrame(decoder);
  return zyl_h2_error_pair_success();
}

}  // namespace

extern "C" {

// Returns null if an allocation fails. The decoder starts at the preface string for a server, or
// at the first frame header for a client or when the preface is skipped.
zyl_h2_decoder* zyl_h2_decoder_create(const zyl_h2_decoder_params* params) {
  zyl_h2_decoder* decoder = nullptr;
  void* scratch = nullptr;
  // Decoder and scratch share one allocation, which is why zyl_h2_decoder_destroy has no separate
  // release for the scratch.
  if (zyl_mem_acquire_many(params->alloc, 2, &decoder, sizeof(zyl_h2_decoder), &scratch,
                           kH2ScratchSize) == nullptr) {
    return nullptr;
  }
  *decoder = zyl_h2_decoder{};
  decoder->alloc = params->alloc;
  decoder->logging_id = params->logging_id;
  decoder->vtable = params->vtable;
  decoder->userdata = params->userdata;
  decoder->is_server = params->is_server;
  // Skipping the preface also waives the rule that the first frame must be SETTINGS.
  decoder->connection_preface_complete = params->skip_connection_preface;
  decoder->scratch = zyl_byte_buf_from_empty_array(scratch, kH2ScratchSize);
  // The HTTP/2 defaults, in force until the setters below are called.
  decoder->setting_enable_push = 1;
  decoder->setting_max_frame_size = ZYL_H2_MAX_FRAME_SIZE_INITIAL;
  if (params->is_server && !params->skip_connection_preface) {
    decoder->state = &kH2StateConnectionPreface;
    // The - 1 leaves out the terminating NUL, which is not sent; the expected text is 24 bytes
    // long.
    decoder->connection_preface_cursor =
        zyl_byte_cursor_from_array(kH2DecoderClientPreface, sizeof(kH2DecoderClientPreface) - 1);
  } else {
    decoder->state = &kH2StatePrefix;
  }
  // Comes before the steps that can fail, because their error path runs the full destroy, which
  // cleans up the HPACK decoder too.
  zyl_hpack_decoder_init(&decoder->hpack, params->alloc, decoder);
  if (zyl_array_list_init_dynamic(&decoder->settings_buffer_list, params->alloc, 0,
                                  sizeof(zyl_http2_setting)) != 0 ||
      zyl_byte_buf_init(&decoder->header_block_in_progress.cookies, params->alloc,
                        kH2CookieRoom) != 0) {
    zyl_h2_decoder_destroy(decoder);
    return nullptr;
  }
  return decoder;
}

// Accepts null, and also a decoder that zyl_h2_decoder_create could not finish. The decoder's own
// memory goes last, as the steps before it still use its members.
void zyl_h2_decoder_destroy(zyl_h2_decoder* decoder) {
  if (decoder == nullptr) return;
  zyl_array_list_clean_up(&decoder->settings_buffer_list);
  zyl_hpack_decoder_clean_up(&decoder->hpack);
  H2ResetHeaderBlock(decoder);
  zyl_byte_buf_clean_up(&decoder->header_block_in_progress.cookies);
  zyl_byte_buf_clean_up(&decoder->goaway_in_progress.debug_data);
  zyl_mem_release(decoder->alloc, decoder);
}

// Consumes input by advancing data and returns success when it runs out, wherever in a frame that
// happens. Callbacks run inside this call.
zyl_h2_error_pair zyl_h2_decoder_decode(zyl_h2_decoder* decoder, zyl_byte_cursor* data) {
  if (decoder->has_errored) {
    ZYL_H2_DECODER_LOG(ERROR, decoder, "Decoder cannot be used again after an error");
    return zyl_h2_error_pair_from_runtime_error(ZYL_ERROR_INVALID_STATE);
  }
  // Goes on while states change, not while input remains. That lets states which need no bytes
  // finish a frame after its last byte: a SETTINGS ACK is reported as soon as its 9-byte header is
  // complete.
  do {
    decoder->state_changed = false;
    const H2DecoderState* state = decoder->state;
    const uint32_t needed = state->bytes_required;
    zyl_h2_error_pair result;
    // Once a field has begun in the scratch it must be finished there, even if plenty of input
    // follows. A frame header split 4 + 5 stores 4 bytes in the first call; the second has missing
    // = 5, takes just those and runs the state on the joined 9.
    if (decoder->scratch.len > 0 || data->len < needed) {
      const size_t missing = needed - decoder->scratch.len;
      const size_t take = data->len < missing ? data->len : missing;
      zyl_byte_buf_write_from_whole_cursor(&decoder->scratch, zyl_byte_cursor_advance(data, take));
      if (decoder->scratch.len < needed) {
        ZYL_H2_DECODER_LOGF(TRACE, decoder,
                            "State '%s' requires %u bytes, but only %zu available, trying again "
                            "later",
                            state->name, needed, decoder->scratch.len);
        return zyl_h2_error_pair_success();
      }
      ZYL_H2_DECODER_LOGF(TRACE, decoder, "Running state '%s' (using scratch)", state->name);
      zyl_byte_cursor scratch = zyl_byte_cursor_from_buf(&decoder->scratch);
      // A state run on the scratch sees exactly the bytes it asked for and nothing beyond them, so
      // states with a larger fixed size must use them all and move on.
      result = state->fn(decoder, &scratch);
    } else {
      ZYL_H2_DECODER_LOGF(TRACE, decoder, "Running state '%s' with %zu bytes available",
                          state->name, data->len);
      result = state->fn(decoder, data);
    }
    if (zyl_h2_error_pair_is_failure(result)) {
      // The position within the stream is lost after a failure, so later calls are refused at the
      // top instead of reading from the wrong place.
      decoder->has_errored = true;
      return result;
    }
  } while (decoder->state_changed);
  return zyl_h2_error_pair_success();
}

void zyl_h2_decoder_set_header_table_size(zyl_h2_decoder* decoder, uint32_t data) {
  // Stored for the HPACK decoder alone; none of the frame states reads it.
  decoder->hpack.dynamic_table_protocol_max_size_setting = data;
}

void zyl_h2_decoder_set_enable_push(zyl_h2_decoder* decoder, uint32_t data) {
  // Consulted when a PUSH_PROMISE payload is reached; 0 turns such a frame into a protocol error.
  decoder->setting_enable_push = data;
}

void zyl_h2_decoder_set_max_frame_size(zyl_h2_decoder* decoder, uint32_t data) {
  // Applies from the next frame header on. A frame whose header has already been decoded is not
  // checked again.
  decoder->setting_max_frame_size = data;
}

}  // extern "C"
