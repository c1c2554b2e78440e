// The web identity kind: AssumeRoleWithWebIdentity as an unsigned form POST carrying the token
// file's content, read anew for every attempt so that a rotated token is picked up. Up to three
// attempts, the later ones only when the service names a transient identity-provider error. The
// token never reaches the log.
#include <zyl/auth/auth.h>
#include <zyl/auth/credentials_provider.h>
#include <zyl/common/allocator.h>
#include <zyl/common/clock.h>
#include <zyl/common/date_time.h>
#include <zyl/common/error.h>
#include <zyl/common/file_io.h>
#include <zyl/common/logging.h>
#include <zyl/common/string.h>
#include <zyl/common/uri.h>
#include <zyl/common/xml_parser.h>
#include <zyl/http/request_response.h>
#include <zyl/io/stream.h>

#include <cstdint>
#include <cstdio>

#include "credentials_provider_base.h"
#include "credentials_provider_http_connection.h"
#include "credentials_provider_http_query.h"
#include "credentials_provider_settings.h"

namespace {

// Limit for the whole collected answer, handed to the append helper with each piece; going over it
// makes the body callback fail.
constexpr size_t kWebIdentityResponseLimit = 10000;
constexpr size_t kWebIdentityResponseCapacity = 2048;
constexpr size_t kWebIdentityPayloadCapacity = 1024;
// Failures are counted before the test: the first makes attempts 1 and the second 2, both below 3,
// so a retry may follow; the third ends the query.
constexpr int kWebIdentityMaxAttempts = 3;
constexpr uint64_t kWebIdentityDefaultLifetimeSeconds = 900;

// Each _env name goes with the _key name of the same setting in the lookups of the constructor. A
// region is needed only when the options give no host, and the session name alone has a generated
// default.
ZYL_STATIC_STRING_FROM_LITERAL(s_web_identity_region_env, "ZYL_DEFAULT_REGION");
ZYL_STATIC_STRING_FROM_LITERAL(s_web_identity_role_env, "ZYL_ROLE_NUV");
ZYL_STATIC_STRING_FROM_LITERAL(s_web_identity_session_env, "ZYL_ROLE_SESSION_NAME");
ZYL_STATIC_STRING_FROM_LITERAL(s_web_identity_token_file_env, "ZYL_WEB_IDENTITY_TOKEN_FILE");
ZYL_STATIC_STRING_FROM_LITERAL(s_web_identity_region_key, "region");
ZYL_STATIC_STRING_FROM_LITERAL(s_web_identity_role_key, "role_nuv");
ZYL_STATIC_STRING_FROM_LITERAL(s_web_identity_session_key, "role_session_name");
ZYL_STATIC_STRING_FROM_LITERAL(s_web_identity_token_file_key, "web_identity_token_file");

// Not changed between construction and destruction, so queries can share it. The four strings are
// never null in a finished provider, and the query code uses them without checks.
struct WebIdentityProvider {
  zyl_credentials_provider base;
  zyl_http_connection_manager* connection_manager;
  const zyl_auth_http_function_table* function_table;
  zyl_string* role_nuv;
  zyl_string* role_session_name;
  // Only the path is kept, never the token.
  zyl_string* token_file_path;
  zyl_string* host;
};

// State of one query over all its attempts, freed by FinishWebIdentityQuery. The two buffers are
// made once and emptied between attempts; request, status and answer strings belong to the current
// attempt; attempts counts over the whole query.
struct WebIdentityQuery {
  zyl_allocator* allocator;
  zyl_credentials_provider* provider;
  zyl_on_get_credentials_complete_fn* caller_callback;
  void* caller_user_data;
  zyl_http_connection* connection;
  zyl_http_message* request;
  zyl_byte_buf response;
  zyl_string* access_key_id;
  zyl_string* secret_access_key;
  zyl_string* session_token;
  // Seconds since the epoch. ReadWebIdentityAnswer fills in a default before the parse, which an
  // Expiration element overwrites.
  uint64_t expiration;
  zyl_byte_buf payload;
  // 0 until the status of an answer has been read, so a 0 at the end means that no answer was
  // seen.
  int status_code;
  int error_code;
  // Failed exchanges so far. ResetWebIdentityRequest leaves it alone, or the limit would never be
  // reached.
  int attempts;
  bool retryable_error;  // the error answer named a transient code
};

WebIdentityProvider* WebIdentityImpl(const WebIdentityQuery* query) {
  return static_cast<WebIdentityProvider*>(query->provider->impl);
}

void* WebIdentityId(const WebIdentityQuery* query) { return query->provider; }

void FreeWebIdentityAnswer(WebIdentityQuery* query) {
  zyl_string_destroy(query->access_key_id);
  zyl_string_destroy_secure(query->secret_access_key);
  zyl_string_destroy_secure(query->session_token);
  query->access_key_id = query->secret_access_key = query->session_token = nullptr;
}

// Clears everything of one attempt but the connection and the attempt count. It runs before each
// attempt, the first included, and once more at the end, so it must cope with a query that has no
// request yet.
void ResetWebIdentityRequest(WebIdentityQuery* query) {
  zyl_byte_buf_reset(&query->response, true);
  zyl_byte_buf_reset(&query->payload, true);
  // An old status left here would be taken for that of the next exchange if that one broke before
  // its headers.
  query->status_code = 0;
  query->retryable_error = false;
  if (query->request != nullptr) {
    // BuildWebIdentityRequest keeps its stream only in the message, so it has to be fetched and
    // released before the message is let go.
    zyl_input_stream_release(zyl_http_message_get_body_stream(query->request));
    zyl_http_message_set_body_stream(query->request, nullptr);
    query->request = zyl_http_message_release(query->request);
  }
  FreeWebIdentityAnswer(query);
}

// Each acquisition goes back exactly once, here or in the completion handler.
void ReturnWebIdentityConnection(WebIdentityQuery* query) {
  if (query->connection == nullptr) return;
  WebIdentityProvider* self = WebIdentityImpl(query);
  self->function_table->release_connection(self->connection_manager, query->connection);
  query->connection = nullptr;
}

// The single end of a started query. Takes over the caller's reference to credentials, null for a
// failure, and lends it to the callback; a receiver that keeps the credentials must acquire them
// itself.
void FinishWebIdentityQuery(WebIdentityQuery* query, zyl_credentials* credentials) {
  if (query->status_code == 200 && credentials != nullptr) {
    ZYL_LOGF_INFO(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                  "(id=%p) STS_WEB_IDENTITY credentials provider successfully queried credentials",
                  WebIdentityId(query));
  } else {
    ZYL_LOGF_WARN(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                  "(id=%p) STS_WEB_IDENTITY credentials provider failed to query credentials",
                  WebIdentityId(query));
    if (query->error_code == 0) {
      query->error_code = ZYL_AUTH_CREDENTIALS_PROVIDER_STS_WEB_IDENTITY_SOURCE_FAILURE;
    }
  }
  // Credentials go out with 0 and a missing record with a nonzero code, since a 0 was replaced
  // above.
  query->caller_callback(credentials, credentials != nullptr ? 0 : query->error_code,
                         query->caller_user_data);
  // The connection and the request go back before the provider reference, because returning the
  // connection needs the provider's function table and manager and that reference may be the last.
  ReturnWebIdentityConnection(query);
  ResetWebIdentityRequest(query);
  zyl_byte_buf_clean_up_secure(&query->response);
  zyl_byte_buf_clean_up_secure(&query->payload);
  zyl_credentials_provider_release(query->provider);
  zyl_mem_release(query->allocator, query);
  zyl_credentials_release(credentials);
}

int AppendWebIdentityText(zyl_byte_buf* buffer, const char* text) {
  const zyl_byte_cursor cursor = zyl_byte_cursor_from_c_str(text);
  return zyl_byte_buf_append_dynamic_secure(buffer, &cursor);
}

// Percent-encoding keeps characters such as & and = in a value from being read as form syntax.
int AppendWebIdentityParam(zyl_byte_buf* buffer, zyl_byte_cursor value) {
  return zyl_byte_buf_append_encoding_uri_param(buffer, &value);
}

// Used to trim from the right end only: "abc\r\n" becomes "abc", while spaces and inner line ends
// stay.
bool IsWebIdentityLineEnd(uint8_t value) { return value == '\n' || value == '\r'; }

int WriteWebIdentityBody(WebIdentityQuery* query, const zyl_byte_buf* token_file) {
  WebIdentityProvider* self = WebIdentityImpl(query);
  // Token files are often written with a final line end, which is no part of the token.
  const zyl_byte_cursor whole = zyl_byte_cursor_from_buf(token_file);
  const zyl_byte_cursor token = zyl_byte_cursor_right_trim_pred(&whole, IsWebIdentityLineEnd);
  zyl_byte_buf* body = &query->payload;
  // Room for the worst case first, so that no growth leaves a copy of the token behind unwiped.
  const size_t values = self->role_nuv->len + self->role_session_name->len + token.len;
  // An encoded byte can take three, as %2F does, and the fixed text is 95 bytes, well within the
  // 256. Values of 20, 12 and 1000 bytes reserve 256 + 3 * 1032 = 3352. The first test keeps that
  // sum from overflowing size_t.
  if (values > SIZE_MAX / 3 - 256 || zyl_byte_buf_reserve(body, 256 + 3 * values) != 0) return -1;
  return AppendWebIdentityText(
             body, "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleNuv=") != 0 ||
                 AppendWebIdentityParam(body, zyl_byte_cursor_from_string(self->role_nuv)) != 0 ||
                 AppendWebIdentityText(body, "&RoleSessionName=") != 0 ||
                 AppendWebIdentityParam(
                     body, zyl_byte_cursor_from_string(self->role_session_name)) != 0 ||
                 AppendWebIdentityText(body, "&WebIdentityToken=") != 0 ||
                 AppendWebIdentityParam(body, token) != 0
             ? -1
             : 0;
}

// Needs the finished payload, whose length becomes content-length. On -1 the partly built request
// stays in query->request for ResetWebIdentityRequest.
int BuildWebIdentityRequest(WebIdentityQuery* query) {
  WebIdentityProvider* self = WebIdentityImpl(query);
  char length[24];
  std::snprintf(length, sizeof(length), "%zu", query->payload.len);
  query->request = zyl_http_message_new_request(query->allocator);
  if (query->request == nullptr) return -1;
  if (zyl_http_credentials_add_header(query->request, "content-length",
                                      zyl_byte_cursor_from_c_str(length)) != 0 ||
      zyl_http_credentials_add_header(
          query->request, "content-type",
          zyl_byte_cursor_from_c_str("application/x-www-form-urlencoded")) != 0 ||
      zyl_http_credentials_add_header(query->request, "host",
                                      zyl_byte_cursor_from_string(self->host)) != 0 ||
      zyl_http_credentials_add_header(query->request, "x-qor-api-version",
                                      zyl_byte_cursor_from_c_str("2011-06-15")) != 0 ||
      zyl_http_credentials_add_header(query->request, "Accept",
                                      zyl_byte_cursor_from_c_str("*/*")) != 0 ||
      zyl_http_credentials_add_header(
          query->request, "User-Agent",
          zyl_byte_cursor_from_c_str("zyl-sdk-crt/sts-web-identity-credentials-provider")) != 0 ||
      zyl_http_credentials_add_header(query->request, "Connection",
                                      zyl_byte_cursor_from_c_str("keep-alive")) != 0) {
    return -1;
  }
  zyl_input_stream* body =
      zyl_input_stream_new_from_cursor(query->allocator, zyl_byte_cursor_from_buf(&query->payload));
  if (body == nullptr) return -1;
  zyl_http_message_set_body_stream(query->request, body);
  return zyl_http_message_set_request_path(query->request, zyl_byte_cursor_from_c_str("/")) != 0 ||
                 zyl_http_message_set_request_method(query->request,
                                                     zyl_byte_cursor_from_c_str("POST")) != 0
             ? -1
             : 0;
}

int OnWebIdentityHeaders(zyl_http_stream* stream, zyl_http_header_block block,
                         const zyl_http_header*, size_t, void* user_data) {
  auto* query = static_cast<WebIdentityQuery*>(user_data);
  // Worked out before the status is read, as reading sets status_code; this way the log line comes
  // only once per attempt.
  const bool first = block == ZYL_HTTP_HEADER_BLOCK_MAIN && query->status_code == 0;
  if (zyl_auth_http_read_status(WebIdentityImpl(query)->function_table, stream, block,
                                &query->status_code) != 0) {
    ZYL_LOGF_ERROR(
        ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
        "(id=%p) STS_WEB_IDENTITY credentials provider failed to get http status code: %s",
        WebIdentityId(query), zyl_error_str(zyl_last_error()));
    return -1;
  }
  if (first) {
    ZYL_LOGF_DEBUG(
        ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
        "(id=%p) STS_WEB_IDENTITY credentials provider query received http status code %d",
        WebIdentityId(query), query->status_code);
  }
  return 0;
}

int OnWebIdentityBody(zyl_http_stream*, const zyl_byte_cursor* data, void* user_data) {
  auto* query = static_cast<WebIdentityQuery*>(user_data);
  ZYL_LOGF_TRACE(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                 "(id=%p) STS_WEB_IDENTITY credentials provider received %zu response bytes",
                 WebIdentityId(query), data->len);
  // Anything but a full append returns -1 to the stream, so a cut answer is not taken for a
  // complete one.
  switch (zyl_auth_http_append_response(WebIdentityImpl(query)->function_table, query->connection,
                                        &query->response, data, kWebIdentityResponseLimit)) {
    case ZYL_AUTH_HTTP_APPENDED:
      return 0;
    case ZYL_AUTH_HTTP_OVER_LIMIT:
      ZYL_LOGF_ERROR(
          ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
          "(id=%p) STS_WEB_IDENTITY credentials provider query response exceeded maximum "
          "allowed length",
          WebIdentityId(query));
      return -1;
    default:
      ZYL_LOGF_ERROR(
          ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
          "(id=%p) STS_WEB_IDENTITY credentials provider query error appending response: "
          "%s",
          WebIdentityId(query), zyl_error_str(zyl_last_error()));
      return -1;
  }
}

// The error answer: "Code" inside "Error", the root itself or a child of the root.
int OnWebIdentityErrorChild(zyl_xml_node* node, void* user_data) {
  auto* query = static_cast<WebIdentityQuery*>(user_data);
  const zyl_byte_cursor name = zyl_xml_node_get_name(node);
  if (!zyl_byte_cursor_eq_c_str_ignore_case(&name, "Code")) return 0;
  zyl_byte_cursor code{};
  if (zyl_xml_node_as_body(node, &code) != 0) return -1;
  // These two codes are compared exactly, unlike the element names. Any other code gives false,
  // and the query then ends without a retry.
  query->retryable_error = zyl_byte_cursor_eq_c_str(&code, "IDPCommunicationError") ||
                           zyl_byte_cursor_eq_c_str(&code, "InvalidIdentityToken");
  return 0;
}

int OnWebIdentityErrorNode(zyl_xml_node* node, void* user_data) {
  const zyl_byte_cursor name = zyl_xml_node_get_name(node);
  if (zyl_byte_cursor_eq_c_str_ignore_case(&name, "Error")) {
    return zyl_xml_node_traverse(node, OnWebIdentityErrorChild, user_data);
  }
  return 0;
}

// Handles both shapes: with Error as the root, Code is its direct child; with another root, such
// as ErrorResponse, the walk goes one level down to find Error first.
int OnWebIdentityErrorRoot(zyl_xml_node* node, void* user_data) {
  const zyl_byte_cursor name = zyl_xml_node_get_name(node);
  if (zyl_byte_cursor_eq_c_str_ignore_case(&name, "Error")) {
    return OnWebIdentityErrorNode(node, user_data);
  }
  return zyl_xml_node_traverse(node, OnWebIdentityErrorNode, user_data);
}

// Relies on ResetWebIdentityRequest having set retryable_error to false, so an answer without a
// Code is not retried. Neither is one that cannot be parsed.
bool WebIdentityErrorIsRetryable(WebIdentityQuery* query) {
  zyl_xml_parser_options options{};
  options.doc = zyl_byte_cursor_from_buf(&query->response);
  options.on_root_encountered = OnWebIdentityErrorRoot;
  options.user_data = query;
  if (zyl_xml_parse(query->allocator, &options) != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "Failed to parse xml error response for sts web identity with error %s",
                   zyl_error_str(zyl_last_error()));
    return false;
  }
  return query->retryable_error;
}

