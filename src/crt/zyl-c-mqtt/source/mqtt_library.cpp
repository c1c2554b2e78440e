/*
 * Sets up and tears down the MQTT library, and checks single code points for MQTT5 strings.
 * Constant tables of error texts and log subjects are wrapped in list objects, whose addresses go
 * to the common registries at init and are withdrawn at clean-up. One flag makes repeated init or
 * clean-up calls do nothing. Init brings up the IO and HTTP libraries before registering the
 * tables; clean-up first joins the managed threads, then undoes those steps in reverse order of
 * dependency. The code point check uses none of this state apart from raising one of the
 * registered errors.
 */
#include <zyl/common/thread.h>
#include <zyl/http/http.h>
#include <zyl/io/io.h>
#include <zyl/mqtt/mqtt.h>

namespace {

// Puts the same library name on each row, so that an error's text can be traced to this library.
#define ZYL_DEFINE_MQTT_ERROR(code, message) ZYL_DEFINE_ERROR_INFO(code, message, "libzyl-c-mqtt")

// Pairs each error code with the text reported for it. The rows have static storage because the
// registered list points at them rather than holding them. A new error code needs a row here to
// get its text.
const zyl_error_info kMqttErrors[] = {
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT_INVALID_RESERVED_BITS,
                          "Bits the protocol reserves were set."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT_BUFFER_TOO_BIG,
                          "[MQTT-1.5.3] Encoded UTF-8 buffers may be no bigger than 65535 bytes."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT_INVALID_REMAINING_LENGTH,
                          "[MQTT-2.2.3] Encoded remaining length field is malformed."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT_UNSUPPORTED_PROTOCOL_NAME,
                          "[MQTT-3.1.2-1] Protocol name specified is unsupported."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT_UNSUPPORTED_PROTOCOL_LEVEL,
                          "[MQTT-3.1.2-2] Protocol level specified is unsupported."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT_INVALID_CREDENTIALS,
                          "[MQTT-3.1.2-21] Connect packet may not include password when no username is present."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT_INVALID_QOS,
                          "Both bits in a QoS field must not be set."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT_INVALID_PACKET_TYPE,
                          "Packet type in packet fixed header is invalid."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT_INVALID_TOPIC,
                          "Topic or filter is invalid."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT_TIMEOUT,
                          "Time limit between request and response has been exceeded."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT_PROTOCOL_ERROR,
                          "Protocol error occurred."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT_NOT_CONNECTED,
                          "The requested operation is invalid as the connection is not open."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT_ALREADY_CONNECTED,
                          "The requested operation is invalid as the connection is already open."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT_BUILT_WITHOUT_WEBSOCKETS,
                          "Library built without websocket support."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT_UNEXPECTED_HANGUP,
                          "The connection was closed unexpectedly."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT_CONNECTION_SHUTDOWN,
                          "MQTT operation interrupted by connection shutdown."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT_CONNECTION_DESTROYED,
                          "Connection has started destroying process, all uncompleted requests will fail."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT_CONNECTION_DISCONNECTING,
                          "Connection is disconnecting, it's not safe to do this operation until the connection finishes shutdown."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT_CANCELLED_FOR_CLEAN_SESSION,
                          "Old requests from the previous session are cancelled, and offline request will not be accept."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT_QUEUE_FULL,
                          "MQTT request queue is full."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT5_CLIENT_OPTIONS_VALIDATION,
                          "Invalid mqtt5 client options value."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT5_CONNECT_OPTIONS_VALIDATION,
                          "Invalid mqtt5 connect packet options value."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT5_DISCONNECT_OPTIONS_VALIDATION,
                          "Invalid mqtt5 disconnect packet options value."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT5_PUBLISH_OPTIONS_VALIDATION,
                          "Invalid mqtt5 publish packet options value."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT5_SUBSCRIBE_OPTIONS_VALIDATION,
                          "Invalid mqtt5 subscribe packet options value."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT5_UNSUBSCRIBE_OPTIONS_VALIDATION,
                          "Invalid mqtt5 unsubscribe packet options value."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT5_USER_PROPERTY_VALIDATION,
                          "Invalid mqtt5 user property value."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT5_PACKET_VALIDATION,
                          "General mqtt5 packet validation error."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT5_ENCODE_FAILURE,
                          "Error while encoding an outbound mqtt5 packet."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT5_DECODE_PROTOCOL_ERROR,
                          "Mqtt5 decoder received an invalid packet that broke mqtt5 protocol rules."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT5_CONNACK_CONNECTION_REFUSED,
                          "Remote endpoint rejected the CONNECT attempt by returning an unsuccessful CONNACK."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT5_CONNACK_TIMEOUT,
                          "Remote endpoint did not respond to a CONNECT request before timeout exceeded."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT5_PING_RESPONSE_TIMEOUT,
                          "Remote endpoint did not respond to a PINGREQ before timeout exceeded."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT5_USER_REQUESTED_STOP,
                          "Mqtt5 client connection interrupted by user request."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT5_DISCONNECT_RECEIVED,
                          "Mqtt5 client connection interrupted by server DISCONNECT."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT5_CLIENT_TERMINATED,
                          "Mqtt5 client terminated by termination request."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT5_OPERATION_FAILED_DUE_TO_OFFLINE_QUEUE_POLICY,
                          "Mqtt5 operation failed due to a disconnection event in conjunction with the client's offline queue retention policy."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT5_ENCODE_SIZE_UNSUPPORTED_PACKET_TYPE,
                          "Unsupported packet type for encode size calculation."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT5_OPERATION_PROCESSING_FAILURE,
                          "Error while processing mqtt5 operational state."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT5_INVALID_INBOUND_TOPIC_ALIAS,
                          "Incoming publish contained an invalid (too large or unknown) topic alias."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT5_INVALID_OUTBOUND_TOPIC_ALIAS,
                          "Outgoing publish contained an invalid (too large or unknown) topic alias."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT5_INVALID_UTF8_STRING,
                          "Outbound packet contains invalid utf-8 data in a field that must be utf-8"),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT_CONNECTION_RESET_FOR_ADAPTER_CONNECT,
                          "Mqtt connection interrupted because the underlying client connected through another route."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT_CONNECTION_RESUBSCRIBE_NO_TOPICS,
                          "Resubscribe was called when there were no subscriptions."),
    ZYL_DEFINE_MQTT_ERROR(ZYL_ERROR_MQTT_CONNECTION_SUBSCRIBE_FAILURE,
                          "Subscription failed for one of the topics requested."),
};

