/*
 * Exercises HTTP messages: an ordered header list together with a method and path or a status, a
 * body stream, and the conversion from HTTP/1.1 to HTTP/2. Most tests work on the request that the
 * fixture makes after starting the library; those that need a response or an HTTP/2 message make
 * and release their own. FieldsOf turns a message into plain pairs of strings, so a whole list is
 * compared at once, order included. Failing calls are checked by their return value and mostly by
 * the last error too, which some tests reset first so that an old code cannot pass for a new one.
 * Messages, header lists and streams are reference-counted, and several tests release one holder
 * early to show that another keeps the object alive.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/http/http.h>
#include <zyl/http/request_response.h>
#include <zyl/io/stream.h>

#include <gtest/gtest.h>

#include "crt/cursor_text.h"
#include "crt/recording_logger.h"

#include <string>
#include <utility>
#include <vector>

namespace {

using crt_test::Str;
using crt_test::Cursor;

// The header only points at the two C strings, so they have to live until the message has been
// given it. The literals used here always do.
zyl_http_header Header(const char* name, const char* value) {
  return {zyl_byte_cursor_from_c_str(name), zyl_byte_cursor_from_c_str(value),
          ZYL_HTTP_HEADER_COMPRESSION_DEFAULT};
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// Copies names and values into strings of its own, so the result stays valid when the message is
// changed or released.
Fields FieldsOf(const zyl_http_message* message) {
  Fields fields;
  for (size_t i = 0; i < zyl_http_message_get_header_count(message); ++i) {
    zyl_http_header header;
    zyl_http_message_get_header(message, &header, i);
    fields.emplace_back(Str(header.name), Str(header.value));
  }
  return fields;
}

// The order is fixed: the library starts before the message is made, and the message is released
// before the library is cleaned up.
class HttpMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zyl_http_library_init(alloc);
    message = zyl_http_message_new_request(alloc);
    ASSERT_NE(message, nullptr);
  }
  void TearDown() override {
    zyl_http_message_release(message);
    zyl_http_library_clean_up();
  }

  zyl_allocator* alloc = zyl_default_allocator();
  // TearDown releases whatever this points to, so a test that releases the message itself has to
  // leave another reference here.
  zyl_http_message* message = nullptr;
};

TEST_F(HttpMessageTest, HeadersKeepTheirOrderAndLoseSurroundingBlanks) {
  // Blanks and tabs go from both ends, so " example \t" is stored as "example". The next value is
  // nothing but blanks and becomes empty, yet its header stays in the list. The second Host is
  // kept as an entry of its own and not merged with the first.
  ASSERT_EQ(zyl_http_message_add_header(message, Header("Host", " example \t")), 0);
  ASSERT_EQ(zyl_http_message_add_header(message, Header("x-a", "   ")), 0);
  ASSERT_EQ(zyl_http_message_add_header(message, Header("Host", "again")), 0);
  // Clears the error, so the code checked below has to come from the add that fails.
  zyl_reset_error();
  EXPECT_EQ(zyl_http_message_add_header(message, Header("", "v")), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_HTTP_INVALID_HEADER_NAME);

  // Three and not four: the header with the empty name left nothing behind.
  ASSERT_EQ(zyl_http_message_get_header_count(message), 3u);
  const char* expected[][2] = {{"Host", "example"}, {"x-a", ""}, {"Host", "again"}};
  for (size_t i = 0; i < 3; ++i) {
    zyl_http_header header;
    ASSERT_EQ(zyl_http_message_get_header(message, &header, i), 0);
    EXPECT_EQ(Str(header.name), expected[i][0]);
    EXPECT_EQ(Str(header.value), expected[i][1]);
  }
  zyl_http_header past;
  // Indexes run from 0 to 2 here, so 3 is the first one past the end.
  EXPECT_EQ(zyl_http_message_get_header(message, &past, 3), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_INDEX);
}

TEST_F(HttpMessageTest, MethodAndPathAreUnavailableUntilSet) {
  // Starts with old text, so the length check shows that a failed get empties the cursor and does
  // not leave the former value in place.
  zyl_byte_cursor value = zyl_byte_cursor_from_c_str("stale");
  EXPECT_EQ(zyl_http_message_get_request_method(message, &value), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_HTTP_DATA_NOT_AVAILABLE);
  EXPECT_EQ(value.len, 0u);

  ASSERT_EQ(zyl_http_message_set_request_method(message, zyl_byte_cursor_from_c_str("GET")), 0);
  ASSERT_EQ(zyl_http_message_set_request_path(message, zyl_byte_cursor_from_c_str("/a?x=1")), 0);
  ASSERT_EQ(zyl_http_message_get_request_method(message, &value), 0);
  EXPECT_EQ(Str(value), "GET");
  ASSERT_EQ(zyl_http_message_get_request_path(message, &value), 0);
  EXPECT_EQ(Str(value), "/a?x=1");

  // Setting an empty cursor takes the method away again, and the get fails as it did before one
  // was set.
  ASSERT_EQ(zyl_http_message_set_request_method(message, zyl_byte_cursor{}), 0);
  EXPECT_EQ(zyl_http_message_get_request_method(message, &value), -1);
}

TEST_F(HttpMessageTest, TheMessageHoldsItsBodyStream) {
  const char text[] = "body";
  zyl_input_stream* stream =
      zyl_input_stream_new_from_cursor(alloc, zyl_byte_cursor_from_c_str(text));
  ASSERT_NE(stream, nullptr);
  // The test holds one reference from making the stream, and the message takes its own. Setting
  // the same stream again must leave that balance as it is, so that after the test's release
  // exactly the message's reference remains. Were it short by one, the length call below would
  // work on a freed stream.
  zyl_http_message_set_body_stream(message, stream);
  zyl_http_message_set_body_stream(message, stream);  // the same stream again keeps it
  zyl_input_stream_release(stream);                   // the message's reference is left
  EXPECT_EQ(zyl_http_message_get_body_stream(message), stream);
  int64_t length = 0;
  ASSERT_EQ(zyl_input_stream_get_length(zyl_http_message_get_body_stream(message), &length), 0);
  EXPECT_EQ(length, 4);

  // A second holder of the message keeps everything alive.
  zyl_http_message* other = zyl_http_message_acquire(message);
  zyl_http_message_release(message);
  // The release above used up one of the two references. The other is stored where TearDown will
  // release it.
  message = other;
  // A null stream makes the message let go of the one it holds, which was the last reference to
  // it.
  zyl_http_message_set_body_stream(message, nullptr);
  EXPECT_EQ(zyl_http_message_get_body_stream(message), nullptr);
}

// A pseudo-header goes to the very front once the list holds a regular header, and is otherwise
// added at the end. In the third case :method comes first, x-a follows, :path is then put in front
// of both, and x-b goes last, giving :path, :method, x-a, x-b. The order among the pseudo-headers
// therefore depends on when they are added.
TEST_F(HttpMessageTest, PseudoHeadersStayInFrontWhateverTheOrder) {
  const struct {
    std::vector<const char*> added;
    Fields expected;
  } cases[] = {
      {{"x-a", ":path", ":method"}, {{":method", "v"}, {":path", "v"}, {"x-a", "v"}}},
      {{":method", ":path", "x-a"}, {{":method", "v"}, {":path", "v"}, {"x-a", "v"}}},
      {{":method", "x-a", ":path", "x-b"},
       {{":path", "v"}, {":method", "v"}, {"x-a", "v"}, {"x-b", "v"}}},
  };
  for (const auto& c : cases) {
    zyl_http_message* request =
        zyl_http_message_new_request_with_version(alloc, nullptr, ZYL_HTTP_VERSION_2);
    for (const char* name : c.added) {
      ASSERT_EQ(zyl_http_message_add_header(request, Header(name, "v")), 0);
    }
    EXPECT_EQ(FieldsOf(request), c.expected);
    zyl_http_message_release(request);
  }
}

TEST_F(HttpMessageTest, HeaderListGetSetAndErase) {
  // This is the message's own list and not a copy: changes made through it show up in
  // FieldsOf(message), and the test does not release it.
  zyl_http_headers* headers = zyl_http_message_get_headers(message);
  ASSERT_EQ(zyl_http_headers_add(headers, Cursor("content-type"), Cursor("a")), 0);
  ASSERT_EQ(zyl_http_headers_add(headers, Cursor("x-other"), Cursor("o")), 0);
  ASSERT_EQ(zyl_http_headers_add(headers, Cursor("Content-Type"), Cursor("b")), 0);
  zyl_byte_cursor value;
  // The name is matched without regard to case, so this finds "content-type" ahead of the later
  // "Content-Type".
  ASSERT_EQ(zyl_http_headers_get(headers, Cursor("CONTENT-TYPE"), &value), 0);
  EXPECT_EQ(Str(value), "a");  // the first of two
  EXPECT_EQ(zyl_http_headers_get(headers, Cursor("missing"), &value), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_HTTP_HEADER_NOT_FOUND);

  // Set removes every spelling of the name and keeps the rest.
  ASSERT_EQ(zyl_http_headers_set(headers, Cursor("CONTENT-type"), Cursor("c")), 0);
  EXPECT_EQ(FieldsOf(message), (Fields{{"x-other", "o"}, {"CONTENT-type", "c"}}));
  ASSERT_EQ(zyl_http_headers_set(headers, Cursor("x-new"), Cursor("n")), 0);
  EXPECT_EQ(zyl_http_headers_count(headers), 3u);

  ASSERT_EQ(zyl_http_headers_erase(headers, Cursor("X-OTHER")), 0);
  // The first erase took the only entry of that name, ignoring case, so a second one finds nothing
  // and says so.
  EXPECT_EQ(zyl_http_headers_erase(headers, Cursor("x-other")), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_HTTP_HEADER_NOT_FOUND);
  EXPECT_EQ(zyl_http_headers_erase_index(headers, 5), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_INDEX);
  // The list is CONTENT-type, x-new at this point, so removing index 0 leaves x-new.
  ASSERT_EQ(zyl_http_headers_erase_index(headers, 0), 0);
  EXPECT_EQ(FieldsOf(message), (Fields{{"x-new", "n"}}));
}

TEST_F(HttpMessageTest, Http2RequestKeepsMethodAndPathAsPseudoHeaders) {
  zyl_http_message* request =
      zyl_http_message_new_request_with_version(alloc, nullptr, ZYL_HTTP_VERSION_2);
  // Added first on purpose, so the method and path have to be placed in front of a regular header.
  // The method goes to the front, the second set replaces GET by PUT without adding an entry, and
  // the path then goes in front of the method.
  ASSERT_EQ(zyl_http_message_add_header(request, Header("accept", "*/*")), 0);
  ASSERT_EQ(zyl_http_message_set_request_method(request, Cursor("GET")), 0);
  ASSERT_EQ(zyl_http_message_set_request_method(request, Cursor("PUT")), 0);
  ASSERT_EQ(zyl_http_message_set_request_path(request, Cursor("/x")), 0);
  EXPECT_EQ(FieldsOf(request), (Fields{{":path", "/x"}, {":method", "PUT"}, {"accept", "*/*"}}));
  zyl_byte_cursor value;
  ASSERT_EQ(zyl_http_message_get_request_method(request, &value), 0);
  EXPECT_EQ(Str(value), "PUT");
  EXPECT_EQ(zyl_http_message_get_protocol_version(request), ZYL_HTTP_VERSION_2);

  // A second message over the same list sees the same headers.
  zyl_http_message* sharing = zyl_http_message_new_request_with_version(
      alloc, zyl_http_message_get_headers(request), ZYL_HTTP_VERSION_2);
  // The list has to outlive the request it came from, so the new message must hold a reference of
  // its own to it.
  zyl_http_message_release(request);
  ASSERT_EQ(zyl_http_message_get_request_path(sharing, &value), 0);
  EXPECT_EQ(Str(value), "/x");
  int status = 0;
  // A request has no status. The get fails and also overwrites the 0 with -1, while the set is
  // refused as a wrong state and does not add a :status header to the request.
  EXPECT_EQ(zyl_http_message_get_response_status(sharing, &status), -1);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_HTTP_DATA_NOT_AVAILABLE);
  EXPECT_EQ(zyl_http_message_set_response_status(sharing, 200), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_STATE);
  zyl_http_message_release(sharing);
}

