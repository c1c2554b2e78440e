/*
 * Records what a channel does to its handlers and what it reports about itself. TestHandler plugs
 * into a slot through a C vtable and finds its way back through the impl pointer; TestChannel does
 * the same through the user data of its callbacks. The records are written on the loop thread and
 * watched from the test thread, so they change through a Signal that both share. The channel keeps
 * raw pointers to these objects, so they must not move and must outlive its use of them.
 */
#pragma once
// A channel handler for tests: keeps what it is sent, reports its shut-down at once (or as told),
// and counts its destruction. Every hook runs on the channel's loop thread.

#include <zyl/common/allocator.h>
#include <zyl/io/channel.h>

#include <functional>
#include <string>
#include <vector>

#include "io_test_support.h"

namespace io_test {

struct TestHandler {
  explicit TestHandler(Signal* signal_in, size_t window = SIZE_MAX, size_t overhead = 0)
      : signal(signal_in), initial_window(window), message_overhead(overhead) {
    handler.vtable = &kVtable;
    handler.alloc = zyl_default_allocator();
    // The way back from the C handler to this object; Of relies on it.
    handler.impl = this;
  }

  static TestHandler* Of(zyl_channel_handler* handler) { return static_cast<TestHandler*>(handler->impl); }

  // Reads end here: the message is recorded, shown to on_read and released, not passed further
  // right. The window is not reopened, so a test that needs more room increments it itself.
  static int ProcessRead(zyl_channel_handler* handler, zyl_channel_slot* slot, zyl_io_message* message) {
    TestHandler* self = Of(handler);
    const std::string bytes(reinterpret_cast<const char*>(message->message_data.buffer), message->message_data.len);
    self->signal->Update([&] {
      self->read_sizes.push_back(message->message_data.len);
      self->received += bytes;
    });
    if (self->on_read) self->on_read(slot, message);
    zyl_mem_release(message->allocator, message);
    return 0;
  }
  static int ProcessWrite(zyl_channel_handler* handler, zyl_channel_slot* slot, zyl_io_message* message) {
    TestHandler* self = Of(handler);
    // Writes travel left through each handler until the slot with no left neighbour, which
    // collects the bytes and releases the message.
    if (slot->adj_left != nullptr) return zyl_channel_slot_send_message(slot, message, ZYL_CHANNEL_DIR_WRITE);
    self->signal->Update([&] { self->written += std::string(reinterpret_cast<const char*>(message->message_data.buffer),
                                                              message->message_data.len); });
    zyl_mem_release(message->allocator, message);
    return 0;
  }
  // Only notes the size; nothing is passed on to the left.
  static int IncrementWindow(zyl_channel_handler* handler, zyl_channel_slot*, size_t size) {
    TestHandler* self = Of(handler);
    self->signal->Update([&] { self->increments.push_back(size); });
    return 0;
  }
  static int Shutdown(zyl_channel_handler* handler, zyl_channel_slot* slot, zyl_channel_direction dir, int error,
                      bool immediately) {
    TestHandler* self = Of(handler);
    self->signal->Update([&] { self->shutdowns.push_back({dir, error}); });
    // Completing from inside the hook lets the shut-down move on to the next slot without waiting
    // for anything.
    return zyl_channel_slot_on_handler_shutdown_complete(slot, dir, error, immediately);
  }
  static size_t InitialWindow(zyl_channel_handler* handler) { return Of(handler)->initial_window; }
  static size_t Overhead(zyl_channel_handler* handler) { return Of(handler)->message_overhead; }
  // Frees nothing, since the test owns the handler and reads the count afterwards.
  static void Destroy(zyl_channel_handler* handler) {
    TestHandler* self = Of(handler);
    self->signal->Update([&] { ++self->destroyed; });
  }

  static constexpr zyl_channel_handler_vtable kVtable = {ProcessRead, ProcessWrite, IncrementWindow, Shutdown,
                                                         InitialWindow, Overhead, Destroy, nullptr, nullptr,
                                                         nullptr};

  zyl_channel_handler handler{};
  Signal* signal;
  size_t initial_window;
  size_t message_overhead;
  std::function<void(zyl_channel_slot*, zyl_io_message*)> on_read;  // before the message is released
  std::vector<size_t> read_sizes;
  std::string received;
  std::string written;
  std::vector<size_t> increments;
  std::vector<std::pair<int, int>> shutdowns;  // (direction, error)
  int destroyed = 0;
};

// A channel on `loop` whose setup has completed, with its shut-down result recorded.
struct TestChannel {
  // The members have their initial values before the body runs, so the setup callback may come on
  // the loop thread before zyl_channel_new has returned.
  TestChannel(zyl_event_loop* loop, Signal* signal_in, bool back_pressure) : signal(signal_in) {
    zyl_channel_options options{};
    options.event_loop = loop;
    options.enable_read_back_pressure = back_pressure;
    options.on_setup_completed = [](zyl_channel*, int error, void* user_data) {
      auto* self = static_cast<TestChannel*>(user_data);
      self->signal->Update([&] { self->setup_error = error; });
    };
    options.setup_user_data = this;
    options.on_shutdown_completed = [](zyl_channel*, int error, void* user_data) {
      auto* self = static_cast<TestChannel*>(user_data);
      self->signal->Update([&] {
        ++self->shutdown_calls;
        self->shutdown_error = error;
      });
    };
    options.shutdown_user_data = this;
    channel = zyl_channel_new(zyl_default_allocator(), &options);
  }
  // An error also ends the wait but gives false, as does a callback that never came in time.
  bool WaitForSetup() {
    return signal->Wait([&] { return setup_error != 1; }) && setup_error == 0;
  }
  // True for a shut-down with any error; a test that cares compares shutdown_error.
  bool WaitForShutdown() {
    return signal->Wait([&] { return shutdown_calls > 0; });
  }

  Signal* signal;
  // Not freed by this struct: each test destroys it when its scenario calls for it.
  zyl_channel* channel = nullptr;
  int setup_error = 1;  // 1 until the setup callback ran
  int shutdown_calls = 0;
  int shutdown_error = 0;
};

}  // namespace io_test
