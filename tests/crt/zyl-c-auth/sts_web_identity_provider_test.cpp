// The web identity kind over the fake HTTP operations: the unsigned form with the token file's
// content, a connection of its own for every attempt, the retryable codes, the response limit,
// the settings from the environment and the profile, and the token kept out of the log.
#include <zyl/auth/auth.h>
#include <zyl/auth/credentials_provider.h>
#include <zyl/common/clock.h>
#include <zyl/common/error.h>
#include <zyl/common/string.h>
#include <zyl/sdkutils/zyl_profile.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "auth_test_support.h"
#include "crt/recording_logger.h"
#include "fake_auth_http.h"
#include "network_provider_test_support.h"
#include "support/scoped_environment_variable.h"
#include "support/temp_dir.h"

namespace crt_test {
namespace {

using quarlo::testing::ScopedEnvironmentVariable;

// Pastes `credentials_body` unescaped into a fixed envelope, so a case states just the children of
// Credentials it cares about. Passing "<SessionToken>t</SessionToken>" alone, for instance, gives
// a well-formed answer that has no keys.
std::string WebIdentityAnswer(const std::string& credentials_body) {
  return "<AssumeRoleWithWebIdentityResponse xmlns=\"https://sts.zylapis.com/doc/2011-06-15/\">"
         "<AssumeRoleWithWebIdentityResult><SubjectFromWebIdentityToken>s"
         "</SubjectFromWebIdentityToken><Credentials>" +
         credentials_body +
         "</Credentials></AssumeRoleWithWebIdentityResult></AssumeRoleWithWebIdentityResponse>";
}

std::string WebIdentityError(const std::string& code) {
  return "<ErrorResponse><Error><Type>Sender</Type><Code>" + code +
         "</Code><Message>m</Message></Error><RequestId>r</RequestId></ErrorResponse>";
}

// In epoch seconds the expiration is 1893553445: 2030-01-02 starts at 1893542400, and 3 h 4 min 5
// s add 11045. Whoever changes the date must change the number it is compared with.
const std::string kWebIdentityCredentials =
    "<AccessKeyId>QWEBKEY</AccessKeyId><SecretAccessKey>web-secret</SecretAccessKey>"
    "<SessionToken>web-session</SessionToken><Expiration>2030-01-02T03:04:05Z</Expiration>";

uint64_t NowSeconds() {
  uint64_t now = 0;
  zyl_sys_clock_get_ticks(&now);
  return zyl_timestamp_convert(now, ZYL_TIMESTAMP_NANOS, ZYL_TIMESTAMP_SECS, nullptr);
}

// TearDown runs before the members are destroyed, so the provider is released while the fake HTTP
// operations, the shutdown counter and the temporary directory still exist. Tests that build a
// provider around a fake of their own have to keep that order themselves.
class StsWebIdentityProvider : public ::testing::Test {
 protected:
  void SetUp() override {
    zyl_auth_library_init(nullptr);
    token_file_ = dir_.File("token");
    absent_config_ = dir_.File("absent-config");
    // The slash, the plus sign and the equals sign each need escaping in a form body, and the line
    // end has to be cut, so this one token exercises both steps.
    WriteToken("id/token+value=\n");
  }
  void TearDown() override { zyl_credentials_provider_release(provider_); }

  // The temporary stream is destroyed, and with that flushed and closed, at the end of the
  // statement, so a read that follows sees the complete new text.
  void WriteToken(const std::string& text) { std::ofstream(token_file_, std::ios::trunc) << text; }