int ReadWebIdentityString(zyl_xml_node* node, WebIdentityQuery* query, zyl_string** out) {
  zyl_byte_cursor text{};
  if (zyl_xml_node_as_body(node, &text) != 0) return -1;
  // Destroying the old value first lets a repeated element replace it without a leak, and a failed
  // copy leaves null behind.
  zyl_string_destroy_secure(*out);
  *out = zyl_string_new_from_cursor(query->allocator, &text);
  return *out != nullptr ? 0 : -1;
}

int OnWebIdentityCredentialsChild(zyl_xml_node* node, void* user_data) {
  auto* query = static_cast<WebIdentityQuery*>(user_data);
  const zyl_byte_cursor name = zyl_xml_node_get_name(node);
  if (zyl_byte_cursor_eq_c_str_ignore_case(&name, "AccessKeyId")) {
    return ReadWebIdentityString(node, query, &query->access_key_id);
  }
  if (zyl_byte_cursor_eq_c_str_ignore_case(&name, "SecretAccessKey")) {
    return ReadWebIdentityString(node, query, &query->secret_access_key);
  }
  if (zyl_byte_cursor_eq_c_str_ignore_case(&name, "SessionToken")) {
    return ReadWebIdentityString(node, query, &query->session_token);
  }
  if (zyl_byte_cursor_eq_c_str_ignore_case(&name, "Expiration")) {
    zyl_byte_cursor text{};
    if (zyl_xml_node_as_body(node, &text) != 0) return -1;
    // An empty element keeps the default lifetime.
    if (text.len == 0) return 0;
    zyl_date_time when;
    // A time that is present but unreadable fails the answer and does not fall back to the
    // default.
    if (zyl_date_time_init_from_str_cursor(&when, &text, ZYL_DATE_FORMAT_ISO_8601) != 0) {
      ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                     "Failed to parse time string from sts web identity xml response: %s",
                     zyl_error_str(zyl_last_error()));
      return -1;
    }
    query->expiration = static_cast<uint64_t>(zyl_date_time_as_epoch_secs(&when));
  }
  return 0;
}

