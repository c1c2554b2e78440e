// The HTTP/2 client against Debian's nghttpd on loopback: over TLS with ALPN and in cleartext with
// prior knowledge.

#include <zyl/http/connection.h>
#include <zyl/http/stream.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "crt/zyl-c-http/h1_test_support.h"
#include "crt/zyl-c-http/h2_nghttpd_peer.h"
#include "crt/zyl-c-io/tls_channel_test_support.h"
#include "crt/zyl-c-io/tls_test_support.h"

namespace {

using http_test::H2PeerPattern;
using http_test::LoopbackClient;
using http_test::NghttpdPeer;
using http_test::StreamRecord;
using http_test::TestMessage;

class H2NghttpdTest : public http_test::HttpLibraryTest {};

TEST_F(H2NghttpdTest, ExchangesOverTlsWithAlpnAndInCleartextWithPriorKnowledge) {
  // Checked before the fork, where a missing binary would only show as a peer that is not running.
  ASSERT_EQ(::access("/usr/sbin/nghttpd", X_OK), 0) << "nghttpd is missing: scripts/install-deps";
  for (const bool use_tls : {true, false}) {
    SCOPED_TRACE(use_tls ? "TLS" : "prior knowledge");
    NghttpdPeer peer(use_tls);
    ASSERT_TRUE(peer.running());
    io_test::ContextPtr ctx = io_test::NewClientContext(io_test::TestPki::Get().ca.certificate_pem, true, "h2");
    io_test::ConnectionOptions tls(ctx.get());
    LoopbackClient client;
    zyl_http_client_connection_options options = client.Options(peer.port);
    options.tls_options = use_tls ? &tls.options : nullptr;
    // Cleartext has no ALPN to select the protocol, so the client must be told to speak HTTP/2 at
    // once. Exactly one of TLS options and prior knowledge is set in each round.
    options.http2_prior_knowledge = !use_tls;
    zyl_http_connection* connection = client.Connect(options);
    ASSERT_NE(connection, nullptr);
    ASSERT_EQ(zyl_http_connection_get_version(connection), ZYL_HTTP_VERSION_2);

    StreamRecord get(&client.signal);
    http_test::RunRequest(connection, get, TestMessage::Request("GET", "/index.html", {{"Host", "localhost"}}));
    EXPECT_EQ(get.error, 0);
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.body, "hello h2");

    // Larger than the initial window of 65535: the peer's WINDOW_UPDATEs carry the rest.
    const std::string upload = H2PeerPattern(200 * 1000);
    StreamRecord post(&client.signal);
    http_test::RunRequest(connection, post,
                          TestMessage::Request("POST", "/index.html",
                                               {{"Host", "localhost"}, {"Content-Length", std::to_string(upload.size())}},
                                               upload));
    EXPECT_EQ(post.error, 0);
    EXPECT_EQ(post.status, 200);
    // The peer runs with --echo-upload, so equality checks the body in both directions. 200000
    // bytes are a little over three initial windows.
    EXPECT_EQ(post.body, upload);

    // Many streams at once on the one connection.
    constexpr int kStreams = 24;
    // Held by pointer so that each record keeps its address while the vector grows, as its stream
    // is already running by then.
    std::vector<std::unique_ptr<StreamRecord>> records;
    std::vector<zyl_http_stream*> streams;
    const TestMessage many = TestMessage::Request("GET", "/index.html", {{"Host", "localhost"}});
    for (int i = 0; i < kStreams; ++i) {
      records.push_back(std::make_unique<StreamRecord>(&client.signal));
      zyl_http_make_request_options request = records.back()->RequestOptions(many.get());
      streams.push_back(zyl_http_connection_make_request(connection, &request));
      ASSERT_NE(streams.back(), nullptr);
      ASSERT_EQ(zyl_http_stream_activate(streams.back()), 0);
    }
    // Streams may finish in any order; waiting in starting order is enough because each record
    // keeps its own result. The id is read before the stream is released, and it is odd because
    // the client opened the stream.
    for (int i = 0; i < kStreams; ++i) {
      ASSERT_TRUE(records[i]->WaitForCompletion());
      EXPECT_EQ(records[i]->error, 0);
      EXPECT_EQ(records[i]->body, "hello h2");
      EXPECT_EQ(zyl_http_stream_get_id(streams[i]) % 2, 1u);
      zyl_http_stream_release(streams[i]);
    }

    // A large download with automatic windows.
    StreamRecord big(&client.signal);
    http_test::RunRequest(connection, big, TestMessage::Request("GET", "/big.bin", {{"Host", "localhost"}}));
    EXPECT_EQ(big.error, 0);
    EXPECT_EQ(big.body.size(), 2u * 1024 * 1024);
    // A plain comparison keeps two megabytes of text out of the failure message.
    EXPECT_TRUE(big.body == H2PeerPattern(2 * 1024 * 1024));
    client.ShutDown();
    // The records go only after the shutdown, so no late callback can find its record freed.
    records.clear();
  }
}

