// The identity-pool kind: GetCredentialsForIdentity as an unsigned JSON 1.1 POST carrying the
// identity, its logins and an optional role; the answer's "Credentials" object read as a
// credentials document. Attempts go through a retry strategy; an answered 4xx other than 429
// ends the query at once, and a 200 whose document cannot be read is retried as a server error.
#include <zyl/auth/auth.h>
#include <zyl/auth/credentials_provider.h>
#include <zyl/common/allocator.h>
#include <zyl/common/array_list.h>
#include <zyl/common/error.h>
#include <zyl/common/json.h>
#include <zyl/common/logging.h>
#include <zyl/common/string.h>
#include <zyl/http/request_response.h>
#include <zyl/io/retry_strategy.h>
#include <zyl/io/stream.h>

#include <cstdint>
#include <cstdio>

#include "credentials_provider_base.h"
#include "credentials_provider_http_connection.h"
#include "credentials_provider_http_query.h"

namespace {

// Each query runs as a chain of callbacks that share one VessikQuery: VessikGetCredentials asks
// for a retry token, OnVessikRetryToken for a connection, OnVessikConnection builds and sends the
// request, OnVessikBody gathers the answer and OnVessikStreamComplete judges it. An attempt that
// may be repeated goes through OnVessikRetryReady back to OnVessikConnection with the same query
// and token. Whichever callback ends the query calls the caller once and then cleans the query up.
// The query holds a reference on the provider, and a finished provider is freed only after its
// connection manager reports its shutdown.
constexpr size_t kVessikPayloadCapacity = 1024;
// A starting size, not a limit: OnVessikBody appends with a growing buffer.
constexpr size_t kVessikResponseCapacity = 4096;
constexpr uint64_t kVessikRetryTokenTimeoutMs = 100;

// storage holds the name directly followed by the token, and both cursors point into its heap
// buffer. They do not point into the struct itself, so the list can copy a VessikLogin by value
// and the cursors stay valid.
struct VessikLogin {
  zyl_byte_cursor identity_provider_name;
  zyl_byte_cursor identity_provider_token;
  zyl_byte_buf storage;  // both texts
};

// The strings and logins are copies made at construction and are only read by queries afterwards.
// custom_role_nuv stays null when no role was given, and that null is what keeps the member out of
// the body.
struct VessikProvider {
  zyl_credentials_provider base;
  zyl_http_connection_manager* connection_manager;
  zyl_retry_strategy* retry_strategy;
  const zyl_auth_http_function_table* function_table;
  zyl_string* endpoint;
  zyl_string* identity;
  zyl_array_list logins;  // of VessikLogin
  zyl_string* custom_role_nuv;
};

// State of one query over all its attempts. connection, request, payload and body_stream belong to
// the current attempt and go with ResetVessikRequest; provider, retry_token and the response
// allocation last until CleanUpVessikQuery.
struct VessikQuery {
  zyl_allocator* allocator;
  zyl_credentials_provider* provider;
  zyl_on_get_credentials_complete_fn* caller_callback;
  void* caller_user_data;
  zyl_http_connection* connection;
  zyl_http_message* request;
  zyl_byte_buf payload;
  zyl_input_stream* body_stream;
  zyl_retry_token* retry_token;
  zyl_credentials* credentials;
  zyl_byte_buf response;
};

VessikProvider* VessikImpl(const VessikQuery* query) {
  return static_cast<VessikProvider*>(query->provider->impl);
}

void* VessikId(const VessikQuery* query) { return query->provider; }

// Drops what one attempt built and leaves the query ready for the next. It may run twice for the
// same attempt, once before the back-off and once after it; connection is nulled on release so
// that it is not handed back a second time.
void ResetVessikRequest(VessikQuery* query) {
  zyl_byte_buf_clean_up_secure(&query->payload);
  query->body_stream = zyl_input_stream_release(query->body_stream);
  query->request = zyl_http_message_release(query->request);
  if (query->connection != nullptr) {
    VessikProvider* self = VessikImpl(query);
    self->function_table->release_connection(self->connection_manager, query->connection);
    query->connection = nullptr;
  }
  // Empties the buffer but keeps its allocation, so the next attempt's body does not land behind
  // the text of the failed one.
  zyl_byte_buf_reset(&query->response, true);
}

// ResetVessikRequest has to come first, because it reaches the function table and the connection
// manager through query->provider. Dropping the provider reference may destroy the provider, so
// the last line uses the allocator stored in the query rather than the provider's.
void CleanUpVessikQuery(VessikQuery* query) {
  ResetVessikRequest(query);
  zyl_byte_buf_clean_up_secure(&query->response);
  zyl_retry_token_release(query->retry_token);
  zyl_credentials_provider_release(query->provider);
  zyl_credentials_release(query->credentials);
  zyl_mem_release(query->allocator, query);
}

// Frees the query, so callers must return without touching it again. A code of 0 would look like
// success to the callback, hence the fallback: a null retry token that arrives with code 0 is
// reported as the source failure.
void FailVessikQuery(VessikQuery* query, int error_code) {
  query->caller_callback(
      nullptr, error_code != 0 ? error_code : ZYL_AUTH_CREDENTIALS_PROVIDER_VESSIK_SOURCE_FAILURE,
      query->caller_user_data);
  CleanUpVessikQuery(query);
}

// Once added, the value belongs to object. When adding fails it still belongs to this function,
// which destroys it before returning -1.
int AddVessikMember(zyl_json_value* object, const char* name, zyl_byte_cursor text,
                    zyl_allocator* allocator) {
  zyl_json_value* value = zyl_json_value_new_string(allocator, text);
  if (value == nullptr) return -1;
  if (zyl_json_value_add_to_object(object, zyl_byte_cursor_from_c_str(name), value) != 0) {
    zyl_json_value_destroy(value);
    return -1;
  }
  return 0;
}

// The body's members in order: IdentityId, CustomRoleNuv when set, Logins when there are any.
int WriteVessikBody(VessikQuery* query) {
  VessikProvider* self = VessikImpl(query);
  zyl_allocator* allocator = query->allocator;
  zyl_json_value* body = zyl_json_value_new_object(allocator);
  if (body == nullptr) return -1;
  // built carries the first failure past the remaining steps, so every path from here on reaches
  // the single destroy of body below.
  bool built = AddVessikMember(body, "IdentityId", zyl_byte_cursor_from_string(self->identity),
                               allocator) == 0;
  if (built && self->custom_role_nuv != nullptr) {
    built = AddVessikMember(body, "CustomRoleNuv",
                            zyl_byte_cursor_from_string(self->custom_role_nuv), allocator) == 0;
  }
  const size_t login_count = zyl_array_list_length(&self->logins);
  if (built && login_count > 0) {
    zyl_json_value* logins = zyl_json_value_new_object(allocator);
    for (size_t i = 0; built && logins != nullptr && i < login_count; ++i) {
      VessikLogin* login = nullptr;
      zyl_array_list_get_at_ptr(&self->logins, reinterpret_cast<void**>(&login), i);
      zyl_json_value* token = zyl_json_value_new_string(allocator, login->identity_provider_token);
      built = token != nullptr &&
              zyl_json_value_add_to_object(logins, login->identity_provider_name, token) == 0;
      // A token that did not get into logins still belongs to this loop; one that did goes away
      // together with logins.
      if (!built) zyl_json_value_destroy_secure(token);
    }
    // A logins object that could not be created skips the loop with built still true, so it is
    // tested again here. After a successful add it belongs to body and must not be destroyed on
    // its own.
    built = built && logins != nullptr &&
            zyl_json_value_add_to_object(body, zyl_byte_cursor_from_c_str("Logins"), logins) == 0;
    if (!built) zyl_json_value_destroy_secure(logins);
  }
  // Room for the worst case first (every byte escaped as \u00XX): the text is written straight
  // into it, and the tree's copies of the tokens are wiped with it.
  size_t texts =
      self->identity->len + (self->custom_role_nuv != nullptr ? self->custom_role_nuv->len : 0);
  for (size_t i = 0; i < login_count; ++i) {
    VessikLogin* login = nullptr;
    zyl_array_list_get_at_ptr(&self->logins, reinterpret_cast<void**>(&login), i);
    // The 8 leaves room for the punctuation of one pair: four quotes, a colon and a comma take six
    // bytes.
    texts += login->storage.len + 8;
  }
  // Example: a 46-byte identity, no role and one login with 1024 bytes of text give texts = 46 +
  // 1032 = 1078 and a capacity of 1024 + 6 * 1078 = 7492. The bound keeps the multiplication from
  // wrapping around. A capacity of 0 marks a sum that is too large; a usable one is at least 1024,
  // so the two cannot be confused.
  const size_t capacity = texts < SIZE_MAX / 8 ? kVessikPayloadCapacity + 6 * texts : 0;
  built = built && capacity != 0 && zyl_byte_buf_init(&query->payload, allocator, capacity) == 0 &&
          zyl_byte_buf_append_json_string_in_place(body, &query->payload) == 0;
  zyl_json_value_destroy_secure(body);
  return built ? 0 : -1;
}

// A failure can leave the request or payload half built in the query; the caller then runs
// FailVessikQuery, which drops them. The body is written at the end of the chain, before the
// length header and the stream, because both are taken from the finished payload.
int BuildVessikRequest(VessikQuery* query) {
  VessikProvider* self = VessikImpl(query);
  query->request = zyl_http_message_new_request(query->allocator);
  if (query->request == nullptr ||
      zyl_http_message_set_request_method(query->request, zyl_byte_cursor_from_c_str("POST")) !=
          0 ||
      zyl_http_message_set_request_path(query->request, zyl_byte_cursor_from_c_str("/")) != 0 ||
      zyl_http_credentials_add_header(query->request, "host",
                                      zyl_byte_cursor_from_string(self->endpoint)) != 0 ||
      zyl_http_credentials_add_header(query->request, "content-type",
                                      zyl_byte_cursor_from_c_str("application/x-qor-json-1.1")) !=
          0 ||
      zyl_http_credentials_add_header(
          query->request, "X-Qor-Target",
          zyl_byte_cursor_from_c_str("ZYLVessikIdentityService.GetCredentialsForIdentity")) != 0 ||
      WriteVessikBody(query) != 0) {
    return -1;
  }
  // The largest 64-bit size has 20 digits, so 24 bytes hold it with its terminator.
  char length[24];
  std::snprintf(length, sizeof(length), "%zu", query->payload.len);
  if (zyl_http_credentials_add_header(query->request, "Content-Length",
                                      zyl_byte_cursor_from_c_str(length)) != 0) {
    return -1;
  }
  query->body_stream =
      zyl_input_stream_new_from_cursor(query->allocator, zyl_byte_cursor_from_buf(&query->payload));
  if (query->body_stream == nullptr) return -1;
  zyl_http_message_set_body_stream(query->request, query->body_stream);
  return 0;
}

// Gives null when the text is not JSON, when "Credentials" is absent or when no credentials can be
// read from it. OnVessikStreamComplete treats the three alike.
zyl_credentials* ReadVessikAnswer(VessikQuery* query) {
  zyl_json_value* document =
      zyl_json_value_new_from_string(query->allocator, zyl_byte_cursor_from_buf(&query->response));
  if (document == nullptr) return nullptr;
  zyl_parse_credentials_from_json_options options{};
  options.access_key_id_name = "AccessKeyId";
  options.secret_access_key_name = "SecretKey";
  options.token_name = "SessionToken";
  options.expiration_name = "Expiration";
  // The expiration is taken as a number of seconds since the epoch, unlike the ISO 8601 text that
  // the X509 provider reads.
  options.expiration_format = ZYL_CREDENTIALS_EXPIRATION_EPOCH_SECONDS;
  options.token_required = true;
  options.expiration_required = true;
  const zyl_json_value* credentials_object =
      zyl_json_value_get_from_object(document, zyl_byte_cursor_from_c_str("Credentials"));
  zyl_credentials* credentials =
      credentials_object != nullptr
          ? zyl_credentials_from_json_object(query->allocator, credentials_object, &options)
          : nullptr;
  // credentials_object is part of document, so the tree can go only after the conversion. It holds
  // the secret key and session token in plain text, hence the secure destroy.
  zyl_json_value_destroy_secure(document);
  return credentials;
}

// Declared ahead because OnVessikRetryReady starts the next attempt with it and is itself needed
// by OnVessikStreamComplete, which the definition refers to.
void OnVessikConnection(zyl_http_connection* connection, int error_code, void* user_data);

// Runs when the back-off is over. The token parameter goes unused because the query has held its
// token since OnVessikRetryToken.
void OnVessikRetryReady(zyl_retry_token*, int error_code, void* user_data) {
  auto* query = static_cast<VessikQuery*>(user_data);
  if (error_code != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "(id=%p): Vessik credentials provider retry task failed: %s", VessikId(query),
                   zyl_error_str(error_code));
    FailVessikQuery(query, error_code);
    return;
  }
  ResetVessikRequest(query);
  VessikProvider* self = VessikImpl(query);
  self->function_table->acquire_connection(self->connection_manager, OnVessikConnection, query);
}

