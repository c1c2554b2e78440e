#pragma once
// The default digests over the platform crypto layer (platform/crypto/openssl_hash.h). Each
// object offers any number of one-call digests and one incremental digest (Update ... GetHash);
// after GetHash, or after a failed Update, every incremental call fails.
#include <memory>
#include <mutex>

#include "platform/crypto/openssl_hash.h"
#include "sdk/core/utils/crypto/hash.h"
#include "sdk/core/utils/crypto_buffer.h"

namespace Zyl::Utils::Crypto {

class BcryptHashCore {
 public:
  BcryptHashCore(quarlo::platform::HashAlgorithm algorithm, bool keyed);
  ~BcryptHashCore();
  BcryptHashCore(const BcryptHashCore&) = delete;
  BcryptHashCore& operator=(const BcryptHashCore&) = delete;

  HashResult Calculate(std::istream& stream);
  HashResult Calculate(const unsigned char* data, size_t length);
  HashResult CalculateKeyed(const ByteBuffer& toSign, const ByteBuffer& secret);
  void Update(const unsigned char* data, size_t length);
  HashResult GetHash();
  // The buffer the platform writes each digest into; all zeros between computations.
  const ByteBuffer& DigestBuffer() const { return m_digest; }

 private:
  bool IsUsable() const { return m_digestLength != 0 && m_hashHandle != nullptr; }
  // Fills the digest buffer from a fresh context and returns a copy, or a failed result.
  HashResult OneCall(const ByteBuffer* secret, const unsigned char* data, size_t length);
  // A copy of the digest; the buffer is wiped, since a keyed digest is key material.
  HashResult TakeDigest();

  quarlo::platform::HashAlgorithm m_algorithm;
  quarlo::platform::HashContext* m_hashHandle = nullptr;
  size_t m_digestLength = 0;
  CryptoBuffer m_digest;  // wiped when destroyed
  std::mutex m_lock;
};

class BcryptHashImpl : public Hash {
 public:
  explicit BcryptHashImpl(quarlo::platform::HashAlgorithm algorithm) : m_core(algorithm, false) {}
  HashResult Calculate(std::istream& stream) override { return m_core.Calculate(stream); }
  HashResult Calculate(const std::string& str) override;
  void Update(const unsigned char* buffer, size_t bufferSize) override {
    m_core.Update(buffer, bufferSize);
  }
  HashResult GetHash() override { return m_core.GetHash(); }

 private:
  BcryptHashCore m_core;
};

class MD5BcryptImpl : public BcryptHashImpl {
 public:
  MD5BcryptImpl() : BcryptHashImpl(quarlo::platform::HashAlgorithm::kMd5) {}
};

class Sha1BcryptImpl : public BcryptHashImpl {
 public:
  Sha1BcryptImpl() : BcryptHashImpl(quarlo::platform::HashAlgorithm::kSha1) {}
};

class Sha256BcryptImpl : public BcryptHashImpl {
 public:
  Sha256BcryptImpl() : BcryptHashImpl(quarlo::platform::HashAlgorithm::kSha256) {}
};

class Sha256HMACBcryptImpl : public HMAC {
 public:
  Sha256HMACBcryptImpl() : m_core(quarlo::platform::HashAlgorithm::kSha256, true) {}
  HashResult Calculate(const ByteBuffer& toSign, const ByteBuffer& secret) override {
    return m_core.CalculateKeyed(toSign, secret);
  }

 private:
  BcryptHashCore m_core;
};

}  // namespace Zyl::Utils::Crypto
