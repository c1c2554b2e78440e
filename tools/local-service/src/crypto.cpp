/*
 * Wraps OpenSSL's digest, elliptic-curve and random functions in functions that take and return
 * byte strings. Hashing goes through Sha256Raw, which accepts two pieces so that HMAC can hash a
 * padded key and a message without joining them first. Failed hashing or random generation throws,
 * while the ECDSA functions report unusable input with an empty string or false. OpenSSL objects
 * are held by unique_ptr with their matching free function, so the early returns release them.
 */
#include "crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <memory>
#include <random>
#include <stdexcept>

namespace quarlo_local {
namespace {

// Fetched once: looking the algorithm up for every request costs more than hashing a request.
const EVP_MD* Sha256Algorithm() {
  // A static local is initialised once even when several threads arrive together. The object is
  // kept for the life of the process and must not be freed by callers.
  static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return algorithm;
}

// Hashes the two pieces as if they were one text; an empty second piece adds nothing. The result
// is 32 raw bytes, which may include zero bytes, so its length has to travel with it.
std::string Sha256Raw(std::string_view first, std::string_view second = {}) {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!context || EVP_DigestInit_ex(context.get(), Sha256Algorithm(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), first.data(), first.size()) != 1 ||
      EVP_DigestUpdate(context.get(), second.data(), second.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace

std::string Sha256Hex(std::string_view data) { return HexEncode(Sha256Raw(data)); }

std::string Sha256Digest(std::string_view data) { return Sha256Raw(data); }

std::string EcdsaP256PublicPoint(std::string_view private_scalar) {
  std::unique_ptr<EC_GROUP, void (*)(EC_GROUP*)> group(
      EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1), EC_GROUP_free);
  std::unique_ptr<BIGNUM, void (*)(BIGNUM*)> scalar(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(private_scalar.data()),
                static_cast<int>(private_scalar.size()), nullptr),
      BN_clear_free);
  // A private scalar must lie between 1 and the group order minus 1. Zero or anything from the
  // order upwards gives the empty result.
  if (!group || !scalar || BN_is_zero(scalar.get()) ||
      BN_cmp(scalar.get(), EC_GROUP_get0_order(group.get())) >= 0) {
    return "";
  }
  std::unique_ptr<EC_POINT, void (*)(EC_POINT*)> point(EC_POINT_new(group.get()), EC_POINT_free);
  // One format byte and two coordinates of 32 bytes make 65.
  unsigned char octets[65];
  if (!point ||
      EC_POINT_mul(group.get(), point.get(), scalar.get(), nullptr, nullptr, nullptr) != 1 ||
      EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, octets,
                         sizeof octets, nullptr) != sizeof octets) {
    return "";
  }
  return std::string(reinterpret_cast<const char*>(octets), sizeof octets);
}

// Expects the point in the form EcdsaP256PublicPoint returns. Bytes that do not form a key on the
// curve fail at the import and give false, just as a wrong signature does.
bool EcdsaP256VerifyDigest(std::string_view public_point, std::string_view digest,
                           std::string_view der_signature) {
  std::unique_ptr<OSSL_PARAM_BLD, void (*)(OSSL_PARAM_BLD*)> builder(OSSL_PARAM_BLD_new(),
                                                                     OSSL_PARAM_BLD_free);
  if (!builder ||
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) !=
          1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY,
                                       public_point.data(), public_point.size()) != 1) {
    return false;
  }
  std::unique_ptr<OSSL_PARAM, void (*)(OSSL_PARAM*)> params(OSSL_PARAM_BLD_to_param(builder.get()),
                                                            OSSL_PARAM_free);
  std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> from_data(
      EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* raw_key = nullptr;
  if (!params || !from_data || EVP_PKEY_fromdata_init(from_data.get()) != 1 ||
      EVP_PKEY_fromdata(from_data.get(), &raw_key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return false;
  }
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(raw_key, EVP_PKEY_free);
  std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> verify(
      EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
  // Without a message digest set, the input is taken as the digest itself.
  return verify && EVP_PKEY_verify_init(verify.get()) == 1 &&
         EVP_PKEY_verify(verify.get(), reinterpret_cast<const unsigned char*>(der_signature.data()),
                         der_signature.size(),
                         reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1;
}

// HMAC (RFC 2104) over the prefetched SHA-256, with its 64-byte block.
std::string HmacSha256(std::string_view key, std::string_view data) {
  // The key has to fill exactly one block. A 100-byte key is hashed to 32 bytes and gets 32 zeros;
  // a 20-byte key is used as it is and gets 44.
  std::string block = key.size() > 64 ? Sha256Raw(key) : std::string(key);
  block.resize(64, '\0');
  std::string inner(64, '\0');
  std::string outer(64, '\0');
  for (std::size_t i = 0; i < 64; ++i) {
    inner[i] = static_cast<char>(block[i] ^ 0x36);
    outer[i] = static_cast<char>(block[i] ^ 0x5c);
  }
  // The inner hash covers the message, and the outer one covers that 32-byte digest, each behind
  // its own padded key.
  return Sha256Raw(outer, Sha256Raw(inner, data));
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  // The unsigned type matters: a signed byte from 0x80 up would shift to a negative index. 0xaf
  // gives "af".
  for (unsigned char byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads the same number of bytes from both texts, so the lengths must agree before
  // it is called.
  if (a.size() != b.size()) {
    return false;
  }
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The text is twice as long as the count asked for: 16 bytes give 32 characters.
std::string RandomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    throw std::runtime_error("no random bytes available");
  }
  return HexEncode(raw);
}

std::string RequestId() {
  // Each thread seeds a generator of its own on first use, so calls need no lock.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  const uint64_t high = generator();
  const uint64_t low = generator();
  std::string raw(16, '\0');
  for (int i = 0; i < 8; ++i) {
    // Each number is spread over eight bytes, lowest byte first: high fills 0 to 7 and low fills 8
    // to 15.
    raw[static_cast<std::size_t>(i)] = static_cast<char>(high >> (8 * i));
    raw[static_cast<std::size_t>(i + 8)] = static_cast<char>(low >> (8 * i));
  }
  const std::string hex = HexEncode(raw);
  // The grouping looks like a UUID's, but no version or variant bits are set here, unlike in
  // RandomUuid.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

std::string RandomUuid() {
  std::string raw(16, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), 16) != 1) {
    throw std::runtime_error("no random bytes available");
  }
  // These two bytes carry the version and the variant; the other bits stay random. 0xab in byte 6
  // becomes 0x4b, and 0xff in byte 8 becomes 0xbf, so the third group starts with 4 and the fourth
  // with 8, 9, a or b.
  raw[6] = static_cast<char>((raw[6] & 0x0f) | 0x40);
  raw[8] = static_cast<char>((raw[8] & 0x3f) | 0x80);
  std::string hex = HexEncode(raw);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

}  // namespace quarlo_local