  zyl_credentials_provider_sts_web_identity_options Options() {
    zyl_credentials_provider_sts_web_identity_options options{};
    options.shutdown_options = shutdown_.Options();
    options.bootstrap = StandInBootstrap();
    options.host = Cur("127.0.0.1");
    options.role_nuv = Cur("nuv:qor:role/web");
    options.role_session_name = Cur("web session");
    options.token_file_path = Cur(token_file_);
    // Nothing is ever written to this path, so a profile file on the machine running the test
    // can't supply settings.
    options.config_file_name_override = Cur(absent_config_);
    options.function_table = http_.Table();
    return options;
  }
  // Leaves the provider in provider_ for TearDown. A second call would overwrite the pointer, so
  // the first provider has to be released before it.
  zyl_credentials_provider* Make() {
    const auto options = Options();
    provider_ = zyl_credentials_provider_new_sts_web_identity(zyl_default_allocator(), &options);
    return provider_;
  }
  // Asks once and plays `answers` (status, body) into the attempts as they come.
  ProviderAnswer AskWith(const std::vector<std::pair<int, std::string>>& answers) {
    ProviderAnswer answer;
    EXPECT_EQ(zyl_credentials_provider_get_credentials(provider_, RecordProviderAnswer, &answer),
              0);
    // Stops once the callback has run, so surplus answers stay unused. Index i addresses both the
    // answer and the request, which fits only while http_ has seen no earlier request.
    for (size_t i = 0; answer.calls == 0 && i < answers.size(); ++i) {
      // Playing one answer has to start the next attempt before Answer returns: at i = 1 the count
      // must already be 2.
      EXPECT_EQ(http_.RequestCount(), i + 1);
      http_.Answer(i, answers[i].first, answers[i].second);
    }
    return answer;
  }

  quarlo::testing::TempDir dir_;
  std::string token_file_;
  std::string absent_config_;
  FakeAuthHttp http_;
  ShutdownCount shutdown_;
  zyl_credentials_provider* provider_ = nullptr;
};

TEST_F(StsWebIdentityProvider, SendsTheTokenFileInTheFormAndReadsTheAnswer) {
  // Created before the provider, so lines logged during construction are searched as well.
  RecordingLogger log;
  ASSERT_NE(Make(), nullptr);
  const ProviderAnswer answer = AskWith({{200, WebIdentityAnswer(kWebIdentityCredentials)}});
  ASSERT_EQ(http_.RequestCount(), 1u);
  const FakeHttpRequest request = http_.Request(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/");
  // The file's final line end is no part of the token.
  const std::string body =
      "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleNuv=nuv%3Aqor%3Arole%2Fweb"
      "&RoleSessionName=web%20session&WebIdentityToken=id%2Ftoken%2Bvalue%3D";
  EXPECT_EQ(request.body, body);
  // Compared as an ordered list, so the order and the letter case of the names count too. The
  // length is that of the escaped body, not of the raw token.
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"content-length", std::to_string(body.size())},
      {"content-type", "application/x-www-form-urlencoded"},
      {"host", "127.0.0.1"},
      {"x-qor-api-version", "2011-06-15"},
      {"Accept", "*/*"},
      {"User-Agent", "zyl-sdk-crt/sts-web-identity-credentials-provider"},
      {"Connection", "keep-alive"}};
  EXPECT_EQ(request.headers, headers);
  ASSERT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.error, 0);
  EXPECT_EQ(answer.id, "QWEBKEY");
  EXPECT_EQ(answer.secret, "web-secret");
  EXPECT_EQ(answer.token, "web-session");
  EXPECT_EQ(answer.expiration, 1893553445u);  // 2030-01-02T03:04:05Z
  EXPECT_EQ(http_.ConnectionsOut(), 0u);
  EXPECT_EQ(http_.StreamsOut(), 0u);
  // Both spellings are looked for, since the token exists raw after the file is read and escaped
  // inside the body. Leaving out the slash and the equals sign also finds a line that holds just a
  // part of it.
  for (const LogLine& line : log.Lines()) {
    EXPECT_EQ(line.text.find("token%2Bvalue"), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find("token+value"), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find("web-secret"), std::string::npos) << line.text;
  }
}

