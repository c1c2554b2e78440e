/*
 * Opens client connections to an origin through an HTTP proxy, by forwarding rewritten requests or
 * by a CONNECT tunnel. The entry points check the options, build a ProxyUserData record and
 * connect to the proxy with that record as user data; callbacks then drive the attempt. A tunnel
 * goes from setup to the CONNECT exchange, then optional TLS to the origin, then a second HTTP
 * handler on the same channel. The record holds the caller's callbacks and clears each as it is
 * used. Once a proxy connection exists, its shut-down callback frees the record.
 */
#include <zyl/http/proxy.h>

#include <zyl/common/allocator.h>
#include <zyl/common/environment.h>
#include <zyl/common/error.h>
#include <zyl/common/fatal_assert.h>
#include <zyl/common/hash_table.h>
#include <zyl/common/logging.h>
#include <zyl/common/string.h>
#include <zyl/common/uri.h>
#include <zyl/http/connection_manager.h>
#include <zyl/http/http.h>
#include <zyl/http/request_response.h>
#include <zyl/http/stream.h>
#include <zyl/io/channel.h>
#include <zyl/io/channel_bootstrap.h>
#include <zyl/io/host_resolver.h>
#include <zyl/io/socket.h>
#include <zyl/io/tls_channel_handler.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

// Connections through a proxy. One record per connect attempt follows it from the proxy
// connection's setup to its shut-down; a retry on a new connection continues with a clone that
// shares the negotiator, so a sequence keeps its place.

namespace {

// Progress of one attempt. ProxyOnShutdown tests only for kProxyEstablished: in that state a close
// is reported as a shut-down, in the others as a failed setup.
enum ProxyAttemptState : uint32_t {
  kProxyConnecting = 1,
  kProxyHttpConnect = 2,
  kProxyTlsNegotiation = 3,
  kProxyEstablished = 4,
  kProxyFailed = 5,
};

struct ProxyUserData {
  zyl_allocator* allocator;
  uint32_t state;
  // Cause of the attempt's failure, 0 while it goes well. ProxyOnShutdown prefers it to the error
  // the channel closed with.
  int error_code;
  // Stays -1 until the main header block of a CONNECT response has been read.
  int connect_status_code;
  // In a tunnel this is a reference the record must release. In forwarding it is the same
  // connection the caller receives, and the record does not release it.
  zyl_http_connection* proxy_connection;
  // The connection handed to the caller: the proxy connection itself when forwarding, a second
  // handler on the proxy's channel in a tunnel.
  zyl_http_connection* final_connection;
  zyl_http_message* connect_request;
  zyl_http_stream* connect_stream;
  // Shared by reference with a retry's clone, so what it learned from a 407 response carries over
  // to the next connection.
  zyl_http_proxy_negotiator* negotiator;
  zyl_string* origin_host;
  uint32_t origin_port;
  void* original_user_data;
  // Null for a plaintext origin. It is the record's own copy, which lets ProxyOnConnectComplete
  // put its own callback and user data into it.
  zyl_tls_connection_options* origin_tls_options;
  zyl_client_bootstrap* bootstrap;
  zyl_socket_options socket_options;
  bool manual_window_management;
  size_t initial_window_size;
  bool prior_knowledge_http2;
  zyl_http1_connection_options http1_options;
  zyl_h2_connection_options http2_options;
  // Owns the array that http2_options.initial_settings points into, so it must live as long as
  // those options.
  std::vector<zyl_http2_setting>* http2_settings;
  zyl_hash_table alpn_map;
  // Set to null before it is called, so the caller hears about setup at most once from this
  // record.
  zyl_http_on_client_connection_setup_fn* original_http_on_setup;
  zyl_http_on_client_connection_shutdown_fn* original_http_on_shutdown;
  zyl_http_proxy_config* proxy_config;
  zyl_event_loop* pinned_event_loop;
  // The settings below are held by value, so this flag tells whether the caller gave any.
  bool has_host_resolution_settings;
  zyl_host_resolution_config host_resolution_settings;
};

// Settles LEGACY by the origin: with TLS it needs a tunnel, since a forwarding proxy has to read
// and pass on the requests, and without TLS it forwards. Other types pass through unchanged.
zyl_http_proxy_connection_type ProxyResolvedType(zyl_http_proxy_connection_type type, bool origin_tls) {
  if (type == ZYL_HTTP_PROXY_CONNECTION_LEGACY) {
    return origin_tls ? ZYL_HTTP_PROXY_CONNECTION_TUNNEL : ZYL_HTTP_PROXY_CONNECTION_FORWARD;
  }
  return type;
}

// Null comes back both for a null source and for a failed copy, so callers test the source first
// to tell the two apart.
zyl_tls_connection_options* ProxyCopyTls(zyl_allocator* allocator, const zyl_tls_connection_options* from) {
  if (from == nullptr) {
    return nullptr;
  }
  auto* copy = static_cast<zyl_tls_connection_options*>(zyl_mem_calloc(allocator, 1, sizeof(zyl_tls_connection_options)));
  if (zyl_tls_connection_options_copy(copy, from) != 0) {
    zyl_mem_release(allocator, copy);
    return nullptr;
  }
  return copy;
}

void ProxyFreeTls(zyl_allocator* allocator, zyl_tls_connection_options* options) {
  if (options != nullptr) {
    zyl_tls_connection_options_clean_up(options);
    zyl_mem_release(allocator, options);
  }
}

// Frees a complete record or one whose building stopped halfway. The memory starts zeroed, so a
// member that was never set is null here.
void ProxyUserDataDestroy(ProxyUserData* data) {
  if (data == nullptr) {
    return;
  }
  if (data->alpn_map.p_impl != nullptr) {
    zyl_hash_table_clean_up(&data->alpn_map);
  }
  // Only a tunnel's record owns its proxy connection. The config is tested first because a record
  // can fail before it has one, and it must still be alive here for its type to be read.
  if (data->proxy_config != nullptr && data->proxy_config->connection_type == ZYL_HTTP_PROXY_CONNECTION_TUNNEL &&
      data->proxy_connection != nullptr) {
    zyl_http_connection_release(data->proxy_connection);
  }
  zyl_http_stream_release(data->connect_stream);
  zyl_http_message_release(data->connect_request);
  zyl_string_destroy(data->origin_host);
  zyl_http_proxy_config_destroy(data->proxy_config);
  ProxyFreeTls(data->allocator, data->origin_tls_options);
  zyl_http_proxy_negotiator_release(data->negotiator);
  zyl_client_bootstrap_release(data->bootstrap);
  delete data->http2_settings;
  zyl_mem_release(data->allocator, data);
}

// Logs the failure, frees what was built and keeps the error raised.
ProxyUserData* ProxyUserDataFailed(ProxyUserData* data) {
  // Read before logging and cleaning up, since either could replace the last error; it is raised
  // again at the end.
  const int error = zyl_last_error();
  ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION, "(STATIC) Proxy connection failed to create user data with error %d(%s)",
                 error, zyl_error_name(error));
  ProxyUserDataDestroy(data);
  zyl_raise_error(error);
  return nullptr;
}

