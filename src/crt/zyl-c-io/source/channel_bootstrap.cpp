// The client bootstrap: name resolution, one connection attempt per address (the first socket
// back wins), the channel on that socket's loop and its socket, TLS and ALPN handlers.
#include <zyl/common/allocator.h>
#include <zyl/common/fatal_assert.h>
#include <zyl/common/logging.h>
#include <zyl/common/string.h>
#include <zyl/common/task_scheduler.h>
#include <zyl/io/channel_bootstrap.h>
#include <zyl/io/io.h>
#include <zyl/io/socket_channel_handler.h>

#include <cstdio>
#include <cstring>

namespace {

// Opens client channels from a reference-counted request object.
// zyl_client_bootstrap_new_socket_channel fills it and passes it to the host resolver, or connects
// directly for local and vsock domains. OnHostResolved schedules one connect task per address on a
// single event loop; the first socket to connect gets a channel, and later ones are closed.
// Channel setup installs the socket handler and, where asked for, TLS and ALPN handlers before
// success is reported. The request holds one reference until SetupStep drops it, and each
// connection attempt holds another, which passes to the channel once one is created.
struct client_connection_args {
  zyl_client_bootstrap* bootstrap;
  zyl_client_bootstrap_on_channel_event_fn* creation_callback;
  zyl_client_bootstrap_on_channel_event_fn* setup_callback;
  zyl_client_bootstrap_on_channel_event_fn* shutdown_callback;
  void* user_data;
  zyl_socket_options outgoing_options;
  uint16_t outgoing_port;
  zyl_string* host_name;
  // CopyTlsOptions keeps the user's callbacks here because tls_options then carries this file's
  // own callbacks in their place. use_tls is set only after the options were copied, so
  // DestroyArgs cleans up tls_options only when they hold something.
  struct {
    zyl_tls_connection_options tls_options;
    zyl_tls_on_protocol_negotiated* on_protocol_negotiated;
    zyl_tls_on_data_read_fn* user_on_data_read;
    zyl_tls_on_negotiation_result_fn* user_on_negotiation_result;
    zyl_tls_on_error_fn* user_on_error;
    void* tls_user_data;
    bool use_tls;
  } channel_data_tls;
  // The winning socket and the channel built on it. OnChannelDestroyed frees the socket, because
  // the channel's socket handler works on it until then.
  struct {
    zyl_socket* socket;
    zyl_channel* channel;
  } channel_data;
  bool enable_read_back_pressure;
  zyl_event_loop* requested_event_loop;
  // Set before an attempt can run, since each failure compares failed_count with it to find out
  // whether it was the last.
  uint8_t addresses_count;
  uint8_t failed_count;
  bool connection_chosen;
  // Tells OnChannelShutdown which callback is due: the shutdown callback if setup was reported,
  // otherwise the setup callback with an error.
  bool setup_called;
  // Starts at one for the request itself, plus one for each attempt. The args therefore outlive
  // the setup callback for as long as an attempt or the channel still uses them.
  zyl_ref_count ref_count;
};

// One address to try, built by OnHostResolved and consumed by AttemptConnection. It holds its own
// copies of the endpoint, options and host address, because the resolver's list is read only
// during the callback. The task is embedded, so this memory must last until the task has run.
struct connection_task_data {
  zyl_task task;
  zyl_socket_endpoint endpoint;
  zyl_socket_options options;
  zyl_host_address host_address;
  client_connection_args* args;
  zyl_event_loop* connect_loop;
};

void* Id(client_connection_args* args) { return static_cast<void*>(args->bootstrap); }

// Runs when the last reference goes. The callback and its user data are read out first, because
// the call is made after the bootstrap's memory is released; the callback must not touch the
// bootstrap.
void DestroyBootstrap(void* object) {
  auto* bootstrap = static_cast<zyl_client_bootstrap*>(object);
  ZYL_LOGF_DEBUG(ZYL_LS_IO_CHANNEL_BOOTSTRAP, "id=%p: bootstrap destroying", object);
  zyl_client_bootstrap_shutdown_complete_fn* on_shutdown_complete = bootstrap->on_shutdown_complete;
  void* user_data = bootstrap->user_data;
  zyl_event_loop_group_release(bootstrap->event_loop_group);
  zyl_host_resolver_release(bootstrap->host_resolver);
  zyl_mem_release(bootstrap->allocator, bootstrap);
  if (on_shutdown_complete != nullptr) on_shutdown_complete(user_data);
}

// The allocator is read first: releasing the bootstrap may destroy it, and the args still have to
// be freed with that allocator.
void DestroyArgs(void* object) {
  auto* args = static_cast<client_connection_args*>(object);
  ZYL_LOGF_TRACE(ZYL_LS_IO_CHANNEL_BOOTSTRAP, "destroying client connection args, args=%p", object);
  zyl_allocator* allocator = args->bootstrap->allocator;
  zyl_client_bootstrap_release(args->bootstrap);
  zyl_string_destroy(args->host_name);
  if (args->channel_data_tls.use_tls) zyl_tls_connection_options_clean_up(&args->channel_data_tls.tls_options);
  zyl_mem_release(allocator, args);
}

void AcquireArgs(client_connection_args* args) {
  ZYL_LOGF_TRACE(ZYL_LS_IO_CHANNEL_BOOTSTRAP, "acquiring client connection args, args=%p", static_cast<void*>(args));
  zyl_ref_count_acquire(&args->ref_count);
}

void ReleaseArgs(client_connection_args* args) {
  ZYL_LOGF_TRACE(ZYL_LS_IO_CHANNEL_BOOTSTRAP, "releasing client connection args, args=%p", static_cast<void*>(args));
  zyl_ref_count_release(&args->ref_count);
}

int LastErrorOr(int fallback) {
  const int error = zyl_last_error();
  return error != 0 ? error : fallback;
}

// The one setup callback of a request; a failed setup is never followed by a shutdown callback.
void SetupStep(client_connection_args* args, int error, zyl_channel* channel) {
  // A second report for one request is fatal, so a path that may come after a report has to look
  // at setup_called first, as OnChannelShutdown does.
  ZYL_FATAL_ASSERT(!args->setup_called);
  args->setup_callback(args->bootstrap, error, channel, args->user_data);
  args->setup_called = true;
  if (error != 0) args->shutdown_callback = nullptr;
  // Drops the request's own reference. A caller that touches the args afterwards needs another
  // one, from its attempt or from the channel.
  ReleaseArgs(args);
}

void FreeSocket(client_connection_args* args, zyl_socket* socket) {
  zyl_socket_clean_up(socket);
  zyl_mem_release(args->bootstrap->allocator, socket);
}

// Finishes the TLS path that OnChannelSetup left open. The user's negotiation callback hears the
// result first; then success becomes the setup callback, while an error shuts the channel down.
void OnNegotiationResult(zyl_channel_handler* handler, zyl_channel_slot* slot, int error, void* user_data) {
  auto* args = static_cast<client_connection_args*>(user_data);
  if (args->channel_data_tls.user_on_negotiation_result != nullptr) {
    args->channel_data_tls.user_on_negotiation_result(handler, slot, error, args->channel_data_tls.tls_user_data);
  }
  zyl_channel* channel = args->channel_data.channel;
  ZYL_LOGF_DEBUG(ZYL_LS_IO_CHANNEL_BOOTSTRAP, "id=%p: tls negotiation result %d on channel %p", Id(args), error,
                 static_cast<void*>(channel));
  if (error != 0) {
    // No report is made here: OnChannelShutdown finds setup_called false and passes the error on.
    // Reporting in both places would trip the assertion in SetupStep.
    zyl_channel_shutdown(channel, error);
  } else {
    SetupStep(args, 0, channel);
  }
}

// Installed only if the user gave an on_data_read callback, so the pointer is not checked. It
// swaps the args for the user's own data.
void ForwardDataRead(zyl_channel_handler* handler, zyl_channel_slot* slot, zyl_byte_buf* buffer, void* user_data) {
  auto* args = static_cast<client_connection_args*>(user_data);
  args->channel_data_tls.user_on_data_read(handler, slot, buffer, args->channel_data_tls.tls_user_data);
}

void ForwardError(zyl_channel_handler* handler, zyl_channel_slot* slot, int error, void* user_data) {
  auto* args = static_cast<client_connection_args*>(user_data);
  args->channel_data_tls.user_on_error(handler, slot, error, args->channel_data_tls.tls_user_data);
}

// Adds the TLS slot at the end, then an ALPN slot to its right if a protocol callback is set, and
// starts the handshake last, once the handlers are in place. Zero means only that negotiation
// began; OnNegotiationResult brings the outcome. On -1 the caller shuts the channel down.
int SetUpTls(client_connection_args* args, zyl_channel* channel) {
  zyl_allocator* allocator = args->bootstrap->allocator;
  zyl_channel_slot* tls_slot = zyl_channel_slot_new(channel);
  if (tls_slot == nullptr) return -1;
  zyl_channel_handler* tls_handler =
      zyl_tls_client_handler_new(allocator, &args->channel_data_tls.tls_options, tls_slot);
  if (tls_handler == nullptr) {
    // This slot has not been inserted into the channel yet, so its memory is released directly.
    zyl_mem_release(tls_slot->alloc, tls_slot);
    return -1;
  }
  zyl_channel_slot_insert_end(channel, tls_slot);
  ZYL_LOGF_TRACE(ZYL_LS_IO_CHANNEL_BOOTSTRAP, "id=%p: Setting up client TLS on channel %p with handler %p on slot %p",
                 Id(args), static_cast<void*>(channel), static_cast<void*>(tls_handler), static_cast<void*>(tls_slot));
  if (zyl_channel_slot_set_handler(tls_slot, tls_handler) != 0) return -1;
  if (args->channel_data_tls.on_protocol_negotiated != nullptr) {
    zyl_channel_slot* alpn_slot = zyl_channel_slot_new(channel);
    if (alpn_slot == nullptr) return -1;
    // The protocol callback gets the user_data of the channel request, not the tls_user_data that
    // the other TLS callbacks receive.
    zyl_channel_handler* alpn_handler =
        zyl_tls_alpn_handler_new(allocator, args->channel_data_tls.on_protocol_negotiated, args->user_data);
    if (alpn_handler == nullptr) {
      zyl_mem_release(alpn_slot->alloc, alpn_slot);
      return -1;
    }
    ZYL_LOGF_TRACE(ZYL_LS_IO_CHANNEL_BOOTSTRAP,
                   "id=%p: Setting up ALPN handler on channel %p with handler %p on slot %p", Id(args),
                   static_cast<void*>(channel), static_cast<void*>(alpn_handler), static_cast<void*>(alpn_slot));
    zyl_channel_slot_insert_right(tls_slot, alpn_slot);
    if (zyl_channel_slot_set_handler(alpn_slot, alpn_handler) != 0) return -1;
  }
  return zyl_tls_client_handler_start_negotiation(tls_handler);
}

// Without TLS this reports success as soon as the socket handler is in place; with TLS it returns
// once negotiation has started. A failure, whether passed in or met here, ends in a channel
// shutdown, so that OnChannelShutdown makes the setup report.
void OnChannelSetup(zyl_channel* channel, int error, void* user_data) {
  auto* args = static_cast<client_connection_args*>(user_data);
  if (error == 0) {
    ZYL_LOGF_DEBUG(ZYL_LS_IO_CHANNEL_BOOTSTRAP, "id=%p: channel %p setup succeeded: bootstrapping.", Id(args),
                   static_cast<void*>(channel));
    zyl_channel_slot* socket_slot = zyl_channel_slot_new(channel);
    zyl_channel_handler* socket_handler = nullptr;
    if (socket_slot != nullptr) {
      socket_handler = zyl_socket_handler_new(args->bootstrap->allocator, args->channel_data.socket, socket_slot,
                                              g_zyl_channel_max_fragment_size);
      if (socket_handler == nullptr) zyl_channel_slot_remove(socket_slot);
    }
    if (socket_handler != nullptr) {
      ZYL_LOGF_TRACE(ZYL_LS_IO_CHANNEL_BOOTSTRAP,
                     "id=%p: Setting up socket handler on channel %p with handler %p on slot %p.", Id(args),
                     static_cast<void*>(channel), static_cast<void*>(socket_handler), static_cast<void*>(socket_slot));
      if (zyl_channel_slot_set_handler(socket_slot, socket_handler) == 0) {
        if (!args->channel_data_tls.use_tls) {
          SetupStep(args, 0, channel);
          return;
        }
        if (SetUpTls(args, channel) == 0) return;
      }
    }
    error = LastErrorOr(ZYL_ERROR_UNKNOWN);
  }
  ZYL_LOGF_ERROR(ZYL_LS_IO_CHANNEL_BOOTSTRAP, "id=%p: channel %p setup failed with error %d.", Id(args),
                 static_cast<void*>(channel), error);
  zyl_channel_shutdown(channel, error);
}

// After a reported setup the user gets the shutdown callback. Before it, for instance when TLS
// negotiation failed, the user gets the setup callback with an error and a null channel instead.
void OnChannelShutdown(zyl_channel* channel, int error, void* user_data) {
  auto* args = static_cast<client_connection_args*>(user_data);
  ZYL_LOGF_DEBUG(ZYL_LS_IO_CHANNEL_BOOTSTRAP, "id=%p: channel %p shutdown with error %d.", Id(args),
                 static_cast<void*>(channel), error);
  if (args->setup_called) {
    if (args->shutdown_callback != nullptr) args->shutdown_callback(args->bootstrap, error, channel, args->user_data);
  } else {
    // A channel may shut down with error 0 before setup was reported. The setup callback must
    // still see a failure, so 0 becomes ZYL_ERROR_UNKNOWN.
    SetupStep(args, error != 0 ? error : ZYL_ERROR_UNKNOWN, nullptr);
  }
  // Gives up the bootstrap's hold only: the caller may still hold the channel, and its socket
  // handler uses the socket until the channel is destroyed.
  zyl_channel_destroy(channel);
}

// Last step of a winning attempt: the socket has no user left, and the reference the channel took
// over is dropped. The args may be gone afterwards.
void OnChannelDestroyed(zyl_channel*, void* user_data) {
  auto* args = static_cast<client_connection_args*>(user_data);
  FreeSocket(args, args->channel_data.socket);
  args->channel_data.socket = nullptr;
  args->channel_data.channel = nullptr;
  ReleaseArgs(args);
}

// Reports a failed address to the resolver. The address is rebuilt from the args and the socket's
// remote endpoint, because AttemptConnection frees the task data once the connect has started.
void RecordBadAddress(client_connection_args* args, zyl_socket* socket) {
  const zyl_socket_domain domain = args->outgoing_options.domain;
  zyl_allocator* allocator = args->bootstrap->allocator;
  zyl_host_address address{};
  address.allocator = allocator;
  address.host = zyl_string_new_from_string(allocator, args->host_name);
  address.address = zyl_string_new_from_c_str(allocator, socket->remote_endpoint.address);
  address.record_type = domain == ZYL_SOCKET_IPV6 ? ZYL_ADDRESS_RECORD_TYPE_AAAA : ZYL_ADDRESS_RECORD_TYPE_A;
  if (address.host != nullptr && address.address != nullptr) {
    ZYL_LOGF_DEBUG(ZYL_LS_IO_CHANNEL_BOOTSTRAP, "id=%p: recording bad address %s.", Id(args),
                   zyl_string_c_str(address.address));
    zyl_host_resolver_record_connection_failure(args->bootstrap->host_resolver, &address);
  }
  zyl_host_address_clean_up(&address);
}

// Takes the result of one started connect. With two addresses, a first failure raises failed_count
// to 1 and reports nothing, and a success of the second still gives a channel. If the second fails
// too, the count of 2 equals addresses_count and its error goes to the setup callback.
void OnConnectionEstablished(zyl_socket* socket, int error, void* user_data) {
  auto* args = static_cast<client_connection_args*>(user_data);
  ZYL_LOGF_DEBUG(ZYL_LS_IO_CHANNEL_BOOTSTRAP, "id=%p: client connection on socket %p completed with error %d.",
                 Id(args), static_cast<void*>(socket), error);
  if (error != 0) ++args->failed_count;
  if (error != 0 || args->connection_chosen) {
    const zyl_socket_domain domain = args->outgoing_options.domain;
    // Local and vsock requests are left out: they did not go through the resolver and have no
    // host_name to record.
    if (error != 0 && (domain == ZYL_SOCKET_IPV4 || domain == ZYL_SOCKET_IPV6)) RecordBadAddress(args, socket);
    ZYL_LOGF_TRACE(ZYL_LS_IO_CHANNEL_BOOTSTRAP,
                   "id=%p: releasing socket %p either because we already have a successful connection or because it "
                   "errored out.",
                   Id(args), static_cast<void*>(socket));
    zyl_socket_close(socket);
    FreeSocket(args, socket);
    // An attempt that won a channel is not counted as failed, so the count then stays below
    // addresses_count and a late failure cannot be reported over the winner.
    if (args->failed_count == args->addresses_count) {
      ZYL_LOGF_ERROR(ZYL_LS_IO_CHANNEL_BOOTSTRAP, "id=%p: Connection failed with error_code %d.", Id(args), error);
      SetupStep(args, error, nullptr);
    }
    ReleaseArgs(args);
    return;
  }
  args->connection_chosen = true;
  args->channel_data.socket = socket;
  ZYL_LOGF_TRACE(ZYL_LS_IO_CHANNEL_BOOTSTRAP, "id=%p: Successful connection, creating a new channel using socket %p.",
                 Id(args), static_cast<void*>(socket));
  zyl_channel_options options{};
  // The channel has to run on the loop that already delivers this socket's events.
  options.event_loop = zyl_socket_get_event_loop(socket);
  options.on_setup_completed = OnChannelSetup;
  options.setup_user_data = args;
  options.on_shutdown_completed = OnChannelShutdown;
  options.shutdown_user_data = args;
  options.on_destroyed = OnChannelDestroyed;
  options.destroyed_user_data = args;
  options.enable_read_back_pressure = args->enable_read_back_pressure;
  args->channel_data.channel = zyl_channel_new(args->bootstrap->allocator, &options);
  if (args->channel_data.channel != nullptr) {
    // The attempt's reference now belongs to the channel, until it is destroyed.
    if (args->creation_callback != nullptr) {
      // This does not yet mean that the channel is usable; the setup callback with error 0 says
      // so.
      args->creation_callback(args->bootstrap, 0, args->channel_data.channel, args->user_data);
    }
    return;
  }
  const int channel_error = LastErrorOr(ZYL_ERROR_UNKNOWN);
  FreeSocket(args, socket);
  args->channel_data.socket = nullptr;
  ++args->failed_count;
  if (args->failed_count == args->addresses_count) SetupStep(args, channel_error, nullptr);
  ReleaseArgs(args);
}

void FreeTaskData(client_connection_args* args, connection_task_data* data) {
  zyl_host_address_clean_up(&data->host_address);
  zyl_mem_release(args->bootstrap->allocator, data);
}

// Runs on the connect loop, once per address. If the connect starts, OnConnectionEstablished takes
// over the socket and the attempt's reference. If it does not, the failure is counted here and
// reported if it was the last. A cancelled task counts as a failure too.
void AttemptConnection(zyl_task*, void* arg, zyl_task_status status) {
  auto* data = static_cast<connection_task_data*>(arg);
  client_connection_args* args = data->args;
  zyl_allocator* allocator = args->bootstrap->allocator;
  if (status == ZYL_TASK_STATUS_RUN_READY) {
    auto* socket = static_cast<zyl_socket*>(zyl_mem_calloc(allocator, 1, sizeof(zyl_socket)));
    if (zyl_socket_init(socket, allocator, &data->options) == 0) {
      if (zyl_socket_connect(socket, &data->endpoint, data->connect_loop, OnConnectionEstablished, args) == 0) {
        FreeTaskData(args, data);
        return;
      }
      // Saved here and raised again below, because recording the failure and cleaning up may
      // change the last error.
      const int error = zyl_last_error();
      zyl_host_resolver_record_connection_failure(args->bootstrap->host_resolver, &data->host_address);
      zyl_socket_clean_up(socket);
      zyl_raise_error(error);
    }
    zyl_mem_release(allocator, socket);
  }
  const int error = status == ZYL_TASK_STATUS_RUN_READY ? LastErrorOr(ZYL_ERROR_UNKNOWN) : ZYL_ERROR_IO_OPERATION_CANCELLED;
  ++args->failed_count;
  if (args->failed_count == args->addresses_count) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_CHANNEL_BOOTSTRAP, "id=%p: Last attempt failed to create socket with error %d", Id(args),
                   error);
    SetupStep(args, error, nullptr);
  } else {
    ZYL_LOGF_DEBUG(ZYL_LS_IO_CHANNEL_BOOTSTRAP,
                   "id=%p: Socket connect attempt %d/%d failed with error %d. More attempts ongoing...", Id(args),
                   args->failed_count, args->addresses_count, error);
  }
  ReleaseArgs(args);
  FreeTaskData(args, data);
}

