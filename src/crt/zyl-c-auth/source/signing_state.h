#pragma once
// One signing run: a copy of the configuration (holding its credentials and provider), the result
// being filled and the working buffers of the three steps: canonical request, string to sign,
// signature with the authorization value.

#include <zyl/auth/signing.h>
#include <zyl/auth/signing_result.h>
#include <zyl/common/byte_buf.h>

struct zyl_signing_state_zyl {
  struct zyl_allocator* allocator;
  const struct zyl_signable* signable;
  zyl_signing_complete_fn* on_complete;
  void* user_data;

  struct zyl_signing_config_zyl config;  // cursors into config_storage
  struct zyl_byte_buf config_storage;    // region, service and signed body value

  struct zyl_signing_result result;
  int error_code;

  struct zyl_byte_buf canonical_request;
  struct zyl_byte_buf string_to_sign;
  struct zyl_byte_buf signed_headers;
  struct zyl_byte_buf canonical_header_block;
  struct zyl_byte_buf payload_hash;
  struct zyl_byte_buf credential_scope;
  struct zyl_byte_buf access_credential_scope;
  struct zyl_byte_buf date;
  struct zyl_byte_buf signature;
  // The hash of the canonical request, or the lines of a stream item.
  struct zyl_byte_buf string_to_sign_payload;
  struct zyl_byte_buf scratch_buf;

  char expiration_array[32];
};

// The steps of a run, in order; each 0, or -1 with the error raised.
int zyl_signing_build_canonical_request(struct zyl_signing_state_zyl* state);
int zyl_signing_build_string_to_sign(struct zyl_signing_state_zyl* state);
int zyl_signing_build_authorization_value(struct zyl_signing_state_zyl* state);

// The first line of the string to sign for the state's algorithm and signature type;
// ZYL_AUTH_SIGNING_UNSUPPORTED_SIGNATURE_TYPE for a type it has none for.
int zyl_signing_algorithm_text(const struct zyl_signing_state_zyl* state,
                               struct zyl_byte_cursor* out_text);

// The canonical header block and the signed-headers list from the signable's "headers", with
// signing's own headers added for the header form.
int zyl_signing_build_canonical_headers(struct zyl_signing_state_zyl* state,
                                        bool add_signing_headers);