// Keeps a fixed number of requests in flight, each completion starting the next one on the loop
// thread; every fourth request uploads a body of its own.
class H2Pipeline {
 public:
  H2Pipeline(zyl_http_connection* connection, int total) : connection_(connection), total_(total) {}
  // Request messages are kept until here, not released on completion. The owner must have seen
  // WaitForAll succeed first, since the streams hold this object as their user data.
  ~H2Pipeline() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (zyl_http_message* message : messages_) zyl_http_message_release(message);
  }
  H2Pipeline(const H2Pipeline&) = delete;
  H2Pipeline& operator=(const H2Pipeline&) = delete;

  // The first completions can call Start on the loop thread while this loop is still running,
  // which is why a request number is claimed under the mutex.
  void Run(int in_flight) {
    for (int i = 0; i < in_flight; ++i) Start();
  }
  // Returns false if 60 seconds pass first. Failed requests count as completed too, so success
  // here says nothing about errors; failed() does.
  bool WaitForAll() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return completed_ == total_; });
  }
  int failed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
  }
  // Larger than the initial window of 65535, so each upload depends on a WINDOW_UPDATE from the
  // peer.
  static constexpr size_t kUpload = 100 * 1000;

 private:
  void Start() {
    zyl_http_message* request = zyl_http_message_new_request(zyl_default_allocator());
    int index = 0;
    {
      // The quota check, the claim of an index and the storing of the message form one step. The
      // lock ends before the request is made, because a completion takes the same non-recursive
      // mutex.
      std::lock_guard<std::mutex> lock(mutex_);
      // Completions call Start even when no requests are left, so the last ones end here and give
      // back the unused message.
      if (started_ == total_) {
        zyl_http_message_release(request);
        return;
      }
      index = started_++;
      messages_.push_back(request);
    }
    // Indexes 3, 7, 11 and so on upload, which makes 128 of 512 requests.
    const bool upload = index % 4 == 3;
    zyl_http_message_set_request_method(request, zyl_byte_cursor_from_c_str(upload ? "POST" : "GET"));
    zyl_http_message_set_request_path(request, zyl_byte_cursor_from_c_str(upload ? "/index.html" : "/large.bin"));
    const std::string length = std::to_string(kUpload);
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"Host", "localhost"},
                                      {"Content-Length", upload ? length : std::string()}}) {
      // An empty value marks a header to leave out: a GET carries no Content-Length.
      if (value.empty()) continue;
      zyl_http_message_add_header(request, {http_test::CursorOf(name), http_test::CursorOf(value),
                                            ZYL_HTTP_HEADER_COMPRESSION_DEFAULT});
    }
    if (upload) {
      // The stream reads straight from body_, which therefore has to live as long as the requests.
      // Each request gets its own stream because each has its own read position.
      zyl_input_stream* body = zyl_input_stream_new_from_cursor(zyl_default_allocator(), http_test::CursorOf(body_));
      zyl_http_message_set_body_stream(request, body);
      zyl_input_stream_release(body);
    }
    zyl_http_make_request_options options = {};
    options.self_size = sizeof(options);
    options.request = request;
    options.user_data = this;
    // A lambda without captures converts to the C callback type, so the pipeline comes in through
    // user_data.
    options.on_complete = [](zyl_http_stream* stream, int error, void* user_data) {
      auto* self = static_cast<H2Pipeline*>(user_data);
      zyl_http_stream_release(stream);
      // The next one first: once the last completion is counted the pipeline may be gone.
      self->Start();
      // Taken only after Start has returned, since Start locks the same mutex. Notifying under the
      // lock keeps the waiter from going on before the counts are final.
      std::lock_guard<std::mutex> lock(self->mutex_);
      ++self->completed_;
      self->failed_ += error != 0;
      self->changed_.notify_all();
    };
    zyl_http_stream* stream = zyl_http_connection_make_request(connection_, &options);
    // A request refused here is counted as completed and failed on the spot, so that WaitForAll
    // does not wait for a completion from it.
    if (stream == nullptr || zyl_http_stream_activate(stream) != 0) {
      ADD_FAILURE() << "request refused: " << zyl_error_name(zyl_last_error());
      if (stream != nullptr) zyl_http_stream_release(stream);
      std::lock_guard<std::mutex> lock(mutex_);
      ++completed_;
      ++failed_;
      changed_.notify_all();
    }
  }

  zyl_http_connection* connection_;
  const int total_;
  const std::string body_ = H2PeerPattern(kUpload);
  // Guards messages_ and the three counters, which the test thread and the loop thread share. The
  // members above it do not change after construction.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<zyl_http_message*> messages_;
  int started_ = 0;
  int completed_ = 0;
  int failed_ = 0;
};

