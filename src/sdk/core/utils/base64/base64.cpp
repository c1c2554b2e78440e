/*
 * Encodes bytes to Base64 text and decodes them back with two tables filled by the constructor.
 * Encode takes three bytes at a time as four 6-bit indices, and Decode reverses this a group of
 * four characters at a time. Both work out the output length first. After construction the tables
 * are only read.
 */
#include "sdk/core/utils/base64/base64.h"

#include <cstring>

namespace Zyl::Utils::Base64 {

namespace {

constexpr char kStandardAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Lies outside the 0 to 63 range of real digits, so Decode can tell padding from data.
constexpr unsigned char kPad = 255;

}  // namespace

Base64::Base64(const char* encodingTable) {
  // The copy below reads exactly 64 characters, so a table of another length must not reach it.
  if (encodingTable == nullptr || std::strlen(encodingTable) != 64) {
    encodingTable = kStandardAlphabet;
  }
  std::memcpy(m_mimeBase64EncodingTable, encodingTable, 64);
  std::memset(m_mimeBase64DecodingTable, 0, sizeof(m_mimeBase64DecodingTable));
  for (unsigned char i = 0; i < 64; ++i) {
    m_mimeBase64DecodingTable[static_cast<unsigned char>(encodingTable[i])] = i;
  }
  // Set after the alphabet, so "=" means padding even if a custom alphabet contains it.
  m_mimeBase64DecodingTable[static_cast<unsigned char>('=')] = kPad;
}

size_t Base64::CalculateBase64EncodedLength(const ByteBuffer& buffer) {
  // Rounds up to whole groups: 4 bytes give 4 * (6 / 3) = 8 characters.
  return 4 * ((buffer.GetLength() + 2) / 3);
}

size_t Base64::CalculateBase64DecodedLength(const std::string& b64input) {
  const size_t length = b64input.size();
  if (length < 2) return 0;
  size_t padding = 0;
  if (b64input[length - 1] == '=' && b64input[length - 2] == '=') {
    padding = 2;
  } else if (b64input[length - 1] == '=') {
    padding = 1;
  }
  // For "TQ==" this is 3, and the two padding characters bring the result down to 1 byte.
  const size_t decoded = (3 * length) / 4;
  return decoded > padding ? decoded - padding : 0;
}

std::string Base64::Encode(const ByteBuffer& buffer) const {
  const size_t length = buffer.GetLength();
  std::string out;
  out.reserve(CalculateBase64EncodedLength(buffer));
  const unsigned char* bytes = buffer.GetUnderlyingData();
  for (size_t i = 0; i < length; i += 3) {
    const uint32_t b0 = bytes[i];
    const uint32_t b1 = i + 1 < length ? bytes[i + 1] : 0;
    const uint32_t b2 = i + 2 < length ? bytes[i + 2] : 0;
    // Missing bytes count as 0. The single byte 0x4D gives indices 19, 16, 0, 0, or "TQAA", which
    // the padding step turns into "TQ==".
    const uint32_t group = (b0 << 16) | (b1 << 8) | b2;
    out.push_back(m_mimeBase64EncodingTable[(group >> 18) & 0x3F]);
    out.push_back(m_mimeBase64EncodingTable[(group >> 12) & 0x3F]);
    out.push_back(m_mimeBase64EncodingTable[(group >> 6) & 0x3F]);
    out.push_back(m_mimeBase64EncodingTable[group & 0x3F]);
  }
  if (length % 3 == 1) {
    out[out.size() - 2] = '=';
    out[out.size() - 1] = '=';
  } else if (length % 3 == 2) {
    out[out.size() - 1] = '=';
  }
  return out;
}

ByteBuffer Base64::Decode(const std::string& str) const {
  const size_t decodedLength = CalculateBase64DecodedLength(str);
  ByteBuffer out(decodedLength);
  // A failed allocation leaves the array empty, so the lengths differ and the writes below are
  // avoided.
  if (out.GetLength() != decodedLength || decodedLength == 0) return out;
  // Bytes that no group writes (a text whose length is not a multiple of four) stay zero.
  std::memset(out.GetUnderlyingData(), 0, decodedLength);
  // The cast keeps characters above 127 from becoming negative indices.
  auto value = [this](char c) { return m_mimeBase64DecodingTable[static_cast<unsigned char>(c)]; };
  auto put = [&out, decodedLength](size_t index, unsigned int byte) {
    if (index < decodedLength) out[index] = static_cast<unsigned char>(byte & 0xFF);
  };
  const size_t groups = str.size() / 4;
  for (size_t k = 0; k < groups; ++k) {
    const unsigned int x1 = value(str[4 * k]);
    const unsigned int x2 = value(str[4 * k + 1]);
    const unsigned int x3 = value(str[4 * k + 2]);
    const unsigned int x4 = value(str[4 * k + 3]);
    // For "TQ==", x1 is 19 and x2 is 16, so the byte is 76 | 1 = 77, or 0x4D.
    put(3 * k, (x1 << 2) | ((x2 >> 4) & 3));
    // Padding in third place drops both remaining bytes, whatever the fourth character is.
    if (x3 != kPad) {
      put(3 * k + 1, (x2 << 4) | ((x3 >> 2) & 0x0F));
      if (x4 != kPad) put(3 * k + 2, (x3 << 6) | x4);
    }
  }
  return out;
}

}  // namespace Zyl::Utils::Base64
