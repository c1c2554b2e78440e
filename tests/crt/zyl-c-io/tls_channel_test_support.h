/*
 * Lets a test thread follow a TLS client whose work happens in callbacks. After the connect,
 * OnConnected creates the channel and OnSetup fills its slots from the socket outwards;
 * negotiation, shut-down and write callbacks then record their results through the Signal. Tests
 * should read those results after the matching wait. Contexts are reference counted and connection
 * options are copied, so each client has its own set.
 */
#pragma once
// Client TLS over a runtime socket: contexts made from the test authorities, and a channel
// [socket handler | TLS handler | test handler] connected to a port on 127.0.0.1, with its
// negotiation result and shut-down recorded.

#include <zyl/common/allocator.h>
#include <zyl/common/string.h>
#include <zyl/io/channel.h>
#include <zyl/io/socket.h>
#include <zyl/io/socket_channel_handler.h>
#include <zyl/io/tls_channel_handler.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "channel_test_support.h"
#include "io_test_support.h"
#include "socket_test_support.h"

namespace io_test {

// Drops one reference, so a context still held by connection options lives on after its ContextPtr
// is gone.
struct ContextDeleter {
  void operator()(zyl_tls_ctx* ctx) const { zyl_tls_ctx_release(ctx); }
};
using ContextPtr = std::unique_ptr<zyl_tls_ctx, ContextDeleter>;

// Default client options, trusting only `ca_pem` when it is given.
inline ContextPtr NewClientContext(const std::string& ca_pem, bool verify_peer = true,
                                   const char* alpn_list = nullptr) {
  zyl_tls_ctx_options options;
  zyl_tls_ctx_options_init_default_client(&options, zyl_default_allocator());
  zyl_tls_ctx_options_set_verify_peer(&options, verify_peer);
  if (!ca_pem.empty()) {
    const zyl_byte_cursor ca = zyl_byte_cursor_from_array(ca_pem.data(), ca_pem.size());
    zyl_byte_buf_init_copy_from_cursor(&options.ca_file, zyl_default_allocator(), ca);
  }
  if (alpn_list != nullptr) options.alpn_list = zyl_string_new_from_c_str(zyl_default_allocator(), alpn_list);
  ContextPtr ctx(zyl_tls_client_ctx_new(zyl_default_allocator(), &options));
  // Runs whether or not the context was made; a failure reaches the caller as a null pointer.
  zyl_tls_ctx_options_clean_up(&options);
  return ctx;
}

// Owns connection options made from a context.
struct ConnectionOptions {
  // Takes up `ctx` and, unless `server_name` is null, the name the peer's certificate must match.
  // Null leaves the name unset, which a test uses to provoke the refusal.
  explicit ConnectionOptions(zyl_tls_ctx* ctx, const char* server_name = "localhost") {
    zyl_tls_connection_options_init_from_ctx(&options, ctx);
    if (server_name != nullptr) {
      const zyl_byte_cursor name = zyl_byte_cursor_from_c_str(server_name);
      zyl_tls_connection_options_set_server_name(&options, zyl_default_allocator(), &name);
    }
  }
  ~ConnectionOptions() { zyl_tls_connection_options_clean_up(&options); }
  zyl_tls_connection_options options;
};

// Connects on construction and shuts down on destruction. The callbacks hold a plain pointer to
// this object, so it must stay in place until the channel has shut down, and the loop and signal
// must outlive it.
class TlsClientChannel {
 public:
  TlsClientChannel(zyl_event_loop* loop, Signal* signal, uint16_t port, const zyl_tls_connection_options& tls_options,
                   bool back_pressure = false, size_t app_window = SIZE_MAX)
      : app(signal, app_window), loop_(loop), signal_(signal), back_pressure_(back_pressure) {
    // Works on its own copy, because the callback and user data are replaced with those of this
    // object. Both must be in place before the connect starts, since OnSetup passes these options
    // on.
    zyl_tls_connection_options_copy(&tls_options_, &tls_options);
    tls_options_.on_negotiation_result = OnNegotiationResult;
    tls_options_.user_data = this;
    const zyl_socket_options socket_options = StreamOptions(ZYL_SOCKET_IPV4);
    EXPECT_EQ(zyl_socket_init(&socket_, zyl_default_allocator(), &socket_options), 0);
    const zyl_socket_endpoint remote = EndpointOf("127.0.0.1", port);
    RunOnLoop(loop_, [&] { EXPECT_EQ(zyl_socket_connect(&socket_, &remote, loop_, OnConnected, this), 0); });
  }

  ~TlsClientChannel() {
    // Null when the connect failed, as no channel was made then. Otherwise the order is fixed:
    // shut down, wait for OnShutdown, destroy the channel, and only then clean up the socket its
    // handler uses. If the channel has already shut down, the wait returns at once.
    if (channel != nullptr) {
      zyl_channel_shutdown(channel, 0);
      EXPECT_TRUE(WaitForShutdown());
      zyl_channel_destroy(channel);
    }
    RunOnLoop(loop_, [&] { zyl_socket_clean_up(&socket_); });
    zyl_tls_connection_options_clean_up(&tls_options_);
  }

