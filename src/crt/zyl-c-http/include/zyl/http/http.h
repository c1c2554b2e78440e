#pragma once
// The runtime HTTP library: its start-up and clean-up, its error and log-subject tables, the name
// tables of methods, header names and versions, reason phrases and the byte classes that message
// text is checked against. Messages are in request_response.h, header compression in hpack.h.

#include <stdbool.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>

struct zyl_allocator;

enum zyl_http_errors {
  ZYL_ERROR_HTTP_UNKNOWN = ZYL_ERROR_ENUM_BEGIN_RANGE(ZYL_C_HTTP_PACKAGE_ID),
  ZYL_ERROR_HTTP_HEADER_NOT_FOUND,
  ZYL_ERROR_HTTP_INVALID_HEADER_FIELD,
  ZYL_ERROR_HTTP_INVALID_HEADER_NAME,
  ZYL_ERROR_HTTP_INVALID_HEADER_VALUE,
  ZYL_ERROR_HTTP_INVALID_METHOD,
  ZYL_ERROR_HTTP_INVALID_PATH,
  ZYL_ERROR_HTTP_INVALID_STATUS_CODE,
  ZYL_ERROR_HTTP_MISSING_BODY_STREAM,
  ZYL_ERROR_HTTP_INVALID_BODY_STREAM,
  ZYL_ERROR_HTTP_CONNECTION_CLOSED,
  ZYL_ERROR_HTTP_SWITCHED_PROTOCOLS,
  ZYL_ERROR_HTTP_UNSUPPORTED_PROTOCOL,
  ZYL_ERROR_HTTP_REACTION_REQUIRED,
  ZYL_ERROR_HTTP_DATA_NOT_AVAILABLE,
  ZYL_ERROR_HTTP_OUTGOING_STREAM_LENGTH_INCORRECT,
  ZYL_ERROR_HTTP_CALLBACK_FAILURE,
  ZYL_ERROR_HTTP_WEBSOCKET_UPGRADE_FAILURE,
  ZYL_ERROR_HTTP_WEBSOCKET_CLOSE_FRAME_SENT,
  ZYL_ERROR_HTTP_WEBSOCKET_IS_MIDCHANNEL_HANDLER,
  ZYL_ERROR_HTTP_CONNECTION_MANAGER_INVALID_STATE_FOR_ACQUIRE,
  ZYL_ERROR_HTTP_CONNECTION_MANAGER_VENDED_CONNECTION_UNDERFLOW,
  ZYL_ERROR_HTTP_SERVER_CLOSED,
  ZYL_ERROR_HTTP_PROXY_CONNECT_FAILED,
  ZYL_ERROR_HTTP_CONNECTION_MANAGER_SHUTTING_DOWN,
  ZYL_ERROR_HTTP_CHANNEL_THROUGHPUT_FAILURE,
  ZYL_ERROR_HTTP_PROTOCOL_ERROR,
  ZYL_ERROR_HTTP_STREAM_IDS_EXHAUSTED,
  ZYL_ERROR_HTTP_GOAWAY_RECEIVED,
  ZYL_ERROR_HTTP_RST_STREAM_RECEIVED,
  ZYL_ERROR_HTTP_RST_STREAM_SENT,
  ZYL_ERROR_HTTP_STREAM_NOT_ACTIVATED,
  ZYL_ERROR_HTTP_STREAM_HAS_COMPLETED,
  ZYL_ERROR_HTTP_PROXY_STRATEGY_NTLM_CHALLENGE_TOKEN_MISSING,
  ZYL_ERROR_HTTP_PROXY_STRATEGY_TOKEN_RETRIEVAL_FAILURE,
  ZYL_ERROR_HTTP_PROXY_CONNECT_FAILED_RETRYABLE,
  ZYL_ERROR_HTTP_PROTOCOL_SWITCH_FAILURE,
  ZYL_ERROR_HTTP_MAX_CONCURRENT_STREAMS_EXCEEDED,
  ZYL_ERROR_HTTP_STREAM_MANAGER_SHUTTING_DOWN,
  ZYL_ERROR_HTTP_STREAM_MANAGER_CONNECTION_ACQUIRE_FAILURE,
  ZYL_ERROR_HTTP_STREAM_MANAGER_UNEXPECTED_HTTP_VERSION,
  ZYL_ERROR_HTTP_WEBSOCKET_PROTOCOL_ERROR,
  ZYL_ERROR_HTTP_MANUAL_WRITE_NOT_ENABLED,
  ZYL_ERROR_HTTP_MANUAL_WRITE_HAS_COMPLETED,
  ZYL_ERROR_HTTP_RESPONSE_FIRST_BYTE_TIMEOUT,

