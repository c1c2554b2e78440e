// Connections through proxies on loopback: a scripted proxy (Python's standard library) for 407
// sequences and the recorded CONNECT requests, and Debian's tinyproxy for forwarding and tunnels.

#include <zyl/http/proxy.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crt/zyl-c-http/h1_test_support.h"
#include "crt/zyl-c-io/tls_channel_test_support.h"
#include "support/http_test_server.h"
#include "support/test_certificates.h"

namespace {

using http_test::LoopbackClient;
using http_test::StreamRecord;
using http_test::TestMessage;
using quarlo::testing::HttpTestServer;

std::string ProxyTestRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A child process stopped by its pid; its folder removed with it.
class ProxyTestProcess {
 public:
  ProxyTestProcess() {
    char pattern[] = "/tmp/proxy-test-XXXXXX";
    dir = ::mkdtemp(pattern);
  }
  ~ProxyTestProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  ProxyTestProcess(const ProxyTestProcess&) = delete;
  ProxyTestProcess& operator=(const ProxyTestProcess&) = delete;

  void Start(std::vector<std::string> args) {
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      std::freopen("/dev/null", "w", stdout);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  // A bounded poll for a file the child writes once it listens.
  bool WaitForFile(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (::access(path.c_str(), R_OK) != 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  std::string dir;

 private:
  pid_t pid_ = -1;
};

class ScriptedProxy : public ProxyTestProcess {
 public:
  // With a certificate and key (PEM) the proxy speaks TLS.
  explicit ScriptedProxy(const std::vector<std::string>& answers, const std::string& certificate_pem = "",
                         const std::string& key_pem = "") {
    std::vector<std::string> args = {"/usr/bin/python3", std::string(ZYL_C_HTTP_TEST_SOURCE_DIR) + "/scripted_proxy.py",
                                     dir + "/port", dir + "/log"};
    if (!certificate_pem.empty()) {
      std::ofstream(dir + "/cert.pem") << certificate_pem;
      std::ofstream(dir + "/key.pem") << key_pem;
      args.insert(args.end(), {"--tls", dir + "/cert.pem", dir + "/key.pem"});
    }
    args.insert(args.end(), answers.begin(), answers.end());
    Start(args);
    if (WaitForFile(dir + "/port")) port = static_cast<uint16_t>(std::stoi(ProxyTestRead(dir + "/port")));
  }
  // One JSON line per request head received.
  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    std::istringstream in(ProxyTestRead(dir + "/log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  uint16_t port = 0;
};

class ProxyConnectionTest : public http_test::HttpLibraryTest {
 protected:
  void SetUp() override {
    http_test::HttpLibraryTest::SetUp();
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "REQUEST_METHOD",
                             "ZYL_PROXY_NO_VERIFY_PEER"}) {
      ::unsetenv(name);
    }
  }
  static zyl_http_proxy_strategy* Basic(const char* user, const char* password) {
    const zyl_http_proxy_strategy_basic_auth_options options = {ZYL_HTTP_PROXY_CONNECTION_TUNNEL,
                                                                zyl_byte_cursor_from_c_str(user),
                                                                zyl_byte_cursor_from_c_str(password)};
    return zyl_http_proxy_strategy_new_basic_authentication(zyl_default_allocator(), &options);
  }
  static std::string ExpectedConnect(int connection, uint16_t port, const std::string& authorization) {
    const std::string target = "127.0.0.1:" + std::to_string(port);
    std::string line = "{\"connection\": " + std::to_string(connection) + ", \"line\": \"CONNECT " + target +
                       " HTTP/1.1\", \"headers\": [[\"Host\", \"" + target +
                       "\"], [\"Proxy-Connection\", \"Keep-Alive\"]";
    if (!authorization.empty()) line += ", [\"Proxy-Authorization\", \"" + authorization + "\"]";
    return line + "]}";
  }
};

zyl_string* ProxyConnectionTestToken(void*, int*) { return zyl_string_new_from_c_str(zyl_default_allocator(), "t1"); }
zyl_string* ProxyConnectionTestAnswer(void*, const zyl_byte_cursor* challenge, int*) {
  const std::string answer = "re-" + http_test::TextOf(*challenge).substr(5);
  return zyl_string_new_from_c_str(zyl_default_allocator(), answer.c_str());
}

TEST_F(ProxyConnectionTest, ScriptedProxyRetriesAfter407OnANewOrTheCurrentConnection) {
  HttpTestServer origin;
  origin.SetDefaultResponse({200, {}, "through the tunnel"});
  const uint16_t origin_port = static_cast<uint16_t>(origin.port());
  const zyl_http_proxy_strategy_tunneling_ntlm_options ntlm = {ProxyConnectionTestToken, ProxyConnectionTestAnswer,
                                                               nullptr};
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    std::vector<zyl_http_proxy_strategy*> steps;
    int setup_error;
    std::vector<std::string> log;
  };
  std::vector<Case> cases = {
      {"407, then a new connection",
       {"407", "200"},
       {Basic("a", "1"), Basic("b", "2")},
       0,
       {ExpectedConnect(1, origin_port, "Basic YTox"), ExpectedConnect(2, origin_port, "Basic Yjoy")}},
      {"407 with a challenge, then the current connection",
       {"407:NTLM chal", "200"},
       {zyl_http_proxy_strategy_new_tunneling_ntlm_initial(zyl_default_allocator(), &ntlm),
        zyl_http_proxy_strategy_new_tunneling_ntlm_challenge(zyl_default_allocator(), &ntlm)},
       0,
       {ExpectedConnect(1, origin_port, "NTLM t1"), ExpectedConnect(1, origin_port, "NTLM re-chal")}},
      {"a last 407 stops",
       {"407", "407"},
       {Basic("a", "1")},
       ZYL_ERROR_HTTP_PROXY_CONNECT_FAILED,
       {ExpectedConnect(1, origin_port, "Basic YTox")}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedProxy proxy(c.answers);
    ASSERT_NE(proxy.port, 0);
    const zyl_http_proxy_strategy_tunneling_sequence_options sequence = {c.steps.data(),
                                                                         static_cast<uint32_t>(c.steps.size())};
    zyl_http_proxy_strategy* strategy = zyl_http_proxy_strategy_new_tunneling_sequence(zyl_default_allocator(),
                                                                                       &sequence);
    for (zyl_http_proxy_strategy* step : c.steps) zyl_http_proxy_strategy_release(step);
    ASSERT_NE(strategy, nullptr);
    zyl_http_proxy_options proxy_options = {};
    proxy_options.connection_type = ZYL_HTTP_PROXY_CONNECTION_TUNNEL;
    proxy_options.host = zyl_byte_cursor_from_c_str("127.0.0.1");
    proxy_options.port = proxy.port;
    proxy_options.proxy_strategy = strategy;
    LoopbackClient client;
    zyl_http_client_connection_options options = client.Options(origin_port);
    options.proxy_options = &proxy_options;
    zyl_http_connection* connection = client.Connect(options);
    zyl_http_proxy_strategy_release(strategy);
    EXPECT_EQ(client.setup_calls, 1);
    EXPECT_EQ(client.setup_error, c.setup_error);
    if (c.setup_error == 0) {
      ASSERT_NE(connection, nullptr);
      StreamRecord get(&client.signal);
      http_test::RunRequest(connection, get, TestMessage::Request("GET", "/t", {{"Host", "origin"}}));
      EXPECT_EQ(get.error, 0);
      EXPECT_EQ(get.body, "through the tunnel");
      client.ReleaseConnection();
    } else {
      EXPECT_EQ(connection, nullptr);
      EXPECT_EQ(client.shutdown_calls, 0);
    }
    EXPECT_EQ(proxy.Log(), c.log);
  }
}

// Debian's tinyproxy on a free port, configured in its own folder.
class Tinyproxy : public ProxyTestProcess {
 public:
  Tinyproxy(const std::vector<uint16_t>& connect_ports, bool basic_auth, bool via_header = false,
            const char* password = "pass") {
    port = static_cast<uint16_t>(quarlo::testing::UnusedLoopbackPort());
    std::ofstream conf(dir + "/tinyproxy.conf");
    conf << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 16\nDisableViaHeader "
         << (via_header ? "No" : "Yes") << "\n"
         << "LogFile \"" << dir << "/tinyproxy.log\"\nLogLevel Info\n";
    for (uint16_t connect_port : connect_ports) conf << "ConnectPort " << connect_port << "\n";
    if (basic_auth) conf << "BasicAuth user " << password << "\n";
    conf.close();
    Start({"/usr/bin/tinyproxy", "-d", "-c", dir + "/tinyproxy.conf"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!http_test::LoopbackAccepts(port) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a bounded poll for the listener
    }
  }
  uint16_t port = 0;
};

class ProxyTinyproxyTest : public ProxyConnectionTest {};

TEST_F(ProxyTinyproxyTest, ForwardsToAPlainOriginWithAndWithoutCredentials) {
  ASSERT_EQ(::access("/usr/bin/tinyproxy", X_OK), 0) << "tinyproxy is missing: scripts/install-deps";
  struct Case {
    const char* name;
    bool proxy_wants_credentials;
    bool credentials_given;
    int status;
  };
  for (const Case& c : std::vector<Case>{{"open proxy", false, false, 200},
                                         {"credentials sent", true, true, 200},
                                         {"credentials missing", true, false, 407}}) {
    SCOPED_TRACE(c.name);
    HttpTestServer origin;
    origin.SetDefaultResponse({200, {}, "forwarded"});
    Tinyproxy proxy({}, c.proxy_wants_credentials);
    ASSERT_TRUE(http_test::LoopbackAccepts(proxy.port));
    zyl_http_proxy_options proxy_options = {};
    proxy_options.connection_type = ZYL_HTTP_PROXY_CONNECTION_FORWARD;
    proxy_options.host = zyl_byte_cursor_from_c_str("127.0.0.1");
    proxy_options.port = proxy.port;
    if (c.credentials_given) {
      proxy_options.auth_type = ZYL_HTTP_PROXY_AUTH_BASIC;
      proxy_options.auth_username = zyl_byte_cursor_from_c_str("user");
      proxy_options.auth_password = zyl_byte_cursor_from_c_str("pass");
    }
    LoopbackClient client;
    zyl_http_client_connection_options options = client.Options(static_cast<uint16_t>(origin.port()));
    options.proxy_options = &proxy_options;
    http_test::CapturingLogger log(ZYL_LL_WARN);
    zyl_http_connection* connection = client.Connect(options);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(log.Count("travel without TLS"), c.credentials_given ? 1u : 0u);
    StreamRecord get(&client.signal);
    http_test::RunRequest(connection, get, TestMessage::Request("GET", "/f?x=1", {{"Host", "origin"}}));
    EXPECT_EQ(get.error, 0);
    EXPECT_EQ(get.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(get.body, "forwarded");
      ASSERT_EQ(origin.RequestCount(), 1u);
      EXPECT_EQ(origin.Requests()[0].target, "/f?x=1");
    }
    client.ReleaseConnection();
  }
}

TEST_F(ProxyTinyproxyTest, TunnelsTlsToTheOriginAndReportsARefusedConnectOnce) {
  ASSERT_EQ(::access("/usr/bin/tinyproxy", X_OK), 0) << "tinyproxy is missing: scripts/install-deps";
  const quarlo::testing::TestCertificates certificates = quarlo::testing::MakeTestCertificates();
  HttpTestServer origin(certificates.serverCertificatePem, certificates.serverPrivateKeyPem);
  origin.SetDefaultResponse({200, {}, "secret origin"});
  const uint16_t origin_port = static_cast<uint16_t>(origin.port());
  io_test::ContextPtr ctx = io_test::NewClientContext(certificates.authorityCertificatePem);
  io_test::ConnectionOptions tls(ctx.get());
  for (const bool allowed : {true, false}) {
    SCOPED_TRACE(allowed ? "CONNECT allowed" : "CONNECT refused");
    Tinyproxy proxy({static_cast<uint16_t>(allowed ? origin_port : origin_port + 1)}, false);
    ASSERT_TRUE(http_test::LoopbackAccepts(proxy.port));
    zyl_http_proxy_options proxy_options = {};
    proxy_options.connection_type = ZYL_HTTP_PROXY_CONNECTION_LEGACY;  // tunnels because of TLS
    proxy_options.host = zyl_byte_cursor_from_c_str("127.0.0.1");
    proxy_options.port = proxy.port;
    LoopbackClient client;
    zyl_http_client_connection_options options = client.Options(origin_port);
    options.tls_options = &tls.options;
    options.proxy_options = &proxy_options;
    const size_t origin_requests = origin.RequestCount();
    zyl_http_connection* connection = client.Connect(options);
    EXPECT_EQ(client.setup_calls, 1);
    if (!allowed) {
      EXPECT_EQ(connection, nullptr);
      EXPECT_EQ(client.setup_error, ZYL_ERROR_HTTP_PROXY_CONNECT_FAILED);
      EXPECT_EQ(origin.RequestCount(), origin_requests);
      EXPECT_EQ(client.shutdown_calls, 0);
      continue;
    }
    ASSERT_NE(connection, nullptr);
    StreamRecord get(&client.signal);
    http_test::RunRequest(connection, get, TestMessage::Request("GET", "/s", {{"Host", "localhost"}}));
    EXPECT_EQ(get.error, 0);
    EXPECT_EQ(get.body, "secret origin");
    client.ReleaseConnection();
  }
}

bool ProxyTestCameThroughProxy(const quarlo::testing::RecordedRequest& request) {
  for (const auto& header : request.headers)
    if (header.first == "Via" || header.first == "via") return true;
  return false;
}

// The environment's proxy: which variable wins, and the secret in it kept out of the log.
TEST_F(ProxyTinyproxyTest, EnvironmentProxyVariables) {
  ASSERT_EQ(::access("/usr/bin/tinyproxy", X_OK), 0) << "tinyproxy is missing: scripts/install-deps";
  Tinyproxy proxy({}, true, true, "s3cr3t");
  ASSERT_TRUE(http_test::LoopbackAccepts(proxy.port));
  const std::string good = "http://user:s3cr3t@127.0.0.1:" + std::to_string(proxy.port);
  const std::string bad = "http://127.0.0.1:" + std::to_string(quarlo::testing::UnusedLoopbackPort());
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> variables;
    bool proxied;
  };
  const std::vector<Case> cases = {
      {"lower case before upper case", {{"http_proxy", good}, {"HTTP_PROXY", bad}}, true},
      {"an empty value is skipped", {{"http_proxy", ""}, {"HTTP_PROXY", good}}, true},
      {"none means direct", {}, false},
      // A web server turns a request's "Proxy" header into HTTP_PROXY.
      {"upper case ignored in a server's request", {{"HTTP_PROXY", bad}, {"REQUEST_METHOD", "GET"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();  // clears the variables (the library is started again, which does nothing)
    for (const auto& [name, value] : c.variables) ::setenv(name, value.c_str(), 1);
    HttpTestServer origin;
    origin.SetDefaultResponse({200, {}, "hello"});
    const zyl_http_proxy_env_settings env = {ZYL_HTTP_PROXY_ENV_VAR_ENABLE, ZYL_HTTP_PROXY_CONNECTION_LEGACY, nullptr};
    LoopbackClient client;
    zyl_http_client_connection_options options = client.Options(static_cast<uint16_t>(origin.port()));
    options.proxy_env_settings = &env;
    http_test::CapturingLogger log(ZYL_LL_TRACE);
    zyl_http_connection* connection = client.Connect(options);
    ASSERT_NE(connection, nullptr);
    StreamRecord get(&client.signal);
    http_test::RunRequest(connection, get, TestMessage::Request("GET", "/e", {{"Host", "origin"}}));
    EXPECT_EQ(get.status, 200);
    ASSERT_EQ(origin.RequestCount(), 1u);
    EXPECT_EQ(ProxyTestCameThroughProxy(origin.Requests()[0]), c.proxied);
    EXPECT_EQ(log.Count("s3cr3t"), 0u);
    if (c.proxied) {
      EXPECT_EQ(log.Count("Basic proxy credentials from the environment travel without TLS"), 1u);
    }
    client.ReleaseConnection();
  }
  SetUp();
}

// An https proxy from the environment: TLS to the proxy, Basic credentials from the URI, and peer
// verification turned off only by "1" or "true", with a warning.
TEST_F(ProxyConnectionTest, HttpsEnvironmentProxyWithCredentials) {
  const quarlo::testing::TestCertificates certificates = quarlo::testing::MakeTestCertificates();
  HttpTestServer origin(certificates.serverCertificatePem, certificates.serverPrivateKeyPem);
  origin.SetDefaultResponse({200, {}, "via https proxy"});
  io_test::ContextPtr ctx = io_test::NewClientContext(certificates.authorityCertificatePem);
  io_test::ConnectionOptions origin_tls(ctx.get());
  io_test::ConnectionOptions proxy_tls(ctx.get(), "localhost");
  struct Case {
    const char* name;
    bool proxy_tls_given;
    const char* no_verify;  // null: unset
    bool succeeds;
  };
  for (const Case& c : std::vector<Case>{{"verified with the given TLS options", true, nullptr, true},
                                         {"an unknown authority fails", false, nullptr, false},
                                         {"\"yes\" does not turn verification off", false, "yes", false},
                                         {"\"TRUE\" turns it off", false, "TRUE", true}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.no_verify != nullptr) ::setenv("ZYL_PROXY_NO_VERIFY_PEER", c.no_verify, 1);
    ScriptedProxy proxy({"200"}, certificates.serverCertificatePem, certificates.serverPrivateKeyPem);
    ASSERT_NE(proxy.port, 0);
    ::setenv("https_proxy", ("https://user:pass@localhost:" + std::to_string(proxy.port)).c_str(), 1);
    const zyl_http_proxy_env_settings env = {ZYL_HTTP_PROXY_ENV_VAR_ENABLE, ZYL_HTTP_PROXY_CONNECTION_LEGACY,
                                             c.proxy_tls_given ? &proxy_tls.options : nullptr};
    LoopbackClient client;
    zyl_http_client_connection_options options = client.Options(static_cast<uint16_t>(origin.port()));
    options.tls_options = &origin_tls.options;
    options.proxy_env_settings = &env;
    http_test::CapturingLogger log(ZYL_LL_WARN);
    zyl_http_connection* connection = client.Connect(options);
    EXPECT_EQ(client.setup_calls, 1);
    EXPECT_EQ(log.Count("the proxy's certificate is not verified"), c.no_verify != nullptr && c.succeeds ? 1u : 0u);
    if (!c.succeeds) {
      EXPECT_EQ(connection, nullptr);
      EXPECT_NE(client.setup_error, 0);
      continue;
    }
    ASSERT_NE(connection, nullptr);
    StreamRecord get(&client.signal);
    http_test::RunRequest(connection, get, TestMessage::Request("GET", "/h", {{"Host", "localhost"}}));
    EXPECT_EQ(get.body, "via https proxy");
    client.ReleaseConnection();
    EXPECT_EQ(proxy.Log(), std::vector<std::string>{ExpectedConnect(1, static_cast<uint16_t>(origin.port()),
                                                                     "Basic dXNlcjpwYXNz")});
  }
  SetUp();
}

TEST_F(ProxyConnectionTest, OptionsThatCannotWorkAreRefusedAtOnce) {
  io_test::ContextPtr ctx = io_test::NewClientContext(std::string());
  io_test::ConnectionOptions tls(ctx.get());
  zyl_http_proxy_strategy* tunnel = zyl_http_proxy_strategy_new_tunnel_no_auth(zyl_default_allocator());
  struct Case {
    const char* name;
    zyl_http_proxy_connection_type type;
    bool origin_tls;
    zyl_http_proxy_strategy* strategy;
  };
  for (const Case& c : std::vector<Case>{{"forwarding with TLS to the origin", ZYL_HTTP_PROXY_CONNECTION_FORWARD, true,
                                          nullptr},
                                         {"a strategy of the other type", ZYL_HTTP_PROXY_CONNECTION_FORWARD, false, tunnel},
                                         {"a strategy beside LEGACY", ZYL_HTTP_PROXY_CONNECTION_LEGACY, false, tunnel}}) {
    SCOPED_TRACE(c.name);
    zyl_http_proxy_options proxy_options = {};
    proxy_options.connection_type = c.type;
    proxy_options.host = zyl_byte_cursor_from_c_str("127.0.0.1");
    proxy_options.port = 1;
    proxy_options.proxy_strategy = c.strategy;
    LoopbackClient client;
    zyl_http_client_connection_options options = client.Options(1);
    options.tls_options = c.origin_tls ? &tls.options : nullptr;
    options.proxy_options = &proxy_options;
    EXPECT_EQ(zyl_http_client_connect(&options), -1);
    EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_STATE);
    EXPECT_EQ(client.setup_calls, 0);
  }
  zyl_http_proxy_strategy_release(tunnel);
}

}  // namespace