zyl_event_loop* ConnectLoop(client_connection_args* args) {
  return args->requested_event_loop != nullptr ? args->requested_event_loop
                                               : zyl_event_loop_group_get_next_loop(args->bootstrap->event_loop_group);
}

// Receives the resolver's answer and starts the race. On an error SetupStep drops the request's
// reference; otherwise it lasts until setup is reported. All tasks are built before the first is
// scheduled, so a failed copy can still free every one of them and report once.
void OnHostResolved(zyl_host_resolver*, const zyl_string*, int error, const zyl_array_list* addresses,
                    void* user_data) {
  auto* args = static_cast<client_connection_args*>(user_data);
  if (error != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_CHANNEL_BOOTSTRAP,
                   "id=%p: dns resolution failed, or all socket connections to the endpoint failed.", Id(args));
    SetupStep(args, error, nullptr);
    return;
  }
  const size_t count = zyl_array_list_length(addresses);
  // A success without addresses would start no attempt, and then nothing would call the setup
  // callback.
  ZYL_FATAL_ASSERT(count > 0);
  ZYL_LOGF_TRACE(ZYL_LS_IO_CHANNEL_BOOTSTRAP,
                 "id=%p: dns resolution completed. Kicking off connections on %llu addresses. First one back wins.",
                 Id(args), static_cast<unsigned long long>(count));
  // One loop serves all attempts, so failed_count and connection_chosen are changed on one thread
  // and need no lock.
  zyl_event_loop* connect_loop = ConnectLoop(args);
  args->addresses_count = static_cast<uint8_t>(count);
  zyl_allocator* allocator = args->bootstrap->allocator;
  // Small and bounded: the resolver answers with at most two addresses.
  connection_task_data* tasks[UINT8_MAX] = {};
  const size_t used = count < UINT8_MAX ? count : UINT8_MAX;
  args->addresses_count = static_cast<uint8_t>(used);
  for (size_t i = 0; i < used; ++i) {
    zyl_host_address* address = nullptr;
    zyl_array_list_get_at_ptr(addresses, reinterpret_cast<void**>(&address), i);
    auto* data = static_cast<connection_task_data*>(zyl_mem_calloc(allocator, 1, sizeof(connection_task_data)));
    data->endpoint.port = args->outgoing_port;
    std::snprintf(data->endpoint.address, sizeof(data->endpoint.address), "%s", zyl_string_c_str(address->address));
    data->options = args->outgoing_options;
    // The answer may mix A and AAAA records, so each socket takes the family of its own address:
    // an AAAA record gives ZYL_SOCKET_IPV6 even if the request named IPv4.
    data->options.domain = address->record_type == ZYL_ADDRESS_RECORD_TYPE_AAAA ? ZYL_SOCKET_IPV6 : ZYL_SOCKET_IPV4;
    data->args = args;
    data->connect_loop = connect_loop;
    // Stored before the copy that may fail, so that the cleanup over 0 to i includes this entry.
    tasks[i] = data;
    if (zyl_host_address_copy(address, &data->host_address) != 0) {
      const int copy_error = LastErrorOr(ZYL_ERROR_UNKNOWN);
      for (size_t j = 0; j <= i; ++j) FreeTaskData(args, tasks[j]);
      ZYL_LOGF_ERROR(ZYL_LS_IO_CHANNEL_BOOTSTRAP, "id=%p: failed to allocate connection task data: err=%d", Id(args),
                     copy_error);
      SetupStep(args, copy_error, nullptr);
      return;
    }
  }
  // All references are taken before the first task is scheduled, because the loop's thread may
  // finish one attempt while the next is still being scheduled here.
  for (size_t i = 0; i < used; ++i) AcquireArgs(args);
  for (size_t i = 0; i < used; ++i) {
    zyl_task_init(&tasks[i]->task, AttemptConnection, tasks[i], "attempt_connection");
    zyl_event_loop_schedule_task_now(connect_loop, &tasks[i]->task);
  }
}

