/*
 * Builds P-256 and P-384 keys from raw big-endian coordinates and scalars, and signs and verifies
 * digests with them through OpenSSL. EcKeyNew gathers the public point, given or computed from the
 * scalar, and has Build turn it into the EVP_PKEY that signing and verifying use. Signatures cross
 * this interface as r followed by s, each padded to the coordinate size, while OpenSSL works with
 * DER, so both directions convert. The caller owns the key and releases it with EcKeyFree.
 */
#include "platform/crypto/ec_key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <vector>

namespace quarlo::platform {

struct EcKey {
  EVP_PKEY* pkey = nullptr;
  EC_GROUP* group = nullptr;
  size_t coordinate_size = 0;
  bool has_private = false;
  std::vector<uint8_t> public_point;  // 04 || x || y
};

namespace {

const char* GroupName(EcCurve curve) {
  return curve == EcCurve::kP256 ? "prime256v1" : "secp384r1";
}
int GroupNid(EcCurve curve) {
  return curve == EcCurve::kP256 ? NID_X9_62_prime256v1 : NID_secp384r1;
}

// The public point d·G in uncompressed form; empty when d is not a valid scalar.
std::vector<uint8_t> PublicPointOf(const EC_GROUP* group, const BIGNUM* d) {
  std::vector<uint8_t> point;
  // A valid scalar lies between 1 and the group order minus 1; zero would give the point at
  // infinity, which has no coordinates.
  if (BN_is_zero(d) || BN_cmp(d, EC_GROUP_get0_order(group)) >= 0) return point;
  EC_POINT* p = EC_POINT_new(group);
  if (p != nullptr && EC_POINT_mul(group, p, d, nullptr, nullptr, nullptr) == 1) {
    // The first call, without a buffer, only reports the length: 65 bytes for P-256, 97 for P-384.
    const size_t length =
        EC_POINT_point2oct(group, p, POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, nullptr);
    point.resize(length);
    if (length == 0 || EC_POINT_point2oct(group, p, POINT_CONVERSION_UNCOMPRESSED, point.data(),
                                          length, nullptr) != length) {
      point.clear();
    }
  }
  EC_POINT_free(p);
  return point;
}

EVP_PKEY* Build(EcCurve curve, const std::vector<uint8_t>& public_point, const BIGNUM* d) {
  OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
  if (builder == nullptr) return nullptr;
  EVP_PKEY* pkey = nullptr;
  OSSL_PARAM* params = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  // The chain stops at the first failing step and leaves params null, which the cleanup below
  // accepts. The private scalar is pushed only when there is one.
  const bool built =
      OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, GroupName(curve), 0) ==
          1 &&
      OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, public_point.data(),
                                       public_point.size()) == 1 &&
      (d == nullptr || OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_PRIV_KEY, d) == 1) &&
      (params = OSSL_PARAM_BLD_to_param(builder)) != nullptr;
  if (built && ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1) {
    // The selection must match what was pushed: a key pair with a scalar, otherwise the public
    // part alone.
    const int selection = d != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
    if (EVP_PKEY_fromdata(ctx, &pkey, selection, params) != 1) pkey = nullptr;
  }
  EVP_PKEY_CTX_free(ctx);
  // The scalar is a secure BIGNUM, so the builder keeps its copy apart and this wipes it.
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(builder);
  return pkey;
}

}  // namespace

EcKey* EcKeyNew(EcCurve curve, const uint8_t* x, const uint8_t* y, const uint8_t* d,
                size_t coordinate_size) {
  // x and y come together or not at all, and without them d is required. That leaves three forms:
  // a public key, a private scalar alone, or both.
  if ((x == nullptr) != (y == nullptr) || (x == nullptr && d == nullptr)) return nullptr;
  auto* key = new EcKey;
  key->coordinate_size = coordinate_size;
  key->group = EC_GROUP_new_by_curve_name(GroupNid(curve));
  BIGNUM* scalar = d == nullptr ? nullptr : BN_secure_new();
  bool ok = key->group != nullptr && (d == nullptr || scalar != nullptr);
  if (ok && scalar != nullptr)
    ok = BN_bin2bn(d, static_cast<int>(coordinate_size), scalar) != nullptr;
  if (ok) {
    if (x != nullptr) {
      // 04 is the standard prefix of an uncompressed point, so the layout equals what
      // PublicPointOf returns and the two can be compared byte by byte.
      key->public_point.push_back(0x04);
      key->public_point.insert(key->public_point.end(), x, x + coordinate_size);
      key->public_point.insert(key->public_point.end(), y, y + coordinate_size);
    } else {
      key->public_point = PublicPointOf(key->group, scalar);
      ok = !key->public_point.empty();
    }
  }
  if (ok) {
    key->pkey = Build(curve, key->public_point, scalar);
    ok = key->pkey != nullptr;
  }
  // A given public point must belong to the given private scalar.
  if (ok && scalar != nullptr && x != nullptr)
    ok = PublicPointOf(key->group, scalar) == key->public_point;
  key->has_private = scalar != nullptr;
  // Runs on success and failure alike and wipes the scalar before freeing it; the finished
  // EVP_PKEY has its own copy.
  BN_clear_free(scalar);
  if (!ok) {
    EcKeyFree(key);
    return nullptr;
  }
  return key;
}

