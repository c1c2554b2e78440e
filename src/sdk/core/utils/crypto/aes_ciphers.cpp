/*
 * Encrypts and decrypts with AES-256 in CBC and CTR mode and wraps or unwraps keys, taking the
 * input in chunks of varying size. Each cipher keeps the input it cannot process yet in a member
 * buffer, hands out what is ready from the Encrypt and Decrypt calls, and the rest from the
 * matching Finalize call. A failed step sets m_failure, after which these ciphers take in no more
 * input. An empty result can therefore mean either held-back data or a failure. Reset belongs
 * between two messages, because finalization does not bring back the starting state.
 */
#include "sdk/core/utils/crypto/aes_ciphers.h"

#include <algorithm>

#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Utils::Crypto {

namespace qp = quarlo::platform;

namespace {

constexpr char kCbcTag[] = "BCrypt_AES_CBC_Cipher";
constexpr char kCtrTag[] = "BCrypt_AES_CTR_Cipher";
constexpr char kKeyWrapTag[] = "AES_KeyWrap_Cipher_BCrypt";
// Key wrap logs under this tag for the checks it makes before calling the platform, and under
// kKeyWrapTag when the platform call itself fails.
constexpr char kBaseTag[] = "BCryptSymmetricCipherImpl";
constexpr size_t kBlock = 16;
constexpr size_t kIvLength = 16;
constexpr size_t kKeyLength = 32;

// Puts the held bytes in front of the new chunk and leaves the holder empty, so the caller can
// store the next remainder there without mixing it with bytes already taken over.
CryptoBuffer Joined(CryptoBuffer& held, const CryptoBuffer& chunk) {
  if (held.GetLength() == 0) return CryptoBuffer(chunk);
  CryptoBuffer working({&held, &chunk});
  held = CryptoBuffer();
  return working;
}

}  // namespace

// ---- CBC

AES_CBC_Cipher_BCrypt::AES_CBC_Cipher_BCrypt(const CryptoBuffer& key)
    : BCryptSymmetricCipher(key, kIvLength) {
  Init();
}

AES_CBC_Cipher_BCrypt::AES_CBC_Cipher_BCrypt(const CryptoBuffer& key, const CryptoBuffer& iv)
    : BCryptSymmetricCipher(key, iv) {
  Init();
}

void AES_CBC_Cipher_BCrypt::Init() {
  InitChainedMode(kIvLength, qp::AesMode::kCbc, kCbcTag);
  InitKey();
}

// Returns the part of the input that can go to the cipher now and stores the rest. With 100 bytes
// pending, 100 % 32 = 4 stay and 96 are released; with 64, the remainder is 0, so 32 stay and 32
// are released; with 32 or fewer, all of them stay.
CryptoBuffer AES_CBC_Cipher_BCrypt::HoldBack(const CryptoBuffer& chunk) {
  if (m_failure) return CryptoBuffer();
  SetLastChunk(false);
  CryptoBuffer working = Joined(m_blockOverflow, chunk);
  const size_t length = working.GetLength();
  // Twice the block size stays back, so that finalization always has the last block to pad or
  // to check.
  if (length > 2 * kBlock) {
    // A remainder of 0 has to become a full 32 bytes, otherwise nothing would be left for
    // finalization. Once a byte has arrived, the overflow is thus never empty.
    const size_t keep = length % (2 * kBlock) == 0 ? 2 * kBlock : length % (2 * kBlock);
    m_blockOverflow = CryptoBuffer(working.GetUnderlyingData() + length - keep, keep);
    return CryptoBuffer(working.GetUnderlyingData(), length - keep);
  }
  m_blockOverflow = std::move(working);
  return CryptoBuffer();
}

CryptoBuffer AES_CBC_Cipher_BCrypt::EncryptBuffer(const CryptoBuffer& unEncryptedData) {
  CryptoBuffer ready = HoldBack(unEncryptedData);
  return BCryptSymmetricCipher::EncryptBuffer(ready);
}

CryptoBuffer AES_CBC_Cipher_BCrypt::DecryptBuffer(const CryptoBuffer& encryptedData) {
  CryptoBuffer ready = HoldBack(encryptedData);
  return BCryptSymmetricCipher::DecryptBuffer(ready);
}

CryptoBuffer AES_CBC_Cipher_BCrypt::FinalizeEncryption() {
  // The overflow is empty only if no input came in; the result is then empty and the base class is
  // not called.
  if (m_failure || m_blockOverflow.GetLength() == 0) return CryptoBuffer();
  SetLastChunk(true);
  return BCryptSymmetricCipher::EncryptBuffer(m_blockOverflow);
}

