#pragma once
// The decoder of an event-stream response body: bytes are pumped into the runtime's message
// framing, each whole message goes to the handler, and the handler's failure flag says whether
// decoding has failed.

#include <cstddef>
#include <functional>

#include <zyl/event-stream/event_stream.h>

#include "sdk/core/utils/array.h"
#include "sdk/core/utils/event/event_stream_message.h"

namespace Zyl::Utils::Event {

class EventStreamHandler {
 public:
  virtual ~EventStreamHandler() = default;
  // True once decoding has failed.
  virtual bool IsFailed() const = 0;
  virtual void Reset() = 0;
  // A whole message whose checksums agree, during the pump that completed it.
  virtual void OnEvent(EventStreamMessage&& /* message */) {}
  // The framing broke (the runtime's error code); no later byte is decoded.
  virtual void OnDecodingError(int /* errorCode */) {}
};

// A handler of callbacks: the one a caller attaches when it only wants the events.
class EventStreamCallbackHandler : public EventStreamHandler {
 public:
  using EventCallback = std::function<void(const EventStreamMessage&)>;
  using ErrorCallback = std::function<void(int errorCode)>;

  explicit EventStreamCallbackHandler(EventCallback onEvent = nullptr, ErrorCallback onError = nullptr)
      : onEvent_(std::move(onEvent)), onError_(std::move(onError)) {}

  bool IsFailed() const override { return failed_; }
  void Reset() override { failed_ = false; }
  void OnEvent(EventStreamMessage&& message) override {
    if (onEvent_) onEvent_(message);
  }
  void OnDecodingError(int errorCode) override {
    failed_ = true;
    if (onError_) onError_(errorCode);
  }

 private:
  EventCallback onEvent_;
  ErrorCallback onError_;
  bool failed_ = false;
};

class EventStreamDecoder {
 public:
  // The handler is not owned; null decodes and drops every message.
  explicit EventStreamDecoder(EventStreamHandler* handler);
  virtual ~EventStreamDecoder();
  EventStreamDecoder(const EventStreamDecoder&) = delete;
  EventStreamDecoder& operator=(const EventStreamDecoder&) = delete;

  // Decodes the first `length` bytes; the runtime pump's result (0 when every byte was taken).
  virtual int Pump(const ByteBuffer& data, size_t length);
  // Starts afresh: a message under way is dropped and the handler is reset.
  void Reset();
  bool IsFailed() const { return failed_ || (handler_ != nullptr && handler_->IsFailed()); }
  // True when no message waits for more bytes, so the stream may end here.
  bool IsBetweenMessages() const;
  EventStreamHandler* GetHandler() const { return handler_; }

 private:
  static void DeliverDecodedMessage(const zyl_event_stream_decoded_message* message, void* self);
  static void DeliverDecodingError(int errorCode, void* self);

  zyl_event_stream_streaming_decoder runtime_{};
  EventStreamHandler* handler_;
  bool ready_ = false;   // the runtime decoder was set up
  bool failed_ = false;  // the framing broke, whatever the handler says
};

}  // namespace Zyl::Utils::Event
