// The role kind: AssumeRole as a form POST signed with a second provider's credentials, the XML
// answer read into credentials that expire at the request time plus the requested duration.
// Attempts go through a retry strategy; a client-error answer ends the query at once.
#include <zyl/auth/auth.h>
#include <zyl/auth/credentials_provider.h>
#include <zyl/auth/signable.h>
#include <zyl/auth/signing.h>
#include <zyl/auth/signing_result.h>
#include <zyl/common/allocator.h>
#include <zyl/common/clock.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/common/string.h>
#include <zyl/common/uri.h>
#include <zyl/common/xml_parser.h>
#include <zyl/http/connection_manager.h>
#include <zyl/http/request_response.h>
#include <zyl/http/stream.h>
#include <zyl/io/retry_strategy.h>
#include <zyl/io/stream.h>

#include <cinttypes>
#include <cstdio>

#include "credentials_provider_base.h"
#include "credentials_provider_http_connection.h"
#include "credentials_provider_http_query.h"

namespace {

constexpr char kStsRoleGlobalHost[] = "sts.zylapis.com";
// Used when the options give 0, which therefore cannot be asked for as a duration.
constexpr uint16_t kStsRoleDefaultDurationSeconds = 900;
// Starting sizes, not limits: both buffers are filled with appends that grow them.
constexpr size_t kStsRolePayloadCapacity = 256;
constexpr size_t kStsRoleResponseCapacity = 2048;
constexpr uint64_t kStsRoleRetryTokenTimeoutMs = 100;

// Built once and not changed by queries, so several queries can share it. It owns its strings and
// one reference each to the retry strategy, the signing provider and the connection manager.
struct StsRoleProvider {
  zyl_credentials_provider base;
  zyl_http_connection_manager* connection_manager;
  zyl_string* host;
  zyl_string* role_nuv;
  zyl_string* role_session_name;
  uint16_t duration_seconds;
  zyl_credentials_provider* signing_provider;
  const zyl_auth_http_function_table* function_table;
  zyl_retry_strategy* retry_strategy;
  zyl_credentials_clock_fn* system_clock_fn;
};

// State of one query over all its attempts. The callbacks pass it along as user_data, one step at
// a time, and FinishStsRoleQuery frees it, so no code may touch it after a call that can lead
// there. The request fields last for one attempt; provider, retry_token and the caller's fields
// last for the whole query.
struct StsRoleQuery {
  zyl_allocator* allocator;
  zyl_credentials_provider* provider;
  zyl_credentials* credentials;
  zyl_string* access_key_id;
  zyl_string* secret_access_key;
  zyl_string* session_token;
  zyl_on_get_credentials_complete_fn* caller_callback;
  zyl_http_connection* connection;
  // body_stream is made from a cursor into this buffer, so the buffer must be complete before the
  // stream is made and must outlive it.
  zyl_byte_buf payload;
  zyl_input_stream* body_stream;
  zyl_signable* signable;
  // Kept here and not on the stack, because signing may end in OnStsRoleSigned after
  // BuildAndSignStsRoleRequest has returned.
  zyl_signing_config_zyl signing_config;
  zyl_http_message* request;
  zyl_byte_buf response;
  zyl_retry_token* retry_token;
  // The code of the last finished exchange, overwritten by the next one. It survives
  // ResetStsRoleRequest, so a query that cannot be retried still has a cause to report.
  int error_code;
  void* caller_user_data;
};

StsRoleProvider* StsRoleImpl(const StsRoleQuery* query) {
  return static_cast<StsRoleProvider*>(query->provider->impl);
}

void* StsRoleId(const StsRoleQuery* query) { return query->provider; }

// Brings the query back to where an attempt can begin. It runs after a failed exchange and again
// from FinishStsRoleQuery, so it must stand being called twice and on a half-built request; that
// is why the pointers are nulled.
void ResetStsRoleRequest(StsRoleQuery* query) {
  StsRoleProvider* self = StsRoleImpl(query);
  if (query->connection != nullptr) {
    self->function_table->release_connection(self->connection_manager, query->connection);
    query->connection = nullptr;
  }
  zyl_signable_destroy(query->signable);
  query->signable = nullptr;
  // The stream goes before the payload it was made from.
  query->body_stream = zyl_input_stream_release(query->body_stream);
  zyl_byte_buf_clean_up(&query->payload);
  query->request = zyl_http_message_release(query->request);
  zyl_byte_buf_clean_up_secure(&query->response);
  zyl_string_destroy(query->access_key_id);
  zyl_string_destroy_secure(query->secret_access_key);
  zyl_string_destroy_secure(query->session_token);
  query->access_key_id = query->secret_access_key = query->session_token = nullptr;
}

// The single end of a started query: calls the caller once, then frees everything. The callback
// comes before the release, so the caller must take its own reference to keep the credentials.
void FinishStsRoleQuery(StsRoleQuery* query) {
  // Every failure reaches the caller with a code; a step that recorded none gives the kind's.
  if (query->credentials == nullptr && query->error_code == 0) {
    query->error_code = ZYL_AUTH_CREDENTIALS_PROVIDER_STS_SOURCE_FAILURE;
  }
  query->caller_callback(query->credentials, query->error_code, query->caller_user_data);
  zyl_credentials_release(query->credentials);
  // Needs the provider's function table and connection manager, so it must come before the query's
  // provider reference is given up, which may be the last one.
  ResetStsRoleRequest(query);
  zyl_credentials_provider_release(query->provider);
  zyl_retry_token_release(query->retry_token);
  zyl_mem_release(query->allocator, query);
}

int AppendStsRoleText(zyl_byte_buf* buffer, const char* text) {
  const zyl_byte_cursor cursor = zyl_byte_cursor_from_c_str(text);
  return zyl_byte_buf_append_dynamic(buffer, &cursor);
}

// Percent-encodes the value, since a role may hold characters such as : or / and a raw & would
// start a new form field.
int AppendStsRoleParam(zyl_byte_buf* buffer, const zyl_string* value) {
  const zyl_byte_cursor cursor = zyl_byte_cursor_from_string(value);
  return zyl_byte_buf_append_encoding_uri_param(buffer, &cursor);
}

int WriteStsRoleBody(StsRoleQuery* query) {
  StsRoleProvider* self = StsRoleImpl(query);
  // The largest uint16_t, 65535, takes five digits and the terminator, so eight bytes are enough.
  char duration[8];
  std::snprintf(duration, sizeof(duration), "%u", static_cast<unsigned>(self->duration_seconds));
  zyl_byte_buf* body = &query->payload;
  if (zyl_byte_buf_init(body, query->allocator, kStsRolePayloadCapacity) != 0 ||
      AppendStsRoleText(body, "Version=2011-06-15&Action=AssumeRole&RoleNuv=") != 0 ||
      AppendStsRoleParam(body, self->role_nuv) != 0 ||
      AppendStsRoleText(body, "&RoleSessionName=") != 0 ||
      AppendStsRoleParam(body, self->role_session_name) != 0 ||
      AppendStsRoleText(body, "&DurationSeconds=") != 0 || AppendStsRoleText(body, duration) != 0) {
    return -1;
  }
  return 0;
}

void OnStsRoleSigned(zyl_signing_result* result, int error_code, void* user_data);

// Builds the request and hands it to the signer. On -1 nothing has been scheduled and the caller
// must end the query; on 0 OnStsRoleSigned takes over, and query may already be gone on return.
// The order matters: the body gives the content-length, and the signable is made only when
// headers, body, method and path are all set.
int BuildAndSignStsRoleRequest(StsRoleQuery* query) {
  StsRoleProvider* self = StsRoleImpl(query);
  query->request = zyl_http_message_new_request(query->allocator);
  if (query->request == nullptr) return -1;
  if (zyl_http_credentials_add_header(query->request, "host",
                                      zyl_byte_cursor_from_string(self->host)) != 0 ||
      zyl_http_credentials_add_header(
          query->request, "content-type",
          zyl_byte_cursor_from_c_str("application/x-www-form-urlencoded")) != 0 ||
      WriteStsRoleBody(query) != 0) {
    return -1;
  }
  char length[24];
  std::snprintf(length, sizeof(length), "%zu", query->payload.len);
  if (zyl_http_credentials_add_header(query->request, "content-length",
                                      zyl_byte_cursor_from_c_str(length)) != 0) {
    return -1;
  }
  query->body_stream =
      zyl_input_stream_new_from_cursor(query->allocator, zyl_byte_cursor_from_buf(&query->payload));
  if (query->body_stream == nullptr) return -1;
  zyl_http_message_set_body_stream(query->request, query->body_stream);
  if (zyl_http_message_set_request_method(query->request, zyl_byte_cursor_from_c_str("POST")) !=
          0 ||
      zyl_http_message_set_request_path(query->request, zyl_byte_cursor_from_c_str("/")) != 0) {
    return -1;
  }
  query->signable = zyl_signable_new_http_request(query->allocator, query->request);
  if (query->signable == nullptr) return -1;
  zyl_signing_config_zyl& config = query->signing_config;
  // Clears what an earlier attempt left, so that each attempt is signed with a fresh date.
  config = {};
  config.config_type = ZYL_SIGNING_CONFIG_ZYL;
  config.algorithm = ZYL_SIGNING_ALGORITHM_V4;
  config.signature_type = ZYL_ST_HTTP_REQUEST_HEADERS;
  config.region = zyl_byte_cursor_from_c_str("us-east-1");
  config.service = zyl_byte_cursor_from_c_str("sts");
  zyl_date_time_init_now(&config.date);
  config.signed_body_header = ZYL_SBHT_NONE;
  config.credentials_provider = self->signing_provider;
  return zyl_sign_request(query->allocator, query->signable,
                          reinterpret_cast<const zyl_signing_config_base*>(&config),
                          OnStsRoleSigned, query);
}

// Start of the first attempt and of each retry. Expects a query whose request fields are empty, as
// calloc or ResetStsRoleRequest leaves them.
void StartStsRoleAttempt(StsRoleQuery* query) {
  if (BuildAndSignStsRoleRequest(query) != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "(id=%p): error occurred while creating an http request for signing: %s",
                   StsRoleId(query), zyl_error_debug_str(zyl_last_error()));
    FinishStsRoleQuery(query);
  }
}

