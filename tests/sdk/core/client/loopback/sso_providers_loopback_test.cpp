// The SSO bearer-token provider (the token cache and its refresh through the OIDC module) and the
// SSO credentials provider (role credentials from the portal module), over HTTPS through the
// platform's host names.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sdk/core/auth/sso_bearer_token_provider.h"
#include "sdk/core/auth/sso_credentials_provider.h"
#include "sdk/core/capturing_log_system.h"
#include "sdk/core/client/loopback/credentials_service_fixture.h"
#include "sdk/core/config_files_fixture.h"
#include "sdk/core/fake_clock.h"
#include "sdk/core/utils/json/json_value.h"

namespace {

using Zyl::testing::AnyLogLineHas;

// These values are used twice, to seed the local service and to fill the cache files. They have to
// agree for a refresh or a portal call to be accepted, and the failure tests work by writing a
// different value into the file.
constexpr char kClientSecret[] = "oidc-client-secret";
constexpr char kRefreshToken[] = "refresh-token-1";
constexpr char kSeededAccessToken[] = "seeded-access-token";
// The lower-case hex SHA-1 of "my-sso" and of "https://start.local/start".
constexpr char kSessionCacheName[] = "0ad374308c5a4e22f723adf10145eafad7c4031c.json";
constexpr char kStartUrlCacheName[] = "cce72244bd3c5e5640fff61a806592791bfe80f9.json";

// TLS is on because the providers call the service over HTTPS under the platform's host names.
quarlo_local::LocalServiceOptions SsoServiceOptions() {
  quarlo_local::LocalServiceOptions options;
  options.tls = true;
  options.sso.client_secret = kClientSecret;
  options.sso.refresh_token = kRefreshToken;
  options.sso.access_token = kSeededAccessToken;
  return options;
}

// Compares the header name with exact case and returns an empty string when there is no match, so
// a missing header fails the comparison in the calling test.
std::string HostOfRequest(const quarlo_local::LoggedRequest& request) {
  for (const auto& [name, value] : request.headers) {
    if (name == "Host") return value;
  }
  return "";
}

std::string CacheTime(std::chrono::system_clock::time_point time) {
  return quarlo_local::Iso8601(time);
}

// A test writes a token cache file, lets a provider read it, and then checks three things: the
// token or credentials returned, the calls the local service logged, and the file left on disk.
// The files member supplies the configuration and the cache directory, and the rig supplies the
// service with its OIDC and portal modules.
class SsoProvidersLoopbackTest : public ::testing::Test {
 protected:
  // The default profile points to an sso-session in us-west-2, the legacy profile names its start
  // URL and us-east-1 itself, and the plain profile has no SSO settings. The two regions differ so
  // that the host name of a portal call reveals which path was taken.
  SsoProvidersLoopbackTest() {
    files.WriteConfig(
        "[default]\n"
        "sso_session = my-sso\n"
        "sso_account_id = 111122223333\n"
        "sso_role_name = QuarloLocalRole\n"
        "[profile legacy]\n"
        "sso_start_url = https://start.local/start\n"
        "sso_region = us-east-1\n"
        "sso_account_id = 111122223333\n"
        "sso_role_name = QuarloLocalRole\n"
        "[profile plain]\n"
        "region = us-east-1\n"
        "[sso-session my-sso]\n"
        "sso_region = us-west-2\n"
        "sso_start_url = https://start.local/start\n");
    // Loading must follow WriteConfig, so that the profiles just written are the ones the cache
    // holds.
    files.LoadCache();
    std::filesystem::create_directories(CacheDirectory());
  }
  std::string CacheDirectory() { return files.Directory().File("sso/cache"); }
  std::string SessionCacheFile() { return CacheDirectory() + "/" + kSessionCacheName; }
  // A session cache record expiring `in` from now, with a key of another program.
  std::string SessionRecord(const std::string& accessToken, std::chrono::seconds in,
                            const std::string& clientSecret = kClientSecret) {
    // The expiry is computed from the real system clock, even in tests that install a FakeClock,
    // so those tests start the fake clock at the real time. The otherToolKey array lets the
    // refresh test see whether keys the provider does not use survive the rewrite.
    return "{\n  \"accessToken\": \"" + accessToken + "\",\n  \"expiresAt\": \"" +
           CacheTime(std::chrono::system_clock::now() + in) +
           "\",\n  \"refreshToken\": \"" + kRefreshToken +
           "\",\n  \"clientId\": \"quarlo-local-client\",\n  \"clientSecret\": \"" + clientSecret +
           "\",\n  \"region\": \"us-west-2\",\n  \"otherToolKey\": [1, 2]\n}\n";
  }
  // Both counters include calls that the service refused or throttled, so they count attempts and
  // not successes.
  int Refreshes() { return rig.Calls("CreateToken"); }
  int PortalCalls() { return rig.Calls("GetRoleCredentials"); }

