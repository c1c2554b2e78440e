/*
 * Separates code that needs a primitive from the library that supplies it. There is an abstract
 * factory type for digests, HMACs, random sources and ciphers; a Set function puts one into the
 * slot for an algorithm, and the matching Create function hands back a shared pointer to the
 * abstract interface. Callers hold that pointer for as long as they need the object and do not see
 * the concrete class behind it.
 */
#pragma once
// The process-wide factory slots through which every digest, HMAC, cipher and random source of
// the SDK is made. SDK start-up fills them (a caller's factory or the default) and calls
// InitCrypto; shut-down calls CleanupCrypto. A create function whose slot is empty (before
// start-up or after shut-down) uses the default factory without storing it.
#include <memory>

#include "sdk/core/utils/crypto/hash.h"
#include "sdk/core/utils/crypto/secure_random.h"
#include "sdk/core/utils/crypto/symmetric_cipher.h"

namespace Zyl::Utils::Crypto {

// MD5, SHA-1 and SHA-256 factories share this type, so the compiler cannot catch one put into
// another's slot.
class HashFactory {
 public:
  virtual ~HashFactory() = default;
  // A Hash carries the state of its incremental digest, so two callers given the same object would
  // mix their Update calls; return a new one per call.
  virtual std::shared_ptr<Hash> CreateImplementation() const = 0;
  virtual void InitStaticState() {}
  virtual void CleanupStaticState() {}
};

class HMACFactory {
 public:
  virtual ~HMACFactory() = default;
  virtual std::shared_ptr<HMAC> CreateImplementation() const = 0;
  virtual void InitStaticState() {}
  virtual void CleanupStaticState() {}
};

class SecureRandomFactory {
 public:
  virtual ~SecureRandomFactory() = default;
  virtual std::shared_ptr<SecureRandomBytes> CreateImplementation() const = 0;
  virtual void InitStaticState() {}
  virtual void CleanupStaticState() {}
};

class SymmetricCipherFactory {
 public:
  virtual ~SymmetricCipherFactory() = default;
  // Takes the buffers over, so the caller must not rely on their contents afterwards. All four
  // parameters have one type: swapping the IV and the tag, say, still compiles.
  virtual std::shared_ptr<SymmetricCipher> CreateImplementation(CryptoBuffer&& key,
                                                                CryptoBuffer&& iv,
                                                                CryptoBuffer&& tag,
                                                                CryptoBuffer&& aad) const = 0;
  virtual std::shared_ptr<SymmetricCipher> CreateImplementation(const CryptoBuffer& key,
                                                                const CryptoBuffer& iv,
                                                                const CryptoBuffer& tag,
                                                                const CryptoBuffer& aad) const = 0;
  // The additional data is ignored unless the cipher authenticates it.
  virtual std::shared_ptr<SymmetricCipher> CreateImplementation(const CryptoBuffer& key,
                                                                const CryptoBuffer* aad) const {
    (void)aad;
    // A factory for an authenticating cipher must override this overload, or the additional data
    // is dropped here and the tag will not cover it.
    return CreateImplementation(key);
  }
  virtual std::shared_ptr<SymmetricCipher> CreateImplementation(const CryptoBuffer& key) const = 0;
  virtual void InitStaticState() {}
  virtual void CleanupStaticState() {}
};

void SetMD5Factory(const std::shared_ptr<HashFactory>& factory);
void SetSha1Factory(const std::shared_ptr<HashFactory>& factory);
void SetSha256Factory(const std::shared_ptr<HashFactory>& factory);
void SetSha256HMACFactory(const std::shared_ptr<HMACFactory>& factory);
void SetAES_CBCFactory(const std::shared_ptr<SymmetricCipherFactory>& factory);
void SetAES_CTRFactory(const std::shared_ptr<SymmetricCipherFactory>& factory);
void SetAES_GCMFactory(const std::shared_ptr<SymmetricCipherFactory>& factory);
void SetAES_KeyWrapFactory(const std::shared_ptr<SymmetricCipherFactory>& factory);
void SetSecureRandomFactory(const std::shared_ptr<SecureRandomFactory>& factory);

void InitCrypto();
void CleanupCrypto();

std::shared_ptr<Hash> CreateMD5Implementation();
std::shared_ptr<Hash> CreateSha1Implementation();
std::shared_ptr<Hash> CreateSha256Implementation();
// CRC32 and CRC32C have no Set function above, so a caller cannot replace them through this
// header.
std::shared_ptr<Hash> CreateCRC32Implementation();
std::shared_ptr<Hash> CreateCRC32CImplementation();
std::shared_ptr<HMAC> CreateSha256HMACImplementation();
std::shared_ptr<SecureRandomBytes> CreateSecureRandomBytesImplementation();

std::shared_ptr<SymmetricCipher> CreateAES_CBCImplementation(const CryptoBuffer& key);
std::shared_ptr<SymmetricCipher> CreateAES_CBCImplementation(const CryptoBuffer& key,
                                                             const CryptoBuffer& iv);
std::shared_ptr<SymmetricCipher> CreateAES_CTRImplementation(const CryptoBuffer& key);
// CTR turns key and IV into a keystream, so one pair must not encrypt two different messages.
std::shared_ptr<SymmetricCipher> CreateAES_CTRImplementation(const CryptoBuffer& key,
                                                             const CryptoBuffer& iv);
// The cipher makes its own 12-byte IV; read it (and the tag after finalization) from the cipher.
std::shared_ptr<SymmetricCipher> CreateAES_GCMImplementation(const CryptoBuffer& key);
std::shared_ptr<SymmetricCipher> CreateAES_GCMImplementation(const CryptoBuffer& key,
                                                             const CryptoBuffer* aad);
// For decryption pass the IV, tag and additional data of the encryption; a difference in one of
// them makes the tag check fail.
std::shared_ptr<SymmetricCipher> CreateAES_GCMImplementation(const CryptoBuffer& key,
                                                             const CryptoBuffer& iv,
                                                             const CryptoBuffer& tag,
                                                             const CryptoBuffer& aad);
std::shared_ptr<SymmetricCipher> CreateAES_KeyWrapImplementation(const CryptoBuffer& key);

}  // namespace Zyl::Utils::Crypto
