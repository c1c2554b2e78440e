/*
 * Resolves each named digest to an implementation when it is constructed and then passes calls
 * through. A missing implementation becomes a failed HashResult, so callers need one check for
 * both a failed digest and an absent one.
 */
#include "sdk/core/utils/crypto/hash_front_ends.h"

#include "sdk/core/utils/crypto/factories.h"

namespace Zyl::Utils::Crypto {

HashResult HashFrontEnd::Calculate(std::istream& stream) {
  return m_hashImpl ? m_hashImpl->Calculate(stream) : HashResult(false);
}

HashResult HashFrontEnd::Calculate(const std::string& str) {
  return m_hashImpl ? m_hashImpl->Calculate(str) : HashResult(false);
}

void HashFrontEnd::Update(const unsigned char* buffer, size_t bufferSize) {
  // Without an implementation the bytes are dropped silently; the failure shows at GetHash.
  if (m_hashImpl) m_hashImpl->Update(buffer, bufferSize);
}

HashResult HashFrontEnd::GetHash() {
  return m_hashImpl ? m_hashImpl->GetHash() : HashResult(false);
}

// The implementation is fetched once, here: changing a factory later does not affect existing
// objects.
Sha256::Sha256() : HashFrontEnd(CreateSha256Implementation()) {}
Sha1::Sha1() : HashFrontEnd(CreateSha1Implementation()) {}
MD5::MD5() : HashFrontEnd(CreateMD5Implementation()) {}
CRC32::CRC32() : HashFrontEnd(CreateCRC32Implementation()) {}
CRC32C::CRC32C() : HashFrontEnd(CreateCRC32CImplementation()) {}

Sha256HMAC::Sha256HMAC() : m_hmacImpl(CreateSha256HMACImplementation()) {}

HashResult Sha256HMAC::Calculate(const ByteBuffer& toSign, const ByteBuffer& secret) {
  return m_hmacImpl ? m_hmacImpl->Calculate(toSign, secret) : HashResult(false);
}

}  // namespace Zyl::Utils::Crypto
