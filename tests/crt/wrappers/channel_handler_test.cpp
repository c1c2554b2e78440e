/*
 * Checks the bridge that lets a C channel handler record drive a C++ handler object. A recording
 * subclass notes each call and returns a different number per method, and the test calls the
 * entries of the C table directly. The log then shows that each entry reached its own method with
 * its arguments, and a weak pointer shows when the object is let go.
 */
#include <zyl/common/allocator.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "crt/wrappers/channel_handler.h"

namespace {

class RecordingHandler : public Zyl::Crt::Io::ChannelHandler {
 public:
  RecordingHandler() : ChannelHandler(zyl_default_allocator()) {}
  int ProcessReadMessage(zyl_channel_slot*, zyl_io_message*) override { return Call("read", 1); }
  int ProcessWriteMessage(zyl_channel_slot*, zyl_io_message*) override { return Call("write", 2); }
  // The size goes into the recorded name, so 10 appears as "window10" and a lost argument would
  // show.
  int IncrementReadWindow(zyl_channel_slot*, size_t size) override {
    return Call("window" + std::to_string(size), 3);
  }
  void ProcessShutdown(zyl_channel_slot*, zyl_channel_direction direction, int errorCode,
                       bool) override {
    Call("shutdown" + std::to_string(direction) + "/" + std::to_string(errorCode), 0);
  }
  size_t InitialWindowSize() override { return Call("size", 4096); }
  size_t MessageOverhead() override { return Call("overhead", 29); }
  void ResetStatistics() override { Call("reset", 0); }
  void GatherStatistics(zyl_array_list*) override { Call("gather", 0); }

  // Names in call order, each ended by a semicolon; the test compares the whole string, so order
  // and repeats count too.
  std::string calls;

 private:
  // The results differ between the methods that return one, so an entry wired to the wrong method
  // fails on its number as well as on its name.
  int Call(const std::string& name, int result) {
    calls += name + ";";
    return result;
  }
};

TEST(ChannelHandlerBridgeTest, EntriesForwardAndDestroyLetsGo) {
  std::weak_ptr<RecordingHandler> watch;
  zyl_channel_handler* handler = nullptr;
  // Doesn't own the object; valid just as long as the runtime's hold lasts, so it must not be used
  // after destroy.
  RecordingHandler* object = nullptr;
  {
    auto owned = std::make_shared<RecordingHandler>();
    watch = owned;
    object = owned.get();
    // Seating gives the C side a hold of its own, which is why the object outlives the shared
    // pointer at the end of this scope.
    handler = owned->SeatForCInterop();
  }
  ASSERT_FALSE(watch.expired()) << "the runtime's hold keeps it";
  const zyl_channel_handler_vtable* table = handler->vtable;
  // Null slots and messages are fine here because the recording methods ignore them.
  EXPECT_EQ(table->process_read_message(handler, nullptr, nullptr), 1);
  EXPECT_EQ(table->process_write_message(handler, nullptr, nullptr), 2);
  EXPECT_EQ(table->increment_read_window(handler, nullptr, 10), 3);
  // ProcessShutdown returns nothing, so the 0 comes from the bridge. Direction 1 and error 7 are
  // recorded as "shutdown1/7".
  EXPECT_EQ(table->shutdown(handler, nullptr, ZYL_CHANNEL_DIR_WRITE, 7, false), 0);
  EXPECT_EQ(table->initial_window_size(handler), 4096u);
  EXPECT_EQ(table->message_overhead(handler), 29u);
  table->reset_statistics(handler);
  table->gather_statistics(handler, nullptr);
  EXPECT_EQ(table->trigger_read, nullptr);
  EXPECT_EQ(object->calls, "read;write;window10;shutdown1/7;size;overhead;reset;gather;");
  // Drops the runtime's hold, the last one, so the object dies here.
  table->destroy(handler);
  EXPECT_TRUE(watch.expired());
}

}  // namespace
