#pragma once
// Hexadecimal and Base64 text of buffers, the name hash of the enumeration mappers, and one-call
// digests. A digest that fails gives an empty buffer, never bytes that look like a digest.
#include <cstdint>
#include <istream>
#include <string>

#include "sdk/core/utils/array.h"

namespace Zyl::Utils {

class HashingUtils {
 public:
  static std::string Base64Encode(const ByteBuffer& byteBuffer);

  // Two lower-case digits per byte.
  static std::string HexEncode(const ByteBuffer& byteBuffer);
  // An optional "0x" is skipped; a text shorter than 2 or of odd length gives an empty buffer.
  // Characters are not checked.
  static ByteBuffer HexDecode(const std::string& str);

  // h * 31 + c over the text (c as a signed byte, modulo 2^32); 0 for null.
  static int HashString(const char* strToHash);

  static ByteBuffer CalculateSHA256(std::istream& stream);
  static ByteBuffer CalculateSHA1(std::istream& stream);
  static ByteBuffer CalculateSHA1(const std::string& str);
  static ByteBuffer CalculateMD5(std::istream& stream);
  static ByteBuffer CalculateCRC32(std::istream& stream);
  static ByteBuffer CalculateCRC32C(std::istream& stream);
};

}  // namespace Zyl::Utils
