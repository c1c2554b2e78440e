/*
 * Signs and verifies with zyl ECC key pairs on P-256 and P-384, and uses OpenSSL as an independent
 * second opinion on the signatures. A fixed private key gives a pair, its public coordinates are
 * derived, and a SHA-256 digest is signed into a buffer that may already hold bytes. The DER
 * signature is then checked by OpenSSL, by the same pair and by a pair that knows only the
 * coordinates. The refusal cases tell apart malformed DER, a well-formed signature that does not
 * match, and unusable keys or buffers.
 */
#include <zyl/cal/cal.h>
#include <zyl/cal/ecc.h>
#include <zyl/cal/hash.h>
#include <zyl/common/allocator.h>

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <string>
#include <vector>

namespace {

class CalEccTest : public ::testing::Test {
 protected:
  void SetUp() override { zyl_cal_library_init(zyl_default_allocator()); }
};

// Gives the same key on each run. With seed 0x5A the bytes start 0x01, 0x67, 0x74, each step
// adding 13 and wrapping at 256. The order of both curves starts with 0xFF, so a first byte of
// 0x01 keeps the scalar in range.
std::vector<uint8_t> PrivateKey(size_t size, uint8_t seed) {
  std::vector<uint8_t> d(size);
  for (size_t i = 0; i < size; ++i) d[i] = static_cast<uint8_t>(seed + i * 13);
  d[0] = 0x01;  // well below the group order
  return d;
}

// OpenSSL's own verification, from the public coordinates alone.
bool OpenSslVerifies(const char* group, const zyl_byte_buf& x, const zyl_byte_buf& y,
                     const std::vector<uint8_t>& digest, const uint8_t* der, size_t der_length) {
  // 0x04 marks an uncompressed point, followed by X and Y at full width, so a P-256 point takes 1
  // + 32 + 32 = 65 bytes.
  std::vector<uint8_t> point{0x04};
  point.insert(point.end(), x.buffer, x.buffer + x.len);
  point.insert(point.end(), y.buffer, y.buffer + y.len);
  OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, group, 0);
  // The builder keeps a reference to these bytes and does not copy them, so point must stay alive
  // and unchanged until OSSL_PARAM_BLD_to_param has run.
  OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX* verify = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
  // The digest goes in as it is, with no further hashing. EVP_PKEY_verify returns 0 for a mismatch
  // and a negative value for other errors, so only a result of exactly 1 counts as verified.
  const bool ok = verify != nullptr && EVP_PKEY_verify_init(verify) == 1 &&
                  EVP_PKEY_verify(verify, der, der_length, digest.data(), digest.size()) == 1;
  EVP_PKEY_CTX_free(verify);
  EVP_PKEY_free(pkey);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(builder);
  return ok;
}

