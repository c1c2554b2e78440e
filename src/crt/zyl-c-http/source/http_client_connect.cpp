/*
 * Starts client connections and puts an HTTP handler on top of a channel. The public connect call
 * picks the proxy or the direct route; the direct route copies the caller's options into one heap
 * record and passes it to the socket bootstrap as user data. The setup callback builds the
 * connection from that record, and the shutdown callback reports the end and frees it. Once a
 * channel exists, a setup failure only shuts the channel down and leaves the reporting to the
 * shutdown callback. The system vtable pointer is process-wide state that the direct route reads.
 */
#include <zyl/http/connection.h>

#include <cstring>

#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/hash_table.h>
#include <zyl/common/logging.h>
#include <zyl/common/string.h>
#include <zyl/http/connection_monitor.h>
#include <zyl/http/http.h>
#include <zyl/http/proxy.h>
#include <zyl/io/channel_bootstrap.h>
#include <zyl/io/socket.h>
#include <zyl/io/tls_channel_handler.h>

#include "h1_connection.h"
#include "h2_connection.h"

// The client connect path: options checked in a fixed order before anything is allocated, a
// socket channel through the bootstrap, and in its setup the HTTP connection in the channel's
// last slot, its version from the TLS handler's ALPN result, the caller's ALPN map or prior
// knowledge. `on_setup` runs exactly once per accepted request.

namespace {

const zyl_http_connection_system_vtable kHttpDefaultSystemVtable = {zyl_client_bootstrap_new_socket_channel};
// Holds a usable table at all times, because the setter turns null back into the default; the
// connect path therefore calls through it without a check.
const zyl_http_connection_system_vtable* g_http_system_vtable = &kHttpDefaultSystemVtable;

constexpr size_t kHttpAlpnMapInitialSize = 5;


// Carries one connect request from the call to its callbacks. It sits at the start of a block that
// also holds the HTTP/2 settings array and the ALPN map, so releasing the record releases all
// three.
struct HttpClientBootstrap {
  zyl_allocator* alloc;
  bool is_using_tls;
  bool stream_manual_window_management;
  bool prior_knowledge_http2;
  size_t initial_window_size;
  zyl_http_connection_monitoring_options monitoring_options;
  void* user_data;
  // Doubles as a state flag: non-null means the caller has not been told the outcome yet. It is
  // cleared after success is reported.
  zyl_http_on_client_connection_setup_fn* on_connection_setup;
  zyl_http_on_client_connection_shutdown_fn* on_connection_shutdown;
  zyl_http_proxy_request_transform_fn* proxy_request_transform;
  uint64_t response_first_byte_timeout_ms;
  zyl_http1_connection_options http1_options;
  zyl_h2_connection_options http2_options;
  // Null when the caller gave no map. Otherwise it points into the record's own block, so only the
  // map's contents are cleaned up separately.
  zyl_hash_table* alpn_string_map;
  // Stays null until the handler is created, and is kept so that the shutdown callback can name
  // the connection to the caller.
  zyl_http_connection* connection;
};

// Returns the result of raising the error, so a failed check can log, raise and leave in one
// statement.
int HttpConnectInvalid(const char* text) {
  ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION, "static: %s", text);
  return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
}

// Must run once per record. The map is cleaned before the release because its table structure lies
// inside the block being released.
void HttpClientBootstrapDestroy(HttpClientBootstrap* record) {
  if (record->alpn_string_map != nullptr) {
    zyl_hash_table_clean_up(record->alpn_string_map);
  }
  zyl_mem_release(record->alloc, record);
}

