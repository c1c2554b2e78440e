/*
 * Signs a request described by a signable and reports the outcome through a callback.
 * zyl_sign_request validates the config, copies it into a heap-allocated state and makes sure
 * there are credentials, either from the config or from a provider that answers through
 * OnCredentialsSourced. PerformSigning then builds the canonical request, the string to sign and
 * the authorization value in that order, each step working on the same state. ReportSigning ends
 * the run by calling the callback and destroying the state, so the state must not be touched after
 * either function returns.
 */
#include <zyl/auth/auth.h>
#include <zyl/auth/credentials.h>
#include <zyl/auth/signing.h>
#include <zyl/auth/signing_result.h>
#include <zyl/common/error.h>
#include <zyl/common/allocator.h>
#include <zyl/common/logging.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "signing_state.h"
#include "signing_tables.h"

namespace {

// The text serves as the log format and must contain exactly one %p, which receives the config's
// address.
int InvalidConfig(const zyl_signing_config_zyl* config, const char* text,
                  int error = ZYL_AUTH_SIGNING_INVALID_CONFIGURATION) {
  ZYL_LOGF_ERROR(ZYL_LS_AUTH_SIGNING, text, static_cast<const void*>(config));
  return zyl_raise_error(error);
}

bool HasKeyPair(const zyl_credentials* credentials) {
  return zyl_credentials_get_access_key_id(credentials).len > 0 &&
         zyl_credentials_get_secret_access_key(credentials).len > 0;
}

// Anonymous credentials have nothing to derive from, and credentials that already carry an ECC key
// pair can be used as they are.
bool NeedsDerivedKey(const zyl_credentials* credentials) {
  return !zyl_credentials_is_anonymous(credentials) &&
         zyl_credentials_get_ecc_key_pair(credentials) == nullptr;
}

// Gives back the references on the credentials and the provider along with the state's own memory.
// The signable is only borrowed and is left alone, so the caller has to keep it alive until the
// signing has completed.
void DestroySigningState(zyl_signing_state_zyl* state) {
  zyl_signing_result_clean_up(&state->result);
  zyl_credentials_provider_release(state->config.credentials_provider);
  zyl_credentials_release(state->config.credentials);
  zyl_byte_buf_clean_up(&state->config_storage);
  zyl_byte_buf* const buffers[] = {
      &state->canonical_request, &state->string_to_sign,        &state->signed_headers,
      &state->canonical_header_block, &state->payload_hash,     &state->credential_scope,
      &state->access_credential_scope, &state->date,            &state->signature,
      &state->string_to_sign_payload, &state->scratch_buf,
  };
  // The canonical request and the scratch buffer may hold the session token.
  for (zyl_byte_buf* buffer : buffers) zyl_byte_buf_clean_up_secure(buffer);
  zyl_mem_release(state->allocator, state);
}

zyl_signing_state_zyl* NewSigningState(zyl_allocator* allocator, const zyl_signable* signable,
                                       const zyl_signing_config_zyl* config,
                                       zyl_signing_complete_fn* on_complete, void* user_data) {
  if (zyl_validate_signing_config(config) != 0) return nullptr;
  auto* state = static_cast<zyl_signing_state_zyl*>(
      zyl_mem_calloc(allocator, 1, sizeof(zyl_signing_state_zyl)));
  state->allocator = allocator;
  state->signable = signable;
  state->on_complete = on_complete;
  state->user_data = user_data;
  // A plain copy shares pointers with the caller's config. The two acquire calls below therefore
  // take the state's own references, which DestroySigningState gives back, and the text of region,
  // service and signed body value is packed into config_storage so that signing can outlast the
  // caller's buffers.
  state->config = *config;
  zyl_credentials_acquire(state->config.credentials);
  zyl_credentials_provider_acquire(state->config.credentials_provider);

  bool ok = zyl_byte_buf_init_packing_cursors(&state->config_storage, allocator,
                                              &state->config.region, &state->config.service,
                                              &state->config.signed_body_value,
                                              static_cast<zyl_byte_cursor*>(nullptr)) == 0 &&
            zyl_signing_result_init(&state->result, allocator) == 0;
  struct BufferRoom {
    zyl_byte_buf* buffer;
    size_t capacity;
  };
  const BufferRoom rooms[] = {
      {&state->canonical_request, 1024},      {&state->string_to_sign, 256},
      {&state->signed_headers, 256},          {&state->canonical_header_block, 1024},
      {&state->payload_hash, 64},             {&state->credential_scope, 128},
      {&state->access_credential_scope, 149}, {&state->date, ZYL_DATE_TIME_STR_MAX_LEN},
      {&state->signature, 64},                {&state->string_to_sign_payload, 64},
      {&state->scratch_buf, 256},
  };
  // After the first failure the remaining buffers are not initialised and keep the zeroes from the
  // calloc. DestroySigningState still goes over all of them.
  for (const BufferRoom& room : rooms) {
    ok = ok && zyl_byte_buf_init(room.buffer, allocator, room.capacity) == 0;
  }
  snprintf(state->expiration_array, sizeof(state->expiration_array), "%llu",
           static_cast<unsigned long long>(state->config.expiration_in_seconds));
  if (!ok) {
    DestroySigningState(state);
    return nullptr;
  }
  return state;
}

// A step can fail without having raised an error. Storing 0 in error_code would make ReportSigning
// treat that failure as a success, so an unknown error is stored instead.
int LastErrorOrUnknown() {
  const int error = zyl_last_error();
  return error != 0 ? error : ZYL_ERROR_UNKNOWN;
}

// A copy of the canonical request for the log with the session token's value replaced, whether
// it travels as a header line ("name:value") or as a query parameter ("name=value").
std::string RedactedForLog(zyl_byte_cursor text) {
  // The credential of a presigned query names the access key id, which is not logged either.
  static const char* const kTokenNames[] = {"x-qor-security-token", "x-qor-brelksession-token",
                                            "x-qor-credential"};
  std::string redacted;
  zyl_byte_cursor line{};
  bool first_line = true;
  // Splitting by line and then by '&' lets one loop handle header lines and query parameters
  // alike. The separators are put back, so the log keeps the layout of the original text.
  while (zyl_byte_cursor_next_split(&text, '\n', &line)) {
    if (!first_line) redacted += '\n';
    first_line = false;
    zyl_byte_cursor piece{};
    bool first_piece = true;
    while (zyl_byte_cursor_next_split(&line, '&', &piece)) {
      if (!first_piece) redacted += '&';
      first_piece = false;
      std::string written(reinterpret_cast<const char*>(piece.ptr), piece.len);
      for (const char* name : kTokenNames) {
        const size_t length = strlen(name);
        // The length test comes first because it makes reading the character at that index valid.
        // Requiring ':' or '=' right after the name keeps longer names, and the bare names in a
        // signed headers list, from matching. For example, "X-Qor-Security-Token=abc" becomes
        // "X-Qor-Security-Token=<redacted>", as case is ignored and the name is kept as written.
        if (piece.len > length && (piece.ptr[length] == ':' || piece.ptr[length] == '=') &&
            zyl_array_eq_ignore_case(piece.ptr, length, name, length)) {
          written = written.substr(0, length + 1) + "<redacted>";
        }
      }
      redacted += written;
    }
  }
  return redacted;
}

// Lets PerformSigning skip building the redacted copy when nobody would see it. Without a logger
// the answer is false.
bool TraceEnabled() {
  zyl_logger* logger = zyl_logger_get();
  return logger != nullptr &&
         logger->vtable->get_log_level(logger, ZYL_LS_AUTH_SIGNING) >= ZYL_LL_TRACE;
}

// On failure the callback gets a null result with the error code. On success it gets a pointer
// into the state, which is destroyed right after the callback returns, so the callback must copy
// or apply whatever it wants to keep.
void ReportSigning(zyl_signing_state_zyl* state) {
  zyl_signing_result* result = state->error_code == 0 ? &state->result : nullptr;
  state->on_complete(result, state->error_code, state->user_data);
  DestroySigningState(state);
}

void PerformSigning(zyl_signing_state_zyl* state) {
  const void* id = state->signable;
  const char* algorithm = zyl_signing_algorithm_to_string(state->config.algorithm);
  // This test has to come before any use of the credentials, because they are null when the
  // provider failed to deliver them.
  if (state->error_code != 0) {
    ReportSigning(state);
    return;
  }
  if (zyl_credentials_is_anonymous(state->config.credentials)) {
    ReportSigning(state);  // nothing to sign with: the result stays empty
    return;
  }
  if (zyl_signing_build_canonical_request(state) != 0) {
    state->error_code = LastErrorOrUnknown();
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_SIGNING,
                   "(id=%p) Signing failed to build canonical request via algorithm %s, error "
                   "%d(%s)",
                   id, algorithm, state->error_code, zyl_error_debug_str(state->error_code));
    ReportSigning(state);
    return;
  }
  if (TraceEnabled()) {
    const std::string logged = RedactedForLog(zyl_byte_cursor_from_buf(&state->canonical_request));
    ZYL_LOGF_TRACE(ZYL_LS_AUTH_SIGNING,
                   "(id=%p) Signing successfully built canonical request for algorithm %s, with "
                   "contents \n%.*s\n",
                   id, algorithm, static_cast<int>(logged.size()), logged.c_str());
  }
  if (zyl_signing_build_string_to_sign(state) != 0) {
    state->error_code = LastErrorOrUnknown();
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_SIGNING,
                   "(id=%p) Signing failed to build string-to-sign via algorithm %s, error %d(%s)",
                   id, algorithm, state->error_code, zyl_error_debug_str(state->error_code));
    ReportSigning(state);
    return;
  }
  ZYL_LOGF_TRACE(ZYL_LS_AUTH_SIGNING,
                 "(id=%p) Signing successfully built string-to-sign via algorithm %s, with "
                 "contents \n%.*s\n",
                 id, algorithm, static_cast<int>(state->string_to_sign.len),
                 reinterpret_cast<const char*>(state->string_to_sign.buffer));
  // No early return is needed on failure: the stored error code makes the final report carry a
  // null result.
  if (zyl_signing_build_authorization_value(state) != 0) {
    state->error_code = LastErrorOrUnknown();
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_SIGNING,
                   "(id=%p) Signing failed to build final authorization value via algorithm %s",
                   id, algorithm);
  }
  ReportSigning(state);
}

