/*
 * Exercises input streams over bytes in memory, over an open C file and over a vtable supplied by
 * the test. The first two are drained through ReadAll, which alternates status and read calls, so
 * the end-of-stream flag is tested along with the data. The third has no data at all and shows
 * where acquire, release and destroy are sent.
 */
#include <zyl/common/allocator.h>
#include <zyl/io/stream.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "io_test_support.h"

namespace {

using io_test::IoLibraryTest;

class InputStreamTest : public IoLibraryTest {};

// Reads from the current position to the end in steps of at most `chunk` bytes and, when `sizes`
// is given, notes how much each read delivered. The end is checked before reading, so a stream
// already at its end gives an empty string and no entry in `sizes`. The limit of 100 rounds keeps
// a stream that never reports its end from hanging the test.
std::string ReadAll(zyl_input_stream* stream, size_t chunk, std::vector<size_t>* sizes) {
  std::string all;
  for (int guard = 0; guard < 100; ++guard) {
    zyl_stream_status status{};
    zyl_input_stream_get_status(stream, &status);
    if (status.is_end_of_stream) break;
    std::vector<uint8_t> storage(chunk);
    zyl_byte_buf buffer = zyl_byte_buf_from_empty_array(storage.data(), storage.size());
    EXPECT_EQ(zyl_input_stream_read(stream, &buffer), 0);
    if (sizes != nullptr) sizes->push_back(buffer.len);
    all.append(reinterpret_cast<char*>(storage.data()), buffer.len);
    if (buffer.len == 0) break;
  }
  return all;
}

TEST_F(InputStreamTest, CursorStreamSeeksWithinItsBounds) {
  const std::string bytes = "0123456789";
  zyl_input_stream* stream = zyl_input_stream_new_from_cursor(
      zyl_default_allocator(), zyl_byte_cursor_from_array(bytes.data(), bytes.size()));
  // With ten bytes, offset 10 from the beginning is the end itself and still valid, while 11 is
  // past it. Offsets from the end count backwards: -3 lands on index 7 and leaves "789". INT64_MIN
  // is included because its negation does not fit in an int64_t. The last row uses a basis that is
  // neither of the two named ones. `remaining` is null where the seek fails, since the loop moves
  // on before using it.
  struct Case {
    int64_t offset;
    zyl_stream_seek_basis basis;
    int error;            // 0 for a seek that succeeds
    const char* remaining;
  } cases[] = {
      {10, ZYL_SSB_BEGIN, 0, ""},
      {11, ZYL_SSB_BEGIN, ZYL_IO_STREAM_INVALID_SEEK_POSITION, nullptr},
      {-1, ZYL_SSB_BEGIN, ZYL_IO_STREAM_INVALID_SEEK_POSITION, nullptr},
      {-10, ZYL_SSB_END, 0, "0123456789"},
      {-3, ZYL_SSB_END, 0, "789"},
      {-11, ZYL_SSB_END, ZYL_IO_STREAM_INVALID_SEEK_POSITION, nullptr},
      {INT64_MIN, ZYL_SSB_END, ZYL_IO_STREAM_INVALID_SEEK_POSITION, nullptr},
      {1, ZYL_SSB_END, ZYL_IO_STREAM_INVALID_SEEK_POSITION, nullptr},
      {0, static_cast<zyl_stream_seek_basis>(1), ZYL_ERROR_INVALID_ARGUMENT, nullptr},
  };
  for (const Case& c : cases) {
    // Puts the stream back to a known place, whatever position the previous case left.
    ASSERT_EQ(zyl_input_stream_seek(stream, 0, ZYL_SSB_BEGIN), 0);
    const int result = zyl_input_stream_seek(stream, c.offset, c.basis);
    if (c.error != 0) {
      EXPECT_EQ(result, -1) << c.offset;
      EXPECT_EQ(zyl_last_error(), c.error) << c.offset;
      continue;
    }
    EXPECT_EQ(result, 0) << c.offset;
    zyl_stream_status status{};
    zyl_input_stream_get_status(stream, &status);
    // A seek onto the end must raise the flag at once, without a read having come up short first.
    EXPECT_EQ(status.is_end_of_stream, std::string(c.remaining).empty()) << c.offset;
    EXPECT_EQ(ReadAll(stream, 16, nullptr), c.remaining) << c.offset;
  }
  int64_t length = 0;
  EXPECT_EQ(zyl_input_stream_get_length(stream, &length), 0);
  EXPECT_EQ(length, 10);
  zyl_input_stream_release(stream);
}

TEST_F(InputStreamTest, ReadsFillOnlyTheFreeSpace) {
  const std::string bytes = "0123456789";
  zyl_input_stream* stream = zyl_input_stream_new_from_cursor(
      zyl_default_allocator(), zyl_byte_cursor_from_array(bytes.data(), bytes.size()));
  std::vector<size_t> sizes;
  EXPECT_EQ(ReadAll(stream, 4, &sizes), bytes);
  // The third read takes the last two bytes and the status then reports the end, so no empty
  // fourth read is recorded.
  EXPECT_EQ(sizes, (std::vector<size_t>{4, 4, 2}));

  zyl_input_stream_seek(stream, 0, ZYL_SSB_BEGIN);
  uint8_t storage[6] = {'a', 'b', 0, 0, 0, 0};
  zyl_byte_buf partly_full = zyl_byte_buf_from_empty_array(storage, sizeof(storage));
  // Two of six bytes count as used, leaving room for four: the read must append "0123" behind "ab"
  // and not overwrite it.
  partly_full.len = 2;
  ASSERT_EQ(zyl_input_stream_read(stream, &partly_full), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(storage), partly_full.len), "ab0123");
  ASSERT_EQ(zyl_input_stream_read(stream, &partly_full), 0);  // full: nothing read
  EXPECT_EQ(partly_full.len, 6u);
  zyl_stream_status status{};
  zyl_input_stream_get_status(stream, &status);
  // Only four of the ten bytes were taken, so a read that gave nothing for lack of room must not
  // pass for the end.
  EXPECT_FALSE(status.is_end_of_stream);
  zyl_input_stream_release(stream);
}

