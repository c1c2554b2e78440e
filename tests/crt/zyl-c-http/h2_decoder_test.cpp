/*
 * Drives the HTTP/2 decoder with hand-built wire bytes and checks the callbacks and the error pair
 * that come out. A test joins frames into one byte string, feeds it to a RecordingDecoder, then
 * compares the recorded lines and the result, printed as "HTTP/2 code/runtime code". The table
 * tests run each case on a new decoder, because the HPACK table, an open header block and an
 * earlier failure carry over from one call to the next.
 */
#include <zyl/common/allocator.h>
#include <zyl/http/h2_decoder.h>
#include <zyl/http/h2_frames.h>
#include <zyl/http/http.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "h2_test_support.h"

namespace {

using h2_test::Be32;
using h2_test::Bytes;
using h2_test::Frame;
using h2_test::Join;
using h2_test::RecordingDecoder;
using h2_test::Setting;
using Lines = std::vector<std::string>;

constexpr uint8_t kHeaders = ZYL_H2_FRAME_T_HEADERS;
constexpr uint8_t kEndHeaders = ZYL_H2_FRAME_F_END_HEADERS;
constexpr uint8_t kEndStream = ZYL_H2_FRAME_F_END_STREAM;

// Puts both halves of the pair in one string, so a single comparison checks the HTTP/2 code and
// the runtime error, and a mismatch prints names instead of numbers.
std::string Pair(zyl_h2_error_pair pair) {
  return std::string(zyl_http2_error_code_name(zyl_h2_error_pair_http2_code(pair))) + "/" +
         zyl_error_name(zyl_h2_error_pair_runtime_code(pair));
}

const std::string kOk = "NO_ERROR/ZYL_ERROR_SUCCESS";
const std::string kH2ProtocolError = "PROTOCOL_ERROR/ZYL_ERROR_HTTP_PROTOCOL_ERROR";
const std::string kFrameSize = "FRAME_SIZE_ERROR/ZYL_ERROR_HTTP_PROTOCOL_ERROR";
const std::string kFlowControl = "FLOW_CONTROL_ERROR/ZYL_ERROR_HTTP_PROTOCOL_ERROR";
const std::string kCompression = "COMPRESSION_ERROR/ZYL_ERROR_HTTP_PROTOCOL_ERROR";
const std::string kCalm = "ENHANCE_YOUR_CALM/ZYL_ERROR_HTTP_PROTOCOL_ERROR";

class H2DecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { zyl_http_library_init(zyl_default_allocator()); }
  void TearDown() override { zyl_http_library_clean_up(); }
};