// A missing SessionToken and an empty Expiration are no failures, unlike missing keys or a date
// that can't be parsed. Without a date the credentials are given 900 seconds from now.
TEST_F(StsWebIdentityProvider, AnswersWithoutTokenOrExpirationStillGiveCredentials) {
  ASSERT_NE(Make(), nullptr);
  // The lower bound; the clock is read again after the query for the upper one. If it moves from
  // 1000 to 1001 in between, 1900 and 1901 are both accepted.
  const uint64_t before = NowSeconds();
  const ProviderAnswer answer = AskWith(
      {{200, WebIdentityAnswer("<AccessKeyId>k</AccessKeyId><SecretAccessKey>s</SecretAccessKey>"
                               "<Expiration></Expiration>")}});
  ASSERT_TRUE(answer.has_credentials);
  EXPECT_EQ(answer.token, "");
  EXPECT_GE(answer.expiration, before + 900);
  EXPECT_LE(answer.expiration, NowSeconds() + 900);
}

// Each row plays its answers into a fresh provider and checks how many requests were made and how
// the query ended. In the first row the third refusal ends it, although the same code was retried
// twice before, so a query is capped at three attempts.
TEST_F(StsWebIdentityProvider, RetriesOnlyTheTransientCodesEachOnANewConnection) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> answers;
    size_t requests;
    bool delivered;
  };
  const std::string invalid = WebIdentityError("InvalidIdentityToken");
  // The rows with status 200 and an unusable document expect a single request: a bad document is
  // not retried, in contrast to the two error codes that lead to another attempt.
  const Case cases[] = {
      {"three refusals are three requests",
       {{400, invalid}, {400, invalid}, {400, invalid}},
       3,
       false},
      {"a provider error, then success",
       {{400, WebIdentityError("IDPCommunicationError")},
        {200, WebIdentityAnswer(kWebIdentityCredentials)}},
       2,
       true},
      {"another code ends at once", {{403, WebIdentityError("AccessDenied")}}, 1, false},
      {"an empty error body ends at once", {{500, ""}}, 1, false},
      {"an unreadable error body ends at once", {{400, "<Error><Code>"}}, 1, false},
      {"200 without keys", {{200, WebIdentityAnswer("<SessionToken>t</SessionToken>")}}, 1, false},
      {"200 with a broken expiration",
       {{200, WebIdentityAnswer("<AccessKeyId>k</AccessKeyId><SecretAccessKey>s</SecretAccessKey>"
                                "<Expiration>yesterday</Expiration>")}},
       1,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAuthHttp http;
    auto options = Options();
    // Options() points at the fixture's http_; without this line the requests would be recorded
    // there and the local counts would stay at zero.
    options.function_table = http.Table();
    zyl_credentials_provider* provider =
        zyl_credentials_provider_new_sts_web_identity(zyl_default_allocator(), &options);
    ProviderAnswer answer;
    ASSERT_EQ(zyl_credentials_provider_get_credentials(provider, RecordProviderAnswer, &answer), 0);
    for (size_t i = 0; answer.calls == 0 && i < c.answers.size(); ++i) {
      ASSERT_EQ(http.RequestCount(), i + 1);
      if (i > 0) {
        // Its own connection: the previous one went back before this one was asked for.
        EXPECT_NE(http.Request(i).connection, http.Request(i - 1).connection);
      }
      http.Answer(i, c.answers[i].first, c.answers[i].second);
    }
    EXPECT_EQ(http.RequestCount(), c.requests);
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.has_credentials, c.delivered);
    EXPECT_EQ(answer.error,
              c.delivered ? 0 : ZYL_AUTH_CREDENTIALS_PROVIDER_STS_WEB_IDENTITY_SOURCE_FAILURE);
    EXPECT_EQ(http.ConnectionsOut(), 0u);
    EXPECT_EQ(http.ReleaseUnderflows(), 0u);
    zyl_credentials_provider_release(provider);
  }
}

