// The role kind over the fake HTTP operations and retry strategy: the signed form request, the
// XML answer, the statuses that are retried and those that are not, the contract on refusals,
// the key id kept out of the log and the teardown after the manager's shut-down.
#include <zyl/auth/auth.h>
#include <zyl/auth/credentials_provider.h>
#include <zyl/common/error.h>
#include <zyl/http/http.h>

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

constexpr uint64_t kRoleNowSeconds = 1767225600;  // 2026-01-01T00:00:00Z
constexpr char kSigningKeyId[] = "QSIGNINGKEYID";
constexpr char kAnsweredKeyId[] = "QROLEKEYFROMANSWER";

// The clock reports nanoseconds while credentials expire in seconds, hence the factor of 10^9. The
// product, about 1.77 * 10^18, fits in 64 bits.
int FixedRoleClock(uint64_t* now) {
  *now = kRoleNowSeconds * 1000000000ull;
  return 0;
}
// Leaves the output unwritten, so a caller that ignored the result would work with an unset time.
int BrokenRoleClock(uint64_t*) { return zyl_raise_error(ZYL_ERROR_CLOCK_FAILURE); }

// Wraps the given elements in a complete answer. The root name is used for the opening and the
// closing tag alike, so a different root still gives well-formed XML and tests the element path,
// not the parser. The fixed Expiration in 2030 lies far from the fake clock plus the duration, so
// a provider that used it would be noticed.
std::string RoleAnswer(const std::string& credentials_body,
                       const std::string& root = "AssumeRoleResponse") {
  return "<" + root +
         " xmlns=\"https://sts.zylapis.com/doc/2011-06-15/\"><AssumeRoleResult>"
         "<AssumedRoleUser><Nuv>nuv</Nuv></AssumedRoleUser><Credentials>" +
         credentials_body +
         "<Expiration>2030-01-01T00:00:00Z</Expiration></Credentials></AssumeRoleResult>"
         "<ResponseMetadata><RequestId>r</RequestId></ResponseMetadata></" +
         root + ">";
}

const std::string kRoleCredentials = std::string("<AccessKeyId>") + kAnsweredKeyId +
                                     "</AccessKeyId><SecretAccessKey>role-secret</SecretAccessKey>"
                                     "<SessionToken>role-token</SessionToken>";

// The fakes are members, so they outlive the provider that TearDown releases. The library is
// initialized before the signing provider is built, because the constructors depend on it.
class StsRoleProvider : public ::testing::Test {
 protected:
  void SetUp() override {
    zyl_auth_library_init(nullptr);
    // UINT64_MAX as the expiration keeps the signing keys from running out, whatever time a test's
    // clock reports.
    zyl_credentials* keys = zyl_credentials_new(zyl_default_allocator(), Cur(kSigningKeyId),
                                                Cur("signing-secret"), Cur(""), UINT64_MAX);
    zyl_credentials_provider_static_options signing{};
    signing.credentials = keys;
    signing_ = zyl_credentials_provider_new_static(zyl_default_allocator(), &signing);
    // Drops the fixture's reference; the static provider goes on answering with these keys.
    zyl_credentials_release(keys);
  }
  void TearDown() override {
    // The role provider goes first because it holds a reference to the signer. In the test that
    // builds its own providers this pointer is still null, so release has to accept null.
    zyl_credentials_provider_release(provider_);
    zyl_credentials_provider_release(signing_);
  }

  // Builds the provider under test into provider_ and also returns it, so that a test can check
  // for null. A null signer selects the fixture's static one. The old pointer is overwritten
  // without a release, so a test that calls this twice must release provider_ in between.
  zyl_credentials_provider* Make(zyl_credentials_provider* signing = nullptr,
                                 zyl_credentials_clock_fn* clock = FixedRoleClock,
                                 uint16_t duration = 3600) {
    zyl_credentials_provider_sts_options options{};
    options.shutdown_options = shutdown_.Options();
    options.bootstrap = StandInBootstrap();
    options.host = Cur("127.0.0.1");
    options.port = 8443;
    options.signing_provider = signing != nullptr ? signing : signing_;
    // The colons and the slash here, and the space in the session name, are characters that the
    // form body has to percent-encode.
    options.role_nuv = Cur("nuv:qor:role/reader");
    options.role_session_name = Cur("session one");
    options.duration_seconds = duration;
    options.retry_strategy = retry_.Get();
    options.system_clock_fn = clock;
    options.function_table = http_.Table();
    provider_ = zyl_credentials_provider_new_sts(zyl_default_allocator(), &options);
    return provider_;
  }