// A mixed run of frames, with every split of the input giving the same callbacks.
TEST_F(H2DecoderTest, AnySplitOfTheInputGivesTheSameCallbacks) {
  // The HEADERS payload is pad length 2, dependency 3, weight octet 16, a six-byte block and two
  // padding bytes. In the block 0x88 is static entry 8, :status 200, and 0x40 starts a literal x:
  // y that joins the dynamic table. WINDOW_UPDATE and GOAWAY set the reserved top bit, which must
  // be dropped: 0x800003e8 reads as 1000.
  const Bytes input = Join({
      Frame(ZYL_H2_FRAME_T_SETTINGS, 0, 0, Join({Setting(1, 8192), Setting(4, 100)})),
      Frame(ZYL_H2_FRAME_T_SETTINGS, ZYL_H2_FRAME_F_ACK, 0, {}),
      Frame(kHeaders, kEndHeaders | ZYL_H2_FRAME_F_PADDED | ZYL_H2_FRAME_F_PRIORITY, 1,
            Join({{2}, Be32(3), {16}, {0x88, 0x40, 0x01, 'x', 0x01, 'y'}, {0, 0}})),
      Frame(ZYL_H2_FRAME_T_DATA, ZYL_H2_FRAME_F_PADDED | kEndStream, 1,
            Join({{3}, {'h', 'e', 'l', 'l', 'o'}, {0, 0, 0}})),
      Frame(ZYL_H2_FRAME_T_PING, 0, 0, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}),
      Frame(ZYL_H2_FRAME_T_PING, ZYL_H2_FRAME_F_ACK, 0, {'1', '2', '3', '4', '5', '6', '7', '8'}),
      Frame(ZYL_H2_FRAME_T_RST_STREAM, 0, 3, Be32(8)),
      Frame(ZYL_H2_FRAME_T_WINDOW_UPDATE, 0, 0, Be32(0x80000000u | 1000)),
      Frame(ZYL_H2_FRAME_T_PRIORITY, 0, 5, {0, 0, 0, 1, 16}),
      Frame(0xFA, 0xFF, 7, Bytes(100, 0xAB)),  // unknown types are skipped
      Frame(ZYL_H2_FRAME_T_GOAWAY, 0, 0, Join({Be32(0x80000000u | 7), Be32(0), {'b', 'y', 'e'}})),
  });
  // PRIORITY and the unknown type 0xFA leave no line. The DATA length 9 is the whole payload, 1 +
  // 5 + 3, and its padding 4 counts the pad length octet along with the three zeros.
  const Lines expected = {
      "settings 1=8192 4=100",
      "settings_ack",
      "headers_begin 1",
      "header 1 :status: 200 (name 5, block 0, hint 0)",
      "header 1 x: y (name 0, block 0, hint 0)",
      "headers_end 1 block 0",
      "data_begin 1 len 9 padding 4 end_stream",
      "data 1 hello",
      "data_end 1",
      "end_stream 1",
      "ping abcdefgh",
      "ping_ack 12345678",
      "rst_stream 3 8",
      "window_update 0 1000",
      "goaway 7 0 bye",
  };
  // A piece of 1 puts a boundary after each byte. A piece of 13 ends inside the first setting,
  // after the 9-byte frame header and 4 of the setting's 6 bytes, so half-read fields must survive
  // between calls.
  for (size_t piece : {size_t{0}, size_t{1}, size_t{2}, size_t{4}, size_t{5}, size_t{13}}) {
    RecordingDecoder decoder(false, false);
    EXPECT_EQ(Pair(decoder.Feed(input, piece)), kOk) << piece;
    // Cut input can report one body as several data runs, so these are joined first; the other
    // lines must match as they are.
    EXPECT_EQ(h2_test::JoinDataRuns(decoder.Lines()), expected) << piece;
  }
}

// A client decoder wants a SETTINGS frame first, and an ACK does not count as one. A server
// decoder wants the 24-byte preface before that. The skip flag drops both demands, so a PING may
// open the connection.
TEST_F(H2DecoderTest, ThePrefaceRules) {
  const Bytes ping = Frame(ZYL_H2_FRAME_T_PING, 0, 0, Bytes(8, 'p'));
  const Bytes settings_ack = Frame(ZYL_H2_FRAME_T_SETTINGS, ZYL_H2_FRAME_F_ACK, 0, {});
  const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  const Bytes good_preface(preface.begin(), preface.end());
  Bytes bad_preface = good_preface;
  bad_preface.back() = 'x';
  const struct {
    const char* what;
    bool is_server;
    bool skip;
    Bytes input;
    std::string result;
  } cases[] = {
      {"client: PING first", false, false, ping, kH2ProtocolError},
      {"client: SETTINGS ACK first", false, false, settings_ack, kH2ProtocolError},
      {"client: SETTINGS first", false, false, Join({h2_test::EmptySettings(), ping}), kOk},
      {"client, skipping: PING first", false, true, ping, kOk},
      {"server: preface and SETTINGS", true, false, Join({good_preface, h2_test::EmptySettings()}),
       kOk},
      {"server: last preface byte differs", true, false, bad_preface, kH2ProtocolError},
      {"server: preface, then PING", true, false, Join({good_preface, ping}), kH2ProtocolError},
      {"server: no preface", true, false, h2_test::EmptySettings(), kH2ProtocolError},
      {"server, skipping: PING first", true, true, ping, kOk},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t{0}, size_t{1}}) {
      RecordingDecoder decoder(c.is_server, c.skip);
      EXPECT_EQ(Pair(decoder.Feed(c.input, piece)), c.result) << c.what << " piece " << piece;
    }
  }
}

