#pragma once
// The HTTP/2 frame layer's shared vocabulary (frame types, flags, error codes, settings, the
// error pair every step returns) and its outgoing half: frame records with their constructors
// and the frame encoder that writes them into a connection's output buffers, resuming wherever
// the room ran out. Everything runs on the connection's thread.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>
#include <zyl/common/linked_list.h>
#include <zyl/http/hpack.h>

struct zyl_allocator;
struct zyl_input_stream;
struct zyl_http_headers;

#define ZYL_H2_FRAME_PREFIX_SIZE 9
#define ZYL_H2_STREAM_ID_MAX 0x7FFFFFFFu
#define ZYL_H2_WINDOW_UPDATE_MAX 0x7FFFFFFFu
#define ZYL_H2_PAYLOAD_MAX 0xFFFFFFu
#define ZYL_H2_MAX_FRAME_SIZE_INITIAL 16384u
#define ZYL_H2_GOAWAY_DEBUG_DATA_MAX (16384u - 8u)
#define ZYL_H2_SETTINGS_ENTRIES_MAX 2730u

// Of a fixed type, so that any int a caller passes is a value of it (checked where it is read).
enum zyl_h2_frame_type : int {
  ZYL_H2_FRAME_T_DATA = 0x00,
  ZYL_H2_FRAME_T_HEADERS = 0x01,
  ZYL_H2_FRAME_T_PRIORITY = 0x02,
  ZYL_H2_FRAME_T_RST_STREAM = 0x03,
  ZYL_H2_FRAME_T_SETTINGS = 0x04,
  ZYL_H2_FRAME_T_PUSH_PROMISE = 0x05,
  ZYL_H2_FRAME_T_PING = 0x06,
  ZYL_H2_FRAME_T_GOAWAY = 0x07,
  ZYL_H2_FRAME_T_WINDOW_UPDATE = 0x08,
  ZYL_H2_FRAME_T_CONTINUATION = 0x09,
  ZYL_H2_FRAME_T_UNKNOWN = 0x0A,  // every other type, inside the decoder
};

enum zyl_h2_frame_flag {
  ZYL_H2_FRAME_F_ACK = 0x01,
  ZYL_H2_FRAME_F_END_STREAM = 0x01,
  ZYL_H2_FRAME_F_END_HEADERS = 0x04,
  ZYL_H2_FRAME_F_PADDED = 0x08,
  ZYL_H2_FRAME_F_PRIORITY = 0x20,
};

// Of a fixed type, so that any int a caller passes is a value of it (checked where it is read).
enum zyl_http2_error_code : int {
  ZYL_HTTP2_ERR_NO_ERROR = 0x00,
  ZYL_HTTP2_ERR_PROTOCOL_ERROR = 0x01,
  ZYL_HTTP2_ERR_INTERNAL_ERROR = 0x02,
  ZYL_HTTP2_ERR_FLOW_CONTROL_ERROR = 0x03,
  ZYL_HTTP2_ERR_SETTINGS_TIMEOUT = 0x04,
  ZYL_HTTP2_ERR_STREAM_CLOSED = 0x05,
  ZYL_HTTP2_ERR_FRAME_SIZE_ERROR = 0x06,
  ZYL_HTTP2_ERR_REFUSED_STREAM = 0x07,
  ZYL_HTTP2_ERR_CANCEL = 0x08,
  ZYL_HTTP2_ERR_COMPRESSION_ERROR = 0x09,
  ZYL_HTTP2_ERR_CONNECT_ERROR = 0x0A,
  ZYL_HTTP2_ERR_ENHANCE_YOUR_CALM = 0x0B,
  ZYL_HTTP2_ERR_INADEQUATE_SECURITY = 0x0C,
  ZYL_HTTP2_ERR_HTTP_1_1_REQUIRED = 0x0D,
  ZYL_HTTP2_ERR_COUNT,
};

enum zyl_http2_settings_id {
  ZYL_HTTP2_SETTINGS_BEGIN_RANGE = 0x1,
  ZYL_HTTP2_SETTINGS_HEADER_TABLE_SIZE = 0x1,
  ZYL_HTTP2_SETTINGS_ENABLE_PUSH = 0x2,
  ZYL_HTTP2_SETTINGS_MAX_CONCURRENT_STREAMS = 0x3,
  ZYL_HTTP2_SETTINGS_INITIAL_WINDOW_SIZE = 0x4,
  ZYL_HTTP2_SETTINGS_MAX_FRAME_SIZE = 0x5,
  ZYL_HTTP2_SETTINGS_MAX_HEADER_LIST_SIZE = 0x6,
  ZYL_HTTP2_SETTINGS_END_RANGE = 0x7,
};

struct zyl_http2_setting {
  uint32_t id;
  uint32_t value;
};

struct zyl_http2_stream_priority {
  uint32_t stream_dependency;  // 1 to 0x7FFFFFFF
  bool stream_dependency_exclusive;
  uint8_t weight;
};

// The HTTP/2 code (for the peer) in the low half and the runtime code (for the user) in the
// high half; all zero is success.
struct zyl_h2_error_pair {
  uint64_t value;
};

struct zyl_h2_frame;
struct zyl_h2_frame_encoder;