TEST_F(InputStreamTest, FileStreamReadsSeeksAndMeasuresItsFile) {
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::fputs("file contents", file);
  // Besides going back to the first byte, C requires a positioning call between writing to a
  // stream and reading from it.
  std::rewind(file);
  zyl_input_stream* stream = zyl_input_stream_new_from_open_file(zyl_default_allocator(), file);
  int64_t length = 0;
  EXPECT_EQ(zyl_input_stream_get_length(stream, &length), 0);
  EXPECT_EQ(length, 13);
  // Starting at "file" also shows that asking for the length left the read position alone.
  EXPECT_EQ(ReadAll(stream, 5, nullptr), "file contents");
  // Eight back from 13 is index 5, the "c" of "contents". The seek must also clear the end reached
  // by the previous read, or ReadAll would stop before reading.
  EXPECT_EQ(zyl_input_stream_seek(stream, -8, ZYL_SSB_END), 0);
  EXPECT_EQ(ReadAll(stream, 64, nullptr), "contents");
  zyl_stream_status status{};
  zyl_input_stream_get_status(stream, &status);
  EXPECT_TRUE(status.is_end_of_stream);
  EXPECT_TRUE(status.is_valid);
  zyl_input_stream_release(stream);
  std::fclose(file);  // the stream never closes its file
}

struct SelfCountedStream {
  zyl_input_stream base{};
  int acquired = 0;
  int released = 0;
};

TEST_F(InputStreamTest, StreamsWithTheirOwnCountingBypassTheBuiltInCount) {
  // The four null entries are not needed, as this test does nothing but count. Both callbacks find
  // their counters through `impl`, which has to point at the whole SelfCountedStream.
  static const zyl_input_stream_vtable vtable = {
      nullptr, nullptr, nullptr, nullptr,
      [](zyl_input_stream* stream) { ++static_cast<SelfCountedStream*>(stream->impl)->acquired; },
      [](zyl_input_stream* stream) { ++static_cast<SelfCountedStream*>(stream->impl)->released; },
  };
  SelfCountedStream stream;
  stream.base.impl = &stream;
  stream.base.vtable = &vtable;  // ref_count stays zeroed: a use of it would be caught
  EXPECT_EQ(zyl_input_stream_acquire(&stream.base), &stream.base);
  EXPECT_EQ(zyl_input_stream_release(&stream.base), nullptr);
  zyl_input_stream_destroy(&stream.base);
  EXPECT_EQ(stream.acquired, 1);
  // One release comes from zyl_input_stream_release, the other from zyl_input_stream_destroy,
  // which must go through the same callback.
  EXPECT_EQ(stream.released, 2);
  EXPECT_EQ(stream.base.ref_count.ref_count, 0u);
  // Null is accepted by both calls, and acquiring it gives null back.
  EXPECT_EQ(zyl_input_stream_acquire(nullptr), nullptr);
  zyl_input_stream_release(nullptr);
}

}  // namespace