// The plain RecordingDecoder accepts frames with no preface or SETTINGS before them, so each
// result comes from the frames under test.
TEST_F(H2DecoderTest, FrameLayerViolations) {
  const Bytes block = {0x88};  // :status 200
  // The reserved bit is dropped before the stream check, so id 0x80000000 is stream 0: wrong for
  // DATA, right for PING. An open block admits only CONTINUATION on its own stream. Pad length 11
  // fails because only 10 bytes follow it. In the HPACK cases 0x40 0x05 'x' announces a five-byte
  // name but holds one byte, 0xBE is index 62, the first dynamic entry, in an empty table, and
  // 0x20 is a size update to 0, allowed only before the first field of a block.
  const struct {
    const char* what;
    Bytes input;
    std::string result;
  } cases[] = {
      {"PING on a stream", Frame(ZYL_H2_FRAME_T_PING, 0, 1, Bytes(8, 0)), kH2ProtocolError},
      {"SETTINGS on a stream", Frame(ZYL_H2_FRAME_T_SETTINGS, 0, 1, {}), kH2ProtocolError},
      {"GOAWAY on a stream", Frame(ZYL_H2_FRAME_T_GOAWAY, 0, 1, Bytes(8, 0)), kH2ProtocolError},
      {"DATA on stream 0", Frame(ZYL_H2_FRAME_T_DATA, 0, 0, {}), kH2ProtocolError},
      {"HEADERS on stream 0", Frame(kHeaders, kEndHeaders, 0, block), kH2ProtocolError},
      {"RST_STREAM on stream 0", Frame(ZYL_H2_FRAME_T_RST_STREAM, 0, 0, Be32(0)), kH2ProtocolError},
      {"DATA on the reserved bit only", Frame(ZYL_H2_FRAME_T_DATA, 0, 0x80000000u, {}),
       kH2ProtocolError},
      {"WINDOW_UPDATE on stream 0", Frame(ZYL_H2_FRAME_T_WINDOW_UPDATE, 0, 0, Be32(1)), kOk},
      {"PING with a reserved bit on stream 0",
       Frame(ZYL_H2_FRAME_T_PING, 0, 0x80000000u, Bytes(8, 0)), kOk},
      {"HEADERS, then DATA",
       Join({Frame(kHeaders, 0, 1, block), Frame(ZYL_H2_FRAME_T_DATA, 0, 1, {})}),
       kH2ProtocolError},
      {"CONTINUATION of another stream",
       Join({Frame(kHeaders, 0, 1, block), Frame(ZYL_H2_FRAME_T_CONTINUATION, kEndHeaders, 3, {})}),
       kH2ProtocolError},
      {"CONTINUATION without a block", Frame(ZYL_H2_FRAME_T_CONTINUATION, kEndHeaders, 1, {}),
       kH2ProtocolError},
      {"HEADERS and CONTINUATION",
       Join({Frame(kHeaders, 0, 1, block), Frame(ZYL_H2_FRAME_T_CONTINUATION, kEndHeaders, 1, {})}),
       kOk},
      {"frame past the max frame size", Frame(0xFA, 0, 0, Bytes(16385, 0)), kFrameSize},
      {"frame at the max frame size", Frame(0xFA, 0, 0, Bytes(16384, 0)), kOk},
      {"pad length past the payload",
       Frame(ZYL_H2_FRAME_T_DATA, ZYL_H2_FRAME_F_PADDED, 1, Join({{11}, Bytes(10, 0)})),
       kH2ProtocolError},
      {"PADDED without a pad length", Frame(ZYL_H2_FRAME_T_DATA, ZYL_H2_FRAME_F_PADDED, 1, {}),
       kFrameSize},
      {"RST_STREAM of 5 bytes", Frame(ZYL_H2_FRAME_T_RST_STREAM, 0, 1, Bytes(5, 0)), kFrameSize},
      {"PING of 7 bytes", Frame(ZYL_H2_FRAME_T_PING, 0, 0, Bytes(7, 0)), kFrameSize},
      {"PRIORITY of 4 bytes", Frame(ZYL_H2_FRAME_T_PRIORITY, 0, 1, Bytes(4, 0)), kFrameSize},
      {"WINDOW_UPDATE of 5 bytes", Frame(ZYL_H2_FRAME_T_WINDOW_UPDATE, 0, 1, Bytes(5, 0)),
       kFrameSize},
      {"SETTINGS ACK with a payload",
       Frame(ZYL_H2_FRAME_T_SETTINGS, ZYL_H2_FRAME_F_ACK, 0, Setting(1, 1)), kFrameSize},
      {"SETTINGS of 7 bytes", Frame(ZYL_H2_FRAME_T_SETTINGS, 0, 0, Bytes(7, 0)), kFrameSize},
      {"ENABLE_PUSH 2", Frame(ZYL_H2_FRAME_T_SETTINGS, 0, 0, Setting(2, 2)), kH2ProtocolError},
      {"INITIAL_WINDOW_SIZE 2^31", Frame(ZYL_H2_FRAME_T_SETTINGS, 0, 0, Setting(4, 0x80000000u)),
       kFlowControl},
      {"MAX_FRAME_SIZE 16383", Frame(ZYL_H2_FRAME_T_SETTINGS, 0, 0, Setting(5, 16383)),
       kH2ProtocolError},
      {"MAX_FRAME_SIZE 2^24", Frame(ZYL_H2_FRAME_T_SETTINGS, 0, 0, Setting(5, 0x1000000)),
       kH2ProtocolError},
      {"unknown setting 7", Frame(ZYL_H2_FRAME_T_SETTINGS, 0, 0, Setting(7, 99)), kOk},
      {"PUSH_PROMISE of an odd stream",
       Frame(ZYL_H2_FRAME_T_PUSH_PROMISE, kEndHeaders, 1, Join({Be32(3), {0x82}})),
       kH2ProtocolError},
      {"PUSH_PROMISE of stream 0", Frame(ZYL_H2_FRAME_T_PUSH_PROMISE, kEndHeaders, 1, Be32(0)),
       kH2ProtocolError},
      {"HPACK entry cut at END_HEADERS", Frame(kHeaders, kEndHeaders, 1, {0x40, 0x05, 'x'}),
       kCompression},
      {"HPACK index past the table", Frame(kHeaders, kEndHeaders, 1, {0xBE}), kCompression},
      {"HPACK size update after a field", Frame(kHeaders, kEndHeaders, 1, {0x88, 0x20}),
       kCompression},
      {"HPACK size update in CONTINUATION after a field",
       Join({Frame(kHeaders, 0, 1, {0x88}),
             Frame(ZYL_H2_FRAME_T_CONTINUATION, kEndHeaders, 1, {0x20})}),
       kCompression},
      {"HPACK size update heading the second block",
       Join({Frame(kHeaders, kEndHeaders, 1, {0x88}),
             Frame(kHeaders, kEndHeaders, 3, {0x20, 0x88})}),
       kOk},
  };
  for (const auto& c : cases) {
    RecordingDecoder decoder;
    EXPECT_EQ(Pair(decoder.Feed(c.input)), c.result) << c.what;
  }
}

