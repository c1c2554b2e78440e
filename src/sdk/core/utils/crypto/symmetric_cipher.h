#pragma once
// The SDK's symmetric cipher interface. A cipher works chunk by chunk: EncryptBuffer and
// DecryptBuffer return what can be released now, the finalizations return the rest. A failure
// clears the good flag; every later call returns empty buffers until Reset.
#include <cstddef>
#include <cstdint>

#include "sdk/core/utils/crypto_buffer.h"

namespace Zyl::Utils::Crypto {

enum class CipherMode { Encrypt = 0, Decrypt = 1 };

class SymmetricCipher {
 public:
  virtual ~SymmetricCipher() = default;

  // The cipher is good: no set-up or transform has failed since construction or Reset.
  virtual explicit operator bool() const { return !m_failure; }

  virtual CryptoBuffer EncryptBuffer(const CryptoBuffer& unEncryptedData) = 0;
  virtual CryptoBuffer FinalizeEncryption() = 0;
  // Bytes released before FinalizeDecryption are not authenticated (GCM): use them only when the
  // cipher is still good after it.
  virtual CryptoBuffer DecryptBuffer(const CryptoBuffer& encryptedData) = 0;
  virtual CryptoBuffer FinalizeDecryption() = 0;
  virtual void Reset() = 0;

  const CryptoBuffer& GetKey() const { return m_key; }
  const CryptoBuffer& GetIV() const { return m_initializationVector; }
  const CryptoBuffer& GetTag() const { return m_tag; }

  // Secure random bytes; with the counter flag only the first 3/4 are random and the rest zero.
  // Empty when the generator fails, so that no cipher runs on predictable bytes.
  static CryptoBuffer GenerateXRandomBytes(size_t lengthBytes, bool ctrMode);
  // A random IV; in counter form its last four bytes are the counter 00 00 00 01.
  static CryptoBuffer GenerateIV(size_t ivLengthBytes, bool ctrMode);
  // The counter block with its last four bytes, big-endian, advanced modulo 2^32 (no carry).
  static CryptoBuffer IncrementCTRCounter(const CryptoBuffer& counter, uint32_t numberOfBlocks);

 protected:
  SymmetricCipher() = default;
  SymmetricCipher(const CryptoBuffer& key, size_t ivSize, bool ctrMode = false)
      : m_key(key),
        m_initializationVector(ivSize > 0 ? GenerateIV(ivSize, ctrMode) : CryptoBuffer()) {}
  SymmetricCipher(const CryptoBuffer& key, const CryptoBuffer& iv,
                  const CryptoBuffer& tag = CryptoBuffer())
      : m_key(key), m_initializationVector(iv), m_tag(tag) {}
  SymmetricCipher(CryptoBuffer&& key, CryptoBuffer&& iv, CryptoBuffer&& tag)
      : m_key(std::move(key)), m_initializationVector(std::move(iv)), m_tag(std::move(tag)) {}

  CryptoBuffer m_key;
  CryptoBuffer m_initializationVector;
  CryptoBuffer m_tag;
  bool m_failure = false;
};

}  // namespace Zyl::Utils::Crypto
