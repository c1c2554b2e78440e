/*
 * Produces random bytes and IVs and does the arithmetic on counter blocks. GenerateIV builds on
 * GenerateXRandomBytes and writes the counter over the end of its result. An empty buffer is the
 * failure signal of both, so callers have to test the length.
 */
#include "sdk/core/utils/crypto/symmetric_cipher.h"

#include "sdk/core/utils/crypto/factories.h"
#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Utils::Crypto {

namespace {
constexpr char kSymmetricCipherTag[] = "Cipher";
}

CryptoBuffer SymmetricCipher::GenerateXRandomBytes(size_t lengthBytes, bool ctrMode) {
  std::shared_ptr<SecureRandomBytes> random = CreateSecureRandomBytesImplementation();
  CryptoBuffer bytes(lengthBytes);
  if (random == nullptr || bytes.GetLength() != lengthBytes) return CryptoBuffer();
  bytes.Zero();
  // In counter form 12 of 16 bytes are drawn; the Zero above is what makes the other four 0.
  random->GetBytes(bytes.GetUnderlyingData(), ctrMode ? (3 * lengthBytes) / 4 : lengthBytes);
  if (!*random) {
    ZYL_LOG(Fatal, kSymmetricCipherTag, "Random Number generation failed. Abort all crypto operations.");
    return CryptoBuffer();
  }
  return bytes;
}

CryptoBuffer SymmetricCipher::GenerateIV(size_t ivLengthBytes, bool ctrMode) {
  CryptoBuffer iv = GenerateXRandomBytes(ivLengthBytes, ctrMode);
  if (iv.GetLength() == 0) {
    ZYL_LOG(Error, kSymmetricCipherTag, "Unable to generate iv of length %zu", ivLengthBytes);
    return iv;
  }
  if (ctrMode) {
    const size_t length = iv.GetLength();
    // With 16 bytes the loop starts at 4 + 8 = 12 and clears 12 to 14; the last byte then becomes
    // 1.
    for (size_t i = length / 4 + length / 2; i + 1 < length; ++i) iv[i] = 0;
    iv[length - 1] = 1;
  }
  return iv;
}

CryptoBuffer SymmetricCipher::IncrementCTRCounter(const CryptoBuffer& counter,
                                                  uint32_t numberOfBlocks) {
  CryptoBuffer incremented(counter);
  const size_t length = incremented.GetLength();
  if (length < 4) return incremented;
  unsigned char* tail = incremented.GetUnderlyingData() + length - 4;
  uint32_t value = (uint32_t{tail[0]} << 24) | (uint32_t{tail[1]} << 16) |
                   (uint32_t{tail[2]} << 8) | uint32_t{tail[3]};
  // Unsigned wrap is intended: ff ff ff ff plus 2 gives 00 00 00 01, and the bytes before the tail
  // never change.
  value += numberOfBlocks;
  tail[0] = static_cast<unsigned char>(value >> 24);
  tail[1] = static_cast<unsigned char>(value >> 16);
  tail[2] = static_cast<unsigned char>(value >> 8);
  tail[3] = static_cast<unsigned char>(value);
  return incremented;
}

}  // namespace Zyl::Utils::Crypto