// Changes the file between the attempts of one query. Request 0 is made with the token from SetUp,
// request 1 with the rotated one, and the third attempt ends at the missing file.
TEST_F(StsWebIdentityProvider, ReadsTheTokenFileForEveryAttempt) {
  ASSERT_NE(Make(), nullptr);
  ProviderAnswer answer;
  ASSERT_EQ(zyl_credentials_provider_get_credentials(provider_, RecordProviderAnswer, &answer), 0);
  // Rotated to a token longer than the body's first capacity.
  const std::string rotated = "rotated." + std::string(3000, 'x');
  WriteToken(rotated + "\r\n");
  // The second attempt reads the file while this call is running, so the new token has to be
  // written before it.
  http_.Answer(0, 400, WebIdentityError("InvalidIdentityToken"));
  ASSERT_EQ(http_.RequestCount(), 2u);
  const std::string second = http_.Request(1).body;
  // Comparing everything from the field name to the end of the body proves that the token is
  // complete and that nothing, not even an escaped line end, follows it.
  EXPECT_EQ(second.substr(second.find("&WebIdentityToken=")), "&WebIdentityToken=" + rotated);
  std::remove(token_file_.c_str());
  http_.Answer(1, 400, WebIdentityError("InvalidIdentityToken"));
  EXPECT_EQ(http_.RequestCount(), 2u);  // no file, no third request
  EXPECT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.error, ZYL_AUTH_CREDENTIALS_PROVIDER_STS_WEB_IDENTITY_SOURCE_FAILURE);
  EXPECT_EQ(http_.ConnectionsOut(), 0u);
}

TEST_F(StsWebIdentityProvider, ResponseLimitAndConnectionFailures) {
  ASSERT_NE(Make(), nullptr);
  // Exactly 10000 bytes pass (white space after the document); one more fails the stream.
  std::string at_limit = WebIdentityAnswer(kWebIdentityCredentials);
  // The subtraction is unsigned: the document has to stay shorter than 10000 bytes, or the count
  // would wrap to a huge value.
  at_limit.append(10000 - at_limit.size(), ' ');
  EXPECT_TRUE(AskWith({{200, at_limit}}).has_credentials);
  EXPECT_EQ(http_.ClosedConnections(), 0u);
  ProviderAnswer over;
  ASSERT_EQ(zyl_credentials_provider_get_credentials(provider_, RecordProviderAnswer, &over), 0);
  http_.Answer(1, 200, at_limit + " ");
  EXPECT_EQ(over.calls, 1);
  EXPECT_EQ(over.error, ZYL_AUTH_CREDENTIALS_PROVIDER_STS_WEB_IDENTITY_SOURCE_FAILURE);
  // An aborted response leaves a connection that can't carry another request, so it is closed
  // instead of being reused. The count was 0 after the first query, so this close belongs to the
  // second.
  EXPECT_EQ(http_.ClosedConnections(), 1u);
  EXPECT_EQ(http_.ConnectionsOut(), 0u);

  http_.SetConnections(FakeAuthHttp::Connections::kRefuse, ZYL_IO_SOCKET_CONNECTION_REFUSED);
  ProviderAnswer refused;
  ASSERT_EQ(zyl_credentials_provider_get_credentials(provider_, RecordProviderAnswer, &refused), 0);
  // The callback has already run when the call returns, with no answer played. The socket error is
  // replaced by the provider's general code.
  EXPECT_EQ(refused.calls, 1);
  EXPECT_EQ(refused.error, ZYL_AUTH_CREDENTIALS_PROVIDER_STS_WEB_IDENTITY_SOURCE_FAILURE);

  http_.SetConnections(FakeAuthHttp::Connections::kAtOnce);
  // Now the connection is obtained and the request on it fails, so the provider has to give back a
  // connection that never carried a stream. The zero at the end checks this.
  http_.FailMakeRequest(true);
  ProviderAnswer not_made;
  ASSERT_EQ(zyl_credentials_provider_get_credentials(provider_, RecordProviderAnswer, &not_made),
            0);
  EXPECT_EQ(not_made.calls, 1);
  EXPECT_EQ(not_made.error, ZYL_AUTH_CREDENTIALS_PROVIDER_STS_WEB_IDENTITY_SOURCE_FAILURE);
  EXPECT_EQ(http_.ConnectionsOut(), 0u);
}

