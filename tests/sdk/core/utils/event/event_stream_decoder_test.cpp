/*
 * Feeds hand-encoded event-stream frames through an EventDecoderStream into an EventStreamDecoder
 * and checks the messages, error codes and leftover bytes that result. Each piece is written and
 * flushed into the stream, the decoder reports through callbacks into the lists of a
 * DecodedEvents, and the stream is then read for what it kept. The decoder outlives each stream,
 * so a half-read message or a failure carries over to the next write until Reset clears it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zyl/event-stream/event_stream.h>

#include "sdk/core/utils/event/event_stream_buf.h"
#include "sdk/core/utils/event/event_stream_decoder.h"
#include "support/event_stream_frames.h"

namespace {

using Zyl::Utils::Event::EventDecoderStream;
using Zyl::Utils::Event::EventHeaderValue;
using Zyl::Utils::Event::EventStreamCallbackHandler;
using Zyl::Utils::Event::EventStreamDecoder;
using Zyl::Utils::Event::EventStreamMessage;
using quarlo::testing::EncodeEventFrame;
using quarlo::testing::EncodeSelectEventFrame;
using Type = EventHeaderValue::EventHeaderType;

// Both callbacks capture this, and the decoder is given the handler's address, so an instance must
// stay where it was built: a copy's callbacks would still fill the lists of the first one.
struct DecodedEvents {
  std::vector<EventStreamMessage> events;
  std::vector<int> errors;
  EventStreamCallbackHandler handler{[this](const EventStreamMessage& m) { events.push_back(m); },
                                     [this](int code) { errors.push_back(code); }};
  // Declared last because members are built in order: the handler has to exist before the decoder
  // takes its address.
  EventStreamDecoder decoder{&handler};
};

std::string PayloadOf(const EventStreamMessage& message) {
  return std::string(message.GetEventPayload().begin(), message.GetEventPayload().end());
}

// Writes each piece and flushes through the 1024-byte decoder stream, as the HTTP layer does;
// returns what the stream gives back when read afterwards.
std::string WritePieces(DecodedEvents& decoded, const std::vector<std::string>& pieces) {
  EventDecoderStream stream(decoded.decoder, 1024);
  for (const std::string& piece : pieces) {
    stream.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    // Without the flush a short piece would wait in the buffer and reach the decoder joined to the
    // next one.
    stream.flush();
  }
  return std::string(std::istreambuf_iterator<char>(stream), {});
}

std::string WriteInPieces(DecodedEvents& decoded, const std::string& body, size_t piece) {
  std::vector<std::string> pieces;
  // The last piece may be shorter, since substr stops at the end. A piece of 0 would never move
  // the loop on.
  for (size_t at = 0; at < body.size(); at += piece) pieces.push_back(body.substr(at, piece));
  return WritePieces(decoded, pieces);
}

TEST(EventStreamDecoderTest, MessagesInAnyPiecesReachTheHandlerWholeWithTheirHeaderTypes) {
  const std::string uuid(16, '\x5A');
  const std::string records(3000, 'r');  // longer than the stream's buffer
  // Each header is a name, a wire type and the raw big-endian value bytes. Types 0 and 1 mean true
  // and false by themselves and carry no bytes. Values that hold a NUL are given a length, as a
  // plain literal would end there.
  const std::string body =
      EncodeEventFrame({{":message-type", 7, "event"},
                        {":event-type", 7, "Records"},
                        {"flag", 0, ""},
                        {"off", 1, ""},
                        {"small", 2, "\xFE"},
                        {"short", 3, std::string("\x01\x02", 2)},
                        {"count", 4, std::string("\xFF\xFF\xFF\xFE", 4)},
                        {"big", 5, std::string("\x00\x00\x01\x00\x00\x00\x00\x00", 8)},
                        {"raw", 6, std::string("\x00\x01", 2)},
                        {"at", 8, std::string("\x00\x00\x01\x7F\x00\x00\x00\x10", 8)},
                        {"id", 9, uuid}},
                       records) +
      EncodeSelectEventFrame("End", "");
  // One byte at a time splits each multi-byte field, 7 cuts across the 12-byte prelude, 1024
  // equals the stream's buffer length, and the whole body overruns that buffer within a single
  // write.
  for (size_t piece : {size_t{1}, size_t{7}, size_t{1024}, body.size()}) {
    SCOPED_TRACE(piece);
    DecodedEvents decoded;
    EXPECT_EQ(WriteInPieces(decoded, body, piece), "") << "a good stream keeps nothing to read back";
    ASSERT_EQ(decoded.events.size(), 2u);
    EXPECT_TRUE(decoded.errors.empty());
    EXPECT_TRUE(decoded.decoder.IsBetweenMessages());
    const auto& headers = decoded.events[0].GetEventHeaders();
    ASSERT_EQ(headers.size(), 11u);
    EXPECT_EQ(headers.at(":event-type").GetType(), Type::STRING);
    EXPECT_EQ(headers.at(":event-type").GetEventHeaderValueAsString(), "Records");
    EXPECT_TRUE(headers.at("flag").GetEventHeaderValueAsBoolean());
    EXPECT_FALSE(headers.at("off").GetEventHeaderValueAsBoolean());
    // Integers are sign-extended from their own width: the single byte FE and the four bytes FF FF
    // FF FE both give -2, while 01 02 gives 1 * 256 + 2 = 258.
    EXPECT_EQ(headers.at("small").GetEventHeaderValueAsNumber(), -2);
    EXPECT_EQ(headers.at("short").GetEventHeaderValueAsNumber(), 258);
    EXPECT_EQ(headers.at("count").GetEventHeaderValueAsNumber(), -2);
    EXPECT_EQ(headers.at("big").GetEventHeaderValueAsNumber(), int64_t{1} << 40);
    EXPECT_EQ(headers.at("raw").GetType(), Type::BYTE_BUF);
    EXPECT_EQ(headers.at("raw").GetEventHeaderValueAsString(), std::string("\x00\x01", 2));
    EXPECT_EQ(headers.at("at").GetType(), Type::TIMESTAMP);
    EXPECT_EQ(headers.at("at").GetEventHeaderValueAsNumber(), (int64_t{0x17F} << 32) + 16);
    EXPECT_EQ(headers.at("id").GetEventHeaderValueAsString(), uuid);
    EXPECT_EQ(PayloadOf(decoded.events[0]), records);
    EXPECT_EQ(decoded.events[1].GetEventHeaders().at(":event-type").GetEventHeaderValueAsString(), "End");
    EXPECT_EQ(PayloadOf(decoded.events[1]), "");
  }
}

// XOR with a non-zero mask changes the byte whatever it held; the string is taken by value, so the
// caller's frame stays intact.
std::string FlippedAt(std::string bytes, size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
  return bytes;
}

// A frame whose prelude says `total` and `headers`, with a correct prelude CRC.
std::string FrameWithPrelude(uint32_t total, uint32_t headers, const std::string& rest) {
  // Both lengths are written as given and not compared with the rest, so a case can state false
  // ones. The real size is 12 bytes of prelude, the rest, and 4 bytes of checksum: a rest of 4
  // bytes makes 20.
  std::string prelude;
  quarlo::testing::AppendEventFrameBe(prelude, total, 4);
  quarlo::testing::AppendEventFrameBe(prelude, headers, 4);
  quarlo::testing::AppendEventFrameBe(prelude, quarlo::testing::EventFrameCrc32(prelude), 4);
  std::string message = prelude + rest;
  // This checksum covers everything before it, the prelude's own checksum included, so it has to
  // come last.
  quarlo::testing::AppendEventFrameBe(message, quarlo::testing::EventFrameCrc32(message), 4);
  return message;
}

TEST(EventStreamDecoderTest, BrokenFramesFailOnceAfterTheGoodEventsAndTheRestReadsBack) {
  const std::string good = EncodeSelectEventFrame("Records", "a,b\n");
  const std::string next = EncodeSelectEventFrame("Stats", "<Stats/>");
  // Byte 9 lies in the prelude checksum (bytes 8 to 11), and the sixth byte from the end lies in
  // the payload, just before the 4-byte message checksum. In the last case the name length 5 is
  // followed by three bytes; its literal is split because \x05abc would read as one long hex
  // escape.
  struct Case {
    const char* what;
    std::string frame;
    int error;
  } cases[] = {
      {"prelude checksum", FlippedAt(next, 9), ZYL_ERROR_EVENT_STREAM_PRELUDE_CHECKSUM_FAILURE},
      {"message checksum", FlippedAt(next, next.size() - 6), ZYL_ERROR_EVENT_STREAM_MESSAGE_CHECKSUM_FAILURE},
      {"headers longer than the message", FrameWithPrelude(20, 5, "abcd"),
       ZYL_ERROR_EVENT_STREAM_MESSAGE_INVALID_HEADERS_LEN},
      {"total below the frame", FrameWithPrelude(15, 0, ""), ZYL_ERROR_EVENT_STREAM_BUFFER_LENGTH_MISMATCH},
      {"total beyond the limit", FrameWithPrelude(ZYL_EVENT_STREAM_MAX_MESSAGE_LEN + 1, 0, ""),
       ZYL_ERROR_EVENT_STREAM_MESSAGE_FIELD_SIZE_EXCEEDED},
      {"unknown header type", EncodeEventFrame({{"x", 10, "v"}}, ""), ZYL_ERROR_EVENT_STREAM_MESSAGE_UNKNOWN_HEADER_TYPE},
      {"header cut short", FrameWithPrelude(20, 4, std::string("\x05" "abc", 4)),
       ZYL_ERROR_EVENT_STREAM_MESSAGE_INVALID_HEADERS_LEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DecodedEvents decoded;
    // The second good frame shows that decoding does not pick up again after a failure: it yields
    // no event and comes back with the refused bytes.
    const std::string kept = WritePieces(decoded, {good, c.frame, good});
    ASSERT_EQ(decoded.events.size(), 1u);
    EXPECT_EQ(PayloadOf(decoded.events[0]), "a,b\n");
    EXPECT_EQ(decoded.errors, std::vector<int>{c.error});
    EXPECT_TRUE(decoded.decoder.IsFailed());
    // A failed decoder does not count as being between messages either, so this one check catches
    // both a cut stream and a broken one.
    EXPECT_FALSE(decoded.decoder.IsBetweenMessages());
    EXPECT_EQ(kept, c.frame + good) << "what the decoder refused stays readable";
  }
}

TEST(EventStreamDecoderTest, ResetDropsAMessageUnderWayAndAFailure) {
  const std::string event = EncodeSelectEventFrame("Records", "x");
  DecodedEvents decoded;
  {
    EventDecoderStream stream(decoded.decoder, 1024);
    // Ten bytes end inside the 12-byte prelude, so not even the lengths can be verified yet.
    stream << event.substr(0, 10);
    stream.flush();
  }
  EXPECT_FALSE(decoded.decoder.IsBetweenMessages()) << "a stream that ends here was cut";
  decoded.decoder.Reset();
  EXPECT_TRUE(decoded.decoder.IsBetweenMessages());
  // The 31 bytes go in as one piece, and their first 12 do not form a valid prelude.
  WriteInPieces(decoded, "garbage that is no frame at all", 64);
  ASSERT_TRUE(decoded.decoder.IsFailed());
  decoded.decoder.Reset();
  EXPECT_FALSE(decoded.decoder.IsFailed());
  EXPECT_EQ(WriteInPieces(decoded, event, 3), "");
  // The lists belong to the test and Reset does not empty them, so a count of one also proves that
  // neither the cut message nor the garbage produced an event.
  ASSERT_EQ(decoded.events.size(), 1u);
  EXPECT_EQ(PayloadOf(decoded.events[0]), "x");
}

}  // namespace
