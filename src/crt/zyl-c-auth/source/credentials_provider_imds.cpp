// Credentials of the role attached to the compute instance: the metadata client's two resource
// operations (the role's name, then that role's credentials document) and the provider kind that
// chains them.
#include <zyl/auth/auth.h>
#include <zyl/auth/credentials_provider.h>
#include <zyl/auth/zyl_imds_client.h>
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/common/string.h>
#include <zyl/common/uri.h>

#include "credentials_provider_base.h"

namespace {

constexpr char kImdsMetaDataPrefix[] = "/latest/meta-data";
// Joined to the prefix above this gives the path that lists the attached role. The slash at the
// end matters: in the next constant, the same two parts already joined, the role segment follows
// it directly.
constexpr char kImdsAttachedRoleSuffix[] = "/iam/security-credentials/";
constexpr char kImdsRoleCredentialsPrefix[] = "/latest/meta-data/iam/security-credentials/";

const zyl_parse_credentials_from_json_options kImdsCredentialsJson = {
    "AccessKeyId", "SecretAccessKey", "Token", "Expiration", nullptr,
    ZYL_CREDENTIALS_EXPIRATION_ISO8601_STRING, true, true};

// Carries the caller's callback across one document query. Once the query has started,
// OnImdsCredentialsDocument owns and frees it; if the start fails, zyl_imds_client_get_credentials
// frees it and the callback is not run.
struct ImdsCredentialsRequest {
  zyl_allocator* allocator;
  zyl_on_get_credentials_complete_fn* callback;
  void* user_data;
};

void OnImdsCredentialsDocument(const zyl_byte_buf* resource, int error_code, void* user_data) {
  auto* request = static_cast<ImdsCredentialsRequest*>(user_data);
  zyl_credentials* credentials = nullptr;
  if (resource != nullptr && error_code == 0) {
    const zyl_byte_cursor text = zyl_byte_cursor_from_buf(resource);
    credentials = zyl_credentials_from_json_text(request->allocator, text, &kImdsCredentialsJson);
    // A document without the members is a failure of this kind, never a silent 0.
    if (credentials == nullptr) error_code = ZYL_AUTH_CREDENTIALS_PROVIDER_IMDS_SOURCE_FAILURE;
  }
  // The credentials are lent for the length of the call: the reference is dropped on the next
  // line, so a callback that keeps them must acquire its own. The request goes last because the
  // call still reads from it.
  request->callback(credentials, error_code, request->user_data);
  zyl_credentials_release(credentials);
  zyl_mem_release(request->allocator, request);
}

// The byte is unsigned, so values from 0x80 up pass and are left to the percent-encoding. A space
// inside the name passes too.
bool IsImdsRoleNameByte(uint8_t byte) { return byte >= 0x20 && byte != 0x7f && byte != '/'; }

// The role becomes one path segment: surrounding white space dropped, never a separator, a dot
// segment or a control byte, and percent-encoded.
bool AppendImdsRoleSegment(zyl_byte_buf* path, zyl_byte_cursor role_name) {
  const zyl_byte_cursor trimmed = zyl_byte_cursor_trim_pred(&role_name, zyl_isspace);
  // Trimming turns "my-role\n" into "my-role", but a line break inside, as in "a\nb", stays and is
  // below 0x20. An answer with several lines is therefore refused rather than cut to its first
  // name.
  if (trimmed.len == 0 || !zyl_byte_cursor_satisfies_pred(&trimmed, IsImdsRoleNameByte)) return false;
  // Refuses two dots in a row anywhere, so "a..b" fails as well as "..", while "role.v1" passes.
  // Writing i + 1 < len avoids a len - 1 that would wrap at zero.
  for (size_t i = 0; i + 1 < trimmed.len; ++i) {
    if (trimmed.ptr[i] == '.' && trimmed.ptr[i + 1] == '.') return false;
  }
  // The loop compares pairs and never runs for a single byte, so a lone dot needs its own test.
  if (trimmed.len == 1 && trimmed.ptr[0] == '.') return false;
  return zyl_byte_buf_append_encoding_uri_param(path, &trimmed) == 0;
}

// Imds provider kind.
struct ImdsProvider {
  zyl_credentials_provider base;
  zyl_imds_client* imds_client;
};

// State of one provider query across both client operations. It owns the role_name buffer and one
// reference on the provider, and is freed in FinishImdsProviderQuery, or in
// ImdsProviderGetCredentials when the first operation does not start.
struct ImdsProviderQuery {
  zyl_allocator* allocator;
  zyl_credentials_provider* provider;
  zyl_on_get_credentials_complete_fn* caller_callback;
  zyl_byte_buf role_name;
  void* caller_user_data;
};

// The single end of a started query, for success and failure alike: it answers the caller, then
// frees what the query owns.
void FinishImdsProviderQuery(ImdsProviderQuery* query, zyl_credentials* credentials, int error_code) {
  if (credentials != nullptr) {
    ZYL_LOGF_INFO(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                  "(id=%p) IMDS credentials provider successfully sourced credentials",
                  static_cast<void*>(query->provider));
  } else {
    ZYL_LOGF_WARN(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                  "(id=%p) IMDS credentials provider failed to source credentials with error %d(%s)",
                  static_cast<void*>(query->provider), error_code, zyl_error_str(error_code));
  }
  query->caller_callback(credentials, error_code, query->caller_user_data);
  zyl_byte_buf_clean_up(&query->role_name);
  // The pointer is saved before the query that holds it is freed. The provider's release comes
  // last because it may drop the final reference and set off ImdsProviderDestroy.
  zyl_credentials_provider* provider = query->provider;
  zyl_mem_release(query->allocator, query);
  zyl_credentials_provider_release(provider);
}

void OnImdsProviderCredentials(zyl_credentials* credentials, int error_code, void* user_data) {
  FinishImdsProviderQuery(static_cast<ImdsProviderQuery*>(user_data), credentials, error_code);
}

// Second step of the chain. When the credentials operation starts, the query passes to
// OnImdsProviderCredentials and must not be touched here again; in every other case it is finished
// here, so the caller gets one answer either way.
void OnImdsProviderRole(const zyl_byte_buf* role, int error_code, void* user_data) {
  auto* query = static_cast<ImdsProviderQuery*>(user_data);
  auto* self = static_cast<ImdsProvider*>(query->provider->impl);
  if (role != nullptr && error_code == 0 && role->len > 0) {
    const zyl_byte_cursor name = zyl_byte_cursor_from_buf(role);
    // Copies the name into the query's own buffer, since the role buffer belongs to the client.
    // The append can grow the buffer, so the 100 bytes it starts with are no limit on the name.
    if (zyl_byte_buf_append_dynamic(&query->role_name, &name) == 0 &&
        zyl_imds_client_get_credentials(self->imds_client, zyl_byte_cursor_from_buf(&query->role_name),
                                        OnImdsProviderCredentials, query) == 0) {
      return;
    }
  }
  // The client's own code says nothing about credentials: the kind's code does.
  FinishImdsProviderQuery(query, nullptr, ZYL_AUTH_CREDENTIALS_PROVIDER_IMDS_SOURCE_FAILURE);
}

int ImdsProviderGetCredentials(zyl_credentials_provider* provider,
                               zyl_on_get_credentials_complete_fn callback, void* user_data) {
  auto* self = static_cast<ImdsProvider*>(provider->impl);
  auto* query = static_cast<ImdsProviderQuery*>(
      zyl_mem_calloc(provider->allocator, 1, sizeof(ImdsProviderQuery)));
  if (query == nullptr) return -1;
  query->allocator = provider->allocator;
  if (zyl_byte_buf_init(&query->role_name, provider->allocator, 100) != 0) {
    zyl_mem_release(provider->allocator, query);
    return -1;
  }
  // Keeps the provider, and with it the client, alive until the query is finished, even if the
  // caller lets go of its own reference meanwhile.
  query->provider = zyl_credentials_provider_acquire(provider);
  query->caller_callback = callback;
  query->caller_user_data = user_data;
  // On a failed start everything is undone here and -1 means that no callback will come. The
  // provider is released after the query because freeing the query still reads
  // provider->allocator.
  if (zyl_imds_client_get_attached_iam_role(self->imds_client, OnImdsProviderRole, query) != 0) {
    zyl_byte_buf_clean_up(&query->role_name);
    zyl_mem_release(provider->allocator, query);
    zyl_credentials_provider_release(provider);
    return -1;
  }
  return 0;
}

// The last step of destruction, and where the provider's memory is freed. The shutdown callback is
// stored in base, so it has to run before the release.
void OnImdsProviderClientShutdown(void* user_data) {
  auto* self = static_cast<ImdsProvider*>(user_data);
  zyl_credentials_provider_invoke_shutdown_callback(&self->base);
  zyl_mem_release(self->base.allocator, self);
}

void ImdsProviderDestroy(zyl_credentials_provider* provider) {
  auto* self = static_cast<ImdsProvider*>(provider->impl);
  if (self->imds_client != nullptr) {
    // Only starts the teardown. The client was created with OnImdsProviderClientShutdown as its
    // shutdown callback and still points to self, so self is freed there and must not be used
    // after this call.
    zyl_imds_client_release(self->imds_client);
    return;
  }
  OnImdsProviderClientShutdown(self);
}

const zyl_credentials_provider_vtable kImdsProviderVtable = {ImdsProviderGetCredentials,
                                                             ImdsProviderDestroy};

}  // namespace