// The copies every attempt keeps; the config and negotiator are added by the callers.
ProxyUserData* ProxyUserDataCopy(zyl_allocator* allocator, const zyl_byte_cursor& origin_host, uint32_t origin_port,
                                 const zyl_tls_connection_options* origin_tls, zyl_client_bootstrap* bootstrap,
                                 const zyl_socket_options* socket_options, bool manual_window, size_t window,
                                 bool prior_knowledge, const zyl_http1_connection_options* http1,
                                 const zyl_h2_connection_options* http2, zyl_hash_table* alpn_map,
                                 zyl_event_loop* pinned_loop, const zyl_host_resolution_config* resolution) {
  // Zeroed memory lets ProxyUserDataDestroy run on this record at any point from here on.
  auto* data = static_cast<ProxyUserData*>(zyl_mem_calloc(allocator, 1, sizeof(ProxyUserData)));
  data->allocator = allocator;
  data->state = kProxyConnecting;
  data->connect_status_code = -1;
  data->origin_host = zyl_string_new_from_cursor(allocator, &origin_host);
  data->origin_port = origin_port;
  data->bootstrap = zyl_client_bootstrap_acquire(bootstrap);
  if (socket_options != nullptr) {
    data->socket_options = *socket_options;
  }
  data->manual_window_management = manual_window;
  data->initial_window_size = window;
  data->prior_knowledge_http2 = prior_knowledge;
  if (http1 != nullptr) {
    data->http1_options = *http1;
  }
  // The settings array belongs to the caller, while the HTTP/2 options are used only after the
  // tunnel stands, so the entries are copied into a vector of the record.
  data->http2_settings = new std::vector<zyl_http2_setting>();
  if (http2 != nullptr) {
    data->http2_options = *http2;
    if (http2->num_initial_settings > 0 && http2->initial_settings != nullptr) {
      data->http2_settings->assign(http2->initial_settings, http2->initial_settings + http2->num_initial_settings);
    }
  }
  // Replaces the pointer copied from the caller's options with the record's own array, or null if
  // it is empty. The count follows the vector too: a null array given with a count of 3 ends as 0
  // settings.
  data->http2_options.initial_settings = data->http2_settings->empty() ? nullptr : data->http2_settings->data();
  data->http2_options.num_initial_settings = data->http2_settings->size();
  data->pinned_event_loop = pinned_loop;
  if (resolution != nullptr) {
    data->has_host_resolution_settings = true;
    data->host_resolution_settings = *resolution;
  }
  // The steps that can fail are checked together at the end, when the rest is filled in. A null
  // TLS result counts as a failure only if the origin has TLS options.
  if (data->origin_host == nullptr || (origin_tls != nullptr && (data->origin_tls_options = ProxyCopyTls(
                                                                     allocator, origin_tls)) == nullptr) ||
      zyl_http_alpn_map_init_copy(allocator, &data->alpn_map, alpn_map) != 0) {
    return ProxyUserDataFailed(data);
  }
  return data;
}

// Builds the record for a first attempt. A failure here is told by the null result and the raised
// error, and the caller's callbacks are not called.
ProxyUserData* ProxyUserDataNew(zyl_allocator* allocator, const zyl_http_client_connection_options* options) {
  ProxyUserData* data = ProxyUserDataCopy(
      allocator, options->host, options->port, options->tls_options, options->bootstrap, options->socket_options,
      options->manual_window_management, options->initial_window_size, options->http2_prior_knowledge,
      options->http1_options, options->http2_options, options->alpn_map, options->pinned_event_loop,
      options->host_resolution_settings);
  if (data == nullptr) {
    return nullptr;
  }
  data->original_user_data = options->user_data;
  data->original_http_on_setup = options->on_setup;
  data->original_http_on_shutdown = options->on_shutdown;
  // The config stores the settled type, so later tests of connection_type see TUNNEL or FORWARD
  // and not LEGACY.
  const zyl_http_proxy_connection_type type =
      ProxyResolvedType(options->proxy_options->connection_type, options->tls_options != nullptr);
  data->proxy_config = zyl_http_proxy_config_new(allocator, options->proxy_options, type);
  if (data->proxy_config != nullptr) {
    data->negotiator = zyl_http_proxy_strategy_create_negotiator(data->proxy_config->proxy_strategy, allocator);
  }
  if (data->proxy_config == nullptr || data->negotiator == nullptr) {
    return ProxyUserDataFailed(data);
  }
  return data;
}

// Builds the record for a retry on a new connection. It has its own copies or references, so the
// old record can be destroyed while the clone is still at work. Progress starts over: no stream,
// no error, status -1.
ProxyUserData* ProxyUserDataResetClone(ProxyUserData* old) {
  ProxyUserData* data = ProxyUserDataCopy(
      old->allocator, zyl_byte_cursor_from_string(old->origin_host), old->origin_port, old->origin_tls_options,
      old->bootstrap, &old->socket_options, old->manual_window_management, old->initial_window_size,
      old->prior_knowledge_http2, &old->http1_options, &old->http2_options,
      old->alpn_map.p_impl != nullptr ? &old->alpn_map : nullptr, old->pinned_event_loop,
      old->has_host_resolution_settings ? &old->host_resolution_settings : nullptr);
  if (data == nullptr) {
    return nullptr;
  }
  data->original_user_data = old->original_user_data;
  data->original_http_on_setup = old->original_http_on_setup;
  data->original_http_on_shutdown = old->original_http_on_shutdown;
  zyl_http_proxy_options borrowed;
  // The borrowed options point into the old config, and zyl_http_proxy_config_new makes its own
  // copies from them. Credentials travel inside the strategy, not as a user name and password.
  zyl_http_proxy_options_init_from_config(&borrowed, old->proxy_config);
  data->proxy_config = zyl_http_proxy_config_new(old->allocator, &borrowed, old->proxy_config->connection_type);
  if (data->proxy_config == nullptr) {
    ProxyUserDataDestroy(data);
    return nullptr;
  }
  // Takes a reference to the old negotiator and does not create a new one, because a multi-step
  // login would otherwise begin again at its first step.
  data->negotiator = zyl_http_proxy_negotiator_acquire(old->negotiator);
  return data;
}