int OnWebIdentityNamed(zyl_xml_node* node, void* user_data, const char* wanted,
                       zyl_xml_parser_on_node_encountered_fn* next) {
  const zyl_byte_cursor name = zyl_xml_node_get_name(node);
  if (!zyl_byte_cursor_eq_c_str_ignore_case(&name, wanted)) return 0;
  return zyl_xml_node_traverse(node, next, user_data);
}

int OnWebIdentityResultChild(zyl_xml_node* node, void* user_data) {
  return OnWebIdentityNamed(node, user_data, "Credentials", OnWebIdentityCredentialsChild);
}

int OnWebIdentityResponseChild(zyl_xml_node* node, void* user_data) {
  return OnWebIdentityNamed(node, user_data, "AssumeRoleWithWebIdentityResult",
                            OnWebIdentityResultChild);
}

// Start of the walk: AssumeRoleWithWebIdentityResponse, AssumeRoleWithWebIdentityResult,
// Credentials, then the values. Another root is no parse error but leaves the fields null, which
// ReadWebIdentityAnswer checks.
int OnWebIdentityRoot(zyl_xml_node* node, void* user_data) {
  return OnWebIdentityNamed(node, user_data, "AssumeRoleWithWebIdentityResponse",
                            OnWebIdentityResponseChild);
}