void OnVessikStreamComplete(zyl_http_stream* stream, int error_code, void* user_data) {
  auto* query = static_cast<VessikQuery*>(user_data);
  VessikProvider* self = VessikImpl(query);
  // The status is read before the stream is released. If it cannot be read it stays 0, which falls
  // outside the 4xx range and so leads to a retry rather than a final failure.
  int status = 0;
  if (self->function_table->stream_get_incoming_response_status(stream, &status) != 0) status = 0;
  self->function_table->stream_release(stream);
  ZYL_LOGF_DEBUG(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                 "(id=%p): GetCredentialsForIdentity call completed with http status %d",
                 VessikId(query), status);
  int code = error_code;
  if (status == 200) {
    zyl_retry_token_record_success(query->retry_token);
    query->credentials = ReadVessikAnswer(query);
    if (query->credentials != nullptr) {
      // The query still holds the credentials during the callback and lets go of them right after
      // it, so a receiver that wants them longer needs its own reference. The connection is not
      // closed on this path and goes back to the manager open.
      query->caller_callback(query->credentials, 0, query->caller_user_data);
      CleanUpVessikQuery(query);
      return;
    }
    zyl_raise_error(ZYL_AUTH_PROVIDER_PARSER_UNEXPECTED_RESPONSE);
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "(id=%p): Vessik credentials provider failed to parse GetCredentialsForIdentity "
                   "response",
                   VessikId(query));
    code = ZYL_AUTH_PROVIDER_PARSER_UNEXPECTED_RESPONSE;
  } else {
    code = ZYL_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE;
  }
  // Closing has to precede ResetVessikRequest, which releases the connection and nulls the
  // pointer. A connection whose attempt failed is thereby not given back open for another query.
  self->function_table->connection_close(query->connection);
  // Closed, it goes back at once: a query waiting out its back-off holds no connection slot.
  ResetVessikRequest(query);
  // A 200 whose document did not read counts as a server error (status 500) for the retry.
  const zyl_retry_error_type type =
      zyl_credentials_provider_compute_retry_error_type(status == 200 ? 500 : status, error_code);
  // With error_code 0, a 403 is a client error and ends here, while 429 is classed as throttling
  // and 503 as a server error, so both go on to the retry strategy.
  if (status != 0 && type == ZYL_RETRY_ERROR_TYPE_CLIENT_ERROR) {
    FailVessikQuery(query, code);
    return;
  }
  // Once scheduled, the query belongs to OnVessikRetryReady and must not be touched here. If the
  // strategy refuses, the caller receives the strategy's error and not the HTTP status failure.
  if (zyl_retry_strategy_schedule_retry(query->retry_token, type, OnVessikRetryReady, query) == 0) {
    return;
  }
  ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                 "(id=%p): Vessik credentials provider failed to schedule retry: %s",
                 VessikId(query), zyl_error_str(zyl_last_error()));
  FailVessikQuery(query, zyl_last_error());
}

