/*
 * Runs AES-256 in CBC, ECB and GCM on an OpenSSL cipher context, and wraps keys with the AES
 * key-wrap cipher. An imported key stores its IV and additional data until the first transform,
 * when Start passes them to OpenSSL and fixes the direction. Later chunks continue in the same
 * context, so a CBC or GCM key serves one message: finishing it sets kDone, and further transforms
 * are refused. Key wrapping shares none of this state and makes a context for each call.
 */
#include "platform/crypto/openssl_cipher.h"

#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "platform/crypto/openssl_status.h"

namespace quarlo::platform {

namespace {

constexpr size_t kAes256KeyLength = 32;

// Wipes on release: it holds key bytes, nonces and additional data.
struct SecretBytes {
  std::vector<uint8_t> bytes;
  ~SecretBytes() { Clear(); }
  // Clears first so that the old bytes are wiped before the vector overwrites or reallocates them.
  // With a zero length `data` is not read and the buffer stays empty.
  void Assign(const uint8_t* data, size_t length) {
    Clear();
    if (length > 0) bytes.assign(data, data + length);
  }
  void Clear() {
    // clear() only resets the size and leaves the bytes in memory, and a plain memset could be
    // optimised away.
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
  }
};

const EVP_CIPHER* CipherFor(AesMode mode) {
  switch (mode) {
    case AesMode::kCbc:
      return EVP_aes_256_cbc();
    case AesMode::kEcb:
      return EVP_aes_256_ecb();
    case AesMode::kGcm:
      return EVP_aes_256_gcm();
  }
  return nullptr;
}

// EVP calls take int lengths; a larger size_t would change its value in the casts below.
bool FitsInt(size_t length) { return length <= static_cast<size_t>(INT_MAX); }

}  // namespace

struct AesKey {
  AesMode mode = AesMode::kCbc;
  SecretBytes key;
  SecretBytes iv;
  SecretBytes aad;
  SecretBytes tag;
  EVP_CIPHER_CTX* context = nullptr;
  // kIdle until Start succeeds, then the direction in use. No call leads out of kDone.
  enum class State { kIdle, kEncrypting, kDecrypting, kDone } state = State::kIdle;
};

long AesKeyImport(AesMode mode, const uint8_t* key, size_t keyLength, AesKey** aesKey) {
  *aesKey = nullptr;
  if (key == nullptr || keyLength != kAes256KeyLength) return -1;
  auto* created = new (std::nothrow) AesKey();
  if (created != nullptr) created->mode = mode;
  if (created == nullptr) return -1;
  created->key.Assign(key, keyLength);
  created->context = EVP_CIPHER_CTX_new();
  if (created->context == nullptr) {
    // The context is null here, which EVP_CIPHER_CTX_free accepts; destroying also wipes the key
    // just copied.
    AesKeyDestroy(created);
    return TakeOpenSslStatus();
  }
  *aesKey = created;
  return 0;
}

long AesKeySetIv(AesKey* aesKey, const uint8_t* iv, size_t ivLength) {
  // Start reads the IV once, so a change after the first transform would have no effect and is
  // refused.
  if (aesKey == nullptr || aesKey->state != AesKey::State::kIdle) return -1;
  if (aesKey->mode == AesMode::kCbc && ivLength != 16) return -1;
  if (aesKey->mode == AesMode::kGcm && (ivLength == 0 || !FitsInt(ivLength))) return -1;
  if (aesKey->mode == AesMode::kEcb) return -1;
  aesKey->iv.Assign(iv, ivLength);
  return 0;
}

long AesKeySetAad(AesKey* aesKey, const uint8_t* aad, size_t aadLength) {
  if (aesKey == nullptr || aesKey->mode != AesMode::kGcm || aesKey->state != AesKey::State::kIdle ||
      !FitsInt(aadLength)) {
    return -1;
  }
  aesKey->aad.Assign(aad, aadLength);
  return 0;
}

long AesKeySetTag(AesKey* aesKey, const uint8_t* tag, size_t tagLength) {
  // The state is not checked: decryption reads the tag at the last chunk, so it may be set after
  // earlier chunks have been transformed.
  if (aesKey == nullptr || aesKey->mode != AesMode::kGcm || tagLength == 0 || tagLength > 16) {
    return -1;
  }
  aesKey->tag.Assign(tag, tagLength);
  return 0;
}

namespace {

// Initialises in two steps, cipher and direction first, key and IV second, because GCM's nonce
// length has to be set between them. The -1 in the second step keeps the direction. The state
// changes only once the whole setup has succeeded, so a failed start leaves the key idle.
long Start(AesKey* aesKey, bool encrypt) {
  EVP_CIPHER_CTX* context = aesKey->context;
  const EVP_CIPHER* cipher = CipherFor(aesKey->mode);
  const uint8_t* key = aesKey->key.bytes.data();
  const uint8_t* iv = aesKey->iv.bytes.empty() ? nullptr : aesKey->iv.bytes.data();
  bool ok = EVP_CipherInit_ex(context, cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1;
  if (ok && aesKey->mode == AesMode::kGcm) {
    // OpenSSL's init takes a null IV to mean that it will be set later, so a missing one has to be
    // caught here.
    if (iv == nullptr) return -1;
    ok = EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN,
                             static_cast<int>(aesKey->iv.bytes.size()), nullptr) == 1;
  }
  if (ok && aesKey->mode == AesMode::kCbc && iv == nullptr) return -1;
  ok = ok && EVP_CipherInit_ex(context, nullptr, nullptr, key, iv, -1) == 1;
  // Padding is added or checked only for the last chunk.
  ok = ok && EVP_CIPHER_CTX_set_padding(context, 0) == 1;
  if (ok && aesKey->mode == AesMode::kGcm && !aesKey->aad.bytes.empty()) {
    int ignored = 0;
    // A null output marks the input as additional data: authenticated, not encrypted, and due
    // before any payload.
    ok = EVP_CipherUpdate(context, nullptr, &ignored, aesKey->aad.bytes.data(),
                          static_cast<int>(aesKey->aad.bytes.size())) == 1;
  }
  if (!ok) return TakeOpenSslStatus();
  aesKey->state = encrypt ? AesKey::State::kEncrypting : AesKey::State::kDecrypting;
  return 0;
}

}  // namespace

long AesKeyTransform(AesKey* aesKey, bool encrypt, const uint8_t* input, size_t length,
                     uint8_t* output, size_t* outputLength, bool last) {
  *outputLength = 0;
  if (aesKey == nullptr || !FitsInt(length + 16) || (input == nullptr && length > 0)) return -1;
  const AesKey::State wanted = encrypt ? AesKey::State::kEncrypting : AesKey::State::kDecrypting;
  if (aesKey->state == AesKey::State::kIdle || aesKey->mode == AesMode::kEcb) {
    if (aesKey->mode == AesMode::kEcb && aesKey->state != AesKey::State::kIdle &&
        aesKey->state != wanted) {
      return -1;
    }
    if (aesKey->state == AesKey::State::kIdle) {
      const long status = Start(aesKey, encrypt);
      if (status != 0) return status;
    }
  }
  if (aesKey->state != wanted) return -1;
  EVP_CIPHER_CTX* context = aesKey->context;
  // With padding off, OpenSSL would hold a partial block back and join it to the next call's
  // input, so the calls would no longer be independent.
  if (aesKey->mode == AesMode::kEcb && length % 16 != 0) return -1;

  // The padding rule of the last chunk: on decryption OpenSSL keeps the last block back until the
  // final call, which checks and strips the padding.
  if (last && aesKey->mode == AesMode::kCbc) EVP_CIPHER_CTX_set_padding(context, 1);
  if (last && aesKey->mode == AesMode::kGcm && !encrypt) {
    // Nothing of this chunk has been consumed yet, so the caller can set the tag and repeat the
    // call.
    if (aesKey->tag.bytes.empty()) return -1;
    if (EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG,
                            static_cast<int>(aesKey->tag.bytes.size()),
                            aesKey->tag.bytes.data()) != 1) {
      aesKey->state = AesKey::State::kDone;
      return TakeOpenSslStatus();
    }
  }
  int written = 0;
  if (length > 0 &&
      EVP_CipherUpdate(context, output, &written, input, static_cast<int>(length)) != 1) {
    aesKey->state = AesKey::State::kDone;
    return TakeOpenSslStatus();
  }
  // The update can write less than `length`. Encrypting 20 bytes as one last CBC chunk writes 16
  // here; the final call pads the other 4 to a block and adds 16, 32 in total.
  size_t total = static_cast<size_t>(written);
  // ECB ignores `last` and skips the final call, so its key goes on serving calls in the same
  // direction.
  if (last && aesKey->mode != AesMode::kEcb) {
    int tail = 0;
    const int ok = EVP_CipherFinal_ex(context, output + total, &tail);
    aesKey->state = AesKey::State::kDone;
    if (ok != 1) {
      // A wrong tag or bad padding shows up here. This wipes the current chunk's output; earlier
      // chunks are already with the caller, who must not rely on GCM plaintext before the last
      // chunk succeeds.
      OPENSSL_cleanse(output, total);
      return TakeOpenSslStatus();
    }
    total += static_cast<size_t>(tail);
    if (aesKey->mode == AesMode::kGcm && encrypt) {
      uint8_t tag[16];
      if (EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, tag) != 1) {
        return TakeOpenSslStatus();
      }
      aesKey->tag.Assign(tag, sizeof(tag));
      OPENSSL_cleanse(tag, sizeof(tag));
    }
  }
  *outputLength = total;
  return 0;
}

