// The TLS channel handler: creation from connection options, the client handshake over the
// platform's TLS session, the negotiation time limit and the negotiated protocol.
#include <zyl/common/allocator.h>
#include <zyl/common/array_list.h>
#include <zyl/common/fatal_assert.h>
#include <zyl/common/logging.h>
#include <zyl/common/string.h>
#include <zyl/io/io.h>
#include <zyl/io/tls_channel_handler.h>

#include <cstring>

#include "tls_context.h"
#include "tls_handler.h"

namespace platform = quarlo::platform;

namespace {

// Inclusive bound: zyl_tls_client_handler_new accepts a name of 255 bytes and refuses one of 256.
constexpr size_t kMaxServerNameLength = 255;
// Counts framing and protocols together, so with 10 bytes of framing at most 118 bytes are left
// for the length-prefixed protocols.
constexpr size_t kAlpnBufferSize = 128;
// What the extension's own framing takes of the buffer before the protocols.
constexpr size_t kAlpnFramingSize = 10;
// Sizes the fixed array that BuildAlpnProtocols splits the list into, so raising it also costs
// stack space there.
constexpr size_t kMaxAlpnProtocols = 4;

// Logs print the address of the embedded channel handler, the same pointer that callers of the
// public functions hold, so log lines can be matched to it.
void* Id(tls_handler* h) { return static_cast<void*>(&h->handler); }

// Compares before adding because unsigned addition wraps: with a = UINT64_MAX - 5 and b = 10 the
// result is UINT64_MAX, where a plain sum would give 4 and put a deadline in the past.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Runs once, when the limit set by DriveNegotiation expires. Nothing here cancels the task when
// the handshake ends; instead CompleteNegotiation moves the status away from ONGOING, and a late
// run then does nothing. A task that is run with any status other than RUN_READY returns before it
// touches the channel.
void TimeoutTask(zyl_channel_task*, void* arg, zyl_task_status status) {
  auto* state = static_cast<tls_negotiation_state*>(arg);
  if (status != ZYL_TASK_STATUS_RUN_READY) return;
  if (state->stats.handshake_status == ZYL_TLS_NEGOTIATION_STATUS_ONGOING) {
    zyl_channel_shutdown(state->handler->slot->channel, ZYL_IO_TLS_NEGOTIATION_TIMEOUT);
  }
}

// The first step of a negotiation starts its clock.
void DriveNegotiation(tls_handler* h) {
  tls_negotiation_state& state = h->shared;
  // Any status but NONE means the clock was already started, so a repeated call neither moves the
  // start time nor schedules the timeout task twice.
  if (state.stats.handshake_status != ZYL_TLS_NEGOTIATION_STATUS_NONE) return;
  state.stats.handshake_status = ZYL_TLS_NEGOTIATION_STATUS_ONGOING;
  zyl_channel* channel = h->slot->channel;
  uint64_t now = 0;
  zyl_channel_current_clock_time(channel, &now);
  state.stats.handshake_start_ns = now;
  // A limit of zero means no limit: the start time is recorded, but no task is scheduled.
  if (state.timeout_ms == 0) return;
  zyl_channel_task_init(&state.timeout_task, TimeoutTask, &state, "tls_timeout");
  // The limit is widened to 64 bits before it is scaled to nanoseconds: 10000 ms becomes
  // 10,000,000,000 ns, more than 32 bits can hold. The task lives inside the handler's shared
  // state, so scheduling it allocates nothing.
  zyl_channel_schedule_task_future(channel, &state.timeout_task,
                                   SaturatingAdd(now, static_cast<uint64_t>(state.timeout_ms) * 1000000ULL));
}

// Shared by the success and failure paths. Leaving ONGOING is what disarms TimeoutTask, and the
// end time completes the record that GatherStatistics hands out.
void CompleteNegotiation(tls_handler* h, int error) {
  h->shared.stats.handshake_status =
      error == 0 ? ZYL_TLS_NEGOTIATION_STATUS_SUCCESS : ZYL_TLS_NEGOTIATION_STATUS_FAILURE;
  uint64_t now = 0;
  zyl_channel_current_clock_time(h->slot->channel, &now);
  h->shared.stats.handshake_end_ns = now;
}

// The state after a failed handshake: every further run of h->state raises the same error and
// never touches the session again.
int FailedState(tls_handler*) { return zyl_raise_error(ZYL_IO_TLS_ERROR_NEGOTIATION_FAILURE); }

// Reports the failure and raises it for the caller's return.
int NegotiationError(tls_handler* h, int error) {
  // The state and the statistics are settled before the user callback runs, so code called from it
  // already sees a failed handler.
  h->state = FailedState;
  CompleteNegotiation(h, error);
  if (h->on_negotiation_result != nullptr) h->on_negotiation_result(&h->handler, h->slot, error, h->user_data);
  return zyl_raise_error(error);
}

// Tells the neighbour on the right about the protocol first and the user callback second, so the
// neighbour has been sent the message before the callback runs.
void NegotiationSuccess(tls_handler* h) {
  zyl_channel_slot* slot = h->slot;
  // The message goes out only if there is a slot to read it, the connection options asked for it
  // and a protocol was in fact agreed on.
  if (slot->adj_right != nullptr && h->advertise_alpn_message && h->protocol.len > 0) {
    zyl_io_message* message =
        zyl_channel_acquire_message_from_pool(slot->channel, ZYL_IO_MESSAGE_APPLICATION_DATA, sizeof(zyl_byte_buf));
    if (message == nullptr || message->message_data.capacity < sizeof(zyl_byte_buf)) {
      if (message != nullptr) zyl_mem_release(message->allocator, message);
      zyl_channel_shutdown(slot->channel, zyl_last_error());
    } else {
      message->message_tag = ZYL_TLS_NEGOTIATED_PROTOCOL_MESSAGE;
      // Copies the buffer's descriptor, not the protocol text. The receiver gets a pointer into
      // memory that the handler owns and frees in Destroy, so it must copy the text if it needs it
      // for longer.
      std::memcpy(message->message_data.buffer, &h->protocol, sizeof(zyl_byte_buf));
      message->message_data.len = sizeof(zyl_byte_buf);
      // A successful send hands the message over; only after a failed one is it still ours to
      // release.
      if (zyl_channel_slot_send_message(slot, message, ZYL_CHANNEL_DIR_READ) != 0) {
        zyl_mem_release(message->allocator, message);
        zyl_channel_shutdown(slot->channel, zyl_last_error());
      }
    }
  }
  CompleteNegotiation(h, 0);
  if (h->on_negotiation_result != nullptr) h->on_negotiation_result(&h->handler, h->slot, 0, h->user_data);
}

// The protocols in the form the hello carries them: a length byte before each. At most four, and
// no more than the extension buffer holds.
int BuildAlpnProtocols(const zyl_string* alpn_list, uint8_t* wire, size_t* wire_length) {
  ZYL_LOGF_DEBUG(ZYL_LS_IO_TLS, "Setting ALPN extension with string %s.", zyl_string_c_str(alpn_list));
  // The split fills this stack array through the list, which is why the loop can read storage[i]
  // directly. The cursors point into alpn_list and copy no text.
  zyl_byte_cursor storage[kMaxAlpnProtocols];
  zyl_array_list protocols;
  zyl_array_list_init_static(&protocols, storage, kMaxAlpnProtocols, sizeof(zyl_byte_cursor));
  const zyl_byte_cursor list = zyl_byte_cursor_from_string(alpn_list);
  if (zyl_byte_cursor_split_on_char(&list, ';', &protocols) != 0) return -1;
  size_t used = 0;
  for (size_t i = 0; i < zyl_array_list_length(&protocols); ++i) {
    const zyl_byte_cursor protocol = storage[i];
    // Checked before anything is written, with the length byte counted as the extra 1. For
    // "h2;http/1.1" the second round tests 10 + 3 + 1 + 8 = 22 against 128. A lone protocol of 117
    // bytes just fits, and one of 118 does not.
    if (protocol.len > UINT8_MAX || kAlpnFramingSize + used + 1 + protocol.len > kAlpnBufferSize) {
      return zyl_raise_error(ZYL_ERROR_SHORT_BUFFER);
    }
    wire[used++] = static_cast<uint8_t>(protocol.len);
    std::memcpy(wire + used, protocol.ptr, protocol.len);
    used += protocol.len;
  }
  *wire_length = used;
  // The output length is set only on success. For "h2;http/1.1" it is 12: the byte 2, "h2", the
  // byte 8, "http/1.1".
  return 0;
}

int ClientStep2(tls_handler* h);

// The first value of h->state. It starts the clock, sets the protocols, lets the session produce
// its hello and sends it. The protocols must be set before the handshake call, since the hello
// carries them. ClientStep2 takes over once the peer's answer arrives.
int ClientStep1(tls_handler* h) {
  ZYL_LOGF_TRACE(ZYL_LS_IO_TLS, "id=%p: client starting negotiation", Id(h));
  DriveNegotiation(h);
  if (h->alpn_list != nullptr && zyl_tls_is_alpn_available()) {
    ZYL_LOGF_DEBUG(ZYL_LS_IO_TLS, "id=%p: Setting ALPN data as %s", Id(h), zyl_string_c_str(h->alpn_list));
    uint8_t wire[kAlpnBufferSize];
    size_t wire_length = 0;
    if (BuildAlpnProtocols(h->alpn_list, wire, &wire_length) != 0) return NegotiationError(h, zyl_last_error());
    if (platform::TlsSessionSetAlpn(h->session, wire, wire_length) != 0) {
      return NegotiationError(h, ZYL_IO_TLS_ERROR_NEGOTIATION_FAILURE);
    }
  }
  long status = 0;
  const platform::TlsResult result = platform::TlsSessionHandshake(h->session, &status);
  // At this point no peer data has been fed, so wanting input is the only good outcome; even kDone
  // counts as a failure.
  if (result != platform::TlsResult::kWantInput) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_TLS,
                   "id=%p: Error sending client/receiving server handshake data. SECURITY_STATUS is %d", Id(h),
                   static_cast<int>(status));
    return NegotiationError(h, ZYL_IO_TLS_ERROR_NEGOTIATION_FAILURE);
  }
  ZYL_LOGF_TRACE(ZYL_LS_IO_TLS, "id=%p: Sending client handshake data of size %zu", Id(h),
                 platform::TlsSessionPendingOutput(h->session));
  if (tls_send_session_output(h) != 0) return NegotiationError(h, zyl_last_error());
  h->state = ClientStep2;
  return 0;
}