TEST_F(H2DecoderTest, PaddingIsNotData) {
  RecordingDecoder decoder;
  ASSERT_EQ(Pair(decoder.Feed(Frame(ZYL_H2_FRAME_T_DATA, ZYL_H2_FRAME_F_PADDED | kEndStream, 1,
                                    Join({{10}, Bytes(10, 0)})))),
            kOk);
  // Pad length 10 uses up the payload, so no data line appears, yet the frame still ends the
  // stream. The 11 includes the pad length octet.
  EXPECT_EQ(decoder.Lines(),
            (Lines{"data_begin 1 len 11 padding 11 end_stream", "data_end 1", "end_stream 1"}));
}

TEST_F(H2DecoderTest, TheLocalSettingsTakeEffect) {
  RecordingDecoder larger;
  zyl_h2_decoder_set_max_frame_size(larger.get(), 16385);
  EXPECT_EQ(Pair(larger.Feed(Frame(0xFA, 0, 0, Bytes(16385, 0)))), kOk);

  // Stream 1 promises stream 2 with GET, https, path / and authority a, the last as a literal
  // value on static name 1.
  const Bytes promise = Frame(ZYL_H2_FRAME_T_PUSH_PROMISE, kEndHeaders, 1,
                              Join({Be32(2), {0x82, 0x87, 0x84, 0x41, 0x01, 'a'}}));
  RecordingDecoder client;
  ASSERT_EQ(Pair(client.Feed(promise)), kOk);
  EXPECT_EQ(client.Lines().front(), "push_promise_begin 1 2");
  EXPECT_EQ(client.Lines().back(), "push_promise_end 1");
  RecordingDecoder no_push;
  zyl_h2_decoder_set_enable_push(no_push.get(), 0);
  EXPECT_EQ(Pair(no_push.Feed(promise)), kH2ProtocolError);
  RecordingDecoder server(true, true);
  EXPECT_EQ(Pair(server.Feed(promise)), kH2ProtocolError);

  // A size update up to the acknowledged table size passes, one past it does not.
  RecordingDecoder table;
  // 0x3f fills the five-bit prefix with 31, then 0xe1 0x3f add 97 + 63 * 128, which makes exactly
  // 8192.
  zyl_h2_decoder_set_header_table_size(table.get(), 8192);
  EXPECT_EQ(Pair(table.Feed(Frame(kHeaders, kEndHeaders, 1, {0x3f, 0xe1, 0x3f, 0x88}))), kOk);
  RecordingDecoder small_table;
  // Here 0x3f 0x46 gives 31 + 70 = 101, one past the limit of 100.
  zyl_h2_decoder_set_header_table_size(small_table.get(), 100);
  EXPECT_EQ(Pair(small_table.Feed(Frame(kHeaders, kEndHeaders, 1, {0x3f, 0x46, 0x88}))),
            kCompression);
}

