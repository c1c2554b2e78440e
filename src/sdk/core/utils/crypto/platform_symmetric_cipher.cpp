/*
 * Runs AES encryption and decryption over a platform key handle, in chunks. InitChainedMode checks
 * the lengths and picks the mode, then InitKey imports the key and sets the IV; after that the
 * buffer methods transform data until a finalize call marks the last chunk. The GCM class holds
 * back the tail of its input for that final call, and sets the tag before it or reads the tag
 * after it. Errors set m_failure, which makes later calls return empty buffers until Reset.
 */
#include "sdk/core/utils/crypto/platform_symmetric_cipher.h"

#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Utils::Crypto {

namespace qp = quarlo::platform;

namespace {

constexpr char kPlatformSymmetricCipherTag[] = "BCryptSymmetricCipherImpl";
constexpr char kGcmTag[] = "BCrypt_AES_GCM_Cipher";
constexpr size_t kSymmetricKeyLength = 32;
constexpr size_t kGcmIvLength = 12;
constexpr size_t kGcmTagLength = 16;

}  // namespace

BCryptSymmetricCipher::~BCryptSymmetricCipher() { qp::AesKeyDestroy(m_keyHandle); }

bool BCryptSymmetricCipher::CheckKeyAndIVLength(size_t expectedKeyLength, size_t expectedIVLength) {
  if (m_failure) return false;
  if (m_key.GetLength() == expectedKeyLength &&
      m_initializationVector.GetLength() == expectedIVLength) {
    return true;
  }
  ZYL_LOG(Error, kPlatformSymmetricCipherTag, "Expected Key size is: %zu and expected IV size is: %zu", expectedKeyLength,
          expectedIVLength);
  m_failure = true;
  return false;
}

void BCryptSymmetricCipher::InitChainedMode(size_t ivLength, qp::AesMode mode, const char* logTag) {
  (void)logTag;  // selecting the mode cannot fail here: OpenSSL looks the cipher up at import
  if (m_failure || !CheckKeyAndIVLength(kSymmetricKeyLength, ivLength)) return;
  m_lastChunk = false;
  m_mode = mode;
  m_algorithmOpen = true;
}

void BCryptSymmetricCipher::InitKey(const CryptoBuffer* aad) {
  if (m_failure || !m_algorithmOpen) return;
  // Overwrites m_keyHandle without freeing it, so a second import must follow Reset, which
  // destroys the old key.
  long status =
      qp::AesKeyImport(m_mode, m_key.GetUnderlyingData(), m_key.GetLength(), &m_keyHandle);
  if (status != 0) {
    ZYL_LOG(Error, kPlatformSymmetricCipherTag, "Failed to set symmetric key with status code %ld", status);
    m_keyHandle = nullptr;
    m_failure = true;
    return;
  }
  if (m_mode != qp::AesMode::kEcb && m_initializationVector.GetLength() > 0) {
    status = qp::AesKeySetIv(m_keyHandle, m_initializationVector.GetUnderlyingData(),
                             m_initializationVector.GetLength());
    if (status == 0 && aad != nullptr && aad->GetLength() > 0) {
      status = qp::AesKeySetAad(m_keyHandle, aad->GetUnderlyingData(), aad->GetLength());
    }
    if (status != 0) {
      m_failure = true;
      ZYL_LOG(Error, kPlatformSymmetricCipherTag, "Failed to set symmetric key initialization vector with status code %ld",
              status);
    }
  }
}