struct zyl_h2_frame_vtable {
  void (*free)(struct zyl_h2_frame* frame);
  int (*encode)(struct zyl_h2_frame* frame, struct zyl_h2_frame_encoder* encoder,
                struct zyl_byte_buf* output, bool* complete);
};

struct zyl_h2_frame {
  const struct zyl_h2_frame_vtable* vtable;
  struct zyl_allocator* alloc;
  struct zyl_list_node node;         // the connection's queue of outgoing frames
  enum zyl_h2_frame_type type;
  uint32_t stream_id;
  bool high_priority;  // a PING ACK goes ahead of the ordinary frames
};

struct zyl_h2_frame_encoder {
  struct zyl_allocator* allocator;
  const void* logging_id;
  struct zyl_hpack_encoder hpack;
  struct zyl_h2_frame* current_frame;  // partly written
  uint32_t max_frame_size;             // the peer's setting
  bool has_errored;
};

ZYL_EXTERN_C_BEGIN

// Ranges a received setting must lie in, and every endpoint's initial values, by id (index 0
// unused).
extern const uint32_t zyl_h2_settings_bounds[ZYL_HTTP2_SETTINGS_END_RANGE][2];
extern const uint32_t zyl_h2_settings_initial[ZYL_HTTP2_SETTINGS_END_RANGE];

const char* zyl_h2_frame_type_name(enum zyl_h2_frame_type type);
const char* zyl_http2_error_code_name(enum zyl_http2_error_code code);

bool zyl_h2_error_pair_is_failure(struct zyl_h2_error_pair pair);
struct zyl_h2_error_pair zyl_h2_error_pair_success(void);
// A violation by the peer: the code with ZYL_ERROR_HTTP_PROTOCOL_ERROR.
struct zyl_h2_error_pair zyl_h2_error_pair_from_http2_code(enum zyl_http2_error_code code);
// Our own failure: INTERNAL_ERROR with the runtime code.
struct zyl_h2_error_pair zyl_h2_error_pair_from_runtime_error(int runtime_error);
struct zyl_h2_error_pair zyl_h2_error_pair_from_last_error(void);
enum zyl_http2_error_code zyl_h2_error_pair_http2_code(struct zyl_h2_error_pair pair);
int zyl_h2_error_pair_runtime_code(struct zyl_h2_error_pair pair);

// Constructors: null with ZYL_ERROR_INVALID_ARGUMENT for arguments the wire cannot carry. The
// caller owns the frame until it hands it to the connection's queue.
struct zyl_h2_frame* zyl_h2_frame_create_headers(struct zyl_allocator* allocator,
                                                 uint32_t stream_id,
                                                 struct zyl_http_headers* headers,
                                                 bool end_stream, uint8_t pad_length,
                                                 const struct zyl_http2_stream_priority* priority);
struct zyl_h2_frame* zyl_h2_frame_create_rst_stream(struct zyl_allocator* allocator,
                                                    uint32_t stream_id, uint32_t error_code);
struct zyl_h2_frame* zyl_h2_frame_create_settings(struct zyl_allocator* allocator,
                                                  const struct zyl_http2_setting* settings,
                                                  size_t num_settings, bool ack);
struct zyl_h2_frame* zyl_h2_frame_create_ping(struct zyl_allocator* allocator, bool ack,
                                              const uint8_t opaque_data[8]);
// Debug data past ZYL_H2_GOAWAY_DEBUG_DATA_MAX is left out (with a warning).
struct zyl_h2_frame* zyl_h2_frame_create_goaway(struct zyl_allocator* allocator,
                                                uint32_t last_stream_id, uint32_t error_code,
                                                struct zyl_byte_cursor debug_data);
// Stream 0 addresses the connection.
struct zyl_h2_frame* zyl_h2_frame_create_window_update(struct zyl_allocator* allocator,
                                                       uint32_t stream_id,
                                                       uint32_t window_size_increment);
void zyl_h2_frame_free(struct zyl_h2_frame* frame);

int zyl_h2_frame_encoder_init(struct zyl_h2_frame_encoder* encoder,
                              struct zyl_allocator* allocator, const void* logging_id);
void zyl_h2_frame_encoder_clean_up(struct zyl_h2_frame_encoder* encoder);
void zyl_h2_frame_encoder_set_header_table_size(struct zyl_h2_frame_encoder* encoder,
                                                uint32_t data);
void zyl_h2_frame_encoder_set_max_frame_size(struct zyl_h2_frame_encoder* encoder,
                                             uint32_t data);
// As much of the frame as fits at the end of the output (never grown); `complete` once it is all
// out. After any failure the encoder refuses every frame (ZYL_ERROR_INVALID_STATE).
int zyl_h2_frame_encoder_write_frame(struct zyl_h2_frame_encoder* encoder,
                                     struct zyl_h2_frame* frame, struct zyl_byte_buf* output,
                                     bool* frame_complete);
// At most one DATA frame from the body, within the room and both peer windows, which shrink by
// its payload length.
int zyl_h2_frame_encoder_write_data(struct zyl_h2_frame_encoder* encoder, uint32_t stream_id,
                                    struct zyl_input_stream* body_stream, bool body_ends_stream,
                                    uint8_t pad_length, int32_t* stream_window_size_peer,
                                    size_t* connection_window_size_peer,
                                    struct zyl_byte_buf* output, bool* body_complete,
                                    bool* body_stalled);

ZYL_EXTERN_C_END
