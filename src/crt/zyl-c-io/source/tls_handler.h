#pragma once
// The TLS channel handler's state, shared by its negotiation and its record processing.
#include <zyl/common/byte_buf.h>
#include <zyl/io/channel.h>
#include <zyl/io/tls_channel_handler.h>

#include "platform/crypto/openssl_tls.h"

// Room for one whole record of the largest size a peer sends, with some to spare.
constexpr size_t kTlsBufferSize = 16 * 1024 + 1024;
constexpr size_t kTlsInitialWindowSize = 7168;
// Until the cipher is known.
constexpr size_t kTlsUnknownMessageOverhead = 53;
constexpr size_t kTlsRecordHeaderSize = 5;
constexpr size_t kTlsMaxRecordPlaintext = 16384;

struct tls_handler;
typedef int(tls_state_fn)(tls_handler* handler);

struct tls_negotiation_state {
  uint32_t timeout_ms;
  zyl_channel_handler* handler;
  zyl_channel_task timeout_task;
  zyl_crt_statistics_tls stats;
};

struct tls_handler {
  zyl_channel_handler handler;
  tls_negotiation_state shared;
  quarlo::platform::TlsSession* session;
  zyl_tls_ctx* ctx;  // a reference is held
  size_t header_size;
  size_t trailer_size;
  bool stream_sizes_known;
  zyl_channel_slot* slot;
  zyl_byte_buf protocol;
  zyl_byte_buf server_name;
  tls_state_fn* state;
  // Bytes of a record not yet whole; whole records go to the session as they complete.
  uint8_t input_storage[kTlsBufferSize];
  zyl_byte_buf input;
  size_t estimated_incomplete_size;
  // Plaintext not yet passed to the right.
  uint8_t output_storage[kTlsBufferSize];
  zyl_byte_buf output;
  zyl_channel_task task_storage;  // start-negotiation or pending-output; task_fn null when idle
  zyl_tls_on_negotiation_result_fn* on_negotiation_result;
  zyl_tls_on_data_read_fn* on_data_read;
  zyl_tls_on_error_fn* on_error;
  void* user_data;
  zyl_string* alpn_list;
  bool advertise_alpn_message;
  bool negotiation_finished;
  bool verify_peer;
  bool read_closed;  // the peer's close notification arrived
};

inline tls_handler* tls_handler_of(zyl_channel_handler* handler) {
  return static_cast<tls_handler*>(handler->impl);
}

// Record processing (tls_record_processing.cpp).
int tls_decrypt_state(tls_handler* handler);
int tls_process_read_message(zyl_channel_handler* handler, zyl_channel_slot* slot, zyl_io_message* message);
int tls_process_write_message(zyl_channel_handler* handler, zyl_channel_slot* slot, zyl_io_message* message);
int tls_increment_read_window(zyl_channel_handler* handler, zyl_channel_slot* slot, size_t size);
int tls_handler_shutdown(zyl_channel_handler* handler, zyl_channel_slot* slot, zyl_channel_direction dir,
                         int error_code, bool free_scarce_resources_immediately);
size_t tls_message_overhead(zyl_channel_handler* handler);
// Passes whole records of the input buffer to the session; the part of a record left moves to
// the front and sets the estimate of what it still lacks. `fed` is the bytes passed on.
int tls_feed_whole_records(tls_handler* handler, size_t* fed);
// Sends what the session has for the peer in the write direction.
int tls_send_session_output(tls_handler* handler);
void tls_query_stream_sizes(tls_handler* handler);
