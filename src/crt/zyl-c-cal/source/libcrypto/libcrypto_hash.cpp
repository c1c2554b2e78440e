/*
 * Wraps the platform's digest contexts as zyl_hash objects for SHA-256, SHA-1, MD5 and
 * HMAC-SHA-256. Each constructor creates a context and passes it to Wrap, which attaches a vtable
 * and the digest length; the callbacks are the same for all four. The good flag tracks the life of
 * an object: updates may repeat while it is set, and a failed update or a finish clears it for
 * good.
 */
#include "libcrypto_hash.h"

#include <zyl/cal/cal.h>
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>

#include "platform/crypto/openssl_hash.h"

namespace {

namespace qp = quarlo::platform;

constexpr char kProvider[] = "OpenSSL";

// The context is reached through the hash, so it goes first.
void Destroy(zyl_hash* hash) {
  qp::HashContextDestroy(static_cast<qp::HashContext*>(hash->impl));
  zyl_mem_release(hash->allocator, hash);
}

int Update(zyl_hash* hash, const zyl_byte_cursor* to_hash) {
  if (!hash->good) return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
  if (qp::HashContextUpdate(static_cast<qp::HashContext*>(hash->impl), to_hash->ptr,
                            to_hash->len) != 0) {
    // A failed update leaves the digest state unreliable, so later updates and finalization are
    // refused.
    hash->good = false;
    return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
  return 0;
}

int Finalize(zyl_hash* hash, zyl_byte_buf* output) {
  if (!hash->good) return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
  // Checked before good is cleared, so a caller can retry with a larger buffer. With capacity 40
  // and length 10, a 32-byte digest does not fit in the remaining 30.
  if (output->capacity - output->len < hash->digest_size) {
    return zyl_raise_error(ZYL_ERROR_SHORT_BUFFER);
  }
  // Cleared before the finish call, so the context is finished at most once even if that call
  // fails.
  hash->good = false;
  if (qp::HashContextFinish(static_cast<qp::HashContext*>(hash->impl),
                            output->buffer + output->len) != 0) {
    return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
  // The digest is appended after existing bytes, and the length grows only on success.
  output->len += hash->digest_size;
  return 0;
}

// The tables differ only in name; the algorithm lies in the context and the output size in
// digest_size.
zyl_hash_vtable kSha256 = {"SHA256", kProvider, Destroy, Update, Finalize};
zyl_hash_vtable kSha1 = {"SHA1", kProvider, Destroy, Update, Finalize};
zyl_hash_vtable kMd5 = {"MD5", kProvider, Destroy, Update, Finalize};
zyl_hash_vtable kHmacSha256 = {"SHA256 HMAC", kProvider, Destroy, Update, Finalize};

// A context of the algorithm, keyed for HMAC when `key` is not null; null when OpenSSL refuses.
qp::HashContext* NewContext(qp::HashAlgorithm algorithm, const uint8_t* key, size_t key_length) {
  qp::HashContext* context = nullptr;
  return qp::HashContextCreate(algorithm, key, key_length, &context) == 0 ? context : nullptr;
}

// Takes over the context, which Destroy later frees. A null state is refused before anything is
// allocated, so that path has nothing to release.
zyl_hash* Wrap(zyl_allocator* allocator, zyl_hash_vtable* vtable, size_t digest_size,
               qp::HashContext* state) {
  if (state == nullptr) {
    zyl_raise_error(ZYL_ERROR_CAL_CRYPTO_OPERATION_FAILED);
    return nullptr;
  }
  auto* hash = static_cast<zyl_hash*>(zyl_mem_calloc(allocator, 1, sizeof(zyl_hash)));
  hash->allocator = allocator;
  hash->vtable = vtable;
  hash->digest_size = digest_size;
  hash->good = true;
  hash->impl = state;
  return hash;
}

}  // namespace

zyl_hash* zyl_cal_libcrypto_sha256_new(zyl_allocator* allocator) {
  return Wrap(allocator, &kSha256, ZYL_SHA256_LEN,
              NewContext(qp::HashAlgorithm::kSha256, nullptr, 0));
}

zyl_hash* zyl_cal_libcrypto_sha1_new(zyl_allocator* allocator) {
  return Wrap(allocator, &kSha1, ZYL_SHA1_LEN, NewContext(qp::HashAlgorithm::kSha1, nullptr, 0));
}

zyl_hash* zyl_cal_libcrypto_md5_new(zyl_allocator* allocator) {
  return Wrap(allocator, &kMd5, ZYL_MD5_LEN, NewContext(qp::HashAlgorithm::kMd5, nullptr, 0));
}

zyl_hash* zyl_cal_libcrypto_sha256_hmac_new(zyl_allocator* allocator,
                                            const zyl_byte_cursor* secret) {
  // An empty secret may come without a buffer; the context still needs a key pointer.
  static const uint8_t kEmptySecret = 0;
  // The key pointer alone selects HMAC: a null one would produce a plain SHA-256 context. The
  // stand-by byte is not read as key material, because the length passed is still the secret's
  // own.
  return Wrap(allocator, &kHmacSha256, ZYL_SHA256_HMAC_LEN,
              NewContext(qp::HashAlgorithm::kSha256,
                         secret->ptr != nullptr ? secret->ptr : &kEmptySecret, secret->len));
}
