#include <zyl/auth/auth.h>
#include <zyl/auth/credentials.h>
#include <zyl/auth/signing.h>
#include <zyl/auth/signing_result.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>

namespace {

int UnsupportedComputation(zyl_allocator*, const zyl_signable*, const zyl_signing_config_zyl*,
                           zyl_signing_result*) {
  return ZYL_AUTH_SIGNING_UNSUPPORTED_ALGORITHM;
}

zyl_signing_computation_fn* signing_computation = UnsupportedComputation;

int InvalidConfig(const zyl_signing_config_zyl* config, const char* text,
                  int error = ZYL_AUTH_SIGNING_INVALID_CONFIGURATION) {
  ZYL_LOGF_ERROR(ZYL_LS_AUTH_SIGNING, text, static_cast<const void*>(config));
  return zyl_raise_error(error);
}

bool HasKeyPair(const zyl_credentials* credentials) {
  return zyl_credentials_get_access_key_id(credentials).len > 0 &&
         zyl_credentials_get_secret_access_key(credentials).len > 0;
}

}  // namespace

extern "C" {

int zyl_validate_signing_config(const zyl_signing_config_zyl* config) {
  if (config == nullptr) {
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_SIGNING, "ZYL signing config is null");
    return zyl_raise_error(ZYL_AUTH_SIGNING_INVALID_CONFIGURATION);
  }
  if (config->signature_type == ZYL_ST_HTTP_REQUEST_EVENT &&
      config->algorithm != ZYL_SIGNING_ALGORITHM_V4) {
    return InvalidConfig(config, "(id=%p) Event signing is only supported for Sigv4 yet");
  }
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
      if (config->credentials != nullptr && !HasKeyPair(config->credentials)) {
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
  }
  return zyl_raise_error(ZYL_AUTH_SIGNING_INVALID_CONFIGURATION);
}

int zyl_sign_request(zyl_allocator* allocator, const zyl_signable* signable,
                     const zyl_signing_config_base* base_config,
                     zyl_signing_complete_fn* on_complete, void* user_data) {
  if (base_config == nullptr || base_config->config_type != ZYL_SIGNING_CONFIG_ZYL) {
    return zyl_raise_error(ZYL_AUTH_SIGNING_MISMATCHED_CONFIGURATION);
  }
  const auto* config = reinterpret_cast<const zyl_signing_config_zyl*>(base_config);
  if (zyl_validate_signing_config(config) != 0) return -1;
  if (config->credentials == nullptr) return zyl_raise_error(ZYL_AUTH_SIGNING_NO_CREDENTIALS);

  zyl_signing_result result;
  if (zyl_signing_result_init(&result, allocator) != 0) return -1;
  const int error = signing_computation(allocator, signable, config, &result);
  on_complete(error == 0 ? &result : nullptr, error, user_data);
  zyl_signing_result_clean_up(&result);
  return 0;
}

void zyl_signing_set_computation(zyl_signing_computation_fn* computation) {
  signing_computation = computation != nullptr ? computation : UnsupportedComputation;
}

const char* zyl_signing_algorithm_to_string(zyl_signing_algorithm algorithm) {
  switch (algorithm) {
    case ZYL_SIGNING_ALGORITHM_V4:
      return "SigV4";
    case ZYL_SIGNING_ALGORITHM_V4_ASYMMETRIC:
      return "SigV4Asymmetric";
    case ZYL_SIGNING_ALGORITHM_V4_BRELK_EXPRESS:
      return "SigV4BrelkExpress";
  }
  return "Unknown";
}

}  // extern "C"