// The element walk: AssumeRoleResponse / AssumeRoleResult / Credentials / the three values.
int ReadStsRoleString(zyl_xml_node* node, StsRoleQuery* query, zyl_string** out) {
  zyl_byte_cursor text{};
  if (zyl_xml_node_as_body(node, &text) != 0) return -1;
  // A repeated element replaces the earlier value without leaking it, so the last one wins; if the
  // allocation fails, *out is null and not a stale pointer.
  zyl_string_destroy_secure(*out);
  *out = zyl_string_new_from_cursor(query->allocator, &text);
  return *out != nullptr ? 0 : -1;
}

// Returning -1 stops the parse and fails the whole answer; returning 0 for an unknown element
// skips it, so extra elements do no harm.
int OnStsRoleCredentialsChild(zyl_xml_node* node, void* user_data) {
  auto* query = static_cast<StsRoleQuery*>(user_data);
  const zyl_byte_cursor name = zyl_xml_node_get_name(node);
  if (zyl_byte_cursor_eq_c_str_ignore_case(&name, "AccessKeyId")) {
    if (ReadStsRoleString(node, query, &query->access_key_id) != 0) return -1;
    // The key id names the session's principal; it stays out of the log.
    ZYL_LOGF_DEBUG(ZYL_LS_AUTH_CREDENTIALS_PROVIDER, "(id=%p): Read AccessKeyId", StsRoleId(query));
    return 0;
  }
  if (zyl_byte_cursor_eq_c_str_ignore_case(&name, "SecretAccessKey")) {
    return ReadStsRoleString(node, query, &query->secret_access_key);
  }
  if (zyl_byte_cursor_eq_c_str_ignore_case(&name, "SessionToken")) {
    return ReadStsRoleString(node, query, &query->session_token);
  }
  return 0;
}