CryptoBuffer BCryptSymmetricCipher::EncryptBuffer(const CryptoBuffer& unEncryptedData) {
  if (m_failure || m_keyHandle == nullptr) {
    ZYL_LOG(Fatal, kPlatformSymmetricCipherTag, "Cipher not properly initialized for encryption. Aborting");
    return CryptoBuffer();
  }
  const size_t length = unEncryptedData.GetLength();
  // An empty chunk in mid-message has nothing to add. An empty first chunk goes on, so that an
  // empty message can still be finalized into padding or a tag.
  if (length == 0 && m_started) return CryptoBuffer();
  const size_t block = GetBlockSizeBytes();
  // Padding adds 1 to 16 bytes with a 16-byte block: 20 bytes of input need 32, and 16 also need
  // 32, because a full block is added.
  const bool padded = m_lastChunk && m_mode == qp::AesMode::kCbc;
  // One byte at least, so that an empty last chunk still has somewhere to point.
  CryptoBuffer output((padded ? length + block - (length % block) : length) + 1);
  size_t written = 0;
  m_started = true;
  // The requested size is at least 1, so length 0 means the allocation failed; -1 sends it down
  // the common error path.
  const long status =
      output.GetLength() == 0
          ? -1
          : qp::AesKeyTransform(m_keyHandle, true, unEncryptedData.GetUnderlyingData(), length,
                                output.GetUnderlyingData(), &written, m_lastChunk);
  if (status != 0) {
    m_failure = true;
    ZYL_LOG(Error, kPlatformSymmetricCipherTag, "Failed to compute encrypted output with error code %ld", status);
    return CryptoBuffer();
  }
  return CryptoBuffer(output.GetUnderlyingData(), written);
}

CryptoBuffer BCryptSymmetricCipher::DecryptBuffer(const CryptoBuffer& encryptedData) {
  if (m_failure || m_keyHandle == nullptr) {
    ZYL_LOG(Fatal, kPlatformSymmetricCipherTag, "Cipher not properly initialized for decryption. Aborting");
    return CryptoBuffer();
  }
  const size_t length = encryptedData.GetLength();
  if (length == 0 && m_started) return CryptoBuffer();
  // Room for the block OpenSSL may release from an earlier call.
  CryptoBuffer output(length + GetBlockSizeBytes());
  size_t written = 0;
  m_started = true;
  const long status =
      output.GetLength() == 0
          ? -1
          : qp::AesKeyTransform(m_keyHandle, false, encryptedData.GetUnderlyingData(), length,
                                output.GetUnderlyingData(), &written, m_lastChunk);
  if (status != 0) {
    m_failure = true;
    ZYL_LOG(Error, kPlatformSymmetricCipherTag, "Failed to compute encrypted output with error code %ld", status);
    return CryptoBuffer();
  }
  return CryptoBuffer(output.GetUnderlyingData(), written);
}

// Leaves the object without a key and with the failure flag cleared; a subclass must run
// InitChainedMode and InitKey again before use.
void BCryptSymmetricCipher::Reset() {
  qp::AesKeyDestroy(m_keyHandle);
  m_keyHandle = nullptr;
  m_algorithmOpen = false;
  m_lastChunk = false;
  m_failure = false;
  // Copied from the current IV, so a subclass that changes the IV must do so before calling here.
  m_workingIv = m_initializationVector;
  m_started = false;
}

AES_GCM_Cipher_BCrypt::AES_GCM_Cipher_BCrypt(const CryptoBuffer& key)
    : BCryptSymmetricCipher(key, kGcmIvLength) {
  Init();
}

AES_GCM_Cipher_BCrypt::AES_GCM_Cipher_BCrypt(const CryptoBuffer& key, const CryptoBuffer* aad)
    : BCryptSymmetricCipher(key, kGcmIvLength), m_aad(aad != nullptr ? *aad : CryptoBuffer()) {
  Init();
}

AES_GCM_Cipher_BCrypt::AES_GCM_Cipher_BCrypt(CryptoBuffer&& key, CryptoBuffer&& iv,
                                             CryptoBuffer&& tag, CryptoBuffer&& aad)
    : BCryptSymmetricCipher(std::move(key), std::move(iv), std::move(tag)), m_aad(std::move(aad)) {
  Init();
}

AES_GCM_Cipher_BCrypt::AES_GCM_Cipher_BCrypt(const CryptoBuffer& key, const CryptoBuffer& iv,
                                             const CryptoBuffer& tag, const CryptoBuffer& aad)
    : BCryptSymmetricCipher(key, iv, tag), m_aad(aad) {
  Init();
}

// Runs in the constructor bodies because m_aad does not exist yet while the base is being built.
void AES_GCM_Cipher_BCrypt::Init() {
  if (m_tag.GetLength() == 0) {
    m_tag = CryptoBuffer(kGcmTagLength);
    m_tag.Zero();
  }
  InitChainedMode(kGcmIvLength, qp::AesMode::kGcm, kGcmTag);
  InitKey(&m_aad);
}

