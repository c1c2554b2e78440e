// The second and third steps of a signing run: the string to sign, the signature (the HMAC key
// chain, or ECDSA over the derived P-256 key) and the authorization value in the result.
#include <zyl/auth/auth.h>
#include <zyl/auth/credentials.h>
#include <zyl/auth/signable.h>
#include <zyl/cal/ecc.h>
#include <zyl/cal/hash.h>
#include <zyl/common/encoding.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>

#include "signing_state.h"

namespace {

// Asymmetric stream signatures are padded to this length so every item has the same size.
constexpr size_t kPaddedEccSignatureLength = 144;

// Takes the cursor by value so that callers can pass a temporary where the library wants an
// address. The buffer grows as needed, so callers need not work out the final length.
int AppendPiece(zyl_byte_buf* buffer, zyl_byte_cursor cursor) {
  return zyl_byte_buf_append_dynamic(buffer, &cursor);
}

int AppendPieceText(zyl_byte_buf* buffer, const char* text) {
  return AppendPiece(buffer, zyl_byte_cursor_from_c_str(text));
}

// HMAC-SHA-256 of `data` under `key` into `output` (32 bytes of room).
int HmacInto(zyl_allocator* allocator, zyl_byte_cursor key, zyl_byte_cursor data,
             zyl_byte_buf* output) {
  // The two buffers of the key chain take turns as output and as key, so the output may still hold
  // an older key: it is wiped and starts again at length zero. For the same reason `output` must
  // never be the buffer behind `key`, which is read only after this wipe.
  zyl_byte_buf_secure_zero(output);
  return zyl_sha256_hmac_compute(allocator, &key, &data, output, 0);
}

// Derives a signing key from the secret through a chain of HMACs, each result being the key of the
// next, and signs the finished string to sign with it. The hex text is appended to
// state->signature, so zyl_signing_build_string_to_sign has to run first.
int BuildHmacSignature(zyl_signing_state_zyl* state) {
  zyl_allocator* allocator = state->allocator;
  const zyl_byte_cursor secret = zyl_credentials_get_secret_access_key(state->config.credentials);
  uint8_t day_storage[ZYL_DATE_TIME_STR_MAX_LEN];
  zyl_byte_buf day = zyl_byte_buf_from_empty_array(day_storage, sizeof(day_storage));
  if (zyl_date_time_to_utc_time_short_str(&state->config.date, ZYL_DATE_FORMAT_ISO_8601_BASIC,
                                          &day) != 0) {
    return -1;
  }
  zyl_byte_buf key_material{};
  uint8_t first_storage[ZYL_SHA256_HMAC_LEN];
  uint8_t second_storage[ZYL_SHA256_HMAC_LEN];
  zyl_byte_buf first = zyl_byte_buf_from_empty_array(first_storage, sizeof(first_storage));
  zyl_byte_buf second = zyl_byte_buf_from_empty_array(second_storage, sizeof(second_storage));
  // The first key of the chain is the text "ZYL4" followed by the secret, which is where the four
  // extra bytes come from: a secret of 40 bytes needs 44.
  bool ok = zyl_byte_buf_init(&key_material, allocator, secret.len + 4) == 0 &&
            zyl_byte_buf_write(&key_material, reinterpret_cast<const uint8_t*>("ZYL4"), 4) &&
            zyl_byte_buf_write_from_whole_cursor(&key_material, secret);
  // kDate, kRegion, kService, kSigning, then the signature, alternating two buffers.
  ok = ok &&
       HmacInto(allocator, zyl_byte_cursor_from_buf(&key_material), zyl_byte_cursor_from_buf(&day),
                &first) == 0 &&
       HmacInto(allocator, zyl_byte_cursor_from_buf(&first), state->config.region, &second) == 0 &&
       HmacInto(allocator, zyl_byte_cursor_from_buf(&second), state->config.service, &first) == 0 &&
       HmacInto(allocator, zyl_byte_cursor_from_buf(&first),
                zyl_byte_cursor_from_c_str("zyl4_request"), &second) == 0 &&
       HmacInto(allocator, zyl_byte_cursor_from_buf(&second),
                zyl_byte_cursor_from_buf(&state->string_to_sign), &first) == 0;
  if (ok) {
    // Five links alternate between the buffers: day into first, region into second, service into
    // first, the fixed text into second, the string to sign into first. The signature therefore
    // ends in `first`, and its 32 bytes become 64 hex characters.
    const zyl_byte_cursor signature = zyl_byte_cursor_from_buf(&first);
    ok = zyl_hex_encode_append_dynamic(&signature, &state->signature) == 0;
  }
  // Reached on success and on failure alike. The derived keys can sign for this day, region and
  // service, so they are wiped from the stack as well as the secret from the heap.
  zyl_byte_buf_clean_up_secure(&key_material);
  zyl_byte_buf_secure_zero(&first);
  zyl_byte_buf_secure_zero(&second);
  return ok ? 0 : -1;
}

// Signs the SHA-256 digest of the string to sign with the key pair held by the credentials and
// appends the DER signature as hex. Credentials without a key pair are refused before any work is
// done.
int BuildEccSignature(zyl_signing_state_zyl* state) {
  const zyl_ecc_key_pair* key_pair = zyl_credentials_get_ecc_key_pair(state->config.credentials);
  if (key_pair == nullptr) return zyl_raise_error(ZYL_AUTH_SIGNING_INVALID_CREDENTIALS);
  uint8_t digest_storage[ZYL_SHA256_LEN];
  zyl_byte_buf digest = zyl_byte_buf_from_empty_array(digest_storage, sizeof(digest_storage));
  const zyl_byte_cursor string_to_sign = zyl_byte_cursor_from_buf(&state->string_to_sign);
  if (zyl_sha256_compute(state->allocator, &string_to_sign, &digest, 0) != 0) return -1;
  zyl_byte_buf der{};
  // DER signatures vary in length, so this only reserves room; the hex below covers the bytes
  // actually written.
  if (zyl_byte_buf_init(&der, state->allocator, zyl_ecc_key_pair_signature_length(key_pair)) != 0) {
    return -1;
  }
  const zyl_byte_cursor digest_cursor = zyl_byte_cursor_from_buf(&digest);
  bool ok = zyl_ecc_key_pair_sign_message(key_pair, &digest_cursor, &der) == 0;
  if (ok) {
    const zyl_byte_cursor der_cursor = zyl_byte_cursor_from_buf(&der);
    ok = zyl_hex_encode_append_dynamic(&der_cursor, &state->signature) == 0;
  }
  zyl_byte_buf_clean_up(&der);
  return ok ? 0 : -1;
}

// The direct and the canonical-request form of a type share one result style. A type in neither
// this group nor the query group, such as a chunk, gets only the signature property.
bool HeaderStyleResult(zyl_signature_type type) {
  return type == ZYL_ST_HTTP_REQUEST_HEADERS || type == ZYL_ST_CANONICAL_REQUEST_HEADERS;
}

bool QueryStyleResult(zyl_signature_type type) {
  return type == ZYL_ST_HTTP_REQUEST_QUERY_PARAMS || type == ZYL_ST_CANONICAL_REQUEST_QUERY_PARAMS;
}

}  // namespace

