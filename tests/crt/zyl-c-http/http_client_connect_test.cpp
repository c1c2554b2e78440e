/*
 * Runs the client connect call through the ways it can end: refused options, a socket layer that
 * says no, a closed port, a plain server and a TLS server. The connecting tests take working
 * options from LoopbackClient, change a field or two, and then read the client's callback counts
 * and error codes, so a result can be tied to the change. Allocation is watched through the
 * allocator in the options, while the socket layer is swapped through a process-wide table that
 * has to be put back before another test connects. The TLS cases pair a server's protocol list
 * with an optional client map and compare the version that comes out. A last test copies such a
 * map on its own, without a connection.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/hash_table.h>
#include <zyl/common/string.h>
#include <zyl/http/connection.h>
#include <zyl/http/http.h>
#include <zyl/io/channel_bootstrap.h>
#include <zyl/io/tls_channel_handler.h>

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <atomic>
#include <string>
#include <vector>

#include "crt/zyl-c-io/tls_channel_test_support.h"
#include "crt/zyl-c-io/tls_server_support.h"
#include "crt/zyl-c-io/tls_test_support.h"
#include "h1_test_support.h"
#include "support/http_test_server.h"

// The client connect path: options refused before anything is allocated, setup and shut-down
// callbacks, and the version chosen from the TLS handler's ALPN result.

namespace {

using http_test::CapturingLogger;
using http_test::HttpLibraryTest;
using http_test::LoopbackClient;
using http_test::StreamRecord;
using http_test::TestMessage;

// Forwards to the default allocator and counts blocks taken and given back, so a test can show
// that nothing was taken or that everything was returned. The counters are atomic because the
// library may allocate on other threads than the test's.
struct ConnectCountingAllocator {
  zyl_allocator base{};
  std::atomic<int> acquired{0};
  std::atomic<int> released{0};
  ConnectCountingAllocator() {
    // The lambdas below become plain function pointers and can capture nothing, so impl is their
    // only way back to the counters. It holds this object's address, so the object has to stay in
    // place while base is in use.
    base.impl = this;
    base.mem_acquire = [](zyl_allocator* allocator, size_t size) {
      ++static_cast<ConnectCountingAllocator*>(allocator->impl)->acquired;
      // The default allocator's function is given the default allocator itself, not the counting
      // one, whose impl points at something it would not understand.
      return zyl_default_allocator()->mem_acquire(zyl_default_allocator(), size);
    };
    base.mem_release = [](zyl_allocator* allocator, void* block) {
      ++static_cast<ConnectCountingAllocator*>(allocator->impl)->released;
      zyl_default_allocator()->mem_release(zyl_default_allocator(), block);
    };
  }
};

// Records the socket-channel request instead of opening one, and refuses it.
struct ConnectRefusingSystem {
  // Static because the table entry receives only the bootstrap options and has no room for an
  // object. Nothing here sets the count back, so it adds up over the life of the process.
  static int requests;
  static int NewSocketChannel(zyl_socket_channel_bootstrap_options*) {
    ++requests;
    // Raising the error gives the connect both a failing return value and a code to hand on, which
    // the test reads back afterwards.
    return zyl_raise_error(ZYL_IO_SOCKET_NO_ROUTE_TO_HOST);
  }
};
int ConnectRefusingSystem::requests = 0;

using HttpClientConnectTest = HttpLibraryTest;

// The order of the two halves matters. The first makes calls that must fail during validation and
// then checks that the counter is still 0; the second passes validation and does allocate from the
// same counter.
TEST_F(HttpClientConnectTest, BadOptionsAreRefusedBeforeAnythingIsAllocated) {
  LoopbackClient client;
  ConnectCountingAllocator counting;
  const zyl_http2_setting settings[2] = {{1, 4096}, {3, 100}};
  const zyl_h2_connection_options settings_without_array = {nullptr, 2, nullptr, 0, nullptr, nullptr, false};
  const zyl_http_connection_monitoring_options monitoring = {0, 1, nullptr, nullptr};
  // The connection options get only a raw pointer to the context, so the context is declared first
  // and destroyed last.
  io_test::ContextPtr ctx = io_test::NewClientContext(io_test::TestPki::Get().ca.certificate_pem);
  io_test::ConnectionOptions tls(ctx.get());
  // log_text serves twice, as the label in a failure trace and as the message that must be logged
  // exactly once. spoil turns otherwise good options into bad ones.
  struct Case {
    const char* log_text;
    std::function<void(zyl_http_client_connection_options&)> spoil;
  };
  // Some of these lambdas hold references to the locals above and store their addresses in the
  // options, so those locals have to live until the loop is done.
  const std::vector<Case> cases = {
      {"self size not initialized", [](auto& o) { o.self_size = 0; }},
      {"empty host name.", [](auto& o) { o.host = {}; }},
      {"socket options are null.", [](auto& o) { o.socket_options = nullptr; }},
      {"setup callback is null", [](auto& o) { o.on_setup = nullptr; }},
      {"h2 settings count is non-zero but settings array is null",
       [&](auto& o) { o.http2_options = &settings_without_array; }},
      {"invalid monitoring options", [&](auto& o) { o.monitoring_options = &monitoring; }},
      {"HTTP/2 prior knowledge only works with cleartext TCP.",
       [&](auto& o) {
         // It takes both fields to be refused: prior knowledge over plain TCP connects, and so
         // does TLS without prior knowledge, as later tests show.
         o.http2_prior_knowledge = true;
         o.tls_options = &tls.options;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log_text);
    CapturingLogger log(ZYL_LL_ERROR);
    // The options are built anew for each case, so the damage done by one does not carry over and
    // trip an earlier check in the next. The port has no listener, but these calls fail before it
    // matters.
    zyl_http_client_connection_options options = client.Options(static_cast<uint16_t>(quarlo::testing::UnusedLoopbackPort()));
    options.allocator = &counting.base;
    c.spoil(options);
    EXPECT_EQ(zyl_http_client_connect(&options), -1);
    EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(log.Count(c.log_text), 1u);
  }
  {
    CapturingLogger log(ZYL_LL_ERROR);
    // With null options there is no field to spoil, so this case stands outside the table and goes
    // straight to the internal entry point.
    EXPECT_EQ(zyl_http_client_connect_internal(nullptr, nullptr), -1);
    EXPECT_EQ(log.Count("static: http connection options are null."), 1u);
    zyl_http_client_connection_options options = client.Options(static_cast<uint16_t>(quarlo::testing::UnusedLoopbackPort()));
    options.allocator = nullptr;
    EXPECT_EQ(zyl_http_client_connect(&options), -1);
    EXPECT_EQ(log.Count("no allocator supplied"), 1u);
  }
  // This has to be read before the next half, which takes memory from the same counter.
  EXPECT_EQ(counting.acquired.load(), 0);
  EXPECT_EQ(client.setup_calls, 0);

  // Settings with their array (or a count of 0 without one) pass; a refused channel request
  // gives back everything it took.
  const zyl_h2_connection_options with_array = {settings, 2, nullptr, 0, nullptr, nullptr, false};
  const zyl_h2_connection_options none = {nullptr, 0, nullptr, 0, nullptr, nullptr, false};
  const zyl_http_connection_system_vtable refusing = {ConnectRefusingSystem::NewSocketChannel};
  zyl_http_connection_set_system_vtable(&refusing);
  // One pass per settings variant gives two channel requests in all, the number checked after the
  // loop.
  for (const zyl_h2_connection_options* h2 : {&with_array, &none}) {
    zyl_http_client_connection_options options = client.Options(static_cast<uint16_t>(quarlo::testing::UnusedLoopbackPort()));
    options.allocator = &counting.base;
    options.http2_options = h2;
    EXPECT_EQ(zyl_http_client_connect(&options), -1);
    // The code raised by the replaced channel function comes out of the connect unchanged.
    EXPECT_EQ(zyl_last_error(), ZYL_IO_SOCKET_NO_ROUTE_TO_HOST);
  }
  // Null brings back the normal table; without this, later connects in the process would still be
  // refused. The checks in the loop are EXPECT and not ASSERT, so a failure there does not skip
  // this line.
  zyl_http_connection_set_system_vtable(nullptr);
  EXPECT_EQ(ConnectRefusingSystem::requests, 2);
  // Without this check the equality below could pass as 0 == 0 and prove nothing.
  EXPECT_GT(counting.acquired.load(), 0);
  EXPECT_EQ(counting.acquired.load(), counting.released.load());
  // A failure that the call itself returns is not reported a second time through the setup
  // callback.
  EXPECT_EQ(client.setup_calls, 0);
}

// Here the options are good and the failure comes from the network, so it arrives through the
// setup callback. ShutDown is still called, to show that a failed setup is not followed by a
// shutdown callback.
TEST_F(HttpClientConnectTest, ARefusedPortReportsToSetupOnceAndNeverToShutdown) {
  LoopbackClient client;
  EXPECT_EQ(client.Connect(client.Options(static_cast<uint16_t>(quarlo::testing::UnusedLoopbackPort()))), nullptr);
  EXPECT_EQ(client.setup_error, ZYL_IO_SOCKET_CONNECTION_REFUSED);
  client.ShutDown();
  EXPECT_EQ(client.setup_calls, 1);
  EXPECT_EQ(client.shutdown_calls, 0);
}

// Two connections run one after the other through the same client, so its counts go on from 1 to 2
// instead of starting again. Without TLS there is no ALPN result, and the version is 1.1 unless
// prior knowledge is set.
TEST_F(HttpClientConnectTest, APlainConnectionIsHttp11AndShutsDownOnce) {
  quarlo::testing::HttpTestServer server;
  LoopbackClient client;
  zyl_http_connection* connection = client.Connect(client.Options(static_cast<uint16_t>(server.port())));
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(zyl_http_connection_get_version(connection), ZYL_HTTP_VERSION_1_1);
  EXPECT_TRUE(zyl_http_connection_is_client(connection));
  EXPECT_NE(zyl_http_connection_get_channel(connection), nullptr);
  client.ReleaseConnection();
  EXPECT_EQ(client.shutdown_calls, 1);
  EXPECT_EQ(client.shutdown_error, 0);

  // Prior knowledge gives HTTP/2 at once (this server then closes on the preface).
  zyl_http_client_connection_options prior = client.Options(static_cast<uint16_t>(server.port()));
  prior.http2_prior_knowledge = true;
  connection = client.Connect(prior);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(client.setup_error, 0);
  EXPECT_EQ(zyl_http_connection_get_version(connection), ZYL_HTTP_VERSION_2);
  // Only the counts are checked for this connection, not the shutdown error, since the server may
  // close before the client does.
  client.ShutDown();
  EXPECT_EQ(client.setup_calls, 2);
  EXPECT_EQ(client.shutdown_calls, 2);
}

// A TLS server that picks `server_choice` from what we offer, then answers one GET.
class ConnectAlpnServer {
 public:
  explicit ConnectAlpnServer(std::vector<std::string> server_choice) {
    io_test::TestTlsServer::Options options;
    options.credential = &io_test::TestPki::Get().leaf;
    options.alpn = std::move(server_choice);
    options.script = [](SSL* ssl, int) {
      std::string request;
      char buffer[1024];
      // One SSL_read may bring only part of the request, so the pieces are joined until the blank
      // line that ends the headers; a GET without a body ends there too. A result of 0 or less
      // means the peer closed or the read failed, and the script stops.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int read = SSL_read(ssl, buffer, sizeof(buffer));
        if (read <= 0) return;
        request.append(buffer, static_cast<size_t>(read));
      }
      // Content-Length has to match the two bytes of the body, or the client would wait for more
      // or cut it short.
      const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
      SSL_write(ssl, response.data(), static_cast<int>(response.size()));
      // Reads on and drops the bytes, so the server keeps the session open until the client closes
      // it or a read fails.
      while (SSL_read(ssl, buffer, sizeof(buffer)) > 0) {
      }
    };
    server_ = std::make_unique<io_test::TestTlsServer>(std::move(options));
  }
  uint16_t port() const { return server_->port(); }

 private:
  std::unique_ptr<io_test::TestTlsServer> server_;
};

// The client offers the same three names throughout, while the server's list and the client's map
// vary. Without a map, h2 gives HTTP/2, and http/1.1, an unknown name or no protocol gives
// HTTP/1.1. With a map, only the map counts: in the last case the handshake settles on http/1.1,
// yet the connect fails because the map lists just x-custom.
TEST_F(HttpClientConnectTest, TheVersionComesFromTheNegotiatedProtocol) {
  struct Case {
    const char* name;
    std::vector<std::string> server_choice;
    std::vector<std::pair<std::string, zyl_http_version>> alpn_map;  // empty: no map
    int setup_error;
    const char* log_text;
  };
  const std::vector<Case> cases = {
      {"no protocol", {}, {}, 0, nullptr},
      {"http/1.1", {"http/1.1"}, {}, 0, nullptr},
      {"unknown name", {"x-custom"}, {}, 0, "Unrecognized ALPN protocol. Assuming HTTP/1.1"},
      {"h2", {"h2"}, {}, 0, nullptr},
      {"the map's name", {"x-custom"}, {{"x-custom", ZYL_HTTP_VERSION_1_1}}, 0, "Customized ALPN protocol x-custom used."},
      {"a map without the name",
       {"http/1.1"},
       {{"x-custom", ZYL_HTTP_VERSION_1_1}},
       ZYL_ERROR_HTTP_UNSUPPORTED_PROTOCOL,
       "However the it's not found in the ALPN map provided."},
  };
  // x-custom has to be on the client's list, because in ALPN a server picks from the names the
  // client offers.
  io_test::ContextPtr ctx =
      io_test::NewClientContext(io_test::TestPki::Get().ca.certificate_pem, true, "http/1.1;h2;x-custom");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Some of the texts looked for come from connects that succeed, so the logger takes messages
    // down to debug level and not errors alone.
    CapturingLogger log(ZYL_LL_DEBUG);
    ConnectAlpnServer server(c.server_choice);
    io_test::ConnectionOptions tls(ctx.get());
    LoopbackClient client;
    // Stays all zero when the case has no map; the clean-up below is called on it either way.
    zyl_hash_table map = {};
    if (!c.alpn_map.empty()) {
      ASSERT_EQ(zyl_http_alpn_map_init(zyl_default_allocator(), &map), 0);
      for (const auto& entry : c.alpn_map) {
        zyl_string* key = zyl_string_new_from_c_str(zyl_default_allocator(), entry.first.c_str());
        // The version number is stored in the value pointer itself, so there is no value to
        // allocate or free. The key is handed over to the map and is not destroyed here.
        zyl_hash_table_put(&map, key, reinterpret_cast<void*>(static_cast<size_t>(entry.second)), nullptr);
      }
    }
    zyl_http_client_connection_options options = client.Options(server.port());
    options.tls_options = &tls.options;
    options.alpn_map = c.alpn_map.empty() ? nullptr : &map;
    zyl_http_connection* connection = client.Connect(options);
    // The connect keeps its own copy of the map.
    zyl_hash_table_clean_up(&map);
    EXPECT_EQ(client.setup_error, c.setup_error);
    if (c.log_text != nullptr) {
      EXPECT_EQ(log.Count(c.log_text), 1u);
    }
    if (c.setup_error == 0) {
      ASSERT_NE(connection, nullptr);
      const bool h2 = c.server_choice == std::vector<std::string>{"h2"};
      EXPECT_EQ(zyl_http_connection_get_version(connection), h2 ? ZYL_HTTP_VERSION_2 : ZYL_HTTP_VERSION_1_1);
    }
    // The h2 case sends no request, because the server's script answers with HTTP/1.1 text only.
    if (c.setup_error == 0 && c.server_choice != std::vector<std::string>{"h2"}) {
      StreamRecord record(&client.signal);
      const TestMessage get = TestMessage::Request("GET", "/", {{"Host", "localhost"}});
      http_test::RunRequest(connection, record, get);
      EXPECT_EQ(record.error, 0);
      EXPECT_EQ(record.body, "ok");
    } else if (c.setup_error != 0) {
      EXPECT_EQ(connection, nullptr);
    }
    client.ShutDown();
    EXPECT_EQ(client.setup_calls, 1);
    EXPECT_EQ(client.shutdown_calls, c.setup_error == 0 ? 1 : 0);
  }
}

// The source is cleaned up before the copy is read, so a copy that merely pointed at the source's
// names would be reading freed memory.
TEST_F(HttpClientConnectTest, AnAlpnMapCopyOwnsItsNames) {
  zyl_hash_table source = {};
  ASSERT_EQ(zyl_http_alpn_map_init(zyl_default_allocator(), &source), 0);
  zyl_hash_table_put(&source, zyl_string_new_from_c_str(zyl_default_allocator(), "a"),
                     reinterpret_cast<void*>(static_cast<size_t>(ZYL_HTTP_VERSION_1_1)), nullptr);
  zyl_hash_table_put(&source, zyl_string_new_from_c_str(zyl_default_allocator(), "b"),
                     reinterpret_cast<void*>(static_cast<size_t>(ZYL_HTTP_VERSION_2)), nullptr);
  zyl_hash_table copy = {};
  ASSERT_EQ(zyl_http_alpn_map_init_copy(zyl_default_allocator(), &copy, &source), 0);
  zyl_hash_table_clean_up(&source);
  EXPECT_EQ(zyl_hash_table_get_entry_count(&copy), 2u);
  // A second string with the same text, so the look-up has to compare contents and not addresses.
  // It is only used for searching, so the test destroys it itself.
  zyl_string* key = zyl_string_new_from_c_str(zyl_default_allocator(), "b");
  zyl_hash_element* found = nullptr;
  zyl_hash_table_find(&copy, key, &found);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(reinterpret_cast<size_t>(found->value), static_cast<size_t>(ZYL_HTTP_VERSION_2));
  zyl_string_destroy(key);
  zyl_hash_table_clean_up(&copy);

  zyl_hash_table empty = {};
  // A null source counts as success and leaves the table without an implementation, so there is
  // nothing to clean up afterwards.
  EXPECT_EQ(zyl_http_alpn_map_init_copy(zyl_default_allocator(), &empty, nullptr), 0);
  EXPECT_EQ(empty.p_impl, nullptr);
}

}  // namespace
