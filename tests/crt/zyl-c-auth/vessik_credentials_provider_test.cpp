// The identity-pool kind over the fake HTTP operations and retry strategy: the JSON body and its
// headers, the answer's credentials document, which failures are retried, the contract when the
// retry token is refused, and the login tokens kept out of the log.
#include <zyl/auth/auth.h>
#include <zyl/auth/credentials_provider.h>
#include <zyl/common/error.h>
#include <zyl/common/json.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth_test_support.h"
#include "crt/recording_logger.h"
#include "fake_auth_http.h"
#include "network_provider_test_support.h"
#include "scripted_retry_strategy.h"

namespace crt_test {
namespace {

constexpr char kVessikIdentity[] = "us-east-1:0000-identity";

// Both parameters are pasted in as raw JSON. The token text brings its own leading comma, so an
// empty string removes the member and still leaves a valid document; the expiration stands
// unquoted and is read as a number.
std::string VessikAnswer(const std::string& expiration = "1893553445",
                         const std::string& token = ",\"SessionToken\":\"pool-token\"") {
  return "{\"Credentials\":{\"AccessKeyId\":\"QPOOLKEY\",\"SecretKey\":\"pool-secret\"" + token +
         ",\"Expiration\":" + expiration + "},\"IdentityId\":\"" + kVessikIdentity + "\"}";
}

class VessikProvider : public ::testing::Test {
 protected:
  void SetUp() override { zyl_auth_library_init(nullptr); }
  void TearDown() override { zyl_credentials_provider_release(provider_); }

  // Stores the provider over provider_, so a test that calls it again has to release the first one
  // before. The login array may belong to a temporary vector that is gone after the statement,
  // while the provider goes on to use the logins in later queries.
  zyl_credentials_provider* Make(
      const std::vector<zyl_vessik_identity_provider_token_pair>& logins = {},
      const char* role = "", zyl_allocator* allocator = zyl_default_allocator()) {
    zyl_credentials_provider_vessik_options options{};
    options.shutdown_options = shutdown_.Options();
    options.bootstrap = StandInBootstrap();
    options.endpoint = Cur("127.0.0.1");
    options.port = 9000;
    options.identity = Cur(kVessikIdentity);
    options.logins = logins.data();
    options.login_count = logins.size();
    options.custom_role_nuv = Cur(role);
    options.retry_strategy = retry_.Get();
    options.function_table = http_.Table();
    provider_ = zyl_credentials_provider_new_vessik(allocator, &options);
    return provider_;
  }

