/*
 * Runs the client end to end over loopback sockets and compares what the client's callbacks
 * recorded with what the server received. A test scripts the server's answers first, then
 * connects, makes a stream, activates it and waits for its record to complete before reading the
 * record and releasing the stream. Callbacks and test threads meet through a signal, so results
 * are read after a wait on it. Covered are ordinary exchanges, pipelining, malformed and cut-off
 * answers, a protocol switch, and requests from several threads at once.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/http/connection.h>
#include <zyl/http/http.h>
#include <zyl/http/stream.h>
#include <zyl/io/tls_channel_handler.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "crt/zyl-c-io/tls_channel_test_support.h"
#include "h1_test_support.h"
#include "support/http_test_server.h"
#include "support/raw_http_test_server.h"
#include "support/test_certificates.h"

// Our HTTP/1.1 client against servers that are not ours: an HTTP library's server, plain and over
// TLS, and a socket-level server for what a sound server never sends.

namespace {

using http_test::HttpLibraryTest;
using http_test::LoopbackClient;
using http_test::StreamRecord;
using http_test::TestChunk;
using http_test::TestMessage;
using quarlo::testing::HttpTestServer;
using quarlo::testing::RawAction;
using quarlo::testing::RawHttpTestServer;
using quarlo::testing::ScriptedResponse;

using H1LoopbackTest = HttpLibraryTest;

// The letters step by 7 modulo 26, giving "ahovc" and so on, and repeat only every 26 bytes. As 26
// divides no power of two, a lost or doubled block of such a size shifts the text and shows in a
// comparison.
std::string H1LoopbackPattern(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7) % 26);
  return text;
}

TEST_F(H1LoopbackTest, ExchangesWithAnHttpLibraryServerPlainAndOverTls) {
  const quarlo::testing::TestCertificates certificates = quarlo::testing::MakeTestCertificates();
  for (const bool use_tls : {false, true}) {
    SCOPED_TRACE(use_tls ? "TLS" : "plain");
    // The server ends the connection after its fifth answer, so a patient one never holds up its
    // own stop, and a slow pause between two requests cannot end the connection early.
    constexpr int idle = HttpTestServer::kPatientIdleSeconds;
    // The server is declared before the client, so at the end of each pass the client is destroyed
    // first.
    std::unique_ptr<HttpTestServer> server =
        use_tls ? std::make_unique<HttpTestServer>(certificates.serverCertificatePem,
                                                   certificates.serverPrivateKeyPem, idle)
                : std::make_unique<HttpTestServer>(idle);
    const std::string large = H1LoopbackPattern(1024 * 1024);
    // The answers are handed out in the order they are queued, so this list must match the order
    // of the five requests below.
    server->Enqueue({200, {{"X-Step", "get"}}, "hello"});
    server->Enqueue({201, {}, "posted"});
    server->Enqueue({200, {}, "chunks taken"});
    server->Enqueue({200, {}, large});
    server->Enqueue({200, {}, "big upload taken"});

    io_test::ContextPtr ctx = io_test::NewClientContext(certificates.authorityCertificatePem);
    // The TLS options are referred to by pointer from the connection options, so they are declared
    // ahead of the client and outlive it. The plain pass builds them too but leaves the pointer
    // null.
    io_test::ConnectionOptions tls(ctx.get());
    LoopbackClient client;
    zyl_http_client_connection_options options = client.Options(static_cast<uint16_t>(server->port()));
    options.tls_options = use_tls ? &tls.options : nullptr;
    zyl_http_connection* connection = client.Connect(options);
    ASSERT_NE(connection, nullptr);

    StreamRecord get(&client.signal);
    http_test::RunRequest(connection, get, TestMessage::Request("GET", "/get?q=1", {{"Host", "localhost"}}));
    EXPECT_EQ(get.error, 0);
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.body, "hello");
    EXPECT_EQ(get.Header("X-Step"), "get");

    StreamRecord post(&client.signal);
    http_test::RunRequest(connection, post,
                          TestMessage::Request("POST", "/post", {{"Host", "localhost"}, {"Content-Length", "7"}}, "payload"));
    EXPECT_EQ(post.status, 201);
    EXPECT_EQ(post.body, "posted");

    StreamRecord upload(&client.signal);
    const TestMessage chunked =
        TestMessage::Request("PUT", "/chunks", {{"Host", "localhost"}, {"Transfer-Encoding", "chunked"}});
    // This request is driven by hand because its chunks are written to a stream that is already
    // active, between activation and completion.
    zyl_http_make_request_options upload_options = upload.RequestOptions(chunked.get());
    zyl_http_stream* stream = zyl_http_connection_make_request(connection, &upload_options);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(zyl_http_stream_activate(stream), 0);
    TestChunk first("hello ");
    TestChunk second("world");
    // The empty chunk ends the body. The first two join up as "hello world" on the server, which
    // is checked in requests[2].
    TestChunk last("");
    // The chunk objects are locals of the loop body, and the wait for completion below comes
    // before they go out of scope.
    for (TestChunk* chunk : {&first, &second, &last}) {
      ASSERT_EQ(http_test::WriteTestChunk(stream, chunk, &client.signal), 0);
    }
    ASSERT_TRUE(upload.WaitForCompletion());
    EXPECT_EQ(upload.error, 0);
    EXPECT_EQ(upload.body, "chunks taken");
    // Making the request gave the test its own reference to the stream, and it is returned only
    // once the completion has been seen.
    zyl_http_stream_release(stream);

    StreamRecord download(&client.signal);
    http_test::RunRequest(connection, download, TestMessage::Request("GET", "/large", {{"Host", "localhost"}}));
    EXPECT_EQ(download.body.size(), large.size());
    // The texts are compared inside EXPECT_TRUE so that a mismatch does not print a megabyte
    // twice. The size check above gives a short clue in that case.
    EXPECT_TRUE(download.body == large);

    StreamRecord big_upload(&client.signal);
    http_test::RunRequest(
        connection, big_upload,
        TestMessage::Request("POST", "/large", {{"Host", "localhost"}, {"Content-Length", std::to_string(large.size())}},
                             large));
    EXPECT_EQ(big_upload.body, "big upload taken");

    // The server ends a connection after five requests with "Connection: close", which ends ours.
    EXPECT_EQ(big_upload.Header("Connection"), "close");
    // The shutdown is reported through a callback, separately from the completion of the last
    // stream, so it needs its own wait before the error can be read.
    ASSERT_TRUE(client.signal.Wait([&] { return client.shutdown_calls == 1; }));
    // A close announced by the server after a complete answer is an orderly end and not an error.
    EXPECT_EQ(client.shutdown_error, 0);
    client.ReleaseConnection();

    const std::vector<quarlo::testing::RecordedRequest> requests = server->Requests();
    // Exactly five requests arrived, so none was repeated or lost. The indexes below follow the
    // order of sending: get, post, chunks, download and big upload.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].target, "/get?q=1");
    EXPECT_EQ(requests[1].body, "payload");
    EXPECT_EQ(requests[2].body, "hello world");
    EXPECT_TRUE(requests[4].body == large);
    client.ShutDown();
    // The counts are checked after the shut-down, so a second set-up or shutdown callback arriving
    // late would be noticed.
    EXPECT_EQ(client.setup_calls, 1);
    EXPECT_EQ(client.shutdown_calls, 1);
  }
}

// The library server drops requests that arrive behind the one it is reading, so pipelining is
// shown against the socket-level server, which reads them in turn from the same bytes.
TEST_F(H1LoopbackTest, PipelinedRequestsAreAnsweredInOrder) {
  RawHttpTestServer server;
  // Each answer has a different body, so an answer matched to the wrong stream shows as, say, "r2"
  // where "r1" belongs.
  for (const char* body : {"r1", "r2", "r3"}) server.Enqueue(RawAction::Reply(quarlo::testing::RawResponse(200, {}, body)));
  LoopbackClient client;
  zyl_http_connection* connection = client.Connect(client.Options(static_cast<uint16_t>(server.port())));
  ASSERT_NE(connection, nullptr);
  std::vector<std::unique_ptr<StreamRecord>> records;
  std::vector<zyl_http_stream*> streams;
  // One request message serves all three streams, so it is declared outside the loop and outlives
  // them.
  const TestMessage pipelined = TestMessage::Request("GET", "/p", {{"Host", "localhost"}});
  // All three streams are activated before any is waited for. Waiting inside this loop would turn
  // the test into plain keep-alive use.
  for (int i = 0; i < 3; ++i) {
    records.push_back(std::make_unique<StreamRecord>(&client.signal));
    zyl_http_make_request_options request_options = records.back()->RequestOptions(pipelined.get());
    streams.push_back(zyl_http_connection_make_request(connection, &request_options));
    ASSERT_NE(streams.back(), nullptr);
    ASSERT_EQ(zyl_http_stream_activate(streams.back()), 0);
  }
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(records[i]->WaitForCompletion());
    EXPECT_EQ(records[i]->error, 0);
    EXPECT_EQ(records[i]->body, "r" + std::to_string(i + 1));
    zyl_http_stream_release(streams[i]);
  }
  // None of the answers asks for a close, so the connection must still be usable after the last
  // one.
  EXPECT_TRUE(zyl_http_connection_is_open(connection));
  EXPECT_EQ(server.Requests().size(), 3u);
}

TEST_F(H1LoopbackTest, WhatASoundServerNeverSendsGivesClearOutcomes) {
  // One row is one server action with the request that provokes it and the outcome the stream must
  // report. The extra headers also act as a switch: only a row that has them gets its header
  // blocks checked.
  struct Case {
    const char* name;
    RawAction action;
    http_test::HeaderPairs extra_headers;
    std::string body;
    uint64_t first_byte_timeout_ms;
    int expected_error;
    const char* expected_body;  // null: not checked (a reset may drop what was in flight)
  };
  // How the body is framed decides what a close means. With Content-Length 10 and only "abc"
  // received, it is an error, though the 3 bytes are still delivered. With neither a length nor
  // chunked coding, the close is the proper end of the body and the error is 0. The two time-out
  // rows differ in the same spirit: 100 ms must run out on a silent server, while 600000 ms must
  // not disturb a prompt answer.
  const std::vector<Case> cases = {
      {"early close", RawAction::CloseAfter("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"), {}, "", 0,
       ZYL_IO_SOCKET_CLOSED, "abc"},
      {"reset", RawAction::ResetAfter("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"), {}, "", 0,
       ZYL_IO_SOCKET_CLOSED, nullptr},
      {"body until the close", RawAction::CloseAfter("HTTP/1.1 200 OK\r\n\r\nuntil the close"), {}, "", 0, 0,
       "until the close"},
      {"header line without a colon", RawAction::Reply("HTTP/1.1 200 OK\r\nno colon here\r\n\r\n"), {}, "", 0,
       ZYL_ERROR_HTTP_PROTOCOL_ERROR, ""},
      {"bad chunk size", RawAction::Reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"), {}, "", 0,
       ZYL_ERROR_HTTP_PROTOCOL_ERROR, ""},
      {"stall past the first-byte time-out", RawAction::StallAfter(""), {}, "", 100,
       ZYL_ERROR_HTTP_RESPONSE_FIRST_BYTE_TIMEOUT, ""},
      {"an answer within the first-byte time-out", RawAction::Reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"),
       {}, "", 600000, 0, "ok"},
      {"100 Continue first", RawAction::Reply("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone"),
       {{"Expect", "100-continue"}, {"Content-Length", "4"}}, "data", 0, 0, "done"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server and client, because a connection that was closed or broken by
    // one case cannot carry the next.
    RawHttpTestServer server;
    server.Enqueue(c.action);
    LoopbackClient client;
    zyl_http_connection* connection = client.Connect(client.Options(static_cast<uint16_t>(server.port())));
    ASSERT_NE(connection, nullptr);
    http_test::HeaderPairs headers = {{"Host", "localhost"}};
    headers.insert(headers.end(), c.extra_headers.begin(), c.extra_headers.end());
    // The method follows from the body: an empty one makes a GET, and "data" makes a POST whose 4
    // bytes match the Content-Length in the extra headers.
    const TestMessage request = TestMessage::Request(c.body.empty() ? "GET" : "POST", "/", headers, c.body);
    StreamRecord record(&client.signal);
    zyl_http_make_request_options options = record.RequestOptions(request.get());
    options.response_first_byte_timeout_ms = c.first_byte_timeout_ms;
    zyl_http_stream* stream = zyl_http_connection_make_request(connection, &options);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(zyl_http_stream_activate(stream), 0);
    ASSERT_TRUE(record.WaitForCompletion());
    EXPECT_EQ(record.error, c.expected_error) << zyl_error_name(record.error);
    if (c.expected_body != nullptr) {
      EXPECT_EQ(record.body, c.expected_body);
    }
    // The scripted reply holds only the 200 answer, so the informational block comes from the
    // server's own response to the Expect header. It must be reported before the main block and
    // must not complete the stream.
    if (!c.extra_headers.empty()) {
      EXPECT_EQ(record.blocks_done,
                (std::vector<int>{ZYL_HTTP_HEADER_BLOCK_INFORMATIONAL, ZYL_HTTP_HEADER_BLOCK_MAIN}));
    }
    zyl_http_stream_release(stream);
  }
}

TEST_F(H1LoopbackTest, ASwitchAnswerHandsTheConnectionOver) {
  RawHttpTestServer server;
  // The server sends the 101 head and then keeps the connection open without another byte, so
  // nothing on its side can end the stream.
  server.Enqueue(RawAction::StallAfter("HTTP/1.1 101 Switching Protocols\r\nUpgrade: chat\r\nConnection: Upgrade\r\n\r\n"));
  LoopbackClient client;
  zyl_http_connection* connection = client.Connect(client.Options(static_cast<uint16_t>(server.port())));
  ASSERT_NE(connection, nullptr);
  StreamRecord record(&client.signal);
  const TestMessage upgrade =
      TestMessage::Request("GET", "/chat", {{"Host", "localhost"}, {"Upgrade", "chat"}, {"Connection", "Upgrade"}});
  zyl_http_make_request_options options = record.RequestOptions(upgrade.get());
  zyl_http_stream* stream = zyl_http_connection_make_request(connection, &options);
  ASSERT_EQ(zyl_http_stream_activate(stream), 0);
  // The wait is for the header block and not for completion, because a 101 answer leaves the
  // stream running.
  ASSERT_TRUE(client.signal.Wait([&] { return !record.blocks_done.empty(); }));
  EXPECT_EQ(record.status, 101);
  EXPECT_EQ(record.blocks_done, std::vector<int>{ZYL_HTTP_HEADER_BLOCK_INFORMATIONAL});
  // After the switch the bytes on the connection are no longer HTTP/1.1, so further requests have
  // to be turned away.
  EXPECT_FALSE(zyl_http_connection_new_requests_allowed(connection));
  EXPECT_EQ(record.completions, 0);
  // Closing from our side is what finally completes the stream, and it is reported as a closed
  // connection rather than as success.
  zyl_http_connection_close(connection);
  ASSERT_TRUE(record.WaitForCompletion());
  EXPECT_EQ(record.error, ZYL_ERROR_HTTP_CONNECTION_CLOSED);
  zyl_http_stream_release(stream);
}

// Requests made and activated on several user threads at once share one connection.
TEST_F(H1LoopbackTest, RequestsFromManyThreadsShareOneConnection) {
  RawHttpTestServer server;  // keeps a connection for any number of requests; answers 200 "ok"
  for (int i = 0; i < 24; ++i) server.Enqueue(RawAction::Reply(quarlo::testing::RawResponse(200, {}, "ok")));
  LoopbackClient client;
  zyl_http_connection* connection = client.Connect(client.Options(static_cast<uint16_t>(server.port())));
  ASSERT_NE(connection, nullptr);
  constexpr int kThreads = 4;
  constexpr int kRequestsPerThread = 6;  // 24 answers are scripted
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so the counters need no lock. They are read after the
  // joins.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it while the threads run.
    // The rest is captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      // Each thread waits on a signal of its own, so it is woken only for its own records.
      io_test::Signal signal;
      const TestMessage get = TestMessage::Request("GET", "/t" + std::to_string(t), {{"Host", "localhost"}});
      std::vector<std::unique_ptr<StreamRecord>> records;
      std::vector<zyl_http_stream*> streams;
      for (int i = 0; i < kRequestsPerThread; ++i) {
        records.push_back(std::make_unique<StreamRecord>(&signal));
        zyl_http_make_request_options options = records.back()->RequestOptions(get.get());
        zyl_http_stream* stream = zyl_http_connection_make_request(connection, &options);
        // A failed request is counted and its record is removed again, which keeps records[i]
        // paired with streams[i] in the loop below.
        if (stream == nullptr || zyl_http_stream_activate(stream) != 0) {
          ++failures[t];
          zyl_http_stream_release(stream);
          records.pop_back();
          continue;
        }
        streams.push_back(stream);
      }
      for (size_t i = 0; i < streams.size(); ++i) {
        // The order of the tests matters: the error and the body are looked at only once the wait
        // has succeeded.
        if (!records[i]->WaitForCompletion() || records[i]->error != 0 || records[i]->body != "ok") ++failures[t];
        zyl_http_stream_release(streams[i]);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  // The server must have seen all 4 * 6 = 24 requests, which also uses up the scripted answers
  // exactly.
  EXPECT_EQ(server.Requests().size(), static_cast<size_t>(kThreads * kRequestsPerThread));
}

}  // namespace
