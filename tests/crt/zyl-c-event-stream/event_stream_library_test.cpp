/*
 * Tests starting and stopping the event-stream library, and its pump for streaming decoders. The
 * pump is driven with a small frame decoder whose two states, ReadLength and ReadBody, hand over
 * to each other by replacing the state function in the decoder. Their shared progress lives in
 * FrameDecoder, reached through user_data, so a frame may be spread over several pumps.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/event-stream/event_stream.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(EventStreamLibraryTest, CleanUpKeepsTheLogSubjects) {
  zyl_event_stream_library_init(zyl_default_allocator());
  EXPECT_STREQ(zyl_error_str(4096), "Buffer length mismatch");
  EXPECT_STREQ(zyl_error_name(4107), "ZYL_ERROR_EVENT_STREAM_RPC_STREAM_NOT_ACTIVATED");
  EXPECT_STREQ(zyl_log_subject_name(4099), "event-stream-rpc-client");

  zyl_event_stream_library_clean_up();
  // Error texts go away with the clean-up, while the names of log subjects stay readable.
  EXPECT_STREQ(zyl_error_str(4096), "Unknown Error Code");
  EXPECT_STREQ(zyl_log_subject_name(4096), "event-stream-general");
  // A second clean-up in a row must do no harm.
  zyl_event_stream_library_clean_up();

  // A second start after the clean-up registers again.
  zyl_event_stream_library_init(zyl_default_allocator());
  EXPECT_STREQ(zyl_error_str(4096), "Buffer length mismatch");
  zyl_event_stream_library_clean_up();
}

// A decoder of "length byte, then that many bytes" frames, in two states.
struct FrameDecoder {
  zyl_event_stream_streaming_decoder decoder{};
  size_t wanted = 0;
  // Body bytes gathered so far; they survive between pumps until wanted is reached.
  std::string frame;
  std::vector<std::string> frames;
  int fail_with = 0;
  bool stall = false;
};

// Declared ahead because the two states refer to each other.
int ReadBody(zyl_event_stream_streaming_decoder* decoder, const uint8_t* data, size_t len,
             size_t* processed);

int ReadLength(zyl_event_stream_streaming_decoder* decoder, const uint8_t* data, size_t len,
               size_t* processed) {
  auto* self = static_cast<FrameDecoder*>(decoder->user_data);
  // Reports success without taking a byte or changing state, which is the standstill the pump has
  // to notice.
  if (self->stall) return 0;
  // 0xFF serves as the failure trigger, so it can't be used as a length here. The byte is read
  // without checking len, so this state needs at least one byte.
  if (data[0] == 0xFF) return self->fail_with;
  (void)len;
  self->wanted = data[0];
  *processed += 1;
  decoder->state = ReadBody;
  return 0;
}

int ReadBody(zyl_event_stream_streaming_decoder* decoder, const uint8_t* data, size_t len,
             size_t* processed) {
  auto* self = static_cast<FrameDecoder*>(decoder->user_data);
  // Takes no more than the frame still lacks. For length 3, the first pump brings c, so the next
  // may take min(2, 3 - 1) = 2 bytes.
  const size_t take = std::min(len, self->wanted - self->frame.size());
  self->frame.append(reinterpret_cast<const char*>(data), take);
  *processed += take;
  if (self->frame.size() == self->wanted) {
    self->frames.push_back(self->frame);
    // Must be empty before the next frame, whose missing length is worked out from its size.
    self->frame.clear();
    decoder->state = ReadLength;
  }
  return 0;
}

int Pump(FrameDecoder& frames, const std::string& bytes) {
  zyl_byte_buf buffer = zyl_byte_buf_from_array(bytes.data(), bytes.size());
  return zyl_event_stream_streaming_decoder_pump(&frames.decoder, &buffer);
}

TEST(EventStreamLibraryTest, PumpFeedsEveryByteThroughTheStates) {
  FrameDecoder frames;
  frames.decoder.state = ReadLength;
  frames.decoder.user_data = &frames;
  // The length is a separate literal because a and b are hex digits and would be read as part of
  // the escape.
  EXPECT_EQ(Pump(frames, std::string("\x02") + "ab" + "\x03" + "c"), 0);
  EXPECT_EQ(Pump(frames, "de"), 0);
  EXPECT_EQ(frames.frames, (std::vector<std::string>{"ab", "cde"}));

  // Nothing to feed: no state runs.
  zyl_byte_buf empty = {};
  frames.fail_with = 99;
  EXPECT_EQ(zyl_event_stream_streaming_decoder_pump(&frames.decoder, &empty), 0);

  // A failing state's result comes back and the rest is left.
  EXPECT_EQ(Pump(frames, "\xFF" "zz"), 99);

  // A state that neither takes a byte nor hands over would spin: refused.
  frames.stall = true;
  EXPECT_EQ(Pump(frames, "\x01x"), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_EVENT_STREAM_MESSAGE_PARSER_ILLEGAL_STATE);
}

}  // namespace