TEST_F(HttpMessageTest, ResponsesCarryTheirStatus) {
  zyl_http_message* response = zyl_http_message_new_response(alloc);
  int status = 0;
  EXPECT_EQ(zyl_http_message_get_response_status(response, &status), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_HTTP_DATA_NOT_AVAILABLE);
  ASSERT_EQ(zyl_http_message_set_response_status(response, 404), 0);
  ASSERT_EQ(zyl_http_message_get_response_status(response, &status), 0);
  EXPECT_EQ(status, 404);
  // The limits are those of a three-digit status: -1 is below the range and 1000 has a digit too
  // many. Small numbers are accepted, as the 7 further down shows.
  for (int bad : {-1, 1000}) {
    EXPECT_EQ(zyl_http_message_set_response_status(response, bad), -1);
    EXPECT_EQ(zyl_last_error(), ZYL_ERROR_HTTP_INVALID_STATUS_CODE);
  }
  zyl_byte_cursor method;
  EXPECT_EQ(zyl_http_message_get_request_method(response, &method), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_HTTP_DATA_NOT_AVAILABLE);
  // Reading a method from a response reports missing data, but setting one is an error of state,
  // because the message is of the wrong kind.
  EXPECT_EQ(zyl_http_message_set_request_method(response, Cursor("GET")), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_STATE);
  zyl_http_message_release(response);

  zyl_http_message* h2 =
      zyl_http_message_new_response_with_version(alloc, nullptr, ZYL_HTTP_VERSION_2);
  // HTTP/2 carries the status as a header with three digits, so 7 is stored as "007" and read back
  // as 7.
  ASSERT_EQ(zyl_http_message_set_response_status(h2, 7), 0);
  EXPECT_EQ(FieldsOf(h2), (Fields{{":status", "007"}}));
  ASSERT_EQ(zyl_http_message_get_response_status(h2, &status), 0);
  EXPECT_EQ(status, 7);
  // Writes the header directly, past the range check of the status setter. The get has to parse
  // the text itself and fails on the "x".
  ASSERT_EQ(zyl_http_headers_set(zyl_http_message_get_headers(h2), Cursor(":status"),
                                 Cursor("2x0")),
            0);
  EXPECT_EQ(zyl_http_message_get_response_status(h2, &status), -1);
  zyl_http_message_release(h2);
}