TEST_F(StsWebIdentityProvider, SettingsComeFromTheEnvironmentThenTheProfile) {
  ClientTlsContext tls;
  const std::string config = dir_.File("config");
  std::ofstream(config) << "[profile web]\nregion = cn-north-1\nrole_nuv = nuv:qor:role/profile\n"
                           "web_identity_token_file = "
                        << token_file_ << "\n";
  ScopedEnvironmentVariable default_profile("ZYL_DEFAULT_PROFILE", nullptr);
  ScopedEnvironmentVariable profile("ZYL_PROFILE", nullptr);
  ScopedEnvironmentVariable region("ZYL_DEFAULT_REGION", nullptr);
  ScopedEnvironmentVariable role("ZYL_ROLE_NUV", nullptr);
  ScopedEnvironmentVariable session("ZYL_ROLE_SESSION_NAME", nullptr);
  ScopedEnvironmentVariable file("ZYL_WEB_IDENTITY_TOKEN_FILE", nullptr);

  // Host, role, session name and token file are left empty, so each has to come from the
  // environment, the profile or a default.
  zyl_credentials_provider_sts_web_identity_options options{};
  options.bootstrap = StandInBootstrap();
  options.tls_ctx = tls.Get();
  options.config_file_name_override = Cur(config);
  options.function_table = http_.Table();
  // The config file describes just the profile "web", which is not chosen yet, so the settings
  // can't be found and construction itself fails.
  EXPECT_EQ(zyl_credentials_provider_new_sts_web_identity(zyl_default_allocator(), &options),
            nullptr);

  options.profile_name_override = Cur("web");
  provider_ = zyl_credentials_provider_new_sts_web_identity(zyl_default_allocator(), &options);
  ASSERT_NE(provider_, nullptr);
  // The region decides the domain as well as the label: cn-north-1 leads to a host under .com.cn,
  // eu-west-3 further down to one under .com.
  EXPECT_EQ(http_.ManagerHost(), "sts.cn-north-1.zylapis.com.cn");
  ProviderAnswer from_profile;
  ASSERT_EQ(
      zyl_credentials_provider_get_credentials(provider_, RecordProviderAnswer, &from_profile), 0);
  // Neither source has a session name, so the provider makes one up; the test fixes its prefix and
  // leaves the remainder open.
  EXPECT_NE(
      http_.Request(0).body.find("RoleNuv=nuv%3Aqor%3Arole%2Fprofile&RoleSessionName=zyl-crt-"),
      std::string::npos)
      << http_.Request(0).body;
  // An empty error body ends the query at once, so no request is pending when the provider is
  // released.
  http_.Answer(0, 500, "");
  provider_ = zyl_credentials_provider_release(provider_);

  // The environment wins over the profile.
  setenv("ZYL_DEFAULT_REGION", "eu-west-3", 1);
  setenv("ZYL_ROLE_NUV", "nuv:qor:role/environment", 1);
  setenv("ZYL_ROLE_SESSION_NAME", "env-session", 1);
  // Built from the same options, so the profile's region and role are still there to be
  // overridden. The token file variable stays unset, which makes this provider mix both sources
  // and take the path from the profile.
  provider_ = zyl_credentials_provider_new_sts_web_identity(zyl_default_allocator(), &options);
  ASSERT_NE(provider_, nullptr);
  EXPECT_EQ(http_.ManagerHost(), "sts.eu-west-3.zylapis.com");
  ProviderAnswer from_environment;
  ASSERT_EQ(
      zyl_credentials_provider_get_credentials(provider_, RecordProviderAnswer, &from_environment),
      0);
  EXPECT_NE(http_.Request(1).body.find("RoleNuv=nuv%3Aqor%3Arole%2Fenvironment&RoleSessionName="
                                       "env-session&"),
            std::string::npos);
  http_.Answer(1, 500, "");

  // Without a TLS context the regional host is still asked over TLS.
  provider_ = zyl_credentials_provider_release(provider_);
  options.tls_ctx = nullptr;
  provider_ = zyl_credentials_provider_new_sts_web_identity(zyl_default_allocator(), &options);
  ASSERT_NE(provider_, nullptr);
  EXPECT_TRUE(http_.ManagerUsesTls());
}