  Zyl::testing::ScopedConfigFiles files;
  Zyl::testing::CredentialsServiceRig rig{SsoServiceOptions()};
};

TEST_F(SsoProvidersLoopbackTest, ValidCachedTokenIsUsedWithoutACall) {
  const std::string record = SessionRecord(kSeededAccessToken, std::chrono::hours(1));
  quarlo::testing::WriteTextFile(SessionCacheFile(), record);
  Zyl::Auth::SSOBearerTokenProvider provider;
  const Zyl::Auth::ZYLBearerToken token = provider.GetBearerToken();
  EXPECT_EQ(token.GetToken(), kSeededAccessToken);
  EXPECT_EQ(provider.GetBearerToken().GetToken(), kSeededAccessToken);
  EXPECT_EQ(Refreshes(), 0);
  // The file is compared as text. A rewrite with the same values but other spacing or key order
  // would fail here, so this shows that a valid token leaves the file alone.
  EXPECT_EQ(quarlo::testing::ReadTextFile(SessionCacheFile()), record);
}

TEST_F(SsoProvidersLoopbackTest, TokenInTheWindowIsRefreshedAndWrittenBackOwnerOnly) {
  // Five minutes of validity left is inside the refresh window, while the hour used in the test
  // above is outside it.
  quarlo::testing::WriteTextFile(SessionCacheFile(),
                                 SessionRecord("old-access", std::chrono::minutes(5)));
  Zyl::Auth::SSOBearerTokenProvider provider;
  Zyl::testing::ScopedCapturingLog log;
  // Taken before the refresh, so the lifetime computed from it can only come out longer by the
  // time the call took, apart from the rounding of the expiry.
  const auto before = std::chrono::system_clock::now();
  const Zyl::Auth::ZYLBearerToken token = provider.GetBearerToken();
  EXPECT_EQ(Refreshes(), 1);
  EXPECT_NE(token.GetToken(), "old-access");
  EXPECT_FALSE(token.GetToken().empty());
  // The second call returns the same new token, and the refresh count stays at 1.
  EXPECT_EQ(provider.GetBearerToken().GetToken(), token.GetToken());
  EXPECT_EQ(Refreshes(), 1);

  const std::string written = quarlo::testing::ReadTextFile(SessionCacheFile());
  const Zyl::Utils::Json::JsonValue document(written);
  ASSERT_TRUE(document.WasParseSuccessful()) << written;
  const auto view = document.View();
  EXPECT_EQ(view.GetString("accessToken"), token.GetToken());
  const std::string rotated = view.GetString("refreshToken");
  EXPECT_FALSE(rotated.empty());
  EXPECT_NE(rotated, kRefreshToken);  // the module rotated it
  EXPECT_EQ(view.GetString("clientId"), "quarlo-local-client");
  EXPECT_EQ(view.GetString("clientSecret"), kClientSecret);
  EXPECT_EQ(view.GetString("region"), "us-west-2");
  EXPECT_TRUE(view.GetObject("otherToolKey").IsListType());
  EXPECT_FALSE(view.KeyExists("startUrl"));  // empty: not written
  const Zyl::Utils::DateTime expiresAt(view.GetString("expiresAt"),
                                       Zyl::Utils::DateFormat::ISO_8601);
  const int64_t lifetimeMs =
      expiresAt.Millis() -
      std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count();
  // 28800000 ms is 8 * 3600 * 1000, or eight hours. The lower slack of 2 seconds covers an expiry
  // cut to whole seconds, and the upper slack of a minute covers a slow run.
  EXPECT_GE(lifetimeMs, 28800000 - 2000);
  EXPECT_LE(lifetimeMs, 28800000 + 60000);
  struct stat info {};
  ASSERT_EQ(::stat(SessionCacheFile().c_str(), &info), 0);
  // The file holds a refresh token and a client secret, so only its owner may read or write it.
  // The mask drops the file type bits that st_mode also contains.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Neither the client secret nor the new refresh and access tokens may appear in any line logged
  // during the refresh.
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find(kClientSecret), std::string::npos) << line;
    EXPECT_EQ(line.find(rotated), std::string::npos) << line;
    EXPECT_EQ(line.find(token.GetToken()), std::string::npos) << line;
  }
}

