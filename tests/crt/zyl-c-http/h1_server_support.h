/*
 * Answers HTTP requests in-process, so that client code under test has a real peer. The listener
 * takes a socket on its loop, builds a channel around it and ties the connection to the echo
 * service, which makes one exchange per request and answers from it. Exchanges and counters are
 * shared between the loop thread and the test under one signal's mutex. Teardown goes in order:
 * accepting stops, connections close, and the loop is dropped after a wait for the accepted
 * channels to be destroyed.
 */
#pragma once
// Our HTTP/1.1 server connection put to work in tests: an echo service that answers each request,
// once it is read, with "METHOD TARGET BODY" (answers may be held and sent in any order; a target
// of "/close" answers with "Connection: close"), and a runtime listener on 127.0.0.1 whose accepted
// sockets become [socket | HTTP/1.1 server connection] channels.

#include <zyl/common/allocator.h>
#include <zyl/http/connection.h>
#include <zyl/http/stream.h>
#include <zyl/io/channel.h>
#include <zyl/io/socket.h>
#include <zyl/io/socket_channel_handler.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "h1_test_support.h"

namespace http_test {

class EchoService {
 public:
  // Held by pointer in the service, so its address stays good as `user_data` for the stream's
  // callbacks while the vector grows.
  struct Exchange {
    explicit Exchange(Signal* signal) : record(signal) {}
    StreamRecord record;
    zyl_http_stream* stream = nullptr;
    bool request_done = false;
    std::unique_ptr<TestMessage> response;  // kept while its body may still be read
  };

  explicit EchoService(Signal* signal_in) : signal(signal_in) {}

  // The incoming-request callback; `user_data` is the service.
  static zyl_http_stream* OnIncomingRequest(zyl_http_connection* connection, void* user_data) {
    auto* self = static_cast<EchoService*>(user_data);
    auto exchange = std::make_unique<Exchange>(self->signal);
    Exchange* raw = exchange.get();
    raw->record.on_request_done = [self, raw](zyl_http_stream*) {
      // Set before an answer goes out, so a test that sees the reply also finds the request
      // counted by RequestsDone().
      self->signal->Update([&] { raw->request_done = true; });
      // Outside the Update above, because Respond() locks the same mutex.
      if (!self->hold_responses) self->Respond(raw);
      return 0;
    };
    // The service's own reference goes once the exchange completes.
    raw->record.on_complete = [](zyl_http_stream* stream, int) { zyl_http_stream_release(stream); };
    zyl_http_request_handler_options options = raw->record.HandlerOptions(connection);
    raw->stream = zyl_http_stream_new_server_request_handler(&options);
    // The exchange is freed on return; its record has no completion counted, so its destructor
    // does not wait.
    if (raw->stream == nullptr) return nullptr;
    self->signal->Update([&] { self->exchanges.push_back(std::move(exchange)); });
    return raw->stream;
  }

  // Any thread.
  int Respond(Exchange* exchange) {
    // The stream must still be alive here. A held exchange keeps the service's reference until the
    // stream completes.
    zyl_byte_cursor method = {};
    zyl_byte_cursor target = {};
    zyl_http_stream_get_incoming_request_method(exchange->stream, &method);
    zyl_http_stream_get_incoming_request_uri(exchange->stream, &target);
    std::string body;
    {
      std::lock_guard<std::mutex> lock(signal->mutex());
      // Copied under the lock because the body grows on the loop thread.
      body = exchange->record.body;
    }
    // A GET of /a without a body gives "GET /a ", trailing space included, so Content-Length is 7.
    const std::string text = TextOf(method) + " " + TextOf(target) + " " + body;
    HeaderPairs headers = {{"Content-Length", std::to_string(text.size())}};
    if (TextOf(target) == "/close") headers.push_back({"Connection", "close"});
    auto response = std::make_unique<TestMessage>(TestMessage::Response(200, headers, text));
    // On failure the message is freed on return and the exchange keeps no response.
    if (zyl_http_stream_send_response(exchange->stream, response->get()) != 0) return -1;
    exchange->response = std::move(response);
    return 0;
  }

  // Counts requests read to their end, answered or not; each flag adds 0 or 1.
  size_t RequestsDone() {
    std::lock_guard<std::mutex> lock(signal->mutex());
    size_t done = 0;
    for (const auto& exchange : exchanges) done += exchange->request_done;
    return done;
  }

