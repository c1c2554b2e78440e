/*
 * Turns buffers into Base64 or hexadecimal text, reads hexadecimal back, hashes names and computes
 * digests in one call. Nothing is kept between calls except the codec that StandardCodec builds
 * once. Each digest method runs a fresh hash object over its input and passes the result through
 * DigestOf, which turns a failure into an empty buffer.
 */
#include "sdk/core/utils/hashing_utils.h"

#include "sdk/core/utils/base64/base64.h"
#include "sdk/core/utils/crypto/hash_front_ends.h"

namespace Zyl::Utils {

namespace {

// The standard codec, built on first use (safe for callers in other static initialisers) and
// only read afterwards.
const Base64::Base64& StandardCodec() {
  static const Base64::Base64 codec;
  return codec;
}

int HexDigit(char c) {
  const auto code = static_cast<unsigned char>(c);
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    const char upper = (c >= 'a') ? static_cast<char>(c - 'a' + 'A') : c;
    // 55 is 'A' - 10, so 'F' (70) gives 15; letters past F simply go on counting, 'G' giving 16.
    return static_cast<unsigned char>(upper) - 55;
  }
  return static_cast<int>(code) - 48;
}

ByteBuffer DigestOf(Crypto::HashResult result) {
  // A failed result carries no digest: the caller gets an empty buffer.
  if (!result.IsSuccess()) return ByteBuffer();
  return result.GetResultWithOwnership();
}

}  // namespace

std::string HashingUtils::Base64Encode(const ByteBuffer& byteBuffer) {
  return StandardCodec().Encode(byteBuffer);
}

std::string HashingUtils::HexEncode(const ByteBuffer& byteBuffer) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * byteBuffer.GetLength());
  for (size_t i = 0; i < byteBuffer.GetLength(); ++i) {
    out.push_back(kDigits[byteBuffer[i] >> 4]);
    out.push_back(kDigits[byteBuffer[i] & 0x0F]);
  }
  return out;
}

ByteBuffer HashingUtils::HexDecode(const std::string& str) {
  if (str.size() < 2 || str.size() % 2 != 0) return ByteBuffer();
  size_t start = 0;
  if (str[0] == '0' && (str[1] == 'x' || str[1] == 'X')) start = 2;
  const size_t count = (str.size() - start) / 2;
  ByteBuffer out(count);
  // The loop writes count bytes, so a buffer of another length is turned away before it is
  // indexed.
  if (out.GetLength() != count) return ByteBuffer();
  for (size_t i = 0; i < count; ++i) {
    // For "0x1f" start is 2 and count is 1, and 16 * 1 + 15 gives 31. Other characters can take
    // the value above 255 or below 0; the mask keeps the low eight bits.
    const int value = 16 * HexDigit(str[start + 2 * i]) + HexDigit(str[start + 2 * i + 1]);
    out[i] = static_cast<unsigned char>(static_cast<unsigned int>(value) & 0xFF);
  }
  return out;
}

int HashingUtils::HashString(const char* strToHash) {
  if (strToHash == nullptr) return 0;
  uint32_t hash = 0;
  for (const char* c = strToHash; *c != '\0'; ++c) {
    // Going through signed char gives the same hash whether plain char is signed or not, and
    // unsigned arithmetic wraps where int would overflow. "ab" gives 97 * 31 + 98 = 3105.
    hash = hash * 31 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*c)));
  }
  return static_cast<int>(hash);
}

ByteBuffer HashingUtils::CalculateSHA256(std::istream& stream) {
  Crypto::Sha256 hash;
  return DigestOf(hash.Calculate(stream));
}
ByteBuffer HashingUtils::CalculateSHA1(std::istream& stream) {
  Crypto::Sha1 hash;
  return DigestOf(hash.Calculate(stream));
}
ByteBuffer HashingUtils::CalculateSHA1(const std::string& str) {
  Crypto::Sha1 hash;
  return DigestOf(hash.Calculate(str));
}
ByteBuffer HashingUtils::CalculateMD5(std::istream& stream) {
  Crypto::MD5 hash;
  return DigestOf(hash.Calculate(stream));
}
ByteBuffer HashingUtils::CalculateCRC32(std::istream& stream) {
  Crypto::CRC32 hash;
  return DigestOf(hash.Calculate(stream));
}
ByteBuffer HashingUtils::CalculateCRC32C(std::istream& stream) {
  Crypto::CRC32C hash;
  return DigestOf(hash.Calculate(stream));
}

}  // namespace Zyl::Utils