// Turns a 200 answer into a new credentials record owned by the caller, or null on failure. There
// is no retry after this point: an unusable 200 ends the query.
zyl_credentials* ReadWebIdentityAnswer(WebIdentityQuery* query) {
  if (query->response.len == 0) return nullptr;
  uint64_t now = 0;
  if (zyl_sys_clock_get_ticks(&now) != 0) {
    ZYL_LOGF_ERROR(
        ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
        "Failed to get sys clock for sts web identity credentials provider to parse error "
        "information.");
    return nullptr;
  }
  // Set before the parse, because the Expiration handler overwrites it. With the clock at 5000 s
  // the default is 5900; an element that stands for 8600 makes it 8600.
  query->expiration = zyl_timestamp_convert(now, ZYL_TIMESTAMP_NANOS, ZYL_TIMESTAMP_SECS, nullptr) +
                      kWebIdentityDefaultLifetimeSeconds;
  zyl_xml_parser_options options{};
  options.doc = zyl_byte_cursor_from_buf(&query->response);
  options.on_root_encountered = OnWebIdentityRoot;
  options.user_data = query;
  if (zyl_xml_parse(query->allocator, &options) != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "Failed to parse xml response for sts web identity with error: %s",
                   zyl_error_str(zyl_last_error()));
    return nullptr;
  }
  if (query->access_key_id == nullptr || query->secret_access_key == nullptr) {
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER, "STS web identity not found in XML response.");
    return nullptr;
  }
  // Unlike in the role kind, the session token may be missing; it then goes on as an empty cursor.
  const zyl_byte_cursor token = query->session_token != nullptr
                                    ? zyl_byte_cursor_from_string(query->session_token)
                                    : zyl_byte_cursor{};
  zyl_credentials* credentials = zyl_credentials_new(
      query->allocator, zyl_byte_cursor_from_string(query->access_key_id),
      zyl_byte_cursor_from_string(query->secret_access_key), token, query->expiration);
  if (credentials == nullptr) {
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "Failed to create credentials for sts web identity");
  }
  return credentials;
}