// Ends in one of three ways: no channel, so it reports and frees at once; a channel but no working
// connection, so it shuts the channel down; or success, which it reports with error 0.
void HttpOnClientConnectionSetup(zyl_client_bootstrap*, int error_code, zyl_channel* channel, void* user_data) {
  auto* record = static_cast<HttpClientBootstrap*>(user_data);
  if (error_code != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION, "static: Client connection failed with error %d (%s).", error_code,
                   zyl_error_name(error_code));
    record->on_connection_setup(nullptr, error_code, record->user_data);
    // This branch frees the record itself, so the shutdown callback must not run for the same
    // request afterwards.
    HttpClientBootstrapDestroy(record);
    return;
  }
  ZYL_LOGF_TRACE(ZYL_LS_HTTP_CONNECTION, "static: %s", "Socket connected, creating client connection object.");
  // The false argument asks for the client side. The options are passed as pointers into the
  // record, which outlives this call.
  record->connection = zyl_http_connection_new_channel_handler(
      channel, false, record->is_using_tls, record->stream_manual_window_management, record->prior_knowledge_http2,
      record->initial_window_size, record->alpn_string_map, &record->http1_options, &record->http2_options,
      record->user_data);
  if (record->connection == nullptr) {
    const int error = zyl_last_error();
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION, "static: Failed to create the client connection object, error %d (%s).",
                   error, zyl_error_name(error));
    // Neither reports nor frees here. The setup callback is still set, so when the shutdown
    // callback runs it passes this error to the caller and then frees the record.
    zyl_channel_shutdown(channel, error);
    return;
  }
  // The record is zeroed at creation and filled only when the caller gave monitoring options, so
  // this check decides whether a monitor is installed.
  if (zyl_http_connection_monitoring_options_is_valid(&record->monitoring_options)) {
    zyl_statistics_handler* monitor = zyl_http_connection_monitor_new(record->alloc, &record->monitoring_options);
    if (monitor == nullptr || zyl_channel_set_statistics_handler(channel, monitor) != 0) {
      const int error = zyl_last_error();
      // A monitor that could not be attached still belongs to this function and has to be
      // destroyed here. The error is read first, since destroying could replace it.
      if (monitor != nullptr) {
        zyl_statistics_handler_destroy(monitor);
      }
      zyl_channel_shutdown(channel, error);
      return;
    }
  }
  // These fields are set before the caller learns of the connection, so the first request made
  // from the setup callback already sees them.
  record->connection->proxy_request_transform = record->proxy_request_transform;
  record->connection->client_data->response_first_byte_timeout_ms = record->response_first_byte_timeout_ms;
  const zyl_byte_cursor version = zyl_http_version_to_str(record->connection->http_version);
  ZYL_LOGF_INFO(ZYL_LS_HTTP_CONNECTION, "id=%p: %.*s client connection established.",
                static_cast<void*>(record->connection), static_cast<int>(version.len),
                reinterpret_cast<const char*>(version.ptr));
  record->on_connection_setup(record->connection, 0, record->user_data);
  // Marks the outcome as reported. If this stayed set, a later shutdown would be announced as a
  // failed setup instead of reaching the shutdown callback.
  record->on_connection_setup = nullptr;
}

// Last user of a record whose channel came up. It calls at most one callback: setup if the caller
// still waits for an outcome, otherwise shutdown if one was given.
void HttpOnClientConnectionShutdown(zyl_client_bootstrap*, int error_code, zyl_channel*, void* user_data) {
  auto* record = static_cast<HttpClientBootstrap*>(user_data);
  if (record->on_connection_setup != nullptr) {
    if (error_code == 0) {
      // A channel can close with error 0 before setup was reported. Passing that on would give the
      // caller a null connection together with a success code, so it is replaced.
      error_code = ZYL_ERROR_UNKNOWN;
    }
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION, "static: Client setup failed with error %d (%s).", error_code,
                   zyl_error_name(error_code));
    record->on_connection_setup(nullptr, error_code, record->user_data);
  } else if (record->on_connection_shutdown != nullptr) {
    ZYL_LOGF_INFO(ZYL_LS_HTTP_CONNECTION, "%p: Client shutdown completed with error %d (%s).",
                  static_cast<void*>(record->connection), error_code, zyl_error_name(error_code));
    record->on_connection_shutdown(record->connection, error_code, record->user_data);
  }
  HttpClientBootstrapDestroy(record);
}

// Context for the copying visitor. The flag carries a failure out of the iteration, whose own
// result the caller does not use.
struct HttpAlpnCopy {
  zyl_allocator* allocator;
  zyl_hash_table* dest;
  bool failed;
};

// Gives the destination its own copy of the key, because each map destroys its keys on clean-up
// and a shared key would be destroyed twice. The value is carried over as it is, since the maps
// have no value destructor.
int HttpCopyAlpnEntry(void* context, zyl_hash_element* element) {
  auto* copying = static_cast<HttpAlpnCopy*>(context);
  const auto* key = static_cast<const zyl_string*>(element->key);
  zyl_string* copy = zyl_string_new_from_string(copying->allocator, key);
  int was_created = 0;
  if (copy == nullptr || zyl_hash_table_put(copying->dest, copy, element->value, &was_created) != 0) {
    copying->failed = true;
    const int error = zyl_last_error();
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION, "Failed to copy ALPN map with error code %d (%s)", error,
                   zyl_error_name(error));
    // The put did not take the key, so the destination's clean-up will not reach this copy.
    zyl_string_destroy(copy);
    return ZYL_COMMON_HASH_TABLE_ITER_ERROR;
  }
  return ZYL_COMMON_HASH_TABLE_ITER_CONTINUE;
}