bool EcKeyHasPrivate(const EcKey* key) { return key->has_private; }

bool EcKeyPublicCoordinates(const EcKey* key, uint8_t* x, uint8_t* y) {
  const size_t s = key->coordinate_size;
  // With 32-byte coordinates the point has 2 * 32 + 1 = 65 bytes: the prefix at 0, x at 1 to 32, y
  // at 33 to 64.
  if (key->public_point.size() != 2 * s + 1) return false;
  std::copy(key->public_point.begin() + 1, key->public_point.begin() + 1 + s, x);
  std::copy(key->public_point.begin() + 1 + s, key->public_point.end(), y);
  return true;
}

bool EcKeySignDigest(const EcKey* key, const uint8_t* digest, size_t digest_length, uint8_t* r_s) {
  if (!key->has_private) return false;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key->pkey, nullptr);
  std::vector<uint8_t> der;
  size_t der_length = 0;
  // The sign call without a buffer yields an upper bound for the DER size. The second call lowers
  // der_length to the bytes really written, and the parser below relies on that length.
  bool ok = ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 &&
            EVP_PKEY_sign(ctx, nullptr, &der_length, digest, digest_length) == 1;
  if (ok) {
    der.resize(der_length);
    ok = EVP_PKEY_sign(ctx, der.data(), &der_length, digest, digest_length) == 1;
  }
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return false;
  const unsigned char* p = der.data();
  ECDSA_SIG* signature = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_length));
  if (signature == nullptr) return false;
  const int s = static_cast<int>(key->coordinate_size);
  // Pads on the left with zeros, so an r that needs only 31 bytes still fills 32 and s starts at a
  // fixed offset. A number too large for its field gives -1 and fails the comparison.
  ok = BN_bn2binpad(ECDSA_SIG_get0_r(signature), r_s, s) == s &&
       BN_bn2binpad(ECDSA_SIG_get0_s(signature), r_s + s, s) == s;
  ECDSA_SIG_free(signature);
  return ok;
}

int EcKeyVerifyDigest(const EcKey* key, const uint8_t* digest, size_t digest_length,
                      const uint8_t* r_s) {
  const int s = static_cast<int>(key->coordinate_size);
  ECDSA_SIG* signature = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(r_s, s, nullptr);
  BIGNUM* s_value = BN_bin2bn(r_s + s, s, nullptr);
  // ECDSA_SIG_set0 takes ownership of both numbers only when it succeeds. On this path they are
  // still ours and are freed singly; afterwards freeing the signature frees them too.
  if (signature == nullptr || r == nullptr || s_value == nullptr ||
      ECDSA_SIG_set0(signature, r, s_value) != 1) {
    BN_free(r);
    BN_free(s_value);
    ECDSA_SIG_free(signature);
    return -1;
  }
  unsigned char* der = nullptr;
  const int der_length = i2d_ECDSA_SIG(signature, &der);
  ECDSA_SIG_free(signature);
  if (der_length <= 0) return -1;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key->pkey, nullptr);
  int result = -1;
  if (ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1) {
    // Anything but 1 from OpenSSL counts as a signature that does not match and gives 0; -1 is
    // kept for failures before the check could run.
    result = EVP_PKEY_verify(ctx, der, static_cast<size_t>(der_length), digest, digest_length) == 1
                 ? 1
                 : 0;
  }
  EVP_PKEY_CTX_free(ctx);
  OPENSSL_free(der);
  return result;
}

void EcKeyFree(EcKey* key) {
  if (key == nullptr) return;
  EVP_PKEY_free(key->pkey);
  EC_GROUP_free(key->group);
  delete key;
}

}  // namespace quarlo::platform