int OnStsRoleResultChild(zyl_xml_node* node, void* user_data) {
  const zyl_byte_cursor name = zyl_xml_node_get_name(node);
  if (!zyl_byte_cursor_eq_c_str_ignore_case(&name, "Credentials")) return 0;
  return zyl_xml_node_traverse(node, OnStsRoleCredentialsChild, user_data);
}

int OnStsRoleResponseChild(zyl_xml_node* node, void* user_data) {
  const zyl_byte_cursor name = zyl_xml_node_get_name(node);
  if (!zyl_byte_cursor_eq_c_str_ignore_case(&name, "AssumeRoleResult")) return 0;
  return zyl_xml_node_traverse(node, OnStsRoleResultChild, user_data);
}

// First step of the walk. A document with another root parses without error but fills no field;
// ReadStsRoleAnswer then finds the missing values.
int OnStsRoleRoot(zyl_xml_node* node, void* user_data) {
  const zyl_byte_cursor name = zyl_xml_node_get_name(node);
  if (!zyl_byte_cursor_eq_c_str_ignore_case(&name, "AssumeRoleResponse")) return 0;
  return zyl_xml_node_traverse(node, OnStsRoleResponseChild, user_data);
}

void OnStsRoleRetryReady(zyl_retry_token* token, int error_code, void* user_data);

