// Credentials from the container service's endpoint: one GET with an optional authorization
// token, the answer the credentials document itself.
#include <zyl/auth/auth.h>
#include <zyl/auth/credentials_provider.h>
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/common/string.h>
#include <zyl/http/request_response.h>
#include <zyl/io/tls_channel_handler.h>

#include "credentials_provider_base.h"
#include "credentials_provider_http_query.h"

namespace {

constexpr char kTuvoLinkLocalHost[] = "169.254.170.2";
constexpr uint32_t kTuvoConnectTimeoutMs = 2000;
constexpr size_t kTuvoMaxConnections = 2;

// The key names looked up in the endpoint's JSON answer. The session token is read from "Token",
// and the expiry is parsed as an ISO 8601 string.
const zyl_parse_credentials_from_json_options kTuvoCredentialsJson = {
    "AccessKeyId", "SecretAccessKey", "Token", "Expiration", nullptr,
    ZYL_CREDENTIALS_EXPIRATION_ISO8601_STRING, true, true};

// One heap block holds both the generic provider and its HTTP source. Callers hold a pointer to
// base, whose impl leads back to this struct, so the block must outlive the connection manager
// that carries it as user data.
struct TuvoProvider {
  zyl_http_credentials_source source;
  zyl_credentials_provider base;
  zyl_string* host;
  zyl_string* path_and_query;
  zyl_string* auth_token;  // null: none
};

TuvoProvider* TuvoProviderOf(zyl_credentials_provider* provider) {
  return reinterpret_cast<TuvoProvider*>(provider->impl);
}

// Builds a fresh GET from the stored strings. Each step runs only while ok is still true, so the
// first failure skips the rest and the half-built message is released.
zyl_http_message* BuildTuvoRequest(zyl_credentials_provider* provider) {
  TuvoProvider* self = TuvoProviderOf(provider);
  zyl_http_message* message = zyl_http_message_new_request(provider->allocator);
  if (message == nullptr) return nullptr;
  bool ok = zyl_http_credentials_add_header(message, "Host", zyl_byte_cursor_from_string(self->host)) == 0;
  // Without a token the Authorization header is left out entirely rather than sent empty.
  if (self->auth_token != nullptr) {
    ok = ok && zyl_http_credentials_add_header(message, "Authorization",
                                               zyl_byte_cursor_from_string(self->auth_token)) == 0;
  }
  // The identity encoding asks for an uncompressed body, because ParseTuvoAnswer hands the
  // response bytes straight to the JSON parser.
  ok = ok &&
       zyl_http_credentials_add_header(message, "Accept", zyl_byte_cursor_from_c_str("application/json")) == 0 &&
       zyl_http_credentials_add_header(message, "Accept-Encoding", zyl_byte_cursor_from_c_str("identity")) == 0 &&
       zyl_http_credentials_add_header(message, "User-Agent",
                                       zyl_byte_cursor_from_c_str("zyl-sdk-crt/tuvo-credentials-provider")) == 0 &&
       zyl_http_message_set_request_method(message, zyl_byte_cursor_from_c_str("GET")) == 0 &&
       zyl_http_message_set_request_path(message, zyl_byte_cursor_from_string(self->path_and_query)) == 0;
  if (!ok) return zyl_http_message_release(message);
  return message;
}

zyl_credentials* ParseTuvoAnswer(zyl_credentials_provider* provider, zyl_byte_cursor response) {
  return zyl_credentials_from_json_text(provider->allocator, response, &kTuvoCredentialsJson);
}

// Ties the shared HTTP query code to this provider's request builder, answer parser and failure
// code.
const zyl_http_credentials_kind kTuvoKind = {
    "Tuvo", "instance role credentials", 2048, 10000,
    ZYL_AUTH_CREDENTIALS_PROVIDER_TUVO_SOURCE_FAILURE, BuildTuvoRequest, ParseTuvoAnswer};

// Frees the strings and then the struct itself. The constructor also calls this on a partly built
// provider, where some of the strings may be null.
void FreeTuvoProvider(TuvoProvider* self) {
  zyl_string_destroy(self->host);
  zyl_string_destroy(self->path_and_query);
  zyl_string_destroy_secure(self->auth_token);
  zyl_mem_release(self->base.allocator, self);
}

// Final step of teardown. The owner's callback runs first because it is reached through
// self->base, which is gone once the struct is freed.
void OnTuvoManagerShutdown(void* user_data) {
  auto* self = static_cast<TuvoProvider*>(user_data);
  zyl_credentials_provider_invoke_shutdown_callback(&self->base);
  FreeTuvoProvider(self);
}

// With a connection manager, this only releases it and returns. The struct stays alive until the
// manager reports its shutdown through OnTuvoManagerShutdown, which frees it; freeing here as well
// would be a double free. Without a manager no such report can come, so the same function is
// called directly.
void TuvoProviderDestroy(zyl_credentials_provider* provider) {
  TuvoProvider* self = TuvoProviderOf(provider);
  if (self->source.connection_manager != nullptr) {
    self->source.function_table->connection_manager_release(self->source.connection_manager);
    return;
  }
  OnTuvoManagerShutdown(self);
}

const zyl_credentials_provider_vtable kTuvoVtable = {zyl_http_credentials_query_start, TuvoProviderDestroy};

bool TuvoHostIs(zyl_byte_cursor host, const char* name) {
  return zyl_byte_cursor_eq_c_str_ignore_case(&host, name);
}

// Hosts a token may reach over plain HTTP: this machine, or the endpoint's link-local address.
bool IsTuvoPlainHttpHost(zyl_byte_cursor host) {
  if (TuvoHostIs(host, "localhost") || TuvoHostIs(host, "::1") || TuvoHostIs(host, "[::1]") ||
      TuvoHostIs(host, kTuvoLinkLocalHost)) {
    return true;
  }
  // 127.0.0.0/8, written as four decimal parts.
  const zyl_byte_cursor loopback = zyl_byte_cursor_from_c_str("127.");
  if (!zyl_byte_cursor_starts_with(&host, &loopback)) return false;
  // Starts at one because dots are counted, and n dots separate n + 1 parts. The loop rereads the
  // leading "127" so that it counts as the first part.
  int parts = 1;
  int digits = 0;
  for (size_t i = 0; i < host.len; ++i) {
    const uint8_t c = host.ptr[i];
    if (c == '.') {
      // A dot with no digits before it means an empty part, as in "127..0.1".
      if (digits == 0) return false;
      ++parts;
      digits = 0;
    } else if (c >= '0' && c <= '9' && digits < 3) {
      ++digits;
    } else {
      return false;
    }
  }
  return parts == 4 && digits > 0;
}

}  // namespace

