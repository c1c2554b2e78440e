#pragma once
// Base64 (RFC 4648 with "=" padding). Decoding validates nothing: characters outside the alphabet
// count as 0 and "=" ends only the bytes of its own group.
#include <string>

#include "sdk/core/utils/array.h"

namespace Zyl::Utils::Base64 {

class Base64 {
 public:
  // An alphabet that is missing or not exactly 64 characters long gives the standard one.
  explicit Base64(const char* encodingTable = nullptr);

  std::string Encode(const ByteBuffer& buffer) const;
  ByteBuffer Decode(const std::string& str) const;

 private:
  static size_t CalculateBase64DecodedLength(const std::string& b64input);
  static size_t CalculateBase64EncodedLength(const ByteBuffer& buffer);

  char m_mimeBase64EncodingTable[64];
  unsigned char m_mimeBase64DecodingTable[256];
};

}  // namespace Zyl::Utils::Base64
