/*
 * Checks the HTTP/1.1 encoder byte by byte with no connection or socket, from message set-up
 * through to the finished output. A test builds a request or response, hands it to an encoder
 * message init call that validates the framing and renders the head, and then either inspects that
 * head or lets the fixture drive the encoder until the message ends. Chunked bodies take a second
 * path: chunks wait in a list that the fixture shares with the encoder message, and the encoder
 * takes them from there. The fixture owns the messages and the chunk texts, because encoding
 * happens after the calls that made them have returned.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/http/h1_encoder.h>
#include <zyl/http/http.h>
#include <zyl/http/request_response.h>
#include <zyl/io/stream.h>

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace {

using H1Headers = std::vector<std::pair<std::string, std::string>>;

// The cursor borrows the string's bytes and copies nothing, so the string must outlive each use of
// the cursor. The const_cast is there only because the cursor type holds a non-const pointer.
zyl_byte_cursor H1Cursor(const std::string& text) {
  return {text.size(), reinterpret_cast<uint8_t*>(const_cast<char*>(text.data()))};
}

class H1EncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zyl_http_library_init(zyl_default_allocator());
    zyl_list_init(&chunks_);
  }
  // Messages go before the library clean-up, since releasing them is itself a library call. The
  // chunk list is not drained here, so a test that adds chunks has to encode them to the end.
  void TearDown() override {
    for (zyl_http_message* message : messages_) {
      zyl_http_message_release(message);
    }
    zyl_http_library_clean_up();
  }

  // The body stream, when given, is held by the message only.
  zyl_http_message* Request(const std::string& method, const std::string& path, const H1Headers& headers,
                            const std::string* body = nullptr) {
    zyl_http_message* message = zyl_http_message_new_request(zyl_default_allocator());
    zyl_http_message_set_request_method(message, H1Cursor(method));
    zyl_http_message_set_request_path(message, H1Cursor(path));
    return Finish(message, headers, body);
  }
  zyl_http_message* Response(int status, const H1Headers& headers, const std::string* body = nullptr) {
    zyl_http_message* message = zyl_http_message_new_response(zyl_default_allocator());
    zyl_http_message_set_response_status(message, status);
    return Finish(message, headers, body);
  }

  // Drives the encoder to the end with outputs of `piece` bytes; returns 0 or the error.
  int Encode(zyl_h1_encoder_message* message, size_t piece, std::string* out) {
    // Each call uses a fresh encoder, so nothing carries over from one piece size to the next.
    zyl_h1_encoder encoder;
    zyl_h1_encoder_init(&encoder, zyl_default_allocator());
    EXPECT_EQ(0, zyl_h1_encoder_start_message(&encoder, message, this));
    int result = 0;
    // The round limit keeps a stuck encoder from hanging the test. Reaching it still returns 0, so
    // it is the caller's comparison of the bytes that shows the message was cut short.
    for (int rounds = 0; zyl_h1_encoder_is_message_in_progress(&encoder) && rounds < 100000; ++rounds) {
      // Tests queue their chunks before calling Encode, so an encoder that waits for more would
      // wait forever. That is reported as an error instead of being spun on.
      if (zyl_h1_encoder_is_waiting_for_chunks(&encoder)) {
        result = ZYL_ERROR_INVALID_STATE;
        break;
      }
      zyl_byte_buf output;
      zyl_byte_buf_init(&output, zyl_default_allocator(), piece);
      if (zyl_h1_encoder_process(&encoder, &output) != 0) {
        result = zyl_last_error();
      }
      // The output is appended before the error is acted on, so bytes written in a failing round
      // are still in the result.
      out->append(reinterpret_cast<const char*>(output.buffer), output.len);
      zyl_byte_buf_clean_up(&output);
      if (result != 0) {
        break;
      }
    }
    zyl_h1_encoder_clean_up(&encoder);
    return result;
  }

  // The stream reads the text in place, so the fixture keeps it.
  void AddChunk(const std::string& text, std::vector<zyl_http1_chunk_extension> extensions = {}) {
    // A deque leaves its existing elements in place when it grows at the end. A vector could move
    // the strings, and a short string keeps its characters inside the object, so the cursors of
    // earlier chunks would dangle.
    const std::string& data = chunk_texts_.emplace_back(text);
    zyl_input_stream* stream = zyl_input_stream_new_from_cursor(zyl_default_allocator(), H1Cursor(data));
    // The extensions array dies when this method returns, so the chunk may use it only while it is
    // being made. That holds because the chunk line is rendered during creation, as
    // ChunkLinesAreUpperCaseHex relies on.
    zyl_http1_chunk_options options = {stream, data.size(), extensions.data(), extensions.size(), OnChunkDone,
                                       this};
    zyl_h1_chunk* chunk = zyl_h1_chunk_new(zyl_default_allocator(), &options);
    // This drops the fixture's own reference. The stream is read later, during Encode, through the
    // reference the chunk holds.
    zyl_input_stream_release(stream);
    zyl_list_push_back(&chunks_, &chunk->node);
  }

  zyl_list chunks_;
  // Gets one error code per finished chunk, in the order the encoder finishes them, with 0 for
  // success.
  std::vector<int> chunk_results_;

 private:
  // The common end of Request and Response. A body is read in place, so the caller's string must
  // live until encoding is over, while the message itself is kept for TearDown and can be passed
  // inline by tests.
  zyl_http_message* Finish(zyl_http_message* message, const H1Headers& headers, const std::string* body) {
    for (const auto& header : headers) {
      zyl_http_message_add_header(message, {H1Cursor(header.first), H1Cursor(header.second),
                                            ZYL_HTTP_HEADER_COMPRESSION_DEFAULT});
    }
    if (body != nullptr) {
      zyl_input_stream* stream = zyl_input_stream_new_from_cursor(zyl_default_allocator(), H1Cursor(*body));
      zyl_http_message_set_body_stream(message, stream);
      zyl_input_stream_release(stream);
    }
    messages_.push_back(message);
    return message;
  }
  static void OnChunkDone(zyl_http_stream*, int error_code, void* user_data) {
    static_cast<H1EncoderTest*>(user_data)->chunk_results_.push_back(error_code);
  }
  std::vector<zyl_http_message*> messages_;
  std::deque<std::string> chunk_texts_;
};

TEST_F(H1EncoderTest, HeadsRenderAtTheirExactSize) {
  zyl_h1_encoder_message message;
  ASSERT_EQ(0, zyl_h1_encoder_message_init_from_request(&message, zyl_default_allocator(),
                                                        Request("GET", "/", {}), &chunks_));
  EXPECT_EQ("GET / HTTP/1.1\r\n\r\n", std::string(reinterpret_cast<char*>(message.outgoing_head_buf.buffer),
                                                 message.outgoing_head_buf.len));
  // Equal length and capacity show that the size worked out before the allocation is the size
  // written: 18 bytes here, 14 for the request line and 4 for the two line ends.
  EXPECT_EQ(message.outgoing_head_buf.len, message.outgoing_head_buf.capacity);
  zyl_h1_encoder_message_clean_up(&message);

  const struct {
    int status;
    std::string expected;
  } responses[] = {{200, "HTTP/1.1 200 OK\r\nx: y\r\n\r\n"}, {599, "HTTP/1.1 599 \r\nx: y\r\n\r\n"}};
  // Status 599 has no known reason phrase. The space after the code stays all the same, which
  // gives "599 " followed directly by the line end.
  for (const auto& response : responses) {
    ASSERT_EQ(0, zyl_h1_encoder_message_init_from_response(&message, zyl_default_allocator(),
                                                           Response(response.status, {{"x", "y"}}), false,
                                                           &chunks_));
    EXPECT_EQ(response.expected, std::string(reinterpret_cast<char*>(message.outgoing_head_buf.buffer),
                                             message.outgoing_head_buf.len));
    EXPECT_EQ(message.outgoing_head_buf.len, message.outgoing_head_buf.capacity);
    zyl_h1_encoder_message_clean_up(&message);
  }
}

// One-byte outputs give the bytes of one large output, for a Content-Length body and for chunks
// with extensions and a trailer.
TEST_F(H1EncoderTest, TinyOutputsGiveTheSameBytes) {
  const std::string body = "0123456789";
  const std::string expected_plain = "PUT /a HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789";
  // The whole message is 17 + 20 + 2 + 10 = 49 bytes. It takes at least 49 rounds at one byte
  // each, stopping at every possible split, and fits at once in 4096.
  for (size_t piece : {1, 4096}) {
    zyl_h1_encoder_message message;
    ASSERT_EQ(0, zyl_h1_encoder_message_init_from_request(
                     &message, zyl_default_allocator(), Request("PUT", "/a", {{"Content-Length", "10"}}, &body),
                     &chunks_));
    std::string out;
    EXPECT_EQ(0, Encode(&message, piece, &out));
    EXPECT_EQ(expected_plain, out) << piece;
    zyl_h1_encoder_message_clean_up(&message);
  }

  const std::string expected_chunked =
      "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
      "1A;k=v\r\nabcdefghijklmnopqrstuvwxyz\r\n3\r\nend\r\n0\r\nchecksum: 1\r\n\r\n";
  // The extension cursors point into these strings, so they are declared outside the loop and
  // outlive each chunk built from them.
  const std::string k = "k", v = "v";
  for (size_t piece : {1, 4096}) {
    zyl_h1_encoder_message message;
    ASSERT_EQ(0, zyl_h1_encoder_message_init_from_request(
                     &message, zyl_default_allocator(),
                     Request("POST", "/", {{"Transfer-Encoding", "gzip, chunked"}}), &chunks_));
    zyl_http_headers* trailing = zyl_http_headers_new(zyl_default_allocator());
    zyl_http_headers_add(trailing, H1Cursor("checksum"), H1Cursor("1"));
    message.trailer = zyl_h1_trailer_new(zyl_default_allocator(), trailing);
    // The header list is let go before encoding begins, so the trailer has to stand without the
    // caller's reference.
    zyl_http_headers_release(trailing);
    ASSERT_NE(nullptr, message.trailer);
    AddChunk("abcdefghijklmnopqrstuvwxyz", {{H1Cursor(k), H1Cursor(v)}});
    AddChunk("end");
    // The empty chunk ends the body: it renders as "0", then come the trailer line and the blank
    // line. Without it the encoder would go on waiting for chunks.
    AddChunk("");
    // The loop runs twice on one fixture, so the results of the first pass must not be counted in
    // the second.
    chunk_results_.clear();
    std::string out;
    EXPECT_EQ(0, Encode(&message, piece, &out));
    EXPECT_EQ(expected_chunked, out) << piece;
    EXPECT_EQ((std::vector<int>{0, 0, 0}), chunk_results_);
    // The encoder takes finished chunks off the list. The second pass depends on this, as it fills
    // the same list again.
    EXPECT_TRUE(zyl_list_empty(&chunks_));
    zyl_h1_encoder_message_clean_up(&message);
  }
}

TEST_F(H1EncoderTest, FramingErrorsAreRefusedAtSetUp) {
  const std::string body = "x";
  const struct {
    const char* name;
    H1Headers headers;
    bool with_body;
    int error;
  } cases[] = {
      {"gzip then chunked", {{"Transfer-Encoding", "gzip, chunked"}}, false, 0},
      {"chunked then gzip", {{"Transfer-Encoding", "chunked, gzip"}}, false, ZYL_ERROR_HTTP_INVALID_HEADER_VALUE},
      {"gzip alone", {{"Transfer-Encoding", "gzip"}}, false, ZYL_ERROR_HTTP_INVALID_HEADER_VALUE},
      {"blank coding", {{"Transfer-Encoding", "  "}}, false, ZYL_ERROR_HTTP_INVALID_HEADER_VALUE},
      {"empty coding between commas", {{"Transfer-Encoding", "gzip,,chunked"}}, false,
       ZYL_ERROR_HTTP_INVALID_HEADER_VALUE},
      {"chunked and length", {{"Transfer-Encoding", "chunked"}, {"Content-Length", "1"}}, false,
       ZYL_ERROR_HTTP_INVALID_HEADER_VALUE},
      {"chunked and body stream", {{"Transfer-Encoding", "chunked"}}, true, ZYL_ERROR_HTTP_INVALID_BODY_STREAM},
      {"length without body stream", {{"Content-Length", "10"}}, false, ZYL_ERROR_HTTP_MISSING_BODY_STREAM},
      {"bad length", {{"Content-Length", "1a"}}, true, ZYL_ERROR_HTTP_INVALID_HEADER_VALUE},
      {"bad header name", {{"x y", "1"}}, false, ZYL_ERROR_HTTP_INVALID_HEADER_NAME},
      {"bad header value", {{"x", "a\r\nb"}}, false, ZYL_ERROR_HTTP_INVALID_HEADER_VALUE},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    zyl_h1_encoder_message message;
    const int result = zyl_h1_encoder_message_init_from_request(
        &message, zyl_default_allocator(),
        Request("POST", "/", test_case.headers, test_case.with_body ? &body : nullptr), &chunks_);
    // The last error is read only after a failure, because a successful call need not reset a
    // value left by an earlier case.
    EXPECT_EQ(test_case.error, result == 0 ? 0 : zyl_last_error());
    if (result != 0) {
      // A refused message is left with a null head buffer and a null body, so the clean-up below
      // can run after success and failure alike.
      EXPECT_EQ(nullptr, message.outgoing_head_buf.buffer);
      EXPECT_EQ(nullptr, message.body);
    }
    zyl_h1_encoder_message_clean_up(&message);
  }

  zyl_h1_encoder_message message;
  // A space inside the method would split the request line into too many parts.
  EXPECT_EQ(-1, zyl_h1_encoder_message_init_from_request(&message, zyl_default_allocator(),
                                                         Request("G T", "/", {}), &chunks_));
  EXPECT_EQ(ZYL_ERROR_HTTP_INVALID_METHOD, zyl_last_error());
  // A 204 answer may not carry a Content-Length, so the header itself is refused even though a
  // body stream is present.
  EXPECT_EQ(-1, zyl_h1_encoder_message_init_from_response(&message, zyl_default_allocator(),
                                                          Response(204, {{"Content-Length", "3"}}, &body), false,
                                                          &chunks_));
  EXPECT_EQ(ZYL_ERROR_HTTP_INVALID_HEADER_FIELD, zyl_last_error());
}

TEST_F(H1EncoderTest, BodyStreamOfTheWrongLengthFails) {
  // One body is 7 bytes and the other 11, against a declared 10. Ending early and having a byte
  // too many give the same error, and both show up only while encoding, after a successful init.
  for (const std::string body : {"1234567", "12345678901"}) {
    zyl_h1_encoder_message message;
    ASSERT_EQ(0, zyl_h1_encoder_message_init_from_request(
                     &message, zyl_default_allocator(), Request("PUT", "/", {{"Content-Length", "10"}}, &body),
                     &chunks_));
    std::string out;
    EXPECT_EQ(ZYL_ERROR_HTTP_OUTGOING_STREAM_LENGTH_INCORRECT, Encode(&message, 4096, &out)) << body;
    zyl_h1_encoder_message_clean_up(&message);
  }
}

// HEAD answers and 304s keep their headers and send no body, even without a body stream.
TEST_F(H1EncoderTest, BodilessResponsesSendHeadersOnly) {
  const struct {
    int status;
    bool head;
    std::string expected;
  } cases[] = {{200, true, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"},
               {304, false, "HTTP/1.1 304 Not Modified\r\nContent-Length: 100\r\n\r\n"}};
  for (const auto& test_case : cases) {
    zyl_h1_encoder_message message;
    // A length of 100 with no stream is a missing-body error for a request, as the framing test
    // shows. It is accepted here because no body will follow.
    ASSERT_EQ(0, zyl_h1_encoder_message_init_from_response(&message, zyl_default_allocator(),
                                                           Response(test_case.status, {{"Content-Length", "100"}}),
                                                           test_case.head, &chunks_));
    std::string out;
    // Outputs of 7 bytes split the 40-byte head of the 200 answer over at least six rounds, so the
    // encoder must stop after the head and not at a buffer's end.
    EXPECT_EQ(0, Encode(&message, 7, &out));
    EXPECT_EQ(test_case.expected, out);
    zyl_h1_encoder_message_clean_up(&message);
  }
}

TEST_F(H1EncoderTest, TrailersRefuseFramingAndContentHeaders) {
  const std::pair<std::string, int> cases[] = {{"checksum", 0},
                                               {"Content-Type", ZYL_ERROR_HTTP_INVALID_HEADER_FIELD},
                                               {"Transfer-Encoding", ZYL_ERROR_HTTP_INVALID_HEADER_FIELD},
                                               {"connection", 0}};
  for (const auto& test_case : cases) {
    zyl_http_headers* trailing = zyl_http_headers_new(zyl_default_allocator());
    zyl_http_headers_add(trailing, H1Cursor(test_case.first), H1Cursor("v"));
    zyl_h1_trailer* trailer = zyl_h1_trailer_new(zyl_default_allocator(), trailing);
    EXPECT_EQ(test_case.second, trailer != nullptr ? 0 : zyl_last_error()) << test_case.first;
    // In the refused cases the trailer is null and is passed here all the same.
    zyl_h1_trailer_destroy(trailer);
    zyl_http_headers_release(trailing);
  }
}

TEST_F(H1EncoderTest, ChunkLinesAreUpperCaseHex) {
  const std::string k = "k", v = "v";
  const struct {
    std::string data;
    std::vector<zyl_http1_chunk_extension> extensions;
    std::string line;
  } cases[] = {{std::string(26, 'a'), {}, "1A\r\n"},
               {"", {}, "0\r\n"},
               {std::string(26, 'a'), {{H1Cursor(k), H1Cursor(v)}}, "1A;k=v\r\n"}};
  for (const auto& test_case : cases) {
    // With no stream only the size and the extensions matter: 26 bytes give "1A" and 0 gives "0".
    // The chunk never joins a list, so the test destroys it itself.
    zyl_http1_chunk_options options = {nullptr, test_case.data.size(),
                                       const_cast<zyl_http1_chunk_extension*>(test_case.extensions.data()),
                                       test_case.extensions.size(), nullptr, nullptr};
    zyl_h1_chunk* chunk = zyl_h1_chunk_new(zyl_default_allocator(), &options);
    ASSERT_NE(nullptr, chunk);
    EXPECT_EQ(test_case.line, std::string(reinterpret_cast<char*>(chunk->chunk_line.buffer), chunk->chunk_line.len));
    zyl_h1_chunk_destroy(chunk);
  }
}

}  // namespace
