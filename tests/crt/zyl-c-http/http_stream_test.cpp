#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/http/connection.h>
#include <zyl/http/http.h>
#include <zyl/http/request_response.h>
#include <zyl/http/stream.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A connection whose make-request builds a bare stream (or fails), with a log of the destroy
// chain. The test holds the connection's first reference throughout, so its channel is never
// touched.
struct FakeConnection {
  zyl_http_connection base = {};
  int make_request_error = 0;
  int make_request_calls = 0;
  std::vector<std::string> log;
};

FakeConnection* FakeOf(zyl_http_connection* connection) { return reinterpret_cast<FakeConnection*>(connection); }

void FakeStreamDestroy(zyl_http_stream* stream) {
  FakeOf(stream->owning_connection)->log.push_back("destroy");
  zyl_mem_release(stream->alloc, stream);
}

const zyl_http_stream_vtable kFakeStreamVtable = {FakeStreamDestroy, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr,           nullptr, nullptr, nullptr};

zyl_http_stream* FakeMakeRequest(zyl_http_connection* connection, const zyl_http_make_request_options* options) {
  FakeConnection* fake = FakeOf(connection);
  ++fake->make_request_calls;
  if (fake->make_request_error != 0) {
    zyl_raise_error(fake->make_request_error);
    return nullptr;
  }
  auto* stream = static_cast<zyl_http_stream*>(zyl_mem_calloc(zyl_default_allocator(), 1, sizeof(zyl_http_stream)));
  stream->vtable = &kFakeStreamVtable;
  stream->alloc = zyl_default_allocator();
  stream->owning_connection = connection;
  stream->user_data = options->user_data;
  stream->on_destroy = options->on_destroy;
  stream->refcount = 1;
  stream->client_or_server_data.client.response_status = -1;
  stream->client_data = &stream->client_or_server_data.client;
  return stream;
}

zyl_http_connection_vtable FakeConnectionVtable() {
  zyl_http_connection_vtable vtable = {};
  vtable.make_request = FakeMakeRequest;
  return vtable;
}

class HttpStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zyl_http_library_init(zyl_default_allocator());
    vtable_ = FakeConnectionVtable();
    connection_.base.vtable = &vtable_;
    connection_.base.refcount = 1;
    connection_.base.next_stream_id = 1;
    request_ = zyl_http_message_new_request(zyl_default_allocator());
    response_ = zyl_http_message_new_response(zyl_default_allocator());
  }
  void TearDown() override {
    zyl_http_message_release(request_);
    zyl_http_message_release(response_);
    zyl_http_library_clean_up();
  }
  zyl_http_make_request_options Options() {
    zyl_http_make_request_options options = {};
    options.self_size = sizeof(options);
    options.request = request_;
    options.user_data = this;
    options.on_destroy = [](void* user_data) {
      auto* self = static_cast<HttpStreamTest*>(user_data);
      self->connection_.log.push_back("on_destroy with connection refs " +
                                      std::to_string(self->connection_.base.refcount));
    };
    return options;
  }

  zyl_http_connection_vtable vtable_ = {};
  FakeConnection connection_;
  zyl_http_message* request_ = nullptr;
  zyl_http_message* response_ = nullptr;
};

TEST_F(HttpStreamTest, BadOptionsAreRefusedWithTheConnectionUntouched) {
  zyl_http_make_request_options response_options = Options();
  response_options.request = response_;
  zyl_http_make_request_options null_request = Options();
  null_request.request = nullptr;
  zyl_http_make_request_options zero_size = Options();
  zero_size.self_size = 0;
  for (const zyl_http_make_request_options* options : {&response_options, &null_request, &zero_size}) {
    EXPECT_EQ(nullptr, zyl_http_connection_make_request(&connection_.base, options));
    EXPECT_EQ(ZYL_ERROR_INVALID_ARGUMENT, zyl_last_error());
    EXPECT_EQ(1u, connection_.base.refcount);
  }
  EXPECT_EQ(0, connection_.make_request_calls);

  connection_.make_request_error = ZYL_ERROR_HTTP_CONNECTION_CLOSED;
  const zyl_http_make_request_options options = Options();
  EXPECT_EQ(nullptr, zyl_http_connection_make_request(&connection_.base, &options));
  EXPECT_EQ(ZYL_ERROR_HTTP_CONNECTION_CLOSED, zyl_last_error());
  EXPECT_EQ(1u, connection_.base.refcount);
}

// The version record goes first, then on_destroy while the connection still holds the
// stream's reference, then that reference; a stream counted twice goes on the second release.
TEST_F(HttpStreamTest, TheLastReleaseRunsTheDestroyChainInOrder) {
  const zyl_http_make_request_options options = Options();
  zyl_http_stream* stream = zyl_http_connection_make_request(&connection_.base, &options);
  ASSERT_NE(nullptr, stream);
  EXPECT_EQ(2u, connection_.base.refcount);
  stream->refcount = 2;
  zyl_http_stream_release(stream);
  EXPECT_TRUE(connection_.log.empty());
  zyl_http_stream_release(stream);
  EXPECT_EQ((std::vector<std::string>{"destroy", "on_destroy with connection refs 2"}), connection_.log);
  EXPECT_EQ(1u, connection_.base.refcount);
  zyl_http_stream_release(nullptr);
}

TEST_F(HttpStreamTest, StatusIsUnavailableUntilReceived) {
  const zyl_http_make_request_options options = Options();
  zyl_http_stream* stream = zyl_http_connection_make_request(&connection_.base, &options);
  ASSERT_NE(nullptr, stream);
  int status = 0;
  EXPECT_EQ(-1, zyl_http_stream_get_incoming_response_status(stream, &status));
  EXPECT_EQ(ZYL_ERROR_HTTP_DATA_NOT_AVAILABLE, zyl_last_error());
  stream->client_data->response_status = 204;
  EXPECT_EQ(0, zyl_http_stream_get_incoming_response_status(stream, &status));
  EXPECT_EQ(204, status);
  zyl_http_stream_release(stream);
}

TEST_F(HttpStreamTest, StreamIdsStepByTwoAndRunOut) {
  EXPECT_EQ(1u, zyl_http_connection_get_next_stream_id(&connection_.base));
  EXPECT_EQ(3u, zyl_http_connection_get_next_stream_id(&connection_.base));
  connection_.base.next_stream_id = 0x7FFFFFFFu;
  EXPECT_EQ(0x7FFFFFFFu, zyl_http_connection_get_next_stream_id(&connection_.base));
  EXPECT_EQ(0u, zyl_http_connection_get_next_stream_id(&connection_.base));
  EXPECT_EQ(ZYL_ERROR_HTTP_STREAM_IDS_EXHAUSTED, zyl_last_error());
  EXPECT_EQ(0u, zyl_http_connection_get_next_stream_id(&connection_.base));
}

TEST_F(HttpStreamTest, ReleasingMoreThanAcquiredStopsTheProcess) {
  connection_.base.refcount = 0;
  EXPECT_DEATH(zyl_http_connection_release(&connection_.base), "released more often than acquired");
}

}  // namespace