CryptoBuffer AES_CBC_Cipher_BCrypt::FinalizeDecryption() {
  if (m_failure || m_blockOverflow.GetLength() == 0) return CryptoBuffer();
  SetLastChunk(true);
  return BCryptSymmetricCipher::DecryptBuffer(m_blockOverflow);
}

void AES_CBC_Cipher_BCrypt::Reset() {
  BCryptSymmetricCipher::Reset();
  // Finalization leaves the last bytes in the overflow, so without this line they would be put in
  // front of the next message.
  m_blockOverflow = CryptoBuffer();
  Init();
}

// ---- CTR

AES_CTR_Cipher_BCrypt::AES_CTR_Cipher_BCrypt(const CryptoBuffer& key)
    : BCryptSymmetricCipher(key, kIvLength, true) {
  Init();
}

AES_CTR_Cipher_BCrypt::AES_CTR_Cipher_BCrypt(const CryptoBuffer& key, const CryptoBuffer& iv)
    : BCryptSymmetricCipher(key, iv) {
  Init();
}

void AES_CTR_Cipher_BCrypt::Init() {
  // The platform cipher runs in ECB mode because it only encrypts single counter blocks; the
  // chaining by counter is done in Transform.
  InitChainedMode(kIvLength, qp::AesMode::kEcb, kCtrTag);
  InitKey();
}

// Serves both directions: XORs the data with the encrypted counter blocks. Unless it is
// finalizing, only whole blocks are processed. Of 20 bytes, 16 are returned and 4 are held; 12
// more bytes then complete the second block.
CryptoBuffer AES_CTR_Cipher_BCrypt::Transform(const CryptoBuffer& data, bool fromHeldBack) {
  if (m_failure || !HasKey()) {
    ZYL_LOG(Fatal, kCtrTag, "Cipher not properly initialized for encryption. Aborting");
    return CryptoBuffer();
  }
  // Looks at the member and not at the argument, so the Finalize methods may clear the overflow
  // only after this call has returned.
  const bool finalizing = fromHeldBack && m_blockOverflow.GetLength() > 0;
  CryptoBuffer working = fromHeldBack ? CryptoBuffer(data) : Joined(m_blockOverflow, data);
  if (working.GetLength() == 0) return CryptoBuffer();
  CryptoBuffer output(working.GetLength());
  // A buffer that did not get the requested size counts as a failure, before anything is written
  // into it.
  if (output.GetLength() != working.GetLength()) {
    m_failure = true;
    return CryptoBuffer();
  }
  size_t produced = 0;
  for (size_t offset = 0; offset < working.GetLength(); offset += kBlock) {
    const size_t pieceLength = std::min(kBlock, working.GetLength() - offset);
    if (pieceLength < kBlock && !finalizing) {
      // The counter has not moved for this piece, so the completed block will later use the
      // counter value that belongs to its position.
      m_blockOverflow = CryptoBuffer(working.GetUnderlyingData() + offset, pieceLength);
      break;
    }
    unsigned char keystream[kBlock + 1];
    size_t written = 0;
    const long status = qp::AesKeyTransform(KeyHandle(), true, m_workingIv.GetUnderlyingData(),
                                            kBlock, keystream, &written, false);
    // A short keystream block is treated like an error code, and the output of earlier blocks in
    // this call is dropped with it.
    if (status != 0 || written != kBlock) {
      WipeBytes(keystream, sizeof(keystream));
      m_failure = true;
      ZYL_LOG(Error, kCtrTag, "Failed to compute encrypted output with error code %ld", status);
      return CryptoBuffer();
    }
    for (size_t i = 0; i < pieceLength; ++i) {
      output[produced + i] = working[offset + i] ^ keystream[i];
    }
    WipeBytes(keystream, sizeof(keystream));
    produced += pieceLength;
    // Advances by one for a short last piece too, so a counter value that has produced keystream
    // is not used again within the message.
    m_workingIv = IncrementCTRCounter(m_workingIv, 1);
  }
  m_started = true;
  return CryptoBuffer(output.GetUnderlyingData(), produced);
}

CryptoBuffer AES_CTR_Cipher_BCrypt::EncryptBuffer(const CryptoBuffer& unEncryptedData) {
  m_encrypted = true;
  return Transform(unEncryptedData, false);
}

// XOR with the same keystream undoes the encryption, so the same transform is run. m_encrypted is
// not set, and Reset then keeps the initialization vector.
CryptoBuffer AES_CTR_Cipher_BCrypt::DecryptBuffer(const CryptoBuffer& encryptedData) {
  return Transform(encryptedData, false);
}