TEST_F(H2DecoderTest, AFailingCallbackStopsDecodingWithItsPair) {
  RecordingDecoder decoder(false, true, "on_data_i");
  const Bytes data = Frame(ZYL_H2_FRAME_T_DATA, 0, 1, {'a', 'b'});
  EXPECT_EQ(Pair(decoder.Feed(Join({data, data}))), "CANCEL/ZYL_ERROR_HTTP_PROTOCOL_ERROR");
  // The failing callback still records its line; the missing data_end and second data_begin show
  // that nothing ran after it.
  EXPECT_EQ(decoder.Lines(), (Lines{"data_begin 1 len 2 padding 0", "data 1 ab"}));
  // The decoder is done; calling it again is refused rather than read.
  zyl_byte_cursor more = zyl_byte_cursor_from_array(data.data(), data.size());
  EXPECT_TRUE(zyl_h2_error_pair_is_failure(zyl_h2_decoder_decode(decoder.get(), &more)));
}

// What one header block may make the decoder hold is bounded: a literal spread over
// CONTINUATION frames, or many references to one large cookie entry.
TEST_F(H2DecoderTest, OneHeaderBlockCannotGrowWithoutBound) {
  const size_t bound = ZYL_H2_DECODER_MAX_HEADER_BLOCK_SIZE;
  {
    // A raw literal of bound + 1 bytes announced, then fed frame by frame.
    RecordingDecoder decoder;
    // 0x00 is a literal without indexing, then comes a one-byte name, then 0x7f: no Huffman coding
    // and a length of 127 plus what follows.
    Bytes first = {0x00, 0x01, 'x', 0x7f};
    size_t length = bound + 1 - 127;
    // HPACK integers put the low seven bits first and set the top bit while more follow: a
    // remainder of 300 becomes 0xac 0x02.
    while (length >= 128) {
      first.push_back(static_cast<uint8_t>(0x80 | (length & 0x7f)));
      length >>= 7;
    }
    first.push_back(static_cast<uint8_t>(length));
    zyl_h2_error_pair result = decoder.Feed(Frame(kHeaders, 0, 1, first));
    ASSERT_EQ(Pair(result), kOk);
    // Each frame stays under the default limit of 16384. The loop stops at the first failure;
    // without one it would feed more than bound bytes and still end.
    for (size_t sent = 0; sent <= bound && !zyl_h2_error_pair_is_failure(result); sent += 16000) {
      result = decoder.Feed(Frame(ZYL_H2_FRAME_T_CONTINUATION, 0, 1, Bytes(16000, 'v')));
    }
    EXPECT_EQ(Pair(result), kCalm);
  }
  {
    // A 4000-byte cookie in the table, then referenced by one octet each.
    RecordingDecoder decoder;
    // 0x60 is a literal with indexing on static name 32, cookie; the length is 127 + 33 + 30 * 128
    // = 4000. With 6 bytes of name and 32 of overhead the entry takes 4038 bytes, so it fits the
    // default table of 4096.
    Bytes block = {0x88, 0x60, 0x7f, 0xa1, 0x1e};  // :status 200; a cookie of 4000 bytes
    block.insert(block.end(), 4000, 'c');
    // A hundred octets stand for 400,000 bytes of cookie values, so the limit has to count decoded
    // size, not wire size.
    block.resize(block.size() + 100, 0xbe);  // index 62, a hundred times
    EXPECT_EQ(Pair(decoder.Feed(Frame(kHeaders, kEndHeaders, 1, block))), kCalm);
  }
}

}  // namespace