TEST_F(CalEccTest, SignaturesVerifyWithOpenSslAndWithTheKeyPair) {
  struct Case {
    zyl_ecc_curve_name curve;
    const char* group;
    size_t coordinate;
    size_t signature_length;
  };
  // The signature length is an upper bound: a 2-byte sequence header and two INTEGERs, each with a
  // 2-byte header, a possible padding zero and a full coordinate. P-256 gives 2 + 2 * (2 + 33) =
  // 72, and P-384 gives 2 + 2 * (2 + 49) = 104.
  const Case cases[] = {{ZYL_CAL_ECDSA_P256, "prime256v1", 32, 72},
                        {ZYL_CAL_ECDSA_P384, "secp384r1", 48, 104}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    const std::vector<uint8_t> d = PrivateKey(c.coordinate, 0x5A);
    const zyl_byte_cursor d_cursor = zyl_byte_cursor_from_array(d.data(), d.size());
    zyl_ecc_key_pair* pair =
        zyl_ecc_key_pair_new_from_private_key(zyl_default_allocator(), c.curve, &d_cursor);
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(zyl_ecc_key_pair_signature_length(pair), c.signature_length);
    // A pair made from a private key needs this step before pub_x and pub_y are read below.
    ASSERT_EQ(zyl_ecc_key_pair_derive_public_key(pair), 0);
    ASSERT_EQ(pair->pub_x.len, c.coordinate);

    std::vector<uint8_t> digest(32);
    zyl_byte_buf digest_buf = zyl_byte_buf_from_empty_array(digest.data(), digest.size());
    const zyl_byte_cursor message = zyl_byte_cursor_from_c_str("GET /\nhost:example\n");
    ASSERT_EQ(zyl_sha256_compute(zyl_default_allocator(), &message, &digest_buf, 0), 0);
    const zyl_byte_cursor digest_cursor = zyl_byte_cursor_from_array(digest.data(), digest.size());

    // Several signatures, so halves with and without a high bit both occur.
    for (int round = 0; round < 8; ++round) {
      // Three bytes more than the largest signature, because the first three count as already used
      // and signing needs the full maximum behind them.
      std::vector<uint8_t> storage(c.signature_length + 3, 0xEE);
      zyl_byte_buf signature = zyl_byte_buf_from_empty_array(storage.data(), storage.size());
      signature.len = 3;  // appended after what is there
      ASSERT_EQ(zyl_ecc_key_pair_sign_message(pair, &digest_cursor, &signature), 0);
      ASSERT_GT(signature.len, 3u);
      EXPECT_EQ(storage[3], 0x30);
      // The real length varies from one signature to the next, so it is taken from signature.len
      // and not from the maximum.
      EXPECT_TRUE(OpenSslVerifies(c.group, pair->pub_x, pair->pub_y, digest, storage.data() + 3,
                                  signature.len - 3));
      const zyl_byte_cursor der = zyl_byte_cursor_from_array(storage.data() + 3, signature.len - 3);
      EXPECT_EQ(zyl_ecc_key_pair_verify_signature(pair, &digest_cursor, &der), 0);

      // A different digest, and a damaged signature, are refused.
      std::vector<uint8_t> other = digest;
      other[0] ^= 1;
      const zyl_byte_cursor other_cursor = zyl_byte_cursor_from_array(other.data(), other.size());
      // The signature still parses here and only the mathematics fails, hence the validation
      // error. The shortened one below no longer holds the length its header declares, so it fails
      // as malformed DER.
      EXPECT_EQ(zyl_ecc_key_pair_verify_signature(pair, &other_cursor, &der), -1);
      EXPECT_EQ(zyl_last_error(), ZYL_ERROR_CAL_SIGNATURE_VALIDATION_FAILED);
      const zyl_byte_cursor cut = zyl_byte_cursor_from_array(der.ptr, der.len - 1);
      EXPECT_EQ(zyl_ecc_key_pair_verify_signature(pair, &digest_cursor, &cut), -1);
      EXPECT_EQ(zyl_last_error(), ZYL_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED);
    }

    // A public-only pair from the derived coordinates verifies but cannot sign.
    const zyl_byte_cursor x = zyl_byte_cursor_from_buf(&pair->pub_x);
    const zyl_byte_cursor y = zyl_byte_cursor_from_buf(&pair->pub_y);
    zyl_ecc_key_pair* pub =
        zyl_ecc_key_pair_new_from_public_key(zyl_default_allocator(), c.curve, &x, &y);
    ASSERT_NE(pub, nullptr);
    std::vector<uint8_t> storage(c.signature_length);
    zyl_byte_buf signature = zyl_byte_buf_from_empty_array(storage.data(), storage.size());
    EXPECT_EQ(zyl_ecc_key_pair_sign_message(pub, &digest_cursor, &signature), -1);
    EXPECT_EQ(zyl_last_error(), ZYL_ERROR_CAL_MISSING_REQUIRED_KEY_COMPONENT);
    // The buffer has exactly the maximum size, so this call also relies on the refused one above
    // having left signature.len at 0.
    ASSERT_EQ(zyl_ecc_key_pair_sign_message(pair, &digest_cursor, &signature), 0);
    const zyl_byte_cursor der = zyl_byte_cursor_from_buf(&signature);
    EXPECT_EQ(zyl_ecc_key_pair_verify_signature(pub, &digest_cursor, &der), 0);
    zyl_ecc_key_pair_release(pub);

    // A new pair starts with one reference. Acquire makes it two and the first release brings it
    // back to one, so pair may still be read on the next line. After the last release it must not
    // be touched.
    zyl_ecc_key_pair_acquire(pair);
    zyl_ecc_key_pair_release(pair);
    EXPECT_EQ(pair->ref_count, 1u);
    zyl_ecc_key_pair_release(pair);
  }
  zyl_ecc_key_pair_release(nullptr);
}