// A loop from elsewhere is refused because the bootstrap holds a reference to this group only, and
// nothing here would keep another group's loop alive.
bool GroupHoldsLoop(zyl_event_loop_group* group, zyl_event_loop* loop) {
  const size_t count = zyl_event_loop_group_get_loop_count(group);
  for (size_t i = 0; i < count; ++i) {
    if (zyl_event_loop_group_get_loop_at(group, i) == loop) return true;
  }
  return false;
}

// Copies the user's TLS options and puts this file's callbacks in front of the user's. It returns
// -1 only if the copy fails, and the caller then releases the args.
int CopyTlsOptions(client_connection_args* args, const zyl_tls_connection_options* tls_options) {
  auto& tls = args->channel_data_tls;
  if (zyl_tls_connection_options_copy(&tls.tls_options, tls_options) != 0) return -1;
  tls.use_tls = true;
  tls.on_protocol_negotiated = args->bootstrap->on_protocol_negotiated;
  if (tls.on_protocol_negotiated != nullptr) tls.tls_options.advertise_alpn_message = true;
  tls.tls_user_data = tls_options->user_data;
  if (tls_options->on_data_read != nullptr) {
    tls.user_on_data_read = tls_options->on_data_read;
    tls.tls_options.on_data_read = ForwardDataRead;
  }
  if (tls_options->on_error != nullptr) {
    tls.user_on_error = tls_options->on_error;
    tls.tls_options.on_error = ForwardError;
  }
  tls.user_on_negotiation_result = tls_options->on_negotiation_result;
  // Installed even without a user callback, because the bootstrap needs the result itself to
  // report setup. The two forwarders above serve only the user.
  tls.tls_options.on_negotiation_result = OnNegotiationResult;
  tls.tls_options.user_data = args;
  return 0;
}