// 64 streams in flight for a few hundred requests: admission, both windows and stream ends under load.
TEST_F(H2NghttpdTest, KeepsSixtyFourStreamsInFlight) {
  NghttpdPeer peer(false);
  ASSERT_TRUE(peer.running());
  LoopbackClient client;
  zyl_http_client_connection_options options = client.Options(peer.port);
  options.http2_prior_knowledge = true;
  zyl_http_connection* connection = client.Connect(options);
  ASSERT_NE(connection, nullptr);
  {
    // Run starts 64 requests and completions start the other 448. The scope destroys the pipeline,
    // and with it the messages, before the connection is shut down.
    H2Pipeline pipeline(connection, 512);
    pipeline.Run(64);
    ASSERT_TRUE(pipeline.WaitForAll());
    EXPECT_EQ(pipeline.failed(), 0);
  }
  client.ShutDown();
}

// A server on python3-h2 whose stream windows never exceed 100 bytes: the whole body still goes.
TEST_F(H2NghttpdTest, ScriptedPeerWithATinyWindowGetsTheWholeBody) {
  char pattern[] = "/tmp/h2-scripted-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  // The child receives this path and reports its listening port through the file, so the file's
  // appearance also tells the parent that the peer is up.
  const std::string port_file = dir + "/port";
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::string script = std::string(ZYL_C_HTTP_TEST_SOURCE_DIR) + "/h2_scripted_peer.py";
    std::string mode = "tiny-window";
    std::string python = "/usr/bin/python3";
    std::string port_arg = port_file;
    char* argv[] = {python.data(), script.data(), port_arg.data(), mode.data(), nullptr};
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (::access(port_file.c_str(), R_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a bounded poll for the listener
  }
  std::ifstream port_in(port_file);
  // Stays zero if the file never appeared or holds no number, and the assertion below then stops
  // the test.
  int port = 0;
  port_in >> port;
  ASSERT_GT(port, 0);
  {
    LoopbackClient client;
    zyl_http_client_connection_options options = client.Options(static_cast<uint16_t>(port));
    options.http2_prior_knowledge = true;
    zyl_http_connection* connection = client.Connect(options);
    ASSERT_NE(connection, nullptr);
    // Data sent before the peer's SETTINGS arrive may use the default window, which this peer's
    // library does not allow: a first exchange makes sure they have arrived.
    StreamRecord get(&client.signal);
    http_test::RunRequest(connection, get, TestMessage::Request("GET", "/", {{"Host", "localhost"}}));
    // The peer answers with the number of body bytes it received: 0 for this GET, 10000 for the
    // upload below.
    EXPECT_EQ(get.body, "0");
    // With at most 100 bytes of window at a time, this body needs at least 100 DATA frames, so the
    // client must resume after each window update.
    const std::string upload = H2PeerPattern(10000);
    StreamRecord post(&client.signal);
    http_test::RunRequest(connection, post,
                          TestMessage::Request("POST", "/u", {{"Host", "localhost"}, {"Content-Length", std::to_string(upload.size())}},
                                               upload));
    EXPECT_EQ(post.error, 0);
    EXPECT_EQ(post.status, 200);
    EXPECT_EQ(post.body, "10000");
    client.ShutDown();
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  // The file goes after the peer has been reaped and before rmdir, which needs an empty folder.
  std::remove(port_file.c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