void OnCredentialsSourced(zyl_credentials* credentials, int error_code, void* user_data) {
  auto* state = static_cast<zyl_signing_state_zyl*>(user_data);
  if (credentials == nullptr) {
    const int shown = error_code != 0 ? error_code : ZYL_ERROR_UNKNOWN;
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_SIGNING,
                   "(id=%p) Credentials Provider failed to source credentials with error %d(%s)",
                   static_cast<const void*>(state->signable), shown, zyl_error_debug_str(shown));
    // The provider's own code appears only in the log. The signing callback sees the general
    // no-credentials error.
    state->error_code = ZYL_AUTH_SIGNING_NO_CREDENTIALS;
  } else if (state->config.algorithm != ZYL_SIGNING_ALGORITHM_V4_ASYMMETRIC ||
             !NeedsDerivedKey(credentials)) {
    // The state needs a reference of its own, since DestroySigningState releases one. The derived
    // credentials in the other branch are a new object that the state already owns, so they are
    // not acquired again.
    zyl_credentials_acquire(credentials);
    state->config.credentials = credentials;
  } else {
    state->config.credentials = zyl_credentials_derive_ecc(state->allocator, credentials);
    if (state->config.credentials == nullptr) state->error_code = ZYL_AUTH_SIGNING_NO_CREDENTIALS;
  }
  // Runs after a failure too, because this is the path that tells the caller and frees the state.
  PerformSigning(state);
}

}  // namespace