// The body can arrive in several pieces, which are joined in order; it is parsed only when the
// stream completes. The result of the append is returned to the HTTP layer.
int OnVessikBody(zyl_http_stream*, const zyl_byte_cursor* data, void* user_data) {
  auto* query = static_cast<VessikQuery*>(user_data);
  return zyl_byte_buf_append_dynamic_secure(&query->response, data);
}

void OnVessikConnection(zyl_http_connection* connection, int error_code, void* user_data) {
  auto* query = static_cast<VessikQuery*>(user_data);
  VessikProvider* self = VessikImpl(query);
  if (connection == nullptr) {
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "(id=%p): Vessik credentials provider failed to acquire http connection: %s",
                   VessikId(query), zyl_error_debug_str(error_code));
    FailVessikQuery(query, error_code);
    return;
  }
  // Stored before the request is built, so that each failure below gives the connection back
  // through CleanUpVessikQuery.
  query->connection = connection;
  if (BuildVessikRequest(query) != 0) {
    // Taken at once, since the logging and cleanup calls that follow could replace the last error.
    const int error = zyl_last_error();
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "(id=%p): Vessik credentials provider failed to create http request: %s",
                   VessikId(query), zyl_error_debug_str(error));
    FailVessikQuery(query, error);
    return;
  }
  const zyl_http_make_request_options request = zyl_auth_http_request_options(
      query->request, query, nullptr, OnVessikBody, OnVessikStreamComplete, 0);
  // After a successful start OnVessikStreamComplete decides the query's fate, so only a refused
  // start is failed here.
  if (zyl_auth_http_start_request(self->function_table, connection, &request) != 0) {
    const int error = zyl_last_error();
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "(id=%p): Vessik credentials provider failed to activate http stream: %s",
                   VessikId(query), zyl_error_debug_str(error));
    FailVessikQuery(query, error);
  }
}