  // Also ends when the channel shuts down without a negotiation result. The return value is true
  // then as well and negotiation_error is still kPending, so callers have to check the error too.
  bool WaitForNegotiation() {
    return signal_->Wait([&] { return negotiation_error != kPending || shutdown_calls > 0; });
  }
  // A refused set-up may shut the channel down before its error is reported: this waits for the
  // error itself.
  bool WaitForSetupError() {
    return signal_->Wait([&] { return negotiation_error != kPending; });
  }
  bool WaitForShutdown() {
    return signal_->Wait([&] { return shutdown_calls > 0; });
  }
  // Sends `bytes` through the TLS handler; the completion is counted.
  void Write(const std::string& bytes) {
    // Pool and slots are used on the loop's thread. A failing ASSERT leaves just this lambda, so
    // the caller notices a failed write by the missing completion.
    RunOnLoop(loop_, [&] {
      zyl_io_message* message = zyl_channel_acquire_message_from_pool(channel, ZYL_IO_MESSAGE_APPLICATION_DATA,
                                                                      bytes.size());
      ASSERT_NE(message, nullptr);
      // The pool may give less room than asked for, and nothing is split here: `bytes` must fit
      // into one message.
      ASSERT_GE(message->message_data.capacity, bytes.size());
      zyl_byte_buf_write(&message->message_data, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      message->on_completion = OnWriteCompleted;
      message->user_data = this;
      ASSERT_EQ(zyl_channel_slot_send_message(app_slot, message, ZYL_CHANNEL_DIR_WRITE), 0);
    });
  }

  // Differs from 0, which means success, so a finished negotiation can be told from one still
  // running.
  static constexpr int kPending = 1;
  TestHandler app;
  zyl_channel* channel = nullptr;
  zyl_channel_handler* tls_handler = nullptr;
  // Set in OnSetup after TLS was accepted; stays null, like tls_handler, when the set-up is
  // refused.
  zyl_channel_slot* app_slot = nullptr;
  int negotiation_error = kPending;
  int negotiation_calls = 0;
  int shutdown_calls = 0;
  int shutdown_error = 0;
  int write_completions = 0;
  int write_error = 0;

 private:
  static void OnConnected(zyl_socket*, int error, void* user_data) {
    auto* self = static_cast<TlsClientChannel*>(user_data);
    if (error != 0) {
      // A failed connect is stored as the negotiation error, so that both waits for that error end
      // and do not run out.
      self->signal_->Update([&] { self->negotiation_error = error; });
      return;
    }
    zyl_channel_options options{};
    options.event_loop = self->loop_;
    options.enable_read_back_pressure = self->back_pressure_;
    options.on_setup_completed = OnSetup;
    options.setup_user_data = self;
    options.on_shutdown_completed = OnShutdown;
    options.shutdown_user_data = self;
    self->channel = zyl_channel_new(zyl_default_allocator(), &options);
  }
  static void OnSetup(zyl_channel* channel, int error, void* user_data) {
    auto* self = static_cast<TlsClientChannel*>(user_data);
    ASSERT_EQ(error, 0);
    zyl_channel_slot* socket_slot = zyl_channel_slot_new(channel);
    zyl_channel_handler* socket_handler =
        zyl_socket_handler_new(zyl_default_allocator(), &self->socket_, socket_slot, g_zyl_channel_max_fragment_size);
    ASSERT_NE(socket_handler, nullptr);
    zyl_channel_slot_set_handler(socket_slot, socket_handler);
    const int tls = zyl_channel_setup_client_tls(socket_slot, &self->tls_options_);
    if (tls != 0) {
      // The handler may have reported the refusal through the negotiation callback already.
      const int tls_error = zyl_last_error();
      self->signal_->Update([&] {
        // The first report wins: an error already stored by OnNegotiationResult is kept.
        if (self->negotiation_error == kPending) self->negotiation_error = tls_error;
      });
      return;
    }
    // The TLS set-up has placed its slot directly to the right of the socket's, and that is where
    // its handler is found.
    self->tls_handler = socket_slot->adj_right->handler;
    self->app_slot = zyl_channel_slot_new(channel);
    // Appended after the TLS slot, so the test handler receives plaintext and its writes pass
    // through TLS on their way to the socket.
    zyl_channel_slot_insert_end(channel, self->app_slot);
    // The handler is part of this object and not allocated; the destructor destroys the channel
    // before the members go.
    zyl_channel_slot_set_handler(self->app_slot, &self->app.handler);
  }
  static void OnNegotiationResult(zyl_channel_handler*, zyl_channel_slot*, int error, void* user_data) {
    auto* self = static_cast<TlsClientChannel*>(user_data);
    // Error and count change in one update, so a waiting test sees them together.
    self->signal_->Update([&] {
      self->negotiation_error = error;
      ++self->negotiation_calls;
    });
  }
  static void OnShutdown(zyl_channel*, int error, void* user_data) {
    auto* self = static_cast<TlsClientChannel*>(user_data);
    self->signal_->Update([&] {
      ++self->shutdown_calls;
      self->shutdown_error = error;
    });
  }
  static void OnWriteCompleted(zyl_channel*, zyl_io_message*, int error, void* user_data) {
    auto* self = static_cast<TlsClientChannel*>(user_data);
    self->signal_->Update([&] {
      ++self->write_completions;
      // Holds the result of the latest write; an earlier error is overwritten.
      self->write_error = error;
    });
  }

  zyl_event_loop* loop_;
  Signal* signal_;
  bool back_pressure_;
  zyl_socket socket_{};
  zyl_tls_connection_options tls_options_{};
};

}  // namespace io_test
