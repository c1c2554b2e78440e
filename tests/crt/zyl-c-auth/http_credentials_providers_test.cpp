// The container and X509 kinds over the fake HTTP operations: their requests, answers, limits,
// failures and construction rules; and the default chain's network members.
#include <gtest/gtest.h>

#include <zyl/auth/auth.h>
#include <zyl/auth/credentials_provider.h>
#include <zyl/common/error.h>
#include <zyl/io/tls_channel_handler.h>

#include <string>
#include <vector>

#include "auth_test_support.h"
#include "fake_auth_http.h"
#include "no_platform_credentials.h"
#include "support/scoped_environment_variable.h"

namespace crt_test {
namespace {

using quarlo::testing::ScopedEnvironmentVariable;

// Its expiration is 1893553445 in seconds since 1970: 1893456000 for the start of 2030, 86400 for
// one day and 11045 for 03:04:05.
constexpr char kTuvoDocument[] =
    R"({"AccessKeyId":"AKID","SecretAccessKey":"SECRET","Token":"TOKEN","Expiration":"2030-01-02T03:04:05Z"})";
// Has no expiration and nests its fields under "credentials", with lower-case first letters,
// unlike the container's document.
constexpr char kX509Document[] =
    R"({"credentials":{"accessKeyId":"XID","secretAccessKey":"XSECRET","sessionToken":"XTOKEN"}})";

// Keeps order and duplicates, so comparing the result with a list also checks the order in which
// the provider added its headers.
std::vector<std::string> HttpProviderHeaderLines(const FakeHttpRequest& request) {
  std::vector<std::string> lines;
  for (const auto& [name, value] : request.headers) lines.push_back(name + ": " + value);
  return lines;
}

// GoogleTest builds a new fixture for each test, so request indexes and shut-down counts start at
// 0 every time.
class HttpCredentialsProviders : public ::testing::Test {
 protected:
  void SetUp() override { zyl_auth_library_init(nullptr); }
  void TearDown() override {
    // Checked after the test body has released its providers: a connection or stream still out
    // here was leaked on some path, also in tests that look at nothing but errors.
    EXPECT_EQ(fake_.ConnectionsOut(), 0u);
    EXPECT_EQ(fake_.StreamsOut(), 0u);
    zyl_auth_library_clean_up();
  }
  // Sets no TLS context, so the provider talks plain HTTP. The default host is a loopback address,
  // where a token is accepted without TLS. Returns null when construction is refused; otherwise
  // the caller releases the provider.
  zyl_credentials_provider* NewTuvo(const char* token, const char* host = "127.0.0.1") {
    zyl_credentials_provider_tuvo_options options{};
    // The lambda captures nothing, so it converts to a plain function pointer, and the counter
    // reaches it as user data.
    options.shutdown_options = {[](void* data) { ++*static_cast<int*>(data); }, &shutdowns_};
    options.host = Cur(host);
    options.path_and_query = Cur("/v2/credentials/abc?x=1");
    options.auth_token = Cur(token);
    options.function_table = fake_.Table();
    return zyl_credentials_provider_new_tuvo(zyl_default_allocator(), &options);
  }
  // Passing a null context is allowed here, so that a test can check that construction refuses it.
  zyl_credentials_provider* NewX509(zyl_tls_ctx* tls) {
    zyl_credentials_provider_x509_options options{};
    options.shutdown_options = {[](void* data) { ++*static_cast<int*>(data); }, &shutdowns_};
    options.tls_ctx = tls;
    options.thing_name = Cur("thing-1");
    options.role_alias = Cur("alias-1");
    options.endpoint = Cur("device.localhost");
    options.function_table = fake_.Table();
    return zyl_credentials_provider_new_x509(zyl_default_allocator(), &options);
  }
  // The caller owns the context and releases it. The options are cleaned up as soon as the context
  // has been made from them.
  static zyl_tls_ctx* NewClientTls(bool verify_peer) {
    zyl_tls_ctx_options options;
    zyl_tls_ctx_options_init_default_client(&options, zyl_default_allocator());
    zyl_tls_ctx_options_set_verify_peer(&options, verify_peer);
    zyl_tls_ctx* ctx = zyl_tls_client_ctx_new(zyl_default_allocator(), &options);
    zyl_tls_ctx_options_clean_up(&options);
    return ctx;
  }

