// 100 MB through two socket channels over loopback: the client's producer writes a numbered
// pattern, the server echoes every read back, and the producer checks each byte on its return.
// Both ends read with back-pressure: the echo opens its window only as its writes complete.
#include <zyl/common/allocator.h>
#include <zyl/io/channel.h>
#include <zyl/io/socket.h>
#include <zyl/io/socket_channel_handler.h>

#include <gtest/gtest.h>

#include <cstring>

#include "channel_test_support.h"
#include "socket_test_support.h"

namespace {

using io_test::IoLibraryTest;
using io_test::LoopPtr;
using io_test::NewLoop;
using io_test::RunOnLoop;
using io_test::Signal;
using io_test::SocketPair;
using io_test::TestChannel;

#ifdef __SANITIZE_THREAD__
// ThreadSanitizer slows every access several times over: a tenth still crosses the windows often.
constexpr size_t kTotalBytes = 10 * 1024 * 1024;
#else
constexpr size_t kTotalBytes = 100 * 1024 * 1024;
#endif
// The size of a full message and the limit given to the socket handler for one read; 100 MB is
// 6400 of these.
constexpr size_t kChunk = 16384;
// Caps the producer's unfinished writes at 8 messages, at most 128 KiB, so the data is made as the
// socket takes it and not all at once.
constexpr size_t kInFlight = 8;
// 65536 bytes, the most either end accepts before it reopens its window.
constexpr size_t kWindow = 4 * kChunk;

// Mixes all four low bytes of the offset, so the pattern does not simply repeat every 256 bytes:
// offset 0 gives 0, 256 gives 1 and 16384 gives 64. Chunks that were swapped, lost or doubled
// therefore show up as wrong bytes.
uint8_t PatternAt(size_t offset) {
  return static_cast<uint8_t>(offset ^ (offset >> 8) ^ (offset >> 16) ^ (offset >> 24));
}

// One end's application handler; the echo sends back what it reads, the producer sends the
// pattern and checks what comes back.
struct EndHandler {
  EndHandler(Signal* signal_in, bool echo_in) : signal(signal_in), echo(echo_in) {
    handler.vtable = &kVtable;
    handler.alloc = zyl_default_allocator();
    handler.impl = this;
  }
  static EndHandler* Of(zyl_channel_handler* handler) { return static_cast<EndHandler*>(handler->impl); }

  // Reopens the window by exactly the bytes just written. Until then they count against it, so a
  // client that reads slowly also slows the server's reading.
  static void OnEchoWritten(zyl_channel*, zyl_io_message* message, int error, void* user_data) {
    auto* self = static_cast<EndHandler*>(user_data);
    if (error != 0) self->Fail(error);
    zyl_channel_slot_increment_read_window(self->handler.slot, message->message_data.len);
  }
  static void OnChunkWritten(zyl_channel*, zyl_io_message*, int error, void* user_data) {
    auto* self = static_cast<EndHandler*>(user_data);
    if (error != 0) self->Fail(error);
    // The place must be free before SendMore looks at the count, or the refill would stop one
    // message short.
    --self->in_flight;
    self->SendMore();
  }

  // Goes through the signal because the test thread waits on this value; any non-zero failure ends
  // that wait. A later failure replaces an earlier one.
  void Fail(int error) {
    signal->Update([&] { failure = error; });
  }

  // Fills the free places and returns; each completed write calls it again through OnChunkWritten
  // until the total is sent. The test makes the first call on the loop thread too, so sent and
  // in_flight need no lock.
  void SendMore() {
    zyl_channel_slot* slot = handler.slot;
    while (in_flight < kInFlight && sent < kTotalBytes) {
      zyl_io_message* message = zyl_channel_slot_acquire_max_message_for_write(slot);
      // The last message is cut to what is left of the total.
      const size_t size = std::min(message->message_data.capacity, kTotalBytes - sent);
      for (size_t i = 0; i < size; ++i) message->message_data.buffer[i] = PatternAt(sent + i);
      message->message_data.len = size;
      message->on_completion = OnChunkWritten;
      message->user_data = this;
      // A failed send leaves the message here, so it is released and not counted as sent or in
      // flight.
      if (zyl_channel_slot_send_message(slot, message, ZYL_CHANNEL_DIR_WRITE) != 0) {
        zyl_mem_release(message->allocator, message);
        Fail(zyl_last_error());
        return;
      }
      sent += size;
      ++in_flight;
    }
  }