TEST_F(HttpMessageTest, AFailingArrayAddLeavesTheListAsItWas) {
  ASSERT_EQ(zyl_http_message_add_header(message, Header("x-old", "1")), 0);
  // The third header has an empty name, so each batch fails after two good ones have gone in.
  // Regular headers go to the back and pseudo-headers to the front, so undoing a batch has to cope
  // with two at the back, one in front and then one at the back, and the reverse.
  const zyl_http_header batches[][3] = {
      {Header("x-a", "a"), Header("x-b", "b"), Header("", "c")},
      {Header(":path", "/"), Header("x-b", "b"), Header("", "c")},
      {Header("x-a", "a"), Header(":method", "GET"), Header("", "c")},
  };
  for (const auto& batch : batches) {
    EXPECT_EQ(zyl_http_message_add_header_array(message, batch, 3), -1);
    EXPECT_EQ(zyl_last_error(), ZYL_ERROR_HTTP_INVALID_HEADER_NAME);
    EXPECT_EQ(FieldsOf(message), (Fields{{"x-old", "1"}}));
  }
  // The same batch cut to its two good headers goes through: x-a is added after x-old, and :method
  // is put in front of both.
  ASSERT_EQ(zyl_http_message_add_header_array(message, batches[2], 2), 0);
  EXPECT_EQ(FieldsOf(message), (Fields{{":method", "GET"}, {"x-old", "1"}, {"x-a", "a"}}));
}

