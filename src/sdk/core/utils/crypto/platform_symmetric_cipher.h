#pragma once
// The cipher base over the platform crypto layer (platform/crypto/openssl_cipher.h) and the
// AES-256-GCM cipher. CBC, CTR and key wrap are in aes_ciphers.h.
#include "platform/crypto/openssl_cipher.h"
#include "sdk/core/utils/crypto/symmetric_cipher.h"

namespace Zyl::Utils::Crypto {

class BCryptSymmetricCipher : public SymmetricCipher {
 public:
  ~BCryptSymmetricCipher() override;

  CryptoBuffer EncryptBuffer(const CryptoBuffer& unEncryptedData) override;
  CryptoBuffer FinalizeEncryption() override { return CryptoBuffer(); }
  CryptoBuffer DecryptBuffer(const CryptoBuffer& encryptedData) override;
  CryptoBuffer FinalizeDecryption() override { return CryptoBuffer(); }
  void Reset() override;

  virtual size_t GetBlockSizeBytes() const = 0;
  virtual size_t GetKeyLengthBits() const = 0;

 protected:
  BCryptSymmetricCipher(const CryptoBuffer& key, size_t ivSize, bool ctrMode = false)
      : SymmetricCipher(key, ivSize, ctrMode), m_workingIv(m_initializationVector) {}
  BCryptSymmetricCipher(const CryptoBuffer& key, const CryptoBuffer& iv,
                        const CryptoBuffer& tag = CryptoBuffer())
      : SymmetricCipher(key, iv, tag), m_workingIv(m_initializationVector) {}
  BCryptSymmetricCipher(CryptoBuffer&& key, CryptoBuffer&& iv, CryptoBuffer&& tag)
      : SymmetricCipher(std::move(key), std::move(iv), std::move(tag)),
        m_workingIv(m_initializationVector) {}

  // Sets the failure flag and logs the expected sizes when the key or IV length differs.
  bool CheckKeyAndIVLength(size_t expectedKeyLength, size_t expectedIVLength);
  // Checks the lengths and selects AES in the mode; logs under the mode's tag.
  void InitChainedMode(size_t ivLength, quarlo::platform::AesMode mode, const char* logTag);
  // Imports the key and gives it its IV (and, for GCM, the additional data).
  void InitKey(const CryptoBuffer* aad = nullptr);
  // The last chunk: CBC adds or checks padding, GCM produces or checks the tag.
  void SetLastChunk(bool last) { m_lastChunk = last; }
  bool HasKey() const { return m_keyHandle != nullptr; }
  quarlo::platform::AesKey* KeyHandle() const { return m_keyHandle; }

  CryptoBuffer m_workingIv;
  bool m_started = false;

 private:
  bool m_algorithmOpen = false;
  quarlo::platform::AesMode m_mode = quarlo::platform::AesMode::kCbc;
  quarlo::platform::AesKey* m_keyHandle = nullptr;
  bool m_lastChunk = false;
};

class AES_GCM_Cipher_BCrypt : public BCryptSymmetricCipher {
 public:
  explicit AES_GCM_Cipher_BCrypt(const CryptoBuffer& key);
  AES_GCM_Cipher_BCrypt(const CryptoBuffer& key, const CryptoBuffer* aad);
  AES_GCM_Cipher_BCrypt(CryptoBuffer&& key, CryptoBuffer&& iv, CryptoBuffer&& tag,
                        CryptoBuffer&& aad);
  AES_GCM_Cipher_BCrypt(const CryptoBuffer& key, const CryptoBuffer& iv, const CryptoBuffer& tag,
                        const CryptoBuffer& aad);

  CryptoBuffer EncryptBuffer(const CryptoBuffer& unEncryptedData) override;
  CryptoBuffer FinalizeEncryption() override;
  CryptoBuffer DecryptBuffer(const CryptoBuffer& encryptedData) override;
  CryptoBuffer FinalizeDecryption() override;
  // After an encryption a fresh IV is drawn, so that no two messages share a nonce under one key;
  // after a decryption the IV stays.
  void Reset() override;

  size_t GetBlockSizeBytes() const override { return 16; }
  size_t GetKeyLengthBits() const override { return 256; }

 private:
  void Init();
  CryptoBuffer HoldBackTail(const CryptoBuffer& chunk, bool encrypt);

  CryptoBuffer m_finalBytes;
  CryptoBuffer m_aad;
  bool m_encrypted = false;
};

}  // namespace Zyl::Utils::Crypto