// Does nothing once the callback has been used or handed to a clone, so an old record can still go
// through its failure path in silence.
void ProxyReportSetupFailure(ProxyUserData* data, int error) {
  if (data->original_http_on_setup != nullptr) {
    zyl_http_on_client_connection_setup_fn* on_setup = data->original_http_on_setup;
    data->original_http_on_setup = nullptr;
    on_setup(nullptr, error, data->original_user_data);
  }
}

// With a proxy connection the shut-down callback reports; without one, the failure reports here.
void ProxyFail(ProxyUserData* data) {
  // Makes ProxyOnShutdown take its failure branch when the channel has closed.
  data->state = kProxyFailed;
  if (data->proxy_connection != nullptr) {
    zyl_http_stream_release(data->connect_stream);
    data->connect_stream = nullptr;
    zyl_http_message_release(data->connect_request);
    data->connect_request = nullptr;
    zyl_http_connection* connection = data->proxy_connection;
    // Cleared because the reference is released below; otherwise ProxyOnShutdown would see the
    // same connection and release it a second time.
    data->proxy_connection = nullptr;
    // From here on the record is left to ProxyOnShutdown, which reports and frees it, so the
    // release below uses the local pointer and not the record.
    zyl_channel_shutdown(zyl_http_connection_get_channel(connection), data->error_code);
    zyl_http_connection_release(connection);
    return;
  }
  // A code of 0 with a null connection would look like success to the caller, hence the fallback.
  // No connection means no shut-down callback, so the record is freed here as well.
  ProxyReportSetupFailure(data, data->error_code != 0 ? data->error_code : ZYL_ERROR_UNKNOWN);
  ProxyUserDataDestroy(data);
}

// Last callback of a proxy connection, used by forwarding and tunnels alike. It makes the report
// that is still due and then frees the record, so nothing may use the record afterwards.
void ProxyOnShutdown(zyl_http_connection* connection, int error, void* user_data) {
  auto* data = static_cast<ProxyUserData*>(user_data);
  if (data->state == kProxyEstablished) {
    ZYL_LOGF_INFO(ZYL_LS_HTTP_CONNECTION, "(%p) Proxy connection (channel %p) shutting down.", static_cast<void*>(data),
                  static_cast<void*>(zyl_http_connection_get_channel(connection)));
    if (data->original_http_on_shutdown != nullptr) {
      zyl_http_on_client_connection_shutdown_fn* on_shutdown = data->original_http_on_shutdown;
      data->original_http_on_shutdown = nullptr;
      // Passes the connection the caller was given at setup, which in a tunnel is not the proxy
      // connection that this callback received.
      on_shutdown(data->final_connection, error, data->original_user_data);
    }
  } else {
    // The attempt's own cause (a refused CONNECT, say) over the close that followed it.
    if (data->error_code != 0) {
      // For example, a 403 answer to CONNECT stored ZYL_ERROR_HTTP_PROXY_CONNECT_FAILED, and that
      // is reported even if the channel then closed with 0.
      error = data->error_code;
    } else if (error == 0) {
      error = ZYL_ERROR_UNKNOWN;
    }
    ZYL_LOGF_WARN(ZYL_LS_HTTP_CONNECTION, "(%p) Error %d while connecting to \"%s\" via proxy.",
                  static_cast<void*>(data), error, zyl_string_c_str(data->origin_host));
    ProxyReportSetupFailure(data, error);
  }
  // The proxy connection of a tunnel goes with the channel; ours is released, not again here.
  if (data->proxy_connection == connection && data->proxy_config->connection_type == ZYL_HTTP_PROXY_CONNECTION_TUNNEL) {
    zyl_http_connection_release(connection);
  }
  // Keeps ProxyUserDataDestroy from releasing a tunnel's connection again.
  data->proxy_connection = nullptr;
  ProxyUserDataDestroy(data);
}

// --- forwarding ---

void ProxyForwardOnSetup(zyl_http_connection* connection, int error, void* user_data) {
  // On success the record lives on until ProxyOnShutdown; on failure it is destroyed below, after
  // the caller has been told.
  auto* data = static_cast<ProxyUserData*>(user_data);
  zyl_http_on_client_connection_setup_fn* on_setup = data->original_http_on_setup;
  data->original_http_on_setup = nullptr;
  if (error == 0) {
    // Filled in before the caller's callback runs, so that a close started from within it finds an
    // established record.
    data->proxy_connection = connection;
    data->final_connection = connection;
    data->state = kProxyEstablished;
  }
  on_setup(connection, error, data->original_user_data);
  if (error != 0) {
    ProxyUserDataDestroy(data);
  }
}

// Turns a request for the origin into one for a forwarding proxy, which needs the absolute URI to
// know where to send it. With "/a?b=1", the path "/a" and the query "b=1" are put behind the
// origin's host and port. A non-zero result means the request could not be rewritten.
int ProxyForwardTransform(zyl_http_message* request, void* user_data) {
  auto* data = static_cast<ProxyUserData*>(user_data);
  zyl_byte_cursor path = {};
  if (zyl_http_message_get_request_path(request, &path) != 0) {
    return -1;
  }
  zyl_uri parsed;
  if (zyl_uri_init_parse(&parsed, data->allocator, &path) != 0) {
    return -1;
  }
  zyl_uri_builder_options builder = {};
  builder.scheme = zyl_byte_cursor_from_c_str("http");
  builder.host_name = zyl_byte_cursor_from_string(data->origin_host);
  builder.port = static_cast<uint16_t>(data->origin_port);
  builder.path = parsed.path;
  builder.query_string = parsed.query_string;
  zyl_uri built;
  if (zyl_uri_init_from_builder_options(&built, data->allocator, &builder) != 0) {
    zyl_uri_clean_up(&parsed);
    return -1;
  }
  zyl_byte_cursor text = zyl_byte_cursor_from_buf(&built.uri_str);
  zyl_byte_cursor method = {};
  zyl_http_message_get_request_method(request, &method);
  // "OPTIONS *" asks about the server as a whole. In absolute form HTTP writes this as a URI with
  // no path, so the trailing slash is cut; with the slash it would ask about the resource "/".
  if (zyl_byte_cursor_eq_c_str_ignore_case(&method, "OPTIONS") && zyl_byte_cursor_eq_c_str_ignore_case(&path, "*") &&
      text.len > 0 && text.ptr[text.len - 1] == '/') {
    --text.len;
  }
  int result = zyl_http_message_set_request_path(request, text);
  zyl_uri_clean_up(&built);
  zyl_uri_clean_up(&parsed);
  // Runs after the rewrite, so the negotiator sees the request with its absolute target. The hook
  // is optional.
  if (result == 0 && data->negotiator->vtable->forward_request_transform != nullptr) {
    result = data->negotiator->vtable->forward_request_transform(data->negotiator, request);
  }
  return result;
}

