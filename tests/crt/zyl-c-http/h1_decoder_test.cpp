/*
 * Drives the streaming HTTP/1 decoder from raw text and checks its callbacks, its error codes and
 * how far it moves the input cursor. A recorder owns one decoder, turns its callbacks into a list
 * of strings, and that list is compared with an expected one or with the list from another run. A
 * table of messages is run through different splits, while separate tests cover pipelining, end of
 * input, callback failure and logging. The library is set up before a test creates its decoders
 * and cleaned up after they are gone.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/http/h1_decoder.h>
#include <zyl/http/http.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crt/recording_logger.h"

namespace {

using Events = std::vector<std::string>;

// Copies by length because a cursor is a pointer and a count, with no terminating NUL to rely on.
std::string H1Text(const zyl_byte_cursor& cursor) {
  return std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}

// Records every callback as one line; body pieces are joined so that any split compares equal.
class H1Recorder {
 public:
  // `fail_on_done` is the error code that OnDone raises, with 0 meaning that it succeeds. The
  // decoder gets `this` as user data, so the recorder must stay at the same address for as long as
  // the decoder lives.
  explicit H1Recorder(bool requests, int fail_on_done = 0) : fail_on_done_(fail_on_done) {
    zyl_h1_decoder_params params = {};
    params.alloc = zyl_default_allocator();
    params.scratch_space_initial_size = 256;
    params.is_decoding_requests = requests;
    params.user_data = this;
    params.vtable.on_header = OnHeader;
    params.vtable.on_body = OnBody;
    params.vtable.on_request = OnRequest;
    params.vtable.on_response = OnResponse;
    params.vtable.on_done = OnDone;
    decoder_ = zyl_h1_decoder_new(&params);
  }
  ~H1Recorder() { zyl_h1_decoder_destroy(decoder_); }
  // A copy would destroy the same decoder a second time, and the callbacks would still write to
  // the first object.
  H1Recorder(const H1Recorder&) = delete;
  H1Recorder& operator=(const H1Recorder&) = delete;

  // Feeds `input` in pieces of `piece` bytes (0: whole), calling again after each message.
  // Returns 0 or the error of the failing call.
  int Feed(const std::string& input, size_t piece = 0, bool head = false) {
    // An empty input skips the loop and returns 0 without calling the decoder.
    size_t offset = 0;
    while (offset < input.size()) {
      // The last piece may be shorter: 8 bytes in pieces of 3 are fed as 3, 3 and 2.
      const size_t take = piece == 0 ? input.size() - offset : std::min(piece, input.size() - offset);
      zyl_byte_cursor cursor = {take, reinterpret_cast<uint8_t*>(const_cast<char*>(input.data() + offset))};
      // One successful call may stop at the end of a message with bytes left over, so the rest is
      // offered again. The loop ends only because successful calls move the cursor forward.
      while (cursor.len > 0) {
        const zyl_byte_cursor before = cursor;
        zyl_h1_decoder_set_body_headers_ignored(decoder_, head);
        if (zyl_h1_decode(decoder_, &cursor) != 0) {
          // A failing call must leave the cursor where it was, even if callbacks already ran for
          // earlier lines in the same piece.
          EXPECT_EQ(before.ptr, cursor.ptr);
          EXPECT_EQ(before.len, cursor.len);
          return zyl_last_error();
        }
      }
      offset += take;
    }
    // Zero means that all bytes were taken, not that a message is complete: 3 body bytes of a
    // promised 9 also end here.
    return 0;
  }

  zyl_h1_decoder* decoder_ = nullptr;
  Events events;

 private:
  // Empty data adds no line of its own, so a final callback without bytes yields just "body end".
  // Fed one byte at a time, "hello" grows from "body h" to "body hello", the same line a single
  // piece gives.
  void AddBody(const std::string& text, bool finished) {
    if (!text.empty()) {
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test.
      if (!events.empty() && events.back().rfind("body ", 0) == 0) {
        events.back() += text;
      } else {
        events.push_back("body " + text);
      }
    }
    if (finished) {
      events.push_back("body end");
    }
  }
  static H1Recorder* Self(void* user_data) { return static_cast<H1Recorder*>(user_data); }
  // The recorded number is the decoder's header name value, 0 for names such as x-sum in the
  // table. The header block is asked for during the callback, so it shows the decoder's state at
  // that moment: 1 for the header of a 100 response, 0 for those of the final one.
  static int OnHeader(const zyl_h1_decoded_header* header, void* user_data) {
    H1Recorder* self = Self(user_data);
    self->events.push_back("header " + std::to_string(header->name) + " " + H1Text(header->name_data) + "=" +
                           H1Text(header->value_data) + " block " +
                           std::to_string(zyl_h1_decoder_get_header_block(self->decoder_)));
    return 0;
  }
  static int OnBody(const zyl_byte_cursor* data, bool finished, void* user_data) {
    Self(user_data)->AddBody(H1Text(*data), finished);
    return 0;
  }
  static int OnRequest(zyl_http_method method, const zyl_byte_cursor* text, const zyl_byte_cursor* uri,
                       void* user_data) {
    Self(user_data)->events.push_back("request " + std::to_string(method) + " " + H1Text(*text) + " " +
                                      H1Text(*uri));
    return 0;
  }
  static int OnResponse(int status, void* user_data) {
    Self(user_data)->events.push_back("response " + std::to_string(status));
    return 0;
  }
  // "done" is recorded before the failure is raised, so the list shows that the callback was
  // reached. The raised code becomes the last error, which Feed then returns.
  static int OnDone(void* user_data) {
    H1Recorder* self = Self(user_data);
    self->events.push_back("done");
    return self->fail_on_done_ != 0 ? zyl_raise_error(self->fail_on_done_) : 0;
  }
  int fail_on_done_;
};

// Recorders are locals of the test body, so their decoders are destroyed before TearDown cleans up
// the library.
class H1DecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { zyl_http_library_init(zyl_default_allocator()); }
  void TearDown() override { zyl_http_library_clean_up(); }
};

constexpr int kProtocol = ZYL_ERROR_HTTP_PROTOCOL_ERROR;

// `error` is what Feed must return, with 0 for input that is taken completely. `head` is passed on
// to Feed and tells the decoder to ignore the body that the headers announce.
struct H1Case {
  const char* name;
  bool requests;
  bool head;
  std::string input;
  int error;
  Events events;  // checked when not empty
};

// The order of framing headers matters: a length of 0 followed by chunked is accepted, but a
// length of 10 before chunked, or any length after it, as with 0 here, is refused. Two equal
// lengths pass, while 2 and then 3 fail. Chunked must be the last coding, though an empty element
// may follow it.
const std::vector<H1Case>& H1Cases() {
  static const std::vector<H1Case> cases = {
      {"content length", false, false, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 0,
       {"response 200", "header 7 Content-Length=5 block 0", "body hello", "body end", "done"}},
      {"chunked with extension and trailer", false, false,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;k=v\r\nhello\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nx-sum: 7\r\n\r\n",
       0,
       {"response 200", "header 9 Transfer-Encoding=chunked block 0",
        "body helloabcdefghijklmnopqrstuvwxyz", "body end", "header 0 x-sum=7 block 0", "done"}},
      {"request line", true, false, "GET /a?b=c HTTP/1.1\r\nHost: h\r\n\r\n", 0,
       {"request 1 GET /a?b=c", "header 12 Host=h block 0", "done"}},
      {"request without length has no body", true, false, "POST / HTTP/1.1\r\n\r\n", 0,
       {"request 0 POST /", "done"}},
      {"informational then final", false, false,
       "HTTP/1.1 100 Continue\r\nx: 1\r\n\r\nHTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", 0,
       {"response 100", "header 0 x=1 block 1", "done", "response 204", "header 7 Content-Length=0 block 0",
        "done"}},
      {"HEAD answer ignores its length", false, true, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", 0,
       {"response 200", "header 7 Content-Length=100 block 0", "done"}},
      {"304 ignores its length", false, false, "HTTP/1.1 304 Not Modified\r\nContent-Length: 100\r\n\r\n", 0,
       {"response 304", "header 7 Content-Length=100 block 0", "done"}},
      {"HTTP/1.0 and empty reason", false, false, "HTTP/1.0 200 \r\nContent-Length: 0\r\n\r\n", 0,
       {"response 200", "header 7 Content-Length=0 block 0", "done"}},
      {"bare LF is line content", false, false, "HTTP/1.1 200 OK\r\nx: a\nb: c\r\nContent-Length: 0\r\n\r\n",
       kProtocol, {}},
      {"gzip then chunked", false, false,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 0, {}},
      {"chunked then empty coding", false, false,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked,\r\n\r\n0\r\n\r\n", 0, {}},
      {"repeated chunked", false, false,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 0, {}},
      {"zero length then chunked", false, false,
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 0, {}},
      {"repeated equal lengths", false, false,
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nok", 0, {}},
      {"differing lengths", false, false, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok",
       kProtocol, {}},
      {"chunked then gzip", false, false, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
       kProtocol, {}},
      {"unknown coding", false, false, "HTTP/1.1 200 OK\r\nTransfer-Encoding: br\r\n\r\n", kProtocol, {}},
      {"length then chunked", false, false,
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nTransfer-Encoding: chunked\r\n\r\n", kProtocol, {}},
      {"chunked then length", false, false,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 0\r\n\r\n", kProtocol, {}},
      {"bad length", false, false, "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n", kProtocol, {}},
      {"204 with a body", false, false, "HTTP/1.1 204 No Content\r\nContent-Length: 3\r\n\r\n", kProtocol, {}},
      {"1xx with chunked", false, false, "HTTP/1.1 101 Switching\r\nTransfer-Encoding: chunked\r\n\r\n",
       kProtocol, {}},
      {"status without blank after code", false, false, "HTTP/1.1 200\r\n\r\n", kProtocol, {}},
      {"four digit status", false, false, "HTTP/1.1 2000 OK\r\n\r\n", kProtocol, {}},
      {"two digit status", false, false, "HTTP/1.1 20 OK\r\n\r\n", kProtocol, {}},
      {"HTTP/2 status line", false, false, "HTTP/2 200 OK\r\n\r\n", kProtocol, {}},
      {"request with two blanks", true, false, "GET  / HTTP/1.1\r\n\r\n", kProtocol, {}},
      {"request with trailing blank", true, false, "GET / HTTP/1.1 \r\n\r\n", kProtocol, {}},
      {"request HTTP/1.0", true, false, "GET / HTTP/1.0\r\n\r\n", kProtocol, {}},
      {"header without colon", false, false, "HTTP/1.1 200 OK\r\nnocolon\r\n\r\n", kProtocol, {}},
      {"blank before colon", false, false, "HTTP/1.1 200 OK\r\nx : y\r\n\r\n", kProtocol, {}},
      {"bad chunk size", false, false, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", kProtocol,
       {}},
      {"chunk without CRLF", false, false,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nokX\r\n", kProtocol, {}},
      {"trailer without colon", false, false,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nbad\r\n\r\n", kProtocol, {}},
      {"overlong line", false, false,
       "HTTP/1.1 200 OK\r\nx: " + std::string(ZYL_H1_DECODER_MAX_LINE_SIZE, 'a') + "\r\n\r\n", kProtocol, {}},
  };
  return cases;
}

// Every case fed whole, one byte at a time and in threes gives the same callbacks and outcome.
TEST_F(H1DecoderTest, CasesDecodeTheSameInAnyPieces) {
  for (const H1Case& test_case : H1Cases()) {
    SCOPED_TRACE(test_case.name);
    // A new recorder for each run keeps decoder state and events from an earlier, possibly failed,
    // run out of the comparison.
    H1Recorder whole(test_case.requests);
    EXPECT_EQ(test_case.error, whole.Feed(test_case.input, 0, test_case.head));
    if (!test_case.events.empty()) {
      EXPECT_EQ(test_case.events, whole.events);
    }
    // Single bytes put a call boundary inside every CRLF and number. Pieces of 3 can also hold the
    // end of one line together with the start of the next.
    for (size_t piece : {1, 3}) {
      H1Recorder split(test_case.requests);
      EXPECT_EQ(test_case.error, split.Feed(test_case.input, piece, test_case.head)) << piece;
      // This also covers the entries without listed events, including refused ones: the callbacks
      // made before the error must not depend on the split.
      EXPECT_EQ(whole.events, split.events) << piece;
    }
  }
}

// Calls the decoder directly because Feed's inner loop would hide where a call stops.
TEST_F(H1DecoderTest, PipelinedResponsesStopAfterEachMessage) {
  H1Recorder recorder(false);
  const std::string first = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nab";
  const std::string input = first + "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  zyl_byte_cursor cursor = {input.size(), reinterpret_cast<uint8_t*>(const_cast<char*>(input.data()))};
  ASSERT_EQ(0, zyl_h1_decode(recorder.decoder_, &cursor));
  // What remains is exactly the second response, so the same cursor can be passed on to the next
  // call.
  EXPECT_EQ(input.size() - first.size(), cursor.len);
  EXPECT_FALSE(zyl_h1_decoder_is_message_in_progress(recorder.decoder_));
  ASSERT_EQ(0, zyl_h1_decode(recorder.decoder_, &cursor));
  EXPECT_EQ(0u, cursor.len);
  // The extra parentheses keep the macro from splitting the braced list at its commas. A length of
  // 0 produces no body lines, so the 404 goes straight from its header to "done".
  EXPECT_EQ((Events{"response 200", "header 7 Content-Length=2 block 0", "body ab", "body end", "done",
                    "response 404", "header 7 Content-Length=0 block 0", "done"}),
            recorder.events);
}

// A response framed by neither header runs to the close; a request keeps no body; a message
// cut short by the close fails.
TEST_F(H1DecoderTest, TheCloseEndsAnUnframedResponseBodyOnly) {
  H1Recorder response(false);
  ASSERT_EQ(0, response.Feed("HTTP/1.1 200 OK\r\n\r\nall of", 4));
  ASSERT_EQ(0, response.Feed(" it"));
  // With no length and no chunks, nothing in the bytes can end this body, so the message stays
  // open until the end of input is reported.
  EXPECT_TRUE(zyl_h1_decoder_is_message_in_progress(response.decoder_));
  ASSERT_EQ(0, zyl_h1_decoder_on_end_of_input(response.decoder_));
  EXPECT_EQ((Events{"response 200", "body all of it", "body end", "done"}), response.events);
  // The message is already finished, so a second report finds nothing open and succeeds.
  EXPECT_EQ(0, zyl_h1_decoder_on_end_of_input(response.decoder_));

  H1Recorder cut(false);
  // Feeding succeeds with 3 of 9 bytes because more could still arrive; it is the end of input
  // that turns this into an error.
  ASSERT_EQ(0, cut.Feed("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc"));
  EXPECT_EQ(-1, zyl_h1_decoder_on_end_of_input(cut.decoder_));
  EXPECT_EQ(ZYL_ERROR_HTTP_CONNECTION_CLOSED, zyl_last_error());

  // An unfinished start line counts as a cut message too, although no callback has run yet.
  H1Recorder partial_line(true);
  ASSERT_EQ(0, partial_line.Feed("GET / HT"));
  EXPECT_EQ(-1, zyl_h1_decoder_on_end_of_input(partial_line.decoder_));
}

// The connection resets the HEAD flag before every call; a 304 split across calls keeps its
// body ignored, so the next response is not eaten as its body.
TEST_F(H1DecoderTest, NotModifiedSplitAcrossCallsStaysBodiless) {
  // Feed passes false for the flag before each call, and pieces of 5 bytes put the status line and
  // the end of the headers in different calls. If the decoder forgot the 304, its length of 4
  // would swallow "HTTP" from the next status line.
  H1Recorder recorder(false);
  ASSERT_EQ(0, recorder.Feed("HTTP/1.1 304 Not Modified\r\nContent-Length: 4\r\n\r\nHTTP/1.1 200 OK\r\n"
                             "Content-Length: 0\r\n\r\n",
                             5));
  EXPECT_EQ((Events{"response 304", "header 7 Content-Length=4 block 0", "done", "response 200",
                    "header 7 Content-Length=0 block 0", "done"}),
            recorder.events);
}

TEST_F(H1DecoderTest, FailingCallbackFailsWithItsOwnError) {
  // The length of 0 completes the message, so OnDone does run, and its code must come back
  // unchanged rather than as a protocol error.
  H1Recorder recorder(false, ZYL_ERROR_HTTP_CALLBACK_FAILURE);
  EXPECT_EQ(ZYL_ERROR_HTTP_CALLBACK_FAILURE, recorder.Feed("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
}

// A refused header line is quoted in the log, but never a credential's value.
TEST_F(H1DecoderTest, RefusedSecretHeaderIsQuotedWithoutItsValue) {
  // Created before the decoders run, so that it is in place when they log the refused lines.
  crt_test::RecordingLogger log;
  H1Recorder recorder(false);
  // The control byte at the end of the value gets the line refused. It counts towards the logged
  // size: "Bearer s3cr3t" is 13 bytes, and 14 with it.
  EXPECT_EQ(kProtocol, recorder.Feed("HTTP/1.1 200 OK\r\nAuthorization: Bearer s3cr3t\x01\r\n\r\n"));
  H1Recorder bad_name(false);
  // Here the name itself is malformed by the blank before the colon, yet the value must still be
  // kept out of the log.
  EXPECT_EQ(kProtocol, bad_name.Feed("HTTP/1.1 200 OK\r\nCookie : sid=s3cr3t\r\n\r\n"));
  // The search covers the messages from both refused lines; the exact wording is checked for the
  // first one alone.
  EXPECT_EQ(log.Joined().find("s3cr3t"), std::string::npos) << log.Joined();
  EXPECT_NE(log.Joined().find("Bad header is: 'Authorization: (14 bytes, not shown)'"), std::string::npos)
      << log.Joined();
}

}  // namespace