void OnVessikRetryToken(zyl_retry_strategy*, int error_code, zyl_retry_token* token,
                        void* user_data) {
  auto* query = static_cast<VessikQuery*>(user_data);
  if (error_code != 0 || token == nullptr) {
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "(id=%p): Vessik credentials provider failed to acquire retry token: %s",
                   VessikId(query), zyl_error_debug_str(error_code));
    FailVessikQuery(query, error_code);
    return;
  }
  // Kept until CleanUpVessikQuery, because each retry of this query is scheduled on this same
  // token.
  query->retry_token = token;
  VessikProvider* self = VessikImpl(query);
  self->function_table->acquire_connection(self->connection_manager, OnVessikConnection, query);
}

// Returning 0 means the query is under way and its outcome comes through callback. On a failure
// here callback is not called: the query is cleaned up directly, and the caller learns of it from
// the return value and the last error.
int VessikGetCredentials(zyl_credentials_provider* provider,
                         zyl_on_get_credentials_complete_fn callback, void* user_data) {
  auto* self = static_cast<VessikProvider*>(provider->impl);
  auto* query =
      static_cast<VessikQuery*>(zyl_mem_calloc(provider->allocator, 1, sizeof(VessikQuery)));
  if (query == nullptr) return -1;
  query->allocator = provider->allocator;
  if (zyl_byte_buf_init(&query->response, provider->allocator, kVessikResponseCapacity) != 0) {
    zyl_mem_release(provider->allocator, query);
    return -1;
  }
  // This reference keeps the provider, and with it the connection manager, alive until the query
  // is cleaned up, even if the caller releases its own meanwhile.
  query->provider = zyl_credentials_provider_acquire(provider);
  query->caller_callback = callback;
  query->caller_user_data = user_data;
  if (zyl_retry_strategy_acquire_retry_token(self->retry_strategy, nullptr, OnVessikRetryToken,
                                             query, kVessikRetryTokenTimeoutMs) != 0) {
    const int error = zyl_last_error();
    ZYL_LOGF_ERROR(
        ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
        "(id=%p): Vessik credentials provider failed to acquire retry token with error %s",
        static_cast<void*>(provider), zyl_error_debug_str(error));
    CleanUpVessikQuery(query);
    return zyl_raise_error(error);
  }
  return 0;
}