void ReadStsRoleAnswer(StsRoleQuery* query) {
  StsRoleProvider* self = StsRoleImpl(query);
  // Tells the retry strategy before the body is parsed, so a 200 counts as a success there even
  // when its content turns out to be unusable.
  if (zyl_retry_token_record_success(query->retry_token) != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "(id=%p): failed to register operation success: %s", StsRoleId(query),
                   zyl_error_debug_str(zyl_last_error()));
    return;
  }
  uint64_t now = 0;
  if (self->system_clock_fn(&now) != 0) return;
  // Whole seconds, the unit of the expiry. With a clock of 5,000,000,000,000 ns and the default
  // duration this is 5000 and the credentials expire at 5900.
  const uint64_t now_seconds =
      zyl_timestamp_convert(now, ZYL_TIMESTAMP_NANOS, ZYL_TIMESTAMP_SECS, nullptr);
  zyl_xml_parser_options options{};
  options.doc = zyl_byte_cursor_from_buf(&query->response);
  options.on_root_encountered = OnStsRoleRoot;
  options.user_data = query;
  if (zyl_xml_parse(query->allocator, &options) != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "(id=%p): credentials parsing failed with error %s", StsRoleId(query),
                   zyl_error_debug_str(zyl_last_error()));
    query->error_code = ZYL_AUTH_CREDENTIALS_PROVIDER_STS_SOURCE_FAILURE;
    return;
  }
  // All three are required, the session token included; with one missing, credentials stays null
  // and the check below reports it.
  if (query->access_key_id != nullptr && query->secret_access_key != nullptr &&
      query->session_token != nullptr) {
    query->credentials = zyl_credentials_new_from_string(
        query->allocator, query->access_key_id, query->secret_access_key, query->session_token,
        now_seconds + self->duration_seconds);
  }
  if (query->credentials == nullptr) {
    query->error_code = ZYL_AUTH_CREDENTIALS_PROVIDER_STS_SOURCE_FAILURE;
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "(id=%p): credentials document was corrupted, treating as an error.",
                   StsRoleId(query));
  }
}