TEST_F(HttpMessageTest, Http1RequestBecomesAnHttp2Request) {
  ASSERT_EQ(zyl_http_message_set_request_method(message, Cursor("POST")), 0);
  ASSERT_EQ(zyl_http_message_set_request_path(message, Cursor("/q?a=1")), 0);
  const zyl_http_header source[] = {
      Header("Host", "example.com"),        Header("Content-Type", "text/plain"),
      Header("Connection", "keep-alive"),   Header("Keep-Alive", "timeout=5"),
      Header("Proxy-Connection", "close"),  Header("Transfer-Encoding", "chunked"),
      Header("Upgrade", "h2c"),             Header("TE", "gzip"),
      Header("X-Trace", "1"),               Header("Authorization", "secret"),
  };
  // Ten headers here and one more below make the 11 that the source must still have after the
  // conversion. Host turns into :authority, six that concern only the connection are dropped, and
  // the other four are carried over with their names in lower case.
  ASSERT_EQ(zyl_http_message_add_header_array(message, source, 10), 0);
  ASSERT_EQ(zyl_http_message_add_header(message, Header("x-qor-security-token", "tok")), 0);
  const char text[] = "body";
  zyl_input_stream* body = zyl_input_stream_new_from_cursor(alloc, Cursor(text));
  zyl_http_message_set_body_stream(message, body);
  // The message keeps its own reference, so the pointer can still be compared at the end of the
  // conversion.
  zyl_input_stream_release(body);

  // Set up just before the conversion, so the steps that prepare the source are not in the log.
  crt_test::RecordingLogger log;
  zyl_http_message* h2 = zyl_http2_message_new_from_http1(alloc, message);
  ASSERT_NE(h2, nullptr);
  EXPECT_EQ(zyl_http_message_get_protocol_version(h2), ZYL_HTTP_VERSION_2);
  // Credentials and tokens are logged by name and length only.
  EXPECT_TRUE(log.Has("Added header to new HTTP/2 header - \"x-trace\": \"1\" ")) << log.Joined();
  EXPECT_TRUE(log.Has("Added header to new HTTP/2 header - \"authorization\": (6 bytes, not shown) "));
  EXPECT_EQ(log.Joined().find("secret"), std::string::npos);
  // The closing quote is needed, because "tok" alone would also be found in the header's own name,
  // which ends in "token".
  EXPECT_EQ(log.Joined().find("tok\""), std::string::npos);
  EXPECT_EQ(FieldsOf(h2), (Fields{{":method", "POST"},
                                  {":scheme", "https"},
                                  {":authority", "example.com"},
                                  {":path", "/q?a=1"},
                                  {"content-type", "text/plain"},
                                  {"x-trace", "1"},
                                  {"authorization", "secret"},
                                  {"x-qor-security-token", "tok"}}));
  // The new message shares the very same stream and does not copy the body, so reading it through
  // one message moves it for the other too.
  EXPECT_EQ(zyl_http_message_get_body_stream(h2), body);
  EXPECT_EQ(zyl_http_message_get_header_count(message), 11u);  // the source is untouched
  zyl_http_message_release(h2);

  // Without a host there is no authority; "te: trailers" is the one TE an HTTP/2 peer accepts.
  zyl_http_message* bare = zyl_http_message_new_request(alloc);
  ASSERT_EQ(zyl_http_message_set_request_method(bare, Cursor("GET")), 0);
  ASSERT_EQ(zyl_http_message_set_request_path(bare, Cursor("/")), 0);
  ASSERT_EQ(zyl_http_message_add_header(bare, Header("te", "trailers")), 0);
  // The missing host leaves out :authority altogether; it is not added with an empty value.
  h2 = zyl_http2_message_new_from_http1(alloc, bare);
  ASSERT_NE(h2, nullptr);
  EXPECT_EQ(FieldsOf(h2),
            (Fields{{":method", "GET"}, {":scheme", "https"}, {":path", "/"}, {"te", "trailers"}}));
  zyl_http_message_release(h2);
  zyl_http_message_release(bare);
}

