/*
 * Appends the highest byte first, so 258 ends in bytes 1, 2.
 */
#include "sdk/core/utils/big_endian.h"

namespace Zyl::Utils {

void AppendBigEndian64(std::string& bytes, uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

}  // namespace Zyl::Utils