// End of one exchange. A 200 without a stream error goes on to parsing; anything else is retried
// if its kind allows and the strategy agrees, or ends the query.
void OnStsRoleStreamComplete(zyl_http_stream* stream, int error_code, void* user_data) {
  auto* query = static_cast<StsRoleQuery*>(user_data);
  StsRoleProvider* self = StsRoleImpl(query);
  query->error_code = error_code;
  // A stream that broke before any answer has no status; it counts as 0, so a dropped
  // connection is retried like the other server-side failures.
  int status = 0;
  if (self->function_table->stream_get_incoming_response_status(stream, &status) != 0) status = 0;
  // Replaces the stream's own code for the caller: a connection dropped before the answer is
  // reported as an HTTP status failure, while a break after a 200 keeps its code. The parameter
  // error_code is unchanged and still serves the retry decision.
  if (status != 200) query->error_code = ZYL_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE;
  self->function_table->stream_release(stream);
  ZYL_LOGF_DEBUG(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                 "(id=%p): AssumeRole call completed with http status %d", StsRoleId(query),
                 status);
  if (error_code != 0 || status != 200) {
    // Closed while the query still holds it, because ResetStsRoleRequest then hands it back and
    // the manager should not lend out a connection whose exchange failed.
    self->function_table->connection_close(query->connection);
    const zyl_retry_error_type type =
        zyl_credentials_provider_compute_retry_error_type(status, error_code);
    // Must come before the retry is scheduled: OnStsRoleRetryReady starts a new attempt on the
    // same query, which would overwrite the old pointers.
    ResetStsRoleRequest(query);
    if (type != ZYL_RETRY_ERROR_TYPE_CLIENT_ERROR) {
      if (zyl_retry_strategy_schedule_retry(query->retry_token, type, OnStsRoleRetryReady, query) ==
          0) {
        return;
      }
      ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER, "(id=%p): failed to schedule retry: %s",
                     StsRoleId(query), zyl_error_str(zyl_last_error()));
    }
    FinishStsRoleQuery(query);
    return;
  }
  ReadStsRoleAnswer(query);
  FinishStsRoleQuery(query);
}

// Called for each piece of the body; the secure append is used because the answer holds the secret
// key and the session token.
int OnStsRoleBody(zyl_http_stream*, const zyl_byte_cursor* data, void* user_data) {
  auto* query = static_cast<StsRoleQuery*>(user_data);
  return zyl_byte_buf_append_dynamic_secure(&query->response, data);
}

void OnStsRoleConnection(zyl_http_connection* connection, int error_code, void* user_data) {
  auto* query = static_cast<StsRoleQuery*>(user_data);
  StsRoleProvider* self = StsRoleImpl(query);
  ZYL_LOGF_DEBUG(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                 "(id=%p): connection returned with error code %d", StsRoleId(query), error_code);
  if (error_code != 0 || connection == nullptr) {
    // query->error_code is left alone: on a first attempt the caller gets
    // ZYL_AUTH_CREDENTIALS_PROVIDER_STS_SOURCE_FAILURE, after a retry the code of the exchange
    // that failed before.
    zyl_raise_error(error_code);
    FinishStsRoleQuery(query);
    return;
  }
  query->connection = connection;
  // Made anew for each attempt, since ResetStsRoleRequest cleans it up.
  if (zyl_byte_buf_init(&query->response, query->allocator, kStsRoleResponseCapacity) != 0) {
    FinishStsRoleQuery(query);
    return;
  }
  const zyl_http_make_request_options request = zyl_auth_http_request_options(
      query->request, query, nullptr, OnStsRoleBody, OnStsRoleStreamComplete, 0);
  if (zyl_auth_http_start_request(self->function_table, connection, &request) != 0) {
    FinishStsRoleQuery(query);
  }
}

// Adds the signature to the request and only then asks for a connection, so none is held while the
// signing provider looks up its credentials.
void OnStsRoleSigned(zyl_signing_result* result, int error_code, void* user_data) {
  auto* query = static_cast<StsRoleQuery*>(user_data);
  StsRoleProvider* self = StsRoleImpl(query);
  ZYL_LOGF_DEBUG(ZYL_LS_AUTH_CREDENTIALS_PROVIDER, "(id=%p): signing completed with error code %d",
                 StsRoleId(query), error_code);
  if (error_code != 0) {
    zyl_raise_error(error_code);
    FinishStsRoleQuery(query);
    return;
  }
  if (zyl_apply_signing_result_to_http_request(query->request, query->allocator, result) != 0) {
    FinishStsRoleQuery(query);
    return;
  }
  self->function_table->acquire_connection(self->connection_manager, OnStsRoleConnection, query);
}

