/*
 * Implements ECDSA key pairs for P-256 and P-384 on top of the platform's EcKey. The constructor
 * checks the components, lays them out in one buffer, builds an EcKey from the same bytes and
 * installs the vtable through which the other operations are reached. Signing and verifying handle
 * r and s as fixed-width halves of one array, converting to or from DER at the edge. A pair built
 * from the private scalar alone has empty public views until derivation fills them.
 */
#include "libcrypto_ecc.h"

#include <zyl/cal/cal.h>
#include <zyl/cal/der.h>
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/secure_zero.h>

#include <cstring>
#include <initializer_list>

#include "platform/crypto/ec_key.h"

namespace {

using quarlo::platform::EcKey;

// One allocation holds both the generic pair and its EcKey; key_pair.impl points back to this
// struct, which is how the callbacks reach the key.
struct OpenSslKeyPair {
  zyl_ecc_key_pair key_pair;
  EcKey* key;
};

// Twice the largest coordinate: r and s side by side.
constexpr size_t kScratch = 96;
// Worst case around the two coordinates: 2 bytes of SEQUENCE header, 2 for each INTEGER header and
// 1 sign byte for each INTEGER, so 2 + 4 + 2 = 8. One length byte is enough because the contents
// stay below 128 bytes for both curves.
constexpr size_t kDerOverhead = 8;

constexpr uint32_t kPrivateP256Magic = 0x32534345;
constexpr uint32_t kPublicP256Magic = 0x31534345;
constexpr uint32_t kPrivateP384Magic = 0x34534345;
constexpr uint32_t kPublicP384Magic = 0x33534345;

size_t CoordinateSize(const zyl_ecc_key_pair* key_pair) {
  return zyl_ecc_key_coordinate_byte_size_from_curve_name(key_pair->curve_name);
}

EcKey* KeyOf(const zyl_ecc_key_pair* key_pair) {
  return static_cast<const OpenSslKeyPair*>(key_pair->impl)->key;
}

// The pair lives inside self, so key_buf has to be wiped and freed before self is released. pub_x,
// pub_y and priv_d are views into key_buf and need no release of their own.
void Destroy(zyl_ecc_key_pair* key_pair) {
  auto* self = static_cast<OpenSslKeyPair*>(key_pair->impl);
  quarlo::platform::EcKeyFree(self->key);
  zyl_byte_buf_clean_up_secure(&key_pair->key_buf);
  zyl_mem_release(key_pair->allocator, self);
}

// Writes the point straight into the views, which also replaces the zeros held for x and y in
// key_buf. The lengths are set only on success, so a failed call does not make empty views look
// filled.
int DerivePublicKey(zyl_ecc_key_pair* key_pair) {
  if (!quarlo::platform::EcKeyPublicCoordinates(KeyOf(key_pair), key_pair->pub_x.buffer,
                                                key_pair->pub_y.buffer)) {
    return zyl_raise_error(ZYL_ERROR_CAL_MISSING_REQUIRED_KEY_COMPONENT);
  }
  key_pair->pub_x.len = key_pair->pub_x.capacity;
  key_pair->pub_y.len = key_pair->pub_y.capacity;
  return 0;
}

// An upper bound, not the exact size: 8 + 2 * 32 = 72 for P-256 and 8 + 2 * 48 = 104 for P-384. A
// signature whose r or s is short comes out smaller.
size_t SignatureLength(const zyl_ecc_key_pair* key_pair) {
  return kDerOverhead + 2 * CoordinateSize(key_pair);
}

// DER wants the shortest form of an INTEGER, while the raw halves have fixed width. For example,
// 00 00 7F becomes 7F, and 00 00 becomes a single 00. The result points into the caller's array.
zyl_byte_cursor WithoutLeadingZeros(const uint8_t* bytes, size_t length) {
  // One byte stays even for a zero value, so the INTEGER is never empty.
  while (length > 1 && *bytes == 0) {
    ++bytes;
    --length;
  }
  return zyl_byte_cursor_from_array(bytes, length);
}

int SignMessage(const zyl_ecc_key_pair* key_pair, const zyl_byte_cursor* message,
                zyl_byte_buf* signature_output) {
  const size_t free_room = signature_output->capacity - signature_output->len;
  // Room for the worst case is demanded up front, even if the actual signature would have fitted
  // in less.
  if (free_room < SignatureLength(key_pair)) return zyl_raise_error(ZYL_ERROR_SHORT_BUFFER);
  if (!quarlo::platform::EcKeyHasPrivate(KeyOf(key_pair))) {
    return zyl_raise_error(ZYL_ERROR_CAL_MISSING_REQUIRED_KEY_COMPONENT);
  }
  const size_t s = CoordinateSize(key_pair);
  uint8_t r_s[kScratch];
  // The message is taken as a finished digest; nothing here hashes it. On success r fills the
  // first s bytes and s the next s bytes.
  if (!quarlo::platform::EcKeySignDigest(KeyOf(key_pair), message->ptr, message->len, r_s)) {
    return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
  zyl_der_encoder* encoder = zyl_der_encoder_new(key_pair->allocator, free_room);
  // From here each step runs only if the earlier ones succeeded, so control falls through to the
  // clean-up below with the first failure in result.
  int result = encoder == nullptr ? -1 : 0;
  if (result == 0) result = zyl_der_encoder_begin_sequence(encoder);
  if (result == 0)
    result = zyl_der_encoder_write_unsigned_integer(encoder, WithoutLeadingZeros(r_s, s));
  if (result == 0) {
    result = zyl_der_encoder_write_unsigned_integer(encoder, WithoutLeadingZeros(r_s + s, s));
  }
  if (result == 0) result = zyl_der_encoder_end_sequence(encoder);
  zyl_byte_cursor contents{};
  if (result == 0) result = zyl_der_encoder_get_contents(encoder, &contents);
  // The cursor is only a borrowed view of the encoded bytes, so they are copied out before the
  // encoder is destroyed.
  if (result == 0) result = zyl_byte_buf_append(signature_output, &contents);
  zyl_der_encoder_destroy(encoder);
  zyl_secure_zero(r_s, sizeof(r_s));
  return result;
}

// r and s from SEQUENCE { INTEGER r, INTEGER s }, each left-padded to the coordinate size.
int DecodeSignature(zyl_allocator* allocator, const zyl_byte_cursor* signature, size_t s,
                    uint8_t* r_s) {
  zyl_der_decoder* decoder = zyl_der_decoder_new(allocator, *signature);
  if (decoder == nullptr) return zyl_raise_error(ZYL_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED);
  int result = 0;
  // The outer element must be a SEQUENCE with exactly two children; the next two steps of the
  // decoder then yield r and s.
  if (!zyl_der_decoder_next(decoder) || zyl_der_decoder_tlv_type(decoder) != ZYL_DER_SEQUENCE ||
      zyl_der_decoder_tlv_count(decoder) != 2) {
    result = zyl_raise_error(ZYL_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED);
  }
  for (int half = 0; result == 0 && half < 2; ++half) {
    zyl_byte_cursor integer{};
    if (!zyl_der_decoder_next(decoder) ||
        zyl_der_decoder_tlv_unsigned_integer(decoder, &integer) != 0) {
      // Broken DER and an integer too wide for the curve get different errors: the latter is well
      // formed but cannot be a valid r or s, so it counts as a failed validation.
      result = zyl_raise_error(ZYL_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED);
    } else if (integer.len > s) {
      result = zyl_raise_error(ZYL_ERROR_CAL_SIGNATURE_VALIDATION_FAILED);
    } else {
      // Right-aligns the value in its half. With s = 32, a 31-byte second integer lands at 32 + 1
      // = 33. The bytes in front are not written, so the caller must pass a zeroed array.
      std::memcpy(r_s + half * s + (s - integer.len), integer.ptr, integer.len);
    }
  }
  // Any element after the two integers makes the signature malformed.
  if (result == 0 && zyl_der_decoder_next(decoder)) {
    result = zyl_raise_error(ZYL_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED);
  }
  zyl_der_decoder_destroy(decoder);
  return result;
}

int VerifySignature(const zyl_ecc_key_pair* key_pair, const zyl_byte_cursor* message,
                    const zyl_byte_cursor* signature) {
  const size_t s = CoordinateSize(key_pair);
  uint8_t r_s[kScratch] = {};
  // DecodeSignature has already raised the specific error, so only -1 is passed on.
  if (DecodeSignature(key_pair->allocator, signature, s, r_s) != 0) return -1;
  const int verdict =
      quarlo::platform::EcKeyVerifyDigest(KeyOf(key_pair), message->ptr, message->len, r_s);
  // 1 means a match and 0 a mismatch; any other verdict is reported as a failure of the operation
  // itself, not of the signature.
  if (verdict == 1) return 0;
  return zyl_raise_error(verdict == 0 ? ZYL_ERROR_CAL_SIGNATURE_VALIDATION_FAILED
                                      : ZYL_ERROR_CAL_CRYPTO_OPERATION_FAILED);
}

// Filled by position, so the entries must follow the field order of zyl_ecc_key_pair_vtable.
zyl_ecc_key_pair_vtable kVtable = {Destroy, DerivePublicKey, SignMessage, VerifySignature,
                                   SignatureLength};

void PutLittleEndian32(zyl_byte_buf* buf, uint32_t value) {
  for (int i = 0; i < 4; ++i) zyl_byte_buf_write_u8(buf, static_cast<uint8_t>(value >> (8 * i)));
}

// The view has no allocator, so key_buf remains the sole owner. An unfilled view has length 0 but
// full capacity, which is what derivation relies on.
zyl_byte_buf ViewAt(zyl_byte_buf* key_buf, size_t offset, size_t length, bool filled) {
  zyl_byte_buf view = zyl_byte_buf_from_empty_array(key_buf->buffer + offset, length);
  if (filled) view.len = length;
  return view;
}

}  // namespace

zyl_ecc_key_pair* zyl_cal_libcrypto_ecc_key_pair_new(zyl_allocator* allocator,
                                                   zyl_ecc_curve_name curve_name,
                                                   const zyl_byte_cursor* pub_x,
                                                   const zyl_byte_cursor* pub_y,
                                                   const zyl_byte_cursor* priv_d) {
  const size_t s = zyl_ecc_key_coordinate_byte_size_from_curve_name(curve_name);
  // Size 0 marks a curve without a known coordinate size.
  if (s == 0) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  for (const zyl_byte_cursor* component : {pub_x, pub_y, priv_d}) {
    if (component != nullptr && component->len != s) {
      zyl_raise_error(ZYL_ERROR_CAL_INVALID_KEY_LENGTH_FOR_ALGORITHM);
      return nullptr;
    }
  }
  // A lone x or y does not count as a public point: with d present it is left unused, without d
  // the call fails.
  const bool has_public = pub_x != nullptr && pub_y != nullptr;
  if (!has_public && priv_d == nullptr) {
    zyl_raise_error(ZYL_ERROR_CAL_MISSING_REQUIRED_KEY_COMPONENT);
    return nullptr;
  }

  auto* self = static_cast<OpenSslKeyPair*>(zyl_mem_calloc(allocator, 1, sizeof(OpenSslKeyPair)));
  zyl_ecc_key_pair* key_pair = &self->key_pair;
  key_pair->allocator = allocator;
  key_pair->ref_count = 1;
  key_pair->curve_name = curve_name;
  key_pair->vtable = &kVtable;
  key_pair->impl = self;

  // Header (format tag and coordinate size), x, y, d: the layout every key pair keeps.
  zyl_byte_buf* key_buf = &key_pair->key_buf;
  // The capacity is exact: 4 + 4 header bytes plus three coordinates, 104 bytes for P-256. The
  // writes below therefore fit and the storage never moves under the views.
  zyl_byte_buf_init(key_buf, allocator, 3 * s + 8);
  const bool p256 = curve_name == ZYL_CAL_ECDSA_P256;
  const uint32_t magic = priv_d != nullptr ? (p256 ? kPrivateP256Magic : kPrivateP384Magic)
                                           : (p256 ? kPublicP256Magic : kPublicP384Magic);
  PutLittleEndian32(key_buf, magic);
  PutLittleEndian32(key_buf, static_cast<uint32_t>(s));
  if (has_public) {
    zyl_byte_buf_write(key_buf, pub_x->ptr, s);
    zyl_byte_buf_write(key_buf, pub_y->ptr, s);
  } else {
    // Zeros hold the place of x and y so that d still lands at offset 8 + 2 * s.
    zyl_byte_buf_write_u8_n(key_buf, 0, 2 * s);
  }
  if (priv_d != nullptr) zyl_byte_buf_write(key_buf, priv_d->ptr, s);
  key_pair->pub_x = ViewAt(key_buf, 8, s, has_public);
  key_pair->pub_y = ViewAt(key_buf, 8 + s, s, has_public);
  key_pair->priv_d = ViewAt(key_buf, 8 + 2 * s, s, priv_d != nullptr);

  const auto curve = p256 ? quarlo::platform::EcCurve::kP256 : quarlo::platform::EcCurve::kP384;
  self->key = quarlo::platform::EcKeyNew(curve, has_public ? pub_x->ptr : nullptr,
                                         has_public ? pub_y->ptr : nullptr,
                                         priv_d != nullptr ? priv_d->ptr : nullptr, s);
  // Nothing has been handed out yet, so the buffer, which may hold d, is wiped and freed before
  // the block that contains it.
  if (self->key == nullptr) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    zyl_byte_buf_clean_up_secure(key_buf);
    zyl_mem_release(allocator, self);
    return nullptr;
  }
  return key_pair;
}