int ProxyConnectForwarding(const zyl_http_client_connection_options* options) {
  ZYL_LOGF_INFO(ZYL_LS_HTTP_CONNECTION, "(STATIC) Connecting to \"%.*s\" via proxy \"%.*s\"",
                static_cast<int>(options->host.len), reinterpret_cast<const char*>(options->host.ptr),
                static_cast<int>(options->proxy_options->host.len),
                reinterpret_cast<const char*>(options->proxy_options->host.ptr));
  // Built from the untouched options, so the record keeps the caller's callbacks and user data
  // before the copy below replaces them.
  ProxyUserData* data = ProxyUserDataNew(options->allocator, options);
  if (data == nullptr) {
    return -1;
  }
  zyl_http_client_connection_options copy = *options;
  // The socket goes to the proxy, so host, port and TLS are the proxy's. Both proxy fields are
  // cleared so that this connection is not itself sent through a proxy.
  copy.host = options->proxy_options->host;
  copy.port = options->proxy_options->port;
  copy.tls_options = options->proxy_options->tls_options;
  copy.proxy_options = nullptr;
  copy.proxy_env_settings = nullptr;
  copy.http2_prior_knowledge = false;
  copy.user_data = data;
  copy.on_setup = ProxyForwardOnSetup;
  copy.on_shutdown = ProxyOnShutdown;
  if (zyl_http_client_connect_internal(&copy, ProxyForwardTransform) != 0) {
    // The attempt did not start, so the record is freed here. The error is saved first because the
    // clean-up could replace it.
    const int error = zyl_last_error();
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION, "(STATIC) Proxy http connection failed client connect with error %d(%s)",
                   error, zyl_error_name(error));
    ProxyUserDataDestroy(data);
    return zyl_raise_error(error);
  }
  return 0;
}

// --- tunnelling ---

int ProxyMakeConnectRequest(ProxyUserData* data);

// Puts an HTTP handler for the origin on the channel that the proxy connection already uses. It
// takes the caller's window, ALPN and protocol settings from the record, which ProxyTunnel does
// not pass to the proxy connection in full. On null the error stays raised for ProxyEstablish to
// read.
zyl_http_connection* ProxyCreateFinalConnection(ProxyUserData* data) {
  zyl_http_connection* connection = zyl_http_connection_new_channel_handler(
      zyl_http_connection_get_channel(data->proxy_connection), false, data->origin_tls_options != nullptr,
      data->manual_window_management, data->prior_knowledge_http2, data->initial_window_size,
      data->alpn_map.p_impl != nullptr ? &data->alpn_map : nullptr, &data->http1_options, &data->http2_options,
      data->original_user_data);
  if (connection == nullptr) {
    const int error = zyl_last_error();
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION, "static: Failed to create the client connection object, error %d (%s).",
                   error, zyl_error_name(error));
    return nullptr;
  }
  const zyl_byte_cursor version = zyl_http_version_to_str(zyl_http_connection_get_version(connection));
  ZYL_LOGF_INFO(ZYL_LS_HTTP_CONNECTION, "id=%p: %.*s client connection established.", static_cast<void*>(connection),
                static_cast<int>(version.len), reinterpret_cast<const char*>(version.ptr));
  data->final_connection = connection;
  return connection;
}

// Last step of a tunnel, reached straight after CONNECT for a plaintext origin or after the TLS
// handshake otherwise.
void ProxyEstablish(ProxyUserData* data) {
  if (ProxyCreateFinalConnection(data) == nullptr) {
    data->error_code = zyl_last_error();
    ProxyFail(data);
    return;
  }
  // Set before the callback, so that a later close is reported as a shut-down and not as a failed
  // setup.
  data->state = kProxyEstablished;
  zyl_http_on_client_connection_setup_fn* on_setup = data->original_http_on_setup;
  data->original_http_on_setup = nullptr;
  on_setup(data->final_connection, 0, data->original_user_data);
}

// Receives the result of the handshake with the origin, which runs inside the tunnel. A failure
// closes the proxy connection too, since the tunnel is of no further use.
void ProxyOnOriginTls(zyl_channel_handler*, zyl_channel_slot*, int error, void* user_data) {
  auto* data = static_cast<ProxyUserData*>(user_data);
  if (error != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION, "(%p) Proxy connection failed origin server TLS negotiation with error %d(%s)",
                   static_cast<void*>(data), error, zyl_error_name(error));
    data->error_code = error;
    ProxyFail(data);
    return;
  }
  ProxyEstablish(data);
}

// Hands the headers to the negotiator, which may need a challenge from them to choose its next
// step. Returning 0 lets the response go on whatever the negotiator made of it.
int ProxyOnConnectHeaders(zyl_http_stream*, zyl_http_header_block block, const zyl_http_header* headers, size_t count,
                          void* user_data) {
  auto* data = static_cast<ProxyUserData*>(user_data);
  if (data->negotiator->vtable->on_incoming_headers != nullptr) {
    data->negotiator->vtable->on_incoming_headers(data->negotiator, block, headers, count);
  }
  return 0;
}