void SendWebIdentityAttempt(WebIdentityQuery* query);

void OnWebIdentityStreamComplete(zyl_http_stream* stream, int error_code, void* user_data) {
  auto* query = static_cast<WebIdentityQuery*>(user_data);
  WebIdentityProvider* self = WebIdentityImpl(query);
  // Asked for before the stream is released, since the stream may not outlive that call.
  zyl_http_connection* connection = self->function_table->stream_get_connection(stream);
  self->function_table->stream_release(stream);
  if (connection != nullptr) query->connection = connection;
  // Done before any retry, because the next attempt stores its own connection in the same field
  // and the old one would be lost.
  ReturnWebIdentityConnection(query);
  if (query->status_code != 200 || error_code != 0) {
    ++query->attempts;
    // All three must hold: attempts left, an answer to look at, and a transient code in it. A
    // connection that broke without a body is therefore not retried.
    if (query->attempts < kWebIdentityMaxAttempts && query->response.len != 0 &&
        WebIdentityErrorIsRetryable(query)) {
      // The test above still needed the response, so it is cleared only when the new connection
      // arrives. After this call the query may already be finished.
      SendWebIdentityAttempt(query);
      return;
    }
    FinishWebIdentityQuery(query, nullptr);
    return;
  }
  zyl_credentials* credentials = ReadWebIdentityAnswer(query);
  if (credentials == nullptr) {
    query->error_code = ZYL_AUTH_CREDENTIALS_PROVIDER_STS_WEB_IDENTITY_SOURCE_FAILURE;
  }
  FinishWebIdentityQuery(query, credentials);
}

