#pragma once
// One event of an event stream: named, typed header values in name order and the payload bytes.
// The signer writes byte-buffer and timestamp headers; a decoded event may hold any type.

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
  enum class EventHeaderType : uint8_t {
    BOOL_TRUE = 0,
    BOOL_FALSE = 1,
    BYTE = 2,
    INT16 = 3,
    INT32 = 4,
    INT64 = 5,
    BYTE_BUF = 6,
    STRING = 7,
    TIMESTAMP = 8,
    UUID = 9
  };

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

  // The byte-sized types keep their bytes (texts as sent, a UUID's 16 bytes), the numbers their
  // signed value, the booleans only their type.
  static EventHeaderValue Bytes(EventHeaderType type, ByteBuffer&& bytes) {
    EventHeaderValue value(type);
    value.bytes_ = std::move(bytes);
    return value;
  }
  static EventHeaderValue Number(EventHeaderType type, int64_t number) {
    EventHeaderValue value(type);
    value.number_ = number;
    return value;
  }

  EventHeaderType GetType() const { return type_; }
  std::string GetEventHeaderValueAsString() const {
    if (bytes_.GetLength() == 0) return std::string();
    return std::string(reinterpret_cast<const char*>(bytes_.GetUnderlyingData()), bytes_.GetLength());
  }
  int64_t GetEventHeaderValueAsNumber() const { return number_; }
  bool GetEventHeaderValueAsBoolean() const { return type_ == EventHeaderType::BOOL_TRUE; }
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
