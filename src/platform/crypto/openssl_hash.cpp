/*
 * Computes plain digests with an EVP_MD_CTX and HMACs with an EVP_MAC_CTX. Creation chooses
 * between them by whether a key pointer was given, and update and finish tell them apart by
 * whether `digest` is null. Updates feed the chosen context until one finish writes the result;
 * that finish, or a failed update, sets `finished`, after which the context can only be destroyed.
 */
#include "platform/crypto/openssl_hash.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <new>

#include "platform/crypto/openssl_status.h"

namespace quarlo::platform {

// In a context handed to a caller exactly one of `digest` and `mac` is set.
struct HashContext {
  HashAlgorithm algorithm = HashAlgorithm::kSha256;
  EVP_MD_CTX* digest = nullptr;  // plain digest
  EVP_MAC_CTX* mac = nullptr;    // HMAC
  bool finished = false;
};

namespace {

// The MAC interface takes its digest by name as a parameter, while EVP_DigestInit_ex takes the
// EVP_MD that Digest returns. A new algorithm needs a case in both and in HashDigestLength.
const char* DigestName(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::kMd5:
      return "MD5";
    case HashAlgorithm::kSha1:
      return "SHA1";
    case HashAlgorithm::kSha256:
      return "SHA256";
  }
  return "SHA256";
}

const EVP_MD* Digest(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::kMd5:
      return EVP_md5();
    case HashAlgorithm::kSha1:
      return EVP_sha1();
    case HashAlgorithm::kSha256:
      return EVP_sha256();
  }
  return nullptr;
}

}  // namespace

size_t HashDigestLength(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::kMd5:
      return 16;
    case HashAlgorithm::kSha1:
      return 20;
    case HashAlgorithm::kSha256:
      return 32;
  }
  return 0;
}

long HashContextCreate(HashAlgorithm algorithm, const uint8_t* hmacKey, size_t keyLength,
                       HashContext** context) {
  *context = nullptr;
  auto* created = new (std::nothrow) HashContext();
  if (created != nullptr) created->algorithm = algorithm;
  if (created == nullptr) return -1;
  bool ok = false;
  if (hmacKey == nullptr) {
    created->digest = EVP_MD_CTX_new();
    ok = created->digest != nullptr &&
         EVP_DigestInit_ex(created->digest, Digest(algorithm), nullptr) == 1;
  } else {
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (hmac != nullptr) {
      created->mac = EVP_MAC_CTX_new(hmac);
      // The MAC context holds its own reference to the algorithm, so the fetched one can be
      // released at once.
      EVP_MAC_free(hmac);
    }
    // OpenSSL refuses a null key pointer even for an empty key.
    static const uint8_t kNoKey = 0;
    // The size 0 makes OpenSSL measure the name itself.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(
                               OSSL_MAC_PARAM_DIGEST, const_cast<char*>(DigestName(algorithm)), 0),
                           OSSL_PARAM_construct_end()};
    ok = created->mac != nullptr &&
         EVP_MAC_init(created->mac, keyLength == 0 ? &kNoKey : hmacKey, keyLength, params) == 1;
  }
  if (!ok) {
    // Either pointer may still be null here; both OpenSSL free functions accept that.
    HashContextDestroy(created);
    return TakeOpenSslStatus();
  }
  *context = created;
  return 0;
}

long HashContextUpdate(HashContext* context, const void* data, size_t length) {
  if (context == nullptr || context->finished || (data == nullptr && length > 0)) return -1;
  // Adding nothing leaves the digest as it is, and `data` may be null in this case.
  if (length == 0) return 0;
  const int ok =
      context->digest != nullptr
          ? EVP_DigestUpdate(context->digest, data, length)
          : EVP_MAC_update(context->mac, static_cast<const unsigned char*>(data), length);
  if (ok != 1) {
    context->finished = true;
    return TakeOpenSslStatus();
  }
  return 0;
}

long HashContextFinish(HashContext* context, uint8_t* digest) {
  if (context == nullptr || context->finished) return -1;
  // Set before the final call, so that a finish that fails cannot be repeated either.
  context->finished = true;
  int ok;
  if (context->digest != nullptr) {
    unsigned int written = 0;
    ok = EVP_DigestFinal_ex(context->digest, digest, &written);
  } else {
    size_t written = 0;
    // The last argument is the room in `digest`, 32 bytes for SHA-256.
    ok = EVP_MAC_final(context->mac, digest, &written, HashDigestLength(context->algorithm));
  }
  return ok == 1 ? 0 : TakeOpenSslStatus();
}

void HashContextDestroy(HashContext* context) {
  if (context == nullptr) return;
  EVP_MD_CTX_free(context->digest);
  EVP_MAC_CTX_free(context->mac);
  delete context;
}

}  // namespace quarlo::platform
