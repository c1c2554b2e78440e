/*
 * Computes SHA-256, SHA-1, MD5 and HMAC-SHA-256 piece by piece through OpenSSL's EVP interface.
 * Either constructor function returns a heap state that the caller feeds with DigestUpdate, ends
 * with DigestFinish and must release with DigestFree, also after a failure.
 */
#include "platform/crypto/digest.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace quarlo::platform {

// A state handed out has exactly one of the two contexts set; a non-null mac sends update and
// finish down the HMAC path.
struct DigestState {
  EVP_MD_CTX* digest = nullptr;
  EVP_MAC_CTX* mac = nullptr;
};

namespace {

const EVP_MD* Algorithm(DigestKind kind) {
  switch (kind) {
    case DigestKind::kSha256:
      return EVP_sha256();
    case DigestKind::kSha1:
      return EVP_sha1();
    case DigestKind::kMd5:
      return EVP_md5();
  }
  return nullptr;
}

}  // namespace

size_t DigestSize(DigestKind kind) {
  switch (kind) {
    case DigestKind::kSha256:
      return 32;
    case DigestKind::kSha1:
      return 20;
    case DigestKind::kMd5:
      return 16;
  }
  return 0;
}

DigestState* DigestNew(DigestKind kind) {
  auto* state = new DigestState;
  state->digest = EVP_MD_CTX_new();
  if (state->digest == nullptr || EVP_DigestInit_ex(state->digest, Algorithm(kind), nullptr) != 1) {
    DigestFree(state);
    return nullptr;
  }
  return state;
}

DigestState* DigestNewHmacSha256(const uint8_t* key, size_t key_length) {
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (hmac == nullptr) return nullptr;
  auto* state = new DigestState;
  state->mac = EVP_MAC_CTX_new(hmac);
  // The context holds its own reference to the algorithm, so this one is dropped at once, whether
  // or not the context could be made.
  EVP_MAC_free(hmac);
  // A writable array because the parameter constructor takes a plain char*; the length 0 passed
  // with it makes OpenSSL measure the string itself.
  char sha256[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, sha256, 0),
                               OSSL_PARAM_END};
  // An empty key is a valid HMAC key; OpenSSL wants a non-null pointer for it.
  static const uint8_t kNoKey = 0;
  if (state->mac == nullptr ||
      EVP_MAC_init(state->mac, key_length == 0 ? &kNoKey : key, key_length, params) != 1) {
    DigestFree(state);
    return nullptr;
  }
  return state;
}

bool DigestUpdate(DigestState* state, const void* bytes, size_t length) {
  // Returns before the pointer is looked at, so an empty piece may come with a null pointer.
  if (length == 0) return true;
  if (state->mac != nullptr) {
    return EVP_MAC_update(state->mac, static_cast<const unsigned char*>(bytes), length) == 1;
  }
  return EVP_DigestUpdate(state->digest, bytes, length) == 1;
}

bool DigestFinish(DigestState* state, uint8_t* output) {
  if (state->mac != nullptr) {
    size_t written = 0;
    return EVP_MAC_final(state->mac, output, &written, EVP_MAX_MD_SIZE) == 1;
  }
  unsigned int written = 0;
  return EVP_DigestFinal_ex(state->digest, output, &written) == 1;
}

void DigestFree(DigestState* state) {
  // Accepts null; the two OpenSSL free functions do too, which lets the constructors call this on
  // a half-built state.
  if (state == nullptr) return;
  EVP_MD_CTX_free(state->digest);
  EVP_MAC_CTX_free(state->mac);
  delete state;
}

}  // namespace quarlo::platform