// Maps the protocol agreed in the TLS handshake to an HTTP version. With a caller's map, that map
// alone decides and the built-in names are not tried: if it lacks "h2", a negotiated "h2" gives
// the unknown version, which makes creating the connection fail.
enum zyl_http_version HttpVersionFromAlpn(zyl_channel* channel, zyl_channel_slot* tls_slot,
                                          const zyl_hash_table* alpn_map) {
  (void)channel;
  const zyl_byte_buf protocol = zyl_tls_handler_protocol(tls_slot->handler);
  // No protocol was negotiated, so HTTP/1.1 is taken. This comes before the map is consulted, so a
  // map cannot override it.
  if (protocol.len == 0) {
    return ZYL_HTTP_VERSION_1_1;
  }
  const zyl_byte_cursor name = zyl_byte_cursor_from_buf(&protocol);
  // A zeroed map, as the copy function makes from an empty source, has a null p_impl and counts as
  // no map.
  if (alpn_map != nullptr && alpn_map->p_impl != nullptr) {
    // Keys are runtime strings: look up with one built on the stack-sized copy.
    zyl_string* key = zyl_string_new_from_cursor(zyl_default_allocator(), &name);
    zyl_hash_element* found = nullptr;
    zyl_hash_table_find(alpn_map, key, &found);
    zyl_string_destroy(key);
    if (found != nullptr) {
      // The map stores the version number in the value pointer itself, so the pointer is converted
      // back to a number and never dereferenced.
      const auto version = static_cast<enum zyl_http_version>(reinterpret_cast<size_t>(found->value));
      const zyl_byte_cursor version_name = zyl_http_version_to_str(version);
      ZYL_LOGF_DEBUG(ZYL_LS_HTTP_CONNECTION, "static: Customized ALPN protocol %.*s used. %.*s client connection established.",
                     static_cast<int>(name.len), reinterpret_cast<const char*>(name.ptr),
                     static_cast<int>(version_name.len), reinterpret_cast<const char*>(version_name.ptr));
      return version;
    }
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION,
                   "static: Customized ALPN protocol %.*s used. However the it's not found in the ALPN map provided.",
                   static_cast<int>(name.len), reinterpret_cast<const char*>(name.ptr));
    return ZYL_HTTP_VERSION_UNKNOWN;
  }
  if (zyl_byte_cursor_eq_c_str(&name, "http/1.1")) {
    return ZYL_HTTP_VERSION_1_1;
  }
  if (zyl_byte_cursor_eq_c_str(&name, "h2")) {
    return ZYL_HTTP_VERSION_2;
  }
  ZYL_LOGF_WARN(ZYL_LS_HTTP_CONNECTION, "static: %s", "Unrecognized ALPN protocol. Assuming HTTP/1.1");
  ZYL_LOGF_DEBUG(ZYL_LS_HTTP_CONNECTION, "static: Unrecognized ALPN protocol %.*s", static_cast<int>(name.len),
                 reinterpret_cast<const char*>(name.ptr));
  return ZYL_HTTP_VERSION_1_1;
}

}  // namespace

// The map owns its string keys and destroys them on removal or clean-up. The null value destructor
// fits values that are plain numbers stored as pointers.
int zyl_http_alpn_map_init(zyl_allocator* allocator, zyl_hash_table* map) {
  if (zyl_hash_table_init(map, allocator, kHttpAlpnMapInitialSize, zyl_hash_string, zyl_hash_callback_string_eq,
                          zyl_hash_callback_string_destroy, nullptr) != 0) {
    const int error = zyl_last_error();
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION, "Failed to initialize ALPN map with error code %d (%s)", error,
                   zyl_error_name(error));
    return -1;
  }
  return 0;
}