// Also serves a provider whose construction failed, where fields not reached yet are still zero
// from the calloc. It does not invoke the shutdown callback, so a failed construction does not
// trigger it.
void FreeVessikProvider(VessikProvider* self) {
  zyl_retry_strategy_release(self->retry_strategy);
  zyl_string_destroy(self->endpoint);
  zyl_string_destroy(self->identity);
  zyl_string_destroy(self->custom_role_nuv);
  for (size_t i = 0; i < zyl_array_list_length(&self->logins); ++i) {
    VessikLogin* login = nullptr;
    zyl_array_list_get_at_ptr(&self->logins, reinterpret_cast<void**>(&login), i);
    zyl_byte_buf_clean_up_secure(&login->storage);
  }
  zyl_array_list_clean_up(&self->logins);
  zyl_mem_release(self->base.allocator, self);
}

// The callback and its user data are stored inside self->base, so they must be used before self is
// freed.
void OnVessikManagerShutdown(void* user_data) {
  auto* self = static_cast<VessikProvider*>(user_data);
  zyl_credentials_provider_invoke_shutdown_callback(&self->base);
  FreeVessikProvider(self);
}

void VessikDestroy(zyl_credentials_provider* provider) {
  auto* self = static_cast<VessikProvider*>(provider->impl);
  if (self->connection_manager != nullptr) {
    self->function_table->connection_manager_release(self->connection_manager);
    // The manager calls OnVessikManagerShutdown when it has shut down, and that frees self. Going
    // on from here would free it a second time.
    return;
  }
  OnVessikManagerShutdown(self);
}