// Each source lacks just one thing or breaks just one limit, so the error can be put down to that.
// The request without a path does have a method, which shows that the method is looked at on its
// own.
TEST_F(HttpMessageTest, TransformRefusals) {
  struct Case {
    const char* what;
    zyl_http_message* source;
    int error;
  };
  zyl_http_message* no_method = zyl_http_message_new_request(alloc);
  zyl_http_message* no_path = zyl_http_message_new_request(alloc);
  zyl_http_message_set_request_method(no_path, Cursor("GET"));
  zyl_http_message* no_status = zyl_http_message_new_response(alloc);
  zyl_http_message* long_name = zyl_http_message_new_request(alloc);
  zyl_http_message_set_request_method(long_name, Cursor("GET"));
  zyl_http_message_set_request_path(long_name, Cursor("/"));
  // Names are lower-cased into a space of limited size, and 257 characters do not fit. The message
  // itself accepts the long name; only the conversion refuses it.
  const std::string name(257, 'n');
  zyl_http_message_add_header(long_name, Header(name.c_str(), "v"));
  const Case cases[] = {
      {"no method", no_method, ZYL_ERROR_HTTP_INVALID_METHOD},
      {"no path", no_path, ZYL_ERROR_HTTP_INVALID_PATH},
      {"no status", no_status, ZYL_ERROR_HTTP_INVALID_STATUS_CODE},
      {"a name past the lower-casing room", long_name, ZYL_ERROR_DEST_COPY_TOO_SMALL},
  };
  for (const Case& c : cases) {
    // The cases share one thread's last error, so it is cleared to keep one case's code from
    // passing for the next one's.
    zyl_reset_error();
    EXPECT_EQ(zyl_http2_message_new_from_http1(alloc, c.source), nullptr) << c.what;
    EXPECT_EQ(zyl_last_error(), c.error) << c.what;
    zyl_http_message_release(c.source);
  }
}

