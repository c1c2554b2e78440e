/*
 * Tests the bridge that presents a C++ iostream as a runtime input stream. Calls go through the C
 * record to the bridge object and on to the iostream, and the results come back as return codes, a
 * status or the last error. The tests cover reading, measuring and seeking, the codes for
 * failures, and the lifetime of the object under runtime references. Exceptions that the iostream
 * itself is set to throw pass through to the caller.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/io/io.h>
#include <zyl/io/stream.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "crt/wrappers/allocated_types.h"
#include "crt/wrappers/input_stream.h"

namespace {

using Zyl::Crt::Io::StdIOStreamInputStream;

class InputStreamBridgeTest : public ::testing::Test {
 protected:
  // The bridge is used without an ApiHandle, so the io library is started here and stopped after
  // each test.
  void SetUp() override { zyl_io_library_init(zyl_default_allocator()); }
  void TearDown() override { zyl_io_library_clean_up(); }

  std::shared_ptr<StdIOStreamInputStream> Bridge(const std::shared_ptr<std::iostream>& stream) {
    return std::make_shared<StdIOStreamInputStream>(stream, zyl_default_allocator());
  }

  // Reads up to `room` bytes through the runtime record.
  static std::string Read(zyl_input_stream* stream, size_t room, int* result) {
    // The buffer lies over the string's own bytes and starts at length 0. Only the first
    // buffer.len bytes are returned, so unused room doesn't show as zero characters.
    std::string storage(room, '\0');
    zyl_byte_buf buffer = zyl_byte_buf_from_empty_array(&storage[0], room);
    *result = zyl_input_stream_read(stream, &buffer);
    return storage.substr(0, buffer.len);
  }
};

TEST_F(InputStreamBridgeTest, ReadsLengthAndPosition) {
  auto text = std::make_shared<std::stringstream>("0123456789");
  auto bridge = Bridge(text);
  zyl_input_stream* stream = bridge->GetUnderlyingStream();
  int result = -1;
  // The 4 bytes read move the position to 4, which matters for the next steps.
  EXPECT_EQ(Read(stream, 4, &result), "0123");
  EXPECT_EQ(result, 0);
  int64_t length = 0;
  ASSERT_EQ(zyl_input_stream_get_length(stream, &length), 0);
  // The length covers the whole stream, not the 6 bytes left. Measuring must also put the position
  // back, as the next read goes on with "456".
  EXPECT_EQ(length, 10);
  EXPECT_EQ(Read(stream, 3, &result), "456");

  // At the end: success with nothing added, and the status says so.
  EXPECT_EQ(Read(stream, 10, &result), "789");
  // Another read at the end still succeeds, so the caller must use the status, not the result, to
  // know when to stop.
  EXPECT_EQ(Read(stream, 10, &result), "");
  EXPECT_EQ(result, 0);
  zyl_stream_status status;
  ASSERT_EQ(zyl_input_stream_get_status(stream, &status), 0);
  EXPECT_TRUE(status.is_end_of_stream);

  // Seeking clears the end state.
  ASSERT_EQ(zyl_input_stream_seek(stream, -2, ZYL_SSB_END), 0);
  // Two back from the end of 10 bytes is position 8, so "89" is left although 10 bytes were asked
  // for.
  EXPECT_EQ(Read(stream, 10, &result), "89");
  ASSERT_EQ(zyl_input_stream_seek(stream, 1, ZYL_SSB_BEGIN), 0);
  EXPECT_EQ(Read(stream, 2, &result), "12");
  EXPECT_TRUE(bridge->IsValid());
}

TEST_F(InputStreamBridgeTest, FailuresBecomeStreamCodes) {
  auto text = std::make_shared<std::stringstream>("abc");
  auto bridge = Bridge(text);
  zyl_input_stream* stream = bridge->GetUnderlyingStream();

  // Called through the table directly, so the refusal of an unsupported basis is the bridge's own.
  EXPECT_EQ(stream->vtable->seek(stream, 0, static_cast<zyl_stream_seek_basis>(1)), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);

  // A seek the stream refuses raises nothing itself.
  EXPECT_EQ(zyl_input_stream_seek(stream, -10, ZYL_SSB_BEGIN), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_IO_STREAM_SEEK_FAILED);

  // A stream in its bad state can neither be read nor measured.
  text->setstate(std::ios_base::badbit);
  // Starts at 0 so that the -1 below must come from the read.
  int result = 0;
  EXPECT_EQ(Read(stream, 2, &result), "");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(zyl_last_error(), ZYL_IO_STREAM_READ_FAILED);
  int64_t length = 0;
  EXPECT_EQ(zyl_input_stream_get_length(stream, &length), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_IO_STREAM_READ_FAILED);
  EXPECT_FALSE(bridge->IsValid());

  // Its exception mask is the stream's own business.
  auto throwing = std::make_shared<std::stringstream>("abc");
  auto throwing_bridge = Bridge(throwing);
  // The cast reaches the rdbuf of the base class that takes a buffer, which std::stringstream
  // hides with its own. A stream without a buffer is bad by the standard's rules.
  static_cast<std::ios&>(*throwing).rdbuf(nullptr);  // bad from now on
  // The mask is stored before the state is checked, so this call throws and the mask still applies
  // to the seek below.
  EXPECT_THROW(throwing->exceptions(std::ios_base::badbit), std::ios_base::failure);
  EXPECT_THROW(zyl_input_stream_seek(throwing_bridge->GetUnderlyingStream(), 0, ZYL_SSB_BEGIN),
               std::ios_base::failure);
}

TEST_F(InputStreamBridgeTest, RuntimeReferencesKeepTheObjectAlive) {
  auto text = std::make_shared<std::stringstream>("xyz");
  std::weak_ptr<StdIOStreamInputStream> watch;
  zyl_input_stream* stream = nullptr;
  {
    auto bridge = Zyl::Crt::MakeShared<StdIOStreamInputStream>(zyl_default_allocator(), text,
                                                               zyl_default_allocator());
    watch = bridge;
    // Two runtime references are taken while the shared pointer still exists; afterwards they
    // alone keep the object alive.
    stream = zyl_input_stream_acquire(bridge->GetUnderlyingStream());
    zyl_input_stream_acquire(stream);
  }
  ASSERT_FALSE(watch.expired());
  int result = -1;
  EXPECT_EQ(Read(stream, 8, &result), "xyz");
  zyl_input_stream_release(stream);
  // One of the two references is left, so the object must still be there; the second release ends
  // it.
  EXPECT_FALSE(watch.expired());
  zyl_input_stream_release(stream);
  EXPECT_TRUE(watch.expired());

  // An object nobody owns cannot be acquired.
  StdIOStreamInputStream unowned(text, zyl_default_allocator());
  // Acquiring takes shared ownership of the object itself, so it has to be held by a shared
  // pointer; an object on the stack makes it throw.
  EXPECT_THROW(zyl_input_stream_acquire(unowned.GetUnderlyingStream()), std::bad_weak_ptr);
}

}  // namespace
