#pragma once
// One event of an event stream as the signer sees it: named, typed header values in name order
// and the payload bytes. Only the two header types the chunk signature writes are modelled.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sdk/core/utils/array.h"

namespace Zyl::Utils::Event {

class EventHeaderValue {
 public:
  enum class EventHeaderType : uint8_t { BYTE_BUF = 6, TIMESTAMP = 8 };

  static EventHeaderValue ByteBuf(ByteBuffer&& bytes) {
    EventHeaderValue value(EventHeaderType::BYTE_BUF);
    value.bytes_ = std::move(bytes);
    return value;
  }
  static EventHeaderValue Timestamp(int64_t millisSinceEpoch) {
    EventHeaderValue value(EventHeaderType::TIMESTAMP);
    value.number_ = millisSinceEpoch;
    return value;
  }

  EventHeaderType GetType() const { return type_; }
  const ByteBuffer& GetEventHeaderValueAsBytebuf() const { return bytes_; }
  int64_t GetEventHeaderValueAsTimestamp() const { return number_; }

 private:
  explicit EventHeaderValue(EventHeaderType type) : type_(type) {}

  EventHeaderType type_;
  ByteBuffer bytes_;
  int64_t number_ = 0;
};

class EventStreamMessage {
 public:
  using EventHeaderValueCollection = std::map<std::string, EventHeaderValue>;

  // A name already present keeps its value; the new one is dropped.
  void InsertEventHeader(const std::string& name, EventHeaderValue&& value) {
    headers_.emplace(name, std::move(value));
  }
  const EventHeaderValueCollection& GetEventHeaders() const { return headers_; }

  void WriteEventPayload(const unsigned char* data, size_t length) {
    payload_.insert(payload_.end(), data, data + length);
  }
  void WriteEventPayload(const std::string& data) {
    payload_.insert(payload_.end(), data.begin(), data.end());
  }
  std::vector<unsigned char>& GetEventPayload() { return payload_; }
  const std::vector<unsigned char>& GetEventPayload() const { return payload_; }

 private:
  EventHeaderValueCollection headers_;
  std::vector<unsigned char> payload_;
};

}  // namespace Zyl::Utils::Event