// A null or uninitialised source is not an error: the destination is zeroed and the call succeeds.
// On failure the destination has already been cleaned up, so the caller must not clean it again.
int zyl_http_alpn_map_init_copy(zyl_allocator* allocator, zyl_hash_table* dest, zyl_hash_table* src) {
  if (src == nullptr || src->p_impl == nullptr) {
    std::memset(dest, 0, sizeof(*dest));
    return 0;
  }
  if (zyl_http_alpn_map_init(allocator, dest) != 0) {
    return -1;
  }
  HttpAlpnCopy copying = {allocator, dest, false};
  zyl_hash_table_foreach(src, HttpCopyAlpnEntry, &copying);
  if (copying.failed) {
    const int error = zyl_last_error();
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION, "Failed to copy ALPN map with error code %d (%s)", error,
                   zyl_error_name(error));
    // Destroys the keys copied before the failure along with the table, so a partly filled map is
    // never handed back.
    zyl_hash_table_clean_up(dest);
    return -1;
  }
  return 0;
}

// Stores the pointer, not a copy, so the table must stay alive while connects may use it. The
// write takes no lock, so it must not run at the same time as a connect. Null restores the
// default.
void zyl_http_connection_set_system_vtable(const zyl_http_connection_system_vtable* system_vtable) {
  g_http_system_vtable = system_vtable != nullptr ? system_vtable : &kHttpDefaultSystemVtable;
}

// Checks only what matters for choosing a route. Null options fall through every test here and are
// rejected by the internal function.
int zyl_http_client_connect(const zyl_http_client_connection_options* options) {
  zyl_http_fatal_assert_library_initialized();
  // Tested before the route is chosen, so the combination is refused for proxied connections as
  // well.
  if (options != nullptr && options->http2_prior_knowledge && options->tls_options != nullptr) {
    return HttpConnectInvalid("HTTP/2 prior knowledge only works with cleartext TCP.");
  }
  // Explicit proxy options are enough on their own; environment settings count only when their
  // type is set to enable.
  if (options != nullptr &&
      (options->proxy_options != nullptr ||
       (options->proxy_env_settings != nullptr &&
        options->proxy_env_settings->env_var_type == ZYL_HTTP_PROXY_ENV_VAR_ENABLE))) {
    return zyl_http_client_connect_via_proxy(options);
  }
  return zyl_http_client_connect_internal(options, nullptr);
}

