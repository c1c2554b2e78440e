#pragma once
// The event-stream runtime library: its start-up and clean-up with the error and log-subject
// tables, and the pump that hands received bytes to a streaming decoder.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <zyl/common/c_linkage.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>

struct zyl_allocator;
struct zyl_byte_buf;
struct zyl_event_stream_streaming_decoder;

enum zyl_event_stream_errors {
  ZYL_ERROR_EVENT_STREAM_BUFFER_LENGTH_MISMATCH =
      ZYL_ERROR_ENUM_BEGIN_RANGE(ZYL_C_EVENT_STREAM_PACKAGE_ID),
  ZYL_ERROR_EVENT_STREAM_INSUFFICIENT_BUFFER_LEN,
  ZYL_ERROR_EVENT_STREAM_MESSAGE_FIELD_SIZE_EXCEEDED,
  ZYL_ERROR_EVENT_STREAM_PRELUDE_CHECKSUM_FAILURE,
  ZYL_ERROR_EVENT_STREAM_MESSAGE_CHECKSUM_FAILURE,
  ZYL_ERROR_EVENT_STREAM_MESSAGE_INVALID_HEADERS_LEN,
  ZYL_ERROR_EVENT_STREAM_MESSAGE_UNKNOWN_HEADER_TYPE,
  ZYL_ERROR_EVENT_STREAM_MESSAGE_PARSER_ILLEGAL_STATE,
  ZYL_ERROR_EVENT_STREAM_RPC_CONNECTION_CLOSED,
  ZYL_ERROR_EVENT_STREAM_RPC_PROTOCOL_ERROR,
  ZYL_ERROR_EVENT_STREAM_RPC_STREAM_CLOSED,
  ZYL_ERROR_EVENT_STREAM_RPC_STREAM_NOT_ACTIVATED,

  ZYL_ERROR_EVENT_STREAM_END_RANGE = ZYL_ERROR_ENUM_END_RANGE(ZYL_C_EVENT_STREAM_PACKAGE_ID)
};

enum zyl_event_stream_log_subject {
  ZYL_LS_EVENT_STREAM_GENERAL = ZYL_LOG_SUBJECT_BEGIN_RANGE(ZYL_C_EVENT_STREAM_PACKAGE_ID),
  ZYL_LS_EVENT_STREAM_CHANNEL_HANDLER,
  ZYL_LS_EVENT_STREAM_RPC_SERVER,
  ZYL_LS_EVENT_STREAM_RPC_CLIENT,
};

// A decoder state: decodes from `data`, advancing `*processed` past what it took; non-zero stops
// the pump. A state moves the decoder to its next state by replacing `state`.
typedef int(zyl_event_stream_decoder_state_fn)(struct zyl_event_stream_streaming_decoder* decoder,
                                              const uint8_t* data, size_t len, size_t* processed);

// One whole message that passed both checksums: its header block (already checked to hold whole
// headers of known types, read it with zyl_event_stream_read_header) and its payload. The bytes
// are the decoder's and valid only during the callback.
struct zyl_event_stream_decoded_message {
  const uint8_t* headers;
  size_t headers_len;
  const uint8_t* payload;
  size_t payload_len;
};

typedef void(zyl_event_stream_on_message_fn)(const struct zyl_event_stream_decoded_message* message,
                                            void* user_data);
// Called once, with the error code, when the framing is broken; every later byte is refused.
typedef void(zyl_event_stream_on_error_fn)(int error_code, void* user_data);

struct zyl_event_stream_streaming_decoder {
  struct zyl_allocator* allocator;
  zyl_event_stream_decoder_state_fn* state;
  void* user_data;
  // Used by the message-framing states of zyl_event_stream_streaming_decoder_init.
  zyl_event_stream_on_message_fn* on_message;
  zyl_event_stream_on_error_fn* on_error;
  struct zyl_byte_buf* message;  // the bytes of the message under way
  uint32_t total_len;
  uint32_t headers_len;
  int error_code;  // non-zero once the framing has failed
};

// The header value types of the framing.
enum zyl_event_stream_header_type {
  ZYL_EVENT_STREAM_HEADER_BOOL_TRUE = 0,
  ZYL_EVENT_STREAM_HEADER_BOOL_FALSE = 1,
  ZYL_EVENT_STREAM_HEADER_BYTE = 2,
  ZYL_EVENT_STREAM_HEADER_INT16 = 3,
  ZYL_EVENT_STREAM_HEADER_INT32 = 4,
  ZYL_EVENT_STREAM_HEADER_INT64 = 5,
  ZYL_EVENT_STREAM_HEADER_BYTE_BUF = 6,
  ZYL_EVENT_STREAM_HEADER_STRING = 7,
  ZYL_EVENT_STREAM_HEADER_TIMESTAMP = 8,
  ZYL_EVENT_STREAM_HEADER_UUID = 9,
};

// One header as it lies in a header block: numbers stay big-endian in `value`.
struct zyl_event_stream_header {
  const uint8_t* name;
  size_t name_len;
  enum zyl_event_stream_header_type type;
  const uint8_t* value;
  size_t value_len;
};

// The largest message the framing states accept; a longer prelude fails the stream.
#define ZYL_EVENT_STREAM_MAX_MESSAGE_LEN (16u * 1024u * 1024u)

ZYL_EXTERN_C_BEGIN

// Once per process (plain flag, start-up thread only): starts the I/O library and registers the
// tables. The clean-up unregisters the error table and cleans up the I/O library; the log
// subjects stay registered.
void zyl_event_stream_library_init(struct zyl_allocator* allocator);
void zyl_event_stream_library_clean_up(void);

// Feeds the buffer's bytes to the decoder's current state until every byte is taken or a state
// fails; 0 or that state's result. A buffer without storage or bytes does nothing.
int zyl_event_stream_streaming_decoder_pump(struct zyl_event_stream_streaming_decoder* decoder,
                                            const struct zyl_byte_buf* data);

// Sets the decoder up for the message framing (prelude of total and header lengths with its CRC32,
// headers, payload, CRC32 of the whole message): each whole message goes to `on_message`, a
// broken frame to `on_error`. 0, or -1 with the error raised.
int zyl_event_stream_streaming_decoder_init(struct zyl_event_stream_streaming_decoder* decoder,
                                            struct zyl_allocator* allocator,
                                            zyl_event_stream_on_message_fn* on_message,
                                            zyl_event_stream_on_error_fn* on_error, void* user_data);
void zyl_event_stream_streaming_decoder_clean_up(struct zyl_event_stream_streaming_decoder* decoder);
// Drops a message under way and a failure: the next byte starts a new message.
void zyl_event_stream_streaming_decoder_reset(struct zyl_event_stream_streaming_decoder* decoder);
// True when no part of a message is waiting for more bytes (a stream may end here).
bool zyl_event_stream_streaming_decoder_between_messages(
    const struct zyl_event_stream_streaming_decoder* decoder);

// Reads the header at the start of `*headers` (`*remaining` bytes) and moves both past it. 0, or
// -1 with INVALID_HEADERS_LEN (cut short) or UNKNOWN_HEADER_TYPE raised.
int zyl_event_stream_read_header(const uint8_t** headers, size_t* remaining,
                                 struct zyl_event_stream_header* header);

ZYL_EXTERN_C_END