extern "C" {

// Checks run from general to specific, and the first failure decides the error. Missing settings
// give the invalid configuration error, while credentials that are present but incomplete give the
// invalid credentials error. Credentials that will come from a provider cannot be examined here.
int zyl_validate_signing_config(const zyl_signing_config_zyl* config) {
  if (config == nullptr) {
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_SIGNING, "ZYL signing config is null");
    return zyl_raise_error(ZYL_AUTH_SIGNING_INVALID_CONFIGURATION);
  }
  if (config->signature_type == ZYL_ST_HTTP_REQUEST_EVENT &&
      config->algorithm != ZYL_SIGNING_ALGORITHM_V4) {
    return InvalidConfig(config, "(id=%p) Event signing is only supported for Sigv4 yet");
  }
  // The comparison relies on the order of the enum: the chunk type and everything after it need
  // credentials in the config itself, and a provider alone is not enough.
  if (config->signature_type >= ZYL_ST_HTTP_REQUEST_CHUNK && config->credentials == nullptr) {
    return InvalidConfig(config, "(id=%p) Chunk/event signing config must contain explicit credentials");
  }
  if (config->region.len == 0) {
    return InvalidConfig(config, "(id=%p) Signing config is missing a region identifier");
  }
  if (config->service.len == 0) {
    return InvalidConfig(config, "(id=%p) Signing config is missing a service identifier");
  }
  const bool has_source = config->credentials != nullptr || config->credentials_provider != nullptr;
  switch (config->algorithm) {
    case ZYL_SIGNING_ALGORITHM_V4:
      // Anonymous credentials pass without a key pair, since PerformSigning reports an empty
      // result for them.
      if (config->credentials != nullptr && !zyl_credentials_is_anonymous(config->credentials) &&
          !HasKeyPair(config->credentials)) {
        return InvalidConfig(config, "(id=%p) Sigv4 signing configured with invalid credentials",
                             ZYL_AUTH_SIGNING_INVALID_CREDENTIALS);
      }
      if (!has_source) {
        return InvalidConfig(config,
                             "(id=%p) Sigv4 signing config is missing a credentials provider or "
                             "credentials");
      }
      return 0;
    case ZYL_SIGNING_ALGORITHM_V4_ASYMMETRIC:
      if (!has_source) {
        return InvalidConfig(config,
                             "(id=%p) Sigv4 asymmetric signing config is missing a credentials "
                             "provider or credentials");
      }
      return 0;
    case ZYL_SIGNING_ALGORITHM_V4_BRELK_EXPRESS:
      // This algorithm needs a session token besides the key pair, and there is no exception for
      // anonymous credentials.
      if (config->credentials != nullptr &&
          (!HasKeyPair(config->credentials) ||
           zyl_credentials_get_session_token(config->credentials).len == 0)) {
        return InvalidConfig(config,
                             "(id=%p) Sigv4 Brelk Express signing configured with invalid "
                             "credentials",
                             ZYL_AUTH_SIGNING_INVALID_CREDENTIALS);
      }
      if (!has_source) {
        return InvalidConfig(config,
                             "(id=%p) Sigv4 Brelk Express signing config is missing a credentials "
                             "provider or credentials");
      }
      return 0;
    default:
      break;
  }
  // Reached for an algorithm the switch does not list, which is refused without a log line.
  return zyl_raise_error(ZYL_AUTH_SIGNING_INVALID_CONFIGURATION);
}