// Called once the handshake is done. Having no protocol is not an error: if none was offered, none
// was chosen or the allocation fails, h->protocol stays empty and the connection goes on.
void KeepNegotiatedProtocol(tls_handler* h) {
  if (h->alpn_list == nullptr) return;
  ZYL_LOGF_TRACE(ZYL_LS_IO_TLS, "id=%p: Retrieving negotiated protocol.", Id(h));
  const uint8_t* protocol = nullptr;
  size_t length = 0;
  if (!platform::TlsSessionNegotiatedProtocol(h->session, &protocol, &length)) return;
  // One byte more than the protocol, for the terminator that lets the log below print it as a C
  // string.
  if (zyl_byte_buf_init(&h->protocol, h->handler.alloc, length + 1) != 0) {
    ZYL_LOGF_WARN(ZYL_LS_IO_TLS, "id=%p: Error retrieving negotiated protocol. SECURITY_STATUS is %d", Id(h),
                  zyl_last_error());
    return;
  }
  zyl_byte_buf_write(&h->protocol, protocol, length);
  zyl_byte_buf_append_null_terminator(&h->protocol);
  // Puts the length back to the protocol alone, so "h2" reports 2 and not 3 while the terminator
  // stays in the buffer behind it.
  h->protocol.len = length;
  ZYL_LOGF_DEBUG(ZYL_LS_IO_TLS, "id=%p: Negotiated protocol %s", Id(h), reinterpret_cast<const char*>(h->protocol.buffer));
}

