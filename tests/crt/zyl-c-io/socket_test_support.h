/*
 * Gives a test both ends of one stream connection in a single process. The constructor starts an
 * accept and a connect on the given loop, then blocks until both static callbacks have stored
 * their results through the Signal. The destructor uses the loop again, so loop and signal must
 * outlive the pair.
 */
#pragma once
// A connected pair of runtime sockets over loopback or a local-domain path: a listener accepting
// on the loop, the client connected to it, and the accepted socket assigned to the same loop.

#include <zyl/common/allocator.h>
#include <zyl/io/socket.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "io_test_support.h"
#include "support/temp_dir.h"

namespace io_test {

inline zyl_socket_options StreamOptions(zyl_socket_domain domain) {
  zyl_socket_options options{};
  options.type = ZYL_SOCKET_STREAM;
  options.domain = domain;
  options.connect_timeout_ms = 3000;
  return options;
}

inline zyl_socket_endpoint EndpointOf(const std::string& address, uint16_t port) {
  zyl_socket_endpoint endpoint{};
  // An address longer than the field is cut to fit and still ends in a zero byte.
  std::snprintf(endpoint.address, sizeof(endpoint.address), "%s", address.c_str());
  endpoint.port = port;
  return endpoint;
}

// The listening address of each domain (port 0: the system picks one).
inline zyl_socket_endpoint ListenEndpoint(zyl_socket_domain domain, const quarlo::testing::TempDir& dir) {
  // Shared by all callers and advanced for local sockets only, so two pairs get different file
  // names: listener0.sock, then listener1.sock.
  static std::atomic<int> serial{0};
  switch (domain) {
    case ZYL_SOCKET_IPV6:
      return EndpointOf("::1", 0);
    case ZYL_SOCKET_LOCAL:
      return EndpointOf(dir.File("listener" + std::to_string(serial++) + ".sock"), 0);
    default:
      return EndpointOf("127.0.0.1", 0);
  }
}

class SocketPair {
 public:
  SocketPair(zyl_event_loop* loop, Signal* signal, zyl_socket_domain domain) : loop_(loop), signal_(signal) {
    const zyl_socket_options options = StreamOptions(domain);
    EXPECT_EQ(zyl_socket_init(&listener, zyl_default_allocator(), &options), 0);
    const zyl_socket_endpoint where = ListenEndpoint(domain, dir_);
    EXPECT_EQ(zyl_socket_bind(&listener, &where), 0);
    EXPECT_EQ(zyl_socket_listen(&listener, 8), 0);
    EXPECT_EQ(zyl_socket_start_accept(&listener, loop, OnAccepted, this), 0);
    EXPECT_EQ(zyl_socket_init(&client, zyl_default_allocator(), &options), 0);
    // Connects to the listener's own record of its address, not to `where`: that one still says
    // port 0 for the IP domains.
    EXPECT_EQ(zyl_socket_connect(&client, &listener.local_endpoint, loop, OnConnected, this), 0);
    // Accept and connect may complete in either order, so the wait asks for both. A failed connect
    // ends its half too, and the next line reports it.
    EXPECT_TRUE(signal_->Wait([&] { return connect_error != 1 && server != nullptr; }));
    EXPECT_EQ(connect_error, 0);
  }

  ~SocketPair() {
    RunOnLoop(loop_, [&] {
      zyl_socket_clean_up(&client);
      // The accepted socket came from the heap and needs its memory released after the clean-up;
      // the other two are members.
      if (server != nullptr) {
        zyl_socket_clean_up(server);
        zyl_mem_release(zyl_default_allocator(), server);
      }
      zyl_socket_clean_up(&listener);
    });
  }

  zyl_socket listener{};
  zyl_socket client{};
  zyl_socket* server = nullptr;
  int connect_error = 1;  // 1 until the connect completed

 private:
  static void OnAccepted(zyl_socket*, int error, zyl_socket* accepted, void* user_data) {
    auto* self = static_cast<SocketPair*>(user_data);
    EXPECT_EQ(error, 0);
    if (accepted != nullptr) {
      // Assigned before it is published, so a test woken by the update finds `server` already on
      // the loop.
      EXPECT_EQ(zyl_socket_assign_to_event_loop(accepted, self->loop_), 0);
    }
    self->signal_->Update([&] { self->server = accepted; });
  }
  static void OnConnected(zyl_socket*, int error, void* user_data) {
    auto* self = static_cast<SocketPair*>(user_data);
    self->signal_->Update([&] { self->connect_error = error; });
  }

  quarlo::testing::TempDir dir_;
  zyl_event_loop* loop_;
  Signal* signal_;
};

}  // namespace io_test
