// Credentials from the device service's endpoint for a role alias: one GET over TLS with the
// device's certificate, naming the device in a header; the credentials sit under "credentials".
#include <zyl/auth/auth.h>
#include <zyl/auth/credentials_provider.h>
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/json.h>
#include <zyl/common/logging.h>
#include <zyl/common/uri.h>
#include <zyl/http/request_response.h>
#include <zyl/io/tls_channel_handler.h>

#include "credentials_provider_base.h"
#include "credentials_provider_http_query.h"

namespace {

// Plugs a request builder and an answer parser into the shared HTTP query code through kX509Kind,
// so the provider itself keeps only its connection source and three prepared texts. A query enters
// at zyl_http_credentials_query_start, which the vtable names directly. The constructor prepares
// the texts first and the connection manager last. When the last reference goes,
// X509ProviderDestroy releases the manager, and the manager's shutdown callback then notifies the
// owner and frees the provider.
constexpr uint32_t kX509ConnectTimeoutMs = 2000;
constexpr size_t kX509MaxConnections = 2;

// These names begin in lower case and the expiration is ISO 8601 text, so the table cannot be
// exchanged with the identity-pool provider's options.
const zyl_parse_credentials_from_json_options kX509CredentialsJson = {
    "accessKeyId", "secretAccessKey", "sessionToken", "expiration", nullptr,
    ZYL_CREDENTIALS_EXPIRATION_ISO8601_STRING, true, false};

// source is the first member, so provider->impl, which points at this struct, is also the address
// of source. The shared query start receives only the provider and has to find the source from
// there.
struct X509Provider {
  zyl_http_credentials_source source;
  zyl_credentials_provider base;
  zyl_byte_buf thing_name;
  zyl_byte_buf role_alias_path;
  zyl_byte_buf endpoint;
};

X509Provider* X509ProviderOf(zyl_credentials_provider* provider) {
  return reinterpret_cast<X509Provider*>(provider->impl);
}

// The request has no body and depends only on texts fixed at construction, so each call builds the
// same message. The chain stops at the first step that fails, and the unfinished message is then
// released in one place.
zyl_http_message* BuildX509Request(zyl_credentials_provider* provider) {
  X509Provider* self = X509ProviderOf(provider);
  zyl_http_message* message = zyl_http_message_new_request(provider->allocator);
  if (message == nullptr) return nullptr;
  const bool ok =
      zyl_http_credentials_add_header(message, "x-qorx-iot-thingname",
                                      zyl_byte_cursor_from_buf(&self->thing_name)) == 0 &&
      zyl_http_credentials_add_header(message, "Accept", zyl_byte_cursor_from_c_str("*/*")) == 0 &&
      zyl_http_credentials_add_header(message, "User-Agent",
                                      zyl_byte_cursor_from_c_str("zyl-sdk-crt/x509-credentials-provider")) == 0 &&
      zyl_http_credentials_add_header(message, "Connection", zyl_byte_cursor_from_c_str("keep-alive")) == 0 &&
      zyl_http_credentials_add_header(message, "Host", zyl_byte_cursor_from_buf(&self->endpoint)) == 0 &&
      zyl_http_message_set_request_method(message, zyl_byte_cursor_from_c_str("GET")) == 0 &&
      zyl_http_message_set_request_path(message, zyl_byte_cursor_from_buf(&self->role_alias_path)) == 0;
  if (!ok) return zyl_http_message_release(message);
  return message;
}

// Returns null for text that is not JSON, for a missing or non-object "credentials" member and for
// members that cannot be read, with a separate log line for each.
zyl_credentials* ParseX509Answer(zyl_credentials_provider* provider, zyl_byte_cursor response) {
  zyl_json_value* document = zyl_json_value_new_from_string(provider->allocator, response);
  if (document == nullptr) {
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER, "Failed to parse Nodewell response as Json document.");
    return nullptr;
  }
  zyl_credentials* credentials = nullptr;
  const zyl_json_value* inner =
      zyl_json_value_get_from_object(document, zyl_byte_cursor_from_c_str("credentials"));
  if (inner == nullptr || !zyl_json_value_is_object(inner)) {
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER, "Failed to parse credentials from Nodewell response.");
  } else {
    credentials = zyl_credentials_from_json_object(provider->allocator, inner, &kX509CredentialsJson);
    if (credentials == nullptr) {
      ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER, "X509 credentials provider failed to parse credentials");
    }
  }
  // inner is part of document, so it may be used only up to here. The tree contains the secret
  // key, hence the secure destroy.
  zyl_json_value_destroy_secure(document);
  return credentials;
}