// Runs again for each batch of peer data until the session reports kDone or fails. While it
// returns 0 on kWantInput, h->state still points here, so the next data resumes the handshake.
int ClientStep2(tls_handler* h) {
  ZYL_LOGF_TRACE(ZYL_LS_IO_TLS, "id=%p: running step 2 of client-side negotiation (cipher change, key exchange etc...)",
                 Id(h));
  size_t fed = 0;
  if (tls_feed_whole_records(h, &fed) != 0) return NegotiationError(h, zyl_last_error());
  // Without a whole record the session has nothing new to work on. The would-block error tells the
  // caller to wait; it does not go through NegotiationError, so the state and the callback are
  // left alone.
  if (fed == 0) {
    ZYL_LOGF_TRACE(ZYL_LS_IO_TLS, "id=%p: Incomplete buffer recieved. Incomplete size is %zu. Waiting for more data.",
                   Id(h), h->estimated_incomplete_size);
    return zyl_raise_error(ZYL_IO_READ_WOULD_BLOCK);
  }
  long status = 0;
  const platform::TlsResult result = platform::TlsSessionHandshake(h->session, &status);
  // Our next flight, or the alert that tells the peer why we stop.
  const int sent = tls_send_session_output(h);
  // A send error matters only while the handshake itself is going well. If the handshake failed,
  // that failure is reported below and the outcome of sending the alert is ignored.
  if (result == platform::TlsResult::kWantInput || result == platform::TlsResult::kDone) {
    if (sent != 0) return NegotiationError(h, zyl_last_error());
  }
  if (result == platform::TlsResult::kWantInput) {
    if (h->input.len > 0) {
      ZYL_LOGF_TRACE(ZYL_LS_IO_TLS, "id=%p: Extra data recieved. Extra data size is %lu.", Id(h),
                     static_cast<unsigned long>(h->input.len));
    }
    return 0;
  }
  if (result != platform::TlsResult::kDone) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_TLS, "id=%p: Error during negotiation. SECURITY_STATUS is %d", Id(h),
                   static_cast<int>(status));
    const char* reason = nullptr;
    // Separates a rejected certificate from other handshake failures, for the log only; the caller
    // gets the same error code either way.
    const long verify_result = platform::TlsSessionVerifyResult(h->session, &reason);
    if (verify_result != 0) {
      ZYL_LOGF_ERROR(ZYL_LS_IO_TLS, "id=%p: peer certificate is un-trusted with SECURITY_STATUS %d.", Id(h),
                     static_cast<int>(verify_result));
      ZYL_LOGF_ERROR(ZYL_LS_IO_TLS, "id=%p: certificate verification failed: %s", Id(h), reason);
    }
    return NegotiationError(h, ZYL_IO_TLS_ERROR_NEGOTIATION_FAILURE);
  }
  ZYL_LOGF_TRACE(ZYL_LS_IO_TLS, "id=%p: handshake completed", Id(h));
  h->negotiation_finished = true;
  tls_query_stream_sizes(h);
  KeepNegotiatedProtocol(h);
  ZYL_LOGF_DEBUG(ZYL_LS_IO_TLS, "id=%p: TLS handshake completed successfully.", Id(h));
  // Switched before NegotiationSuccess, so that data handled because of its message or callback is
  // decrypted and not taken for handshake input.
  h->state = tls_decrypt_state;
  NegotiationSuccess(h);
  return 0;
}

