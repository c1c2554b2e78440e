#pragma once
// Event-stream messages written the test's own way (its own CRC32), for replies that a decoder
// under test must read: total length, headers length, prelude CRC, headers, payload, message CRC.

#include <cstdint>
#include <string>
#include <vector>

namespace quarlo::testing {

struct EventFrameHeader {
  std::string name;
  uint8_t type;       // 7 text, 6 bytes (both length-prefixed here), others as written
  std::string value;  // a number's big-endian bytes, a text's bytes
};

inline uint32_t EventFrameCrc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void AppendEventFrameBe(std::string& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

inline std::string EncodeEventFrame(const std::vector<EventFrameHeader>& headers, const std::string& payload) {
  std::string block;
  for (const EventFrameHeader& header : headers) {
    block.push_back(static_cast<char>(header.name.size()));
    block += header.name;
    block.push_back(static_cast<char>(header.type));
    if (header.type == 6 || header.type == 7) AppendEventFrameBe(block, header.value.size(), 2);
    block += header.value;
  }
  std::string message;
  AppendEventFrameBe(message, block.size() + payload.size() + 16, 4);
  AppendEventFrameBe(message, block.size(), 4);
  AppendEventFrameBe(message, EventFrameCrc32(message), 4);
  message += block;
  message += payload;
  AppendEventFrameBe(message, EventFrameCrc32(message), 4);
  return message;
}

// The text headers every event of a select answer carries.
inline std::string EncodeSelectEventFrame(const std::string& eventType, const std::string& payload) {
  return EncodeEventFrame({{":message-type", 7, "event"}, {":event-type", 7, eventType}}, payload);
}

}  // namespace quarlo::testing