// For local and vsock domains, where host_name is the endpoint address itself. A failure to start
// comes back as the return value, without a setup callback, after the args are released.
int ConnectWithoutResolution(client_connection_args* args, const zyl_socket_channel_bootstrap_options* options) {
  const size_t host_length = std::strlen(options->host_name);
  // A length equal to the limit is refused too: memcpy copies no terminator, and the zeroed
  // endpoint supplies it only if a byte is left over.
  if (host_length >= ZYL_ADDRESS_MAX_LEN) {
    ReleaseArgs(args);
    return zyl_raise_error(ZYL_IO_SOCKET_INVALID_ADDRESS);
  }
  zyl_socket_endpoint endpoint{};
  std::memcpy(endpoint.address, options->host_name, host_length);
  endpoint.port = args->outgoing_options.domain == ZYL_SOCKET_VSOCK ? args->outgoing_port : 0;
  zyl_allocator* allocator = args->bootstrap->allocator;
  auto* socket = static_cast<zyl_socket*>(zyl_mem_calloc(allocator, 1, sizeof(zyl_socket)));
  if (zyl_socket_init(socket, allocator, &args->outgoing_options) != 0) {
    zyl_mem_release(allocator, socket);
    ReleaseArgs(args);
    return -1;
  }
  args->addresses_count = 1;
  zyl_event_loop* connect_loop = ConnectLoop(args);
  // The attempt's reference, taken before the connect because the callback may run on the loop's
  // thread before that call returns.
  AcquireArgs(args);
  if (zyl_socket_connect(socket, &endpoint, connect_loop, OnConnectionEstablished, args) == 0) return 0;
  const int error = zyl_last_error();
  FreeSocket(args, socket);
  // Two releases, the attempt's and the request's: SetupStep will not run, so nothing else would
  // drop the second.
  ReleaseArgs(args);
  ReleaseArgs(args);
  return zyl_raise_error(error);
}

}  // namespace