int ProxyOnConnectHeaderBlockDone(zyl_http_stream* stream, zyl_http_header_block block, void* user_data) {
  auto* data = static_cast<ProxyUserData*>(user_data);
  // Informational and trailing blocks do not carry the final status, so they are passed over.
  if (block != ZYL_HTTP_HEADER_BLOCK_MAIN) {
    return 0;
  }
  zyl_http_stream_get_incoming_response_status(stream, &data->connect_status_code);
  // Only 200 opens the tunnel. The error is just noted here, even for a 407; the decision to retry
  // waits for ProxyOnConnectComplete, when the body has been read too.
  if (data->connect_status_code != 200) {
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION, "(%p) Proxy CONNECT request failed with status code %d",
                   static_cast<void*>(data), data->connect_status_code);
    data->error_code = ZYL_ERROR_HTTP_PROXY_CONNECT_FAILED;
  }
  if (data->negotiator->vtable->on_status != nullptr) {
    data->negotiator->vtable->on_status(data->negotiator, data->connect_status_code);
  }
  return 0;
}

int ProxyOnConnectBody(zyl_http_stream* stream, const zyl_byte_cursor* body, void* user_data) {
  auto* data = static_cast<ProxyUserData*>(user_data);
  if (data->negotiator->vtable->on_incoming_body != nullptr) {
    data->negotiator->vtable->on_incoming_body(data->negotiator, body);
  }
  // Gives back the window the body used up. With manual window management a long refusal body
  // would otherwise stall, and the stream would not complete.
  zyl_http_stream_update_window(stream, body->len);
  return 0;
}

int ProxyTunnel(ProxyUserData* data);

// Decides what follows a finished CONNECT: go on to the origin, try again, or fail. A refused
// request can complete with error 0, so the error noted from the status is tested as well. With a
// 407 the negotiator chooses between a new connection, this connection and giving up.
void ProxyOnConnectComplete(zyl_http_stream* stream, int error, void* user_data) {
  auto* data = static_cast<ProxyUserData*>(user_data);
  ZYL_FATAL_ASSERT_TEXT(stream == data->connect_stream, "stream == context->connect_stream");
  if (data->error_code != 0 || error != 0) {
    data->error_code = ZYL_ERROR_HTTP_PROXY_CONNECT_FAILED;
    if (data->connect_status_code == 407) {
      const zyl_proxy_negotiation_retry_directive directive =
          zyl_http_proxy_negotiator_get_retry_directive(data->negotiator);
      if (directive == ZYL_PROXY_NEGOTIATION_RETRY_NEW_CONNECTION) {
        ProxyUserData* clone = ProxyUserDataResetClone(data);
        if (clone != nullptr && ProxyTunnel(clone) == 0) {
          // The clone now holds the caller's callbacks. Clearing them here keeps the old
          // connection's close from being reported as the result while the retry is still running.
          data->original_http_on_setup = nullptr;
          data->original_http_on_shutdown = nullptr;
          data->error_code = ZYL_ERROR_HTTP_PROXY_CONNECT_FAILED_RETRYABLE;
        }
      } else if (directive == ZYL_PROXY_NEGOTIATION_RETRY_CURRENT_CONNECTION) {
        // The same record is used again, so the refusal must be wiped; a leftover error would make
        // even a 200 count as a failure.
        data->error_code = 0;
        data->connect_status_code = -1;
        if (ProxyMakeConnectRequest(data) == 0) {
          // The next CONNECT is under way or its failure has been handled, so this call must not
          // go on to ProxyFail.
          return;
        }
        data->error_code = ZYL_ERROR_HTTP_PROXY_CONNECT_FAILED;
      }
    }
    ProxyFail(data);
    return;
  }
  ZYL_LOGF_INFO(ZYL_LS_HTTP_CONNECTION, "(%p) Proxy connection made successful CONNECT request to \"%s\" via proxy",
                static_cast<void*>(data), zyl_string_c_str(data->origin_host));
  // The CONNECT exchange is over. Clearing the pointers after the releases keeps ProxyFail and
  // ProxyUserDataDestroy from releasing them twice.
  zyl_http_stream_release(data->connect_stream);
  data->connect_stream = nullptr;
  zyl_http_message_release(data->connect_request);
  data->connect_request = nullptr;
  if (data->origin_tls_options == nullptr) {
    ProxyEstablish(data);
    return;
  }
  ZYL_LOGF_INFO(ZYL_LS_HTTP_CONNECTION, "(%p) Beginning TLS negotiation through proxy", static_cast<void*>(data));
  // Set on the record's own copy, so the caller's TLS options stay as they were.
  data->origin_tls_options->on_negotiation_result = ProxyOnOriginTls;
  data->origin_tls_options->user_data = data;
  data->state = kProxyTlsNegotiation;
  // Success only means that the handshake has been started; its result arrives in
  // ProxyOnOriginTls. A failure to start is handled here.
  if (zyl_channel_setup_client_tls(data->proxy_connection->channel_slot, data->origin_tls_options) != 0) {
    const int failure = zyl_last_error();
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION, "(%p) Proxy connection failed to start TLS negotiation with error %d(%s)",
                   static_cast<void*>(data), failure, zyl_error_name(failure));
    data->error_code = failure;
    ProxyFail(data);
  }
}

// The negotiator could not prepare the request, so no CONNECT is sent and the attempt ends with
// its error.
void ProxyOnTransformFailed(zyl_http_message*, int error, void* user_data) {
  auto* data = static_cast<ProxyUserData*>(user_data);
  ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION,
                 "(%p) Tunneling proxy connection failed to create request stream for CONNECT request with error %d(%s)",
                 static_cast<void*>(data), error, zyl_error_name(error));
  data->error_code = error;
  ProxyFail(data);
}

// Sends the CONNECT once the negotiator has finished with it. On a retry over the same connection,
// the stream of the refused request is still held and is released first.
void ProxyOnTransformSucceeded(zyl_http_message* request, void* user_data) {
  auto* data = static_cast<ProxyUserData*>(user_data);
  zyl_http_stream_release(data->connect_stream);
  data->connect_stream = nullptr;
  zyl_http_make_request_options options = {};
  options.self_size = sizeof(options);
  options.request = request;
  options.user_data = data;
  options.on_response_headers = ProxyOnConnectHeaders;
  options.on_response_header_block_done = ProxyOnConnectHeaderBlockDone;
  options.on_response_body = ProxyOnConnectBody;
  options.on_complete = ProxyOnConnectComplete;
  data->connect_stream = zyl_http_connection_make_request(data->proxy_connection, &options);
  // The stream sends nothing until it is activated, so both steps must succeed. If activation
  // fails, ProxyFail releases the stream.
  if (data->connect_stream == nullptr || zyl_http_stream_activate(data->connect_stream) != 0) {
    // Keeps a cause that was recorded earlier, and otherwise makes sure that the stored error is
    // not 0.
    if (data->error_code == 0) {
      data->error_code = zyl_last_error() != 0 ? zyl_last_error() : ZYL_ERROR_UNKNOWN;
    }
    ProxyFail(data);
  }
}

