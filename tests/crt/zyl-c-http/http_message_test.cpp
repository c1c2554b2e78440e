#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/http/http.h>
#include <zyl/http/request_response.h>
#include <zyl/io/stream.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Str(zyl_byte_cursor cursor) {
  return std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}

zyl_http_header Header(const char* name, const char* value) {
  return {zyl_byte_cursor_from_c_str(name), zyl_byte_cursor_from_c_str(value),
          ZYL_HTTP_HEADER_COMPRESSION_DEFAULT};
}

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
  zyl_http_message* message = nullptr;
};

TEST_F(HttpMessageTest, HeadersKeepTheirOrderAndLoseSurroundingBlanks) {
  ASSERT_EQ(zyl_http_message_add_header(message, Header("Host", " example \t")), 0);
  ASSERT_EQ(zyl_http_message_add_header(message, Header("x-a", "   ")), 0);
  ASSERT_EQ(zyl_http_message_add_header(message, Header("Host", "again")), 0);
  zyl_reset_error();
  EXPECT_EQ(zyl_http_message_add_header(message, Header("", "v")), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_HTTP_INVALID_HEADER_NAME);

  ASSERT_EQ(zyl_http_message_get_header_count(message), 3u);
  const char* expected[][2] = {{"Host", "example"}, {"x-a", ""}, {"Host", "again"}};
  for (size_t i = 0; i < 3; ++i) {
    zyl_http_header header;
    ASSERT_EQ(zyl_http_message_get_header(message, &header, i), 0);
    EXPECT_EQ(Str(header.name), expected[i][0]);
    EXPECT_EQ(Str(header.value), expected[i][1]);
  }
  zyl_http_header past;
  EXPECT_EQ(zyl_http_message_get_header(message, &past, 3), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_INDEX);
}

TEST_F(HttpMessageTest, MethodAndPathAreUnavailableUntilSet) {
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

  ASSERT_EQ(zyl_http_message_set_request_method(message, zyl_byte_cursor{}), 0);
  EXPECT_EQ(zyl_http_message_get_request_method(message, &value), -1);
}

TEST_F(HttpMessageTest, TheMessageHoldsItsBodyStream) {
  const char text[] = "body";
  zyl_input_stream* stream =
      zyl_input_stream_new_from_cursor(alloc, zyl_byte_cursor_from_c_str(text));
  ASSERT_NE(stream, nullptr);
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
  message = other;
  zyl_http_message_set_body_stream(message, nullptr);
  EXPECT_EQ(zyl_http_message_get_body_stream(message), nullptr);
}

TEST(HttpLibraryTest, StartAndCleanUpRegisterTheTables) {
  zyl_http_library_init(zyl_default_allocator());
  EXPECT_STREQ(zyl_error_debug_str(2048),
               "zyl-c-http: ZYL_ERROR_HTTP_UNKNOWN, Encountered an unknown error.");
  EXPECT_EQ(ZYL_ERROR_HTTP_RESPONSE_FIRST_BYTE_TIMEOUT, 2092);
  EXPECT_STREQ(zyl_log_subject_name(2058), "proxy-negotiation");
  zyl_http_library_clean_up();
  EXPECT_STREQ(zyl_error_str(2048), "Unknown Error Code");
  zyl_http_library_clean_up();
}

}  // namespace