// Carries the start of the negotiation over to the channel's thread. No caller is left to take a
// return value, so an error from the first step shuts the channel down instead.
void StartNegotiationTask(zyl_channel_task* task, void* arg, zyl_task_status status) {
  task->task_fn = nullptr;
  if (status != ZYL_TASK_STATUS_RUN_READY) return;
  auto* h = static_cast<tls_handler*>(arg);
  if (h->state(h) != 0) zyl_channel_shutdown(h->slot->channel, zyl_last_error());
}

size_t InitialWindowSize(zyl_channel_handler*) { return kTlsInitialWindowSize; }

// Also serves handlers that FailCreation gives up half-built: the zeroed allocation leaves unset
// members null or empty, so each release here must accept that. The handler's own memory goes
// last, as everything before it is read from there.
void Destroy(zyl_channel_handler* handler) {
  tls_handler* h = tls_handler_of(handler);
  ZYL_LOGF_DEBUG(ZYL_LS_IO_TLS, "id=%p: destroying handler", Id(h));
  zyl_byte_buf_clean_up(&h->protocol);
  zyl_string_destroy(h->alpn_list);
  zyl_byte_buf_clean_up(&h->server_name);
  platform::TlsSessionFree(h->session);
  zyl_tls_ctx_release(h->ctx);
  zyl_mem_release(handler->alloc, h);
}

