#pragma once
// What a request whose reply is an event stream carries: the caller's handler and a decoder over
// it. A copy of the request gets a decoder of its own over the same handler, so the copy that is
// sent decodes into what the caller attached; the response-stream factory keeps its decoder alive.

#include <cstddef>
#include <memory>

#include "sdk/core/http/http_types.h"
#include "sdk/core/utils/event/event_stream_decoder.h"

namespace Zyl::Utils::Event {

class RequestEventStream {
 public:
  static constexpr size_t kReplyBufferLength = 1024;

  RequestEventStream() : bound_(std::make_shared<BoundDecoder>(nullptr)) {}
  RequestEventStream(const RequestEventStream& other)
      : bound_(std::make_shared<BoundDecoder>(other.bound_->handler)) {}
  RequestEventStream& operator=(const RequestEventStream& other) {
    if (this != &other) bound_ = std::make_shared<BoundDecoder>(other.bound_->handler);
    return *this;
  }

  // Null drops every event of the reply.
  void SetHandler(std::shared_ptr<EventStreamHandler> handler) {
    bound_ = std::make_shared<BoundDecoder>(std::move(handler));
  }
  const std::shared_ptr<EventStreamHandler>& GetHandler() const { return bound_->handler; }
  EventStreamDecoder& GetDecoder() const { return bound_->decoder; }

  // Each call starts the decoder (and the handler) afresh and gives a new stream over it, with a
  // buffer of kReplyBufferLength bytes.
  IOStreamFactory MakeResponseStreamFactory() const;

 private:
  struct BoundDecoder {
    explicit BoundDecoder(std::shared_ptr<EventStreamHandler> h) : handler(std::move(h)), decoder(handler.get()) {}
    std::shared_ptr<EventStreamHandler> handler;
    EventStreamDecoder decoder;
  };

  std::shared_ptr<BoundDecoder> bound_;
};

}  // namespace Zyl::Utils::Event