TEST_F(SsoProvidersLoopbackTest, RefreshWithoutANewRefreshTokenKeepsTheOld) {
  // Copies the current options, changes one flag and seeds the module again, so the client secret
  // and tokens stay as they were. The refresh response then brings no new refresh token, and the
  // old one must remain in the file.
  quarlo_local::SsoOptions options = rig.Service().Sso().Options();
  options.rotate_refresh_token = false;
  rig.Service().Sso().Seed(options);
  quarlo::testing::WriteTextFile(SessionCacheFile(),
                                 SessionRecord("old-access", std::chrono::minutes(5)));
  Zyl::Auth::SSOBearerTokenProvider provider;
  EXPECT_NE(provider.GetBearerToken().GetToken(), "old-access");
  const Zyl::Utils::Json::JsonValue document(quarlo::testing::ReadTextFile(SessionCacheFile()));
  EXPECT_EQ(document.View().GetString("refreshToken"), kRefreshToken);
}

TEST_F(SsoProvidersLoopbackTest, FailedRefreshLeavesTheFileAndWaitsThirtySeconds) {
  Zyl::testing::FakeClock clock(std::chrono::system_clock::now());
  // The wrong client secret makes the service refuse the refresh while the cached token itself has
  // five minutes left. The provider therefore still hands out the old token and leaves the file
  // unchanged.
  const std::string record =
      SessionRecord("old-access", std::chrono::minutes(5), "not-the-client-secret");
  quarlo::testing::WriteTextFile(SessionCacheFile(), record);
  Zyl::Auth::SSOBearerTokenProvider provider;
  EXPECT_EQ(provider.GetBearerToken().GetToken(), "old-access");  // still valid
  EXPECT_EQ(Refreshes(), 1);
  EXPECT_EQ(quarlo::testing::ReadTextFile(SessionCacheFile()), record);

  // At 29 seconds the wait after the failed refresh is still running, so no call is made. Two
  // seconds later, at 31, it is over and the second attempt goes out.
  clock.Set(clock.Now() + std::chrono::seconds(29));
  EXPECT_EQ(provider.GetBearerToken().GetToken(), "old-access");
  EXPECT_EQ(Refreshes(), 1);
  clock.Set(clock.Now() + std::chrono::seconds(2));
  EXPECT_EQ(provider.GetBearerToken().GetToken(), "old-access");
  EXPECT_EQ(Refreshes(), 2);
  EXPECT_EQ(quarlo::testing::ReadTextFile(SessionCacheFile()), record);

  // The clock now stands 5 minutes 31 seconds after the start, and the token expired at 5 minutes.
  // With the refresh still failing, the provider returns an empty token.
  clock.Set(clock.Now() + std::chrono::minutes(5));  // expired now: never handed out
  EXPECT_TRUE(provider.GetBearerToken().IsEmpty());
}

TEST_F(SsoProvidersLoopbackTest, NoTokenFromExpiredMissingOrSessionlessCaches) {
  struct Case {
    const char* name;
    const char* profile;
    std::string file;  // empty: none
    const char* logLine;
  };
  // The expired row has a refresh token and the right client secret, yet no refresh is attempted:
  // a token past its expiry is given up. An expiry that cannot be parsed is treated as the epoch,
  // which is also in the past.
  const std::vector<Case> cases = {
      {"expired", "default", SessionRecord("old", std::chrono::seconds(-60)),
       "Cached Token is already expired at "},
      {"unparsable expiry", "default",
       "{\"accessToken\":\"a\",\"expiresAt\":\"later\",\"refreshToken\":null}",
       "Cached Token is already expired at 1970-01-01T00:00:00Z"},
      {"missing", "default", "", "Unable to open token file on path: "},
      {"not JSON", "default", "{", "Failed to parse token file: "},
      {"no sso_session", "plain", "", "without a sso_session. Unable to load cached token."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the file of the previous row, so the rows without a file really start without one.
    // Removing a file that does not exist is not an error.
    std::filesystem::remove(SessionCacheFile());
    if (!c.file.empty()) quarlo::testing::WriteTextFile(SessionCacheFile(), c.file);
    // The profile is set before the provider is built, so that the provider is created for the
    // profile of this row.
    files.Environment().Set("ZYL_PROFILE", c.profile);
    Zyl::testing::ScopedCapturingLog log;
    Zyl::Auth::SSOBearerTokenProvider provider;
    const Zyl::Auth::ZYLBearerToken token = provider.GetBearerToken();
    EXPECT_TRUE(token.IsEmpty());
    EXPECT_EQ(token.GetExpiration().Ticks(), 0);
    EXPECT_TRUE(AnyLogLineHas(log.Lines(), c.logLine));
    EXPECT_TRUE(AnyLogLineHas(log.Lines(), "SSOBearerTokenProvider is unable to provide a token"));
    EXPECT_EQ(Refreshes(), 0);
  }
}

TEST_F(SsoProvidersLoopbackTest, SessionPathUsesTheSessionRegionAndTheCredentialsSign) {
  quarlo::testing::WriteTextFile(SessionCacheFile(),
                                 SessionRecord(kSeededAccessToken, std::chrono::hours(1)));
  const auto provider = std::make_shared<Zyl::Auth::SSOCredentialsProvider>();
  Zyl::testing::ScopedCapturingLog log;
  const Zyl::Auth::ZYLCredentials credentials = provider->GetZYLCredentials();
  ASSERT_FALSE(credentials.IsEmpty());
  const auto calls = rig.Requests("GetRoleCredentials");
  ASSERT_EQ(calls.size(), 1u);
  // The region in the host name comes from the sso-session section.
  EXPECT_EQ(HostOfRequest(calls[0]), "portal.sso.us-west-2.zylapis.com");
  EXPECT_NE(calls[0].query.find("account_id=111122223333"), std::string::npos);
  // Signs a query with the credentials from the same provider and has the service accept it. The
  // portal count stays at 1 afterwards, so the provider reused the credentials it had already
  // fetched.
  EXPECT_TRUE(rig.QueryCallSucceeds(provider));
  EXPECT_EQ(PortalCalls(), 1);
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find(kSeededAccessToken), std::string::npos) << line;
    EXPECT_EQ(line.find(credentials.GetZYLSecretKey()), std::string::npos) << line;
  }
}

