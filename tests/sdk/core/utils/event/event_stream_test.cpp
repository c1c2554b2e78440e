/*
 * Checks how the event stream buffer splits written bytes into blocks for a decoder, and how it
 * gives them back for reading once decoding has failed. A recording decoder stands in for the real
 * one and raises a flag in a handler they share, which is how the buffer learns of the failure. A
 * separate test covers the headers of a streaming request.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/core/utils/event/event_stream_buf.h"
#include "sdk/core/veltro_streaming_web_service_request.h"

namespace {

using namespace Zyl::Utils::Event;

class FlagHandler : public EventStreamHandler {
 public:
  bool IsFailed() const override { return failed; }
  void Reset() override { failed = false; }
  bool failed = false;
};

// Records each block; fails once it has taken `failAfter` bytes in all.
class RecordingDecoder : public EventStreamDecoder {
 public:
  // The handler is kept by reference and also given to the base class, so it must outlive the
  // decoder. With the default limit these tests never reach a failure.
  explicit RecordingDecoder(FlagHandler& handler, size_t failAfter = SIZE_MAX)
      : EventStreamDecoder(&handler), handler_(handler), failAfter_(failAfter) {}
  int Pump(const Zyl::Utils::ByteBuffer& data, size_t length) override {
    // The length is passed along because the buffer may be larger than its filled part.
    blocks.emplace_back(reinterpret_cast<const char*>(data.GetUnderlyingData()), length);
    taken_ += length;
    // The flag is raised after the block is recorded, so the failing block appears in blocks and
    // must still read back from the stream. The return value stays 0; the handler alone tells of
    // the failure.
    if (taken_ >= failAfter_) handler_.failed = true;
    return 0;
  }
  std::vector<std::string> blocks;

 private:
  FlagHandler& handler_;
  size_t failAfter_;
  size_t taken_ = 0;
};

std::string ReadAll(std::istream& stream) {
  return std::string(std::istreambuf_iterator<char>(stream), {});
}

TEST(EventDecoderStream, BlocksOfLengthMinusOneGoToTheDecoder) {
  FlagHandler handler;
  RecordingDecoder decoder(handler);
  {
    EventDecoderStream stream(decoder);
    stream.flush();
    EXPECT_TRUE(decoder.blocks.empty()) << "an empty put area is not pumped";
    stream << std::string(1023, 'a');
    EXPECT_TRUE(decoder.blocks.empty());
    // The 1023 bytes fill the put area exactly; the next one forces them out and starts a new
    // block.
    stream << 'b';
    ASSERT_EQ(decoder.blocks.size(), 1u);
    EXPECT_EQ(decoder.blocks[0], std::string(1023, 'a'));
    stream.flush();
    ASSERT_EQ(decoder.blocks.size(), 2u);
    EXPECT_EQ(decoder.blocks[1], "b");
    stream << "tail";
    EXPECT_EQ(ReadAll(stream), "") << "nothing to read while decoding works";
  }
  ASSERT_EQ(decoder.blocks.size(), 3u);
  EXPECT_EQ(decoder.blocks[2], "tail");
}

TEST(EventDecoderStream, AfterAFailureEveryWrittenByteReadsBackInOrder) {
  FlagHandler handler;
  RecordingDecoder decoder(handler, 1);
  EventDecoderStream stream(decoder, 8);
  const std::string body = "<Error><Code>AccessDenied</Code></Error>";
  // The 40 bytes meet a buffer that passes on 7 at a time: the decoder takes "<Error>", fails at
  // its limit of 1, and the other 33 bytes are just kept.
  stream << body;
  EXPECT_TRUE(handler.IsFailed());
  EXPECT_TRUE(stream.good());
  EXPECT_EQ(decoder.blocks.size(), 1u) << "the decoder sees nothing after it failed";
  stream.flush();
  EXPECT_EQ(ReadAll(stream), body);
}

TEST(EventDecoderStream, ReadingExactlyOneBufferThenAgainGivesEndOfFile) {
  FlagHandler handler;
  RecordingDecoder decoder(handler, 1);
  EventDecoderStream stream(decoder, 8);
  stream << "abcdefgh";  // exactly the buffer length
  stream.flush();
  std::string all;
  // An int, so that EOF stays distinct from each char value.
  int ch;
  while ((ch = stream.get()) != EOF) all.push_back(static_cast<char>(ch));
  EXPECT_EQ(all, "abcdefgh");
  EXPECT_EQ(stream.rdbuf()->sgetc(), EOF);
}

TEST(EventStreamBuf, SeekTable) {
  FlagHandler handler;
  RecordingDecoder decoder(handler);
  EventStreamBuf buffer(decoder, 1024);
  using std::ios_base;
  // The end is 1023 rather than 1024 because one place of the buffer is held back. A result of -1
  // is a refusal, given for positions past the buffer and for moving both areas at once.
  EXPECT_EQ(buffer.pubseekoff(0, ios_base::end, ios_base::out), std::streampos(1023));
  EXPECT_EQ(buffer.pubseekoff(0, ios_base::end, ios_base::in | ios_base::out), std::streampos(-1));
  EXPECT_EQ(buffer.pubseekpos(1025, ios_base::out), std::streampos(-1));
  EXPECT_EQ(buffer.pubseekpos(10, ios_base::out), std::streampos(10));
  EXPECT_EQ(buffer.pubseekoff(3, ios_base::cur, ios_base::in | ios_base::out), std::streampos(-1));
}

class UploadRequest : public Zyl::VeltroStreamingWebServiceRequest {
 public:
  Zyl::Http::HeaderValueCollection own;
  const char* GetServiceRequestName() const override { return "PutObject"; }

 protected:
  Zyl::Http::HeaderValueCollection GetRequestSpecificHeaders() const override { return own; }
};

TEST(StreamingRequest, ContentTypeUnlessTheRequestSetsItsOwn) {
  UploadRequest request;
  request.SetContentType("binary/octet-stream");
  request.own = {{"x-qor-meta", "1"}};
  EXPECT_EQ(request.GetHeaders(),
            (Zyl::Http::HeaderValueCollection{{"content-type", "binary/octet-stream"},
                                              {"x-qor-meta", "1"}}));
  // A content type among the request's own headers wins over the one set through SetContentType.
  request.own = {{"content-type", "text/csv"}};
  EXPECT_EQ(request.GetHeaders().at("content-type"), "text/csv");
  EXPECT_TRUE(request.IsStreaming());
}

}  // namespace
