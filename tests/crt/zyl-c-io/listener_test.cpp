#include <zyl/common/allocator.h>
#include <zyl/io/socket.h>

#include <gtest/gtest.h>

#include <string>

#include "socket_test_support.h"

namespace {

using io_test::CapturingLogger;
using io_test::EndpointOf;
using io_test::IoLibraryTest;
using io_test::LoopPtr;
using io_test::NewLoop;
using io_test::RunOnLoop;
using io_test::Signal;
using io_test::StreamOptions;

class ListenerTest : public IoLibraryTest {
 protected:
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

void NoAccept(zyl_socket*, int, zyl_socket*, void*) {}

TEST_F(ListenerTest, AcceptNeedsListenAndDatagramsNeverListen) {
  CapturingLogger log(ZYL_LL_ERROR);
  zyl_socket tcp;
  const zyl_socket_options stream = StreamOptions(ZYL_SOCKET_IPV4);
  ASSERT_EQ(zyl_socket_init(&tcp, zyl_default_allocator(), &stream), 0);
  const zyl_socket_endpoint any_port = EndpointOf("127.0.0.1", 0);
  ASSERT_EQ(zyl_socket_bind(&tcp, &any_port), 0);
  EXPECT_EQ(tcp.state, ZYL_SOCKET_BOUND);
  EXPECT_NE(tcp.local_endpoint.port, 0);
  EXPECT_EQ(zyl_socket_start_accept(&tcp, loop.get(), NoAccept, nullptr), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_IO_SOCKET_ILLEGAL_OPERATION_FOR_STATE);
  EXPECT_EQ(log.Count("invalid state for start_accept operation. You must call listen first."), 1u);
  zyl_socket_clean_up(&tcp);

  zyl_socket udp;
  zyl_socket_options datagram = StreamOptions(ZYL_SOCKET_IPV4);
  datagram.type = ZYL_SOCKET_DGRAM;
  ASSERT_EQ(zyl_socket_init(&udp, zyl_default_allocator(), &datagram), 0);
  ASSERT_EQ(zyl_socket_bind(&udp, &any_port), 0);
  EXPECT_EQ(udp.state, ZYL_SOCKET_CONNECTED_READ);
  EXPECT_EQ(zyl_socket_listen(&udp, 8), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_IO_SOCKET_INVALID_OPERATION_FOR_TYPE);
  EXPECT_EQ(zyl_socket_start_accept(&udp, loop.get(), NoAccept, nullptr), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_IO_SOCKET_ILLEGAL_OPERATION_FOR_STATE);
  zyl_socket_clean_up(&udp);

  zyl_socket local;
  const zyl_socket_options local_stream = StreamOptions(ZYL_SOCKET_LOCAL);
  ASSERT_EQ(zyl_socket_init(&local, zyl_default_allocator(), &local_stream), 0);
  EXPECT_EQ(zyl_socket_listen(&local, 8), -1);  // not bound
  EXPECT_EQ(zyl_last_error(), ZYL_IO_SOCKET_ILLEGAL_OPERATION_FOR_STATE);
  zyl_socket_clean_up(&local);
}

TEST_F(ListenerTest, StopAcceptAndCloseFromAnotherThreadWaitForTheLoop) {
  CapturingLogger log(ZYL_LL_DEBUG);
  zyl_socket listener;
  const zyl_socket_options stream = StreamOptions(ZYL_SOCKET_IPV6);
  ASSERT_EQ(zyl_socket_init(&listener, zyl_default_allocator(), &stream), 0);
  const zyl_socket_endpoint any_port = EndpointOf("::1", 0);
  ASSERT_EQ(zyl_socket_bind(&listener, &any_port), 0);
  ASSERT_EQ(zyl_socket_listen(&listener, 8), 0);
  ASSERT_EQ(zyl_socket_start_accept(&listener, loop.get(), NoAccept, nullptr), 0);
  EXPECT_EQ(zyl_socket_stop_accept(&listener), 0);
  EXPECT_EQ(log.Count("accept shutdown completed"), 1u);  // logged only once the loop has run it
  EXPECT_EQ(zyl_socket_close(&listener), 0);
  EXPECT_EQ(log.Count("close task completed."), 1u);
  EXPECT_EQ(listener.state, ZYL_SOCKET_CLOSED);
  EXPECT_FALSE(zyl_socket_is_open(&listener));
  zyl_socket_clean_up(&listener);
}

TEST_F(ListenerTest, DatagramsTravelBetweenABoundAndAConnectedSocket) {
  zyl_socket_options datagram = StreamOptions(ZYL_SOCKET_IPV4);
  datagram.type = ZYL_SOCKET_DGRAM;
  zyl_socket server, client;
  ASSERT_EQ(zyl_socket_init(&server, zyl_default_allocator(), &datagram), 0);
  const zyl_socket_endpoint any_port = EndpointOf("127.0.0.1", 0);
  ASSERT_EQ(zyl_socket_bind(&server, &any_port), 0);
  ASSERT_EQ(zyl_socket_init(&client, zyl_default_allocator(), &datagram), 0);

  struct State {
    Signal* signal;
    int connect_error = 1;
    std::string received{};
  } state{&signal};
  ASSERT_EQ(zyl_socket_connect(&client, &server.local_endpoint, loop.get(),
                               [](zyl_socket*, int error, void* user_data) {
                                 auto* s = static_cast<State*>(user_data);
                                 s->signal->Update([&] { s->connect_error = error; });
                               },
                               &state),
            0);
  ASSERT_TRUE(signal.Wait([&] { return state.connect_error != 1; }));
  EXPECT_EQ(state.connect_error, 0);
  ASSERT_EQ(zyl_socket_assign_to_event_loop(&server, loop.get()), 0);
  RunOnLoop(loop.get(), [&] {
    ASSERT_EQ(zyl_socket_subscribe_to_readable_events(
                  &server,
                  [](zyl_socket* socket, int, void* user_data) {
                    auto* s = static_cast<State*>(user_data);
                    uint8_t storage[64];
                    zyl_byte_buf buffer = zyl_byte_buf_from_empty_array(storage, sizeof(storage));
                    size_t amount = 0;
                    if (zyl_socket_read(socket, &buffer, &amount) == 0 && amount > 0) {
                      s->signal->Update([&] { s->received.assign(reinterpret_cast<char*>(storage), amount); });
                    }
                  },
                  &state),
              0);
    const zyl_byte_cursor datagram_bytes = zyl_byte_cursor_from_c_str("one datagram");
    EXPECT_EQ(zyl_socket_write(&client, &datagram_bytes, [](zyl_socket*, int, size_t, void*) {}, nullptr), 0);
  });
  ASSERT_TRUE(signal.Wait([&] { return !state.received.empty(); }));
  EXPECT_EQ(state.received, "one datagram");
  RunOnLoop(loop.get(), [&] {
    zyl_socket_clean_up(&client);
    zyl_socket_clean_up(&server);
  });
}

}  // namespace
