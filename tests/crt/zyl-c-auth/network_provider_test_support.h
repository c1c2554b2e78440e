#pragma once
// What the network kinds' tests share: the recorded answer of one query, a stand-in bootstrap
// (the fake HTTP operations never touch it) and a client TLS context.

#include <zyl/auth/credentials.h>
#include <zyl/io/channel_bootstrap.h>
#include <zyl/io/tls_channel_handler.h>

#include <atomic>
#include <string>

#include "auth_test_support.h"

namespace crt_test {

// Answers arrive on the caller's thread here: the fakes call back at once.
struct ProviderAnswer {
  int calls = 0;
  int error = -1;
  bool has_credentials = false;
  std::string id;
  std::string secret;
  std::string token;
  uint64_t expiration = 0;
};

inline void RecordProviderAnswer(zyl_credentials* credentials, int error_code, void* user_data) {
  auto* answer = static_cast<ProviderAnswer*>(user_data);
  answer->error = error_code;
  answer->has_credentials = credentials != nullptr;
  if (credentials != nullptr) {
    answer->id = Str(zyl_credentials_get_access_key_id(credentials));
    answer->secret = Str(zyl_credentials_get_secret_access_key(credentials));
    answer->token = Str(zyl_credentials_get_session_token(credentials));
    answer->expiration = zyl_credentials_get_expiration_timepoint_seconds(credentials);
  }
  ++answer->calls;
}

// Only handed to the fake connection manager, which never reads it.
inline zyl_client_bootstrap* StandInBootstrap() {
  static zyl_client_bootstrap bootstrap{};
  return &bootstrap;
}

class ClientTlsContext {
 public:
  ClientTlsContext() {
    zyl_tls_ctx_options options;
    zyl_tls_ctx_options_init_default_client(&options, zyl_default_allocator());
    ctx_ = zyl_tls_client_ctx_new(zyl_default_allocator(), &options);
    zyl_tls_ctx_options_clean_up(&options);
  }
  ~ClientTlsContext() { zyl_tls_ctx_release(ctx_); }
  ClientTlsContext(const ClientTlsContext&) = delete;
  ClientTlsContext& operator=(const ClientTlsContext&) = delete;
  zyl_tls_ctx* Get() const { return ctx_; }

 private:
  zyl_tls_ctx* ctx_ = nullptr;
};

struct ShutdownCount {
  std::atomic<int> calls{0};
  static void Count(void* user_data) { static_cast<ShutdownCount*>(user_data)->calls.fetch_add(1); }
  zyl_credentials_provider_shutdown_options Options() { return {Count, this}; }
};

}  // namespace crt_test