  ZYL_ERROR_HTTP_END_RANGE = ZYL_ERROR_ENUM_END_RANGE(ZYL_C_HTTP_PACKAGE_ID)
};

enum zyl_http_log_subject {
  ZYL_LS_HTTP_GENERAL = ZYL_LOG_SUBJECT_BEGIN_RANGE(ZYL_C_HTTP_PACKAGE_ID),
  ZYL_LS_HTTP_CONNECTION,
  ZYL_LS_HTTP_ENCODER,
  ZYL_LS_HTTP_DECODER,
  ZYL_LS_HTTP_SERVER,
  ZYL_LS_HTTP_STREAM,
  ZYL_LS_HTTP_CONNECTION_MANAGER,
  ZYL_LS_HTTP_STREAM_MANAGER,
  ZYL_LS_HTTP_WEBSOCKET,
  ZYL_LS_HTTP_WEBSOCKET_SETUP,
  ZYL_LS_HTTP_PROXY_NEGOTIATION,
};

// Of a fixed type, so that any int a caller passes is a value of it (checked where it is read).
enum zyl_http_version : int {
  ZYL_HTTP_VERSION_UNKNOWN = 0,
  ZYL_HTTP_VERSION_1_0 = 1,
  ZYL_HTTP_VERSION_1_1 = 2,
  ZYL_HTTP_VERSION_2 = 3,
  ZYL_HTTP_VERSION_COUNT,
};

// Only the methods the connections treat specially; every other method is UNKNOWN.
enum zyl_http_method {
  ZYL_HTTP_METHOD_UNKNOWN = 0,
  ZYL_HTTP_METHOD_GET = 1,
  ZYL_HTTP_METHOD_HEAD = 2,
  ZYL_HTTP_METHOD_CONNECT = 3,
  ZYL_HTTP_METHOD_COUNT,
};

enum zyl_http_header_name {
  ZYL_HTTP_HEADER_UNKNOWN = 0,
  ZYL_HTTP_HEADER_METHOD,
  ZYL_HTTP_HEADER_SCHEME,
  ZYL_HTTP_HEADER_AUTHORITY,
  ZYL_HTTP_HEADER_PATH,
  ZYL_HTTP_HEADER_STATUS,
  ZYL_HTTP_HEADER_CONNECTION,
  ZYL_HTTP_HEADER_CONTENT_LENGTH,
  ZYL_HTTP_HEADER_EXPECT,
  ZYL_HTTP_HEADER_TRANSFER_ENCODING,
  ZYL_HTTP_HEADER_COOKIE,
  ZYL_HTTP_HEADER_SET_COOKIE,
  ZYL_HTTP_HEADER_HOST,
  ZYL_HTTP_HEADER_CACHE_CONTROL,
  ZYL_HTTP_HEADER_MAX_FORWARDS,
  ZYL_HTTP_HEADER_PRAGMA,
  ZYL_HTTP_HEADER_RANGE,
  ZYL_HTTP_HEADER_TE,
  ZYL_HTTP_HEADER_CONTENT_ENCODING,
  ZYL_HTTP_HEADER_CONTENT_TYPE,
  ZYL_HTTP_HEADER_CONTENT_RANGE,
  ZYL_HTTP_HEADER_TRAILER,
  ZYL_HTTP_HEADER_WWW_AUTHENTICATE,
  ZYL_HTTP_HEADER_AUTHORIZATION,
  ZYL_HTTP_HEADER_PROXY_AUTHENTICATE,
  ZYL_HTTP_HEADER_PROXY_AUTHORIZATION,
  ZYL_HTTP_HEADER_AGE,
  ZYL_HTTP_HEADER_EXPIRES,
  ZYL_HTTP_HEADER_DATE,
  ZYL_HTTP_HEADER_LOCATION,
  ZYL_HTTP_HEADER_RETRY_AFTER,
  ZYL_HTTP_HEADER_VARY,
  ZYL_HTTP_HEADER_WARNING,
  ZYL_HTTP_HEADER_UPGRADE,
  ZYL_HTTP_HEADER_KEEP_ALIVE,
  ZYL_HTTP_HEADER_PROXY_CONNECTION,
  ZYL_HTTP_HEADER_COUNT,
};

