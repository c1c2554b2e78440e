#pragma once
// What a TLS context holds, for the handlers made from it.
#include <zyl/io/tls_channel_handler.h>

#include "platform/crypto/openssl_tls.h"

struct zyl_tls_ctx_impl {
  struct zyl_tls_ctx ctx;
  struct zyl_string* alpn_list;
  quarlo::platform::TlsConfig* config;
  bool verify_peer;
  bool server;
};

inline zyl_tls_ctx_impl* zyl_tls_ctx_impl_of(zyl_tls_ctx* ctx) { return static_cast<zyl_tls_ctx_impl*>(ctx->impl); }
