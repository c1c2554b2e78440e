#include <zyl/common/error.h>
#include <zyl/http/connection.h>
#include <zyl/http/http.h>
#include <zyl/http/stream.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "h1_server_support.h"
#include "h1_test_support.h"

// Our HTTP/1.1 server connection: over the in-memory channel for the order of answers and the
// refusals, and on a runtime listener driven by curl.

namespace {

using http_test::EchoService;
using http_test::HttpLibraryTest;
using http_test::MemoryChannel;
using http_test::MemoryChannelConfig;
using http_test::RunOnLoop;
using http_test::RuntimeListenerServer;
using http_test::StreamRecord;

class H1ServerConnectionTest : public HttpLibraryTest {
 protected:
  MemoryChannelConfig ServerConfig(EchoService* service) {
    MemoryChannelConfig config;
    config.is_server = true;
    config.on_incoming_request = EchoService::OnIncomingRequest;
    config.server_user_data = service;
    return config;
  }
};

// Answers leave in request order whatever order the service sends them in; a chunked request
// body arrives decoded; HEAD gets no body.
TEST_F(H1ServerConnectionTest, AnswersGoOutInRequestOrder) {
  io_test::Signal service_signal;
  EchoService service(&service_signal);
  service.hold_responses = true;
  MemoryChannel channel(ServerConfig(&service));
  channel.Send(
      "GET /one HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /two HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n2;ext=1\r\ncd\r\n0\r\n\r\n"
      "HEAD /three HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(service_signal.Wait([&] { return service.exchanges.size() == 3; }));
  ASSERT_TRUE(io_test::PollUntil([&] { return service.RequestsDone() == 3; }));
  EXPECT_EQ(zyl_http_stream_get_id(service.exchanges[0]->stream), 2u);
  EXPECT_EQ(zyl_http_stream_get_id(service.exchanges[1]->stream), 4u);

  ASSERT_EQ(service.Respond(service.exchanges[2].get()), 0);
  ASSERT_EQ(service.Respond(service.exchanges[1].get()), 0);
  EXPECT_EQ(service.Respond(service.exchanges[1].get()), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_STATE);
  // Nothing may go out before the first request's answer.
  RunOnLoop(channel.loop(), [] {});
  EXPECT_EQ(channel.Written(), "");
  ASSERT_EQ(service.Respond(service.exchanges[0].get()), 0);
  const std::string expected =
      "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nGET /one "
      "HTTP/1.1 200 OK\r\nContent-Length: 14\r\n\r\nPOST /two abcd"
      "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n";
  ASSERT_TRUE(channel.WaitForWritten(expected)) << channel.Written();
  EXPECT_EQ(channel.Written(), expected);
  for (const auto& exchange : service.exchanges) {
    EXPECT_TRUE(exchange->record.WaitForCompletion());
    EXPECT_EQ(exchange->record.error, 0);
  }
  EXPECT_TRUE(zyl_http_connection_is_open(channel.connection));
}

TEST_F(H1ServerConnectionTest, AnAnswerWithConnectionCloseEndsTheConnection) {
  io_test::Signal service_signal;
  EchoService service(&service_signal);
  MemoryChannel channel(ServerConfig(&service));
  channel.Send("GET /close HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(channel.WaitForShutdown());
  EXPECT_EQ(channel.shutdown_error, 0);
  EXPECT_EQ(channel.Written(), "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\nGET /close ");
}

// An answer with "Connection: close" sent from another thread while the loop is still reading its
// request. The loop learns of the close only through the stream's task; the responder reports
// back through a relaxed flag alone, so ThreadSanitizer sees any field the two threads share
// outside the connection's own locking.
TEST_F(H1ServerConnectionTest, AClosingAnswerFromAnotherThreadWhileTheRequestIsRead) {
  struct Responder {
    explicit Responder(EchoService* service_in) : service(service_in) {}
    EchoService* service;
    std::thread thread;
    std::atomic<bool> sent{false};
    int result = -1;
    ~Responder() {
      if (thread.joinable()) thread.join();
    }
  };
  io_test::Signal service_signal;
  EchoService service(&service_signal);
  service.hold_responses = true;
  Responder responder(&service);
  MemoryChannelConfig config = ServerConfig(&service);
  config.server_user_data = &responder;
  config.on_incoming_request = [](zyl_http_connection* connection,
                                  void* user_data) -> zyl_http_stream* {
    auto* self = static_cast<Responder*>(user_data);
    zyl_http_stream* stream = EchoService::OnIncomingRequest(connection, self->service);
    if (stream == nullptr) return nullptr;
    EchoService::Exchange* exchange = nullptr;
    {
      std::lock_guard<std::mutex> lock(self->service->signal->mutex());
      exchange = self->service->exchanges.back().get();
    }
    exchange->record.on_header = [self, exchange](zyl_http_stream*, const std::string& name) {
      if (name != "Host") return 0;
      self->thread = std::thread([self, exchange] {
        self->result = self->service->Respond(exchange);
        self->sent.store(true, std::memory_order_relaxed);
      });
      return io_test::PollUntil([self] { return self->sent.load(std::memory_order_relaxed); })
                 ? 0
                 : ZYL_ERROR_INVALID_STATE;
    };
    return stream;
  };
  MemoryChannel channel(config);
  channel.Send("GET /close HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(channel.WaitForShutdown());
  EXPECT_EQ(channel.shutdown_error, 0);
  EXPECT_EQ(channel.Written(),
            "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\nGET /close ");
  responder.thread.join();
  EXPECT_EQ(responder.result, 0);
}

TEST_F(H1ServerConnectionTest, RequestStreamsComeOnlyFromTheIncomingRequestCallback) {
  io_test::Signal service_signal;
  EchoService service(&service_signal);
  MemoryChannel channel(ServerConfig(&service));
  StreamRecord outside(&channel.signal);
  zyl_http_request_handler_options options = outside.HandlerOptions(channel.connection);
  EXPECT_EQ(zyl_http_stream_new_server_request_handler(&options), nullptr);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_STATE);

  // A callback that makes no stream refuses the request, which closes the connection.
  MemoryChannelConfig refusing = ServerConfig(&service);
  refusing.on_incoming_request = [](zyl_http_connection*, void*) -> zyl_http_stream* {
    zyl_raise_error(ZYL_ERROR_HTTP_SERVER_CLOSED);
    return nullptr;
  };
  MemoryChannel refused(refusing);
  refused.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(refused.WaitForShutdown());
  EXPECT_EQ(refused.shutdown_error, ZYL_ERROR_HTTP_SERVER_CLOSED);
  EXPECT_EQ(refused.Written(), "");
}

// curl, not our client, talks to our server over loopback.
std::string RunCurlAgainstOurServer(const std::string& arguments) {
  const std::string command = "/usr/bin/curl -sS --http1.1 --max-time 20 -w ' [%{http_code} %{num_connects}]\\n' " +
                              arguments + " 2>&1";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  char buffer[4096];
  size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, read);
  const int status = ::pclose(pipe);
  if (status != 0) output += " (exit " + std::to_string(status) + ")";
  return output;
}

using H1CurlDrivesOurServer = HttpLibraryTest;

TEST_F(H1CurlDrivesOurServer, KeepAliveChunkedBodiesAndConnectionClose) {
  RuntimeListenerServer server;
  // Three requests on one connection: only the first one connects.
  EXPECT_EQ(RunCurlAgainstOurServer(server.Url("/a") + " " + server.Url("/b?x=1") + " " + server.Url("/c")),
            "GET /a  [200 1]\nGET /b?x=1  [200 0]\nGET /c  [200 0]\n");
  EXPECT_EQ(server.accepted(), 1);

  // A chunked request body (curl sends chunks when told so, with no "Expect" wait).
  EXPECT_EQ(RunCurlAgainstOurServer("-H 'Transfer-Encoding: chunked' -H 'Expect:' --data-binary 'hello chunks' " + server.Url("/up")),
            "POST /up hello chunks [200 1]\n");

  // "Connection: close" from our side makes curl connect again for the next request.
  EXPECT_EQ(RunCurlAgainstOurServer(server.Url("/close") + " " + server.Url("/after")),
            "GET /close  [200 1]\nGET /after  [200 1]\n");
  EXPECT_EQ(server.accepted(), 4);
}

}  // namespace