  FakeAuthHttp http_;
  ScriptedRetryStrategy retry_;
  ShutdownCount shutdown_;
  zyl_credentials_provider* signing_ = nullptr;
  zyl_credentials_provider* provider_ = nullptr;
};

TEST_F(StsRoleProvider, SendsTheSignedFormAndAnswersForTheRequestedDuration) {
  // The logger is in place before construction, so the checks at the end cover the lines of the
  // provider's whole life so far.
  RecordingLogger log;
  ASSERT_NE(Make(), nullptr);
  EXPECT_EQ(http_.ManagerHost(), "127.0.0.1");
  EXPECT_EQ(http_.ManagerPort(), 8443);
  ProviderAnswer answer;
  ASSERT_EQ(zyl_credentials_provider_get_credentials(provider_, RecordProviderAnswer, &answer), 0);
  ASSERT_EQ(http_.RequestCount(), 1u);
  const FakeHttpRequest request = http_.Request(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/");
  // The comparison is exact because the body is signed as sent: order and encoding both count.
  // "nuv:qor:role/reader" becomes "nuv%3Aqor%3Arole%2Freader", and the space becomes %20, not a
  // plus sign.
  EXPECT_EQ(request.body,
            "Version=2011-06-15&Action=AssumeRole&RoleNuv=nuv%3Aqor%3Arole%2Freader"
            "&RoleSessionName=session%20one&DurationSeconds=3600");
  EXPECT_EQ(request.first_byte_timeout_ms, 0u);
  std::vector<std::string> names;
  std::string authorization;
  for (const auto& [name, value] : request.headers) {
    names.push_back(name);
    if (name == "Authorization") authorization = value;
  }
  // Stops the test before the iterator range below could run past the end of a shorter list.
  ASSERT_GE(names.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
            (std::vector<std::string>{"host", "content-type", "content-length"}));
  EXPECT_EQ(request.headers[0].second, "127.0.0.1");
  // The length is that of the encoded body, not of the raw option values.
  EXPECT_EQ(request.headers[2].second, std::to_string(request.body.size()));
  // rfind with position 0 can match at the start alone, so this is a prefix test. It also shows
  // that the key came from the signing provider.
  EXPECT_EQ(
      authorization.rfind(std::string("ZYL4-HMAC-SHA256 Credential=") + kSigningKeyId + "/", 0), 0u)
      << authorization;
  // The options name no region, yet the scope of the signature must contain us-east-1 and the
  // service sts.
  EXPECT_NE(authorization.find("/us-east-1/sts/zyl4_request"), std::string::npos) << authorization;

  http_.Answer(0, 200, RoleAnswer(kRoleCredentials), 0, 7);
  ASSERT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.error, 0);
  EXPECT_EQ(answer.id, kAnsweredKeyId);
  EXPECT_EQ(answer.secret, "role-secret");
  EXPECT_EQ(answer.token, "role-token");
  // The clock plus the requested duration: 1767225600 + 3600 = 1767229200, one hour after the fake
  // now.
  EXPECT_EQ(answer.expiration, kRoleNowSeconds + 3600);  // not the answer's Expiration
  EXPECT_EQ(retry_.Successes(), 1u);
  // By the time the callback has run, the connection, the stream and the retry token must all have
  // been handed back.
  EXPECT_EQ(http_.ConnectionsOut(), 0u);
  EXPECT_EQ(http_.StreamsOut(), 0u);
  EXPECT_EQ(retry_.TokensOut(), 0u);
  size_t read_lines = 0;
  for (const LogLine& line : log.Lines()) {
    const std::string suffix = "): Read AccessKeyId";
    // The size check comes first because the subtraction is unsigned and would wrap on a line
    // shorter than the suffix. Matching the end of the line proves that nothing, such as the key
    // id, follows the words.
    read_lines += line.text.size() > suffix.size() &&
                  line.text.compare(line.text.size() - suffix.size(), suffix.size(), suffix) == 0;
    EXPECT_EQ(line.text.find(kAnsweredKeyId), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find("role-secret"), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find("role-token"), std::string::npos) << line.text;
  }
  EXPECT_EQ(read_lines, 1u);
}

