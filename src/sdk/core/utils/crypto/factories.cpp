/*
 * Decides which implementation stands behind each hash, HMAC, cipher and random source. Every
 * algorithm has a slot holding a factory; the Set functions replace it, InitCrypto fills empty
 * slots with defaults, and CleanupCrypto empties them again. The Create functions ask the factory
 * in the slot, or a temporary default factory if the slot is empty, so they also work without
 * InitCrypto. Nothing here locks a slot, so Set, InitCrypto and CleanupCrypto must not overlap
 * with other calls from other threads.
 */
#include "sdk/core/utils/crypto/factories.h"

#include "sdk/core/utils/crypto/aes_ciphers.h"
#include "sdk/core/utils/crypto/crc_impl.h"
#include "sdk/core/utils/crypto/platform_hash_impl.h"
#include "sdk/core/utils/crypto/platform_secure_random.h"
#include "sdk/core/utils/crypto/platform_symmetric_cipher.h"

namespace Zyl::Utils::Crypto {

namespace {

// One template covers the hashes because their implementations are built without arguments. Each
// call makes a new object, so running hash state is not shared between callers.
template <typename Impl>
class DefaultHashFactory : public HashFactory {
 public:
  std::shared_ptr<Hash> CreateImplementation() const override { return std::make_shared<Impl>(); }
};

using DefaultMD5Factory = DefaultHashFactory<MD5BcryptImpl>;
using DefaultSHA1Factory = DefaultHashFactory<Sha1BcryptImpl>;
using DefaultSHA256Factory = DefaultHashFactory<Sha256BcryptImpl>;
using DefaultCRC32Factory = DefaultHashFactory<CRC32Impl>;
using DefaultCRC32CFactory = DefaultHashFactory<CRC32CImpl>;

class DefaultSHA256HmacFactory : public HMACFactory {
 public:
  std::shared_ptr<HMAC> CreateImplementation() const override {
    return std::make_shared<Sha256HMACBcryptImpl>();
  }
};

class DefaultSecureRandFactory : public SecureRandomFactory {
 public:
  std::shared_ptr<SecureRandomBytes> CreateImplementation() const override {
    return std::make_shared<SecureRandomBytes_BCrypt>();
  }
};

// CBC and CTR take key and IV; tag and additional data are not theirs.
template <typename Cipher>
class DefaultKeyAndIvFactory : public SymmetricCipherFactory {
 public:
  // The key and IV are named variables here and so are passed on as lvalues: nothing is moved out
  // of the caller's buffers, and the result matches the overload taking const references.
  std::shared_ptr<SymmetricCipher> CreateImplementation(CryptoBuffer&& key, CryptoBuffer&& iv,
                                                        CryptoBuffer&&,
                                                        CryptoBuffer&&) const override {
    return std::make_shared<Cipher>(key, iv);
  }
  std::shared_ptr<SymmetricCipher> CreateImplementation(const CryptoBuffer& key,
                                                        const CryptoBuffer& iv, const CryptoBuffer&,
                                                        const CryptoBuffer&) const override {
    return std::make_shared<Cipher>(key, iv);
  }
  using SymmetricCipherFactory::CreateImplementation;
  // Leaves the IV to the cipher's one-argument constructor. The using-declaration above keeps the
  // base class overloads visible, which the overrides in this class would otherwise hide, such as
  // the one taking a key and a pointer to additional data.
  std::shared_ptr<SymmetricCipher> CreateImplementation(const CryptoBuffer& key) const override {
    return std::make_shared<Cipher>(key);
  }
};

using DefaultAES_CBCFactory = DefaultKeyAndIvFactory<AES_CBC_Cipher_BCrypt>;
using DefaultAES_CTRFactory = DefaultKeyAndIvFactory<AES_CTR_Cipher_BCrypt>;

// Overrides all four ways of creating a cipher used in this code, since GCM also takes a tag and
// additional data.
class DefaultAES_GCMFactory : public SymmetricCipherFactory {
 public:
  std::shared_ptr<SymmetricCipher> CreateImplementation(CryptoBuffer&& key, CryptoBuffer&& iv,
                                                        CryptoBuffer&& tag,
                                                        CryptoBuffer&& aad) const override {
    // Unlike the CBC and CTR factory, this one moves all four buffers on, so the caller should not
    // count on their contents afterwards.
    return std::make_shared<AES_GCM_Cipher_BCrypt>(std::move(key), std::move(iv), std::move(tag),
                                                   std::move(aad));
  }
  std::shared_ptr<SymmetricCipher> CreateImplementation(const CryptoBuffer& key,
                                                        const CryptoBuffer& iv,
                                                        const CryptoBuffer& tag,
                                                        const CryptoBuffer& aad) const override {
    return std::make_shared<AES_GCM_Cipher_BCrypt>(key, iv, tag, aad);
  }
  std::shared_ptr<SymmetricCipher> CreateImplementation(const CryptoBuffer& key,
                                                        const CryptoBuffer* aad) const override {
    return std::make_shared<AES_GCM_Cipher_BCrypt>(key, aad);
  }
  std::shared_ptr<SymmetricCipher> CreateImplementation(const CryptoBuffer& key) const override {
    return std::make_shared<AES_GCM_Cipher_BCrypt>(key);
  }
};

// Key wrap is built from a key alone. The overloads with IV, tag and additional data return null
// instead of ignoring those arguments, so code that calls a cipher factory directly has to check
// the result.
class DefaultAES_KeyWrapFactory : public SymmetricCipherFactory {
 public:
  std::shared_ptr<SymmetricCipher> CreateImplementation(CryptoBuffer&&, CryptoBuffer&&,
                                                        CryptoBuffer&&,
                                                        CryptoBuffer&&) const override {
    return nullptr;
  }
  std::shared_ptr<SymmetricCipher> CreateImplementation(const CryptoBuffer&, const CryptoBuffer&,
                                                        const CryptoBuffer&,
                                                        const CryptoBuffer&) const override {
    return nullptr;
  }
  using SymmetricCipherFactory::CreateImplementation;
  std::shared_ptr<SymmetricCipher> CreateImplementation(const CryptoBuffer& key) const override {
    return std::make_shared<AES_KeyWrap_Cipher_BCrypt>(key);
  }
};

// Slots live in function-local statics: initialised thread-safely on first use.
template <typename Factory>
std::shared_ptr<Factory>& Slot(int index) {
  // Each factory type gets its own array, so index 0 for HMACFactory and index 0 for
  // SecureRandomFactory are different slots. The index is not checked and must stay below 16.
  static std::shared_ptr<Factory> slots[16];
  return slots[index];
}

// Hashes and ciphers share one numbering although they live in separate arrays. The values run
// from 0 to 8; a new entry must keep them within the 16 slots.
enum SlotIndex { kMD5, kSha1, kSha256, kCrc32, kCrc32c, kCbc, kCtr, kGcm, kKeyWrap };

std::shared_ptr<HashFactory>& HashSlot(SlotIndex index) { return Slot<HashFactory>(index); }
std::shared_ptr<SymmetricCipherFactory>& CipherSlot(SlotIndex index) {
  return Slot<SymmetricCipherFactory>(index);
}
std::shared_ptr<HMACFactory>& HmacSlot() { return Slot<HMACFactory>(0); }
std::shared_ptr<SecureRandomFactory>& RandomSlot() { return Slot<SecureRandomFactory>(0); }
// Holds the random source that InitCrypto creates, until CleanupCrypto releases it.
std::shared_ptr<SecureRandomBytes>& KeptRandomSource() {
  static std::shared_ptr<SecureRandomBytes> source;
  return source;
}

template <typename Factory, typename Default>
std::shared_ptr<Factory> FactoryOrDefault(const std::shared_ptr<Factory>& slot) {
  // Returned by value, so the caller shares ownership and the factory stays alive during the
  // creation even if the slot is emptied meanwhile. The default made below is not stored: the slot
  // stays empty and InitStaticState is not called on it.
  if (slot) return slot;
  return std::make_shared<Default>();
}

template <typename Default, typename Factory>
void FillAndInit(std::shared_ptr<Factory>& slot) {
  // A factory installed before InitCrypto is kept, and its static state is initialised just like
  // that of a default one.
  if (!slot) slot = std::make_shared<Default>();
  slot->InitStaticState();
}

template <typename Factory>
void CleanupAndEmpty(std::shared_ptr<Factory>& slot) {
  // An empty slot is skipped, which makes a second cleanup harmless. The static state is cleaned
  // up while the slot still holds the factory.
  if (!slot) return;
  slot->CleanupStaticState();
  slot.reset();
}

}  // namespace

// The Set functions only swap the pointer: they call neither CleanupStaticState on the old factory
// nor InitStaticState on the new one. A factory that needs its static state has to be set before
// InitCrypto. Passing null empties the slot and so brings back the default.
void SetMD5Factory(const std::shared_ptr<HashFactory>& factory) { HashSlot(kMD5) = factory; }
void SetSha1Factory(const std::shared_ptr<HashFactory>& factory) { HashSlot(kSha1) = factory; }
void SetSha256Factory(const std::shared_ptr<HashFactory>& factory) { HashSlot(kSha256) = factory; }
void SetSha256HMACFactory(const std::shared_ptr<HMACFactory>& factory) { HmacSlot() = factory; }
void SetAES_CBCFactory(const std::shared_ptr<SymmetricCipherFactory>& factory) {
  CipherSlot(kCbc) = factory;
}
void SetAES_CTRFactory(const std::shared_ptr<SymmetricCipherFactory>& factory) {
  CipherSlot(kCtr) = factory;
}
void SetAES_GCMFactory(const std::shared_ptr<SymmetricCipherFactory>& factory) {
  CipherSlot(kGcm) = factory;
}
void SetAES_KeyWrapFactory(const std::shared_ptr<SymmetricCipherFactory>& factory) {
  CipherSlot(kKeyWrap) = factory;
}
void SetSecureRandomFactory(const std::shared_ptr<SecureRandomFactory>& factory) {
  RandomSlot() = factory;
}

// Calling this again keeps the factories but runs InitStaticState on them once more, and replaces
// the kept random source.
void InitCrypto() {
  FillAndInit<DefaultMD5Factory>(HashSlot(kMD5));
  // The two CRC factories are only stored, without InitStaticState; CleanupCrypto accordingly just
  // resets their slots.
  if (!HashSlot(kCrc32)) HashSlot(kCrc32) = std::make_shared<DefaultCRC32Factory>();
  if (!HashSlot(kCrc32c)) HashSlot(kCrc32c) = std::make_shared<DefaultCRC32CFactory>();
  FillAndInit<DefaultSHA1Factory>(HashSlot(kSha1));
  FillAndInit<DefaultSHA256Factory>(HashSlot(kSha256));
  FillAndInit<DefaultSHA256HmacFactory>(HmacSlot());
  FillAndInit<DefaultAES_CBCFactory>(CipherSlot(kCbc));
  FillAndInit<DefaultAES_CTRFactory>(CipherSlot(kCtr));
  FillAndInit<DefaultAES_GCMFactory>(CipherSlot(kGcm));
  FillAndInit<DefaultAES_KeyWrapFactory>(CipherSlot(kKeyWrap));
  FillAndInit<DefaultSecureRandFactory>(RandomSlot());
  // Comes after the random slot has been filled and initialised, since the slot is used here
  // without a null check.
  KeptRandomSource() = RandomSlot()->CreateImplementation();
}

void CleanupCrypto() {
  CleanupAndEmpty(HashSlot(kMD5));
  HashSlot(kCrc32).reset();
  HashSlot(kCrc32c).reset();
  CleanupAndEmpty(HashSlot(kSha1));
  CleanupAndEmpty(HashSlot(kSha256));
  CleanupAndEmpty(HmacSlot());
  CleanupAndEmpty(CipherSlot(kCbc));
  CleanupAndEmpty(CipherSlot(kCtr));
  CleanupAndEmpty(CipherSlot(kGcm));
  CleanupAndEmpty(CipherSlot(kKeyWrap));
  if (RandomSlot()) {
    // The kept source is let go before the factory that made it has its static state cleaned up.
    KeptRandomSource().reset();
    CleanupAndEmpty(RandomSlot());
  }
}

std::shared_ptr<Hash> CreateMD5Implementation() {
  return FactoryOrDefault<HashFactory, DefaultMD5Factory>(HashSlot(kMD5))->CreateImplementation();
}
std::shared_ptr<Hash> CreateSha1Implementation() {
  return FactoryOrDefault<HashFactory, DefaultSHA1Factory>(HashSlot(kSha1))->CreateImplementation();
}
std::shared_ptr<Hash> CreateSha256Implementation() {
  return FactoryOrDefault<HashFactory, DefaultSHA256Factory>(HashSlot(kSha256))
      ->CreateImplementation();
}
std::shared_ptr<Hash> CreateCRC32Implementation() {
  return FactoryOrDefault<HashFactory, DefaultCRC32Factory>(HashSlot(kCrc32))
      ->CreateImplementation();
}
std::shared_ptr<Hash> CreateCRC32CImplementation() {
  return FactoryOrDefault<HashFactory, DefaultCRC32CFactory>(HashSlot(kCrc32c))
      ->CreateImplementation();
}
std::shared_ptr<HMAC> CreateSha256HMACImplementation() {
  return FactoryOrDefault<HMACFactory, DefaultSHA256HmacFactory>(HmacSlot())
      ->CreateImplementation();
}
std::shared_ptr<SecureRandomBytes> CreateSecureRandomBytesImplementation() {
  return FactoryOrDefault<SecureRandomFactory, DefaultSecureRandFactory>(RandomSlot())
      ->CreateImplementation();
}

namespace {
// The default type and the index must name the same algorithm. All cipher slots have the same
// type, so the compiler would accept a mismatched pair, and the wrong cipher would appear only
// while the slot is empty.
template <typename Default>
std::shared_ptr<SymmetricCipherFactory> CipherFactory(SlotIndex index) {
  return FactoryOrDefault<SymmetricCipherFactory, Default>(CipherSlot(index));
}
}  // namespace

std::shared_ptr<SymmetricCipher> CreateAES_CBCImplementation(const CryptoBuffer& key) {
  return CipherFactory<DefaultAES_CBCFactory>(kCbc)->CreateImplementation(key);
}
std::shared_ptr<SymmetricCipher> CreateAES_CBCImplementation(const CryptoBuffer& key,
                                                             const CryptoBuffer& iv) {
  // The key and IV are const, so the overload with const references is chosen although the two
  // empty buffers are temporaries. They fill the places of tag and additional data, which the
  // default factory ignores.
  return CipherFactory<DefaultAES_CBCFactory>(kCbc)->CreateImplementation(key, iv, CryptoBuffer(),
                                                                          CryptoBuffer());
}
std::shared_ptr<SymmetricCipher> CreateAES_CTRImplementation(const CryptoBuffer& key) {
  return CipherFactory<DefaultAES_CTRFactory>(kCtr)->CreateImplementation(key);
}
std::shared_ptr<SymmetricCipher> CreateAES_CTRImplementation(const CryptoBuffer& key,
                                                             const CryptoBuffer& iv) {
  // Works as for CBC; a custom factory receives empty buffers for tag and additional data here
  // too.
  return CipherFactory<DefaultAES_CTRFactory>(kCtr)->CreateImplementation(key, iv, CryptoBuffer(),
                                                                          CryptoBuffer());
}
std::shared_ptr<SymmetricCipher> CreateAES_GCMImplementation(const CryptoBuffer& key) {
  return CipherFactory<DefaultAES_GCMFactory>(kGcm)->CreateImplementation(key);
}
std::shared_ptr<SymmetricCipher> CreateAES_GCMImplementation(const CryptoBuffer& key,
                                                             const CryptoBuffer* aad) {
  // The pointer is handed to the factory as it is, without a null check.
  return CipherFactory<DefaultAES_GCMFactory>(kGcm)->CreateImplementation(key, aad);
}
std::shared_ptr<SymmetricCipher> CreateAES_GCMImplementation(const CryptoBuffer& key,
                                                             const CryptoBuffer& iv,
                                                             const CryptoBuffer& tag,
                                                             const CryptoBuffer& aad) {
  // All four arguments are const references, so the default factory takes its copying overload and
  // the caller's buffers stay intact.
  return CipherFactory<DefaultAES_GCMFactory>(kGcm)->CreateImplementation(key, iv, tag, aad);
}
std::shared_ptr<SymmetricCipher> CreateAES_KeyWrapImplementation(const CryptoBuffer& key) {
  // Uses the overload with the key alone, the one for which the default key wrap factory returns a
  // cipher and not null.
  return CipherFactory<DefaultAES_KeyWrapFactory>(kKeyWrap)->CreateImplementation(key);
}

}  // namespace Zyl::Utils::Crypto
