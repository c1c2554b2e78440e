#include <zyl/http/http.h>
#include <zyl/io/io.h>

namespace {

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

const zyl_log_subject_info_list kHttpSubjectList = {
    kHttpSubjects, sizeof(kHttpSubjects) / sizeof(kHttpSubjects[0])};

// A plain flag: start-up and clean-up run on one thread.
bool http_library_initialized = false;

}  // namespace

extern "C" {

const zyl_error_info_list* zyl_http_error_info_list(void) { return &kHttpErrorList; }

void zyl_http_library_init(zyl_allocator* allocator) {
  if (http_library_initialized) return;
  http_library_initialized = true;
  zyl_io_library_init(allocator);
  zyl_register_error_info(&kHttpErrorList);
  zyl_register_log_subject_info_list(&kHttpSubjectList);
}

void zyl_http_library_clean_up(void) {
  if (!http_library_initialized) return;
  http_library_initialized = false;
  zyl_unregister_log_subject_info_list(&kHttpSubjectList);
  zyl_unregister_error_info(&kHttpErrorList);
  zyl_io_library_clean_up();
}

}  // extern "C"