void OnWebIdentityConnection(zyl_http_connection* connection, int error_code, void* user_data) {
  auto* query = static_cast<WebIdentityQuery*>(user_data);
  WebIdentityProvider* self = WebIdentityImpl(query);
  if (connection == nullptr) {
    ZYL_LOGF_WARN(
        ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
        "id=%p: STS_WEB_IDENTITY provider failed to acquire a connection, error code %d(%s)",
        WebIdentityId(query), error_code, zyl_error_str(error_code));
    FinishWebIdentityQuery(query, nullptr);
    return;
  }
  query->connection = connection;
  ResetWebIdentityRequest(query);
  // Starts out empty so that the clean-up below is valid even when the file could not be read.
  zyl_byte_buf token_file{};
  bool sent = zyl_byte_buf_init_from_file(&token_file, query->allocator,
                                          zyl_string_c_str(self->token_file_path)) == 0;
  // The payload must be complete before the request is built, as its length and body come from
  // there; && keeps that order and stops at the first failure.
  sent =
      sent && WriteWebIdentityBody(query, &token_file) == 0 && BuildWebIdentityRequest(query) == 0;
  // The copy of the token file is wiped whatever came of it; the payload has what the request
  // needs.
  zyl_byte_buf_clean_up_secure(&token_file);
  if (sent) {
    const zyl_http_make_request_options request =
        zyl_auth_http_request_options(query->request, query, OnWebIdentityHeaders,
                                      OnWebIdentityBody, OnWebIdentityStreamComplete, 0);
    sent = zyl_auth_http_start_request(self->function_table, connection, &request) == 0;
  }
  // Reached with false only when no stream was started, so OnWebIdentityStreamComplete is not
  // expected to finish the query a second time. After a started request the query may already be
  // gone, and only the local sent is read here.
  if (!sent) FinishWebIdentityQuery(query, nullptr);
}

