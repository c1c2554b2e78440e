#pragma once
// Inside the library: the HTTP/2 decoder's record, shared by the frame state machine and the
// header-block checks.

#include <zyl/common/array_list.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/logging.h>
#include <zyl/common/string.h>
#include <zyl/http/h2_decoder.h>
#include <zyl/http/hpack.h>

struct H2DecoderState;

enum H2PseudoHeader {
  kH2PseudoMethod = 0,
  kH2PseudoScheme,
  kH2PseudoAuthority,
  kH2PseudoPath,
  kH2PseudoStatus,
  kH2PseudoCount,
};

struct zyl_h2_decoder {
  zyl_allocator* alloc;
  const void* logging_id;
  zyl_hpack_decoder hpack;
  bool is_server;
  zyl_byte_buf scratch;  // the few fixed bytes of a state, when a read ends inside them
  const H2DecoderState* state;
  bool state_changed;
  bool connection_preface_complete;
  zyl_byte_cursor connection_preface_cursor;  // preface bytes still to match (server)
  bool has_errored;

  struct {
    zyl_h2_frame_type type;
    uint32_t stream_id;
    uint32_t payload_len;  // left
    uint8_t padding_len;   // left
    bool flags_ack;
    bool flags_end_stream;
    bool flags_end_headers;
    bool has_priority_block;
  } frame_in_progress;

  struct {
    uint32_t last_stream;
    uint32_t error_code;
    zyl_byte_buf debug_data;
  } goaway_in_progress;

  struct {
    uint32_t stream_id;  // 0: no block open
    zyl_http_header_block block_type;
    zyl_string* pseudoheader_values[kH2PseudoCount];
    zyl_http_header_compression pseudoheader_compression[kH2PseudoCount];
    bool pseudoheaders_done;
    bool is_push_promise;
    bool ends_stream;
    bool malformed;
    bool body_headers_forbidden;
    zyl_http_header_compression cookie_header_compression_type;
    zyl_byte_buf cookies;
    size_t decoded_size;  // what the block's fields add up to, against the bound
  } header_block_in_progress;

  uint32_t setting_enable_push;
  uint32_t setting_max_frame_size;
  zyl_array_list settings_buffer_list;

  const zyl_h2_decoder_callbacks* vtable;
  void* userdata;
};

// Header-block checks (the block's fields after decompression).
zyl_h2_error_pair H2ProcessHeaderField(zyl_h2_decoder* decoder, const zyl_http_header* header);
zyl_h2_error_pair H2ProcessPseudoHeaders(zyl_h2_decoder* decoder);
zyl_h2_error_pair H2DeliverCookies(zyl_h2_decoder* decoder);
void H2ResetHeaderBlock(zyl_h2_decoder* decoder);

#define ZYL_H2_DECODER_LOGF(level, decoder, text, ...)                                      \
  ZYL_LOGF_##level(ZYL_LS_HTTP_DECODER, "id=%p " text, (decoder)->logging_id, __VA_ARGS__)
#define ZYL_H2_DECODER_LOG(level, decoder, text) ZYL_H2_DECODER_LOGF(level, decoder, "%s", text)

// Calls a callback when it is set, with the trace line before and the error line after a failure.
#define ZYL_H2_DECODER_CALL_VTABLE(decoder, fn, ...)                                           \
  do {                                                                                         \
    if ((decoder)->vtable->fn != nullptr) {                                                    \
      ZYL_H2_DECODER_LOG(TRACE, decoder, "Invoking callback " #fn);                            \
      const zyl_h2_error_pair callback_result_ = (decoder)->vtable->fn(__VA_ARGS__);           \
      if (zyl_h2_error_pair_is_failure(callback_result_)) {                                    \
        ZYL_H2_DECODER_LOGF(ERROR, decoder, "Error from callback " #fn ", %s->%s",             \
                            zyl_http2_error_code_name(zyl_h2_error_pair_http2_code(callback_result_)), \
                            zyl_error_name(zyl_h2_error_pair_runtime_code(callback_result_))); \
        return callback_result_;                                                               \
      }                                                                                        \
    }                                                                                          \
  } while (0)