  FakeAuthHttp http_;
  // Two retries, hence up to three requests for one query.
  ScriptedRetryStrategy retry_{2};
  ShutdownCount shutdown_;
  zyl_credentials_provider* provider_ = nullptr;
};

TEST_F(VessikProvider, BodyMembersFollowTheirOrderAndAppearOnlyWhenSet) {
  struct Case {
    const char* name;
    std::vector<zyl_vessik_identity_provider_token_pair> logins;
    const char* role;
    std::string body;
  };
  // Logins keep the order of the list, so z.provider stays ahead of a.provider. The quotes inside
  // the second token show that values are escaped when the JSON is written.
  const Case cases[] = {
      {"identity alone", {}, "", std::string("{\"IdentityId\":\"") + kVessikIdentity + "\"}"},
      {"role and two logins in list order",
       {{Cur("z.provider"), Cur("token-z")}, {Cur("a.provider"), Cur("token \"a\"")}},
       "nuv:qor:role/pool",
       std::string("{\"IdentityId\":\"") + kVessikIdentity +
           "\",\"CustomRoleNuv\":\"nuv:qor:role/pool\",\"Logins\":{\"z.provider\":\"token-z\","
           "\"a.provider\":\"token \\\"a\\\"\"}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Null in the first pass, the previous row's provider in the second; Make would otherwise
    // overwrite it.
    zyl_credentials_provider_release(provider_);
    ASSERT_NE(Make(c.logins, c.role), nullptr);
    ProviderAnswer answer;
    ASSERT_EQ(zyl_credentials_provider_get_credentials(provider_, RecordProviderAnswer, &answer),
              0);
    // The rows share one fake, so the latest request is the one to check: index 0 for the first
    // row, 1 for the second.
    const FakeHttpRequest request = http_.Request(http_.RequestCount() - 1);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/");
    EXPECT_EQ(request.body, c.body);
    // The length is that of the finished JSON text, in which an escaped quote counts as two bytes.
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"host", "127.0.0.1"},
        {"content-type", "application/x-qor-json-1.1"},
        {"X-Qor-Target", "ZYLVessikIdentityService.GetCredentialsForIdentity"},
        {"Content-Length", std::to_string(c.body.size())}};
    EXPECT_EQ(request.headers, headers);
    http_.Answer(http_.RequestCount() - 1, 200, VessikAnswer());
    EXPECT_EQ(answer.calls, 1);
  }
}

TEST_F(VessikProvider, AnswersTheCredentialsOfTheDocument) {
  RecordingLogger log;
  ASSERT_NE(Make({{Cur("login.provider"), Cur("login-secret-token")}}), nullptr);
  EXPECT_EQ(http_.ManagerHost(), "127.0.0.1");
  EXPECT_EQ(http_.ManagerPort(), 9000);
  ProviderAnswer answer;
  ASSERT_EQ(zyl_credentials_provider_get_credentials(provider_, RecordProviderAnswer, &answer), 0);
  http_.Answer(0, 200, VessikAnswer("1893553445.5"), 0, 9);
  ASSERT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.error, 0);
  EXPECT_EQ(answer.id, "QPOOLKEY");
  EXPECT_EQ(answer.secret, "pool-secret");
  EXPECT_EQ(answer.token, "pool-token");
  EXPECT_EQ(answer.expiration, 1893553445u);  // the fraction cut off
  // The strategy hears of the success exactly once. The provider is still alive at this point, so
  // the zeros that follow are the work of the finished query and not of a teardown.
  EXPECT_EQ(retry_.Successes(), 1u);
  EXPECT_EQ(http_.ConnectionsOut(), 0u);
  EXPECT_EQ(http_.StreamsOut(), 0u);
  EXPECT_EQ(retry_.TokensOut(), 0u);
  for (const LogLine& line : log.Lines()) {
    EXPECT_EQ(line.text.find("login-secret-token"), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find("pool-secret"), std::string::npos) << line.text;
  }
}

// Neither the provider's blocks nor the JSON trees of the body and of the answer go back holding
// a login token or the answer's secrets.
TEST_F(VessikProvider, LoginTokensAndAnswerSecretsAreWipedBeforeTheirMemoryGoesBack) {
  // Outlives the inner block, so it can be asked for its findings after the provider and the JSON
  // trees are gone.
  CheckingAllocator checking;
  // The texts have to be known before the first allocation is made, or an early release could pass
  // unnoticed.
  for (const char* secret : {"login-secret-token", "pool-secret", "pool-token"}) {
    checking.Watch(secret);
  }
  {
    const JsonModuleAllocator json(checking.Get());
    ASSERT_NE(Make({{Cur("login.provider"), Cur("login-secret-token")}}, "", checking.Get()),
              nullptr);
    ProviderAnswer answer;
    ASSERT_EQ(zyl_credentials_provider_get_credentials(provider_, RecordProviderAnswer, &answer),
              0);
    // Shows that the token did pass through the memory being watched; otherwise the empty list of
    // findings at the end would prove nothing.
    EXPECT_NE(http_.Request(0).body.find("\"login-secret-token\""), std::string::npos);
    http_.Answer(0, 200, VessikAnswer());
    ASSERT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.secret, "pool-secret");
    // Released inside the block, so the provider's own memory is back before the totals are read.
    provider_ = zyl_credentials_provider_release(provider_);
  }
  EXPECT_EQ(checking.Found(), std::vector<std::string>{}) << "released unwiped";
  EXPECT_EQ(checking.Outstanding(), 0u);
}