// When the retry itself fails, the caller gets the code stored by the last exchange, not this one.
void OnStsRoleRetryReady(zyl_retry_token*, int error_code, void* user_data) {
  auto* query = static_cast<StsRoleQuery*>(user_data);
  if (error_code != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER, "(id=%p): retry task failed: %s",
                   StsRoleId(query), zyl_error_str(error_code));
    FinishStsRoleQuery(query);
    return;
  }
  StartStsRoleAttempt(query);
}

void OnStsRoleRetryToken(zyl_retry_strategy*, int error_code, zyl_retry_token* token,
                         void* user_data) {
  auto* query = static_cast<StsRoleQuery*>(user_data);
  if (error_code != 0 || token == nullptr) {
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER, "(id=%p): failed to acquire retry token: %s",
                   StsRoleId(query), zyl_error_debug_str(error_code));
    FinishStsRoleQuery(query);
    return;
  }
  // The query owns the token from here on; it serves all retries and is released in
  // FinishStsRoleQuery.
  query->retry_token = token;
  StartStsRoleAttempt(query);
}

int StsRoleGetCredentials(zyl_credentials_provider* provider,
                          zyl_on_get_credentials_complete_fn callback, void* user_data) {
  auto* self = static_cast<StsRoleProvider*>(provider->impl);
  ZYL_LOGF_DEBUG(ZYL_LS_AUTH_CREDENTIALS_PROVIDER, "(id=%p): fetching credentials",
                 static_cast<void*>(provider));
  auto* query =
      static_cast<StsRoleQuery*>(zyl_mem_calloc(provider->allocator, 1, sizeof(StsRoleQuery)));
  if (query == nullptr) {
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "(id=%p): error occurred while allocating memory: %s",
                   static_cast<void*>(provider), zyl_error_debug_str(zyl_last_error()));
    return -1;
  }
  query->allocator = provider->allocator;
  // Keeps the provider alive until the query ends, even if the caller releases its own reference
  // meanwhile.
  query->provider = zyl_credentials_provider_acquire(provider);
  query->caller_callback = callback;
  query->caller_user_data = user_data;
  // On success the query belongs to the callbacks and may already be gone, so nothing after this
  // touches it.
  if (zyl_retry_strategy_acquire_retry_token(self->retry_strategy, nullptr, OnStsRoleRetryToken,
                                             query, kStsRoleRetryTokenTimeoutMs) != 0) {
    // Refused here, the query never started: -1 and no callback, as every kind does.
    const int error = zyl_last_error();
    // FinishStsRoleQuery cannot be used here, as it would call the callback. The error is saved
    // first because the releases may change the last error.
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER, "(id=%p): failed to acquire retry token: %s",
                   static_cast<void*>(provider), zyl_error_debug_str(error));
    zyl_credentials_provider_release(query->provider);
    zyl_mem_release(query->allocator, query);
    return zyl_raise_error(error);
  }
  return 0;
}

// Frees the strings and the block only; the retry strategy, signing provider and connection
// manager must have been released before.
void FreeStsRoleProvider(StsRoleProvider* self) {
  zyl_string_destroy(self->host);
  zyl_string_destroy(self->role_nuv);
  zyl_string_destroy(self->role_session_name);
  zyl_mem_release(self->base.allocator, self);
}

// Called by the connection manager when it has shut down. The shutdown callback goes first,
// because base is part of self.
void OnStsRoleManagerShutdown(void* user_data) {
  auto* self = static_cast<StsRoleProvider*>(user_data);
  zyl_credentials_provider_invoke_shutdown_callback(&self->base);
  FreeStsRoleProvider(self);
}