TEST_F(SsoProvidersLoopbackTest, StartUrlPathReadsItsOwnCacheAndReloadsExpiredCredentials) {
  files.Environment().Set("ZYL_PROFILE", "legacy");
  // This record holds only the access token and its expiry, without refresh data. The 24 hours
  // keep the token valid while the clock below moves past the end of the credentials, so the
  // reload can use the same token.
  quarlo::testing::WriteTextFile(
      CacheDirectory() + "/" + kStartUrlCacheName,
      "{\"accessToken\":\"" + std::string(kSeededAccessToken) + "\",\"expiresAt\":\"" +
          CacheTime(std::chrono::system_clock::now() + std::chrono::hours(24)) + "\"}");
  Zyl::testing::FakeClock clock(std::chrono::system_clock::now());
  Zyl::Auth::SSOCredentialsProvider provider;
  const Zyl::Auth::ZYLCredentials first = provider.GetZYLCredentials();
  ASSERT_FALSE(first.IsEmpty());
  EXPECT_EQ(HostOfRequest(rig.Requests("GetRoleCredentials").at(0)),
            "portal.sso.us-east-1.zylapis.com");
  // At 59 minutes the credentials are still valid and come from memory. At 61 minutes they are
  // past their hour, so a second portal call fetches a new access key.
  clock.Set(clock.Now() + std::chrono::minutes(59));
  EXPECT_EQ(provider.GetZYLCredentials().GetZYLAccessKeyId(), first.GetZYLAccessKeyId());
  EXPECT_EQ(PortalCalls(), 1);
  clock.Set(clock.Now() + std::chrono::minutes(2));  // past the minted credentials' hour
  const Zyl::Auth::ZYLCredentials second = provider.GetZYLCredentials();
  EXPECT_EQ(PortalCalls(), 2);
  EXPECT_NE(second.GetZYLAccessKeyId(), first.GetZYLAccessKeyId());
}

TEST_F(SsoProvidersLoopbackTest, ThrottledPortalIsRetried) {
  quarlo::testing::WriteTextFile(SessionCacheFile(),
                                 SessionRecord(kSeededAccessToken, std::chrono::hours(1)));
  quarlo_local::FaultRule throttle;
  throttle.operation = "GetRoleCredentials";
  throttle.kind = quarlo_local::FaultKind::kThrottle;
  // The first two calls are throttled and the third succeeds, which gives the three portal calls
  // expected below.
  throttle.times = 2;
  rig.Service().Faults().Add(throttle);
  Zyl::Auth::SSOCredentialsProvider provider;
  EXPECT_FALSE(provider.GetZYLCredentials().IsEmpty());
  EXPECT_EQ(PortalCalls(), 3);
}

TEST_F(SsoProvidersLoopbackTest, RefusedTokenLeavesEmptyCredentials) {
  // The record is well formed and valid for an hour, so the provider accepts the token and sends
  // it. It is the portal that refuses it, because this token was not seeded in the service.
  quarlo::testing::WriteTextFile(SessionCacheFile(),
                                 SessionRecord("unknown-token", std::chrono::hours(1)));
  const auto provider = std::make_shared<Zyl::Auth::SSOCredentialsProvider>();
  EXPECT_TRUE(provider->GetZYLCredentials().IsEmpty());
  // One call means that the refusal is not retried. The count is checked before the query below,
  // which asks the provider for credentials again and could add calls.
  EXPECT_EQ(PortalCalls(), 1);
  EXPECT_FALSE(rig.QueryCallSucceeds(provider));
}

}  // namespace