extern "C" {

// Asks for the listing path with no role after it. The body reaches the callback unparsed, white
// space included; trimming and checking happen when the name is used in
// zyl_imds_client_get_credentials.
int zyl_imds_client_get_attached_iam_role(zyl_imds_client* client, zyl_imds_resource_handler_fn* callback,
                                          void* user_data) {
  return zyl_imds_client_query_resource(client, zyl_byte_cursor_from_c_str(kImdsMetaDataPrefix),
                                        zyl_byte_cursor_from_c_str(kImdsAttachedRoleSuffix), callback,
                                        user_data);
}

int zyl_imds_client_get_credentials(zyl_imds_client* client, zyl_byte_cursor role_name,
                                    zyl_on_get_credentials_complete_fn* callback, void* user_data) {
  if (client == nullptr || callback == nullptr) return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  zyl_allocator* allocator = zyl_default_allocator();
  zyl_byte_buf segment;
  // Percent-encoding makes at most three bytes of one, so a 10-byte name needs no more than 30 of
  // the 31 bytes reserved.
  zyl_byte_buf_init(&segment, allocator, role_name.len * 3 + 1);
  if (!AppendImdsRoleSegment(&segment, role_name)) {
    zyl_byte_buf_clean_up(&segment);
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "static: IMDS role name is not a single path segment");
    return zyl_raise_error(ZYL_AUTH_CREDENTIALS_PROVIDER_IMDS_SOURCE_FAILURE);
  }
  auto* request = static_cast<ImdsCredentialsRequest*>(
      zyl_mem_calloc(allocator, 1, sizeof(ImdsCredentialsRequest)));
  if (request == nullptr) {
    zyl_byte_buf_clean_up(&segment);
    return -1;
  }
  // The request records its allocator so that the callback, which runs later, frees it with the
  // one that made it.
  request->allocator = allocator;
  request->callback = callback;
  request->user_data = user_data;
  const int started = zyl_imds_client_query_resource(
      client, zyl_byte_cursor_from_c_str(kImdsRoleCredentialsPrefix), zyl_byte_cursor_from_buf(&segment),
      OnImdsCredentialsDocument, request);
  // The segment is freed as soon as the start returns, whatever the result, so the cursor passed
  // above is valid only during that call.
  zyl_byte_buf_clean_up(&segment);
  if (started != 0) {
    zyl_mem_release(allocator, request);
    return -1;
  }
  return 0;
}

zyl_credentials_provider* zyl_credentials_provider_new_imds(
    zyl_allocator* allocator, const zyl_credentials_provider_imds_options* options) {
  if (options == nullptr) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  auto* self = static_cast<ImdsProvider*>(zyl_mem_calloc(allocator, 1, sizeof(ImdsProvider)));
  if (self == nullptr) return nullptr;
  zyl_credentials_provider_init_base(&self->base, allocator, &kImdsProviderVtable, self,
                                     &options->shutdown_options);
  zyl_imds_client_options client = options->client;
  // Works on a copy of the client options because the shutdown slot is needed for the provider's
  // own teardown. The caller's shutdown callback is held in base and runs from there.
  client.shutdown_options = {OnImdsProviderClientShutdown, self};
  self->imds_client = zyl_imds_client_new(allocator, &client);
  if (self->imds_client == nullptr) {
    zyl_mem_release(allocator, self);
    return nullptr;
  }
  return &self->base;
}

}  // extern "C"