void StsRoleDestroy(zyl_credentials_provider* provider) {
  auto* self = static_cast<StsRoleProvider*>(provider->impl);
  ZYL_LOGF_TRACE(ZYL_LS_AUTH_CREDENTIALS_PROVIDER, "(id=%p): cleaning up credentials provider",
                 static_cast<void*>(provider));
  zyl_retry_strategy_release(self->retry_strategy);
  self->retry_strategy = nullptr;
  self->signing_provider = zyl_credentials_provider_release(self->signing_provider);
  if (self->connection_manager != nullptr) {
    // The shutdown callback and the freeing follow once the manager has shut down.
    self->function_table->connection_manager_release(self->connection_manager);
    return;
  }
  OnStsRoleManagerShutdown(self);
}

const zyl_credentials_provider_vtable kStsRoleVtable = {StsRoleGetCredentials, StsRoleDestroy};

}  // namespace

extern "C" {

zyl_credentials_provider* zyl_credentials_provider_new_sts(
    zyl_allocator* allocator, const zyl_credentials_provider_sts_options* options) {
  if (options == nullptr || options->signing_provider == nullptr || options->bootstrap == nullptr ||
      options->role_nuv.len == 0 || options->role_session_name.len == 0) {
    ZYL_LOGF_ERROR(
        ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
        "(STATIC) STS credentials provider needs a bootstrap, a signing provider, a role "
        "and a session name");
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  auto* self = static_cast<StsRoleProvider*>(zyl_mem_calloc(allocator, 1, sizeof(StsRoleProvider)));
  if (self == nullptr) return nullptr;
  // Sets base.allocator, which FreeStsRoleProvider reads, so it must come before the first failure
  // path.
  zyl_credentials_provider_init_base(&self->base, allocator, &kStsRoleVtable, self,
                                     &options->shutdown_options);
  self->function_table = options->function_table != nullptr ? options->function_table
                                                            : zyl_auth_http_default_function_table;
  self->host = options->host.len != 0 ? zyl_string_new_from_cursor(allocator, &options->host)
                                      : zyl_string_new_from_c_str(allocator, kStsRoleGlobalHost);
  self->role_nuv = zyl_string_new_from_cursor(allocator, &options->role_nuv);
  self->role_session_name = zyl_string_new_from_cursor(allocator, &options->role_session_name);
  self->duration_seconds =
      options->duration_seconds != 0 ? options->duration_seconds : kStsRoleDefaultDurationSeconds;
  self->system_clock_fn =
      options->system_clock_fn != nullptr ? options->system_clock_fn : zyl_sys_clock_get_ticks;
  self->retry_strategy = zyl_credentials_provider_http_retry_strategy(
      allocator, options->retry_strategy, options->bootstrap);
  if (self->host == nullptr || self->role_nuv == nullptr || self->role_session_name == nullptr ||
      self->retry_strategy == nullptr) {
    const int error = zyl_last_error();
    zyl_retry_strategy_release(self->retry_strategy);
    FreeStsRoleProvider(self);
    zyl_raise_error(error);
    return nullptr;
  }
  const zyl_credentials_provider_http_endpoint endpoint = {
      options->bootstrap, options->tls_ctx, zyl_byte_cursor_from_string(self->host), options->port};
  // self is the user_data of the shutdown handler, so once this succeeds the provider may be freed
  // only after the manager has gone.
  self->connection_manager = zyl_credentials_provider_http_connection_manager_new(
      allocator, self->function_table, &endpoint, OnStsRoleManagerShutdown, self);
  if (self->connection_manager == nullptr) {
    const int error = zyl_last_error();
    zyl_retry_strategy_release(self->retry_strategy);
    // The provider was never handed out, so it is freed without calling the shutdown callback.
    FreeStsRoleProvider(self);
    zyl_raise_error(error);
    return nullptr;
  }
  // Acquired last, so neither failure path above has to release it.
  self->signing_provider = zyl_credentials_provider_acquire(options->signing_provider);
  return &self->base;
}

}  // extern "C"
