/*
 * Scripts the peer of an HTTP/1.1 client connection byte by byte and checks both directions. A
 * case starts a stream on the channel's connection, waits until the expected request bytes are
 * written, sends a raw answer and then looks at what the stream's record gathered. The connection
 * works on the channel's loop thread, so a case waits on a signal before it reads results, and
 * runs code on the loop to look at internal state. A record must outlive the callbacks of its
 * stream, which is why cases wait for completion, or close the connection, before the record goes
 * away.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/array_list.h>
#include <zyl/common/error.h>
#include <zyl/http/connection.h>
#include <zyl/http/h1_encoder.h>
#include <zyl/http/http.h>
#include <zyl/http/request_response.h>
#include <zyl/http/stream.h>
#include <zyl/io/channel.h>
#include <zyl/io/stream.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "crt/zyl-c-io/channel_test_support.h"
#include "h1_test_support.h"

// The HTTP/1.1 client connection over the in-memory channel: what it writes, how it matches what
// the peer sends to its streams, its windows, protocol switches and shut-down.

namespace {

using http_test::CapturingLogger;
using http_test::HttpLibraryTest;
using http_test::MemoryChannel;
using http_test::MemoryChannelConfig;
using http_test::RunOnLoop;
using http_test::StreamRecord;
using http_test::TestChunk;
using http_test::TestMessage;

// What Get() with its default arguments produces on the wire; the two have to change together.
const char kH1GetHead[] = "GET /a HTTP/1.1\r\nHost: peer\r\n\r\n";

class H1ClientConnectionTest : public HttpLibraryTest {
 protected:
  // A stream for `request`, activated; null when either step failed.
  zyl_http_stream* Start(MemoryChannel& channel, StreamRecord& record, const TestMessage& request,
                         uint64_t first_byte_timeout_ms = 0) {
    zyl_http_make_request_options options = record.RequestOptions(request.get());
    // Zero means that the request sets no time of its own, and the connection's value applies.
    options.response_first_byte_timeout_ms = first_byte_timeout_ms;
    zyl_http_stream* stream = zyl_http_connection_make_request(channel.connection, &options);
    if (stream == nullptr) return nullptr;
    // Stored before activation, because callbacks may arrive on the loop thread as soon as the
    // stream is activated.
    record.stream = stream;
    if (zyl_http_stream_activate(stream) != 0) {
      // A stream that was never activated gets no completion, so giving up the hold here is all
      // the clean-up it needs.
      zyl_http_stream_release(stream);
      return nullptr;
    }
    return stream;
  }
  TestMessage Get(const std::string& path = "/a", http_test::HeaderPairs headers = {{"Host", "peer"}}) {
    return TestMessage::Request("GET", path, headers);
  }
};

// Both answers arrive in a single send, so the connection has to end the first body by its
// Content-Length of 3 and start reading the next status line within the same bytes.
TEST_F(H1ClientConnectionTest, PipelinedRequestsAreWrittenInOrderAndAnsweredInOrder) {
  MemoryChannel channel;
  StreamRecord first(&channel.signal);
  StreamRecord second(&channel.signal);
  const TestMessage get = Get();
  const TestMessage post =
      TestMessage::Request("POST", "/b", {{"Host", "peer"}, {"Content-Length", "5"}}, "hello");
  zyl_http_stream* one = Start(channel, first, get);
  zyl_http_stream* two = Start(channel, second, post);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(zyl_http_stream_get_id(one), 1u);
  // Identifiers of client streams go up in steps of two: 1, then 3.
  EXPECT_EQ(zyl_http_stream_get_id(two), 3u);
  const std::string both = std::string(kH1GetHead) + "POST /b HTTP/1.1\r\nHost: peer\r\nContent-Length: 5\r\n\r\nhello";
  // The second request goes out before the first is answered.
  ASSERT_TRUE(channel.WaitForWritten(both));
  // Compares everything written, so that extra bytes or a different order would show as well.
  EXPECT_EQ(channel.Written(), both);

  channel.Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\noneHTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\ntwo");
  ASSERT_TRUE(first.WaitForCompletion());
  ASSERT_TRUE(second.WaitForCompletion());
  EXPECT_EQ(first.error, 0);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "one");
  EXPECT_EQ(second.error, 0);
  EXPECT_EQ(second.status, 404);
  EXPECT_EQ(second.body, "two");
  EXPECT_EQ(second.blocks_done, std::vector<int>{ZYL_HTTP_HEADER_BLOCK_MAIN});
  // Activating twice changes nothing.
  EXPECT_EQ(zyl_http_stream_activate(one), 0);
  // A second activation must not hand out a new identifier or queue the request again.
  EXPECT_EQ(zyl_http_stream_get_id(one), 1u);
  zyl_http_stream_release(one);
  zyl_http_stream_release(two);
  EXPECT_TRUE(channel.signal.Wait([&] { return first.destroyed && second.destroyed; }));
  // Completing and releasing both streams leaves the connection ready for more requests.
  EXPECT_TRUE(zyl_http_connection_is_open(channel.connection));
}

TEST_F(H1ClientConnectionTest, ConnectionCloseSentEndsTheConnectionAfterItsResponse) {
  MemoryChannel channel;
  StreamRecord record(&channel.signal);
  const TestMessage request = Get("/a", {{"Host", "peer"}, {"Connection", "close"}});
  zyl_http_stream* stream = Start(channel, record, request);
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(channel.WaitForWritten("Connection: close\r\n\r\n"));
  // Once the final request is written nothing more may be activated.
  ASSERT_TRUE(io_test::PollUntil([&] { return !zyl_http_connection_new_requests_allowed(channel.connection); }));
  StreamRecord late(&channel.signal);
  const TestMessage again = Get();
  zyl_http_make_request_options options = late.RequestOptions(again.get());
  // The refusal comes when the request is made, so there is no stream to activate or release.
  EXPECT_EQ(zyl_http_connection_make_request(channel.connection, &options), nullptr);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_HTTP_CONNECTION_CLOSED);

  // A 204 has no body, so the answer is complete at the end of its head and the shut-down follows
  // without an error.
  channel.Send("HTTP/1.1 204 No Content\r\n\r\n");
  ASSERT_TRUE(record.WaitForCompletion());
  EXPECT_EQ(record.error, 0);
  ASSERT_TRUE(channel.WaitForShutdown());
  EXPECT_EQ(channel.shutdown_error, 0);
  zyl_http_stream_release(stream);
}

// The peer's "Connection: CLOSE" (any case) stops the rest of the request and makes the stream
// final; an error after the whole response arrived is reported as success.
TEST_F(H1ClientConnectionTest, ConnectionCloseReceivedStopsTheRequestBody) {
  MemoryChannel channel;
  StreamRecord record(&channel.signal);
  const TestMessage upload = TestMessage::Request("PUT", "/up", {{"Host", "peer"}, {"Transfer-Encoding", "chunked"}});
  zyl_http_stream* stream = Start(channel, record, upload);
  ASSERT_NE(stream, nullptr);
  // The head is out but no chunk has been given, so the request is unfinished when the answer
  // comes.
  ASSERT_TRUE(channel.WaitForWritten("Transfer-Encoding: chunked\r\n\r\n"));
  channel.Send("HTTP/1.1 413 Payload Too Large\r\nConnection: CLOSE\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(record.WaitForCompletion());
  // Error 0 although the request body was never finished, since the peer's answer arrived whole.
  EXPECT_EQ(record.error, 0);
  EXPECT_EQ(record.status, 413);
  EXPECT_FALSE(zyl_http_connection_new_requests_allowed(channel.connection));
  TestChunk chunk("late");
  // The stream has completed, so the chunk is refused at the call and is not queued for a
  // connection about to close.
  EXPECT_EQ(http_test::WriteTestChunk(stream, &chunk, &channel.signal), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_HTTP_STREAM_HAS_COMPLETED);
  ASSERT_TRUE(channel.WaitForShutdown());
  // Looked up after the shut-down, when nothing more can be written.
  EXPECT_EQ(channel.Written().find("late"), std::string::npos);
  zyl_http_stream_release(stream);
}

// Closing, or letting go of the last hold while streams are open, ends the connection at once:
// the stream whose answer is half read and the one queued behind it complete with
// ZYL_ERROR_HTTP_CONNECTION_CLOSED, and the socket is not kept until the peer closes.
TEST_F(H1ClientConnectionTest, ClosingOrReleasingCompletesEveryOpenStreamWithConnectionClosed) {
  for (const bool release : {false, true}) {
    SCOPED_TRACE(release ? "release" : "close");
    MemoryChannel channel;
    StreamRecord first(&channel.signal);
    StreamRecord second(&channel.signal);
    const TestMessage get = Get();
    zyl_http_stream* one = Start(channel, first, get);
    zyl_http_stream* two = Start(channel, second, get);
    ASSERT_NE(two, nullptr);
    ASSERT_TRUE(channel.WaitForWritten(kH1GetHead));
    // Four of the ten promised bytes, so the first stream is in the middle of its body and the
    // second has no answer at all.
    channel.Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\npart");
    ASSERT_TRUE(channel.signal.Wait([&] { return first.body == "part"; }));
    if (release) {
      zyl_http_connection_release(channel.connection);
      // The case's hold is gone, so the pointer is cleared and not used again. This is also why
      // only the other branch asks whether the connection is open.
      channel.connection = nullptr;
    } else {
      zyl_http_connection_close(channel.connection);
      EXPECT_FALSE(zyl_http_connection_is_open(channel.connection));
    }
    ASSERT_TRUE(first.WaitForCompletion());
    ASSERT_TRUE(second.WaitForCompletion());
    EXPECT_EQ(first.error, ZYL_ERROR_HTTP_CONNECTION_CLOSED);
    EXPECT_EQ(second.error, ZYL_ERROR_HTTP_CONNECTION_CLOSED);
    // The peer never closes here; the channel has to end on its own.
    EXPECT_TRUE(channel.WaitForShutdown());
    zyl_http_stream_release(one);
    zyl_http_stream_release(two);
  }
}

// Streams that the loop completes right after their hand-over (the channel shuts down as soon as
// the loop runs again) were wholly activated first: the loop is held until both activations
// returned, so ThreadSanitizer sees any write activation made after handing a stream over. Each
// record has a signal of its own, which this thread does not touch until the second stream is
// done, so nothing the test does orders the two threads before that.
TEST_F(H1ClientConnectionTest, AStreamCompletedRightAfterItsHandOverWasWhollyActivatedFirst) {
  MemoryChannel channel;
  // The function given to the hold shuts the channel down on the loop thread once it is let go, so
  // both streams are completed before the loop has written or read anything for them.
  http_test::LoopHold hold([&] { zyl_channel_shutdown(channel.channel, ZYL_IO_SOCKET_CLOSED); });
  ASSERT_TRUE(hold.Hold(channel.loop()));
  io_test::Signal first_signal;
  io_test::Signal second_signal;
  StreamRecord first(&first_signal);
  StreamRecord second(&second_signal);
  const TestMessage get = Get();
  zyl_http_stream* one = Start(channel, first, get);
  // Start() does not set a metrics callback, so the second stream is made by hand.
  zyl_http_make_request_options options = second.RequestOptions(get.get());
  options.on_metrics = StreamRecord::OnMetrics;
  zyl_http_stream* two = zyl_http_connection_make_request(channel.connection, &options);
  ASSERT_NE(two, nullptr);
  ASSERT_EQ(zyl_http_stream_activate(two), 0);
  hold.Release();
  ASSERT_TRUE(second.WaitForCompletion());
  ASSERT_TRUE(first.WaitForCompletion());
  EXPECT_EQ(first.error, ZYL_IO_SOCKET_CLOSED);
  EXPECT_EQ(second.error, ZYL_IO_SOCKET_CLOSED);
  // The identifier is assigned during activation. Seeing 3 in the metrics shows that it was in
  // place before the completion on the loop thread read it.
  EXPECT_EQ(second.metrics_stream_id, 3u);
  zyl_http_stream_release(one);
  zyl_http_stream_release(two);
}

// What the peer may not send, or a callback that refuses, ends the connection with a clear error.
TEST_F(H1ClientConnectionTest, FaultsShutTheConnectionDownWithTheirError) {
  struct Case {
    const char* name;
    bool with_request;
    std::string peer_bytes;
    int header_callback_error;
    int expected;
  };
  const std::vector<Case> cases = {
      {"bytes with no request outstanding", false, "HTTP/1.1 200 OK\r\n\r\n", 0, ZYL_ERROR_INVALID_STATE},
      {"malformed status line", true, "HTTP/1.1 2x0 OK\r\n\r\n", 0, ZYL_ERROR_HTTP_PROTOCOL_ERROR},
      {"differing lengths", true, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 0,
       ZYL_ERROR_HTTP_PROTOCOL_ERROR},
      {"header callback refuses", true, "HTTP/1.1 200 OK\r\nX-Refused: 1\r\n\r\n", ZYL_ERROR_HTTP_CALLBACK_FAILURE,
       ZYL_ERROR_HTTP_CALLBACK_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryChannel channel;
    StreamRecord record(&channel.signal);
    record.on_header = [&](zyl_http_stream*, const std::string& name) {
      // Only the last row sends X-Refused; other headers are accepted with 0.
      return name == "X-Refused" ? c.header_callback_error : 0;
    };
    const TestMessage get = Get();
    zyl_http_stream* stream = c.with_request ? Start(channel, record, get) : nullptr;
    if (c.with_request) {
      // The peer's bytes must not arrive before the request is out, or they would count as bytes
      // with no request outstanding, which is the first row's fault.
      ASSERT_TRUE(channel.WaitForWritten(kH1GetHead));
    }
    channel.Send(c.peer_bytes);
    ASSERT_TRUE(channel.WaitForShutdown());
    EXPECT_EQ(channel.shutdown_error, c.expected);
    if (c.with_request) {
      ASSERT_TRUE(record.WaitForCompletion());
      // The stream is completed with the same error that shuts the channel down, not with a
      // general one for a closed connection.
      EXPECT_EQ(record.error, c.expected);
    }
    zyl_http_stream_release(stream);
  }
}

TEST_F(H1ClientConnectionTest, InformationalAnswersComeBeforeTheFinalResponse) {
  MemoryChannel channel;
  StreamRecord record(&channel.signal);
  const TestMessage post = TestMessage::Request(
      "POST", "/b", {{"Host", "peer"}, {"Expect", "100-continue"}, {"Content-Length", "2"}}, "hi");
  zyl_http_stream* stream = Start(channel, record, post);
  // The body is written before the peer has sent its 100, so the connection does not hold it back
  // for the Expect header.
  ASSERT_TRUE(channel.WaitForWritten("\r\n\r\nhi"));
  channel.Send("HTTP/1.1 100 Continue\r\nX-Step: 1\r\n\r\n");
  ASSERT_TRUE(channel.signal.Wait([&] { return record.blocks_done.size() == 1; }));
  // A 1xx answer ends a header block but not the stream, which goes on waiting for the final
  // status.
  EXPECT_EQ(record.completions, 0);
  channel.Send("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(record.WaitForCompletion());
  EXPECT_EQ(record.error, 0);
  EXPECT_EQ(record.status, 201);
  EXPECT_EQ(record.blocks_done, (std::vector<int>{ZYL_HTTP_HEADER_BLOCK_INFORMATIONAL, ZYL_HTTP_HEADER_BLOCK_MAIN}));
  // Headers of the 100 are kept apart from those of the final response.
  EXPECT_EQ(record.informational_headers, (http_test::HeaderPairs{{"X-Step", "1"}}));
  zyl_http_stream_release(stream);
}

// After a 101 the bytes behind the answer belong to the next handler; without one they end the
// connection.
TEST_F(H1ClientConnectionTest, SwitchingProtocolsPassesLaterBytesThrough) {
  io_test::Signal next_signal;
  // Declared outside the block, so that the handler outlives the channel it is appended to.
  io_test::TestHandler next(&next_signal);
  {
    MemoryChannel channel;
    StreamRecord record(&channel.signal);
    const TestMessage upgrade = Get("/ws", {{"Host", "peer"}, {"Upgrade", "chat"}, {"Connection", "Upgrade"}});
    zyl_http_stream* stream = Start(channel, record, upgrade);
    ASSERT_TRUE(channel.WaitForWritten("Upgrade\r\n\r\n"));
    // The next handler must be in place before the 101 arrives, as the second block shows: bytes
    // with nowhere to go end the connection.
    channel.AppendHandler(&next.handler);
    // The first frame shares a send with the head, so the connection must pass on what follows the
    // blank line and nothing before it.
    channel.Send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: chat\r\n\r\nframe-1");
    ASSERT_TRUE(next_signal.Wait([&] { return next.received == "frame-1"; }));
    channel.Send("frame-2");
    ASSERT_TRUE(next_signal.Wait([&] { return next.received == "frame-1frame-2"; }));
    EXPECT_FALSE(zyl_http_connection_new_requests_allowed(channel.connection));
    // No main block follows a 101, and the stream stays open while the connection passes bytes
    // through.
    EXPECT_EQ(record.blocks_done, std::vector<int>{ZYL_HTTP_HEADER_BLOCK_INFORMATIONAL});
    // The upgraded stream ends with the connection: close it while the stream's record lives.
    channel.PeerCloses();
    ASSERT_TRUE(record.WaitForCompletion());
    zyl_http_stream_release(stream);
  }
  {
    MemoryChannel channel;
    StreamRecord record(&channel.signal);
    const TestMessage upgrade = Get("/ws", {{"Host", "peer"}, {"Upgrade", "chat"}, {"Connection", "Upgrade"}});
    zyl_http_stream* stream = Start(channel, record, upgrade);
    ASSERT_TRUE(channel.WaitForWritten("Upgrade\r\n\r\n"));
    // The same switch with no handler behind the connection: the stray bytes after the head end
    // it, and the stream gets the same error.
    channel.Send("HTTP/1.1 101 Switching Protocols\r\n\r\nunclaimed");
    ASSERT_TRUE(channel.WaitForShutdown());
    EXPECT_EQ(channel.shutdown_error, ZYL_ERROR_HTTP_SWITCHED_PROTOCOLS);
    ASSERT_TRUE(record.WaitForCompletion());
    EXPECT_EQ(record.error, ZYL_ERROR_HTTP_SWITCHED_PROTOCOLS);
    zyl_http_stream_release(stream);
  }
  {
    MemoryChannel channel;
    StreamRecord record(&channel.signal);
    StreamRecord queued(&channel.signal);
    const TestMessage upgrade = Get("/ws", {{"Host", "peer"}, {"Upgrade", "chat"}, {"Connection", "Upgrade"}});
    zyl_http_stream* stream = Start(channel, record, upgrade);
    zyl_http_stream* behind = Start(channel, queued, upgrade);
    // Waits for two writes, so that both requests are out before the switch is answered.
    ASSERT_TRUE(channel.signal.Wait([&] { return channel.peer.write_messages >= 2; }));
    channel.Send("HTTP/1.1 101 Switching Protocols\r\n\r\n");
    ASSERT_TRUE(channel.WaitForShutdown());
    // A switch cannot be honoured while another request waits for its answer, since later bytes
    // could belong to either. The connection ends even though nothing follows the 101.
    EXPECT_EQ(channel.shutdown_error, ZYL_ERROR_INVALID_STATE);
    ASSERT_TRUE(queued.WaitForCompletion());
    zyl_http_stream_release(stream);
    zyl_http_stream_release(behind);
  }
}

// A 2xx answer to CONNECT has no body: the tunnel starts right after its head, even with
// "Connection: close" in it.
TEST_F(H1ClientConnectionTest, ASuccessfulConnectTurnsTheConnectionIntoATunnel) {
  // Signal and handler come before the channel, so they are destroyed after it.
  io_test::Signal next_signal;
  io_test::TestHandler next(&next_signal);
  MemoryChannel channel;
  StreamRecord record(&channel.signal);
  const TestMessage connect = TestMessage::Request("CONNECT", "origin:443", {{"Host", "origin:443"}});
  zyl_http_stream* stream = Start(channel, record, connect);
  ASSERT_TRUE(channel.WaitForWritten("CONNECT origin:443 HTTP/1.1\r\nHost: origin:443\r\n\r\n"));
  channel.AppendHandler(&next.handler);
  channel.Send("HTTP/1.1 200 Connection Established\r\nConnection: close\r\n\r\ntunnelled");
  // Unlike the stream of a 101, the CONNECT stream completes at the end of the head, while the
  // connection lives on as the tunnel.
  ASSERT_TRUE(record.WaitForCompletion());
  EXPECT_EQ(record.error, 0);
  // The bytes behind the head went to the next handler and not into the response body.
  EXPECT_EQ(record.body, "");
  ASSERT_TRUE(next_signal.Wait([&] { return next.received == "tunnelled"; }));
  EXPECT_FALSE(zyl_http_connection_new_requests_allowed(channel.connection));
  // The answer's "Connection: close" would end an ordinary connection after the response; here it
  // must not end the tunnel.
  EXPECT_EQ(channel.shutdown_calls, 0);
  zyl_http_stream_release(stream);
}

// A response framed by neither Content-Length nor chunked coding runs until the peer closes.
TEST_F(H1ClientConnectionTest, AResponseBodyMayRunUntilThePeerCloses) {
  MemoryChannel channel;
  StreamRecord record(&channel.signal);
  const TestMessage get = Get();
  zyl_http_stream* stream = Start(channel, record, get);
  ASSERT_TRUE(channel.WaitForWritten(kH1GetHead));
  channel.Send("HTTP/1.1 200 OK\r\n\r\nall of ");
  // A second send shows that the body is not taken to end with the bytes that came along with the
  // head.
  channel.Send("this");
  ASSERT_TRUE(channel.signal.Wait([&] { return record.body == "all of this"; }));
  // All bytes are in, but without a length the connection cannot know this until the peer closes.
  EXPECT_EQ(record.completions, 0);
  channel.PeerCloses();
  ASSERT_TRUE(record.WaitForCompletion());
  // For such a body the close is its regular end, so the stream succeeds.
  EXPECT_EQ(record.error, 0);
  zyl_http_stream_release(stream);
}

// With manual windows the stream's window bounds what is decoded and the read buffer what the
// channel may send; updates reopen both.
TEST_F(H1ClientConnectionTest, ManualWindowsStopReadingUntilTheyAreUpdated) {
  MemoryChannelConfig config;
  config.manual_window_management = true;
  // The stream may take 10 body bytes at first, and at most 100 undecoded bytes may wait in the
  // connection.
  config.initial_window_size = 10;
  config.read_buffer_capacity = 100;
  MemoryChannel channel(config);
  StreamRecord record(&channel.signal);
  const TestMessage get = Get();
  zyl_http_stream* stream = Start(channel, record, get);
  ASSERT_TRUE(channel.WaitForWritten(kH1GetHead));
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 25\r\n\r\n";
  const std::string body = "0123456789abcdefghijklmno";
  // Offers 264 bytes: a head of 39, a body of 25 and 200 more. The head and 10 body bytes are
  // decoded and up to 100 are buffered, so at least 115 stay with the peer.
  channel.Send(head + body + std::string(200, 'x'));
  ASSERT_TRUE(channel.signal.Wait([&] { return record.body.size() == 10; }));
  // The read buffer holds at most its capacity: the rest stays with the peer.
  EXPECT_GT(channel.UnsentOnLoop(), 100u);
  EXPECT_EQ(record.body, "0123456789");

  // The first 10 bytes and these 15 make the 25 of Content-Length, just enough to finish the
  // response. The x bytes behind it must not reach the body.
  zyl_http_stream_update_window(stream, 15);
  ASSERT_TRUE(record.WaitForCompletion());
  EXPECT_EQ(record.body, body);
  zyl_http_stream_release(stream);
}

TEST_F(H1ClientConnectionTest, ReadBufferCapacityFollowsTheWindowAndTheFragmentSize) {
  struct Case {
    size_t initial_window;
    uint64_t configured;
    size_t expected;
  };
  const size_t fragment = g_zyl_channel_max_fragment_size;
  // The expected values in the table rest on this size: four fragments are 65536 bytes.
  ASSERT_EQ(fragment, 16384u);
  // With 0 configured the capacity follows the initial window between two bounds: 8 MiB is cut to
  // 1 MiB, and 10 bytes are raised to four fragments. A configured value is taken as it is, even
  // 1000, which lies below the lower bound.
  const Case cases[] = {
      {64 * 1024, 0, 64 * 1024}, {8 * 1024 * 1024, 0, 1024 * 1024}, {10, 0, 4 * fragment}, {10, 1000, 1000}};
  for (const Case& c : cases) {
    MemoryChannelConfig config;
    config.manual_window_management = true;
    config.initial_window_size = c.initial_window;
    config.read_buffer_capacity = c.configured;
    MemoryChannel channel(config);
    size_t window = 0;
    // Read before anything is sent, when the window open to the peer equals the whole read buffer.
    // The slot belongs to the loop thread, so it is read there.
    RunOnLoop(channel.loop(), [&] { window = zyl_channel_slot_downstream_read_window(channel.peer.slot); });
    EXPECT_EQ(window, c.expected) << c.initial_window << " " << c.configured;
  }
}

TEST_F(H1ClientConnectionTest, ChunkedRequestBodiesWithExtensionsAndATrailer) {
  MemoryChannel channel;
  StreamRecord record(&channel.signal);
  const TestMessage upload = TestMessage::Request("PUT", "/up", {{"Host", "peer"}, {"Transfer-Encoding", "chunked"}});
  const TestMessage plain = Get();
  // Before activation the stream takes no chunk.
  zyl_http_make_request_options options = record.RequestOptions(upload.get());
  // Made by hand, because Start() would activate it.
  zyl_http_stream* idle = zyl_http_connection_make_request(channel.connection, &options);
  TestChunk early("x");
  EXPECT_EQ(http_test::WriteTestChunk(idle, &early, &channel.signal), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_HTTP_STREAM_NOT_ACTIVATED);
  // Released without a wait: a stream that was never activated is not completed.
  zyl_http_stream_release(idle);

  zyl_http_stream* stream = Start(channel, record, upload);
  ASSERT_NE(stream, nullptr);
  TestChunk one("hello");
  TestChunk two("world!");
  TestChunk last("");
  std::string key = "ext";
  std::string value = "1";
  ASSERT_EQ(http_test::WriteTestChunk(stream, &one, &channel.signal, {{http_test::CursorOf(key), http_test::CursorOf(value)}}),
            0);
  // The stream is still open, so each chunk is queued behind the one before without waiting for
  // that to be written.
  ASSERT_EQ(http_test::WriteTestChunk(stream, &two, &channel.signal), 0);
  zyl_http_headers* trailer = zyl_http_headers_new(zyl_default_allocator());
  zyl_http_headers_add(trailer, zyl_byte_cursor_from_c_str("X-Sum"), zyl_byte_cursor_from_c_str("42"));
  // Given before the last chunk, since the trailer is written right after the chunk of size zero.
  // There is only one trailer per stream, so the second call is refused.
  ASSERT_EQ(zyl_http1_stream_add_chunked_trailer(stream, trailer), 0);
  EXPECT_EQ(zyl_http1_stream_add_chunked_trailer(stream, trailer), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_STATE);
  // An empty chunk ends the body, which is why the one after it is refused even though the stream
  // is still waiting for its answer.
  ASSERT_EQ(http_test::WriteTestChunk(stream, &last, &channel.signal), 0);
  TestChunk after("more");
  EXPECT_EQ(http_test::WriteTestChunk(stream, &after, &channel.signal), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_STATE);
  zyl_http_headers_release(trailer);

  ASSERT_TRUE(channel.WaitForWritten("X-Sum: 42\r\n\r\n"));
  // Each chunk is its size, any extensions, its data and a line end. The last one is the 0 line,
  // then the trailer and the blank line that ends the message.
  EXPECT_EQ(channel.Written(),
            "PUT /up HTTP/1.1\r\nHost: peer\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n6\r\nworld!\r\n0\r\n"
            "X-Sum: 42\r\n\r\n");
  EXPECT_TRUE(channel.signal.Wait([&] { return one.error == 0 && two.error == 0 && last.error == 0; }));
  channel.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(record.WaitForCompletion());

  // Chunks on a request without chunked coding are refused.
  StreamRecord other(&channel.signal);
  zyl_http_stream* fixed = Start(channel, other, plain);
  TestChunk refused("x");
  // Refused because the request never announced chunked coding, so the peer could not tell where
  // such bytes end.
  EXPECT_EQ(http_test::WriteTestChunk(fixed, &refused, &channel.signal), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_STATE);
  // That stream ends with the connection: close it while the stream's record lives.
  channel.PeerCloses();
  // No answer was sent for this stream; the peer's close is what completes it, while its record
  // still exists.
  ASSERT_TRUE(other.WaitForCompletion());
  zyl_http_stream_release(fixed);
  zyl_http_stream_release(stream);
}

// A body stream that has nothing yet for several passes: the connection waits and retries, warns
// once, and neither closes nor floods the log.
TEST_F(H1ClientConnectionTest, ASlowBodyStreamIsRetriedWithOneWarning) {
  struct SlowStream {
    zyl_input_stream base{};
    // Counts every read, including the one that delivers the data. Atomic because reads happen on
    // the loop thread and the case checks the count from its own.
    std::atomic<int> empty_reads{0};
    std::string data = "late!";
    bool done = false;
  };
  // Nothing in this table frees the stream, which lives on the case's stack.
  static const zyl_input_stream_vtable kSlowVtable = {
      nullptr,
      [](zyl_input_stream* stream, zyl_byte_buf* dest) {
        auto* self = static_cast<SlowStream*>(stream->impl);
        // Reads 1 to 4 succeed without adding a byte, and read 5 delivers all of "late!". Any read
        // after that adds nothing again.
        if (++self->empty_reads < 5 || self->done) return 0;
        self->done = true;
        return zyl_byte_buf_write(dest, reinterpret_cast<const uint8_t*>(self->data.data()), self->data.size()) ? 0 : -1;
      },
      [](zyl_input_stream* stream, zyl_stream_status* status) {
        // The end is reported only after the data has gone out. Reporting it during the empty
        // reads would end the body short of its Content-Length of 5.
        status->is_end_of_stream = static_cast<SlowStream*>(stream->impl)->done;
        status->is_valid = true;
        return 0;
      },
      nullptr,
      [](zyl_input_stream*) {},
      [](zyl_input_stream*) {},
  };
  SlowStream slow;
  slow.base.impl = &slow;
  slow.base.vtable = &kSlowVtable;
  CapturingLogger log(ZYL_LL_WARN);
  MemoryChannel channel;
  StreamRecord record(&channel.signal);
  TestMessage post = TestMessage::Request("POST", "/slow", {{"Host", "peer"}, {"Content-Length", "5"}});
  zyl_http_message_set_body_stream(post.get(), &slow.base);
  zyl_http_stream* stream = Start(channel, record, post);
  ASSERT_TRUE(channel.WaitForWritten("\r\n\r\nlate!"));
  EXPECT_GE(slow.empty_reads.load(), 5);
  // Four empty reads came before the data, yet only one warning may be logged.
  EXPECT_EQ(log.Count("sent no data, will try again next tick."), 1u);
  EXPECT_TRUE(zyl_http_connection_is_open(channel.connection));
  channel.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(record.WaitForCompletion());
  EXPECT_EQ(record.error, 0);
  // Takes the stack object out of the message before either of them goes out of scope.
  zyl_http_message_set_body_stream(post.get(), nullptr);
  zyl_http_stream_release(stream);
}

TEST_F(H1ClientConnectionTest, TheFirstByteTimeoutClosesASilentConnectionOnly) {
  {
    MemoryChannel channel;
    StreamRecord record(&channel.signal);
    const TestMessage get = Get();
    // The peer sends nothing at all, so the 50 ms run out. Stream and channel both report the
    // timeout.
    zyl_http_stream* stream = Start(channel, record, get, 50);
    ASSERT_TRUE(record.WaitForCompletion());
    EXPECT_EQ(record.error, ZYL_ERROR_HTTP_RESPONSE_FIRST_BYTE_TIMEOUT);
    ASSERT_TRUE(channel.WaitForShutdown());
    EXPECT_EQ(channel.shutdown_error, ZYL_ERROR_HTTP_RESPONSE_FIRST_BYTE_TIMEOUT);
    zyl_http_stream_release(stream);
  }
  {
    // The connection's value applies when the request sets none; an answer in time stops it.
    MemoryChannelConfig config;
    // Ten minutes, far longer than the case may take, so the timeout cannot fire by itself and the
    // case shows only that a timely answer succeeds and leaves the connection open.
    config.response_first_byte_timeout_ms = 600000;
    MemoryChannel channel(config);
    StreamRecord record(&channel.signal);
    const TestMessage get = Get();
    zyl_http_stream* stream = Start(channel, record, get);
    ASSERT_TRUE(channel.WaitForWritten(kH1GetHead));
    channel.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(record.WaitForCompletion());
    EXPECT_EQ(record.error, 0);
    EXPECT_TRUE(zyl_http_connection_is_open(channel.connection));
    zyl_http_stream_release(stream);
  }
}

// The log line of a new request shows its path without the query, and no secret header value.
TEST_F(H1ClientConnectionTest, LogLinesLeaveOutQueriesAndSecrets) {
  CapturingLogger log(ZYL_LL_TRACE);
  MemoryChannel channel;
  StreamRecord record(&channel.signal);
  const TestMessage get = Get("/a?X-Signature=abcdef", {{"Host", "peer"}});
  zyl_http_stream* stream = Start(channel, record, get);
  // The request itself must carry the full query; only the log leaves it out.
  ASSERT_TRUE(channel.WaitForWritten("/a?X-Signature=abcdef"));
  channel.Send("HTTP/1.1 200 OK\r\nSet-Cookie: session=topsecret\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(record.WaitForCompletion());
  EXPECT_EQ(log.Count("Created client request on connection="), 1u);
  EXPECT_EQ(log.Count("GET /a HTTP/1.1"), 1u);
  // Checked at trace level, the most detailed one, so a line at another level would be caught as
  // well.
  EXPECT_EQ(log.Count("abcdef"), 0u);
  EXPECT_EQ(log.Count("topsecret"), 0u);
  // The value is replaced by its length: "session=topsecret" has 8 + 9 = 17 bytes.
  EXPECT_EQ(log.Count("Incoming header: Set-Cookie: <17 bytes>"), 1u);
  zyl_http_stream_release(stream);
}

TEST_F(H1ClientConnectionTest, StatusIsAvailableOnceTheStatusLineArrived) {
  MemoryChannel channel;
  StreamRecord record(&channel.signal);
  const TestMessage get = Get();
  zyl_http_stream* stream = Start(channel, record, get);
  int status = 0;
  // Asked before the peer has sent anything, so the answer cannot have arrived yet. The status is
  // not available, which differs from a status of 0.
  EXPECT_EQ(zyl_http_stream_get_incoming_response_status(stream, &status), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_HTTP_DATA_NOT_AVAILABLE);
  channel.Send("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(record.WaitForCompletion());
  // The status can still be read after completion, for as long as the case holds the stream.
  ASSERT_EQ(zyl_http_stream_get_incoming_response_status(stream, &status), 0);
  EXPECT_EQ(status, 503);
  zyl_http_stream_release(stream);
}

// The statistics record names the stream being read and is reset to zero.
TEST_F(H1ClientConnectionTest, StatisticsNameTheCurrentStreams) {
  // Laid over the connection's own record through a cast below, so the order and the types of the
  // fields must match that record exactly.
  struct H1Statistics {
    uint32_t category;
    uint64_t pending_outgoing_stream_ms;
    uint64_t pending_incoming_stream_ms;
    uint32_t current_outgoing_stream_id;
    uint32_t current_incoming_stream_id;
  };
  MemoryChannel channel;
  StreamRecord record(&channel.signal);
  const TestMessage get = Get();
  zyl_http_stream* stream = Start(channel, record, get);
  // The request has to be written first, so that the connection is already waiting for the answer
  // to stream 1.
  ASSERT_TRUE(channel.WaitForWritten(kH1GetHead));
  H1Statistics gathered = {};
  H1Statistics reset = {};
  RunOnLoop(channel.loop(), [&] {
    zyl_channel_handler* handler = &channel.connection->channel_handler;
    zyl_array_list list;
    zyl_array_list_init_dynamic(&list, zyl_default_allocator(), 1, sizeof(void*));
    // Appends the address of a record the connection owns, not a copy, which is why `item` can be
    // read again after the reset.
    handler->vtable->gather_statistics(handler, &list);
    void* item = nullptr;
    ASSERT_EQ(zyl_array_list_length(&list), 1u);
    zyl_array_list_get_at(&list, &item, 0);
    // Copied before the reset, because the reset clears the same memory.
    gathered = *static_cast<H1Statistics*>(item);
    handler->vtable->reset_statistics(handler);
    reset = *static_cast<H1Statistics*>(item);
    zyl_array_list_clean_up(&list);
  });
  EXPECT_EQ(gathered.category, 512u);
  EXPECT_EQ(gathered.current_incoming_stream_id, 1u);
  EXPECT_EQ(reset.current_incoming_stream_id, 0u);
  EXPECT_EQ(reset.pending_incoming_stream_ms, 0u);
  channel.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(record.WaitForCompletion());
  zyl_http_stream_release(stream);
}

}  // namespace
