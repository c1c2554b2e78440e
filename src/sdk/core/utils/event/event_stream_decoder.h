#pragma once
// The decoder side of an event-stream response body, as the decoder stream sees it: bytes are
// pumped in, and the handler's failure flag says whether decoding has failed.

#include <cstddef>

#include "sdk/core/utils/array.h"

namespace Zyl::Utils::Event {

class EventStreamHandler {
 public:
  virtual ~EventStreamHandler() = default;
  // True once decoding has failed.
  virtual bool IsFailed() const = 0;
  virtual void Reset() = 0;
};

class EventStreamDecoder {
 public:
  explicit EventStreamDecoder(EventStreamHandler* handler) : handler_(handler) {}
  virtual ~EventStreamDecoder() = default;

  // Decodes the first `length` bytes; the runtime decoder's result.
  virtual int Pump(const ByteBuffer& data, size_t length) = 0;
  void Reset() {
    if (handler_ != nullptr) handler_->Reset();
  }
  bool IsFailed() const { return handler_ != nullptr && handler_->IsFailed(); }

 private:
  EventStreamHandler* handler_;
};

}  // namespace Zyl::Utils::Event
