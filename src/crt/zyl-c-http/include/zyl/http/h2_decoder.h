#pragma once
// The incoming half of the HTTP/2 frame layer: a resumable decoder that turns the bytes a
// connection reads into calls of its callbacks, whatever the split of the input. It checks the
// frame layer (preface, lengths, stream ids, padding, settings values, CONTINUATION order),
// decompresses header blocks and checks their fields against the HTTP/2 message rules. Every
// violation comes back as an error pair; after one the decoder must not be called again.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>
#include <zyl/http/h2_frames.h>
#include <zyl/http/request_response.h>

struct zyl_allocator;
struct zyl_h2_decoder;

// The most one header block may make the decoder hold (its decoded fields counted as their
// name, value and 32 octets each, and the literal being decoded); past it the connection fails
// with ENHANCE_YOUR_CALM.
#define ZYL_H2_DECODER_MAX_HEADER_BLOCK_SIZE (256u * 1024u)

// Each may be null. Every one gets the user data last and returns a pair: a failure stops the
// decoding with it.
struct zyl_h2_decoder_callbacks {
  struct zyl_h2_error_pair (*on_headers_begin)(uint32_t stream_id, void* userdata);
  struct zyl_h2_error_pair (*on_headers_i)(uint32_t stream_id, const struct zyl_http_header* header,
                                           enum zyl_http_header_name name_enum,
                                           enum zyl_http_header_block block_type, void* userdata);
  struct zyl_h2_error_pair (*on_headers_end)(uint32_t stream_id, bool malformed,
                                             enum zyl_http_header_block block_type,
                                             void* userdata);
  struct zyl_h2_error_pair (*on_push_promise_begin)(uint32_t stream_id, uint32_t promised_stream_id,
                                                    void* userdata);
  struct zyl_h2_error_pair (*on_push_promise_i)(uint32_t stream_id,
                                                const struct zyl_http_header* header,
                                                enum zyl_http_header_name name_enum,
                                                void* userdata);
  struct zyl_h2_error_pair (*on_push_promise_end)(uint32_t stream_id, bool malformed,
                                                  void* userdata);
  struct zyl_h2_error_pair (*on_data_begin)(uint32_t stream_id, uint32_t payload_len,
                                            uint32_t total_padding_bytes, bool end_stream,
                                            void* userdata);
  struct zyl_h2_error_pair (*on_data_i)(uint32_t stream_id, struct zyl_byte_cursor data,
                                        void* userdata);
  struct zyl_h2_error_pair (*on_data_end)(uint32_t stream_id, void* userdata);
  struct zyl_h2_error_pair (*on_end_stream)(uint32_t stream_id, void* userdata);
  struct zyl_h2_error_pair (*on_rst_stream)(uint32_t stream_id, uint32_t error_code,
                                            void* userdata);
  struct zyl_h2_error_pair (*on_ping_ack)(uint8_t opaque_data[8], void* userdata);
  struct zyl_h2_error_pair (*on_ping)(uint8_t opaque_data[8], void* userdata);
  struct zyl_h2_error_pair (*on_settings_ack)(void* userdata);
  struct zyl_h2_error_pair (*on_settings)(const struct zyl_http2_setting* settings_array,
                                          size_t num_settings, void* userdata);
  struct zyl_h2_error_pair (*on_goaway)(uint32_t last_stream, uint32_t error_code,
                                        struct zyl_byte_cursor debug_data, void* userdata);
  struct zyl_h2_error_pair (*on_window_update)(uint32_t stream_id, uint32_t window_size_increment,
                                               void* userdata);
};

struct zyl_h2_decoder_params {
  struct zyl_allocator* alloc;
  const struct zyl_h2_decoder_callbacks* vtable;
  void* userdata;
  const void* logging_id;
  bool is_server;
  // A client expects SETTINGS first, a server the 24-byte preface and then SETTINGS; this skips
  // both checks.
  bool skip_connection_preface;
};

ZYL_EXTERN_C_BEGIN

struct zyl_h2_decoder* zyl_h2_decoder_create(const struct zyl_h2_decoder_params* params);
void zyl_h2_decoder_destroy(struct zyl_h2_decoder* decoder);
// Consumes the whole input or fails.
struct zyl_h2_error_pair zyl_h2_decoder_decode(struct zyl_h2_decoder* decoder,
                                               struct zyl_byte_cursor* data);

// Local settings, once the peer has acknowledged them.
void zyl_h2_decoder_set_header_table_size(struct zyl_h2_decoder* decoder, uint32_t data);
void zyl_h2_decoder_set_enable_push(struct zyl_h2_decoder* decoder, uint32_t data);
void zyl_h2_decoder_set_max_frame_size(struct zyl_h2_decoder* decoder, uint32_t data);

ZYL_EXTERN_C_END
