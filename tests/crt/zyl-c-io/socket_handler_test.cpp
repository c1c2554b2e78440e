/*
 * Runs a socket channel handler over a connected socket pair, with a recording test handler as the
 * application end of the channel. Bytes written on the pair's client side pass through the socket
 * handler to the application; writes sent from the application slot travel the other way. Channel
 * and socket work is done on the loop thread through RunOnLoop, while the test thread waits on a
 * shared Signal or on captured log lines. Each channel is shut down, then destroyed, and then the
 * loop gets one more turn before the test's locals go away.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/statistics.h>
#include <zyl/io/channel.h>
#include <zyl/io/socket.h>
#include <zyl/io/socket_channel_handler.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "channel_test_support.h"
#include "socket_test_support.h"

namespace {

using io_test::CapturingLogger;
using io_test::IoLibraryTest;
using io_test::LoopPtr;
using io_test::NewLoop;
using io_test::RunOnLoop;
using io_test::Signal;
using io_test::SocketPair;
using io_test::TestChannel;
using io_test::TestHandler;

class SocketHandlerTest : public IoLibraryTest {
 protected:
  void SetUp() override {
    IoLibraryTest::SetUp();
    loop = NewLoop();
    // The loop has to be running before a test starts, since RunOnLoop and the channel setup rely
    // on it to execute their tasks.
    ASSERT_EQ(zyl_event_loop_run(loop.get()), 0);
  }
  void TearDown() override {
    // The loop goes before the base teardown, so no loop thread is left running while that
    // happens.
    loop.reset();
    IoLibraryTest::TearDown();
  }

  // [socket handler over the pair's server socket | app], with read back-pressure.
  void Build(SocketPair& pair, TestChannel& channel, TestHandler& app, size_t max_read) {
    // Slots can be added only once the channel has finished its own setup on the loop.
    ASSERT_TRUE(channel.WaitForSetup());
    RunOnLoop(loop.get(), [&] {
      zyl_channel_slot* socket_slot = zyl_channel_slot_new(channel.channel);
      socket_handler = zyl_socket_handler_new(zyl_default_allocator(), pair.server, socket_slot, max_read);
      ASSERT_NE(socket_handler, nullptr);
      zyl_channel_slot_set_handler(socket_slot, socket_handler);
      // The application slot goes to the right of the socket slot. It is kept in a field because
      // tests open the read window and send writes through it.
      app_slot = zyl_channel_slot_new(channel.channel);
      zyl_channel_slot_insert_end(channel.channel, app_slot);
      zyl_channel_slot_set_handler(app_slot, &app.handler);
    });
  }

  // Writes from the loop thread, where a connected socket has to be used. The completion callback
  // is empty because the tests judge arrival by what the application receives.
  void Send(SocketPair& pair, const std::string& bytes) {
    RunOnLoop(loop.get(), [&] {
      const zyl_byte_cursor cursor = zyl_byte_cursor_from_array(bytes.data(), bytes.size());
      ASSERT_EQ(zyl_socket_write(&pair.client, &cursor, [](zyl_socket*, int, size_t, void*) {}, nullptr), 0);
    });
  }

  // The order is fixed: shutdown runs asynchronously and must complete before the channel is
  // destroyed. The closing empty task is a round trip through the loop, so work that the
  // destruction queued has run before the caller's stack objects disappear.
  void ShutDownAndDestroy(TestChannel& channel) {
    zyl_channel_shutdown(channel.channel, 0);
    ASSERT_TRUE(channel.WaitForShutdown());
    zyl_channel_destroy(channel.channel);
    RunOnLoop(loop.get(), [] {});
  }

  Signal signal;
  LoopPtr loop;
  zyl_channel_handler* socket_handler = nullptr;
  zyl_channel_slot* app_slot = nullptr;
};

TEST_F(SocketHandlerTest, AClosedWindowReadsNothingUntilItOpens) {
  CapturingLogger log(ZYL_LL_TRACE);
  SocketPair pair(loop.get(), &signal, ZYL_SOCKET_IPV4);
  TestChannel channel(loop.get(), &signal, true);
  // The application starts with a read window of 0, so the socket handler may not read although
  // data is there.
  TestHandler app(&signal, 0);
  Build(pair, channel, app, 16384);
  Send(pair, "abc");
  // This line shows that the readable event did reach the handler with a closed window. Without
  // waiting for it, the empty result below could just mean the data had not arrived.
  ASSERT_TRUE(log.WaitFor("invoking read. Downstream window 0, max_to_read 0"));
  // One more turn of the loop lets a wrongly queued re-read run before the checks look for it.
  RunOnLoop(loop.get(), [] {});
  EXPECT_TRUE(app.received.empty());
  EXPECT_EQ(log.Count("socket_handler_re_read"), 0u);

  // A window of 2 lets through "ab" of the three bytes. Opening it by 10 more releases the "c",
  // which gives the read sizes 2 and 1.
  RunOnLoop(loop.get(), [&] { zyl_channel_slot_increment_read_window(app_slot, 2); });
  ASSERT_TRUE(signal.Wait([&] { return app.received == "ab"; }));
  RunOnLoop(loop.get(), [&] { zyl_channel_slot_increment_read_window(app_slot, 10); });
  ASSERT_TRUE(signal.Wait([&] { return app.received == "abc"; }));
  EXPECT_EQ(app.read_sizes, (std::vector<size_t>{2, 1}));
  ShutDownAndDestroy(channel);
}

TEST_F(SocketHandlerTest, AFullTickLeavesTheRestToAReReadTask) {
  CapturingLogger log(ZYL_LL_TRACE);
  SocketPair pair(loop.get(), &signal, ZYL_SOCKET_LOCAL);
  TestChannel channel(loop.get(), &signal, true);
  TestHandler app(&signal);
  // With at most 16 bytes read per tick, the 40 bytes need at least three ticks, for example 16,
  // 16 and 8. The test checks only the upper bound and that a follow-up task was scheduled, since
  // the exact split depends on how the data arrives.
  Build(pair, channel, app, 16);
  const std::string bytes = "0123456789abcdefghijklmnopqrstuvwxyzABCD";  // 40 bytes
  Send(pair, bytes);
  ASSERT_TRUE(signal.Wait([&] { return app.received.size() == bytes.size(); }));
  EXPECT_EQ(app.received, bytes);
  for (size_t size : app.read_sizes) EXPECT_LE(size, 16u);
  EXPECT_GE(log.Count("Scheduling a task to read on next tick."), 1u);
  ShutDownAndDestroy(channel);
}

TEST_F(SocketHandlerTest, DataSentBeforeACloseArrivesBeforeTheShutdown) {
  SocketPair pair(loop.get(), &signal, ZYL_SOCKET_IPV4);
  TestChannel channel(loop.get(), &signal, true);
  TestHandler app(&signal);
  Build(pair, channel, app, 16384);
  // Write and close happen in one loop task, so the server's handler cannot run between them and
  // meets the data with the close right behind it.
  RunOnLoop(loop.get(), [&] {
    const zyl_byte_cursor last = zyl_byte_cursor_from_c_str("last words");
    zyl_socket_write(&pair.client, &last, [](zyl_socket*, int, size_t, void*) {}, nullptr);
    zyl_socket_close(&pair.client);
  });
  // The peer's close makes the channel shut down by itself, so the test only waits and then
  // destroys it instead of calling ShutDownAndDestroy.
  ASSERT_TRUE(channel.WaitForShutdown());
  EXPECT_EQ(app.received, "last words");
  EXPECT_EQ(channel.shutdown_error, ZYL_IO_SOCKET_CLOSED);
  ASSERT_FALSE(app.shutdowns.empty());
  // The first shutdown the application sees is in the read direction and carries the socket's
  // error.
  EXPECT_EQ(app.shutdowns.front(), std::make_pair(static_cast<int>(ZYL_CHANNEL_DIR_READ), static_cast<int>(ZYL_IO_SOCKET_CLOSED)));
  EXPECT_FALSE(zyl_socket_is_open(pair.server));
  zyl_channel_destroy(channel.channel);
  RunOnLoop(loop.get(), [] {});
}

TEST_F(SocketHandlerTest, WritesReachThePeerAndReadsFromTheRightAreRefused) {
  SocketPair pair(loop.get(), &signal, ZYL_SOCKET_IPV6);
  TestChannel channel(loop.get(), &signal, true);
  TestHandler app(&signal);
  Build(pair, channel, app, 16384);
  struct ClientSide {
    Signal* signal;
    std::string received{};
  } client_side{&signal};
  RunOnLoop(loop.get(), [&] {
    ASSERT_EQ(zyl_socket_subscribe_to_readable_events(
                  &pair.client,
                  [](zyl_socket* socket, int, void* user_data) {
                    auto* side = static_cast<ClientSide*>(user_data);
                    char storage[8];
                    zyl_byte_buf buffer = zyl_byte_buf_from_empty_array(storage, sizeof(storage));
                    size_t amount = 0;
                    // Reads until the socket fails, usually because it would block, or yields
                    // nothing. Resetting the length makes each read start at the front of storage,
                    // which is where the append takes its bytes from.
                    while (zyl_socket_read(socket, &buffer, &amount) == 0 && amount > 0) {
                      side->signal->Update([&] { side->received.append(storage, amount); });
                      buffer.len = 0;
                    }
                  },
                  &client_side),
              0);
    zyl_io_message* message = zyl_channel_acquire_message_from_pool(channel.channel, ZYL_IO_MESSAGE_APPLICATION_DATA, 5);
    std::memcpy(message->message_data.buffer, "hello", 5);
    // The length must be set by hand after the copy, because it tells the handler how much of the
    // buffer to write. A successful send hands the message over to the channel.
    message->message_data.len = 5;
    ASSERT_EQ(zyl_channel_slot_send_message(app_slot, message, ZYL_CHANNEL_DIR_WRITE), 0);

    zyl_io_message* inbound = zyl_channel_acquire_message_from_pool(channel.channel, ZYL_IO_MESSAGE_APPLICATION_DATA, 1);
    // The socket handler is the leftmost one, so no neighbour would pass it a read message; the
    // test calls its vtable directly. Since the message is refused, the caller still owns it and
    // releases it.
    EXPECT_EQ(socket_handler->vtable->process_read_message(socket_handler, socket_handler->slot, inbound), -1);
    EXPECT_EQ(zyl_last_error(), ZYL_IO_CHANNEL_ERROR_ERROR_CANT_ACCEPT_INPUT);
    zyl_mem_release(inbound->allocator, inbound);
  });
  ASSERT_TRUE(signal.Wait([&] { return client_side.received == "hello"; }));
  ShutDownAndDestroy(channel);
}

// Keeps the socket statistics of each report.
struct StatisticsProbe {
  zyl_statistics_handler handler{};
  Signal* signal = nullptr;
  uint64_t bytes_read = 0;
  uint64_t bytes_written = 0;
  int reports = 0;
  bool destroyed = false;

  static void Process(zyl_statistics_handler* handler, zyl_statistics_sample_interval* interval,
                      zyl_array_list* stats, void*) {
    // The handler is embedded in the probe, and impl leads back to the probe object.
    auto* self = static_cast<StatisticsProbe*>(handler->impl);
    EXPECT_LE(interval->begin_time_ms, interval->end_time_ms);
    for (size_t i = 0; i < zyl_array_list_length(stats); ++i) {
      zyl_crt_statistics_socket* record = nullptr;
      // The list holds pointers to records of differing kinds. The category is checked before the
      // socket fields are used, and other records are skipped.
      zyl_array_list_get_at(stats, &record, i);
      if (record->category != ZYL_CRT_STAT_CAT_SOCKET) continue;
      self->signal->Update([&] {
        self->bytes_read += record->bytes_read;
        self->bytes_written += record->bytes_written;
        ++self->reports;
      });
    }
  }
  // Only sets a flag: the probe lives on the test's stack, so there is nothing to free.
  static void Destroy(zyl_statistics_handler* handler) { static_cast<StatisticsProbe*>(handler->impl)->destroyed = true; }
  static uint64_t Interval(zyl_statistics_handler*) { return 1; }
};

TEST_F(SocketHandlerTest, StatisticsReportTheBytesReadAndWrittenPerInterval) {
  SocketPair pair(loop.get(), &signal, ZYL_SOCKET_IPV4);
  TestChannel channel(loop.get(), &signal, false);
  TestHandler app(&signal);
  Build(pair, channel, app, 16384);
  // Static, so the table outlives the handler that points to it.
  static zyl_statistics_handler_vtable vtable = {StatisticsProbe::Process, StatisticsProbe::Destroy,
                                                 StatisticsProbe::Interval};
  StatisticsProbe probe;
  probe.signal = &signal;
  probe.handler.vtable = &vtable;
  probe.handler.impl = &probe;
  // Installed before there is traffic, so the reports cover all the bytes the test sends.
  RunOnLoop(loop.get(), [&] { EXPECT_EQ(zyl_channel_set_statistics_handler(channel.channel, &probe.handler), 0); });
  Send(pair, "twelve bytes");
  RunOnLoop(loop.get(), [&] {
    zyl_io_message* message = zyl_channel_acquire_message_from_pool(channel.channel, ZYL_IO_MESSAGE_APPLICATION_DATA, 3);
    std::memcpy(message->message_data.buffer, "out", 3);
    message->message_data.len = 3;
    ASSERT_EQ(zyl_channel_slot_send_message(app_slot, message, ZYL_CHANNEL_DIR_WRITE), 0);
  });
  // Read and write may fall into different intervals, so the probe adds the reports up: 12
  // characters in "twelve bytes" and 3 in "out".
  ASSERT_TRUE(signal.Wait([&] { return probe.bytes_read == 12 && probe.bytes_written == 3; }));
  // Has to come before the probe leaves scope, because the channel uses it until it is deleted.
  ShutDownAndDestroy(channel);
  EXPECT_TRUE(probe.destroyed);  // the channel's deletion gives the handler up
}

}  // namespace