// An owner may free what the provider uses once the shutdown callback has run, so the callback
// must not come while the connection manager is still closing.
TEST_F(StsWebIdentityProvider, TeardownWaitsForTheManagersShutdown) {
  http_.DeferManagerShutdown();
  ASSERT_NE(Make(), nullptr);
  provider_ = zyl_credentials_provider_release(provider_);
  EXPECT_TRUE(http_.ManagerReleased());
  EXPECT_EQ(shutdown_.calls, 0);
  http_.ShutDownManager();
  EXPECT_EQ(shutdown_.calls, 1);
}

}  // namespace
}  // namespace crt_test

namespace crt_test {
namespace {

// The variables below shut off the other sources: two paths that don't exist, metadata disabled,
// container URIs cleared. What remains is the environment keys or the web identity member.
TEST_F(StsWebIdentityProvider, DefaultChainAsksItsWebIdentityMemberOnlyWhenConfigured) {
  ScopedEnvironmentVariable config("ZYL_CONFIG_FILE", dir_.File("no-config").c_str());
  ScopedEnvironmentVariable credentials("ZYL_SHARED_CREDENTIALS_FILE", dir_.File("none").c_str());
  ScopedEnvironmentVariable metadata("ZYL_JARN_METADATA_DISABLED", "true");
  ScopedEnvironmentVariable relative("ZYL_CONTAINER_CREDENTIALS_RELATIVE_URI", nullptr);
  ScopedEnvironmentVariable full("ZYL_CONTAINER_CREDENTIALS_FULL_URI", nullptr);
  ScopedEnvironmentVariable region("ZYL_DEFAULT_REGION", "us-west-2");
  ScopedEnvironmentVariable file("ZYL_WEB_IDENTITY_TOKEN_FILE", token_file_.c_str());
  ScopedEnvironmentVariable session("ZYL_ROLE_SESSION_NAME", "chain");
  struct Case {
    const char* name;
    const char* role_nuv;
    const char* access_key;  // environment keys come first and leave the rest unasked
  };
  const Case cases[] = {{"configured", "nuv:qor:role/chain", nullptr},
                        {"no role", nullptr, nullptr},
                        {"environment keys", "nuv:qor:role/chain", "QENVKEY"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The role the member is expected to use, not the one in the environment. In the row
    // "environment keys" ZYL_ROLE_NUV is set all the same, but this is null and no request is
    // expected.
    const char* role_nuv = c.access_key == nullptr ? c.role_nuv : nullptr;
    ScopedEnvironmentVariable role("ZYL_ROLE_NUV", c.role_nuv);
    ScopedEnvironmentVariable key("ZYL_ACCESS_KEY_ID", c.access_key);
    ScopedEnvironmentVariable secret("ZYL_SECRET_ACCESS_KEY",
                                     c.access_key != nullptr ? "s" : nullptr);
    FakeAuthHttp http;
    ShutdownCount shutdown;
    zyl_credentials_provider_chain_default_options options{};
    options.shutdown_options = shutdown.Options();
    options.bootstrap = StandInBootstrap();
    options.function_table = http.Table();
    zyl_credentials_provider* chain =
        zyl_credentials_provider_new_chain_default(zyl_default_allocator(), &options);
    // Holds for the row without a role too: a web identity member that can't be configured must
    // not make the whole construction fail.
    ASSERT_NE(chain, nullptr);
    ProviderAnswer answer;
    ASSERT_EQ(zyl_credentials_provider_get_credentials(chain, RecordProviderAnswer, &answer), 0);
    if (role_nuv != nullptr) {
      ASSERT_EQ(http.RequestCount(), 1u);
      EXPECT_EQ(http.ManagerHost(), "sts.us-west-2.zylapis.com");
      EXPECT_TRUE(http.ManagerUsesTls());
      http.Answer(0, 200, WebIdentityAnswer(kWebIdentityCredentials));
      EXPECT_EQ(answer.id, "QWEBKEY");
    } else {
      EXPECT_EQ(http.RequestCount(), 0u);
      // "no role" ends in a callback without credentials, "environment keys" in one that has them.
      EXPECT_EQ(answer.has_credentials, c.access_key != nullptr);
    }
    EXPECT_EQ(answer.calls, 1);
    zyl_credentials_provider_release(chain);
    EXPECT_EQ(shutdown.calls, 1);
  }
}

}  // namespace
}  // namespace crt_test
