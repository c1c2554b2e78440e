/*
 * Converts between test text and byte buffers, so that inputs and expected values can be written
 * as strings.
 */
#pragma once
// Test vectors are written as hexadecimal text.
#include <string>

#include "sdk/core/utils/crypto_buffer.h"
#include "sdk/core/utils/hashing_utils.h"

namespace Zyl::testing {

inline Utils::CryptoBuffer Bytes(const std::string& hex) {
  return Utils::CryptoBuffer(Utils::HashingUtils::HexDecode(hex));
}

inline std::string Hex(const Utils::ByteBuffer& bytes) {
  return Utils::HashingUtils::HexEncode(bytes);
}

// Takes the characters as they stand, without hex decoding; the explicit length keeps embedded
// zero bytes.
inline Utils::CryptoBuffer Text(const std::string& text) {
  return Utils::CryptoBuffer(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

}  // namespace Zyl::testing