// Status 400 and 403 end the query after one request with the status failure code. 429, though in
// the same range, is retried like 500, and once both retries are used up the error is
// ZYL_IO_MAX_RETRIES_EXCEEDED whatever the cause was.
TEST_F(VessikProvider, ClientErrorsEndAtOnceAndTheRestIsRetried) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    int stream_error;
    size_t requests;  // the strategy grants two retries
    int error;
    // How often the strategy is told of a success. A 200 whose document can't be used counts as
    // well: three such requests give 3, although no credentials come out of them.
    size_t successes;
  };
  const Case cases[] = {
      {"400", 400, "{\"__type\":\"NotAuthorizedException\"}", 0, 1,
       ZYL_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE, 0},
      {"403", 403, "{}", 0, 1, ZYL_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE, 0},
      {"500", 500, "{}", 0, 3, ZYL_IO_MAX_RETRIES_EXCEEDED, 0},
      {"429", 429, "{}", 0, 3, ZYL_IO_MAX_RETRIES_EXCEEDED, 0},
      {"no answer", 0, "", ZYL_ERROR_HTTP_CONNECTION_CLOSED, 3, ZYL_IO_MAX_RETRIES_EXCEEDED, 0},
      {"200 without a session token", 200, VessikAnswer("1893553445", ""), 0, 3,
       ZYL_IO_MAX_RETRIES_EXCEEDED, 3},
      {"200 that is no JSON", 200, "<html/>", 0, 3, ZYL_IO_MAX_RETRIES_EXCEEDED, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAuthHttp http;
    ScriptedRetryStrategy retry(2);
    zyl_credentials_provider_vessik_options options{};
    options.bootstrap = StandInBootstrap();
    options.endpoint = Cur("localhost");
    options.identity = Cur(kVessikIdentity);
    options.retry_strategy = retry.Get();
    options.function_table = http.Table();
    zyl_credentials_provider* provider =
        zyl_credentials_provider_new_vessik(zyl_default_allocator(), &options);
    ProviderAnswer answer;
    ASSERT_EQ(zyl_credentials_provider_get_credentials(provider, RecordProviderAnswer, &answer), 0);
    // Five is more than the three requests a row can need, so a provider that retries too often
    // fails the count below instead of keeping the loop running.
    for (size_t i = 0; answer.calls == 0 && i < 5; ++i) {
      ASSERT_EQ(http.RequestCount(), i + 1);
      http.Answer(i, c.status, c.body, c.stream_error);
    }
    EXPECT_EQ(http.RequestCount(), c.requests);
    EXPECT_EQ(answer.calls, 1);
    EXPECT_FALSE(answer.has_credentials);
    EXPECT_EQ(answer.error, c.error);
    EXPECT_EQ(retry.Successes(), c.successes);
    if (c.status == 200) {
      // An unreadable document counts as a server error.
      EXPECT_EQ(retry.Scheduled().front(), ZYL_RETRY_ERROR_TYPE_SERVER_ERROR);
    }
    // The connection of each attempt is closed and not reused, even after a 200.
    EXPECT_EQ(http.ClosedConnections(), c.requests);
    EXPECT_EQ(http.ConnectionsOut(), 0u);
    EXPECT_EQ(http.ReleaseUnderflows(), 0u);
    EXPECT_EQ(http.StreamsOut(), 0u);
    zyl_credentials_provider_release(provider);
  }
}