// The count is computed from the array, so adding or removing a row needs no change here. The list
// object itself must stay at a fixed address, since registering and unregistering both name it by
// pointer.
const zyl_error_info_list kMqttErrorList = {kMqttErrors,
                                            sizeof(kMqttErrors) / sizeof(kMqttErrors[0])};

// Each row gives a log subject its short name and a longer description. MQTT5 and the adapter have
// subjects of their own, so their output can be told from that of the older client.
const zyl_log_subject_info kMqttSubjects[] = {
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_MQTT_GENERAL, "mqtt", "Misc MQTT logging"),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_MQTT_CLIENT, "mqtt-client", "MQTT client and connections"),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_MQTT_TOPIC_TREE, "mqtt-topic-tree", "MQTT subscription tree"),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_MQTT5_GENERAL, "mqtt5-general", "Misc MQTT5 logging"),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_MQTT5_CLIENT, "mqtt5-client", "MQTT5 client and connections"),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_MQTT5_CANARY, "mqtt5-canary", "MQTT5 canary logging"),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_MQTT5_TO_MQTT3_ADAPTER, "mqtt5-to-mqtt3-adapter",
                                "MQTT5-To-MQTT3 adapter logging"),
};

// Built like the error list: a pointer to the static rows and a count that follows the array's
// size.
const zyl_log_subject_info_list kMqttSubjectList = {
    kMqttSubjects, sizeof(kMqttSubjects) / sizeof(kMqttSubjects[0])};

// True between a completed or running init and the next clean-up. It is a plain bool without a
// lock, so init and clean-up must not be called from several threads at once.
bool mqtt_library_initialized = false;

}  // namespace

extern "C" {

// Returns the same static list that init registers. The caller must not free it, and it can be
// read before init because it is a constant.
const zyl_error_info_list* zyl_mqtt_error_info_list(void) { return &kMqttErrorList; }

// The allocator is only handed on to the IO and HTTP libraries; the tables here need no
// allocation.
void zyl_mqtt_library_init(zyl_allocator* allocator) {
  // Calls are not counted. After two inits, a single clean-up takes the library down, and the
  // allocator given to the second init is ignored.
  if (mqtt_library_initialized) return;
  mqtt_library_initialized = true;
  // The libraries this one builds on come first, so they are ready before anything of MQTT is
  // registered.
  zyl_io_library_init(allocator);
  zyl_http_library_init(allocator);
  zyl_register_error_info(&kMqttErrorList);
  zyl_register_log_subject_info_list(&kMqttSubjectList);
}

// Undoes zyl_mqtt_library_init. After it returns, the flag is false again and a new init performs
// the full set-up.
void zyl_mqtt_library_clean_up(void) {
  // Without a preceding init there is nothing to undo, and this return keeps the lists from being
  // unregistered twice.
  if (!mqtt_library_initialized) return;
  mqtt_library_initialized = false;
  // Waits for managed threads before anything is withdrawn, since a thread still running could log
  // under these subjects or use the IO and HTTP libraries. The call can therefore block, and must
  // not be made from a managed thread, which would wait for itself.
  zyl_thread_join_all_managed();
  // The same list addresses as in init are passed, so the registries can find the entries to
  // remove.
  zyl_unregister_error_info(&kMqttErrorList);
  zyl_unregister_log_subject_info_list(&kMqttSubjectList);
  // HTTP goes before IO, the reverse of the order in init, because HTTP is built on IO.
  zyl_http_library_clean_up();
  zyl_io_library_clean_up();
}

// Checks one already decoded code point, not raw UTF-8 bytes. Returns 0 if it is acceptable, or -1
// with ZYL_ERROR_MQTT5_INVALID_UTF8_STRING raised.
int zyl_mqtt_validate_utf8_code_point(uint32_t code_point) {
  // Covers both control ranges, including the null character and DEL. The bounds are inclusive: 31
  // and 159 are rejected, while 32 (space) and 160 pass.
  const bool control = code_point < 32 || (code_point >= 127 && code_point <= 159);
  // Besides the block from 0xFDD0 to 0xFDEF, Unicode reserves the last two code points of each
  // plane. Masking with 0xFFFF drops the plane number, so 0xFFFE, 0x1FFFE and 0x10FFFF are all
  // caught without listing them, while 0x1FFFD passes.
  const bool non_character = (code_point >= 0xFDD0 && code_point <= 0xFDEF) ||
                             (code_point & 0xFFFF) == 0xFFFE || (code_point & 0xFFFF) == 0xFFFF;
  if (control || non_character) return zyl_raise_error(ZYL_ERROR_MQTT5_INVALID_UTF8_STRING);
  return 0;
}

}  // extern "C"