// Serves the first CONNECT and a retry on the same connection. A non-zero result leaves the
// failure to the caller. With 0 the request has gone to the negotiator, and its two callbacks
// carry the attempt on or end it.
int ProxyMakeConnectRequest(ProxyUserData* data) {
  zyl_http_message_release(data->connect_request);
  data->connect_request = nullptr;
  // CONNECT is built here with HTTP/1.1 headers such as Host and Proxy-Connection, so a proxy
  // connection that speaks another version is refused.
  if (zyl_http_connection_get_version(data->proxy_connection) != ZYL_HTTP_VERSION_1_1) {
    return zyl_raise_error(ZYL_ERROR_HTTP_UNSUPPORTED_PROTOCOL);
  }
  char authority[300];
  // CONNECT names a host and port, not a path: "example.com" with port 443 gives
  // "example.com:443", used as both the target and the Host header.
  std::snprintf(authority, sizeof(authority), "%s:%u", zyl_string_c_str(data->origin_host),
                static_cast<unsigned>(data->origin_port));
  const zyl_byte_cursor target = zyl_byte_cursor_from_c_str(authority);
  zyl_http_message* request = zyl_http_message_new_request(data->allocator);
  if (request == nullptr || zyl_http_message_set_request_method(request, zyl_byte_cursor_from_c_str("CONNECT")) != 0 ||
      zyl_http_message_set_request_path(request, target) != 0 ||
      zyl_http_message_add_header(request, {zyl_byte_cursor_from_c_str("Host"), target,
                                            ZYL_HTTP_HEADER_COMPRESSION_DEFAULT}) != 0 ||
      zyl_http_message_add_header(request, {zyl_byte_cursor_from_c_str("Proxy-Connection"),
                                            zyl_byte_cursor_from_c_str("Keep-Alive"),
                                            ZYL_HTTP_HEADER_COMPRESSION_DEFAULT}) != 0) {
    const int error = zyl_last_error();
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION, "(%p) TLS proxy connection failed to build CONNECT request with error %d(%s)",
                   static_cast<void*>(data), error, zyl_error_name(error));
    zyl_http_message_release(request);
    return zyl_raise_error(error);
  }
  // Stored before the transform is called, because a callback may run before that call returns,
  // and ProxyFail must then find the request to release it.
  data->connect_request = request;
  data->negotiator->vtable->connect_request_transform(data->negotiator, request, ProxyOnTransformFailed,
                                                      ProxyOnTransformSucceeded, data);
  return 0;
}

void ProxyTunnelOnSetup(zyl_http_connection* connection, int error, void* user_data) {
  auto* data = static_cast<ProxyUserData*>(user_data);
  // On a failed connect proxy_connection is still null, so ProxyFail reports this error at once
  // and frees the record.
  data->error_code = error;
  if (error == 0) {
    ZYL_LOGF_INFO(ZYL_LS_HTTP_CONNECTION, "(%p) Making CONNECT request to proxy", static_cast<void*>(data));
    data->proxy_connection = connection;
    data->state = kProxyHttpConnect;
    if (ProxyMakeConnectRequest(data) == 0) {
      return;
    }
    // ProxyMakeConnectRequest does not report its own failures, so the error is picked up here,
    // with a fallback that keeps it from being 0.
    data->error_code = zyl_last_error() != 0 ? zyl_last_error() : ZYL_ERROR_UNKNOWN;
  }
  ProxyFail(data);
}

// Starts the connection to the proxy for a first attempt or for a clone. Host and TLS come from
// the record's config, which outlives the caller's options. The proxy fields stay null, so this is
// a direct connection.
int ProxyTunnel(ProxyUserData* data) {
  zyl_http_client_connection_options options = {};
  options.self_size = sizeof(options);
  options.allocator = data->allocator;
  options.bootstrap = data->bootstrap;
  options.host = zyl_byte_cursor_from_buf(&data->proxy_config->host);
  options.port = data->proxy_config->port;
  options.tls_options = data->proxy_config->tls_options;
  options.socket_options = &data->socket_options;
  options.manual_window_management = data->manual_window_management;
  options.initial_window_size = data->initial_window_size;
  options.pinned_event_loop = data->pinned_event_loop;
  options.host_resolution_settings = data->has_host_resolution_settings ? &data->host_resolution_settings : nullptr;
  options.user_data = data;
  options.on_setup = ProxyTunnelOnSetup;
  options.on_shutdown = ProxyOnShutdown;
  if (zyl_http_client_connect(&options) != 0) {
    const int error = zyl_last_error();
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION, "(STATIC) Proxy tunnel connection failed client connect with error %d(%s)",
                   error, zyl_error_name(error));
    return zyl_raise_error(error);
  }
  return 0;
}

int ProxyConnectTunnelling(const zyl_http_client_connection_options* options) {
  ZYL_LOGF_INFO(ZYL_LS_HTTP_CONNECTION, "(STATIC) Connecting to \"%.*s\" through a tunnel via proxy \"%.*s\"",
                static_cast<int>(options->host.len), reinterpret_cast<const char*>(options->host.ptr),
                static_cast<int>(options->proxy_options->host.len),
                reinterpret_cast<const char*>(options->proxy_options->host.ptr));
  ProxyUserData* data = ProxyUserDataNew(options->allocator, options);
  if (data == nullptr) {
    return -1;
  }
  // Once the start succeeds the callbacks own the record; it is destroyed here only if the start
  // fails.
  if (ProxyTunnel(data) != 0) {
    const int error = zyl_last_error();
    ProxyUserDataDestroy(data);
    return zyl_raise_error(error);
  }
  return 0;
}

// --- environment ---

bool ProxyTruthy(const zyl_string* value) {
  if (value == nullptr) {
    return false;
  }
  const zyl_byte_cursor text = zyl_byte_cursor_from_string(value);
  return zyl_byte_cursor_eq_c_str(&text, "1") || zyl_byte_cursor_eq_c_str_ignore_case(&text, "true");
}

