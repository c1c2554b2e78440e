/*
 * Drives a client bootstrap through real loopback connections, from address lookup to channel
 * shutdown. The fixture owns one event loop group with a single loop, a resolver that answers from
 * `records`, and the bootstrap; its callbacks store their results through `signal`, on which the
 * test thread waits. A test adjusts `records` and the hooks, starts a connection with the options
 * from `Request()`, waits for setup and, if a channel came up, shuts it down. Listeners in the
 * test process play the peer: a two-family acceptor for plain sockets and a TLS server for the
 * negotiation tests. The bootstrap must report that it is gone before the resolver and the group
 * are released.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/string.h>
#include <zyl/io/channel_bootstrap.h>
#include <zyl/io/event_loop.h>
#include <zyl/io/host_resolver.h>
#include <zyl/io/io.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "channel_test_support.h"
#include "io_test_support.h"
#include "socket_test_support.h"
#include "tls_channel_test_support.h"
#include "tls_server_support.h"
#include "tls_test_support.h"

namespace {

using io_test::CapturingLogger;
using io_test::ConnectionOptions;
using io_test::ContextPtr;
using io_test::IoLibraryTest;
using io_test::NewClientContext;
using io_test::RunOnLoop;
using io_test::Signal;
using io_test::TestHandler;
using io_test::TestPki;
using io_test::TestTlsServer;

// Plain listeners on ::1 and 127.0.0.1 at one port that note which connections were closed by the
// client.
class TwoFamilyAcceptor {
 public:
  // Port 0 lets the system choose a port for the IPv6 listener, and the IPv4 listener then asks
  // for that same number. If it is taken, the IPv6 socket is closed and another port is tried, up
  // to 20 times. `port_` stays 0 when no attempt works, which is why tests check it first.
  TwoFamilyAcceptor() {
    for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
      const int v6 = Listen(AF_INET6, 0);
      sockaddr_in6 bound{};
      socklen_t length = sizeof(bound);
      getsockname(v6, reinterpret_cast<sockaddr*>(&bound), &length);
      const int v4 = Listen(AF_INET, ntohs(bound.sin6_port));
      if (v4 < 0) {
        close(v6);
        continue;
      }
      listeners_[0] = v6;
      listeners_[1] = v4;
      port_ = ntohs(bound.sin6_port);
    }
    // Started last, because `Serve` reads `listeners_` without a lock.
    thread_ = std::thread([this] { Serve(); });
  }
  // `stop_` is set before the join, so the thread leaves at its next pass instead of running out
  // its patience. The listeners are closed after the join because the thread polls them until
  // then.
  ~TwoFamilyAcceptor() {
    stop_ = true;
    thread_.join();
    for (int fd : listeners_) close(fd);
  }
  uint16_t port() const { return port_; }
  int accepted() const { return accepted_; }
  int closed_by_client() const { return closed_; }

 private:
  // Returns a listening socket or -1, with nothing left open on failure.
  static int Listen(int family, uint16_t port) {
    const int fd = socket(family, SOCK_STREAM, 0);
    int ok;
    if (family == AF_INET6) {
      const int one = 1;
      // Keeps this socket to IPv6, leaving the IPv4 side of the port to the other listener.
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_addr = in6addr_loopback;
      address.sin6_port = htons(port);
      ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    } else {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      // INADDR_LOOPBACK is in host byte order and needs converting; `in6addr_loopback` above is
      // already in network order.
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port);
      ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }
    if (ok != 0 || listen(fd, 4) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  // Entries 0 and 1 of `watched` are the listeners, and later entries are accepted connections.
  // Each pass adds 20 to `waited` even if `poll` returns early, so the thread ends by itself after
  // a bounded number of passes.
  void Serve() {
    std::vector<pollfd> watched = {{listeners_[0], POLLIN, 0}, {listeners_[1], POLLIN, 0}};
    for (int waited = 0; waited < TestTlsServer::kPatienceMs && !stop_; waited += 20) {
      if (poll(watched.data(), watched.size(), 20) <= 0) continue;
      for (size_t i = 0; i < watched.size(); ++i) {
        if ((watched[i].revents & POLLIN) == 0) continue;
        if (i < 2) {
          // Growing the vector inside the loop works because the entries are reached by index. The
          // new entry starts with `revents` 0, so it is skipped in this pass and first polled in
          // the next.
          watched.push_back({accept(watched[i].fd, nullptr, nullptr), POLLIN, 0});
          ++accepted_;
        } else {
          char byte;
          // Zero means the client closed, a negative result that the connection broke; both count
          // as closed. A received byte is dropped and the connection stays watched.
          if (recv(watched[i].fd, &byte, 1, 0) <= 0) {
            ++closed_;
            close(watched[i].fd);
            // `poll` ignores negative descriptors, so a closed connection is counted once and the
            // other entries keep their places.
            watched[i].fd = -1;
          }
        }
      }
    }
    // The accepted sockets are known to this thread alone, so it closes them; the listeners are
    // left to the destructor.
    for (size_t i = 2; i < watched.size(); ++i) close(watched[i].fd);
  }

  int listeners_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  // The counters are atomic because the test thread reads them while `Serve` is running.
  std::atomic<int> accepted_{0};
  std::atomic<int> closed_{0};
  std::thread thread_;
};

// Binds to port 0, reads back the number the system chose and closes the socket without listening,
// so that a connection to that port is refused.
uint16_t UnusedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

class ClientBootstrapTest : public IoLibraryTest {
 protected:
  // The build order follows the dependencies: the resolver takes the group, and the bootstrap
  // takes both.
  void SetUp() override {
    IoLibraryTest::SetUp();
    group = zyl_event_loop_group_new_default(zyl_default_allocator(), 1, nullptr);
    zyl_host_resolver_default_options resolver_options = {8, group, nullptr, nullptr};
    resolver = zyl_host_resolver_new_default(zyl_default_allocator(), &resolver_options);
    config.impl = Resolve;
    config.impl_data = this;
    config.max_ttl = 30;
    // 60 seconds in nanoseconds.
    config.resolve_frequency_ns = 60ULL * 1000000000ULL;
    zyl_client_bootstrap_options options{};
    options.event_loop_group = group;
    options.host_resolver = resolver;
    options.host_resolution_config = &config;
    // Tells `TearDown` that the bootstrap is really finished; releasing a reference alone doesn't
    // mean that.
    options.on_shutdown_complete = [](void* user_data) {
      auto* self = static_cast<ClientBootstrapTest*>(user_data);
      self->signal.Update([&] { self->bootstrap_gone = true; });
    };
    options.user_data = this;
    bootstrap = zyl_client_bootstrap_new(zyl_default_allocator(), &options);
    // These options name IPv4 although `records` starts with an IPv6 address; the first test still
    // expects both listeners to be reached, so the family has to follow the address record.
    socket_options = io_test::StreamOptions(ZYL_SOCKET_IPV4);
  }
  // Waits for the bootstrap to finish before releasing the resolver and the group it uses, and
  // before the fixture its callbacks point to goes away. A test that released the bootstrap itself
  // leaves null here, with `bootstrap_gone` already true.
  void TearDown() override {
    zyl_client_bootstrap_release(bootstrap);
    EXPECT_TRUE(signal.Wait([&] { return bootstrap_gone; }));
    zyl_host_resolver_release(resolver);
    zyl_event_loop_group_release(group);
    IoLibraryTest::TearDown();
  }

  // Takes the place of a DNS lookup: the host name is merely copied into each result, and the
  // addresses come from `records` in order. The strings made here aren't freed here; they go along
  // with the list entries.
  static int Resolve(zyl_allocator* allocator, const zyl_string* host, zyl_array_list* output, void* user_data) {
    auto* self = static_cast<ClientBootstrapTest*>(user_data);
    for (const auto& record : self->records) {
      zyl_host_address address{};
      address.allocator = allocator;
      address.host = zyl_string_new_from_string(allocator, host);
      address.address = zyl_string_new_from_c_str(allocator, record.first.c_str());
      address.record_type = record.second;
      zyl_array_list_push_back(output, &address);
    }
    return 0;
  }

  // The hook runs before the result is published, so whatever it stored is complete once
  // `WaitForSetup` returns. `channel` is null when setup failed.
  static void OnSetup(zyl_client_bootstrap*, int error, zyl_channel* channel, void* user_data) {
    auto* self = static_cast<ClientBootstrapTest*>(user_data);
    if (self->on_setup) self->on_setup(channel);
    self->signal.Update([&] {
      ++self->setup_calls;
      self->setup_error = error;
      self->channel = channel;
    });
  }
  // As in `OnSetup`, the hook runs first, so a hold it takes is in place before the waiting test
  // goes on.
  static void OnShutdown(zyl_client_bootstrap*, int error, zyl_channel* channel, void* user_data) {
    auto* self = static_cast<ClientBootstrapTest*>(user_data);
    if (self->on_shutdown) self->on_shutdown(channel);
    self->signal.Update([&] {
      ++self->shutdown_calls;
      self->shutdown_error = error;
    });
  }
  static void OnCreation(zyl_client_bootstrap*, int, zyl_channel* channel, void* user_data) {
    auto* self = static_cast<ClientBootstrapTest*>(user_data);
    self->signal.Update([&] { self->created = channel; });
  }

  // The options point to members of the fixture, so a test can copy and change the struct freely.
  // "service.test" needs no real DNS entry, since `Resolve` answers for it.
  zyl_socket_channel_bootstrap_options Request(uint16_t port) {
    zyl_socket_channel_bootstrap_options options{};
    options.bootstrap = bootstrap;
    options.host_name = "service.test";
    options.port = port;
    options.socket_options = &socket_options;
    options.creation_callback = OnCreation;
    options.setup_callback = OnSetup;
    options.shutdown_callback = OnShutdown;
    options.user_data = this;
    return options;
  }
  // Returns at the first call; tests that care about a repeat check `setup_calls` for exactly 1
  // afterwards.
  bool WaitForSetup() {
    return signal.Wait([&] { return setup_calls > 0; });
  }
  // A failed ASSERT here leaves this helper but not the calling test, which carries on with its
  // next line.
  void ShutDownAndWait() {
    zyl_channel_shutdown(channel, 0);
    ASSERT_TRUE(signal.Wait([&] { return shutdown_calls > 0; }));
  }

  Signal signal;
  zyl_event_loop_group* group = nullptr;
  zyl_host_resolver* resolver = nullptr;
  zyl_client_bootstrap* bootstrap = nullptr;
  zyl_host_resolution_config config{};
  zyl_socket_options socket_options{};
  std::vector<std::pair<std::string, zyl_address_record_type>> records = {
      {"::1", ZYL_ADDRESS_RECORD_TYPE_AAAA}, {"127.0.0.1", ZYL_ADDRESS_RECORD_TYPE_A}};
  std::function<void(zyl_channel*)> on_setup;
  std::function<void(zyl_channel*)> on_shutdown;
  bool bootstrap_gone = false;
  int setup_calls = 0;
  // Starts at -1 so that an unset result differs from 0, which means success.
  int setup_error = -1;
  int shutdown_calls = 0;
  int shutdown_error = -1;
  zyl_channel* channel = nullptr;
  zyl_channel* created = nullptr;
};

TEST_F(ClientBootstrapTest, TheFirstAddressToConnectWinsAndTheOtherSocketIsClosed) {
  TwoFamilyAcceptor acceptor;
  ASSERT_NE(acceptor.port(), 0);
  zyl_socket_channel_bootstrap_options request = Request(acceptor.port());
  ASSERT_EQ(zyl_client_bootstrap_new_socket_channel(&request), 0);
  ASSERT_TRUE(WaitForSetup());
  EXPECT_EQ(setup_error, 0);
  EXPECT_NE(channel, nullptr);
  EXPECT_EQ(created, channel) << "the creation callback came first, with the same channel";
  // Both addresses get connected and the loser is closed, hence 2 accepted and 1 closed. This must
  // be seen before the shutdown, which closes the winner too and would raise the count to 2.
  ASSERT_TRUE(io_test::PollUntil([&] { return acceptor.accepted() == 2 && acceptor.closed_by_client() == 1; }));
  ShutDownAndWait();
  EXPECT_EQ(shutdown_error, 0);
  EXPECT_EQ(setup_calls, 1);
}

// A caller that keeps a hold on the channel past its shut-down: the socket handler still points
// at the socket when the channel finally goes, so the socket must outlive it.
TEST_F(ClientBootstrapTest, AChannelHeldPastItsShutdownKeepsItsSocketAndBootstrapUntilReleased) {
  TwoFamilyAcceptor acceptor;
  ASSERT_NE(acceptor.port(), 0);
  records = {{"127.0.0.1", ZYL_ADDRESS_RECORD_TYPE_A}};
  // The hold is taken inside the shutdown callback, while the channel is still valid; after the
  // callback it could already be destroyed.
  on_shutdown = [](zyl_channel* held) { zyl_channel_acquire_hold(held); };
  zyl_socket_channel_bootstrap_options request = Request(acceptor.port());
  ASSERT_EQ(zyl_client_bootstrap_new_socket_channel(&request), 0);
  ASSERT_TRUE(WaitForSetup());
  ASSERT_EQ(setup_error, 0);
  ShutDownAndWait();
  // Gives up the fixture's reference early, so that the held channel is what keeps the bootstrap
  // alive.
  zyl_client_bootstrap_release(bootstrap);
  // Passes an empty task through the loop so that work already queued there can run first. Without
  // it, the check below might succeed merely because the release had not been processed yet.
  RunOnLoop(zyl_event_loop_group_get_loop_at(group, 0), [] {});
  {
    std::lock_guard<std::mutex> lock(signal.mutex());
    EXPECT_FALSE(bootstrap_gone) << "the held channel's socket belongs to the bootstrap's memory";
  }
  zyl_channel_release_hold(channel);  // the channel, its socket handler and its socket go now
  EXPECT_TRUE(signal.Wait([&] { return bootstrap_gone; }));
  // The reference was given up above; clearing the pointer keeps `TearDown` from releasing it a
  // second time.
  bootstrap = nullptr;
}

// With the default `records` there are two addresses and nothing listening, so two failures are
// logged but one setup callback arrives, with a null channel.
TEST_F(ClientBootstrapTest, WhenEveryAddressFailsTheSetupCallbackRunsOnceAfterTheLast) {
  CapturingLogger log(ZYL_LL_DEBUG);
  zyl_socket_channel_bootstrap_options request = Request(UnusedPort());
  ASSERT_EQ(zyl_client_bootstrap_new_socket_channel(&request), 0);
  ASSERT_TRUE(WaitForSetup());
  EXPECT_EQ(setup_error, ZYL_IO_SOCKET_CONNECTION_REFUSED);
  EXPECT_EQ(channel, nullptr);
  ASSERT_TRUE(log.WaitFor("Connection failed with error_code"));
  EXPECT_EQ(log.Count("recording bad address"), 2u);
  // Gives a stray second callback the chance to arrive before the counts are checked.
  RunOnLoop(zyl_event_loop_group_get_loop_at(group, 0), [] {});
  EXPECT_EQ(setup_calls, 1);
  // A connection that failed in setup has had its one report there, so the shutdown callback stays
  // silent.
  EXPECT_EQ(shutdown_calls, 0);
}

TEST_F(ClientBootstrapTest, ALoopOfAnotherGroupIsRefusedAtOnce) {
  zyl_event_loop_group* other = zyl_event_loop_group_new_default(zyl_default_allocator(), 1, nullptr);
  // Port 1 is just a filler: the loop's group is checked during the call itself, before a
  // connection is tried.
  zyl_socket_channel_bootstrap_options request = Request(1);
  request.requested_event_loop = zyl_event_loop_group_get_loop_at(other, 0);
  EXPECT_EQ(zyl_client_bootstrap_new_socket_channel(&request), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_IO_PINNED_EVENT_LOOP_MISMATCH);
  zyl_event_loop_group_release(other);
  EXPECT_EQ(setup_calls, 0);
}

// Walks the slots from the first along `adj_right`, so the result runs from the socket end to the
// application end.
std::vector<zyl_channel_handler*> Handlers(zyl_channel* channel) {
  std::vector<zyl_channel_handler*> handlers;
  for (zyl_channel_slot* slot = zyl_channel_get_first_slot(channel); slot != nullptr; slot = slot->adj_right) {
    handlers.push_back(slot->handler);
  }
  return handlers;
}

TEST_F(ClientBootstrapTest, TlsWithAProtocolCallbackGivesThreeSlotsEndingInTheProtocolsHandler) {
  const TestPki& pki = TestPki::Get();
  TestTlsServer::Options served;
  served.credential = &pki.leaf;
  served.alpn = {"h2"};
  // The blocking read holds the server's side open, so the connection ends when the client shuts
  // it down.
  served.script = [](SSL* ssl, int) {
    char byte;
    SSL_read(ssl, &byte, 1);  // until the client closes
  };
  TestTlsServer server(served);
  records = {{"127.0.0.1", ZYL_ADDRESS_RECORD_TYPE_A}};
  // Static because the callback below is a lambda without captures, and such a lambda can still
  // reach static locals.
  static TestHandler* protocol_handler;
  static std::string protocol_seen;
  TestHandler app(&signal);
  protocol_handler = &app;
  bootstrap->on_protocol_negotiated = [](zyl_channel_slot*, zyl_byte_buf* protocol, void*) {
    // Copies by length, so the protocol name needs no terminating zero.
    protocol_seen.assign(reinterpret_cast<const char*>(protocol->buffer), protocol->len);
    return &protocol_handler->handler;
  };
  // The client offers two protocols and the server just "h2", so "h2" is the one they can agree
  // on.
  ContextPtr ctx = NewClientContext(pki.ca.certificate_pem, true, "h2;http/1.1");
  ConnectionOptions tls(ctx.get());
  std::vector<zyl_channel_handler*> handlers;
  // Reads the handlers inside the setup callback, before the test is woken. The null check covers
  // a failed setup, which the assertion on `setup_error` then reports.
  on_setup = [&](zyl_channel* set_up) {
    if (set_up != nullptr) handlers = Handlers(set_up);
  };
  zyl_socket_channel_bootstrap_options request = Request(server.port());
  request.tls_options = &tls.options;
  ASSERT_EQ(zyl_client_bootstrap_new_socket_channel(&request), 0);
  ASSERT_TRUE(WaitForSetup());
  ASSERT_EQ(setup_error, 0);
  ASSERT_EQ(handlers.size(), 3u);
  // Index 2 is the last slot, so the handler returned by the protocol callback must sit at the
  // application end.
  EXPECT_EQ(handlers[2], &app.handler);
  EXPECT_EQ(protocol_seen, "h2");
  ShutDownAndWait();
  ASSERT_TRUE(signal.Wait([&] { return app.destroyed == 1; }));  // the channel is gone before `app`
}

TEST_F(ClientBootstrapTest, AChannelShutDownDuringSetupReportsAnUnknownErrorOnce) {
  CapturingLogger log(ZYL_LL_DEBUG);
  TestTlsServer::Options silent;
  // A server that doesn't answer keeps the handshake pending, leaving time to shut the channel
  // down during setup.
  silent.silent = true;
  TestTlsServer server(silent);
  records = {{"127.0.0.1", ZYL_ADDRESS_RECORD_TYPE_A}};
  ContextPtr ctx = NewClientContext(TestPki::Get().ca.certificate_pem);
  ConnectionOptions tls(ctx.get());
  zyl_socket_channel_bootstrap_options request = Request(server.port());
  request.tls_options = &tls.options;
  ASSERT_EQ(zyl_client_bootstrap_new_socket_channel(&request), 0);
  // Waiting for this message ensures that the channel exists and that TLS has begun before the
  // shutdown.
  ASSERT_TRUE(log.WaitFor("Kicking off TLS negotiation"));
  zyl_channel* negotiating = nullptr;
  {
    // `channel` is still null at this stage, so the pointer comes from the creation callback, read
    // under the lock that guards its writing.
    std::lock_guard<std::mutex> lock(signal.mutex());
    negotiating = created;
  }
  ASSERT_NE(negotiating, nullptr);
  zyl_channel_shutdown(negotiating, 0);
  ASSERT_TRUE(WaitForSetup());
  // The shutdown was asked for with code 0, but passing 0 on would look like a successful setup
  // with a null channel, so an unknown error is expected instead.
  EXPECT_EQ(setup_error, ZYL_ERROR_UNKNOWN);
  EXPECT_EQ(channel, nullptr);
  RunOnLoop(zyl_event_loop_group_get_loop_at(group, 0), [] {});
  EXPECT_EQ(setup_calls, 1);
  // The setup callback already reported the end of this attempt, so no shutdown callback may
  // follow.
  EXPECT_EQ(shutdown_calls, 0);
}

}  // namespace
