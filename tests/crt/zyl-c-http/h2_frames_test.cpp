/*
 * Tests building HTTP/2 frames and writing them to the wire. Constructors turn their arguments
 * into a frame or refuse them; the encoder then writes the frame into the output it is given and
 * reports whether it is complete, so the call is repeated with more room until it is. DATA takes
 * its own path, straight from a body stream under two flow control windows. Results are checked
 * against byte counts, a walk over the raw frames, the decoder and an independent Python frame
 * library.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/http/h2_decoder.h>
#include <zyl/http/h2_frames.h>
#include <zyl/http/http.h>
#include <zyl/http/request_response.h>
#include <zyl/io/stream.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "h2_test_support.h"

namespace {

using h2_test::Bytes;
using h2_test::RecordingDecoder;
using Lines = std::vector<std::string>;

// Frees frames through the library. A refused frame is null, which is fine, since unique_ptr does
// not call its deleter on null.
struct FrameDeleter {
  void operator()(zyl_h2_frame* frame) const { zyl_h2_frame_free(frame); }
};
using FramePtr = std::unique_ptr<zyl_h2_frame, FrameDeleter>;

// The encoder keeps state between frames: its HPACK table, a header block that is partly out, and
// a failure that blocks later writes. A test that needs a clean start partway through has to make
// its own encoder.
class H2FramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zyl_http_library_init(alloc);
    zyl_h2_frame_encoder_init(&encoder, alloc, this);
    headers = zyl_http_headers_new(alloc);
  }
  void TearDown() override {
    zyl_http_headers_release(headers);
    zyl_h2_frame_encoder_clean_up(&encoder);
    zyl_http_library_clean_up();
  }

  // Writes the frame through outputs of `room` bytes each until it is complete.
  Bytes WriteInPieces(zyl_h2_frame* frame, size_t room, int* calls = nullptr) {
    Bytes all;
    bool complete = false;
    int count = 0;
    // The cap ends the loop when the encoder makes no progress, as happens to a header block with
    // 9 bytes of room.
    while (!complete && count < 100000) {
      // Each call gets a new, empty output, so the position in the frame has to be remembered
      // between calls; only the bytes filled are kept.
      Bytes storage(room);
      zyl_byte_buf output = zyl_byte_buf_from_empty_array(storage.data(), storage.size());
      EXPECT_EQ(zyl_h2_frame_encoder_write_frame(&encoder, frame, &output, &complete), 0);
      all.insert(all.end(), storage.begin(), storage.begin() + output.len);
      ++count;
    }
    if (calls != nullptr) *calls = count;
    return all;
  }

  void AddHeader(const std::string& name, const std::string& value) {
    // Both texts are stored before the cursors are made, because a push may reallocate the vector
    // and move a short string's characters.
    texts.push_back(name);
    texts.push_back(value);
    const zyl_http_header header = {
        zyl_byte_cursor_from_array(texts[texts.size() - 2].data(), name.size()),
        zyl_byte_cursor_from_array(texts.back().data(), value.size()),
        ZYL_HTTP_HEADER_COMPRESSION_NO_INDEX};
    ASSERT_EQ(zyl_http_headers_add_header(headers, &header), 0);
  }

  zyl_allocator* alloc = zyl_default_allocator();
  zyl_h2_frame_encoder encoder;
  zyl_http_headers* headers = nullptr;
  std::vector<std::string> texts = std::vector<std::string>();
};

TEST_F(H2FramesTest, ConstructorsRefuseWhatTheWireCannotCarry) {
  // One entry more than allowed, so the case past the limit still passes real memory. At six bytes
  // each, 2730 entries make 16380 bytes, and one more would exceed the default frame size of
  // 16384.
  std::vector<zyl_http2_setting> many(ZYL_H2_SETTINGS_ENTRIES_MAX + 1, {1, 4096});
  const uint8_t opaque[8] = {};
  const std::string long_debug(ZYL_H2_GOAWAY_DEBUG_DATA_MAX + 1, 'd');
  // GOAWAY has eight fixed bytes before the debug data, so the longest text is 16384 - 8 = 16376
  // bytes. A longer one is left out whole, not cut, and the frame is still made.
  const std::string max_debug(ZYL_H2_GOAWAY_DEBUG_DATA_MAX, 'd');
  const zyl_http2_stream_priority no_dependency = {0, false, 16};
  const struct {
    const char* what;
    zyl_h2_frame* frame;
    size_t encoded_size;  // 0: refused
  } cases[] = {
      {"SETTINGS at the entry limit",
       zyl_h2_frame_create_settings(alloc, many.data(), ZYL_H2_SETTINGS_ENTRIES_MAX, false),
       9 + 16380},
      {"SETTINGS past the limit",
       zyl_h2_frame_create_settings(alloc, many.data(), ZYL_H2_SETTINGS_ENTRIES_MAX + 1, false), 0},
      {"SETTINGS ACK with an entry", zyl_h2_frame_create_settings(alloc, many.data(), 1, true), 0},
      {"SETTINGS ACK", zyl_h2_frame_create_settings(alloc, nullptr, 0, true), 9},
      {"GOAWAY debug data at the limit",
       zyl_h2_frame_create_goaway(alloc, 1, 0,
                                  zyl_byte_cursor_from_array(max_debug.data(), max_debug.size())),
       9 + 16384},
      {"GOAWAY debug data past the limit: sent without",
       zyl_h2_frame_create_goaway(alloc, 1, 0,
                                  zyl_byte_cursor_from_array(long_debug.data(), long_debug.size())),
       9 + 8},
      {"WINDOW_UPDATE of 2^31", zyl_h2_frame_create_window_update(alloc, 1, 0x80000000u), 0},
      {"WINDOW_UPDATE of 0", zyl_h2_frame_create_window_update(alloc, 0, 0), 13},
      {"WINDOW_UPDATE past the stream ids", zyl_h2_frame_create_window_update(alloc, 0x80000000u, 1), 0},
      {"RST_STREAM on stream 0", zyl_h2_frame_create_rst_stream(alloc, 0, 1), 0},
      {"RST_STREAM", zyl_h2_frame_create_rst_stream(alloc, ZYL_H2_STREAM_ID_MAX, 1), 13},
      {"PING", zyl_h2_frame_create_ping(alloc, false, opaque), 17},
      {"HEADERS on stream 0", zyl_h2_frame_create_headers(alloc, 0, headers, false, 0, nullptr), 0},
      {"HEADERS depending on stream 0",
       zyl_h2_frame_create_headers(alloc, 1, headers, false, 0, &no_dependency), 0},
  };
  for (const auto& c : cases) {
    FramePtr frame(c.frame);
    if (c.encoded_size == 0) {
      EXPECT_EQ(frame, nullptr) << c.what;
      EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT) << c.what;
      continue;
    }
    ASSERT_NE(frame, nullptr) << c.what;
    EXPECT_EQ(WriteInPieces(frame.get(), 20000).size(), c.encoded_size) << c.what;
  }
  FramePtr ack(zyl_h2_frame_create_ping(alloc, true, opaque));
  EXPECT_TRUE(ack->high_priority);

  // Frame types end at 9 and error codes at 13, so 10 and 13 have a code name but no type name. 14
  // and -1 lie outside both ranges and must give the fallback names.
  const struct {
    int value;
    const char* type;
    const char* code;
  } names[] = {{0, "DATA", "NO_ERROR"},          {9, "CONTINUATION", "COMPRESSION_ERROR"},
               {10, "**UNKNOWN**", "CONNECT_ERROR"}, {13, "**UNKNOWN**", "HTTP_1_1_REQUIRED"},
               {14, "**UNKNOWN**", "UNKNOWN_ERROR"}, {-1, "**UNKNOWN**", "UNKNOWN_ERROR"}};
  for (const auto& n : names) {
    EXPECT_STREQ(zyl_h2_frame_type_name(static_cast<zyl_h2_frame_type>(n.value)), n.type);
    EXPECT_STREQ(zyl_http2_error_code_name(static_cast<zyl_http2_error_code>(n.value)), n.code);
  }
}

// A control frame written through outputs of every size is the same bytes as written at once.
TEST_F(H2FramesTest, PrebuiltFramesResumeExactlyWhereTheyStopped) {
  const zyl_http2_setting settings[] = {{1, 0}, {4, 65535}, {5, 16384}};
  const std::string debug = "going away";
  for (int kind = 0; kind < 3; ++kind) {
    auto make = [&]() -> zyl_h2_frame* {
      if (kind == 0) return zyl_h2_frame_create_settings(alloc, settings, 3, false);
      if (kind == 1) {
        return zyl_h2_frame_create_goaway(alloc, 5, 2,
                                          zyl_byte_cursor_from_array(debug.data(), debug.size()));
      }
      return zyl_h2_frame_create_window_update(alloc, 3, 1000);
    };
    FramePtr whole_frame(make());
    const Bytes whole = WriteInPieces(whole_frame.get(), 1000);
    // A size of 1 cuts the frame at each position, inside the 9-byte header too; SETTINGS here is
    // 9 + 3 * 6 = 27 bytes. Unlike header blocks, these frames need no minimum room.
    for (size_t room = 1; room < whole.size(); ++room) {
      FramePtr frame(make());
      EXPECT_EQ(WriteInPieces(frame.get(), room), whole) << kind << " room " << room;
    }
  }
}

TEST_F(H2FramesTest, LargeHeaderBlocksBecomeHeadersAndContinuations) {
  for (int i = 0; i < 40; ++i) AddHeader("x-field-" + std::to_string(i), std::string(90, 'v'));
  zyl_h2_frame_encoder_set_max_frame_size(&encoder, 1000);
  // END_STREAM and 5 bytes of padding are asked for, and both belong to the HEADERS frame:
  // CONTINUATION can carry neither.
  FramePtr frame(zyl_h2_frame_create_headers(alloc, 1, headers, true, 5, nullptr));
  const Bytes wire = WriteInPieces(frame.get(), 100000);

  // Walk the frames: HEADERS first (padded, END_STREAM), then CONTINUATIONs, END_HEADERS last.
  size_t offset = 0;
  std::vector<std::pair<uint8_t, uint8_t>> seen;  // type, flags
  while (offset < wire.size()) {
    // The length is 24 bits, high byte first, and leaves out the 9-byte header: 00 03 e8 is 1000.
    const size_t length = (wire[offset] << 16) | (wire[offset + 1] << 8) | wire[offset + 2];
    EXPECT_LE(length, 1000u);
    seen.emplace_back(wire[offset + 3], wire[offset + 4]);
    if (seen.size() == 1) {
      EXPECT_EQ(wire[offset + 9], 5);  // pad length on the first only
    }
    offset += 9 + length;
  }
  ASSERT_GT(seen.size(), 2u);
  EXPECT_EQ(seen.front(), std::make_pair(uint8_t{ZYL_H2_FRAME_T_HEADERS},
                                         uint8_t{ZYL_H2_FRAME_F_END_STREAM | ZYL_H2_FRAME_F_PADDED}));
  for (size_t i = 1; i + 1 < seen.size(); ++i) {
    EXPECT_EQ(seen[i], std::make_pair(uint8_t{ZYL_H2_FRAME_T_CONTINUATION}, uint8_t{0}));
  }
  EXPECT_EQ(seen.back(),
            std::make_pair(uint8_t{ZYL_H2_FRAME_T_CONTINUATION}, uint8_t{ZYL_H2_FRAME_F_END_HEADERS}));

  // Written through small outputs the frames are cut differently, but read back the same.
  Lines expected;
  {
    RecordingDecoder decoder(true, true);
    ASSERT_FALSE(zyl_h2_error_pair_is_failure(decoder.Feed(wire)));
    expected = decoder.Lines();
    // One line for each field, plus headers_begin, headers_end and end_stream.
    ASSERT_EQ(expected.size(), 40u + 3u);
    EXPECT_EQ(expected.back(), "end_stream 1");
  }
  // These sizes are under the limit of 1000, so the room decides the cuts; 40 is less than one
  // encoded field, so fields run across frames.
  for (size_t room : {size_t{40}, size_t{137}, size_t{600}}) {
    // The decoder in this loop starts with an empty HPACK table, so its encoder starts fresh as
    // well.
    zyl_h2_frame_encoder fresh;
    zyl_h2_frame_encoder_init(&fresh, alloc, this);
    zyl_h2_frame_encoder_set_max_frame_size(&fresh, 1000);
    // WriteInPieces uses the fixture's encoder, so the new one is swapped in for the write and
    // swapped back after it, which leaves the original for TearDown.
    std::swap(fresh, encoder);
    FramePtr again(zyl_h2_frame_create_headers(alloc, 1, headers, true, 5, nullptr));
    const Bytes pieces = WriteInPieces(again.get(), room);
    std::swap(fresh, encoder);
    zyl_h2_frame_encoder_clean_up(&fresh);
    RecordingDecoder decoder(true, true);
    ASSERT_FALSE(zyl_h2_error_pair_is_failure(decoder.Feed(pieces))) << room;
    EXPECT_EQ(decoder.Lines(), expected) << room;
  }
}

TEST_F(H2FramesTest, AHeaderBlockWaitsForRoomWorthAFrame) {
  for (int i = 0; i < 10; ++i) AddHeader("x-" + std::to_string(i), std::string(20, 'v'));
  FramePtr frame(zyl_h2_frame_create_headers(alloc, 1, headers, false, 0, nullptr));
  // 8 bytes cannot hold a frame header, and 9 hold it with nothing behind. Both calls succeed
  // without output, which tells the caller to come back with more room.
  for (size_t room : {size_t{8}, size_t{9}}) {
    Bytes storage(room);
    zyl_byte_buf output = zyl_byte_buf_from_empty_array(storage.data(), storage.size());
    bool complete = true;
    ASSERT_EQ(zyl_h2_frame_encoder_write_frame(&encoder, frame.get(), &output, &complete), 0);
    EXPECT_FALSE(complete);
    EXPECT_EQ(output.len, 0u) << room;  // a fragment under 9 bytes is not worth a frame
  }
  // 20 bytes leave an 11-byte fragment: a frame of its own.
  Bytes storage(20);
  zyl_byte_buf output = zyl_byte_buf_from_empty_array(storage.data(), storage.size());
  bool complete = true;
  // The same frame goes on after two calls that wrote nothing, so those must not have used up any
  // of the block.
  ASSERT_EQ(zyl_h2_frame_encoder_write_frame(&encoder, frame.get(), &output, &complete), 0);
  EXPECT_EQ(output.len, 20u);
  EXPECT_FALSE(complete);
  // Another frame must wait until this one is out.
  const uint8_t opaque[8] = {};
  FramePtr ping(zyl_h2_frame_create_ping(alloc, false, opaque));
  // HTTP/2 allows no other frame inside a header block. The output is full as well, so it is the
  // error code that shows the refusal is about order, not room.
  EXPECT_EQ(zyl_h2_frame_encoder_write_frame(&encoder, ping.get(), &output, &complete), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_STATE);
}

TEST_F(H2FramesTest, AFailedWriteRefusesEveryLaterFrame) {
  // The header list takes the value 3; encoding the field is what fails.
  zyl_http_header bad = {zyl_byte_cursor_from_c_str("x"), zyl_byte_cursor_from_c_str("y"),
                         static_cast<zyl_http_header_compression>(3)};
  ASSERT_EQ(zyl_http_headers_add_header(headers, &bad), 0);
  FramePtr frame(zyl_h2_frame_create_headers(alloc, 1, headers, false, 0, nullptr));
  Bytes storage(1000);
  zyl_byte_buf output = zyl_byte_buf_from_empty_array(storage.data(), storage.size());
  bool complete = false;
  EXPECT_EQ(zyl_h2_frame_encoder_write_frame(&encoder, frame.get(), &output, &complete), -1);
  const uint8_t opaque[8] = {};
  FramePtr ping(zyl_h2_frame_create_ping(alloc, false, opaque));
  // The PING would be valid by itself and is refused because of the failure before it. After a
  // broken header block the HPACK tables of the two ends may differ, so later frames cannot be
  // relied on.
  EXPECT_EQ(zyl_h2_frame_encoder_write_frame(&encoder, ping.get(), &output, &complete), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_STATE);
  // Covers both writes: the failed header block left nothing in the output either.
  EXPECT_EQ(output.len, 0u);
}

TEST_F(H2FramesTest, DataFillsWhatTheRoomAndBothWindowsAllow) {
  const std::string body_text(100, 'b');
  // The payload is the least of the room less 9, both windows, and the body with its padding.
  // Padding of 3 costs 4 bytes with the pad length octet: a window of 10 leaves 6 for the body,
  // and a window of 4 leaves none, so no frame is written rather than one of padding alone.
  const struct {
    const char* what;
    size_t room;
    // Signed, since in HTTP/2 a changed SETTINGS value may push a stream's window below zero; the
    // connection window is not changed by SETTINGS.
    int32_t stream_window;
    size_t connection_window;
    uint8_t pad_length;
    size_t body_length;
    size_t expected_payload;  // 0: no frame
    bool complete;
  } cases[] = {
      {"stream window", 1000, 10, 1000, 0, 100, 10, false},
      {"connection window", 1000, 1000, 7, 0, 100, 7, false},
      {"room", 9 + 20, 1000, 1000, 0, 100, 20, false},
      {"padding counts against the window", 1000, 10, 1000, 3, 100, 10, false},
      {"whole body", 1000, 1000, 1000, 0, 100, 100, true},
      {"no room for the header", 8, 1000, 1000, 0, 100, 0, false},
      {"window only fits the padding", 1000, 4, 1000, 3, 100, 0, false},
      {"ended body, empty frame", 1000, 1000, 1000, 0, 0, 0, true},
  };
  for (const auto& c : cases) {
    zyl_input_stream* body = zyl_input_stream_new_from_cursor(
        alloc, zyl_byte_cursor_from_array(body_text.data(), c.body_length));
    if (c.body_length == 0) {
      // Drain it, so it reports its end.
      uint8_t sink[1];
      zyl_byte_buf drain = zyl_byte_buf_from_empty_array(sink, 1);
      zyl_input_stream_read(body, &drain);
    }
    Bytes storage(c.room);
    zyl_byte_buf output = zyl_byte_buf_from_empty_array(storage.data(), storage.size());
    int32_t stream_window = c.stream_window;
    size_t connection_window = c.connection_window;
    bool complete = false, stalled = false;
    ASSERT_EQ(zyl_h2_frame_encoder_write_data(&encoder, 1, body, true, c.pad_length,
                                              &stream_window, &connection_window, &output,
                                              &complete, &stalled),
              0)
        << c.what;
    EXPECT_EQ(complete, c.complete) << c.what;
    // An expected payload of 0 has two meanings: if the body is not complete nothing was written,
    // and if it is, an empty frame of 9 bytes carries END_STREAM.
    if (c.expected_payload == 0 && !c.complete) {
      EXPECT_EQ(output.len, 0u) << c.what;
    } else {
      ASSERT_GE(output.len, 9u) << c.what;
      const size_t length = (storage[0] << 16) | (storage[1] << 8) | storage[2];
      EXPECT_EQ(length, c.expected_payload) << c.what;
      EXPECT_EQ(output.len, 9 + length) << c.what;
      EXPECT_EQ(storage[4] & ZYL_H2_FRAME_F_END_STREAM, c.complete ? 1 : 0) << c.what;
      // Both windows drop by the whole payload, padding included: the padded case takes 10 from
      // each, though only 6 body bytes went out.
      EXPECT_EQ(stream_window, c.stream_window - static_cast<int32_t>(length)) << c.what;
      EXPECT_EQ(connection_window, c.connection_window - length) << c.what;
    }
    zyl_input_stream_release(body);
  }
}

// Our frames parse with an independent frame library to the same type, flags, stream and
// payload, and its frames decode with ours to the expected callbacks.
TEST_F(H2FramesTest, FramesAgreeWithAnIndependentFrameLibrary) {
  AddHeader("x-a", "1");
  const zyl_http2_setting settings[] = {{1, 4096}, {3, 100}};
  const uint8_t opaque[8] = {'p', 'i', 'n', 'g', 'p', 'o', 'n', 'g'};
  const zyl_http2_stream_priority priority = {3, true, 200};
  const std::string debug = "bye";
  std::vector<FramePtr> frames;
  frames.emplace_back(zyl_h2_frame_create_settings(alloc, settings, 2, false));
  frames.emplace_back(zyl_h2_frame_create_settings(alloc, nullptr, 0, true));
  // The exclusive flag shares a word with the dependency, so stream 3 goes out as 80000003,
  // followed by the weight 200 as c8.
  frames.emplace_back(zyl_h2_frame_create_headers(alloc, 1, headers, true, 2, &priority));
  frames.emplace_back(zyl_h2_frame_create_ping(alloc, true, opaque));
  frames.emplace_back(zyl_h2_frame_create_rst_stream(alloc, 3, 8));
  frames.emplace_back(zyl_h2_frame_create_window_update(alloc, 0, 70000));
  frames.emplace_back(zyl_h2_frame_create_goaway(
      alloc, 7, 11, zyl_byte_cursor_from_array(debug.data(), debug.size())));
  Bytes ours;
  for (FramePtr& frame : frames) {
    const Bytes wire = WriteInPieces(frame.get(), 5000);
    ours.insert(ours.end(), wire.begin(), wire.end());
  }
  const std::string body = "data!";
  zyl_input_stream* stream =
      zyl_input_stream_new_from_cursor(alloc, zyl_byte_cursor_from_array(body.data(), body.size()));
  Bytes storage(100);
  zyl_byte_buf output = zyl_byte_buf_from_empty_array(storage.data(), storage.size());
  int32_t stream_window = 1000;
  size_t connection_window = 1000;
  bool complete = false, stalled = false;
  // Padding of 4 makes the payload 1 + 5 + 4 = 10 bytes. The frame is appended after the others,
  // so its line is the last one expected.
  ASSERT_EQ(zyl_h2_frame_encoder_write_data(&encoder, 1, stream, true, 4, &stream_window,
                                            &connection_window, &output, &complete, &stalled),
            0);
  zyl_input_stream_release(stream);
  ours.insert(ours.end(), storage.begin(), storage.begin() + output.len);

  const std::string dir = ::testing::TempDir();
  const std::string ours_path = dir + "/h2_ours_" + std::to_string(::getpid());
  const std::string theirs_path = dir + "/h2_theirs_" + std::to_string(::getpid());
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the script runs.
  std::ofstream(ours_path, std::ios::binary).write(reinterpret_cast<const char*>(ours.data()),
                                                   static_cast<std::streamsize>(ours.size()));
  // The source folder comes from the build: a compiler cache may make __FILE__ relative.
  const std::string script = std::string(ZYL_C_HTTP_TEST_SOURCE_DIR) + "/h2_frame_cross_check.py";
  const std::string command = "/usr/bin/python3 " + script + " " + ours_path + " " + theirs_path;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string printed;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) printed.append(buffer, n);
  // The output has been read to its end by now; closing the pipe early could break the script's
  // writes and change its exit status.
  ASSERT_EQ(::pclose(pipe), 0) << "needs python3-hyperframe (scripts/install-deps)\n" << printed;

  // The HEADERS payload: pad length, exclusive dependency on 3, weight 200, the block
  // (literal without indexing, "x-a": "1"), two bytes of padding.
  const Lines expected_ours = {
      "4 - 0 000100001000000300000064 same",
      "4 ACK 0  same",
      "1 END_HEADERS,END_STREAM,PADDED,PRIORITY 1 0280000003c80003782d6101310000 same",
      "6 ACK 0 70696e67706f6e67 same",
      "3 - 3 00000008 same",
      "8 - 0 00011170 same",
      "7 - 0 000000070000000b627965 same",
      "0 END_STREAM,PADDED 1 04646174612100000000 same",
  };
  Lines lines;
  std::istringstream in(printed);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // A line holds type, flags, stream and payload in hex; 00011170 is the increment 70000. An empty
  // payload leaves two spaces in a row.
  EXPECT_EQ(lines, expected_ours) << printed;

  std::ifstream theirs_file(theirs_path, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const Bytes theirs((std::istreambuf_iterator<char>(theirs_file)), std::istreambuf_iterator<char>());
  // Both files go before the decoder checks, so a failed decode leaves none behind.
  std::remove(ours_path.c_str());
  std::remove(theirs_path.c_str());
  // Without skipping, this client decoder also requires that the library's bytes open with a
  // SETTINGS frame.
  RecordingDecoder decoder(false, false);
  ASSERT_FALSE(zyl_h2_error_pair_is_failure(decoder.Feed(theirs)));
  EXPECT_EQ(h2_test::JoinDataRuns(decoder.Lines()),
            (Lines{"settings 1=8192 4=1000", "settings_ack", "headers_begin 1",
                   "header 1 :status: 200 (name 5, block 0, hint 0)",
                   "header 1 x: y (name 0, block 0, hint 0)", "headers_end 1 block 0",
                   "data_begin 1 len 8 padding 3 end_stream", "data 1 hello", "data_end 1",
                   "end_stream 1", "ping abcdefgh", "ping_ack 12345678", "rst_stream 3 8",
                   "window_update 0 1000", "goaway 7 11 bye"}));
}

}  // namespace
