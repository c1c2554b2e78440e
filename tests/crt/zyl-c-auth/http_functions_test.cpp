// The exchange steps every network provider shares, over the fake HTTP operations.
#include <gtest/gtest.h>

#include <zyl/common/error.h>
#include <zyl/http/request_response.h>

#include <string>

#include "auth_test_support.h"
#include "fake_auth_http.h"

namespace crt_test {
namespace {

// Runs the helpers for one HTTP exchange, from request options and stream start to status and
// body, against a fake function table and checks what they leave behind. A test takes a connection
// from the fake, hands it to the helpers and gives it back at the end. The connection is written
// by the acquire callback, so the fake has to call back before acquire returns; otherwise the
// result would be null.
zyl_http_connection* AcquireFakeConnection(FakeAuthHttp& fake) {
  zyl_http_connection* connection = nullptr;
  fake.Table()->acquire_connection(
      nullptr,
      [](zyl_http_connection* c, int, void* user_data) {
        *static_cast<zyl_http_connection**>(user_data) = c;
      },
      &connection);
  return connection;
}

TEST(AuthHttpExchange, ResponseLimitRefusesTheWholeChunkThatWouldPassItAndClosesTheConnection) {
  struct Case {
    const char* name;
    std::string first;
    std::string second;
    size_t limit;
    zyl_auth_http_append_outcome outcome;
    // Bytes in the buffer after the second append. With limit 10, 5 + 6 = 11 is too many, so the
    // 6-byte chunk is dropped whole and 5 remain, not 10. Limit 0 turns the check off and keeps
    // 11.
    size_t kept;
  };
  const Case cases[] = {
      {"exactly at the limit", "12345", "67890", 10, ZYL_AUTH_HTTP_APPENDED, 10},
      {"one byte above", "12345", "678901", 10, ZYL_AUTH_HTTP_OVER_LIMIT, 5},
      {"a single chunk above", "", "12345678901", 10, ZYL_AUTH_HTTP_OVER_LIMIT, 0},
      {"no limit", "12345", "678901", 0, ZYL_AUTH_HTTP_APPENDED, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAuthHttp fake;
    zyl_http_connection* connection = AcquireFakeConnection(fake);
    zyl_byte_buf response;
    // Two bytes of capacity are fewer than the 5-byte chunks need, so growth is part of the case
    // and stays apart from the limit.
    ASSERT_EQ(zyl_byte_buf_init(&response, zyl_default_allocator(), 2), 0);
    const zyl_byte_cursor first = Cur(c.first);
    const zyl_byte_cursor second = Cur(c.second);
    EXPECT_EQ(zyl_auth_http_append_response(fake.Table(), connection, &response, &first, c.limit),
              ZYL_AUTH_HTTP_APPENDED);
    // Clears the last error so that the check below sees what the second append raised and nothing
    // older.
    zyl_reset_error();
    EXPECT_EQ(zyl_auth_http_append_response(fake.Table(), connection, &response, &second, c.limit),
              c.outcome);
    EXPECT_EQ(response.len, c.kept);
    const bool over = c.outcome == ZYL_AUTH_HTTP_OVER_LIMIT;
    EXPECT_EQ(fake.ClosedConnections(), over ? 1u : 0u);
    EXPECT_EQ(zyl_last_error(), over ? ZYL_ERROR_SHORT_BUFFER : 0);
    zyl_byte_buf_clean_up(&response);
    fake.Table()->release_connection(nullptr, connection);
  }
}

// An answer holds credentials: the blocks a growing buffer leaves behind go back wiped.
TEST(AuthHttpExchange, GrowingTheResponseWipesEveryBlockItLeaves) {
  FakeAuthHttp fake;
  zyl_http_connection* connection = AcquireFakeConnection(fake);
  CheckingAllocator checking;
  checking.Watch("answer-secret");
  zyl_byte_buf response;
  ASSERT_EQ(zyl_byte_buf_init(&response, checking.Get(), 16), 0);
  // 17 bytes for a block of 16, so this append already has to grow the buffer.
  const zyl_byte_cursor first = Cur("{\"answer-secret\":");
  ASSERT_EQ(zyl_auth_http_append_response(fake.Table(), connection, &response, &first, 0),
            ZYL_AUTH_HTTP_APPENDED);
  for (int i = 0; i < 3; ++i) {  // each chunk outgrows the block before it
    // A chunk as long as the whole capacity can't fit behind the bytes already there, so the
    // append must grow. The capacity is read again in each round because it has changed.
    const std::string more(response.capacity, 'x');
    const zyl_byte_cursor chunk = Cur(more);
    ASSERT_EQ(zyl_auth_http_append_response(fake.Table(), connection, &response, &chunk, 0),
              ZYL_AUTH_HTTP_APPENDED);
  }
  EXPECT_EQ(Str(zyl_byte_cursor_from_buf(&response)).find("answer-secret"), 2u);
  // The last block still holds the secret, so it needs the wiping clean-up too. The allocator is
  // asked afterwards, once that block is back.
  zyl_byte_buf_clean_up_secure(&response);
  EXPECT_EQ(checking.Found(), std::vector<std::string>{}) << "released unwiped";
  EXPECT_EQ(checking.Outstanding(), 0u);
  fake.Table()->release_connection(nullptr, connection);
}

TEST(AuthHttpExchange, StatusIsReadOnceFromTheMainBlockAndAFailedStartReleasesItsStream) {
  FakeAuthHttp fake;
  zyl_http_connection* connection = AcquireFakeConnection(fake);
  zyl_http_message* request = zyl_http_message_new_request(zyl_default_allocator());
  zyl_http_message_set_request_method(request, Cur("GET"));
  zyl_http_message_set_request_path(request, Cur("/"));
  const zyl_http_make_request_options options =
      zyl_auth_http_request_options(request, &fake, nullptr, nullptr, nullptr, 1000);
  EXPECT_EQ(options.self_size, sizeof(options));
  ASSERT_EQ(zyl_auth_http_start_request(fake.Table(), connection, &options), 0);
  // A successful start leaves the stream with the caller, so the test has to release made.stream
  // before it counts streams at the end.
  const FakeHttpRequest made = fake.Request(0);
  EXPECT_EQ(made.first_byte_timeout_ms, 1000u);

  int status = 0;
  EXPECT_EQ(zyl_auth_http_read_status(fake.Table(), made.stream, ZYL_HTTP_HEADER_BLOCK_MAIN,
                                      &status),
            -1);  // nothing arrived yet
  EXPECT_EQ(status, 0);
  fake.Answer(0, 100, "");  // an informational block never sets it
  status = 0;
  EXPECT_EQ(zyl_auth_http_read_status(fake.Table(), made.stream,
                                      ZYL_HTTP_HEADER_BLOCK_INFORMATIONAL, &status),
            0);
  EXPECT_EQ(status, 0);
  // The stream holds 100 by now, so 200 survives only if a status other than 0 is left alone.
  status = 200;  // once read, never replaced
  EXPECT_EQ(zyl_auth_http_read_status(fake.Table(), made.stream, ZYL_HTTP_HEADER_BLOCK_MAIN,
                                      &status),
            0);
  EXPECT_EQ(status, 200);
  fake.Table()->stream_release(made.stream);

  // From here activation fails. The caller gets -1 and no stream to release, so the start has to
  // release it and still keep the error raised here.
  fake.MutableTable()->stream_activate = [](zyl_http_stream*) {
    return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
  };
  EXPECT_EQ(zyl_auth_http_start_request(fake.Table(), connection, &options), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_STATE);
  EXPECT_EQ(fake.StreamsOut(), 0u);
  zyl_http_message_release(request);
  fake.Table()->release_connection(nullptr, connection);
}

}  // namespace
}  // namespace crt_test