  static int ProcessRead(zyl_channel_handler* handler, zyl_channel_slot* slot, zyl_io_message* message) {
    EndHandler* self = Of(handler);
    const size_t length = message->message_data.len;
    // Kept for the test, which compares the largest read with the window and the chunk size.
    if (length > self->largest_read) self->largest_read = length;
    if (self->echo) {
      // The echo copies into a new message so that the one just read can go back at once. A read
      // is at most one chunk, which a pool message can hold in full.
      zyl_io_message* back = zyl_channel_acquire_message_from_pool(slot->channel, ZYL_IO_MESSAGE_APPLICATION_DATA, length);
      std::memcpy(back->message_data.buffer, message->message_data.buffer, length);
      back->message_data.len = length;
      back->on_completion = OnEchoWritten;
      back->user_data = self;
      zyl_mem_release(message->allocator, message);
      if (zyl_channel_slot_send_message(slot, back, ZYL_CHANNEL_DIR_WRITE) != 0) {
        zyl_mem_release(back->allocator, back);
        self->Fail(zyl_last_error());
      }
      return 0;
    }
    for (size_t i = 0; i < length; ++i) {
      // The expected byte depends on how much has arrived before this message, so the check covers
      // order and completeness as well as content.
      if (message->message_data.buffer[i] != PatternAt(self->received + i)) {
        self->Fail(-static_cast<int>(self->received + i));
        break;
      }
    }
    self->signal->Update([&] {  // the test thread watches the count for progress
      self->received += length;
      self->done = self->received == kTotalBytes;
    });
    zyl_mem_release(message->allocator, message);
    // Checked bytes need no more room, so the window reopens by the full length at once.
    zyl_channel_slot_increment_read_window(slot, length);
    return 0;
  }
  static int ProcessWrite(zyl_channel_handler*, zyl_channel_slot* slot, zyl_io_message* message) {
    return zyl_channel_slot_send_message(slot, message, ZYL_CHANNEL_DIR_WRITE);
  }
  static int IncrementWindow(zyl_channel_handler*, zyl_channel_slot*, size_t) { return 0; }
  static int Shutdown(zyl_channel_handler*, zyl_channel_slot* slot, zyl_channel_direction dir, int error, bool now) {
    return zyl_channel_slot_on_handler_shutdown_complete(slot, dir, error, now);
  }
  static size_t InitialWindow(zyl_channel_handler*) { return kWindow; }
  static size_t Overhead(zyl_channel_handler*) { return 0; }
  // Nothing to free: the handler lives on the test's stack.
  static void Destroy(zyl_channel_handler*) {}

  static constexpr zyl_channel_handler_vtable kVtable = {ProcessRead, ProcessWrite, IncrementWindow, Shutdown,
                                                         InitialWindow, Overhead, Destroy, nullptr, nullptr,
                                                         nullptr};

  zyl_channel_handler handler{};
  Signal* signal;
  bool echo;
  size_t sent = 0;
  size_t in_flight = 0;
  // Changed under the signal's lock, since the test thread samples it while the transfer runs.
  size_t received = 0;
  size_t largest_read = 0;
  int failure = 0;
  bool done = false;
};

class EchoTest : public IoLibraryTest {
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

  // Puts the socket's slot at the left and the application handler at the right, so reads flow
  // from the socket to the handler and writes flow back. Slots may be added only after setup, and
  // on the loop thread.
  void Build(TestChannel& channel, zyl_socket* socket, EndHandler& end) {
    ASSERT_TRUE(channel.WaitForSetup());
    RunOnLoop(loop.get(), [&] {
      zyl_channel_slot* socket_slot = zyl_channel_slot_new(channel.channel);
      zyl_channel_handler* socket_handler = zyl_socket_handler_new(zyl_default_allocator(), socket, socket_slot, kChunk);
      ASSERT_NE(socket_handler, nullptr);
      zyl_channel_slot_set_handler(socket_slot, socket_handler);
      zyl_channel_slot* end_slot = zyl_channel_slot_new(channel.channel);
      zyl_channel_slot_insert_end(channel.channel, end_slot);
      zyl_channel_slot_set_handler(end_slot, &end.handler);
    });
  }

  Signal signal;
  LoopPtr loop;
};

TEST_F(EchoTest, HundredMegabytesComeBackInOrderWithinTheWindows) {
  SocketPair pair(loop.get(), &signal, ZYL_SOCKET_IPV4);
  TestChannel client_channel(loop.get(), &signal, true);
  TestChannel server_channel(loop.get(), &signal, true);
  EndHandler producer(&signal, false);
  EndHandler echo(&signal, true);
  Build(client_channel, &pair.client, producer);
  Build(server_channel, pair.server, echo);

  // Starts the cycle on the loop thread; from then on the write completions keep it going.
  RunOnLoop(loop.get(), [&] { producer.SendMore(); });
  size_t last_seen = 0;  // read under the signal's lock: the loop may still be writing the count
  // There is no fixed limit for the whole transfer: the wait goes on while the received count
  // moves, and ends early on a failure or an unexpected shut-down.
  ASSERT_TRUE(signal.WaitWhileProgressing(
      [&] {
        return producer.done || producer.failure != 0 || echo.failure != 0 || client_channel.shutdown_calls > 0 ||
               server_channel.shutdown_calls > 0;
      },
      [&] { return last_seen = producer.received; }))
      << "nothing came back for a while after " << last_seen << " bytes";
  EXPECT_EQ(producer.failure, 0);
  EXPECT_EQ(echo.failure, 0);
  EXPECT_EQ(producer.received, kTotalBytes);
  EXPECT_LE(producer.largest_read, kWindow);
  EXPECT_LE(echo.largest_read, kChunk);
  EXPECT_EQ(client_channel.shutdown_calls, 0);  // a read beyond a window would have shut it down

  // Closing the client may already have started the server's shut-down. That does no harm, as a
  // repeated call is ignored and the wait accepts a count that is already above zero.
  for (TestChannel* channel : {&client_channel, &server_channel}) {
    zyl_channel_shutdown(channel->channel, 0);
    ASSERT_TRUE(channel->WaitForShutdown());
    zyl_channel_destroy(channel->channel);
  }
  // Lets the queued destruction tasks finish before the channels and handlers leave the stack.
  RunOnLoop(loop.get(), [] {});
}

}  // namespace