// Returns a string the caller must destroy, or null. A variable set to an empty string counts as
// unset, so an empty https_proxy lets the search go on to HTTPS_PROXY.
zyl_string* ProxyEnvironmentValue(zyl_allocator* allocator, const char* name) {
  zyl_string* variable = zyl_string_new_from_c_str(allocator, name);
  zyl_string* value = nullptr;
  zyl_get_environment_value(allocator, variable, &value);
  zyl_string_destroy(variable);
  if (value != nullptr && value->len == 0) {
    zyl_string_destroy(value);
    value = nullptr;
  }
  return value;
}

}  // namespace

// Makes a config that holds its own host and TLS copies and its own strategy reference, so the
// options may go away afterwards. The type comes from the parameter, not from the options, and
// callers settle LEGACY first: without a strategy or basic authentication, LEGACY gets no strategy
// below and the result is null.
zyl_http_proxy_config* zyl_http_proxy_config_new(zyl_allocator* allocator, const zyl_http_proxy_options* options,
                                                  zyl_http_proxy_connection_type connection_type) {
  auto* config = static_cast<zyl_http_proxy_config*>(zyl_mem_calloc(allocator, 1, sizeof(zyl_http_proxy_config)));
  config->allocator = allocator;
  config->connection_type = connection_type;
  config->port = options->port;
  if (zyl_byte_buf_init_copy_from_cursor(&config->host, allocator, options->host) != 0) {
    zyl_mem_release(allocator, config);
    return nullptr;
  }
  if (options->tls_options != nullptr && (config->tls_options = ProxyCopyTls(allocator, options->tls_options)) == nullptr) {
    zyl_http_proxy_config_destroy(config);
    return nullptr;
  }
  // A strategy given by the caller wins over auth_type, and the user name and password are then
  // not read.
  if (options->proxy_strategy != nullptr) {
    config->proxy_strategy = zyl_http_proxy_strategy_acquire(options->proxy_strategy);
  } else if (options->auth_type == ZYL_HTTP_PROXY_AUTH_BASIC) {
    if (options->tls_options == nullptr) {
      ZYL_LOGF_WARN(ZYL_LS_HTTP_CONNECTION, "(STATIC) Basic credentials for proxy \"%.*s\" travel without TLS.",
                    static_cast<int>(options->host.len), reinterpret_cast<const char*>(options->host.ptr));
    }
    const zyl_http_proxy_strategy_basic_auth_options basic = {connection_type, options->auth_username,
                                                              options->auth_password};
    config->proxy_strategy = zyl_http_proxy_strategy_new_basic_authentication(allocator, &basic);
  } else if (connection_type == ZYL_HTTP_PROXY_CONNECTION_FORWARD) {
    config->proxy_strategy = zyl_http_proxy_strategy_new_forward_no_auth(allocator);
  } else if (connection_type == ZYL_HTTP_PROXY_CONNECTION_TUNNEL) {
    config->proxy_strategy = zyl_http_proxy_strategy_new_tunnel_no_auth(allocator);
  }
  if (config->proxy_strategy == nullptr) {
    zyl_http_proxy_config_destroy(config);
    return nullptr;
  }
  return config;
}

zyl_http_proxy_config* zyl_http_proxy_config_new_from_manager_options(zyl_allocator* allocator,
                                                                     const zyl_http_connection_manager_options* options) {
  const zyl_http_proxy_options* proxy = options->proxy_options;
  zyl_http_proxy_connection_type type = proxy->connection_type;
  // Same rule as in ProxyResolvedType: TLS to the origin means a tunnel, and no TLS means
  // forwarding.
  if (type == ZYL_HTTP_PROXY_CONNECTION_LEGACY) {
    type = options->tls_options != nullptr ? ZYL_HTTP_PROXY_CONNECTION_TUNNEL : ZYL_HTTP_PROXY_CONNECTION_FORWARD;
  }
  return zyl_http_proxy_config_new(allocator, proxy, type);
}

// Fills the options with views into the config and takes no references, so they are valid only
// while the config lives. The authentication fields stay cleared because the strategy already
// stands for them.
void zyl_http_proxy_options_init_from_config(zyl_http_proxy_options* options, const zyl_http_proxy_config* config) {
  ZYL_FATAL_ASSERT_TEXT(options != nullptr && config != nullptr, "options && config");
  *options = {};
  options->connection_type = config->connection_type;
  options->host = zyl_byte_cursor_from_buf(&config->host);
  options->port = config->port;
  options->tls_options = config->tls_options;
  options->proxy_strategy = config->proxy_strategy;
}

// Also clears up after zyl_http_proxy_config_new when it fails partway, with TLS options or
// strategy still null.
void zyl_http_proxy_config_destroy(zyl_http_proxy_config* config) {
  if (config == nullptr) {
    return;
  }
  zyl_byte_buf_clean_up(&config->host);
  ProxyFreeTls(config->allocator, config->tls_options);
  zyl_http_proxy_strategy_release(config->proxy_strategy);
  zyl_mem_release(config->allocator, config);
}