// Deliberately empty: the handshake times are set once, and a reset leaves them as they are.
void ResetStatistics(zyl_channel_handler*) {}

void GatherStatistics(zyl_channel_handler* handler, zyl_array_list* stats) {
  // The list holds pointers to records, so the address of this local pointer is what gets pushed.
  // The record itself stays in the handler and is valid only as long as the handler is.
  void* record = &tls_handler_of(handler)->shared.stats;
  zyl_array_list_push_back(stats, &record);
}

// Filled by position, so the entries must keep the order of the vtable's declaration.
const zyl_channel_handler_vtable kTlsHandlerVtable = {
    tls_process_read_message, tls_process_write_message, tls_increment_read_window, tls_handler_shutdown,
    InitialWindowSize,        tls_message_overhead,      Destroy,                   ResetStatistics,
    GatherStatistics,         nullptr,
};

// The error is passed by value and raised after Destroy, so that nothing done during the clean-up
// can replace it as the last error.
int FailCreation(tls_handler* h, int error) {
  Destroy(&h->handler);
  return zyl_raise_error(error);
}

}  // namespace

extern "C" {

// Builds the handler without sending anything; the negotiation is started separately. The strings
// are copied and the context gets its own reference, so the caller may clean up the options
// afterwards, but user_data is kept as a bare pointer and must outlive its use in callbacks.
// Returns null with an error raised on failure, and the slot then remains the caller's.
zyl_channel_handler* zyl_tls_client_handler_new(zyl_allocator* allocator, const zyl_tls_connection_options* options,
                                                zyl_channel_slot* slot) {
  zyl_tls_ctx_impl* ctx = zyl_tls_ctx_impl_of(options->ctx);
  auto* h = static_cast<tls_handler*>(zyl_mem_calloc(allocator, 1, sizeof(tls_handler)));
  h->handler.vtable = &kTlsHandlerVtable;
  h->handler.alloc = allocator;
  h->handler.slot = slot;
  h->handler.impl = h;
  h->slot = slot;
  h->shared.timeout_ms = options->timeout_ms;
  h->shared.handler = &h->handler;
  h->shared.stats.category = ZYL_CRT_STAT_CAT_TLS;
  // Taken before the first step that can fail, because Destroy releases it on every path.
  h->ctx = zyl_tls_ctx_acquire(options->ctx);
  // Both buffers lie over arrays inside the handler, so they need no clean-up in Destroy.
  h->input = zyl_byte_buf_from_empty_array(h->input_storage, sizeof(h->input_storage));
  h->output = zyl_byte_buf_from_empty_array(h->output_storage, sizeof(h->output_storage));
  h->verify_peer = ctx->verify_peer;
  h->advertise_alpn_message = options->advertise_alpn_message;
  h->on_negotiation_result = options->on_negotiation_result;
  h->on_data_read = options->on_data_read;
  h->on_error = options->on_error;
  h->user_data = options->user_data;
  h->state = ClientStep1;
  h->session = platform::TlsSessionNew(ctx->config, false);
  if (h->session == nullptr) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_TLS, "id=%p: failed to create a TLS session", Id(h));
    FailCreation(h, ZYL_ERROR_OOM);
    return nullptr;
  }
  // A list in the connection options replaces the context's list; the two are not merged.
  const zyl_string* alpn = options->alpn_list != nullptr ? options->alpn_list : ctx->alpn_list;
  if (alpn != nullptr && (h->alpn_list = zyl_string_new_from_string(allocator, alpn)) == nullptr) {
    FailCreation(h, zyl_last_error());
    return nullptr;
  }
  if (options->server_name != nullptr) {
    const char* name = zyl_string_c_str(options->server_name);
    // The strlen comparison catches a zero byte inside the name: "a\0b" has length 3 but reads as
    // 1. The session takes the name as a C string and would otherwise see only its first part.
    if (options->server_name->len > kMaxServerNameLength || std::strlen(name) != options->server_name->len) {
      ZYL_LOGF_ERROR(ZYL_LS_IO_TLS, "id=%p: the server name must be a text of at most 255 bytes", Id(h));
      FailCreation(h, ZYL_ERROR_INVALID_ARGUMENT);
      return nullptr;
    }
    ZYL_LOGF_DEBUG(ZYL_LS_IO_TLS, "id=%p: Setting SNI to %s", Id(h), name);
    const zyl_byte_cursor cursor = zyl_byte_cursor_from_string(options->server_name);
    if (zyl_byte_buf_init_copy_from_cursor(&h->server_name, allocator, cursor) != 0) {
      FailCreation(h, zyl_last_error());
      return nullptr;
    }
    if (platform::TlsSessionSetPeerName(h->session, name, h->verify_peer) != 0) {
      ZYL_LOGF_ERROR(ZYL_LS_IO_TLS, "id=%p: the server name %s cannot be used", Id(h), name);
      FailCreation(h, ZYL_ERROR_INVALID_ARGUMENT);
      return nullptr;
    }
  } else if (h->verify_peer) {
    // Without a name the certificate of any host that a trusted authority vouches for would do.
    ZYL_LOGF_ERROR(ZYL_LS_IO_TLS,
                   "id=%p: the peer is verified but no server name was given to check its certificate against",
                   Id(h));
    FailCreation(h, ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  return &h->handler;
}

int zyl_tls_client_handler_start_negotiation(zyl_channel_handler* handler) {
  tls_handler* h = tls_handler_of(handler);
  ZYL_LOGF_DEBUG(ZYL_LS_IO_TLS, "id=%p: Kicking off TLS negotiation", Id(h));
  zyl_channel* channel = h->slot->channel;
  // On the channel's thread the first step runs at once and its error is returned here. From any
  // other thread it is scheduled, and 0 means only that: a later failure shows up through the
  // callback and the channel's shutdown.
  if (zyl_channel_thread_is_callers_thread(channel)) {
    if (h->state(h) == 0) return 0;
    // Saved because the shutdown may change the last error before it is raised again.
    const int error = zyl_last_error();
    zyl_channel_shutdown(channel, error);
    return zyl_raise_error(error);
  }
  zyl_channel_task_init(&h->task_storage, StartNegotiationTask, h, "secure_channel_handler_start_negotation");
  zyl_channel_schedule_task_now(channel, &h->task_storage);
  return 0;
}

// Returns a descriptor that shares the handler's memory, so the caller must not free it. Its
// length is 0 until the handshake is done, or if no protocol was kept.
zyl_byte_buf zyl_tls_handler_protocol(zyl_channel_handler* handler) { return tls_handler_of(handler)->protocol; }

int zyl_channel_setup_client_tls(zyl_channel_slot* right_of_slot, const zyl_tls_connection_options* tls_options) {
  ZYL_FATAL_ASSERT(right_of_slot != NULL);
  zyl_channel* channel = right_of_slot->channel;
  zyl_channel_slot* tls_slot = zyl_channel_slot_new(channel);
  if (tls_slot == nullptr) return -1;
  zyl_channel_handler* handler = zyl_tls_client_handler_new(right_of_slot->alloc, tls_options, tls_slot);
  if (handler == nullptr) {
    // The slot is not linked into the channel yet, so its memory can be released directly. After
    // the insertion below it belongs to the channel.
    zyl_mem_release(tls_slot->alloc, tls_slot);
    return -1;
  }
  zyl_channel_slot_insert_right(right_of_slot, tls_slot);
  ZYL_LOGF_TRACE(ZYL_LS_IO_TLS, "id=%p: Setting up client TLS with handler %p on slot %p", static_cast<void*>(channel),
                 static_cast<void*>(handler), static_cast<void*>(tls_slot));
  if (zyl_channel_slot_set_handler(tls_slot, handler) != 0) return -1;
  return zyl_tls_client_handler_start_negotiation(handler);
}

}  // extern "C"