ZYL_EXTERN_C_BEGIN

// Static names other code compares with.
extern const struct zyl_byte_cursor zyl_http_method_get;
extern const struct zyl_byte_cursor zyl_http_method_head;
extern const struct zyl_byte_cursor zyl_http_method_post;
extern const struct zyl_byte_cursor zyl_http_method_put;
extern const struct zyl_byte_cursor zyl_http_method_delete;
extern const struct zyl_byte_cursor zyl_http_method_connect;
extern const struct zyl_byte_cursor zyl_http_method_options;
extern const struct zyl_byte_cursor zyl_http_header_method;
extern const struct zyl_byte_cursor zyl_http_header_scheme;
extern const struct zyl_byte_cursor zyl_http_header_authority;
extern const struct zyl_byte_cursor zyl_http_header_path;
extern const struct zyl_byte_cursor zyl_http_header_status;
extern const struct zyl_byte_cursor zyl_http_scheme_http;
extern const struct zyl_byte_cursor zyl_http_scheme_https;

// Once per process (plain flag, start-up thread only): starts the I/O and compression libraries
// and builds the tables. The clean-up joins the managed threads first, undoes it, and does
// nothing when the library is not started.
void zyl_http_library_init(struct zyl_allocator* allocator);
void zyl_http_library_clean_up(void);
// Ends the process when the library is not started: connections need its tables.
void zyl_http_fatal_assert_library_initialized(void);

const struct zyl_error_info_list* zyl_http_error_info_list(void);

// Look-ups; unknown input gives 0 (UNKNOWN). Methods match exactly, header names ignoring case,
// the lower-case form only in its exact lower-case spelling.
enum zyl_http_method zyl_http_str_to_method(struct zyl_byte_cursor cursor);
enum zyl_http_header_name zyl_http_str_to_header_name(struct zyl_byte_cursor cursor);
enum zyl_http_header_name zyl_http_lowercase_str_to_header_name(struct zyl_byte_cursor cursor);
// "Unknown" past the known versions.
struct zyl_byte_cursor zyl_http_version_to_str(enum zyl_http_version version);
// The reason phrase, "" for a code without one.
const char* zyl_http_status_text(int status_code);

bool zyl_http_is_valid_token(struct zyl_byte_cursor token);
bool zyl_http_is_valid_lowercase_token(struct zyl_byte_cursor token);
bool zyl_http_is_valid_header_value(struct zyl_byte_cursor value);
bool zyl_http_is_valid_reason_phrase(struct zyl_byte_cursor phrase);
bool zyl_http_is_valid_request_path(struct zyl_byte_cursor path);
bool zyl_http_is_pseudo_header_name(struct zyl_byte_cursor name);
// Without leading and trailing HTAB and SP.
struct zyl_byte_cursor zyl_http_trim_whitespace(struct zyl_byte_cursor cursor);

// Headers whose values never reach a log line (credentials, cookies, session tokens); compared
// ignoring case. Log lines show such a header's name and its value's length instead.
bool zyl_http_header_is_secret(struct zyl_byte_cursor name);

ZYL_EXTERN_C_END