TEST_F(CalEccTest, KeysAndBuffersOfTheWrongSizeAreRefused) {
  const std::vector<uint8_t> short_key = PrivateKey(31, 1);
  const zyl_byte_cursor short_cursor =
      zyl_byte_cursor_from_array(short_key.data(), short_key.size());
  // A P-256 key has to be exactly 32 bytes. This one is a byte short and is refused for its
  // length, while the zero key below has the right length and is refused for its value.
  EXPECT_EQ(zyl_ecc_key_pair_new_from_private_key(zyl_default_allocator(), ZYL_CAL_ECDSA_P256,
                                                  &short_cursor),
            nullptr);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_CAL_INVALID_KEY_LENGTH_FOR_ALGORITHM);

  const std::vector<uint8_t> zero(32, 0);  // not a private scalar
  const zyl_byte_cursor zero_cursor = zyl_byte_cursor_from_array(zero.data(), zero.size());
  EXPECT_EQ(zyl_ecc_key_pair_new_from_private_key(zyl_default_allocator(), ZYL_CAL_ECDSA_P256,
                                                  &zero_cursor),
            nullptr);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);

  const std::vector<uint8_t> off_curve(32, 0x11);  // x = y = 0x1111...: not a point
  const zyl_byte_cursor coordinate = zyl_byte_cursor_from_array(off_curve.data(), off_curve.size());
  EXPECT_EQ(zyl_ecc_key_pair_new_from_public_key(zyl_default_allocator(), ZYL_CAL_ECDSA_P256,
                                                 &coordinate, &coordinate),
            nullptr);
  // A value that names no curve gives size 0, which is no valid coordinate size.
  EXPECT_EQ(zyl_ecc_key_coordinate_byte_size_from_curve_name(static_cast<zyl_ecc_curve_name>(7)),
            0u);

  const std::vector<uint8_t> d = PrivateKey(32, 9);
  const zyl_byte_cursor d_cursor = zyl_byte_cursor_from_array(d.data(), d.size());
  zyl_ecc_key_pair* pair =
      zyl_ecc_key_pair_new_from_private_key(zyl_default_allocator(), ZYL_CAL_ECDSA_P256, &d_cursor);
  ASSERT_NE(pair, nullptr);
  uint8_t storage[72];
  // One byte below the P-256 maximum of 72. The call is refused even though a given signature may
  // come out shorter, so callers must provide the maximum, and the buffer length stays at 0.
  zyl_byte_buf signature = zyl_byte_buf_from_empty_array(storage, 71);
  const uint8_t digest[32] = {1};
  const zyl_byte_cursor digest_cursor = zyl_byte_cursor_from_array(digest, sizeof(digest));
  EXPECT_EQ(zyl_ecc_key_pair_sign_message(pair, &digest_cursor, &signature), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_SHORT_BUFFER);
  EXPECT_EQ(signature.len, 0u);

  // An INTEGER longer than a coordinate fails the verification, never more.
  std::vector<uint8_t> oversized{0x30, 0x26, 0x02, 0x21, 0x01};
  oversized.insert(oversized.end(), 32, 0x22);
  oversized.insert(oversized.end(), {0x02, 0x01, 0x01});
  const zyl_byte_cursor oversized_cursor =
      zyl_byte_cursor_from_array(oversized.data(), oversized.size());
  EXPECT_EQ(zyl_ecc_key_pair_verify_signature(pair, &digest_cursor, &oversized_cursor), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_CAL_SIGNATURE_VALIDATION_FAILED);
  zyl_ecc_key_pair_release(pair);
}

}  // namespace