extern "C" {

// Takes references to the group and the resolver, which DestroyBootstrap gives back, and returns a
// bootstrap with one reference for the caller, or null if the allocation fails.
zyl_client_bootstrap* zyl_client_bootstrap_new(zyl_allocator* allocator, const zyl_client_bootstrap_options* options) {
  auto* bootstrap = static_cast<zyl_client_bootstrap*>(zyl_mem_calloc(allocator, 1, sizeof(zyl_client_bootstrap)));
  if (bootstrap == nullptr) return nullptr;
  ZYL_LOGF_INFO(ZYL_LS_IO_CHANNEL_BOOTSTRAP, "id=%p: Initializing client bootstrap with event-loop group %p",
                static_cast<void*>(bootstrap), static_cast<void*>(options->event_loop_group));
  bootstrap->allocator = allocator;
  bootstrap->event_loop_group = zyl_event_loop_group_acquire(options->event_loop_group);
  bootstrap->host_resolver = zyl_host_resolver_acquire(options->host_resolver);
  if (options->host_resolution_config != nullptr) {
    bootstrap->host_resolver_config = *options->host_resolution_config;
  } else {
    zyl_host_resolver_init_default_resolution_config(&bootstrap->host_resolver_config);
  }
  bootstrap->on_shutdown_complete = options->on_shutdown_complete;
  bootstrap->user_data = options->user_data;
  zyl_ref_count_init(&bootstrap->ref_count, bootstrap, DestroyBootstrap);
  return bootstrap;
}

zyl_client_bootstrap* zyl_client_bootstrap_acquire(zyl_client_bootstrap* bootstrap) {
  if (bootstrap != nullptr) {
    ZYL_LOGF_DEBUG(ZYL_LS_IO_CHANNEL_BOOTSTRAP, "id=%p: acquiring bootstrap reference", static_cast<void*>(bootstrap));
    zyl_ref_count_acquire(&bootstrap->ref_count);
  }
  return bootstrap;
}

void zyl_client_bootstrap_release(zyl_client_bootstrap* bootstrap) {
  if (bootstrap == nullptr) return;
  ZYL_LOGF_DEBUG(ZYL_LS_IO_CHANNEL_BOOTSTRAP, "id=%p: releasing bootstrap reference", static_cast<void*>(bootstrap));
  zyl_ref_count_release(&bootstrap->ref_count);
}

// Zero means that the work has started and the outcome is left to the setup callback; otherwise
// the error is raised and returned. Socket and TLS options are copied, because connecting goes on
// after this call.
int zyl_client_bootstrap_new_socket_channel(zyl_socket_channel_bootstrap_options* options) {
  ZYL_FATAL_ASSERT(options->setup_callback != NULL);
  ZYL_FATAL_ASSERT(options->shutdown_callback != NULL);
  ZYL_FATAL_ASSERT(options->bootstrap != NULL);
  ZYL_FATAL_ASSERT(options->socket_options != NULL);
  ZYL_FATAL_ASSERT(options->tls_options == NULL || options->socket_options->type == ZYL_SOCKET_STREAM);
  zyl_io_fatal_assert_library_initialized();
  zyl_client_bootstrap* bootstrap = options->bootstrap;
  // Checked before anything is allocated, so a refusal has nothing to undo.
  if (options->requested_event_loop != nullptr &&
      !GroupHoldsLoop(bootstrap->event_loop_group, options->requested_event_loop)) {
    return zyl_raise_error(ZYL_ERROR_IO_PINNED_EVENT_LOOP_MISMATCH);
  }
  auto* args = static_cast<client_connection_args*>(
      zyl_mem_calloc(bootstrap->allocator, 1, sizeof(client_connection_args)));
  if (args == nullptr) return -1;
  ZYL_LOGF_TRACE(ZYL_LS_IO_CHANNEL_BOOTSTRAP, "id=%p: attempting to initialize a new client channel to %s:%d",
                 static_cast<void*>(bootstrap), options->host_name, static_cast<int>(options->port & 0xFFFF));
  // Set up right after the allocation, so that each later failure can end in ReleaseArgs. The
  // zeroed use_tls keeps DestroyArgs away from TLS options that were not copied.
  zyl_ref_count_init(&args->ref_count, args, DestroyArgs);
  args->bootstrap = zyl_client_bootstrap_acquire(bootstrap);
  args->creation_callback = options->creation_callback;
  args->setup_callback = options->setup_callback;
  args->shutdown_callback = options->shutdown_callback;
  args->user_data = options->user_data;
  args->outgoing_options = *options->socket_options;
  args->outgoing_port = static_cast<uint16_t>(options->port & 0xFFFF);
  args->enable_read_back_pressure = options->enable_read_back_pressure;
  args->requested_event_loop = options->requested_event_loop;
  if (options->tls_options != nullptr && CopyTlsOptions(args, options->tls_options) != 0) {
    ReleaseArgs(args);
    return -1;
  }
  const zyl_socket_domain domain = options->socket_options->domain;
  if (domain == ZYL_SOCKET_LOCAL || domain == ZYL_SOCKET_VSOCK) return ConnectWithoutResolution(args, options);
  // Owned by the args, since the name is needed after this call returns, when the caller's text
  // may be gone.
  args->host_name = zyl_string_new_from_c_str(bootstrap->allocator, options->host_name);
  if (args->host_name == nullptr) {
    ReleaseArgs(args);
    return -1;
  }
  const zyl_host_resolution_config* config = options->host_resolution_override_config != nullptr
                                                 ? options->host_resolution_override_config
                                                 : &bootstrap->host_resolver_config;
  // On success the request's reference passes to OnHostResolved; on failure it is dropped here.
  if (zyl_host_resolver_resolve_host(bootstrap->host_resolver, args->host_name, OnHostResolved, config, args) != 0) {
    ReleaseArgs(args);
    return -1;
  }
  return 0;
}

}  // extern "C"
