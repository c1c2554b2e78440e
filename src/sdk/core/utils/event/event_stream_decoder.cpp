/*
 * Turns pumped bytes into EventStreamMessage objects for a handler, using the runtime's streaming
 * decoder. The constructor registers two callbacks together with `this`; during Pump the runtime
 * calls DeliverDecodedMessage for a whole message or DeliverDecodingError when the framing breaks.
 * An error sets failed_, and from then on Pump refuses bytes until Reset.
 */
#include "sdk/core/utils/event/event_stream_decoder.h"

#include <zyl/common/byte_buf.h>

#include "sdk/core/sdk_runtime_allocator.h"
#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Utils::Event {

namespace {

constexpr const char* kEventStreamDecoderTag = "EventStreamDecoder";

// Reads a big-endian signed number of at most 8 bytes. For FF FE the value is 0xFFFE and the shift
// 48, which gives -2. Length 0 is answered with 0, since a shift by 64 would be undefined.
int64_t ReadEventHeaderNumber(const uint8_t* bytes, size_t length) {
  uint64_t value = 0;
  for (size_t i = 0; i < length; ++i) value = (value << 8) | bytes[i];
  // Sign-extend from the header's own width.
  const unsigned shift = static_cast<unsigned>(64 - 8 * length);
  return length == 0 ? 0 : static_cast<int64_t>(value << shift) >> shift;
}

EventHeaderValue DecodedEventHeaderValue(const zyl_event_stream_header& header) {
  // The cast relies on EventHeaderType using the same numbers as the runtime's header types.
  const auto type = static_cast<EventHeaderValue::EventHeaderType>(header.type);
  switch (header.type) {
    case ZYL_EVENT_STREAM_HEADER_BYTE_BUF:
    case ZYL_EVENT_STREAM_HEADER_STRING:
    case ZYL_EVENT_STREAM_HEADER_UUID: {
      ByteBuffer bytes(header.value, header.value_len);
      return EventHeaderValue::Bytes(type, std::move(bytes));
    }
    default:
      return EventHeaderValue::Number(type, ReadEventHeaderNumber(header.value, header.value_len));
  }
}

}  // namespace

EventStreamDecoder::EventStreamDecoder(EventStreamHandler* handler) : handler_(handler) {
  ready_ = zyl_event_stream_streaming_decoder_init(&runtime_, GetSdkRuntimeAllocator(), DeliverDecodedMessage,
                                                   DeliverDecodingError, this) == 0;
  // A failed set-up does not throw; ready_ stays false and the first Pump reports the failure.
  if (!ready_) ZYL_LOG(Error, kEventStreamDecoderTag, "Failed to set up the event-stream decoder");
}

EventStreamDecoder::~EventStreamDecoder() {
  if (ready_) zyl_event_stream_streaming_decoder_clean_up(&runtime_);
}

int EventStreamDecoder::Pump(const ByteBuffer& data, size_t length) {
  if (!ready_ || failed_) {
    // Also marks a decoder that was never set up, so that IsFailed tells EventStreamBuf to keep
    // the bytes.
    failed_ = true;
    return -1;
  }
  if (length > data.GetLength()) length = data.GetLength();
  // The view borrows the memory of `data` for the call; length and capacity are equal because the
  // bytes are already there.
  zyl_byte_buf piece{};
  piece.buffer = data.GetUnderlyingData();
  piece.len = length;
  piece.capacity = length;
  return zyl_event_stream_streaming_decoder_pump(&runtime_, &piece);
}

void EventStreamDecoder::Reset() {
  if (ready_) zyl_event_stream_streaming_decoder_reset(&runtime_);
  // A reset cannot repair a failed set-up, so such a decoder stays failed.
  failed_ = !ready_;
  if (handler_ != nullptr) handler_->Reset();
}

bool EventStreamDecoder::IsBetweenMessages() const {
  return ready_ && !failed_ && zyl_event_stream_streaming_decoder_between_messages(&runtime_);
}

void EventStreamDecoder::DeliverDecodedMessage(const zyl_event_stream_decoded_message* message, void* self) {
  auto* decoder = static_cast<EventStreamDecoder*>(self);
  if (decoder->handler_ == nullptr) return;
  EventStreamMessage event;
  const uint8_t* headers = message->headers;
  // Each header read moves `headers` forward and lowers `remaining`, which ends the loop.
  size_t remaining = message->headers_len;
  zyl_event_stream_header header{};
  // The framing has checked every header already.
  while (remaining > 0 && zyl_event_stream_read_header(&headers, &remaining, &header) == 0) {
    event.InsertEventHeader(std::string(reinterpret_cast<const char*>(header.name), header.name_len),
                            DecodedEventHeaderValue(header));
  }
  event.WriteEventPayload(message->payload, message->payload_len);
  decoder->handler_->OnEvent(std::move(event));
}

void EventStreamDecoder::DeliverDecodingError(int errorCode, void* self) {
  auto* decoder = static_cast<EventStreamDecoder*>(self);
  // Set before the handler is called, so a handler that asks IsFailed already gets true.
  decoder->failed_ = true;
  ZYL_LOGSTREAM(Error, kEventStreamDecoderTag, "Event stream decoding failed with error " << errorCode);
  if (decoder->handler_ != nullptr) decoder->handler_->OnDecodingError(errorCode);
}

}  // namespace Zyl::Utils::Event