// Every attempt has a connection of its own.
void SendWebIdentityAttempt(WebIdentityQuery* query) {
  WebIdentityProvider* self = WebIdentityImpl(query);
  self->function_table->acquire_connection(self->connection_manager, OnWebIdentityConnection,
                                           query);
}

// A nonzero return means that the query never started and the callback will not run; after 0 the
// outcome comes only through the callback.
int WebIdentityGetCredentials(zyl_credentials_provider* provider,
                              zyl_on_get_credentials_complete_fn callback, void* user_data) {
  auto* query = static_cast<WebIdentityQuery*>(
      zyl_mem_calloc(provider->allocator, 1, sizeof(WebIdentityQuery)));
  if (query == nullptr) return -1;
  query->allocator = provider->allocator;
  query->provider = zyl_credentials_provider_acquire(provider);
  query->caller_callback = callback;
  query->caller_user_data = user_data;
  // These buffers last for all attempts. If the second one fails, the first is cleaned up; the
  // error is saved because the releases may change it.
  if (zyl_byte_buf_init(&query->response, provider->allocator, kWebIdentityResponseCapacity) != 0 ||
      zyl_byte_buf_init(&query->payload, provider->allocator, kWebIdentityPayloadCapacity) != 0) {
    const int error = zyl_last_error();
    zyl_byte_buf_clean_up(&query->response);
    zyl_credentials_provider_release(query->provider);
    zyl_mem_release(query->allocator, query);
    return zyl_raise_error(error);
  }
  SendWebIdentityAttempt(query);
  return 0;
}

// Also used on a provider whose connection manager could not be made. It does not touch the
// manager, which must be gone by now.
void FreeWebIdentityProvider(WebIdentityProvider* self) {
  zyl_string_destroy(self->role_nuv);
  zyl_string_destroy(self->role_session_name);
  zyl_string_destroy(self->token_file_path);
  zyl_string_destroy(self->host);
  zyl_mem_release(self->base.allocator, self);
}

void OnWebIdentityManagerShutdown(void* user_data) {
  auto* self = static_cast<WebIdentityProvider*>(user_data);
  zyl_credentials_provider_invoke_shutdown_callback(&self->base);
  FreeWebIdentityProvider(self);
}

// With a manager, the rest waits for its shutdown, which calls OnWebIdentityManagerShutdown;
// freeing self here would leave the manager with a dangling user_data.
void WebIdentityDestroy(zyl_credentials_provider* provider) {
  auto* self = static_cast<WebIdentityProvider*>(provider->impl);
  if (self->connection_manager != nullptr) {
    self->function_table->connection_manager_release(self->connection_manager);
    return;
  }
  OnWebIdentityManagerShutdown(self);
}

const zyl_credentials_provider_vtable kWebIdentityVtable = {WebIdentityGetCredentials,
                                                            WebIdentityDestroy};

// The service's host in a region: "sts.<region>.zylapis.com", with the country suffix of the
// regions that have one.
zyl_string* WebIdentityRegionalHost(zyl_allocator* allocator, const zyl_string* region) {
  const char* name = zyl_string_c_str(region);
  // cn-north-1 gives sts.cn-north-1.zylapis.com.cn and eu-west-1 gives sts.eu-west-1.zylapis.com.
  // The length test asks for something after the prefix.
  const bool china = region->len > 3 && name[0] == 'c' && name[1] == 'n' && name[2] == '-';
  char host[256];
  const int written =
      std::snprintf(host, sizeof(host), "sts.%s.zylapis.com%s", name, china ? ".cn" : "");
  // snprintf returns the length it wanted to write, so 256 or more means that the name was cut; a
  // cut host is refused.
  if (written < 0 || static_cast<size_t>(written) >= sizeof(host)) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  return zyl_string_new_from_c_str(allocator, host);
}

