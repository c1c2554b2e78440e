#pragma once
// The event-stream runtime library: its start-up and clean-up with the error and log-subject
// tables, and the pump that hands received bytes to a streaming decoder.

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

struct zyl_event_stream_streaming_decoder {
  struct zyl_allocator* allocator;
  zyl_event_stream_decoder_state_fn* state;
  void* user_data;
};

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

ZYL_EXTERN_C_END
