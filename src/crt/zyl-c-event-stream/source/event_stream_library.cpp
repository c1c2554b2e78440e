/*
 * Starts and stops the event-stream library and drives a decoder over received bytes. Start-up
 * brings up the I/O library and then registers the two static tables, errors and log subjects; one
 * flag pairs it with the clean-up. The pump knows nothing of the message format: it calls
 * whichever state function the decoder holds, and the states share their progress through the
 * decoder and a running byte count. It can therefore be called with pieces of any size, one after
 * another.
 */
#include <zyl/common/byte_buf.h>
#include <zyl/event-stream/event_stream.h>
#include <zyl/io/io.h>

namespace {

#define ZYL_DEFINE_EVENT_STREAM_ERROR(code, message) \
  ZYL_DEFINE_ERROR_INFO(code, message, "libzyl-c-event-stream")

// One entry for each code, in the order of enum zyl_event_stream_errors; a new code needs its
// entry at the same place.
const zyl_error_info kEventStreamErrors[] = {
    ZYL_DEFINE_EVENT_STREAM_ERROR(ZYL_ERROR_EVENT_STREAM_BUFFER_LENGTH_MISMATCH,
                                  "Buffer length mismatch"),
    ZYL_DEFINE_EVENT_STREAM_ERROR(ZYL_ERROR_EVENT_STREAM_INSUFFICIENT_BUFFER_LEN,
                                  "insufficient buffer length"),
    ZYL_DEFINE_EVENT_STREAM_ERROR(ZYL_ERROR_EVENT_STREAM_MESSAGE_FIELD_SIZE_EXCEEDED,
                                  "a field for the message was too large"),
    ZYL_DEFINE_EVENT_STREAM_ERROR(ZYL_ERROR_EVENT_STREAM_PRELUDE_CHECKSUM_FAILURE,
                                  "prelude checksum was incorrect"),
    ZYL_DEFINE_EVENT_STREAM_ERROR(ZYL_ERROR_EVENT_STREAM_MESSAGE_CHECKSUM_FAILURE,
                                  "message checksum was incorrect"),
    ZYL_DEFINE_EVENT_STREAM_ERROR(ZYL_ERROR_EVENT_STREAM_MESSAGE_INVALID_HEADERS_LEN,
                                  "message headers length was incorrect"),
    ZYL_DEFINE_EVENT_STREAM_ERROR(ZYL_ERROR_EVENT_STREAM_MESSAGE_UNKNOWN_HEADER_TYPE,
                                  "An unknown header type was encountered"),
    ZYL_DEFINE_EVENT_STREAM_ERROR(ZYL_ERROR_EVENT_STREAM_MESSAGE_PARSER_ILLEGAL_STATE,
                                  "message parser encountered an illegal state"),
    ZYL_DEFINE_EVENT_STREAM_ERROR(ZYL_ERROR_EVENT_STREAM_RPC_CONNECTION_CLOSED,
                                  "event stream rpc connection has been closed"),
    ZYL_DEFINE_EVENT_STREAM_ERROR(ZYL_ERROR_EVENT_STREAM_RPC_PROTOCOL_ERROR,
                                  "event stream rpc connection has encountered a protocol error"),
    ZYL_DEFINE_EVENT_STREAM_ERROR(ZYL_ERROR_EVENT_STREAM_RPC_STREAM_CLOSED,
                                  "event stream rpc connection stream is closed."),
    ZYL_DEFINE_EVENT_STREAM_ERROR(
        ZYL_ERROR_EVENT_STREAM_RPC_STREAM_NOT_ACTIVATED,
        "event stream rpc stream continuation was not successfully activated before use. Call "
        "zyl_event_stream_rpc_client_continuation_activate() before using a stream continuation "
        "token."),
};

const zyl_error_info_list kEventStreamErrorList = {
    kEventStreamErrors, sizeof(kEventStreamErrors) / sizeof(kEventStreamErrors[0])};

// In the order of enum zyl_event_stream_log_subject, one entry for each subject.
const zyl_log_subject_info kEventStreamSubjects[] = {
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_EVENT_STREAM_GENERAL, "event-stream-general",
                                "Subject for zyl-c-event-stream logging that defies "
                                "categorization."),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_EVENT_STREAM_CHANNEL_HANDLER, "event-stream-channel-handler",
                                "Subject for event-stream channel handler related logging."),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_EVENT_STREAM_RPC_SERVER, "event-stream-rpc-server",
                                "Subject for event-stream rpc server."),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_EVENT_STREAM_RPC_CLIENT, "event-stream-rpc-client",
                                "Subject for event-stream rpc client."),
};

// Static storage matters here: the subjects stay registered after the clean-up, so the list must
// outlive it.
const zyl_log_subject_info_list kEventStreamSubjectList = {
    kEventStreamSubjects, sizeof(kEventStreamSubjects) / sizeof(kEventStreamSubjects[0])};

bool event_stream_library_initialized = false;

}  // namespace

extern "C" {

void zyl_event_stream_library_init(zyl_allocator* allocator) {
  if (event_stream_library_initialized) return;
  event_stream_library_initialized = true;
  zyl_io_library_init(allocator);
  zyl_register_error_info(&kEventStreamErrorList);
  zyl_register_log_subject_info_list(&kEventStreamSubjectList);
}

void zyl_event_stream_library_clean_up(void) {
  if (!event_stream_library_initialized) return;
  event_stream_library_initialized = false;
  // Undoes the start-up backwards, with the I/O library last.
  zyl_unregister_error_info(&kEventStreamErrorList);
  zyl_io_library_clean_up();
}

int zyl_event_stream_streaming_decoder_pump(zyl_event_stream_streaming_decoder* decoder,
                                            const zyl_byte_buf* data) {
  if (data->buffer == nullptr || data->len == 0) return 0;
  // Counts over the whole buffer and is added to by the states. Take 30 bytes that start with a
  // 20-byte message: the prelude state takes 12, the next one 8 and delivers it, and the prelude
  // state then keeps the last 10 in the decoder for the next call.
  size_t processed = 0;
  while (processed < data->len) {
    const size_t before = processed;
    // Read anew in each round, since a state may have replaced it; the copy shows afterwards
    // whether it did.
    zyl_event_stream_decoder_state_fn* const state = decoder->state;
    const int result = state(decoder, data->buffer + processed, data->len - processed, &processed);
    // The bytes not yet taken are dropped, and the caller does not learn how many there were.
    if (result != 0) return result;
    // A state may hand over to the next one without taking bytes; one that neither takes bytes
    // nor moves on would spin here forever.
    if (processed <= before && decoder->state == state) {
      // Raised to the caller alone: on_error is not called and the decoder's error_code stays as
      // it was.
      return zyl_raise_error(ZYL_ERROR_EVENT_STREAM_MESSAGE_PARSER_ILLEGAL_STATE);
    }
  }
  return 0;
}

}  // extern "C"