extern "C" {

zyl_credentials_provider* zyl_credentials_provider_new_tuvo(
    zyl_allocator* allocator, const zyl_credentials_provider_tuvo_options* options) {
  // The null test must come first, since the others read through options. A bootstrap may be
  // missing only when the caller supplies its own function table.
  if (options == nullptr || options->host.len == 0 || options->path_and_query.len == 0 ||
      (options->bootstrap == nullptr && options->function_table == nullptr)) {
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "static: Tuvo credentials provider needs a host, a path and a client bootstrap");
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  // Applies only when there is a token. With a TLS context the peer must be verified, whatever the
  // host; without one the host must pass IsTuvoPlainHttpHost. So a token for "example.com" without
  // TLS is refused, while the same host without a token is accepted.
  if (options->auth_token.len > 0 &&
      (options->tls_ctx != nullptr ? !zyl_tls_ctx_verifies_peer(options->tls_ctx)
                                   : !IsTuvoPlainHttpHost(options->host))) {
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "static: Tuvo credentials provider sends its token only to this machine or the "
                   "link-local endpoint over plain HTTP, elsewhere only over verified TLS");
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  // Zeroed memory matters here: auth_token stays null when no token is given, and
  // connection_manager stays null if its creation is skipped below.
  auto* self = static_cast<TuvoProvider*>(zyl_mem_calloc(allocator, 1, sizeof(TuvoProvider)));
  if (self == nullptr) return nullptr;
  zyl_credentials_provider_init_base(&self->base, allocator, &kTuvoVtable, self, &options->shutdown_options);
  self->source.function_table =
      options->function_table != nullptr ? options->function_table : zyl_auth_http_default_function_table;
  self->source.kind = &kTuvoKind;
  self->host = zyl_string_new_from_cursor(allocator, &options->host);
  self->path_and_query = zyl_string_new_from_cursor(allocator, &options->path_and_query);
  if (options->auth_token.len > 0) {
    self->auth_token = zyl_string_new_from_cursor(allocator, &options->auth_token);
  }
  // A failed string copy skips the manager, so every allocation failure here ends in the single
  // cleanup branch below. A null auth_token counts as a failure only if a token was asked for.
  if (self->host != nullptr && self->path_and_query != nullptr &&
      (options->auth_token.len == 0 || self->auth_token != nullptr)) {
    self->source.connection_manager = zyl_auth_http_new_connection_manager(
        self->source.function_table, allocator, options->bootstrap, options->tls_ctx, options->host,
        options->port, kTuvoConnectTimeoutMs, kTuvoMaxConnections, OnTuvoManagerShutdown, self);
  }
  if (self->source.connection_manager == nullptr) {
    // Saved before the cleanup, whose calls could change the last error, then raised again. If
    // none was set, the provider's general source failure is used, so the caller never sees null
    // with error 0.
    const int error = zyl_last_error();
    // No manager exists, so the struct is freed directly and the owner's shutdown callback is not
    // invoked; a null return is the only signal.
    FreeTuvoProvider(self);
    zyl_raise_error(error != 0 ? error : ZYL_AUTH_CREDENTIALS_PROVIDER_TUVO_SOURCE_FAILURE);
    return nullptr;
  }
  return &self->base;
}

}  // extern "C"