// Joins the kept tail and the new chunk, processes whole multiples of 16 bytes and keeps the rest.
// With 40 bytes, 16 + 40 % 16 = 24 are held and 16 processed; up to 16 bytes are held whole.
CryptoBuffer AES_GCM_Cipher_BCrypt::HoldBackTail(const CryptoBuffer& chunk, bool encrypt) {
  if (m_failure) return CryptoBuffer();
  CryptoBuffer working =
      m_finalBytes.GetLength() > 0 ? CryptoBuffer({&m_finalBytes, &chunk}) : CryptoBuffer(chunk);
  m_finalBytes = CryptoBuffer();
  const size_t length = working.GetLength();
  if (length <= kGcmTagLength) {
    m_finalBytes = std::move(working);
    return CryptoBuffer();
  }
  const size_t held = kGcmTagLength + length % kGcmTagLength;
  m_finalBytes = CryptoBuffer(working.GetUnderlyingData() + length - held, held);
  // With 17 to 31 bytes the head is empty; the flag makes the base return at once for it.
  m_started = true;
  CryptoBuffer head(working.GetUnderlyingData(), length - held);
  return encrypt ? BCryptSymmetricCipher::EncryptBuffer(head)
                 : BCryptSymmetricCipher::DecryptBuffer(head);
}

CryptoBuffer AES_GCM_Cipher_BCrypt::EncryptBuffer(const CryptoBuffer& unEncryptedData) {
  // Tells Reset that this IV has been used under the key.
  m_encrypted = true;
  return HoldBackTail(unEncryptedData, true);
}

// Plaintext returned here is not yet authenticated; the tag is checked in FinalizeDecryption, so
// do not act on it before that succeeds.
CryptoBuffer AES_GCM_Cipher_BCrypt::DecryptBuffer(const CryptoBuffer& encryptedData) {
  return HoldBackTail(encryptedData, false);
}

CryptoBuffer AES_GCM_Cipher_BCrypt::FinalizeEncryption() {
  m_encrypted = true;
  // The mark stays set afterwards, so Reset must come before the next message.
  SetLastChunk(true);
  CryptoBuffer output = BCryptSymmetricCipher::EncryptBuffer(m_finalBytes);
  if (!m_failure) {
    // The tag exists once the last chunk has been processed, so it is read after the transform.
    const long status = qp::AesKeyGetTag(KeyHandle(), m_tag.GetUnderlyingData(), m_tag.GetLength());
    if (status != 0) {
      m_failure = true;
      ZYL_LOG(Error, kGcmTag, "Failed to compute encrypted output with error code %ld", status);
      return CryptoBuffer();
    }
  }
  return output;
}

CryptoBuffer AES_GCM_Cipher_BCrypt::FinalizeDecryption() {
  SetLastChunk(true);
  if (!m_failure && HasKey()) {
    // The expected tag must be in place before the last transform, which compares it.
    const long status = qp::AesKeySetTag(KeyHandle(), m_tag.GetUnderlyingData(), m_tag.GetLength());
    if (status != 0) {
      m_failure = true;
      ZYL_LOG(Error, kPlatformSymmetricCipherTag, "Failed to compute encrypted output with error code %ld", status);
      return CryptoBuffer();
    }
  }
  return BCryptSymmetricCipher::DecryptBuffer(m_finalBytes);
}

void AES_GCM_Cipher_BCrypt::Reset() {
  m_finalBytes = CryptoBuffer();
  if (m_encrypted) {
    // Drawn before the base Reset, which copies the IV into m_workingIv and clears m_failure; an
    // IV of a wrong length is then caught by InitChainedMode.
    CryptoBuffer freshIv = GenerateIV(kGcmIvLength, false);
    m_initializationVector = std::move(freshIv);
    m_tag.Zero();
  }
  m_encrypted = false;
  BCryptSymmetricCipher::Reset();
  InitChainedMode(kGcmIvLength, qp::AesMode::kGcm, kGcmTag);
  InitKey(&m_aad);
}

}  // namespace Zyl::Utils::Crypto