  Signal* signal;
  bool hold_responses = false;
  std::vector<std::unique_ptr<Exchange>> exchanges;  // under the signal's mutex
};

// A runtime listener whose connections are served by an echo service, all on one loop.
class RuntimeListenerServer {
 public:
  RuntimeListenerServer() : service(&signal) {
    loop_ = io_test::NewLoop();
    EXPECT_EQ(zyl_event_loop_run(loop_.get()), 0);
    zyl_socket_options options{};
    options.type = ZYL_SOCKET_STREAM;
    options.domain = ZYL_SOCKET_IPV4;
    EXPECT_EQ(zyl_socket_init(&listener_, zyl_default_allocator(), &options), 0);
    // The port stays 0, so the system picks a free one, and `port_` takes it from the bound socket
    // afterwards.
    zyl_socket_endpoint endpoint{};
    std::snprintf(endpoint.address, sizeof(endpoint.address), "%s", "127.0.0.1");
    EXPECT_EQ(zyl_socket_bind(&listener_, &endpoint), 0);
    EXPECT_EQ(zyl_socket_listen(&listener_, 16), 0);
    port_ = listener_.local_endpoint.port;
    EXPECT_EQ(zyl_socket_start_accept(&listener_, loop_.get(), OnAccept, this), 0);
  }
  ~RuntimeListenerServer() {
    zyl_socket_stop_accept(&listener_);
    zyl_socket_close(&listener_);
    // Connections the client left open are closed from here.
    RunOnLoop(loop_.get(), [&] {
      for (zyl_http_connection* connection : open_connections_) zyl_http_connection_close(connection);
    });
    // OnChannelDestroyed touches this object, so the loop must not go until the two counts agree.
    // With nothing accepted both are 0 and the wait is over at once.
    EXPECT_TRUE(signal.Wait([&] { return destroyed_ == accepted_; }));
    loop_.reset();
    zyl_socket_clean_up(&listener_);
  }
  RuntimeListenerServer(const RuntimeListenerServer&) = delete;
  RuntimeListenerServer& operator=(const RuntimeListenerServer&) = delete;

  uint16_t port() const { return port_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int accepted() {
    std::lock_guard<std::mutex> lock(signal.mutex());
    return accepted_;
  }

  // Declared before `service` and so destroyed after it: the exchanges' records still wait on it
  // in their destructors.
  Signal signal;
  EchoService service;

 private:
  // Carries one connection's pointers through the channel callbacks; made in OnAccept, deleted in
  // OnChannelDestroyed.
  struct Accepted {
    RuntimeListenerServer* server;
    zyl_socket* socket;
    zyl_channel* channel;
    zyl_http_connection* connection;
  };

  static void OnAccept(zyl_socket*, int error, zyl_socket* socket, void* user_data) {
    auto* self = static_cast<RuntimeListenerServer*>(user_data);
    if (error != 0 || socket == nullptr) return;
    zyl_socket_assign_to_event_loop(socket, self->loop_.get());
    auto* accepted = new Accepted{self, socket, nullptr, nullptr};
    // Counted before the channel exists, so the destructor's wait already includes it.
    self->signal.Update([&] { ++self->accepted_; });
    zyl_channel_options options{};
    options.event_loop = self->loop_.get();
    options.on_setup_completed = OnChannelSetup;
    options.setup_user_data = accepted;
    options.on_shutdown_completed = OnChannelShutdown;
    options.shutdown_user_data = accepted;
    options.on_destroyed = OnChannelDestroyed;
    options.destroyed_user_data = accepted;
    accepted->channel = zyl_channel_new(zyl_default_allocator(), &options);
  }
  static void OnChannelSetup(zyl_channel* channel, int error, void* user_data) {
    auto* accepted = static_cast<Accepted*>(user_data);
    if (error != 0) return;
    zyl_channel_slot* slot = zyl_channel_slot_new(channel);
    zyl_channel_handler* handler = zyl_socket_handler_new(zyl_default_allocator(), accepted->socket, slot, 16 * 1024);
    zyl_channel_slot_set_handler(slot, handler);
    // Server side, no manual window management, HTTP/1.1 rather than HTTP/2, and a read window of
    // SIZE_MAX; MemoryChannel passes the same arguments from its config.
    accepted->connection = zyl_http_connection_new_channel_handler(channel, true, false, false, false, SIZE_MAX,
                                                                   nullptr, nullptr, nullptr, nullptr);
    if (accepted->connection == nullptr) {
      zyl_channel_shutdown(channel, zyl_last_error());
      return;
    }
    zyl_http_connection_configure_server(accepted->connection, EchoService::OnIncomingRequest,
                                         &accepted->server->service);
    accepted->server->open_connections_.push_back(accepted->connection);
  }
  static void OnChannelShutdown(zyl_channel* channel, int, void* user_data) {
    auto* accepted = static_cast<Accepted*>(user_data);
    std::vector<zyl_http_connection*>& open = accepted->server->open_connections_;
    for (size_t i = 0; i < open.size(); ++i) {
      // Leaves the list before the release below, so the destructor cannot close a connection that
      // is already let go.
      if (open[i] == accepted->connection) open.erase(open.begin() + static_cast<long>(i));
    }
    zyl_http_connection_release(accepted->connection);
    zyl_channel_destroy(channel);
  }
  static void OnChannelDestroyed(zyl_channel*, void* user_data) {
    auto* accepted = static_cast<Accepted*>(user_data);
    RuntimeListenerServer* self = accepted->server;
    // Read first, since the socket's memory goes back to it after the clean-up.
    zyl_allocator* allocator = accepted->socket->allocator;
    zyl_socket_clean_up(accepted->socket);
    zyl_mem_release(allocator, accepted->socket);
    delete accepted;
    // Last, because it may let the destructor go on; `self` was copied out before `accepted` was
    // deleted.
    self->signal.Update([&] { ++self->destroyed_; });
  }

  io_test::LoopPtr loop_;
  zyl_socket listener_{};
  uint16_t port_ = 0;
  int accepted_ = 0;
  int destroyed_ = 0;
  std::vector<zyl_http_connection*> open_connections_;  // loop thread only
};

}  // namespace http_test