CryptoBuffer AES_CTR_Cipher_BCrypt::FinalizeEncryption() {
  if (m_failure || m_blockOverflow.GetLength() == 0) return CryptoBuffer();
  m_encrypted = true;
  CryptoBuffer held(m_blockOverflow);
  CryptoBuffer output = Transform(held, true);
  m_blockOverflow = CryptoBuffer();
  return output;
}

CryptoBuffer AES_CTR_Cipher_BCrypt::FinalizeDecryption() {
  if (m_failure || m_blockOverflow.GetLength() == 0) return CryptoBuffer();
  CryptoBuffer held(m_blockOverflow);
  CryptoBuffer output = Transform(held, true);
  m_blockOverflow = CryptoBuffer();
  return output;
}

void AES_CTR_Cipher_BCrypt::Reset() {
  if (m_encrypted) m_initializationVector = GenerateIV(kIvLength, true);
  m_encrypted = false;
  BCryptSymmetricCipher::Reset();
  m_blockOverflow = CryptoBuffer();
  Init();
}

// ---- key wrap

AES_KeyWrap_Cipher_BCrypt::AES_KeyWrap_Cipher_BCrypt(const CryptoBuffer& key)
    : BCryptSymmetricCipher(key, 0) {
  Init();
}

void AES_KeyWrap_Cipher_BCrypt::Init() {
  if (m_failure) return;
  CheckKeyAndIVLength(kKeyLength, 0);
}

CryptoBuffer AES_KeyWrap_Cipher_BCrypt::EncryptBuffer(const CryptoBuffer& unEncryptedData) {
  // Only collects. The material may arrive in pieces, but it is wrapped as a whole, so there is no
  // output before finalization.
  if (!m_failure) m_workingKeyBuffer = CryptoBuffer({&m_workingKeyBuffer, &unEncryptedData});
  return CryptoBuffer();
}

CryptoBuffer AES_KeyWrap_Cipher_BCrypt::DecryptBuffer(const CryptoBuffer& encryptedData) {
  return EncryptBuffer(encryptedData);
}

CryptoBuffer AES_KeyWrap_Cipher_BCrypt::FinalizeEncryption() {
  if (m_failure) {
    ZYL_LOG(Fatal, kBaseTag, "Cipher not properly initialized for encryption. Aborting");
    return CryptoBuffer();
  }
  const size_t length = m_workingKeyBuffer.GetLength();
  // The material is a key of its own, so it has an AES key length.
  if (length != 16 && length != 24 && length != 32) {
    m_failure = true;
    ZYL_LOG(Error, kBaseTag, "Failed to set symmetric key with status code %ld", -1L);
    return CryptoBuffer();
  }
  // Key wrap adds one 8-byte block to the material: a 32-byte key becomes 40 bytes.
  CryptoBuffer wrapped(length + 8);
  size_t written = 0;
  const long status = qp::AesKeyWrap(m_key.GetUnderlyingData(), m_key.GetLength(),
                                     m_workingKeyBuffer.GetUnderlyingData(), length,
                                     wrapped.GetUnderlyingData(), &written);
  if (status != 0) {
    m_failure = true;
    ZYL_LOG(Error, kKeyWrapTag, "Failed to export symmetric key with status code %ld", status);
    return CryptoBuffer();
  }
  return CryptoBuffer(wrapped.GetUnderlyingData(), written);
}

CryptoBuffer AES_KeyWrap_Cipher_BCrypt::FinalizeDecryption() {
  if (m_failure) {
    ZYL_LOG(Fatal, kBaseTag, "Cipher not properly initialized for decryption. Aborting");
    return CryptoBuffer();
  }
  const size_t length = m_workingKeyBuffer.GetLength();
  // The extra byte keeps the buffer non-empty even when no material was collected; the result is
  // cut to the written length.
  CryptoBuffer unwrapped(length + 1);
  size_t written = 0;
  const long status = qp::AesKeyUnwrap(m_key.GetUnderlyingData(), m_key.GetLength(),
                                       m_workingKeyBuffer.GetUnderlyingData(), length,
                                       unwrapped.GetUnderlyingData(), &written);
  if (status != 0) {
    m_failure = true;
    ZYL_LOG(Error, kKeyWrapTag, "Failed to import symmetric key with status code %ld", status);
    return CryptoBuffer();
  }
  return CryptoBuffer(unwrapped.GetUnderlyingData(), written);
}

void AES_KeyWrap_Cipher_BCrypt::Reset() {
  BCryptSymmetricCipher::Reset();
  // Finalization keeps the collected material, so a second key would be appended to the first one
  // without this.
  m_workingKeyBuffer = CryptoBuffer();
  Init();
}

}  // namespace Zyl::Utils::Crypto