int zyl_http_client_connect_via_proxy_options(const zyl_http_client_connection_options* options) {
  if (options == nullptr || options->proxy_options == nullptr) {
    return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
  const zyl_http_proxy_options* proxy = options->proxy_options;
  // Forwarding rewrites each request to an "http" URI that the proxy reads, which cannot be
  // combined with TLS to the origin.
  if (proxy->connection_type == ZYL_HTTP_PROXY_CONNECTION_FORWARD && options->tls_options != nullptr) {
    return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
  }
  // A strategy is made for one connection type. The comparison uses the type as given, before
  // LEGACY is settled; the environment path settles it earlier, so its own strategy matches.
  if (proxy->proxy_strategy != nullptr && proxy->proxy_strategy->proxy_connection_type != proxy->connection_type) {
    return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
  }
  switch (proxy->connection_type) {
    case ZYL_HTTP_PROXY_CONNECTION_TUNNEL:
      return ProxyConnectTunnelling(options);
    case ZYL_HTTP_PROXY_CONNECTION_FORWARD:
      return ProxyConnectForwarding(options);
    case ZYL_HTTP_PROXY_CONNECTION_LEGACY:
      return options->tls_options != nullptr ? ProxyConnectTunnelling(options) : ProxyConnectForwarding(options);
  }
  // Reached only with a value outside the three types above.
  return zyl_raise_error(ZYL_ERROR_UNIMPLEMENTED);
}

// Finds a proxy in the environment, turns it into proxy options that live only for this call, and
// passes them to the same entry point as explicit options. TLS to the origin chooses the variable,
// while the scheme of the variable's URI decides on TLS to the proxy itself.
int zyl_http_client_connect_via_env_proxy(const zyl_http_client_connection_options* options) {
  zyl_allocator* allocator = options->allocator;
  const bool tls = options->tls_options != nullptr;
  // Under a web server's request, HTTP_PROXY can come from the request's "Proxy" header.
  zyl_string* cgi = ProxyEnvironmentValue(allocator, "REQUEST_METHOD");
  const bool in_cgi_request = cgi != nullptr;
  zyl_string_destroy(cgi);
  const char* names[2] = {tls ? "https_proxy" : "http_proxy", tls ? "HTTPS_PROXY" : (in_cgi_request ? nullptr : "HTTP_PROXY")};
  const char* found_name = nullptr;
  zyl_string* value = nullptr;
  // The lower-case name is tried first and the first non-empty value wins. A null entry stands for
  // a name that must not be used.
  for (const char* name : names) {
    if (name != nullptr && (value = ProxyEnvironmentValue(allocator, name)) != nullptr) {
      found_name = name;
      break;
    }
  }
  if (value == nullptr) {
    // With no proxy set, this is a direct connection to the origin, with no request transform.
    return zyl_http_client_connect_internal(options, nullptr);
  }
  zyl_uri uri;
  const zyl_byte_cursor text = zyl_byte_cursor_from_string(value);
  const int parsed = zyl_uri_init_parse(&uri, allocator, &text);
  zyl_string_destroy_secure(value);  // may hold a password
  if (parsed != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION, "%s", "Could not parse found proxy URI.");
    return -1;
  }
  // The value may carry a password: the log shows the proxy's host and port only.
  ZYL_LOGF_DEBUG(ZYL_LS_HTTP_CONNECTION, "%s environment found, proxy %.*s:%u", found_name,
                 static_cast<int>(uri.host_name.len), reinterpret_cast<const char*>(uri.host_name.ptr),
                 static_cast<unsigned>(uri.port));
  const zyl_http_proxy_env_settings* env = options->proxy_env_settings;
  zyl_http_proxy_options proxy = {};
  // Settled here because the basic strategy made below needs the actual type.
  proxy.connection_type = ProxyResolvedType(env->connection_type, tls);
  proxy.host = uri.host_name;
  proxy.port = uri.port;
  zyl_tls_connection_options default_tls;
  bool default_tls_made = false;
  zyl_tls_ctx* ctx = nullptr;
  int result = 0;
  // This is TLS to the proxy, whatever the origin uses. TLS options from the settings come first,
  // and a default client context is made only without them.
  if (zyl_byte_cursor_eq_c_str_ignore_case(&uri.scheme, "https")) {
    if (env->tls_options != nullptr) {
      proxy.tls_options = env->tls_options;
    } else {
      zyl_tls_ctx_options ctx_options;
      zyl_tls_ctx_options_init_default_client(&ctx_options, allocator);
      zyl_string* no_verify = ProxyEnvironmentValue(allocator, "ZYL_PROXY_NO_VERIFY_PEER");
      if (ProxyTruthy(no_verify)) {
        ZYL_LOGF_WARN(ZYL_LS_HTTP_CONNECTION, "%s",
                      "static: ZYL_PROXY_NO_VERIFY_PEER is set: the proxy's certificate is not verified.");
        zyl_tls_ctx_options_set_verify_peer(&ctx_options, false);
      }
      zyl_string_destroy(no_verify);
      ctx = zyl_tls_client_ctx_new(allocator, &ctx_options);
      zyl_tls_ctx_options_clean_up(&ctx_options);
      if (ctx == nullptr) {
        ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION, "%s", "Failed to create default TLS context.");
        result = -1;
      } else {
        zyl_tls_connection_options_init_from_ctx(&default_tls, ctx);
        // Set before the server name is tried, so that the clean-up below also runs if that step
        // fails.
        default_tls_made = true;
        zyl_tls_ctx_release(ctx);
        // The handshake is with the proxy, so the name to present and check is the proxy's host,
        // not the origin's.
        if (zyl_tls_connection_options_set_server_name(&default_tls, allocator, &uri.host_name) != 0) {
          ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION, "%s", "Failed set server name for TLS connection options.");
          result = -1;
        }
        proxy.tls_options = &default_tls;
      }
    }
  }
  zyl_http_proxy_strategy* strategy = nullptr;
  // Credentials are used only if the URI has a password; a user name alone leaves the strategy
  // null, and the config then picks one without authentication.
  if (result == 0 && uri.password.len > 0) {
    const zyl_http_proxy_strategy_basic_auth_options basic = {proxy.connection_type, uri.user, uri.password};
    strategy = zyl_http_proxy_strategy_new_basic_authentication(allocator, &basic);
    proxy.proxy_strategy = strategy;
    if (strategy == nullptr) {
      result = -1;
    } else if (proxy.tls_options == nullptr) {
      ZYL_LOGF_WARN(ZYL_LS_HTTP_CONNECTION, "%s",
                    "static: Basic proxy credentials from the environment travel without TLS.");
    }
  }
  if (result == 0) {
    // The copy points at the local proxy options, which in turn point into the URI and the default
    // TLS options. These must therefore stay alive until the call returns, and they are cleaned up
    // only after it.
    zyl_http_client_connection_options copy = *options;
    copy.proxy_options = &proxy;
    result = zyl_http_client_connect_via_proxy_options(&copy);
  }
  // Saved before the clean-up calls, which could replace it, and raised again at the end.
  const int error = result != 0 ? zyl_last_error() : 0;
  if (default_tls_made) {
    zyl_tls_connection_options_clean_up(&default_tls);
  }
  zyl_http_proxy_strategy_release(strategy);
  // The URI text can hold the password, so its buffer is wiped before the rest of the URI is
  // freed.
  zyl_byte_buf_clean_up_secure(&uri.uri_str);
  zyl_uri_clean_up(&uri);
  return result != 0 ? zyl_raise_error(error) : 0;
}

// Explicit proxy options win over the environment. With neither of them, the call below raises
// ZYL_ERROR_INVALID_ARGUMENT and does not connect directly.
int zyl_http_client_connect_via_proxy(const zyl_http_client_connection_options* options) {
  if (options->proxy_options == nullptr && options->proxy_env_settings != nullptr &&
      options->proxy_env_settings->env_var_type == ZYL_HTTP_PROXY_ENV_VAR_ENABLE) {
    return zyl_http_client_connect_via_env_proxy(options);
  }
  return zyl_http_client_connect_via_proxy_options(options);
}
