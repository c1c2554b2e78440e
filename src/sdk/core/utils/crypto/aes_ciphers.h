#pragma once
// AES-256 in CBC mode (PKCS #7), in CTR mode and as RFC 3394 key wrap, on the platform cipher base.
#include "sdk/core/utils/crypto/platform_symmetric_cipher.h"

namespace Zyl::Utils::Crypto {

// Releases multiples of 32 bytes while more than 32 are pending; the last 1 to 32 bytes (and the
// padding) come from finalization.
class AES_CBC_Cipher_BCrypt : public BCryptSymmetricCipher {
 public:
  explicit AES_CBC_Cipher_BCrypt(const CryptoBuffer& key);
  AES_CBC_Cipher_BCrypt(const CryptoBuffer& key, const CryptoBuffer& iv);

  CryptoBuffer EncryptBuffer(const CryptoBuffer& unEncryptedData) override;
  CryptoBuffer FinalizeEncryption() override;
  CryptoBuffer DecryptBuffer(const CryptoBuffer& encryptedData) override;
  CryptoBuffer FinalizeDecryption() override;
  void Reset() override;

  size_t GetBlockSizeBytes() const override { return 16; }
  size_t GetKeyLengthBits() const override { return 256; }

 private:
  void Init();
  CryptoBuffer HoldBack(const CryptoBuffer& chunk);

  CryptoBuffer m_blockOverflow;
};

// The counter lives in the last four bytes of the counter block and wraps without carrying into
// the others, so the keystream is made block by block rather than by the library's own CTR mode.
class AES_CTR_Cipher_BCrypt : public BCryptSymmetricCipher {
 public:
  explicit AES_CTR_Cipher_BCrypt(const CryptoBuffer& key);
  AES_CTR_Cipher_BCrypt(const CryptoBuffer& key, const CryptoBuffer& iv);

  CryptoBuffer EncryptBuffer(const CryptoBuffer& unEncryptedData) override;
  CryptoBuffer FinalizeEncryption() override;
  CryptoBuffer DecryptBuffer(const CryptoBuffer& encryptedData) override;
  CryptoBuffer FinalizeDecryption() override;
  // After an encryption a fresh counter block is drawn, so that no keystream is used twice.
  void Reset() override;

  size_t GetBlockSizeBytes() const override { return 16; }
  size_t GetKeyLengthBits() const override { return 256; }

 private:
  void Init();
  CryptoBuffer Transform(const CryptoBuffer& data, bool fromHeldBack);

  CryptoBuffer m_blockOverflow;
  bool m_encrypted = false;
};

// Collects the key material and wraps (or unwraps) it at finalization.
class AES_KeyWrap_Cipher_BCrypt : public BCryptSymmetricCipher {
 public:
  explicit AES_KeyWrap_Cipher_BCrypt(const CryptoBuffer& key);

  CryptoBuffer EncryptBuffer(const CryptoBuffer& unEncryptedData) override;
  CryptoBuffer FinalizeEncryption() override;
  CryptoBuffer DecryptBuffer(const CryptoBuffer& encryptedData) override;
  CryptoBuffer FinalizeDecryption() override;
  void Reset() override;

  size_t GetBlockSizeBytes() const override { return 8; }
  size_t GetKeyLengthBits() const override { return 256; }

 private:
  void Init();

  CryptoBuffer m_workingKeyBuffer;
};

}  // namespace Zyl::Utils::Crypto
