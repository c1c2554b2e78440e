// The asymmetric signature's P-256 key, derived from an access key id and secret: counter-mode
// derivation with HMAC-SHA-256, each candidate tested against the group order without an early
// exit, so the time taken does not depend on the secret.
#include <zyl/auth/credentials.h>
#include <zyl/cal/ecc.h>
#include <zyl/cal/hash.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/error.h>
#include <zyl/common/fatal_assert.h>

#include <stdint.h>

#include "key_derivation.h"

namespace {

constexpr uint8_t kLabel[] = "ZYL4-ECDSA-P256-SHA256";
constexpr uint8_t kHmacKeyPrefix[] = "ZYL4A";
constexpr int kMaxCounter = 254;

// n - 2, where n is the order of the P-256 group: a candidate above it is not a private key
// once one is added.
constexpr uint8_t kOrderMinusTwo[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x4F};

// value + 1, big-endian, in place.
void AddOneBigEndian(uint8_t* value, size_t length) {
  uint32_t carry = 1;
  for (size_t i = length; i-- > 0;) {
    const uint32_t sum = value[i] + carry;
    value[i] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
  }
}

bool WriteFixedInput(zyl_byte_buf* fixed_input, const zyl_byte_cursor& access_key_id,
                     uint8_t counter) {
  zyl_byte_buf_reset(fixed_input, false);
  return zyl_byte_buf_write_be32(fixed_input, 1) &&
         zyl_byte_buf_write(fixed_input, kLabel, sizeof(kLabel) - 1) &&
         zyl_byte_buf_write_u8(fixed_input, 0) &&
         zyl_byte_buf_write_from_whole_cursor(fixed_input, access_key_id) &&
         zyl_byte_buf_write_u8(fixed_input, counter) &&
         zyl_byte_buf_write_be32(fixed_input, 256);  // the key length in bits
}

}  // namespace

bool zyl_ecc_candidate_above_order_minus_two(const uint8_t* candidate) {
  uint32_t greater = 0;
  uint32_t equal = 1;
  for (size_t i = 0; i < sizeof(kOrderMinusTwo); ++i) {
    const uint32_t a = candidate[i];
    const uint32_t b = kOrderMinusTwo[i];
    // (b - a) >> 31 is 1 exactly when a > b, for bytes.
    greater |= equal & ((b - a) >> 31);
    // ((a ^ b) - 1) >> 31 is 1 exactly when a == b.
    equal &= ((a ^ b) - 1) >> 31;
  }
  return greater != 0;
}

extern "C" {

zyl_ecc_key_pair* zyl_ecc_key_pair_derive_from_credentials(zyl_allocator* allocator,
                                                           const zyl_credentials* credentials) {
  if (allocator == nullptr || credentials == nullptr) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  const zyl_byte_cursor access_key_id = zyl_credentials_get_access_key_id(credentials);
  const zyl_byte_cursor secret = zyl_credentials_get_secret_access_key(credentials);
  // Without a secret the key would follow from the key id alone, which is no secret.
  if (secret.len == 0) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  const size_t key_length = zyl_ecc_key_coordinate_byte_size_from_curve_name(ZYL_CAL_ECDSA_P256);
  ZYL_FATAL_ASSERT_TEXT(key_length == ZYL_SHA256_LEN, "key_length == ZYL_SHA256_LEN");

  zyl_ecc_key_pair* key_pair = nullptr;
  zyl_byte_buf fixed_input{};
  zyl_byte_buf k0{};
  zyl_byte_buf private_key{};
  zyl_byte_buf hmac_key{};
  bool ok = zyl_byte_buf_init(&fixed_input, allocator, access_key_id.len + 32) == 0 &&
            zyl_byte_buf_init(&k0, allocator, ZYL_SHA256_LEN) == 0 &&
            zyl_byte_buf_init(&private_key, allocator, key_length) == 0 &&
            zyl_byte_buf_init(&hmac_key, allocator, secret.len + sizeof(kHmacKeyPrefix) - 1) == 0;
  ok = ok && zyl_byte_buf_write(&hmac_key, kHmacKeyPrefix, sizeof(kHmacKeyPrefix) - 1) &&
       zyl_byte_buf_write_from_whole_cursor(&hmac_key, secret);

  bool found = false;
  for (int counter = 1; ok && !found && counter <= kMaxCounter; ++counter) {
    if (!WriteFixedInput(&fixed_input, access_key_id, static_cast<uint8_t>(counter))) {
      ok = false;
      break;
    }
    zyl_byte_buf_secure_zero(&k0);
    const zyl_byte_cursor key = zyl_byte_cursor_from_buf(&hmac_key);
    const zyl_byte_cursor input = zyl_byte_cursor_from_buf(&fixed_input);
    if (zyl_sha256_hmac_compute(allocator, &key, &input, &k0, 0) != 0) {
      ok = false;
      break;
    }
    if (zyl_ecc_candidate_above_order_minus_two(k0.buffer)) continue;
    zyl_byte_buf_write(&private_key, k0.buffer, k0.len);
    AddOneBigEndian(private_key.buffer, private_key.len);
    found = true;
  }
  if (ok && found) {
    const zyl_byte_cursor scalar = zyl_byte_cursor_from_buf(&private_key);
    key_pair = zyl_ecc_key_pair_new_from_private_key(allocator, ZYL_CAL_ECDSA_P256, &scalar);
  }
  zyl_byte_buf_clean_up(&fixed_input);
  zyl_byte_buf_clean_up_secure(&hmac_key);
  zyl_byte_buf_clean_up_secure(&k0);
  zyl_byte_buf_clean_up_secure(&private_key);
  return key_pair;
}

}  // extern "C"