TEST_F(StsRoleProvider, StatusesAndDocumentsDecideRetriesAndTheCode) {
  // One row gives the answer sent to each attempt and the outcome expected once attempts stop.
  struct Case {
    const char* name;
    int status;
    std::string body;
    int stream_error;
    size_t requests;  // the strategy grants two retries
    int error;
    // The error types handed to the strategy, one for each failed attempt it was asked about. The
    // last request for a retry is listed too, although it is turned down.
    std::vector<zyl_retry_error_type> scheduled;
  };
  const auto server = ZYL_RETRY_ERROR_TYPE_SERVER_ERROR;
  // With two retries granted, a retryable failure makes 1 + 2 = 3 requests and three scheduling
  // calls. A 403 and a 200 with an unusable document end after one request and never reach the
  // scheduler. The code tells the two groups apart: failures of status or transport, the dropped
  // connection included, give the HTTP status code, while a bad document gives the STS source
  // code.
  const Case cases[] = {
      {"403 ends at once",
       403,
       "<ErrorResponse/>",
       0,
       1,
       ZYL_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE,
       {}},
      {"500 until the strategy gives up",
       500,
       "",
       0,
       3,
       ZYL_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE,
       {server, server, server}},
      {"429 is throttling",
       429,
       "",
       0,
       3,
       ZYL_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE,
       {ZYL_RETRY_ERROR_TYPE_THROTTLING, ZYL_RETRY_ERROR_TYPE_THROTTLING,
        ZYL_RETRY_ERROR_TYPE_THROTTLING}},
      {"a dropped connection is retried",
       0,
       "",
       ZYL_ERROR_HTTP_CONNECTION_CLOSED,
       3,
       ZYL_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE,
       {ZYL_RETRY_ERROR_TYPE_TRANSIENT, ZYL_RETRY_ERROR_TYPE_TRANSIENT,
        ZYL_RETRY_ERROR_TYPE_TRANSIENT}},
      {"no session token",
       200,
       RoleAnswer("<AccessKeyId>a</AccessKeyId><SecretAccessKey>s</SecretAccessKey>"),
       0,
       1,
       ZYL_AUTH_CREDENTIALS_PROVIDER_STS_SOURCE_FAILURE,
       {}},
      {"values without the response root",
       200,
       RoleAnswer(kRoleCredentials, "AssumeRoleResult"),
       0,
       1,
       ZYL_AUTH_CREDENTIALS_PROVIDER_STS_SOURCE_FAILURE,
       {}},
      {"not XML",
       200,
       "<AssumeRoleResponse><unclosed",
       0,
       1,
       ZYL_AUTH_CREDENTIALS_PROVIDER_STS_SOURCE_FAILURE,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh fakes for each row start the counts at zero. The provider is released at the end of
    // the loop body, before they go out of scope.
    FakeAuthHttp http;
    ScriptedRetryStrategy retry(2);
    zyl_credentials_provider_sts_options options{};
    options.bootstrap = StandInBootstrap();
    options.host = Cur("127.0.0.1");
    options.signing_provider = signing_;
    options.role_nuv = Cur("r");
    options.role_session_name = Cur("s");
    options.retry_strategy = retry.Get();
    options.system_clock_fn = FixedRoleClock;
    options.function_table = http.Table();
    zyl_credentials_provider* provider =
        zyl_credentials_provider_new_sts(zyl_default_allocator(), &options);
    ProviderAnswer answer;
    ASSERT_EQ(zyl_credentials_provider_get_credentials(provider, RecordProviderAnswer, &answer), 0);
    // Answers attempt i and expects that to have started exactly one more. For the 500 row,
    // answers 0 and 1 raise the count to 2 and 3, and answer 2 brings the callback and ends the
    // loop. The bound of 5 stops a provider that would retry without end.
    for (size_t i = 0; answer.calls == 0 && i < 5; ++i) {
      ASSERT_EQ(http.RequestCount(), i + 1);
      http.Answer(i, c.status, c.body, c.stream_error);
    }
    EXPECT_EQ(http.RequestCount(), c.requests);
    EXPECT_EQ(answer.calls, 1);
    EXPECT_FALSE(answer.has_credentials);
    EXPECT_EQ(answer.error, c.error);
    EXPECT_EQ(retry.Scheduled(), c.scheduled);
    EXPECT_EQ(http.ConnectionsOut(), 0u);
    EXPECT_EQ(http.ReleaseUnderflows(), 0u);
    EXPECT_EQ(http.StreamsOut(), 0u);
    // Every failed attempt's connection is closed, never reused.
    EXPECT_EQ(http.ClosedConnections(), c.status == 200 ? 0u : c.requests);
    zyl_credentials_provider_release(provider);
  }
}

// A step of its own that fails either refuses at once (-1, no callback) or answers once with the
// kind's code, never 0.
TEST_F(StsRoleProvider, OwnFailuresKeepTheContractAndCarryTheKindsCode) {
  // The strategy turns the token down during the call, so the caller sees -1 and the strategy's
  // own error, and must not get a callback as well.
  retry_.SetTokens(ScriptedRetryStrategy::Tokens::kRefuse);
  ASSERT_NE(Make(), nullptr);
  ProviderAnswer refused;
  EXPECT_EQ(zyl_credentials_provider_get_credentials(provider_, RecordProviderAnswer, &refused),
            -1);
  EXPECT_EQ(zyl_last_error(), ZYL_IO_RETRY_PERMISSION_DENIED);
  EXPECT_EQ(refused.calls, 0);

  // Here the call has already returned 0 when the token fails, so the failure can travel through
  // the callback alone, and under the kind's code.
  retry_.SetTokens(ScriptedRetryStrategy::Tokens::kFailLater);
  ProviderAnswer token_failed;
  ASSERT_EQ(
      zyl_credentials_provider_get_credentials(provider_, RecordProviderAnswer, &token_failed), 0);
  // In this mode the pending token request is completed with a failure, not a grant.
  retry_.GrantTokens();
  EXPECT_EQ(token_failed.calls, 1);
  EXPECT_EQ(token_failed.error, ZYL_AUTH_CREDENTIALS_PROVIDER_STS_SOURCE_FAILURE);
  retry_.SetTokens(ScriptedRetryStrategy::Tokens::kAtOnce);

  // The token is granted again, and the next step fails before the call returns. The result is
  // still 0 with one callback, and the socket error is replaced by the kind's code.
  http_.SetConnections(FakeAuthHttp::Connections::kRefuse, ZYL_IO_SOCKET_CONNECTION_REFUSED);
  ProviderAnswer no_connection;
  ASSERT_EQ(
      zyl_credentials_provider_get_credentials(provider_, RecordProviderAnswer, &no_connection), 0);
  EXPECT_EQ(no_connection.calls, 1);
  EXPECT_EQ(no_connection.error, ZYL_AUTH_CREDENTIALS_PROVIDER_STS_SOURCE_FAILURE);

  ScriptedProvider empty_signer;
  zyl_credentials_provider_release(provider_);
  ASSERT_NE(Make(empty_signer.Get()), nullptr);
  ProviderAnswer unsigned_answer;
  ASSERT_EQ(
      zyl_credentials_provider_get_credentials(provider_, RecordProviderAnswer, &unsigned_answer),
      0);
  ASSERT_TRUE(empty_signer.Asked());
  // The signer fails with the code of another provider kind, which must not show through to the
  // caller.
  empty_signer.Answer(nullptr, ZYL_AUTH_CREDENTIALS_PROVIDER_PROFILE_SOURCE_FAILURE);
  EXPECT_EQ(unsigned_answer.calls, 1);
  EXPECT_EQ(unsigned_answer.error, ZYL_AUTH_CREDENTIALS_PROVIDER_STS_SOURCE_FAILURE);
  // None of the four failures so far got as far as sending a request.
  EXPECT_EQ(http_.RequestCount(), 0u);

  zyl_credentials_provider_release(provider_);
  // The expiration is computed from the clock, so even a complete and valid document cannot be
  // turned into credentials without it.
  ASSERT_NE(Make(nullptr, BrokenRoleClock), nullptr);
  // The refusal set earlier still applies to this fake and would end the attempt before the clock
  // mattered.
  http_.SetConnections(FakeAuthHttp::Connections::kAtOnce);
  ProviderAnswer no_clock;
  ASSERT_EQ(zyl_credentials_provider_get_credentials(provider_, RecordProviderAnswer, &no_clock),
            0);
  // This is the first request in this test to be sent, so the index works out as 1 - 1 = 0.
  http_.Answer(http_.RequestCount() - 1, 200, RoleAnswer(kRoleCredentials));
  EXPECT_EQ(no_clock.calls, 1);
  EXPECT_EQ(no_clock.error, ZYL_AUTH_CREDENTIALS_PROVIDER_STS_SOURCE_FAILURE);
  // Whichever step failed, the retry token it had been given was returned.
  EXPECT_EQ(retry_.TokensOut(), 0u);
}

// Holds back each outside step in turn and checks that the next waits for it: token, then signing
// credentials, then connection, then request. Nothing may be sent early, and the caller hears
// nothing until the HTTP answer.
TEST_F(StsRoleProvider, WaitsForATokenAConnectionAndASignerThatAnswerLater) {
  ScriptedProvider signer;
  retry_.SetTokens(ScriptedRetryStrategy::Tokens::kLater);
  http_.SetConnections(FakeAuthHttp::Connections::kLater);
  ASSERT_NE(Make(signer.Get()), nullptr);
  ProviderAnswer answer;
  ASSERT_EQ(zyl_credentials_provider_get_credentials(provider_, RecordProviderAnswer, &answer), 0);
  // The signer is not asked before a token is granted, so a denied attempt does not bother it.
  EXPECT_FALSE(signer.Asked());
  retry_.GrantTokens();
  ASSERT_TRUE(signer.Asked());
  zyl_credentials* keys = zyl_credentials_new(zyl_default_allocator(), Cur(kSigningKeyId),
                                              Cur("signing-secret"), Cur(""), UINT64_MAX);
  signer.Answer(keys, 0);
  // The test's reference ends here while the connection is still outstanding, so the remaining
  // steps cannot lean on it.
  zyl_credentials_release(keys);
  // One acquisition is queued and no request exists yet: signing has its keys, but there is no
  // connection to send on.
  EXPECT_EQ(http_.WaitingAcquisitions(), 1u);
  EXPECT_EQ(http_.RequestCount(), 0u);
  http_.GrantConnections();
  ASSERT_EQ(http_.RequestCount(), 1u);
  EXPECT_EQ(answer.calls, 0);
  http_.Answer(0, 200, RoleAnswer(kRoleCredentials));
  EXPECT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.id, kAnsweredKeyId);
  EXPECT_EQ(http_.ConnectionsOut(), 0u);
}