// Start of the direct route, with an optional transform that is later placed on the connection. A
// non-zero return means the request was not accepted; after a zero return the outcome arrives
// through the setup callback.
int zyl_http_client_connect_internal(const zyl_http_client_connection_options* given,
                                     zyl_http_proxy_request_transform_fn* proxy_request_transform) {
  if (given == nullptr) {
    return HttpConnectInvalid("http connection options are null.");
  }
  const zyl_http1_connection_options no_http1_options = {};
  const zyl_h2_connection_options no_http2_options = {};
  // Works on a local copy so that missing pointers can be filled in without touching the caller's
  // structure.
  zyl_http_client_connection_options options = *given;
  if (options.http1_options == nullptr) {
    options.http1_options = &no_http1_options;
  }
  if (options.http2_options == nullptr) {
    options.http2_options = &no_http2_options;
  }
  if (options.self_size == 0) {
    return HttpConnectInvalid("Invalid connection options, self size not initialized");
  }
  if (options.allocator == nullptr) {
    return HttpConnectInvalid("Invalid connection options, no allocator supplied");
  }
  if (options.host.len == 0) {
    return HttpConnectInvalid("Invalid connection options, empty host name.");
  }
  if (options.socket_options == nullptr) {
    return HttpConnectInvalid("Invalid connection options, socket options are null.");
  }
  if (options.on_setup == nullptr) {
    return HttpConnectInvalid("Invalid connection options, setup callback is null");
  }
  // A count without an array would make the later copy read from null. A count of zero with a null
  // array is fine.
  if (options.http2_options->num_initial_settings > 0 && options.http2_options->initial_settings == nullptr) {
    return HttpConnectInvalid("Invalid connection options, h2 settings count is non-zero but settings array is null");
  }
  if (options.monitoring_options != nullptr &&
      !zyl_http_connection_monitoring_options_is_valid(options.monitoring_options)) {
    return HttpConnectInvalid("Invalid connection options, invalid monitoring options");
  }
  if (options.http2_prior_knowledge && options.tls_options != nullptr) {
    return HttpConnectInvalid("HTTP/2 prior knowledge only works with cleartext TCP.");
  }

  zyl_allocator* allocator = options.allocator;
  // The host arrives as a cursor with a length, while the log line and the bootstrap take a C
  // string, so a string is built that lives until the bootstrap call has returned.
  zyl_string* host_name = zyl_string_new_from_cursor(allocator, &options.host);
  HttpClientBootstrap* record = nullptr;
  zyl_http2_setting* settings = nullptr;
  zyl_hash_table* alpn_map = nullptr;
  const size_t num_settings = options.http2_options->num_initial_settings;
  // One allocation gives three pieces, and the returned pointer is the record's. With two settings
  // the middle piece is two zyl_http2_setting structures long; with none its size is zero.
  record = static_cast<HttpClientBootstrap*>(
      zyl_mem_acquire_many(allocator, 3, &record, sizeof(HttpClientBootstrap), &settings,
                           sizeof(zyl_http2_setting) * num_settings, &alpn_map, sizeof(zyl_hash_table)));
  // Zeroing leaves the map pointer and the connection null and the monitoring options empty until
  // they are set.
  std::memset(record, 0, sizeof(*record));
  record->alloc = allocator;
  record->is_using_tls = options.tls_options != nullptr;
  record->stream_manual_window_management = options.manual_window_management;
  record->prior_knowledge_http2 = options.http2_prior_knowledge;
  record->initial_window_size = options.initial_window_size;
  record->user_data = options.user_data;
  record->on_connection_setup = options.on_setup;
  record->on_connection_shutdown = options.on_shutdown;
  record->proxy_request_transform = proxy_request_transform;
  record->response_first_byte_timeout_ms = options.response_first_byte_timeout_ms;
  if (options.monitoring_options != nullptr) {
    record->monitoring_options = *options.monitoring_options;
  }
  record->http1_options = *options.http1_options;
  record->http2_options = *options.http2_options;
  if (num_settings > 0) {
    std::memcpy(settings, options.http2_options->initial_settings, sizeof(zyl_http2_setting) * num_settings);
  }
  // The structure copy above still points at the caller's array. This redirects it to the record's
  // own copy, because the connection is created later, when the caller's array may be gone.
  record->http2_options.initial_settings = settings;
  if (options.alpn_map != nullptr) {
    if (zyl_http_alpn_map_init_copy(allocator, alpn_map, options.alpn_map) != 0) {
      // The map pointer is not yet in the record and the failed copy has cleaned up after itself,
      // so a plain release of the block is enough.
      zyl_mem_release(allocator, record);
      zyl_string_destroy(host_name);
      return -1;
    }
    record->alpn_string_map = alpn_map;
  }
  ZYL_LOGF_TRACE(ZYL_LS_HTTP_CONNECTION, "static: attempting to initialize a new client channel to %s:%d",
                 reinterpret_cast<const char*>(host_name->bytes), static_cast<int>(options.port));

  zyl_socket_channel_bootstrap_options channel_options = {};
  channel_options.bootstrap = options.bootstrap;
  channel_options.host_name = reinterpret_cast<const char*>(host_name->bytes);
  channel_options.port = options.port;
  channel_options.socket_options = options.socket_options;
  channel_options.tls_options = options.tls_options;
  channel_options.setup_callback = HttpOnClientConnectionSetup;
  channel_options.shutdown_callback = HttpOnClientConnectionShutdown;
  // Manual window management needs the channel to hold back reads, so both follow the same option.
  channel_options.enable_read_back_pressure = options.manual_window_management;
  // From here on the callbacks find the request only through this pointer.
  channel_options.user_data = record;
  channel_options.requested_event_loop = options.pinned_event_loop;
  channel_options.host_resolution_override_config = options.host_resolution_settings;
  // If this succeeds, the record belongs to the callbacks and must not be touched here again. If
  // it fails, this function frees the record and the caller gets the error from the return value.
  if (g_http_system_vtable->new_socket_channel(&channel_options) != 0) {
    const int error = zyl_last_error();
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION,
                   "static: Failed to initiate socket channel for new client connection, error %d (%s).", error,
                   zyl_error_name(error));
    HttpClientBootstrapDestroy(record);
    zyl_string_destroy(host_name);
    return zyl_raise_error(error);
  }
  zyl_string_destroy(host_name);
  return 0;
}

