/*
 * Brings up and tears down the process-wide state of the HTTP library, and translates method,
 * header and version names to and from enum values. Start-up wraps static name arrays in byte
 * cursors, then builds hash tables whose keys point at those cursors and whose values carry the
 * array index. The string look-ups share one finder over these tables, while version names are
 * read straight from their array. One flag guards the state, so a repeated start-up or clean-up
 * does nothing. Clean-up joins the managed threads before it removes what they may be using.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/fatal_assert.h>
#include <zyl/common/hash_table.h>
#include <zyl/common/thread.h>
#include <zyl/compression/compression.h>
#include <zyl/http/hpack.h>
#include <zyl/http/http.h>
#include <zyl/io/io.h>

namespace {

zyl_byte_cursor HttpNameCursor(const char* text) { return zyl_byte_cursor_from_c_str(text); }

// Binds the library name in one place, so the entries of the table below report the same source.
#define ZYL_DEFINE_HTTP_ERROR(code, message) ZYL_DEFINE_ERROR_INFO(code, message, "zyl-c-http")

const zyl_error_info kHttpErrors[] = {
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_UNKNOWN, "Encountered an unknown error."),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_HEADER_NOT_FOUND, "The specified header was not found"),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_INVALID_HEADER_FIELD,
                          "Invalid header field, including a forbidden header field."),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_INVALID_HEADER_NAME, "Invalid header name."),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_INVALID_HEADER_VALUE, "Invalid header value."),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_INVALID_METHOD, "Method is invalid."),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_INVALID_PATH, "Path is invalid."),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_INVALID_STATUS_CODE, "Status code is invalid."),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_MISSING_BODY_STREAM,
                          "Given the provided headers (ex: Content-Length), a body is expected."),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_INVALID_BODY_STREAM,
                          "A body stream provided, but the message does not allow body (ex: "
                          "response for HEAD Request and 304 response)"),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_CONNECTION_CLOSED,
                          "The connection has closed or is closing."),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_SWITCHED_PROTOCOLS,
                          "The connection has switched protocols."),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_UNSUPPORTED_PROTOCOL,
                          "An unsupported protocol was encountered."),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_REACTION_REQUIRED,
                          "A necessary function was not invoked from a user callback."),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_DATA_NOT_AVAILABLE, "This data is not yet available."),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_OUTGOING_STREAM_LENGTH_INCORRECT,
                          "Amount of data streamed out does not match the previously declared "
                          "length."),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_CALLBACK_FAILURE, "A callback has reported failure."),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_WEBSOCKET_UPGRADE_FAILURE,
                          "Failed to upgrade HTTP connection to Websocket."),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_WEBSOCKET_CLOSE_FRAME_SENT,
                          "Websocket has sent CLOSE frame, no more data will be sent."),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_WEBSOCKET_IS_MIDCHANNEL_HANDLER,
                          "Operation cannot be performed because websocket has been converted to "
                          "a midchannel handler."),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_CONNECTION_MANAGER_INVALID_STATE_FOR_ACQUIRE,
                          "Acquire called after the connection manager's ref count has reached "
                          "zero"),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_CONNECTION_MANAGER_VENDED_CONNECTION_UNDERFLOW,
                          "Release called when the connection manager's vended connection count "
                          "was zero"),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_SERVER_CLOSED,
                          "The http server is closed, no more connections will be accepted"),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_PROXY_CONNECT_FAILED,
                          "Proxy-based connection establishment failed because the CONNECT call "
                          "failed"),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_CONNECTION_MANAGER_SHUTTING_DOWN,
                          "Connection acquisition failed because connection manager is shutting "
                          "down"),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_CHANNEL_THROUGHPUT_FAILURE,
                          "Http connection channel shut down due to failure to meet throughput "
                          "minimum"),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_PROTOCOL_ERROR, "Protocol rules violated by peer"),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_STREAM_IDS_EXHAUSTED,
                          "Connection exhausted all possible HTTP-stream IDs. Establish a new "
                          "connection for new streams."),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_GOAWAY_RECEIVED,
                          "Peer sent GOAWAY to initiate connection shutdown. Establish a new "
                          "connection to retry the HTTP-streams."),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_RST_STREAM_RECEIVED,
                          "Peer sent RST_STREAM to terminate HTTP-stream."),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_RST_STREAM_SENT,
                          "RST_STREAM has sent from local implementation and HTTP-stream has been "
                          "terminated."),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_STREAM_NOT_ACTIVATED,
                          "HTTP-stream must be activated before use."),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_STREAM_HAS_COMPLETED,
                          "HTTP-stream has completed, action cannot be performed."),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_PROXY_STRATEGY_NTLM_CHALLENGE_TOKEN_MISSING,
                          "NTLM Proxy strategy was initiated without a challenge token"),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_PROXY_STRATEGY_TOKEN_RETRIEVAL_FAILURE,
                          "Failure in user code while retrieving proxy auth token"),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_PROXY_CONNECT_FAILED_RETRYABLE,
                          "Proxy connection attempt failed but the negotiation could be continued "
                          "on a new connection"),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_PROTOCOL_SWITCH_FAILURE,
                          "Internal state failure prevent connection from switching protocols"),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_MAX_CONCURRENT_STREAMS_EXCEEDED,
                          "Max concurrent stream reached"),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_STREAM_MANAGER_SHUTTING_DOWN,
                          "Stream acquisition failed because stream manager is shutting down"),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_STREAM_MANAGER_CONNECTION_ACQUIRE_FAILURE,
                          "Stream acquisition failed because stream manager failed to acquire a "
                          "connection"),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_STREAM_MANAGER_UNEXPECTED_HTTP_VERSION,
                          "Stream acquisition failed because stream manager got an unexpected "
                          "version of HTTP connection"),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_WEBSOCKET_PROTOCOL_ERROR,
                          "Websocket protocol rules violated by peer"),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_MANUAL_WRITE_NOT_ENABLED,
                          "Manual write failed because manual writes are not enabled."),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_MANUAL_WRITE_HAS_COMPLETED,
                          "Manual write failed because manual writes are already completed."),
    ZYL_DEFINE_HTTP_ERROR(ZYL_ERROR_HTTP_RESPONSE_FIRST_BYTE_TIMEOUT,
                          "The server does not begin responding within the configuration after a "
                          "request is fully sent."),
};

// The count comes from the array itself, so an entry added above is picked up with no other edit.
// Start-up and clean-up both pass the address of this object, which therefore has static storage.
const zyl_error_info_list kHttpErrorList = {kHttpErrors,
                                            sizeof(kHttpErrors) / sizeof(kHttpErrors[0])};

const zyl_log_subject_info kHttpSubjects[] = {
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_HTTP_GENERAL, "http", "Misc HTTP logging"),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_HTTP_CONNECTION, "http-connection",
                                "HTTP client or server connection"),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_HTTP_ENCODER, "http-encoder", "HTTP data encoder"),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_HTTP_DECODER, "http-decoder", "HTTP data decoder"),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_HTTP_SERVER, "http-server",
                                "HTTP server socket listening for incoming connections"),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_HTTP_STREAM, "http-stream", "HTTP request-response exchange"),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_HTTP_CONNECTION_MANAGER, "connection-manager",
                                "HTTP connection manager"),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_HTTP_STREAM_MANAGER, "http2-stream-manager",
                                "HTTP/2 stream manager"),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_HTTP_WEBSOCKET, "websocket", "Websocket"),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_HTTP_WEBSOCKET_SETUP, "websocket-setup", "Websocket setup"),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_HTTP_PROXY_NEGOTIATION, "proxy-negotiation",
                                "Negotiating an http connection with a proxy server"),
};

// The length is derived here too, so a new subject needs only its own line above.
const zyl_log_subject_info_list kHttpSubjectList = {
    kHttpSubjects, sizeof(kHttpSubjects) / sizeof(kHttpSubjects[0])};

// A plain flag: start-up and clean-up run on one thread.
bool http_library_initialized = false;

// The value of every look-up table element; the table releases it through its own allocator.
struct HttpEnumRecord {
  // Kept in each record because the destroy callback receives the value pointer and nothing else.
  zyl_allocator* allocator;
  // Index into the name array, which is also the enum value a look-up returns. It is at least 1,
  // since the tables are filled from index 1.
  int enumerator;
};

// Given to the tables as the destructor for values. Keys have none, because they point into the
// static cursor arrays.
void DestroyHttpEnumRecord(void* value) {
  auto* record = static_cast<HttpEnumRecord*>(value);
  zyl_mem_release(record->allocator, record);
}

// The position of a name is its enum value, so the order must match zyl_http_method. Index 0 means
// that no listed method matched: "GET" gives 1, while "POST" is not in the list and gives 0.
const char* const kHttpMethodNames[ZYL_HTTP_METHOD_COUNT] = {"", "GET", "HEAD", "CONNECT"};

// Position is again the enum value: ":method" is 1 and "content-length" is 7. A name inserted in
// the middle shifts the later ones, so zyl_http_header_name must change with it. The names must
// stay in lower case, because one of the two header tables compares their exact bytes. Fewer names
// than ZYL_HTTP_HEADER_COUNT would leave null pointers at the end of the array.
const char* const kHttpHeaderNames[ZYL_HTTP_HEADER_COUNT] = {
    "",
    ":method",
    ":scheme",
    ":authority",
    ":path",
    ":status",
    "connection",
    "content-length",
    "expect",
    "transfer-encoding",
    "cookie",
    "set-cookie",
    "host",
    "cache-control",
    "max-forwards",
    "pragma",
    "range",
    "te",
    "content-encoding",
    "content-type",
    "content-range",
    "trailer",
    "www-authenticate",
    "authorization",
    "proxy-authenticate",
    "proxy-authorization",
    "age",
    "expires",
    "date",
    "location",
    "retry-after",
    "vary",
    "warning",
    "upgrade",
    "keep-alive",
    "proxy-connection",
};

// The order must follow zyl_http_version. Index 0 doubles as the answer for a version out of
// range.
const char* const kHttpVersionNames[ZYL_HTTP_VERSION_COUNT] = {"Unknown", "HTTP/1.0", "HTTP/1.1",
                                                               "HTTP/2"};

// The tables keep pointers to the elements of these two arrays as their keys, so the contents must
// not change while the tables are in use.
zyl_byte_cursor http_method_cursors[ZYL_HTTP_METHOD_COUNT];
zyl_byte_cursor http_header_cursors[ZYL_HTTP_HEADER_COUNT];
// Static storage starts out zeroed, and FindHttpEnum relies on that: a null p_impl tells it that a
// table has not been built yet.
zyl_hash_table http_method_table;
zyl_hash_table http_header_table;            // ignoring case
zyl_hash_table http_lowercase_header_table;  // exact spelling

// Adapts the typed comparison to the untyped key pointers that the hash table hands over. It must
// be paired with a hash over the exact bytes.
bool CursorPtrEq(const void* a, const void* b) {
  return zyl_byte_cursor_eq(static_cast<const zyl_byte_cursor*>(a),
                            static_cast<const zyl_byte_cursor*>(b));
}

// Must be paired with the hash that ignores case. If "Host" and "host" hashed differently, a
// look-up could miss the entry without ever reaching this comparison.
bool CursorPtrEqIgnoreCase(const void* a, const void* b) {
  return zyl_byte_cursor_eq_ignore_case(static_cast<const zyl_byte_cursor*>(a),
                                        static_cast<const zyl_byte_cursor*>(b));
}

// Any failure here is a broken build of the library, never input: it stops the process.
void BuildHttpEnumTable(zyl_hash_table* table, zyl_allocator* allocator, zyl_hash_fn* hash,
                        zyl_hash_callback_eq_fn* equals, const zyl_byte_cursor* names,
                        int count) {
  // Sized for count - 1 entries because index 0 is left out, so the four method names need room
  // for three. The null argument is the key destructor.
  const int created =
      zyl_hash_table_init(table, allocator, static_cast<size_t>(count - 1), hash, equals, nullptr,
                          DestroyHttpEnumRecord);
  ZYL_FATAL_ASSERT(created == 0);
  // Starting at 1 keeps 0 free to mean "not found".
  for (int i = 1; i < count; ++i) {
    // An empty name would become a key that empty input could match, so it is refused here.
    ZYL_FATAL_ASSERT(names[i].len > 0);
    auto* record =
        static_cast<HttpEnumRecord*>(zyl_mem_calloc(allocator, 1, sizeof(HttpEnumRecord)));
    ZYL_FATAL_ASSERT(record != nullptr);
    record->allocator = allocator;
    record->enumerator = i;
    int was_created = 0;
    // The key is the address of the array element, not of a local copy, because the table goes on
    // using it after this function returns. The flag was_created tells a new key from one already
    // present: two names that are equal under this table's comparison would leave one enum value
    // unreachable, so the assertion below stops on them.
    const int put = zyl_hash_table_put(table, &names[i], record, &was_created);
    ZYL_FATAL_ASSERT(put == 0 && was_created);
  }
}

// Returns the stored index, or 0 both for an unknown name and for a table not yet built; callers
// cannot tell the two apart. The address of the by-value parameter serves as the key, which is
// enough because it is needed only during the find call.
int FindHttpEnum(const zyl_hash_table* table, zyl_byte_cursor name) {
  if (table->p_impl == nullptr) return 0;  // before start-up nothing is known
  zyl_hash_element* element = nullptr;
  zyl_hash_table_find(table, &name, &element);
  return element != nullptr ? static_cast<HttpEnumRecord*>(element->value)->enumerator : 0;
}

}  // namespace

extern "C" {

// The lengths are written by hand and leave out the terminating zero, so ":authority" has 10; a
// changed text needs a changed length. The cast drops const from a string literal, so nothing may
// write through these pointers. They are constant data and can be used before start-up.
const zyl_byte_cursor zyl_http_method_get = {3, (uint8_t*)"GET"};
const zyl_byte_cursor zyl_http_method_head = {4, (uint8_t*)"HEAD"};
// Having a cursor here does not imply having an enum value: POST, PUT, DELETE and OPTIONS are
// absent from kHttpMethodNames, so zyl_http_str_to_method() gives 0 for them.
const zyl_byte_cursor zyl_http_method_post = {4, (uint8_t*)"POST"};
const zyl_byte_cursor zyl_http_method_put = {3, (uint8_t*)"PUT"};
const zyl_byte_cursor zyl_http_method_delete = {6, (uint8_t*)"DELETE"};
const zyl_byte_cursor zyl_http_method_connect = {7, (uint8_t*)"CONNECT"};
const zyl_byte_cursor zyl_http_method_options = {7, (uint8_t*)"OPTIONS"};
const zyl_byte_cursor zyl_http_header_method = {7, (uint8_t*)":method"};
const zyl_byte_cursor zyl_http_header_scheme = {7, (uint8_t*)":scheme"};
const zyl_byte_cursor zyl_http_header_authority = {10, (uint8_t*)":authority"};
const zyl_byte_cursor zyl_http_header_path = {5, (uint8_t*)":path"};
const zyl_byte_cursor zyl_http_header_status = {7, (uint8_t*)":status"};
const zyl_byte_cursor zyl_http_scheme_http = {4, (uint8_t*)"http"};
const zyl_byte_cursor zyl_http_scheme_https = {5, (uint8_t*)"https"};

// Hands out the static list itself. The caller does not own it, and it can be read before
// start-up.
const zyl_error_info_list* zyl_http_error_info_list(void) { return &kHttpErrorList; }

// Calls are not counted: a second one returns at once, even with another allocator, and a single
// clean-up undoes them all. The allocator must stay usable until that clean-up, because the table
// records are released through it.
void zyl_http_library_init(zyl_allocator* allocator) {
  if (http_library_initialized) return;
  http_library_initialized = true;
  // The I/O and compression libraries come up before this library's own state and go down after
  // it, so they are there for as long as that state exists.
  zyl_io_library_init(allocator);
  zyl_compression_library_init(allocator);
  zyl_register_error_info(&kHttpErrorList);
  zyl_register_log_subject_info_list(&kHttpSubjectList);

  // The cursors must be filled before the table is built, since building checks their lengths and
  // hashes their bytes.
  for (int i = 0; i < ZYL_HTTP_METHOD_COUNT; ++i) {
    http_method_cursors[i] = HttpNameCursor(kHttpMethodNames[i]);
  }
  BuildHttpEnumTable(&http_method_table, allocator, zyl_hash_byte_cursor_ptr, CursorPtrEq,
                     http_method_cursors, ZYL_HTTP_METHOD_COUNT);
  for (int i = 0; i < ZYL_HTTP_HEADER_COUNT; ++i) {
    http_header_cursors[i] = HttpNameCursor(kHttpHeaderNames[i]);
  }
  // Both header tables use the same cursors as keys but own separate records. "Content-Length"
  // gives 7 from this table and 0 from the exact one, while "content-length" gives 7 from both.
  BuildHttpEnumTable(&http_header_table, allocator, zyl_hash_byte_cursor_ptr_ignore_case,
                     CursorPtrEqIgnoreCase, http_header_cursors, ZYL_HTTP_HEADER_COUNT);
  BuildHttpEnumTable(&http_lowercase_header_table, allocator, zyl_hash_byte_cursor_ptr,
                     CursorPtrEq, http_header_cursors, ZYL_HTTP_HEADER_COUNT);
  zyl_hpack_static_table_init(allocator);
}

// Clearing the flag lets a later zyl_http_library_init() build everything anew, possibly with
// another allocator.
void zyl_http_library_clean_up(void) {
  if (!http_library_initialized) return;
  http_library_initialized = false;
  // Must come before the steps below: a managed thread still running could look up a name or log
  // under a subject while it is being removed.
  zyl_thread_join_all_managed();
  zyl_unregister_error_info(&kHttpErrorList);
  zyl_unregister_log_subject_info_list(&kHttpSubjectList);
  // Releases the records through DestroyHttpEnumRecord. The cursors used as keys stay behind in
  // their static arrays.
  zyl_hash_table_clean_up(&http_method_table);
  zyl_hash_table_clean_up(&http_header_table);
  zyl_hash_table_clean_up(&http_lowercase_header_table);
  zyl_hpack_static_table_clean_up();
  zyl_compression_library_clean_up();
  zyl_io_library_clean_up();
}

// Logs before asserting, so that the message naming the required call is written before the
// process stops. Once the library is started, this returns with no effect.
void zyl_http_fatal_assert_library_initialized(void) {
  if (!http_library_initialized) {
    ZYL_LOGF_FATAL(ZYL_LS_HTTP_GENERAL,
                   "zyl_http_library_init() must be called before using any functionality in "
                   "zyl-c-http.");
    ZYL_FATAL_ASSERT(http_library_initialized);
  }
}

// Method names are compared with case, so "GET" gives 1 and "get" gives 0.
zyl_http_method zyl_http_str_to_method(zyl_byte_cursor cursor) {
  return static_cast<zyl_http_method>(FindHttpEnum(&http_method_table, cursor));
}

// Accepts any mix of upper and lower case, as HTTP/1.1 field names require.
zyl_http_header_name zyl_http_str_to_header_name(zyl_byte_cursor cursor) {
  return static_cast<zyl_http_header_name>(FindHttpEnum(&http_header_table, cursor));
}

// Does no case folding: the input must already be in lower case, as HTTP/2 demands of field names,
// and a single capital letter makes the result 0.
zyl_http_header_name zyl_http_lowercase_str_to_header_name(zyl_byte_cursor cursor) {
  return static_cast<zyl_http_header_name>(FindHttpEnum(&http_lowercase_header_table, cursor));
}

// The range check keeps a value cast from outside the enum, such as -1, from indexing beyond the
// array; it yields "Unknown" instead. The cursor points at a string literal, so there is nothing
// to release.
zyl_byte_cursor zyl_http_version_to_str(zyl_http_version version) {
  const int index = version >= 0 && version < ZYL_HTTP_VERSION_COUNT ? version : 0;
  return HttpNameCursor(kHttpVersionNames[index]);
}

}  // extern "C"