TEST_F(StsRoleProvider, TeardownWaitsForTheManagersShutdownAndLetsGoOfTheSigner) {
  // The fake manager now holds back its shutdown report until ShutDownManager is called, which
  // opens a gap between release and the end of teardown.
  http_.DeferManagerShutdown();
  ScriptedProvider signer;
  ASSERT_NE(Make(signer.Get()), nullptr);
  // One reference belongs to the test's object and one to the role provider; the retry strategy
  // counts the same way.
  EXPECT_EQ(signer.References(), 2);
  EXPECT_EQ(retry_.References(), 2u);
  // The result is stored back into provider_ so that TearDown does not release the old pointer a
  // second time.
  provider_ = zyl_credentials_provider_release(provider_);
  EXPECT_TRUE(http_.ManagerReleased());
  // The signer and the strategy are let go at once, without waiting for the manager.
  EXPECT_EQ(signer.References(), 1);
  EXPECT_EQ(retry_.References(), 1u);
  // The owner's shutdown callback must wait, because the connection manager has not finished yet.
  // It then fires once, on the manager's report.
  EXPECT_EQ(shutdown_.calls, 0);
  http_.ShutDownManager();
  EXPECT_EQ(shutdown_.calls, 1);
}

TEST_F(StsRoleProvider, ConstructionRefusesMissingPartsAndNeverSpeaksPlainHttpBeyondLoopback) {
  // Host, port, duration, clock and TLS context stay zero, so construction has to supply defaults
  // or do without them.
  zyl_credentials_provider_sts_options options{};
  options.bootstrap = StandInBootstrap();
  options.signing_provider = signing_;
  options.role_nuv = Cur("r");
  options.role_session_name = Cur("s");
  options.retry_strategy = retry_.Get();
  options.function_table = http_.Table();
  // No host and no TLS context: the global host, over TLS all the same.
  provider_ = zyl_credentials_provider_new_sts(zyl_default_allocator(), &options);
  ASSERT_NE(provider_, nullptr);
  EXPECT_EQ(http_.ManagerHost(), "sts.zylapis.com");
  EXPECT_EQ(http_.ManagerPort(), 443);
  EXPECT_TRUE(http_.ManagerUsesTls());
  // An empty session name counts as missing. The options are otherwise the ones that were just
  // accepted, so this field alone causes the refusal.
  options.role_session_name = Cur("");
  EXPECT_EQ(zyl_credentials_provider_new_sts(zyl_default_allocator(), &options), nullptr);
  // The two references are the fixture's and that of the provider built above, which is still
  // alive. A refused construction that kept its reference would make it 3.
  EXPECT_EQ(retry_.References(), 2u);  // the refused ones kept nothing
}

}  // namespace
}  // namespace crt_test