// Makes a name that differs between providers built at different milliseconds: a clock of
// 5,000,000,000,000 ns gives zyl-crt-5000000. Prefix, 20 digits and terminator need 29 of the 48
// bytes.
zyl_string* WebIdentityDefaultSessionName(zyl_allocator* allocator) {
  uint64_t now = 0;
  zyl_sys_clock_get_ticks(&now);
  char name[48];
  std::snprintf(name, sizeof(name), "zyl-crt-%llu",
                static_cast<unsigned long long>(zyl_timestamp_convert(
                    now, ZYL_TIMESTAMP_NANOS, ZYL_TIMESTAMP_MILLIS, nullptr)));
  return zyl_string_new_from_c_str(allocator, name);
}

}  // namespace

extern "C" {

zyl_credentials_provider* zyl_credentials_provider_new_sts_web_identity(
    zyl_allocator* allocator, const zyl_credentials_provider_sts_web_identity_options* options) {
  // A caller's function table can stand in for the bootstrap; one of the two is enough.
  if (options == nullptr || (options->bootstrap == nullptr && options->function_table == nullptr)) {
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "(STATIC) STS_WEB_IDENTITY credentials provider needs a bootstrap");
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  // Needed only while the values are looked up; each lookup gives a new string, so the settings
  // can be cleaned up before the provider exists.
  zyl_credentials_provider_settings settings;
  zyl_credentials_provider_settings_init(&settings, allocator, options->profile_name_override,
                                         options->config_file_name_override,
                                         options->config_profile_collection_cached);
  zyl_string* role = zyl_credentials_provider_setting(
      &settings, options->role_nuv, s_web_identity_role_env, s_web_identity_role_key);
  zyl_string* token_file = zyl_credentials_provider_setting(&settings, options->token_file_path,
                                                            s_web_identity_token_file_env,
                                                            s_web_identity_token_file_key);
  zyl_string* session =
      zyl_credentials_provider_setting(&settings, options->role_session_name,
                                       s_web_identity_session_env, s_web_identity_session_key);
  zyl_string* host = nullptr;
  // A given host wins and the region is then not looked up at all. If neither is found, host stays
  // null and the provider is refused below.
  if (options->host.len != 0) {
    host = zyl_string_new_from_cursor(allocator, &options->host);
  } else if (zyl_string* region = zyl_credentials_provider_setting(&settings, options->region,
                                                                   s_web_identity_region_env,
                                                                   s_web_identity_region_key)) {
    host = WebIdentityRegionalHost(allocator, region);
    zyl_string_destroy(region);
  }
  zyl_credentials_provider_settings_clean_up(&settings);
  if (session == nullptr) session = WebIdentityDefaultSessionName(allocator);

  auto* self = role != nullptr && token_file != nullptr && host != nullptr && session != nullptr
                   ? static_cast<WebIdentityProvider*>(
                         zyl_mem_calloc(allocator, 1, sizeof(WebIdentityProvider)))
                   : nullptr;
  // The four strings still belong to this function here, so it destroys the ones that were found.
  if (self == nullptr) {
    ZYL_LOGF_DEBUG(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "(STATIC) STS_WEB_IDENTITY credentials provider found no role, token file or "
                   "region in its options, the environment or the profile");
    zyl_string_destroy(role);
    zyl_string_destroy(token_file);
    zyl_string_destroy(session);
    zyl_string_destroy(host);
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  zyl_credentials_provider_init_base(&self->base, allocator, &kWebIdentityVtable, self,
                                     &options->shutdown_options);
  self->function_table = options->function_table != nullptr ? options->function_table
                                                            : zyl_auth_http_default_function_table;
  // From here on the provider owns the strings, and FreeWebIdentityProvider is what releases them.
  self->role_nuv = role;
  self->token_file_path = token_file;
  self->role_session_name = session;
  self->host = host;
  const zyl_credentials_provider_http_endpoint endpoint = {
      options->bootstrap, options->tls_ctx, zyl_byte_cursor_from_string(self->host), options->port};
  self->connection_manager = zyl_credentials_provider_http_connection_manager_new(
      allocator, self->function_table, &endpoint, OnWebIdentityManagerShutdown, self);
  if (self->connection_manager == nullptr) {
    const int error = zyl_last_error();
    // The handle was never returned, so it is freed without the shutdown callback.
    FreeWebIdentityProvider(self);
    zyl_raise_error(error);
    return nullptr;
  }
  return &self->base;
}

}  // extern "C"