long AesKeyGetTag(AesKey* aesKey, uint8_t* tag, size_t tagLength) {
  if (aesKey == nullptr || aesKey->mode != AesMode::kGcm || aesKey->tag.bytes.empty() ||
      tagLength > aesKey->tag.bytes.size()) {
    return -1;
  }
  // A shorter request gets the leading bytes of the stored tag, for example the first 12 of 16.
  std::memcpy(tag, aesKey->tag.bytes.data(), tagLength);
  return 0;
}

void AesKeyDestroy(AesKey* aesKey) {
  if (aesKey == nullptr) return;
  EVP_CIPHER_CTX_free(aesKey->context);
  delete aesKey;
}

namespace {

long KeyWrapTransform(bool wrap, const uint8_t* kek, size_t kekLength, const uint8_t* input,
                      size_t length, uint8_t* output, size_t* outputLength) {
  *outputLength = 0;
  if (kek == nullptr || kekLength != kAes256KeyLength || input == nullptr || length < 16 ||
      length % 8 != 0 || !FitsInt(length + 8)) {
    return -1;
  }
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  if (context == nullptr) return TakeOpenSslStatus();
  // OpenSSL refuses to initialise a wrap cipher unless this flag is already set.
  EVP_CIPHER_CTX_set_flags(context, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  int written = 0;
  int tail = 0;
  // The null IV selects the default initial value. The input goes in as one update because the
  // wrap algorithm makes several passes over the whole of it.
  const bool ok =
      EVP_CipherInit_ex(context, EVP_aes_256_wrap(), nullptr, kek, nullptr, wrap ? 1 : 0) == 1 &&
      EVP_CipherUpdate(context, output, &written, input, static_cast<int>(length)) == 1 &&
      written > 0 && EVP_CipherFinal_ex(context, output + written, &tail) == 1;
  EVP_CIPHER_CTX_free(context);
  if (!ok) {
    OPENSSL_cleanse(output, wrap ? length + 8 : length - 8);
    return TakeOpenSslStatus();
  }
  *outputLength = static_cast<size_t>(written + tail);
  return 0;
}

}  // namespace

long AesKeyWrap(const uint8_t* kek, size_t kekLength, const uint8_t* keyData, size_t length,
                uint8_t* wrapped, size_t* wrappedLength) {
  return KeyWrapTransform(true, kek, kekLength, keyData, length, wrapped, wrappedLength);
}

long AesKeyUnwrap(const uint8_t* kek, size_t kekLength, const uint8_t* wrapped, size_t length,
                  uint8_t* keyData, size_t* keyDataLength) {
  // Wrapping the minimum of 16 bytes gives 24, so anything shorter cannot be a wrapped key. The
  // shared check below would let 16 through.
  if (length < 24) return -1;
  return KeyWrapTransform(false, kek, kekLength, wrapped, length, keyData, keyDataLength);
}

}  // namespace quarlo::platform