// Adds a slot at the end of the channel, chooses the version, creates the matching connection and
// installs it as the slot's handler. Returns null with the error raised on failure, after removing
// the slot again. It serves both sides, with is_server picking the constructor.
zyl_http_connection* zyl_http_connection_new_channel_handler(
    zyl_channel* channel, bool is_server, bool is_using_tls, bool manual_window_management,
    bool prior_knowledge_http2, size_t initial_window_size, const zyl_hash_table* alpn_map,
    const zyl_http1_connection_options* http1_options, const zyl_h2_connection_options* http2_options,
    void* connection_user_data) {
  zyl_channel_slot* slot = zyl_channel_slot_new(channel);
  if (slot == nullptr) {
    const int error = zyl_last_error();
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION, "static: Failed to create slot in channel %p, error %d (%s).",
                   static_cast<void*>(channel), error, zyl_error_name(error));
    return nullptr;
  }
  // Declared ahead of the first goto, since C++ does not allow a jump past an initialised
  // variable. The inner block keeps the later ones out of the jump's way.
  zyl_http_connection* connection = nullptr;
  // Must come before the version is chosen: the left neighbour, where the TLS handler is looked
  // for, is known only once the slot is in the channel.
  if (zyl_channel_slot_insert_end(channel, slot) != 0) {
    const int error = zyl_last_error();
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION, "static: Failed to insert slot into channel %p, error %d (%s).",
                   static_cast<void*>(channel), error, zyl_error_name(error));
    goto failed;
  }
  {
    // Cleartext without prior knowledge keeps this value, as there is no handshake that could have
    // agreed on anything else.
    enum zyl_http_version version = ZYL_HTTP_VERSION_1_1;
    if (!is_using_tls) {
      if (prior_knowledge_http2) {
        ZYL_LOGF_TRACE(ZYL_LS_HTTP_CONNECTION, "%s", "Using prior knowledge to start HTTP/2 connection");
        version = ZYL_HTTP_VERSION_2;
      }
    } else {
      if (slot->adj_left == nullptr || slot->adj_left->handler == nullptr) {
        zyl_raise_error(ZYL_ERROR_INVALID_STATE);
        ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION, "static: Failed to find TLS handler in channel %p.",
                       static_cast<void*>(channel));
        goto failed;
      }
      version = HttpVersionFromAlpn(channel, slot->adj_left, alpn_map);
    }
    const zyl_byte_cursor version_name = zyl_http_version_to_str(version);
    // Only the HTTP/1.1 constructors take the initial window size; the HTTP/2 ones take the TLS
    // flag instead.
    if (version == ZYL_HTTP_VERSION_1_1) {
      connection = is_server ? zyl_h1_connection_new_server(zyl_default_allocator(), manual_window_management,
                                                            initial_window_size, http1_options)
                             : zyl_h1_connection_new_client(zyl_default_allocator(), manual_window_management,
                                                            initial_window_size, http1_options);
    } else if (version == ZYL_HTTP_VERSION_2) {
      connection = is_server ? zyl_h2_connection_new_server(zyl_default_allocator(), manual_window_management,
                                                            is_using_tls, http2_options)
                             : zyl_h2_connection_new_client(zyl_default_allocator(), manual_window_management,
                                                            is_using_tls, http2_options);
    } else {
      ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION, "static: Unsupported version %.*s", static_cast<int>(version_name.len),
                     reinterpret_cast<const char*>(version_name.ptr));
      zyl_raise_error(ZYL_ERROR_HTTP_UNSUPPORTED_PROTOCOL);
      goto failed;
    }
    if (connection == nullptr) {
      const int error = zyl_last_error();
      ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION, "static: Failed to create %.*s %s connection object, error %d (%s).",
                     static_cast<int>(version_name.len), reinterpret_cast<const char*>(version_name.ptr),
                     is_server ? "server" : "client", error, zyl_error_name(error));
      goto failed;
    }
  }
  // Set before the handler is installed, so code that runs on installation can already use it.
  connection->user_data = connection_user_data;
  if (zyl_channel_slot_set_handler(slot, &connection->channel_handler) != 0) {
    const int error = zyl_last_error();
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION, "static: Failed to set HTTP handler into slot on channel %p, error %d (%s).",
                   static_cast<void*>(channel), error, zyl_error_name(error));
    goto failed;
  }
  // Runs last, when slot and handler are linked, so the connection can rely on both.
  connection->vtable->on_channel_handler_installed(&connection->channel_handler, slot);
  return connection;

// Shared exit for failures after the slot was created. The error is saved because destroying and
// removing may change it, and it is raised again at the end.
failed : {
  const int error = zyl_last_error();
  // With no handler in the slot, nothing else knows the connection and it must be destroyed here.
  // Once the slot holds it, destroying it here as well would risk doing so twice.
  if (slot->handler == nullptr && connection != nullptr) {
    connection->channel_handler.vtable->destroy(&connection->channel_handler);
  }
  zyl_channel_slot_remove(slot);
  zyl_raise_error(error);
  return nullptr;
}
}
