/*
 * Tests the socket layer directly: connecting, reading, writing, closing and setting options,
 * without a channel on top. Small result structs are passed as user data to the library's
 * callbacks, which fill them on the loop thread and wake the waiting test through Signal. Plain
 * system sockets serve where a peer must misbehave, such as a full or absent listener. Connected
 * sockets are read, written and closed on their loop thread, and one test checks that other
 * threads are turned away.
 */
#include <zyl/common/allocator.h>
#include <zyl/io/socket.h>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "socket_test_support.h"

namespace {

using io_test::EndpointOf;
using io_test::IoLibraryTest;
using io_test::LoopPtr;
using io_test::NewLoop;
using io_test::RunOnLoop;
using io_test::Signal;
using io_test::SocketPair;
using io_test::StreamOptions;

class SocketTest : public IoLibraryTest {
 protected:
  // Starts the loop thread up front, since connect results and readable events are delivered
  // there.
  void SetUp() override {
    IoLibraryTest::SetUp();
    loop = NewLoop();
    ASSERT_EQ(zyl_event_loop_run(loop.get()), 0);
  }
  void TearDown() override {
    loop.reset();
    IoLibraryTest::TearDown();
  }
  Signal signal;
  LoopPtr loop;
};

// Receives a connect result on the loop thread. Counting the calls lets a test tell a callback
// with error 0 from one that has not come, and shows that a refused connect made none.
struct ConnectResult {
  Signal* signal;
  int calls = 0;
  int error = 0;
  static void On(zyl_socket*, int error, void* user_data) {
    auto* self = static_cast<ConnectResult*>(user_data);
    self->signal->Update([&] {
      ++self->calls;
      self->error = error;
    });
  }
};

TEST_F(SocketTest, ConnectToAListenerWithAFullBacklogTimesOut) {
  // A listener that never accepts, its one-place queue filled by connections made here.
  const int raw_listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 in the zeroed address asks the kernel for a free port; getsockname reads back which one
  // it chose.
  ASSERT_EQ(bind(raw_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(raw_listener, 0), 0);
  socklen_t length = sizeof(address);
  getsockname(raw_listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::vector<int> fillers;
  // The listener's queue has one place, so the first connection fills it and the others make sure
  // it stays full. They are non-blocking because a blocking connect would hang the test here.
  for (int i = 0; i < 4; ++i) {
    fillers.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
  }

  zyl_socket_options options = StreamOptions(ZYL_SOCKET_IPV4);
  // The connection can neither succeed nor be refused, so this 100 ms limit is what ends the
  // attempt.
  options.connect_timeout_ms = 100;
  zyl_socket client;
  ASSERT_EQ(zyl_socket_init(&client, zyl_default_allocator(), &options), 0);
  ConnectResult result{&signal};
  // The kernel keeps the port in network byte order, and the endpoint takes it in host order.
  const zyl_socket_endpoint remote = EndpointOf("127.0.0.1", ntohs(address.sin_port));
  ASSERT_EQ(zyl_socket_connect(&client, &remote, loop.get(), ConnectResult::On, &result), 0);
  ASSERT_TRUE(signal.Wait([&] { return result.calls == 1; }));
  EXPECT_EQ(result.error, ZYL_IO_SOCKET_TIMEOUT);
  EXPECT_EQ(client.state, ZYL_SOCKET_TIMEDOUT);
  EXPECT_FALSE(zyl_socket_is_open(&client));
  zyl_socket_clean_up(&client);
  for (int fd : fillers) close(fd);
  close(raw_listener);
}

TEST_F(SocketTest, ConnectionRefusedIsReportedToTheCallback) {
  const int raw = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(raw, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(raw, reinterpret_cast<sockaddr*>(&address), &length);
  // Binding first and closing afterwards yields a port that was free a moment ago.
  close(raw);  // nothing listens on that port now

  zyl_socket client;
  const zyl_socket_options options = StreamOptions(ZYL_SOCKET_IPV4);
  ASSERT_EQ(zyl_socket_init(&client, zyl_default_allocator(), &options), 0);
  ConnectResult result{&signal};
  const zyl_socket_endpoint remote = EndpointOf("127.0.0.1", ntohs(address.sin_port));
  // Starting the connect succeeds even though nobody listens; the refusal arrives later through
  // the callback.
  ASSERT_EQ(zyl_socket_connect(&client, &remote, loop.get(), ConnectResult::On, &result), 0);
  ASSERT_TRUE(signal.Wait([&] { return result.calls == 1; }));
  EXPECT_EQ(result.error, ZYL_IO_SOCKET_CONNECTION_REFUSED);
  // The socket is tied to the loop by the connect, so it is cleaned up on the loop's thread.
  RunOnLoop(loop.get(), [&] { zyl_socket_clean_up(&client); });
}

// Adds the socket domain as a parameter, so the same test body runs over IPv4, IPv6 and local
// sockets.
class ConnectedSocketTest : public SocketTest, public ::testing::WithParamInterface<zyl_socket_domain> {};

// Reads whatever a readable event offers, three bytes at a time, until the socket would block.
struct Reader {
  Signal* signal;
  std::string received{};
  int final_error = 0;
  int full_buffer_reads = 0;
  static void OnReadable(zyl_socket* socket, int, void* user_data) {
    auto* self = static_cast<Reader*>(user_data);
    for (;;) {
      uint8_t storage[3];
      zyl_byte_buf buffer = zyl_byte_buf_from_empty_array(storage, sizeof(storage));
      size_t amount = 0;
      // A failed read ends the loop. Would-block just means the data is used up for now and a
      // later event continues; another error is kept as the final one, which tells the test the
      // connection ended.
      if (zyl_socket_read(socket, &buffer, &amount) != 0) {
        const int error = zyl_last_error();
        if (error != ZYL_IO_READ_WOULD_BLOCK) self->signal->Update([&] { self->final_error = error; });
        return;
      }
      EXPECT_LE(buffer.len, sizeof(storage));
      // "ping" read in threes comes as "pin", which fills the buffer, and then "g". The first read
      // therefore triggers this extra check. The variable none starts at 1, so a 0 afterwards
      // proves that the read call set it.
      if (buffer.len == buffer.capacity) {
        // A full buffer takes nothing and reports no close.
        size_t none = 1;
        EXPECT_EQ(zyl_socket_read(socket, &buffer, &none), 0);
        EXPECT_EQ(none, 0u);
        self->signal->Update([&] { ++self->full_buffer_reads; });
      }
      // Uses the amount from the first read; the extra read has its own counter and does not
      // disturb it.
      self->signal->Update([&] { self->received.append(reinterpret_cast<char*>(storage), amount); });
    }
  }
};

TEST_P(ConnectedSocketTest, BytesArriveAndThePeersCloseReadsAsClosed) {
  SocketPair pair(loop.get(), &signal, GetParam());
  Reader reader{&signal};
  RunOnLoop(loop.get(), [&] {
    ASSERT_EQ(zyl_socket_subscribe_to_readable_events(pair.server, Reader::OnReadable, &reader), 0);
    const zyl_byte_cursor ping = zyl_byte_cursor_from_c_str("ping");
    EXPECT_EQ(zyl_socket_write(&pair.client, &ping, [](zyl_socket*, int, size_t, void*) {}, nullptr), 0);
  });
  ASSERT_TRUE(signal.Wait([&] { return reader.received == "ping"; }));
  EXPECT_GE(reader.full_buffer_reads, 1);
  // Local sockets have no IP address to compare, so the remote address is checked for the two IP
  // domains only.
  if (GetParam() != ZYL_SOCKET_LOCAL) {
    EXPECT_STREQ(pair.server->remote_endpoint.address, GetParam() == ZYL_SOCKET_IPV6 ? "::1" : "127.0.0.1");
  }
  RunOnLoop(loop.get(), [&] { zyl_socket_close(&pair.client); });
  ASSERT_TRUE(signal.Wait([&] { return reader.final_error != 0; }));
  EXPECT_EQ(reader.final_error, ZYL_IO_SOCKET_CLOSED);
  // Reading the end of the stream moves the server socket itself to the closed state, although
  // only the client was closed.
  EXPECT_EQ(pair.server->state, ZYL_SOCKET_CLOSED);
}

INSTANTIATE_TEST_SUITE_P(Domains, ConnectedSocketTest,
                         ::testing::Values(ZYL_SOCKET_IPV4, ZYL_SOCKET_IPV6, ZYL_SOCKET_LOCAL));

// Records a write completion. The had_socket flag starts as true, so false can only come from a
// callback that was given a null socket.
struct WriteResult {
  Signal* signal;
  int calls = 0;
  int error = 0;
  size_t bytes = 0;
  bool had_socket = true;
  static void On(zyl_socket* socket, int error, size_t bytes, void* user_data) {
    auto* self = static_cast<WriteResult*>(user_data);
    self->signal->Update([&] {
      ++self->calls;
      self->error = error;
      self->bytes = bytes;
      self->had_socket = socket != nullptr;
    });
  }
};

TEST_F(SocketTest, CloseCompletesPendingWritesOnceWithoutTheSocket) {
  SocketPair pair(loop.get(), &signal, ZYL_SOCKET_IPV4);
  // 64 * 1024 * 1024 is 67,108,864 bytes, so the first write stays unfinished and the second
  // queues behind it. The vector is declared outside the loop task so that its bytes outlive the
  // pending write.
  std::vector<uint8_t> big(64 * 1024 * 1024, 0x5a);  // far more than the kernel buffers take
  WriteResult first{&signal}, second{&signal};
  // Both writes and the close share one loop task, so no writable event can make progress between
  // them.
  RunOnLoop(loop.get(), [&] {
    const zyl_byte_cursor all = zyl_byte_cursor_from_array(big.data(), big.size());
    ASSERT_EQ(zyl_socket_write(&pair.client, &all, WriteResult::On, &first), 0);
    const zyl_byte_cursor more = zyl_byte_cursor_from_c_str("more");
    ASSERT_EQ(zyl_socket_write(&pair.client, &more, WriteResult::On, &second), 0);
    EXPECT_EQ(first.calls, 0);  // never from inside the write
    EXPECT_EQ(zyl_socket_close(&pair.client), 0);
    // Closing does not run the completions on the spot either; they follow in a later loop task.
    EXPECT_EQ(first.calls, 0);
  });
  ASSERT_TRUE(signal.Wait([&] { return first.calls == 1 && second.calls == 1; }));
  // Another turn of the loop gives a mistaken second completion time to show up before the counts
  // are checked again.
  RunOnLoop(loop.get(), [] {});
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(first.error, ZYL_IO_SOCKET_CLOSED);
  EXPECT_FALSE(first.had_socket);
  // The first write may have sent part of its data before the close, so only an upper bound holds.
  // The second had not started and reports exactly 0.
  EXPECT_LT(first.bytes, big.size());
  EXPECT_EQ(second.error, ZYL_IO_SOCKET_CLOSED);
  EXPECT_EQ(second.bytes, 0u);
  RunOnLoop(loop.get(), [&] {
    const zyl_byte_cursor late = zyl_byte_cursor_from_c_str("late");
    // A write on a closed socket is refused directly by the return value.
    EXPECT_EQ(zyl_socket_write(&pair.client, &late, WriteResult::On, &second), -1);
  });
}

TEST_F(SocketTest, ConnectedSocketsCloseOnlyOnTheirLoopThread) {
  SocketPair pair(loop.get(), &signal, ZYL_SOCKET_IPV4);
  // Called from the test thread, not the loop thread. The close must change nothing, so the socket
  // is still open afterwards.
  EXPECT_EQ(zyl_socket_close(&pair.client), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_IO_SOCKET_ILLEGAL_OPERATION_FOR_STATE);
  EXPECT_TRUE(zyl_socket_is_open(&pair.client));
  uint8_t byte;
  zyl_byte_buf one = zyl_byte_buf_from_empty_array(&byte, 1);
  size_t amount = 0;
  // Reading from the wrong thread is refused too, but with a different error code from closing.
  EXPECT_EQ(zyl_socket_read(&pair.client, &one, &amount), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_IO_EVENT_LOOP_THREAD_ONLY);
}

TEST_F(SocketTest, OptionsAndAddressesTheSocketCannotTakeAreRefused) {
  zyl_socket socket;
  struct Refused {
    zyl_socket_domain domain;
    zyl_socket_type type;
  } refused[] = {{ZYL_SOCKET_LOCAL, ZYL_SOCKET_DGRAM}, {ZYL_SOCKET_VSOCK, ZYL_SOCKET_STREAM}};
  // A local datagram socket and a vsock stream are both turned down at init. The same socket
  // variable serves for the next attempt, as the failed ones leave nothing to clean up.
  for (const Refused& r : refused) {
    zyl_socket_options options = StreamOptions(r.domain);
    options.type = r.type;
    EXPECT_EQ(zyl_socket_init(&socket, zyl_default_allocator(), &options), -1);
    EXPECT_EQ(zyl_last_error(), ZYL_IO_SOCKET_INVALID_OPTIONS);
  }

  zyl_socket_options options = StreamOptions(ZYL_SOCKET_IPV4);
  options.keepalive = true;  // no interval: the system's keep-alive times
  // A timeout without an interval is not applied. The value 7 is there to be recognised, and the
  // check below expects the system to report something else.
  options.keep_alive_timeout_sec = 7;
  ASSERT_EQ(zyl_socket_init(&socket, zyl_default_allocator(), &options), 0);
  int value = 0;
  socklen_t length = sizeof(value);
  getsockopt(socket.io_handle.fd, SOL_SOCKET, SO_KEEPALIVE, &value, &length);
  EXPECT_EQ(value, 1);
  getsockopt(socket.io_handle.fd, IPPROTO_TCP, TCP_KEEPIDLE, &value, &length);
  EXPECT_NE(value, 7);

  // The domain is fixed when the socket is created, so options naming another one are refused as a
  // whole and the stored options stay as they were.
  zyl_socket_options other = options;
  other.domain = ZYL_SOCKET_IPV6;
  other.keep_alive_max_failed_probes = 3;
  EXPECT_EQ(zyl_socket_set_options(&socket, &other), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_IO_SOCKET_INVALID_OPTIONS);
  EXPECT_EQ(socket.options.domain, ZYL_SOCKET_IPV4);

  zyl_socket_options probes = options;  // a probe count applies with keep-alive off too
  probes.keepalive = false;
  probes.keep_alive_max_failed_probes = 3;
  EXPECT_EQ(zyl_socket_set_options(&socket, &probes), 0);
  getsockopt(socket.io_handle.fd, IPPROTO_TCP, TCP_KEEPCNT, &value, &length);
  EXPECT_EQ(value, 3);

  ConnectResult result{&signal};
  // The socket is IPv4, so "::1" is refused although it is a valid IPv6 address, and 256 is too
  // large for an octet. Each refusal leaves the socket usable for the next attempt.
  for (const char* text : {"not-an-address", "::1", "256.1.1.1"}) {
    const zyl_socket_endpoint bad = EndpointOf(text, 80);
    EXPECT_EQ(zyl_socket_connect(&socket, &bad, loop.get(), ConnectResult::On, &result), -1) << text;
    EXPECT_EQ(zyl_last_error(), ZYL_IO_SOCKET_INVALID_ADDRESS) << text;
  }
  // Bad addresses are reported by the return value alone; the callback does not run as well.
  EXPECT_EQ(result.calls, 0);
  zyl_socket_clean_up(&socket);
}

}  // namespace