// Joins four parts with newlines: algorithm text, date, credential scope and payload, with no
// newline after the last. The string is signed byte for byte, so the order and the separators are
// part of the signature. The canonical request step must have filled the date, scope and payload
// buffers.
int zyl_signing_build_string_to_sign(zyl_signing_state_zyl* state) {
  zyl_byte_cursor algorithm{};
  if (zyl_signing_algorithm_text(state, &algorithm) != 0) return -1;
  zyl_byte_buf* text = &state->string_to_sign;
  return AppendPiece(text, algorithm) == 0 && AppendPieceText(text, "\n") == 0 &&
                 AppendPiece(text, zyl_byte_cursor_from_buf(&state->date)) == 0 &&
                 AppendPieceText(text, "\n") == 0 &&
                 AppendPiece(text, zyl_byte_cursor_from_buf(&state->credential_scope)) == 0 &&
                 AppendPieceText(text, "\n") == 0 &&
                 AppendPiece(text, zyl_byte_cursor_from_buf(&state->string_to_sign_payload)) == 0
             ? 0
             : -1;
}

// Computes the signature for the configured algorithm, then stores it in the result in the form
// the signature type asks for. A header type gets a full Authorization value, a query type a bare
// X-Qor-Signature parameter, and every type the signature property.
int zyl_signing_build_authorization_value(zyl_signing_state_zyl* state) {
  int built = -1;
  switch (state->config.algorithm) {
    case ZYL_SIGNING_ALGORITHM_V4:
    case ZYL_SIGNING_ALGORITHM_V4_BRELK_EXPRESS:
      built = BuildHmacSignature(state);
      break;
    case ZYL_SIGNING_ALGORITHM_V4_ASYMMETRIC:
      built = BuildEccSignature(state);
      break;
    default:
      built = zyl_raise_error(ZYL_AUTH_SIGNING_UNSUPPORTED_ALGORITHM);
      break;
  }
  if (built != 0) return -1;

  const zyl_signature_type type = state->config.signature_type;
  zyl_byte_buf authorization{};
  if (zyl_byte_buf_init(&authorization, state->allocator, 512) != 0) return -1;
  bool ok = true;
  if (HeaderStyleResult(type)) {
    zyl_byte_cursor algorithm{};
    ok = zyl_signing_algorithm_text(state, &algorithm) == 0 &&
         AppendPiece(&authorization, algorithm) == 0 &&
         AppendPieceText(&authorization, " Credential=") == 0 &&
         AppendPiece(&authorization, zyl_byte_cursor_from_buf(&state->access_credential_scope)) ==
             0 &&
         AppendPieceText(&authorization, ", SignedHeaders=") == 0 &&
         AppendPiece(&authorization, zyl_byte_cursor_from_buf(&state->signed_headers)) == 0 &&
         AppendPieceText(&authorization, ", Signature=") == 0;
  }
  // For a header type this completes a text of the form "ALGORITHM Credential=...,
  // SignedHeaders=..., Signature=...". For the other types the buffer was still empty, so the
  // value is the signature alone.
  ok = ok && AppendPiece(&authorization, zyl_byte_cursor_from_buf(&state->signature)) == 0;
  const zyl_byte_cursor value = zyl_byte_cursor_from_buf(&authorization);
  if (ok && HeaderStyleResult(type)) {
    const zyl_byte_cursor name = zyl_byte_cursor_from_c_str("Authorization");
    ok = zyl_signing_result_append_property_list(
             &state->result, g_zyl_http_headers_property_list_name, &name, &value) == 0;
  } else if (ok && QueryStyleResult(type)) {
    const zyl_byte_cursor name = zyl_byte_cursor_from_c_str("X-Qor-Signature");
    ok = zyl_signing_result_append_property_list(
             &state->result, g_zyl_http_query_params_property_list_name, &name, &value) == 0;
  }
  // Padding applies to asymmetric stream items only. A P-256 signature in DER takes at most 72
  // bytes, or 144 hex characters; one of 70 bytes gives 140 characters and gains four '*'.
  const bool padded = state->config.algorithm == ZYL_SIGNING_ALGORITHM_V4_ASYMMETRIC &&
                      (type == ZYL_ST_HTTP_REQUEST_CHUNK ||
                       type == ZYL_ST_HTTP_REQUEST_TRAILING_HEADERS);
  while (ok && padded && state->signature.len < kPaddedEccSignatureLength) {
    ok = zyl_byte_buf_append_byte_dynamic(&state->signature, '*') == 0;
  }
  if (ok) {
    const zyl_byte_cursor signature = zyl_byte_cursor_from_buf(&state->signature);
    ok = zyl_signing_result_set_property(&state->result, g_zyl_signature_property_name,
                                         &signature) == 0;
  }
  zyl_byte_buf_clean_up(&authorization);
  if (!ok) return -1;
  // The authorization value and the signature are never logged: they authorise the request.
  ZYL_LOGF_INFO(ZYL_LS_AUTH_SIGNING,
                "(id=%p) Http request successfully built final authorization value via algorithm "
                "%s",
                static_cast<const void*>(state->signable),
                zyl_signing_algorithm_to_string(state->config.algorithm));
  return 0;
}