// Four failures in a row on one provider, which has to stay usable after each. The first is
// reported by the return value; the other three return 0 and report through the callback.
TEST_F(VessikProvider, RefusalsKeepTheContractAndLaterFailuresCarryACode) {
  ASSERT_NE(Make(), nullptr);
  retry_.SetTokens(ScriptedRetryStrategy::Tokens::kRefuse);
  ProviderAnswer refused;
  // With -1 the callback does not run, so a caller must not wait for it.
  EXPECT_EQ(zyl_credentials_provider_get_credentials(provider_, RecordProviderAnswer, &refused),
            -1);
  EXPECT_EQ(refused.calls, 0);

  retry_.SetTokens(ScriptedRetryStrategy::Tokens::kFailLater);
  ProviderAnswer token_failed;
  ASSERT_EQ(
      zyl_credentials_provider_get_credentials(provider_, RecordProviderAnswer, &token_failed), 0);
  retry_.GrantTokens();
  EXPECT_EQ(token_failed.calls, 1);
  EXPECT_EQ(token_failed.error, ZYL_IO_RETRY_PERMISSION_DENIED);

  retry_.SetTokens(ScriptedRetryStrategy::Tokens::kAtOnce);
  // The refusal carries error 0. A callback with neither credentials nor an error would be
  // ambiguous, so the provider puts in its general failure code.
  http_.SetConnections(FakeAuthHttp::Connections::kRefuse, 0);
  ProviderAnswer no_connection;
  ASSERT_EQ(
      zyl_credentials_provider_get_credentials(provider_, RecordProviderAnswer, &no_connection), 0);
  EXPECT_EQ(no_connection.calls, 1);
  EXPECT_EQ(no_connection.error, ZYL_AUTH_CREDENTIALS_PROVIDER_VESSIK_SOURCE_FAILURE);

  // A retry that the strategy ends with an error.
  http_.SetConnections(FakeAuthHttp::Connections::kAtOnce);
  retry_.HoldRetries();
  ProviderAnswer retry_failed;
  ASSERT_EQ(
      zyl_credentials_provider_get_credentials(provider_, RecordProviderAnswer, &retry_failed), 0);
  // Index 0, since none of the three queries before got as far as a request. The 503 calls for a
  // retry, which the strategy now holds back.
  http_.Answer(0, 503, "{}");
  EXPECT_EQ(retry_failed.calls, 0);
  EXPECT_EQ(http_.ConnectionsOut(), 0u);  // given back while the retry waits
  retry_.ReleaseRetries(ZYL_IO_SOCKET_TIMEOUT);
  EXPECT_EQ(retry_failed.calls, 1);
  EXPECT_EQ(retry_failed.error, ZYL_IO_SOCKET_TIMEOUT);
  EXPECT_EQ(retry_.TokensOut(), 0u);
}

TEST_F(VessikProvider, ConstructionAndTeardown) {
  zyl_credentials_provider_vessik_options options{};
  options.bootstrap = StandInBootstrap();
  options.identity = Cur(kVessikIdentity);
  options.retry_strategy = retry_.Get();
  options.function_table = http_.Table();
  // The endpoint is still missing. The reference count of 1 checked below shows that the failed
  // construction left no hold on the retry strategy.
  EXPECT_EQ(zyl_credentials_provider_new_vessik(zyl_default_allocator(), &options), nullptr);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(retry_.References(), 1u);
  options.endpoint = Cur("vessik-identity.eu-west-1.zylapis.com");
  provider_ = zyl_credentials_provider_new_vessik(zyl_default_allocator(), &options);
  ASSERT_NE(provider_, nullptr);
  EXPECT_TRUE(http_.ManagerUsesTls());  // no plain HTTP beyond loopback
  provider_ = zyl_credentials_provider_release(provider_);

  http_.DeferManagerShutdown();
  ASSERT_NE(Make({{Cur("p"), Cur("t")}}, "role"), nullptr);
  // One reference is the test's own, the other the provider's.
  EXPECT_EQ(retry_.References(), 2u);
  provider_ = zyl_credentials_provider_release(provider_);
  // The provider released earlier was built without the shutdown counter, so the count belongs to
  // this one alone.
  EXPECT_EQ(shutdown_.calls, 0);
  EXPECT_EQ(retry_.References(), 2u);  // held until the teardown finishes
  http_.ShutDownManager();
  EXPECT_EQ(shutdown_.calls, 1);
  EXPECT_EQ(retry_.References(), 1u);
}

}  // namespace
}  // namespace crt_test