// A response gets :status as its only pseudo-header, with no scheme, authority or path. Set-Cookie
// is lower-cased, Connection is dropped, and the 7 goes through "007" and comes back as 7.
TEST_F(HttpMessageTest, Http1ResponseBecomesAnHttp2Response) {
  zyl_http_message* response = zyl_http_message_new_response(alloc);
  ASSERT_EQ(zyl_http_message_set_response_status(response, 7), 0);
  ASSERT_EQ(zyl_http_message_add_header(response, Header("Set-Cookie", "a=b")), 0);
  ASSERT_EQ(zyl_http_message_add_header(response, Header("Connection", "close")), 0);
  zyl_http_message* h2 = zyl_http2_message_new_from_http1(alloc, response);
  ASSERT_NE(h2, nullptr);
  EXPECT_TRUE(zyl_http_message_is_response(h2));
  EXPECT_EQ(FieldsOf(h2), (Fields{{":status", "007"}, {"set-cookie", "a=b"}}));
  int status = 0;
  ASSERT_EQ(zyl_http_message_get_response_status(h2, &status), 0);
  EXPECT_EQ(status, 7);
  zyl_http_message_release(h2);
  zyl_http_message_release(response);
}

// Does not use the fixture, which would have started the library already; this test has to see the
// texts appear and vanish by its own calls.
TEST(HttpLibraryTest, StartAndCleanUpRegisterTheTables) {
  zyl_http_library_init(zyl_default_allocator());
  EXPECT_STREQ(zyl_error_debug_str(2048),
               "zyl-c-http: ZYL_ERROR_HTTP_UNKNOWN, Encountered an unknown error.");
  // Pins the number: it lies 44 above the first HTTP error, 2048, so a code added or removed in
  // between would shift it.
  EXPECT_EQ(ZYL_ERROR_HTTP_RESPONSE_FIRST_BYTE_TIMEOUT, 2092);
  EXPECT_STREQ(zyl_log_subject_name(2058), "proxy-negotiation");
  zyl_http_library_clean_up();
  EXPECT_STREQ(zyl_error_str(2048), "Unknown Error Code");
  // A second clean-up in a row has nothing left to undo and must simply return.
  zyl_http_library_clean_up();
}

}  // namespace
