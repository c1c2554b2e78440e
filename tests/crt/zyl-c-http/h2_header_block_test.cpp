/*
 * Feeds hand-built HTTP/2 frames to a decoder and compares the events it reports, in order, with
 * expected lines of text. Block encodes name and value pairs as header bytes, Frame wraps them
 * with a type, flags and stream id, and RecordingDecoder turns what the decoder reports into the
 * lines being compared. The tests cover field order, malformed blocks, pushed requests, joined
 * cookies and what reaches the log. The fixture sets the library up before a test body creates a
 * decoder and cleans it up afterwards.
 */
#include <zyl/common/allocator.h>
#include <zyl/http/h2_decoder.h>
#include <zyl/http/h2_frames.h>
#include <zyl/http/hpack.h>
#include <zyl/http/http.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "crt/recording_logger.h"
#include "h2_test_support.h"

namespace {

using h2_test::Bytes;
using h2_test::Frame;
using h2_test::RecordingDecoder;
using Lines = std::vector<std::string>;
using Fields = std::vector<std::pair<std::string, std::string>>;

// A header block of literal fields without indexing, raw strings: the bytes the peer sends.
Bytes Block(const Fields& fields, uint8_t hint_bits = 0x00) {
  Bytes block;
  for (const auto& field : fields) {
    // In HPACK this first byte carries both the literal's kind and a name index. The index bits
    // are zero here, which means the name follows as a string. 0x00 is a literal without indexing,
    // 0x10 one that must never be indexed.
    block.push_back(hint_bits);
    // The top bit of a length byte is the Huffman flag, and 127 in the other seven bits announces
    // further length bytes. Names and values must therefore stay at 126 bytes or fewer. The value
    // a=1 becomes 03 61 3d 31.
    block.push_back(static_cast<uint8_t>(field.first.size()));
    block.insert(block.end(), field.first.begin(), field.first.end());
    block.push_back(static_cast<uint8_t>(field.second.size()));
    block.insert(block.end(), field.second.begin(), field.second.end());
  }
  return block;
}

class H2HeaderBlockTest : public ::testing::Test {
 protected:
  void SetUp() override { zyl_http_library_init(zyl_default_allocator()); }
  void TearDown() override { zyl_http_library_clean_up(); }
};

// A malformed block still produces headers_begin and headers_end, the latter marked malformed, and
// the fields after the offending one are dropped. Fields already delivered stay in the list, so a
// case also fixes how far the decoder got before it noticed.
TEST_F(H2HeaderBlockTest, BlocksByTypeAndRule) {
  const uint8_t end_headers = ZYL_H2_FRAME_F_END_HEADERS;
  // Trailers need END_STREAM: the same grpc-status block is expected as block 2 with this value
  // and as malformed with end_headers alone.
  const uint8_t end_both = ZYL_H2_FRAME_F_END_HEADERS | ZYL_H2_FRAME_F_END_STREAM;
  const struct {
    const char* what;
    bool is_server;
    uint8_t flags;
    // Fields are in wire order, while expected is in delivery order. Pseudo-headers are held until
    // a valid regular field or the end of the block, so a repeated :status or a blank name right
    // after :status delivers nothing. Cookies wait for the end: a=1, x, b=2 arrives as x and then
    // a=1; b=2.
    Fields fields;
    // The 1 after the event name is the stream id. In these cases block is 0 for a final response
    // or a request, 1 for a 1xx response and 2 for trailers. Name is 0 for fields such as x, link
    // and grpc-status, which have no known-name number.
    Lines expected;
  } cases[] = {
      {"response with cookies joined last", false, end_headers,
       {{":status", "200"}, {"cookie", "a=1"}, {"x", "y"}, {"cookie", "b=2"}},
       {"headers_begin 1", "header 1 :status: 200 (name 5, block 0, hint 1)",
        "header 1 x: y (name 0, block 0, hint 1)",
        "header 1 cookie: a=1; b=2 (name 10, block 0, hint 1)", "headers_end 1 block 0"}},
      {"request pseudo-headers in the fixed order", true, end_both,
       {{":path", "/"}, {":authority", "h"}, {":method", "GET"}, {":scheme", "https"}},
       {"headers_begin 1", "header 1 :method: GET (name 1, block 0, hint 1)",
        "header 1 :scheme: https (name 2, block 0, hint 1)",
        "header 1 :authority: h (name 3, block 0, hint 1)",
        "header 1 :path: / (name 4, block 0, hint 1)", "headers_end 1 block 0", "end_stream 1"}},
      {"pseudo-header after a regular field", false, end_headers,
       {{":status", "200"}, {"x", "1"}, {":status", "201"}, {"z", "2"}},
       {"headers_begin 1", "header 1 :status: 200 (name 5, block 0, hint 1)",
        "header 1 x: 1 (name 0, block 0, hint 1)", "headers_end 1 malformed block 0"}},
      {"status of four digits", false, end_headers, {{":status", "2000"}},
       {"headers_begin 1", "headers_end 1 malformed block 0"}},
      {"status with a letter", false, end_headers, {{":status", "20x"}},
       {"headers_begin 1", "headers_end 1 malformed block 0"}},
      {"status of two digits", false, end_headers, {{":status", "20"}},
       {"headers_begin 1", "headers_end 1 malformed block 0"}},
      {"informational ending the stream", false, end_both, {{":status", "100"}},
       {"headers_begin 1", "headers_end 1 malformed block 1", "end_stream 1"}},
      {"informational", false, end_headers, {{":status", "103"}, {"link", "</a>"}},
       {"headers_begin 1", "header 1 :status: 103 (name 5, block 1, hint 1)",
        "header 1 link: </a> (name 0, block 1, hint 1)", "headers_end 1 block 1"}},
      {"informational with a length", false, end_headers,
       {{":status", "103"}, {"content-length", "0"}},
       {"headers_begin 1", "header 1 :status: 103 (name 5, block 1, hint 1)",
        "headers_end 1 malformed block 1"}},
      {"204 with a length", false, end_both, {{":status", "204"}, {"content-length", "0"}},
       {"headers_begin 1", "header 1 :status: 204 (name 5, block 0, hint 1)",
        "headers_end 1 malformed block 0", "end_stream 1"}},
      {"request pseudo-header to a client", false, end_headers, {{":method", "GET"}},
       {"headers_begin 1", "headers_end 1 malformed block 0"}},
      {"status to a server", true, end_headers, {{":status", "200"}},
       {"headers_begin 1", "headers_end 1 malformed block 0"}},
      {"unknown pseudo-header", false, end_headers, {{":protocol", "x"}},
       {"headers_begin 1", "headers_end 1 malformed block 0"}},
      {"repeated pseudo-header", false, end_headers, {{":status", "200"}, {":status", "200"}},
       {"headers_begin 1", "headers_end 1 malformed block 0"}},
      {"trailers", false, end_both, {{"grpc-status", "0"}},
       {"headers_begin 1", "header 1 grpc-status: 0 (name 0, block 2, hint 1)",
        "headers_end 1 block 2", "end_stream 1"}},
      {"trailers without END_STREAM", false, end_headers, {{"grpc-status", "0"}},
       {"headers_begin 1", "headers_end 1 malformed block 0"}},
      {"connection is delivered", false, end_headers, {{":status", "200"}, {"connection", "close"}},
       {"headers_begin 1", "header 1 :status: 200 (name 5, block 0, hint 1)",
        "header 1 connection: close (name 6, block 0, hint 1)", "headers_end 1 block 0"}},
      {"keep-alive", false, end_headers, {{":status", "200"}, {"keep-alive", "5"}},
       {"headers_begin 1", "header 1 :status: 200 (name 5, block 0, hint 1)",
        "headers_end 1 malformed block 0"}},
      {"upper case in a known name", false, end_headers, {{":status", "200"}, {"Content-Length", "1"}},
       {"headers_begin 1", "header 1 :status: 200 (name 5, block 0, hint 1)",
        "headers_end 1 malformed block 0"}},
      {"blank name", false, end_headers, {{":status", "200"}, {"", "v"}},
       {"headers_begin 1", "headers_end 1 malformed block 0"}},
  };
  for (const auto& c : cases) {
    // Both piece settings must give the same lines, so the result may not depend on how the input
    // is handed over.
    for (size_t piece : {size_t{0}, size_t{1}}) {
      // Each run needs a new decoder, because stream 1 can be opened only once per connection and
      // HPACK state would otherwise carry over.
      RecordingDecoder decoder(c.is_server, true);
      // This holds for the malformed cases too: a bad block is reported through headers_end and
      // does not make Feed fail, since the error belongs to the stream and not to the connection.
      ASSERT_FALSE(zyl_h2_error_pair_is_failure(
          decoder.Feed(Frame(ZYL_H2_FRAME_T_HEADERS, c.flags, 1, Block(c.fields)), piece)))
          << c.what;
      EXPECT_EQ(decoder.Lines(), c.expected) << c.what << " piece " << piece;
    }
  }
}

// A promise is checked by the request rules, so :status or a block without request pseudo-headers
// is malformed. The set need not be complete: :authority alone passes.
TEST_F(H2HeaderBlockTest, PushPromiseBlocks) {
  const struct {
    const char* what;
    Fields fields;
    Lines expected;
  } cases[] = {
      {"authority only", {{":authority", "a"}},
       {"push_promise_begin 1 2", "promise_header 1 :authority: a (name 3)", "push_promise_end 1"}},
      {"no request pseudo-header", {{"x", "1"}},
       {"push_promise_begin 1 2", "push_promise_end 1 malformed"}},
      {"status", {{":status", "200"}}, {"push_promise_begin 1 2", "push_promise_end 1 malformed"}},
  };
  for (const auto& c : cases) {
    RecordingDecoder decoder;
    // The payload of PUSH_PROMISE starts with the promised stream id in four big-endian bytes,
    // followed by the header block. The promised id is 2 because streams opened by a server are
    // even; push_promise_begin 1 2 names the carrying stream first.
    Bytes payload = h2_test::Be32(2);
    const Bytes block = Block(c.fields);
    payload.insert(payload.end(), block.begin(), block.end());
    ASSERT_FALSE(zyl_h2_error_pair_is_failure(decoder.Feed(
        Frame(ZYL_H2_FRAME_T_PUSH_PROMISE, ZYL_H2_FRAME_F_END_HEADERS, 1, payload))))
        << c.what;
    EXPECT_EQ(decoder.Lines(), c.expected) << c.what;
  }
}

// The joined cookie keeps the strongest hint of its parts; a block spread over CONTINUATION
// frames, with an entry cut between them, decodes as one.
TEST_F(H2HeaderBlockTest, CookiesKeepTheStrongestHintAcrossContinuations) {
  Bytes block = Block({{":status", "200"}, {"cookie", "a=1"}});
  // The first cookie is sent with 0x00 and reported alone would have hint 1. This one carries
  // 0x10, and the joined field must come out with hint 2, or a part marked as sensitive would lose
  // its protection when forwarded.
  const Bytes never = Block({{"cookie", "b=2"}}, 0x10);
  block.insert(block.end(), never.begin(), never.end());
  // The block is 13 + 12 + 12 = 37 bytes, so the cut falls at 34, between the last length byte and
  // the value b=2. The decoder has to remember the announced length across the frame boundary.
  const size_t cut = block.size() - 3;
  // END_STREAM belongs on HEADERS, as CONTINUATION has no such flag. END_HEADERS is left out here
  // because the block goes on, and end_stream is still reported only after headers_end.
  Bytes input = Frame(ZYL_H2_FRAME_T_HEADERS, ZYL_H2_FRAME_F_END_STREAM, 1,
                      Bytes(block.begin(), block.begin() + cut));
  const Bytes rest = Frame(ZYL_H2_FRAME_T_CONTINUATION, ZYL_H2_FRAME_F_END_HEADERS, 1,
                           Bytes(block.begin() + cut, block.end()));
  input.insert(input.end(), rest.begin(), rest.end());
  RecordingDecoder decoder;
  ASSERT_FALSE(zyl_h2_error_pair_is_failure(decoder.Feed(input)));
  EXPECT_EQ(decoder.Lines(), (Lines{"headers_begin 1", "header 1 :status: 200 (name 5, block 0, hint 1)",
                                    "header 1 cookie: a=1; b=2 (name 10, block 0, hint 2)",
                                    "headers_end 1 block 0", "end_stream 1"}));
}

TEST_F(H2HeaderBlockTest, SecretValuesNeverReachTheLog) {
  crt_test::RecordingLogger log;
  RecordingDecoder decoder(true, true);
  ASSERT_FALSE(zyl_h2_error_pair_is_failure(decoder.Feed(Frame(
      ZYL_H2_FRAME_T_HEADERS, ZYL_H2_FRAME_F_END_HEADERS | ZYL_H2_FRAME_F_END_STREAM, 1,
      Block({{":method", "GET"}, {"authorization", "hunter2"}, {"cookie", "sid=s3cr3t"}})))));
  // The count shows that the fields were decoded and delivered, so the searches below do not pass
  // merely because nothing happened.
  EXPECT_EQ(decoder.Lines().size(), 6u);  // begin, :method, authorization, cookie, end, stream
  EXPECT_EQ(log.Joined().find("hunter2"), std::string::npos) << log.Joined();
  EXPECT_EQ(log.Joined().find("s3cr3t"), std::string::npos);
  // The field must be logged with its name and length only. This also shows that logging was
  // active, since an empty log would satisfy both searches above.
  EXPECT_NE(log.Joined().find("Decoded header field: \"authorization: (7 bytes, not shown)\""),
            std::string::npos)
      << log.Joined();
}

}  // namespace