const zyl_http_credentials_kind kX509Kind = {
    "X509", "credentials", 1024, 2048, ZYL_AUTH_CREDENTIALS_PROVIDER_X509_SOURCE_FAILURE,
    BuildX509Request, ParseX509Answer};

// Used both after a failed construction and after shutdown. It takes the allocator from
// self->base, so the base must have been initialised.
void FreeX509Provider(X509Provider* self) {
  zyl_byte_buf_clean_up(&self->thing_name);
  zyl_byte_buf_clean_up(&self->role_alias_path);
  zyl_byte_buf_clean_up(&self->endpoint);
  zyl_mem_release(self->base.allocator, self);
}

// Invokes the owner's callback first, since its pointer and user data live in the memory freed
// next.
void OnX509ManagerShutdown(void* user_data) {
  auto* self = static_cast<X509Provider*>(user_data);
  zyl_credentials_provider_invoke_shutdown_callback(&self->base);
  FreeX509Provider(self);
}

// No null check is needed, because the constructor returns a provider only when the manager
// exists. self must not be used after the release, as the shutdown callback frees it.
void X509ProviderDestroy(zyl_credentials_provider* provider) {
  X509Provider* self = X509ProviderOf(provider);
  self->source.function_table->connection_manager_release(self->source.connection_manager);
}

const zyl_credentials_provider_vtable kX509Vtable = {zyl_http_credentials_query_start, X509ProviderDestroy};

}  // namespace

extern "C" {

zyl_credentials_provider* zyl_credentials_provider_new_x509(
    zyl_allocator* allocator, const zyl_credentials_provider_x509_options* options) {
  // The bootstrap may be absent only when the caller supplies its own function table.
  if (options == nullptr || options->tls_ctx == nullptr || options->thing_name.len == 0 ||
      options->role_alias.len == 0 || options->endpoint.len == 0 ||
      (options->bootstrap == nullptr && options->function_table == nullptr)) {
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "static: X509 credentials provider needs a TLS context, a thing name, a role "
                   "alias, an endpoint and a client bootstrap");
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  auto* self = static_cast<X509Provider*>(zyl_mem_calloc(allocator, 1, sizeof(X509Provider)));
  if (self == nullptr) return nullptr;
  zyl_credentials_provider_init_base(&self->base, allocator, &kX509Vtable, self, &options->shutdown_options);
  self->source.function_table =
      options->function_table != nullptr ? options->function_table : zyl_auth_http_default_function_table;
  self->source.kind = &kX509Kind;
  // The alias is URI-encoded between the two fixed parts, so a slash in it cannot add a path
  // segment: "a/b" becomes /role-aliases/a%2Fb/credentials. The fixed parts take 14 + 12 = 26
  // bytes, which leaves 38 of the initial 64 for the encoded alias before the buffer has to grow.
  const zyl_byte_cursor before = zyl_byte_cursor_from_c_str("/role-aliases/");
  const zyl_byte_cursor after = zyl_byte_cursor_from_c_str("/credentials");
  bool ok = zyl_byte_buf_init_copy_from_cursor(&self->thing_name, allocator, options->thing_name) == 0 &&
            zyl_byte_buf_init_copy_from_cursor(&self->endpoint, allocator, options->endpoint) == 0 &&
            zyl_byte_buf_init(&self->role_alias_path, allocator, 64) == 0 &&
            zyl_byte_buf_append_dynamic(&self->role_alias_path, &before) == 0 &&
            zyl_byte_buf_append_encoding_uri_param(&self->role_alias_path, &options->role_alias) == 0 &&
            zyl_byte_buf_append_dynamic(&self->role_alias_path, &after) == 0;
  if (ok) {
    self->source.connection_manager = zyl_auth_http_new_connection_manager(
        self->source.function_table, allocator, options->bootstrap, options->tls_ctx, options->endpoint,
        options->port != 0 ? options->port : 443, kX509ConnectTimeoutMs, kX509MaxConnections,
        OnX509ManagerShutdown, self);
  }
  // One test covers both kinds of failure: if preparing the texts failed, the manager was not
  // created and the pointer is still null from the calloc.
  if (self->source.connection_manager == nullptr) {
    // Read before the cleanup, which could replace it; an error of 0 is turned into the source
    // failure so that a null result comes with a reason.
    const int error = zyl_last_error();
    FreeX509Provider(self);
    zyl_raise_error(error != 0 ? error : ZYL_AUTH_CREDENTIALS_PROVIDER_X509_SOURCE_FAILURE);
    return nullptr;
  }
  return &self->base;
}

}  // extern "C"