int zyl_sign_request(zyl_allocator* allocator, const zyl_signable* signable,
                     const zyl_signing_config_base* base_config,
                     zyl_signing_complete_fn* on_complete, void* user_data) {
  // The type must be checked before the cast below, which reads the base config as the full
  // signing config.
  if (base_config == nullptr || base_config->config_type != ZYL_SIGNING_CONFIG_ZYL) {
    return zyl_raise_error(ZYL_AUTH_SIGNING_MISMATCHED_CONFIGURATION);
  }
  // Before the library start-up the guards have no tables: refused rather than signed unguarded.
  if (!zyl_signing_tables_ready()) return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
  const auto* config = reinterpret_cast<const zyl_signing_config_zyl*>(base_config);
  zyl_signing_state_zyl* state =
      NewSigningState(allocator, signable, config, on_complete, user_data);
  if (state == nullptr) return -1;

  if (state->config.algorithm == ZYL_SIGNING_ALGORITHM_V4_ASYMMETRIC &&
      state->config.credentials != nullptr && NeedsDerivedKey(state->config.credentials)) {
    zyl_reset_error();  // so a stale code is not taken for the derivation's
    const zyl_credentials* derived = zyl_credentials_derive_ecc(allocator, state->config.credentials);
    if (derived == nullptr) {
      if (zyl_last_error() == 0) zyl_raise_error(ZYL_AUTH_SIGNING_INVALID_CREDENTIALS);
      DestroySigningState(state);
      return -1;
    }
    // Swaps the reference taken in NewSigningState for the derived credentials, so that
    // DestroySigningState still has exactly one to release.
    zyl_credentials_release(state->config.credentials);
    state->config.credentials = derived;
  }

  // Explicit credentials win over a provider when both are set. The return value is 0 even if
  // signing fails, because by then the error has gone to the callback.
  if (state->config.credentials != nullptr) {
    PerformSigning(state);
    return 0;
  }
  // The provider may answer before this call returns, and the state is then already destroyed, so
  // the success path must not read it. Destroying it here on failure relies on the provider not
  // having called back, as the callback destroys the state too.
  if (zyl_credentials_provider_get_credentials(state->config.credentials_provider,
                                               OnCredentialsSourced, state) != 0) {
    DestroySigningState(state);
    return -1;
  }
  return 0;
}

const char* zyl_signing_algorithm_to_string(zyl_signing_algorithm algorithm) {
  switch (algorithm) {
    case ZYL_SIGNING_ALGORITHM_V4:
      return "SigV4";
    case ZYL_SIGNING_ALGORITHM_V4_ASYMMETRIC:
      return "SigV4Asymmetric";
    case ZYL_SIGNING_ALGORITHM_V4_BRELK_EXPRESS:
      return "SigV4BrelkExpress";
    default:
      break;
  }
  return "Unknown";
}

}  // extern "C"