const zyl_credentials_provider_vtable kVessikVtable = {VessikGetCredentials, VessikDestroy};

// On failure the logins already pushed stay in self->logins, where FreeVessikProvider wipes them.
int CopyVessikLogins(VessikProvider* self, const zyl_credentials_provider_vessik_options* options) {
  zyl_allocator* allocator = self->base.allocator;
  if (zyl_array_list_init_dynamic(&self->logins, allocator, options->login_count,
                                  sizeof(VessikLogin)) != 0) {
    return -1;
  }
  for (size_t i = 0; i < options->login_count; ++i) {
    const zyl_vessik_identity_provider_token_pair& pair = options->logins[i];
    VessikLogin login{};
    if (zyl_byte_buf_init(&login.storage, allocator,
                          pair.identity_provider_name.len + pair.identity_provider_token.len) !=
        0) {
      return -1;
    }
    zyl_byte_buf_append(&login.storage, &pair.identity_provider_name);  // room was reserved
    zyl_byte_buf_append(&login.storage, &pair.identity_provider_token);
    // With a 3-byte name and a 5-byte token, storage is 8 bytes long, the name starts at offset 0
    // and the token at offset 3.
    login.identity_provider_name =
        zyl_byte_cursor_from_array(login.storage.buffer, pair.identity_provider_name.len);
    login.identity_provider_token = zyl_byte_cursor_from_array(
        login.storage.buffer + pair.identity_provider_name.len, pair.identity_provider_token.len);
    // A successful push hands storage over to the list. After a failed one the list does not know
    // the buffer, so it is wiped here.
    if (zyl_array_list_push_back(&self->logins, &login) != 0) {
      zyl_byte_buf_clean_up_secure(&login.storage);
      return -1;
    }
  }
  return 0;
}

}  // namespace

extern "C" {

zyl_credentials_provider* zyl_credentials_provider_new_vessik(
    zyl_allocator* allocator, const zyl_credentials_provider_vessik_options* options) {
  if (options == nullptr || options->bootstrap == nullptr || options->endpoint.len == 0 ||
      options->identity.len == 0 || (options->login_count > 0 && options->logins == nullptr)) {
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "(STATIC) Vessik credentials provider needs a bootstrap, an endpoint and an "
                   "identity");
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  auto* self = static_cast<VessikProvider*>(zyl_mem_calloc(allocator, 1, sizeof(VessikProvider)));
  if (self == nullptr) return nullptr;
  // Must precede all the steps below: CopyVessikLogins and FreeVessikProvider both take the
  // allocator from self->base.
  zyl_credentials_provider_init_base(&self->base, allocator, &kVessikVtable, self,
                                     &options->shutdown_options);
  self->function_table = options->function_table != nullptr ? options->function_table
                                                            : zyl_auth_http_default_function_table;
  self->endpoint = zyl_string_new_from_cursor(allocator, &options->endpoint);
  self->identity = zyl_string_new_from_cursor(allocator, &options->identity);
  if (options->custom_role_nuv.len != 0) {
    self->custom_role_nuv = zyl_string_new_from_cursor(allocator, &options->custom_role_nuv);
  }
  self->retry_strategy = zyl_credentials_provider_http_retry_strategy(
      allocator, options->retry_strategy, options->bootstrap);
  bool built = self->endpoint != nullptr && self->identity != nullptr &&
               (options->custom_role_nuv.len == 0 || self->custom_role_nuv != nullptr) &&
               self->retry_strategy != nullptr && CopyVessikLogins(self, options) == 0;
  if (built) {
    const zyl_credentials_provider_http_endpoint endpoint = {
        options->bootstrap, options->tls_ctx, zyl_byte_cursor_from_string(self->endpoint),
        options->port};
    // Created last, because from then on the manager's shutdown callback is what frees self. Until
    // it exists, a failure frees self directly.
    self->connection_manager = zyl_credentials_provider_http_connection_manager_new(
        allocator, self->function_table, &endpoint, OnVessikManagerShutdown, self);
    built = self->connection_manager != nullptr;
  }
  if (!built) {
    const int error = zyl_last_error();
    FreeVessikProvider(self);
    zyl_raise_error(error);
    return nullptr;
  }
  return &self->base;
}

}  // extern "C"