  FakeAuthHttp fake_;
  int shutdowns_ = 0;
};

// Runs the same query twice on one fake; the empty token stands for none and must leave out the
// Authorization header altogether rather than send it empty.
TEST_F(HttpCredentialsProviders, ContainerRequestWithAndWithoutItsToken) {
  for (const char* token : {"secret-container-token", ""}) {
    SCOPED_TRACE(token);
    zyl_credentials_provider* provider = NewTuvo(token);
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(fake_.ManagerHost(), "127.0.0.1");
    EXPECT_EQ(fake_.ManagerPort(), 80);
    EXPECT_FALSE(fake_.ManagerUsesTls());
    // Requests of both rounds pile up in the same fake, so the round's own request is at index 0
    // first and at index 1 then.
    const size_t base = fake_.RequestCount();
    FetchedCredentials fetched;
    ASSERT_EQ(zyl_credentials_provider_get_credentials(provider, FetchedCredentials::Record, &fetched), 0);
    // Already recorded here, because in the default mode the connection is handed out inside the
    // call above.
    const FakeHttpRequest request = fake_.Request(base);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/v2/credentials/abc?x=1");
    EXPECT_EQ(request.first_byte_timeout_ms, 0u);
    std::vector<std::string> expected{"Host: 127.0.0.1"};
    if (*token != '\0') expected.push_back(std::string("Authorization: ") + token);
    expected.insert(expected.end(), {"Accept: application/json", "Accept-Encoding: identity",
                                     "User-Agent: zyl-sdk-crt/tuvo-credentials-provider"});
    EXPECT_EQ(HttpProviderHeaderLines(request), expected);
    // Pieces of 7 bytes cut through names and values, so the provider has to join the body before
    // parsing it.
    fake_.Answer(base, 200, kTuvoDocument, 0, 7);
    EXPECT_EQ(fetched.Calls(), 1);
    EXPECT_EQ(fetched.Error(), 0);
    EXPECT_EQ(fetched.Id(), "AKID");
    EXPECT_EQ(fetched.Token(), "TOKEN");
    EXPECT_EQ(fetched.Expiration(), 1893553445u);
    zyl_credentials_provider_release(provider);
  }
  // One shut-down for each of the two providers, reported during the release since the manager's
  // shut-down isn't deferred.
  EXPECT_EQ(shutdowns_, 2);
}

TEST_F(HttpCredentialsProviders, ContainerFailures) {
  // stream_error is what the fake's completion carries, error is what the query must answer, and
  // closed is how many connections the provider is expected to close itself.
  struct Case {
    const char* name;
    bool refuse_connection;
    int status;
    std::string body;
    int stream_error;
    int error;
    size_t closed;
  };
  // The 403 carries a valid document to show that the status decides first. The body of 10001
  // bytes arrives in pieces of 1000: ten fill 10000 and the eleventh, a single byte, is refused,
  // so the provider's own error becomes the completion's and the connection is closed.
  const Case cases[] = {
      {"no connection", true, 0, "", 0, ZYL_IO_SOCKET_TIMEOUT, 0},
      {"403 with a document", false, 403, kTuvoDocument, 0,
       ZYL_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE, 0},
      {"stream error", false, 200, "", ZYL_IO_SOCKET_CLOSED, ZYL_IO_SOCKET_CLOSED, 0},
      {"body over the limit", false, 200, std::string(10001, ' '), 0, ZYL_ERROR_SHORT_BUFFER, 1},
      {"document without Token", false, 200,
       R"({"AccessKeyId":"A","SecretAccessKey":"S","Expiration":"2030-01-02T03:04:05Z"})", 0,
       ZYL_AUTH_PROVIDER_PARSER_UNEXPECTED_RESPONSE, 0},
  };
  // One provider serves all the cases, which also shows that a failed query leaves it fit for the
  // next.
  zyl_credentials_provider* provider = NewTuvo("");
  ASSERT_NE(provider, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.SetConnections(c.refuse_connection ? FakeAuthHttp::Connections::kRefuse
                                             : FakeAuthHttp::Connections::kAtOnce,
                         ZYL_IO_SOCKET_TIMEOUT);
    const size_t base = fake_.RequestCount();
    // The fake's counter keeps growing, so each case compares the difference.
    const size_t closed = fake_.ClosedConnections();
    FetchedCredentials fetched;
    // Succeeds even when the connection is refused: starting the query works, and the failure
    // arrives through the callback.
    ASSERT_EQ(zyl_credentials_provider_get_credentials(provider, FetchedCredentials::Record, &fetched), 0);
    // A refused connection never leads to a request, so there is nothing at this index to answer.
    if (!c.refuse_connection) fake_.Answer(base, c.status, c.body, c.stream_error, 1000);
    EXPECT_EQ(fetched.Calls(), 1);
    EXPECT_FALSE(fetched.HadCredentials());
    EXPECT_EQ(fetched.Error(), c.error);
    EXPECT_EQ(fake_.ClosedConnections() - closed, c.closed);
  }
  fake_.SetConnections(FakeAuthHttp::Connections::kAtOnce);
  zyl_credentials_provider_release(provider);
}

TEST_F(HttpCredentialsProviders, ContainerTokenTravelsInTheClearOnlyToThisMachineOrTheEndpoint) {
  struct Case {
    const char* host;
    bool plain_allowed;
  };
  for (const Case& c : {Case{"127.0.0.1", true}, Case{"127.10.0.2", true}, Case{"localhost", true},
                        Case{"169.254.170.2", true}, Case{"127.0.0.1.example.com", false},
                        Case{"169.254.169.254", false}, Case{"credentials.example.com", false}}) {
    SCOPED_TRACE(c.host);
    zyl_credentials_provider* with_token = NewTuvo("tok", c.host);
    EXPECT_EQ(with_token != nullptr, c.plain_allowed);
    if (with_token == nullptr) {
      EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);
    }
    zyl_credentials_provider_release(with_token);
    // The same host without a token has to work, which shows that the refusal above came from the
    // token and not from the host.
    zyl_credentials_provider* without = NewTuvo("", c.host);
    EXPECT_NE(without, nullptr);
    zyl_credentials_provider_release(without);
  }
  // Elsewhere the token needs TLS that checks the peer.
  for (bool verify : {true, false}) {
    // A host refused over plain HTTP is now accepted, but just with the context that verifies the
    // peer; encryption without that check is refused.
    zyl_tls_ctx* tls = NewClientTls(verify);
    ASSERT_NE(tls, nullptr);
    zyl_credentials_provider_tuvo_options options{};
    options.host = Cur("credentials.example.com");
    options.path_and_query = Cur("/c");
    options.auth_token = Cur("tok");
    options.tls_ctx = tls;
    options.function_table = fake_.Table();
    zyl_credentials_provider* provider = zyl_credentials_provider_new_tuvo(zyl_default_allocator(), &options);
    EXPECT_EQ(provider != nullptr, verify);
    if (provider != nullptr) {
      EXPECT_TRUE(fake_.ManagerUsesTls());
      // With a TLS context and no port given the manager is asked for 443, where the plain
      // provider uses 80.
      EXPECT_EQ(fake_.ManagerPort(), 443);
    }
    zyl_credentials_provider_release(provider);
    zyl_tls_ctx_release(tls);
  }
}

TEST_F(HttpCredentialsProviders, X509RequestAnswerAndResponseLimit) {
  zyl_tls_ctx* tls = NewClientTls(true);
  ASSERT_NE(tls, nullptr);
  EXPECT_EQ(NewX509(nullptr), nullptr);  // the certificate travels in the TLS context
  zyl_credentials_provider* provider = NewX509(tls);
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(fake_.ManagerHost(), "device.localhost");
  EXPECT_EQ(fake_.ManagerPort(), 443);
  EXPECT_TRUE(fake_.ManagerUsesTls());

  FetchedCredentials fetched;
  ASSERT_EQ(zyl_credentials_provider_get_credentials(provider, FetchedCredentials::Record, &fetched), 0);
  // Index 0 is right because the construction refused above made no request.
  const FakeHttpRequest request = fake_.Request(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/role-aliases/alias-1/credentials");
  // The thing name travels in a header while the role alias is part of the path. The comparison is
  // exact, so a changed header order fails as well.
  EXPECT_EQ(HttpProviderHeaderLines(request),
            (std::vector<std::string>{"x-qorx-iot-thingname: thing-1", "Accept: */*",
                                      "User-Agent: zyl-sdk-crt/x509-credentials-provider",
                                      "Connection: keep-alive", "Host: device.localhost"}));
  fake_.Answer(0, 200, kX509Document);
  EXPECT_EQ(fetched.Error(), 0);
  EXPECT_EQ(fetched.Id(), "XID");
  EXPECT_EQ(fetched.Token(), "XTOKEN");
  EXPECT_EQ(fetched.Expiration(), UINT64_MAX);  // no "expiration": never expires

  struct Case {
    std::string body;
    int error;
  };
  // Brings the body to exactly 2048 bytes. sizeof counts the closing null character, hence the +
  // 1: a text of 90 characters has a sizeof of 91 and gets 2048 - 91 + 1 = 1958 spaces.
  const std::string padded = std::string(kX509Document) + std::string(2048 - sizeof(kX509Document) + 1, ' ');
  // The limit is inclusive: 2048 bytes arrive as four pieces of 512 and still parse, trailing
  // spaces and all, while one more space makes a fifth piece that is refused. The last two bodies
  // fit the limit but hold no usable credentials, and both end in the same error.
  for (const Case& c : {Case{padded, 0}, Case{padded + " ", ZYL_ERROR_SHORT_BUFFER},
                        Case{R"({"credentials":"none"})", ZYL_AUTH_CREDENTIALS_PROVIDER_X509_SOURCE_FAILURE},
                        Case{"not json", ZYL_AUTH_CREDENTIALS_PROVIDER_X509_SOURCE_FAILURE}}) {
    SCOPED_TRACE(c.body.size());
    const size_t base = fake_.RequestCount();
    FetchedCredentials limited;
    ASSERT_EQ(zyl_credentials_provider_get_credentials(provider, FetchedCredentials::Record, &limited), 0);
    fake_.Answer(base, 200, c.body, 0, 512);
    EXPECT_EQ(limited.Error(), c.error);
    EXPECT_EQ(limited.HadCredentials(), c.error == 0);
  }
  zyl_credentials_provider_release(provider);
  zyl_tls_ctx_release(tls);
  // One and not two: the construction that returned null must not report a shut-down.
  EXPECT_EQ(shutdowns_, 1);
}

// Follows the order of teardown for both kinds: the query finishes, the provider releases its
// manager, the manager reports, and then the provider's own shut-down callback runs.
TEST_F(HttpCredentialsProviders, TeardownWaitsForTheRunningQueryThenForTheManager) {
  zyl_tls_ctx* tls = NewClientTls(true);
  ASSERT_NE(tls, nullptr);
  fake_.DeferManagerShutdown();
  fake_.SetConnections(FakeAuthHttp::Connections::kLater);
  for (bool container : {true, false}) {
    SCOPED_TRACE(container);
    // The count carries over from the first round, so each round compares with its own start: 0,
    // then 1.
    const int shutdowns = shutdowns_;
    zyl_credentials_provider* provider = container ? NewTuvo("") : NewX509(tls);
    ASSERT_NE(provider, nullptr);
    FetchedCredentials fetched;
    ASSERT_EQ(zyl_credentials_provider_get_credentials(provider, FetchedCredentials::Record, &fetched), 0);
    zyl_credentials_provider_release(provider);
    // If the release above had already let go of the manager, this call would report it and the
    // count would rise too early. As the query still runs, the list is empty and nothing happens.
    fake_.ShutDownManager();
    EXPECT_EQ(shutdowns_, shutdowns);  // the query still holds the provider
    fake_.GrantConnections();
    // The request came into being in the grant just before, so it is the latest one. Its
    // completion ends the query and lets the provider go, which puts the manager on the fake's
    // waiting list.
    fake_.Answer(fake_.RequestCount() - 1, 200, container ? kTuvoDocument : kX509Document);
    EXPECT_EQ(fetched.Error(), 0);
    EXPECT_EQ(shutdowns_, shutdowns);  // the manager has not reported its shut-down yet
    fake_.ShutDownManager();
    EXPECT_EQ(shutdowns_, shutdowns + 1);
  }
  fake_.SetConnections(FakeAuthHttp::Connections::kAtOnce);
  // Released after both rounds, since the X509 provider was built with this context.
  zyl_tls_ctx_release(tls);
}

// The default chain's network members, with no file of the platform's in reach.
class DefaultChainNetworkMembers : public HttpCredentialsProviders {
 protected:
  // The container member gets no settings here; it takes them from the environment. The metadata
  // member is pointed at a local host, a short path prefix and the fake retry strategy, so its
  // steps run at once and can be told apart by path.
  zyl_credentials_provider* NewChain() {
    zyl_credentials_provider_chain_default_options options{};
    options.shutdown_options = {[](void* data) { ++*static_cast<int*>(data); }, &shutdowns_};
    options.imds_host = Cur("127.0.0.1");
    options.imds_path_prefix = Cur("/m");
    options.imds_retry_strategy = retry_.Get();
    options.function_table = fake_.Table();
    return zyl_credentials_provider_new_chain_default(zyl_default_allocator(), &options);
  }

  // Built with its default of no retries, so a failed attempt of the metadata member would not be
  // repeated.
  FakeRetryStrategy retry_;
  NoPlatformCredentials no_platform_credentials_;
};

TEST_F(DefaultChainNetworkMembers, ContainerThenMetadataAfterTheLocalMembers) {
  {
    ScopedEnvironmentVariable relative("ZYL_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/credentials/x");
    ScopedEnvironmentVariable token("ZYL_CONTAINER_AUTHORIZATION_TOKEN", "ctok");
    zyl_credentials_provider* chain = NewChain();
    ASSERT_NE(chain, nullptr);
    FetchedCredentials fetched;
    ASSERT_EQ(zyl_credentials_provider_get_credentials(chain, FetchedCredentials::Record, &fetched), 0);
    // Exactly one request shows that the local members had nothing to offer and that the chain
    // asks its members in turn, not all at once.
    ASSERT_EQ(fake_.RequestCount(), 1u);
    const FakeHttpRequest container = fake_.Request(0);
    EXPECT_EQ(container.path, "/v2/credentials/x");
    // The variable holds just a path, so the host must be the fixed container endpoint. The token
    // is accepted over plain HTTP there.
    EXPECT_EQ(HttpProviderHeaderLines(container)[0], "Host: 169.254.170.2");
    EXPECT_EQ(HttpProviderHeaderLines(container)[1], "Authorization: ctok");
    // The chain moves on inside this call: the completion fails the container member, the next
    // member gets its token and connection at once, and request 1 is recorded before Answer
    // returns.
    fake_.Answer(0, 500, "");
    // The container failed: the metadata member asks next, at the host it was pointed at.
    ASSERT_EQ(fake_.RequestCount(), 2u);
    EXPECT_EQ(fake_.Request(1).path, "/m/latest/api/token");
    // The metadata member takes three answers in a row, each making the next request: a session
    // token (1), the role's name (2) and the role's credentials (3).
    fake_.Answer(1, 200, "t");
    fake_.Answer(2, 200, "role-a");
    fake_.Answer(3, 200, kTuvoDocument);
    EXPECT_EQ(fetched.Error(), 0);
    EXPECT_EQ(fetched.Id(), "AKID");
    zyl_credentials_provider_release(chain);
  }
  {
    // Keys in the environment: nothing is sent; the metadata member off: none is made.
    ScopedEnvironmentVariable key_id("ZYL_ACCESS_KEY_ID", "EID");
    ScopedEnvironmentVariable secret("ZYL_SECRET_ACCESS_KEY", "ESECRET");
    ScopedEnvironmentVariable disabled("ZYL_JARN_METADATA_DISABLED", "TRUE");
    // The requests of the first half are still recorded, so the check below compares with this
    // count rather than with 0.
    const size_t before = fake_.RequestCount();
    zyl_credentials_provider* chain = NewChain();
    ASSERT_NE(chain, nullptr);
    FetchedCredentials fetched;
    ASSERT_EQ(zyl_credentials_provider_get_credentials(chain, FetchedCredentials::Record, &fetched), 0);
    // Keys from the environment come first in the chain, so the query is answered without a
    // connection and the count of requests stays as it was.
    EXPECT_EQ(fetched.Id(), "EID");
    EXPECT_EQ(fake_.RequestCount(), before);
    zyl_credentials_provider_release(chain);
  }
  // One for each chain. The second reports its shut-down too, although it sent nothing and was
  // built with the metadata member turned off.
  EXPECT_EQ(shutdowns_, 2);
}

}  // namespace
}  // namespace crt_test
