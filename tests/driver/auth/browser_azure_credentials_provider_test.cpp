// BrowserAzureAD: the provider opens the authorisation page with the scripted browser, which
// fetches it from the local service's AzureAD fake (the fixed authority mapped to the service as
// the identity-provider client maps it) and submits its form post to the provider's listener; the
// code goes to the fake's token endpoint, the token to the token service.

#include "driver/auth/browser_azure_credentials_provider.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "driver/auth/auth.h"
#include "driver/auth/authentication_utils.h"
#include "driver/auth/browser_sign_in_failures.h"
#include "driver/auth/credentials_file_cache.h"
#include "driver/auth/http/curl_client.h"
#include "idp_sign_in_fixture.h"
#include "sdk/core/scoped_environment.h"
#include "sign_in_test_support.h"
#include "support/recording_url_opener.h"
#include "support/temp_dir.h"

namespace quarlo::testing {
namespace {

using quarlo_local::AzureTokenOptions;

class BrowserAzureSettingsView : public BrowserAzureAdCredentialsProvider {
 public:
  using BrowserAzureAdCredentialsProvider::BrowserAzureAdCredentialsProvider;
  const ConnectionSettings& Own() const { return settings; }
};

TEST(BrowserAzureProvider, AuthorizationUrlAndTheSettingsItNeeds) {
  // Values go in as written; in the redirect URI only ":" and "/" are escaped.
  EXPECT_EQ(BrowserAzureAuthorizationUrl("ten.ant", "client+id", "4321", "st8te", "ch_al-lenge"),
            "https://login.microsoftonline.com/ten.ant/oauth2/authorize?client_id=client+id"
            "&response_type=code&redirect_uri=http%3A%2F%2Flocalhost%3A4321%2Fquarlo"
            "&response_mode=form_post&scope=openid&state=st8te&code_challenge=ch_al-lenge"
            "&code_challenge_method=S256");

  ConnectionSettings settings;
  settings.Set("idp_tenant", "ten.ant");
  EXPECT_EQ(ThrownMessage([&] { BrowserAzureAdCredentialsProvider unbuilt(settings); }),
            "Required connection parameter is missing: client_id");
  settings.Set("client_id", "app");
  settings.Set("timeout", "");
  const BrowserAzureSettingsView defaults(settings);
  EXPECT_EQ(defaults.Own().GetValue("timeout"), "120");
  EXPECT_TRUE(settings.IsValueEmpty("timeout"));
  settings.Set("timeout", "7");
  EXPECT_EQ(BrowserAzureSettingsView(settings).Own().GetValue("timeout"), "7");

  // The cache's file set follows DSN, tenant, client, role and duration, and nothing else.
  SignInFolders folders;
  BrowserAzureSettingsView first(settings);
  settings.Set("timeout", "9");
  EXPECT_EQ(BrowserAzureSettingsView(settings).GetCredentialsCacheFileName(),
            first.GetCredentialsCacheFileName());
  for (const char* key : {"DSN", "idp_tenant", "client_id", "preferred_role", "duration"}) {
    ConnectionSettings other = settings;
    other.Set(key, "changed");
    EXPECT_NE(BrowserAzureSettingsView(other).GetCredentialsCacheFileName(),
              first.GetCredentialsCacheFileName())
        << key;
  }
  EXPECT_NE(first.GetCredentialsCacheFileName().find("_odbc_azure"), std::string::npos);
}

class BrowserAzureSignIn : public IdpSignInFixture {
 protected:
  void SetUp() override { ForgetFailedBrowserSignIns(); }
  void Start(const AzureTokenOptions& azure = {}) {
    quarlo_local::IdpSignInOptions options;
    options.azure = azure;
    if (!idp) {
      StartServices(options);
    } else {
      idp->Stop();
      quarlo_local::LocalServiceOptions service;
      service.tls = true;
      service.idp_sign_in = options;
      idp = std::make_unique<quarlo_local::LocalService>(service);
      idp->Start();
    }
    environment.Set(kIdpConnectToVariable, std::string(quarlo_local::kAzureAuthorityHost) +
                                               ":443:127.0.0.1:" + std::to_string(idp->Port()));
    environment.Set("QUARLO_SCRIPTED_BROWSER_CA", idp->CaCertificateFile().string());
    environment.Set("QUARLO_SCRIPTED_BROWSER_RECORD", records.File("browser"));
  }
  ConnectionSettings AzureSettings(const std::string& cache = "0") const {
    const AzureTokenOptions defaults;
    return Settings({{"AuthenticationType", "BrowserAzureAD"},
                     {"idp_tenant", defaults.tenant},
                     {"client_id", defaults.client_id},
                     {"timeout", "30"},
                     {"browser_azure_cache", cache}});
  }
  // The cache files in the profile folder.
  std::vector<std::string> CacheFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folders.profile.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  SignInFolders folders;
  Zyl::testing::ScopedEnvironment environment;
  TempDir records;
  RecordingUrlOpener opener{std::string("exec '") + QUARLO_SCRIPTED_BROWSER_PROGRAM + "' \"$1\""};
};

TEST_F(BrowserAzureSignIn, TheBoundPortReplacesTheUsersInTheRedirectOfBothRequests) {
  Start();
  ConnectionSettings settings = AzureSettings();
  settings.Set("listen_port", "1");
  ASSERT_NE(dynamic_cast<BrowserAzureAdCredentialsProvider*>(BuildCredentialProvider(settings).get()),
            nullptr);
  BrowserAzureSettingsView provider(settings);
  EXPECT_FALSE(provider.GetZYLCredentials().IsEmpty());

  const auto launches = opener.WaitForLaunches(1);
  ASSERT_EQ(launches.size(), 1u);
  std::smatch port;
  ASSERT_TRUE(std::regex_search(launches[0][0], port,
                                std::regex("redirect_uri=http%3A%2F%2Flocalhost%3A([0-9]+)%2F")));
  EXPECT_NE(port[1].str(), "1");
  EXPECT_EQ(provider.Own().GetValue("listen_port"), port[1].str());
  // The fake redeems a code only with the redirect URI it was issued for.
  const auto requests = IdpRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[1].path, "/" + AzureTokenOptions{}.tenant + "/oauth2/token");
  // The proof key: the authorisation request's S256 challenge is that of the token request's
  // verifier, so a code taken on the way is useless alone.
  std::smatch challenge;
  std::smatch verifier;
  ASSERT_TRUE(std::regex_search(requests[0].query, challenge,
                                std::regex("&code_challenge=([A-Za-z0-9_-]{43})"
                                           "&code_challenge_method=S256$")))
      << requests[0].query;
  ASSERT_TRUE(std::regex_search(requests[1].body, verifier,
                                std::regex("(^|&)code_verifier=([A-Za-z0-9_-]{43})(&|$)")))
      << requests[1].body;
  EXPECT_EQ(CodeChallengeOf(verifier[2].str()), challenge[1].str());
  EXPECT_TRUE(settings.GetValue("listen_port") == "1");
  // Still valid: no second browser.
  EXPECT_FALSE(provider.GetZYLCredentials().IsEmpty());
  EXPECT_EQ(opener.LaunchCount(), 1u);
}

TEST_F(BrowserAzureSignIn, EachFailureSaysWhy) {
  using Authorization = AzureTokenOptions::Authorization;
  using Answer = AzureTokenOptions::Answer;
  const struct {
    Authorization authorization;
    Answer answer;
    const char* timeout;
    const char* message;
    // A time-out or a refusal: the same sign-in repeated at once fails alike, without a browser.
    bool remembered;
  } cases[] = {
      // A post of another state is not this sign-in's answer: the wait goes on to its end.
      {Authorization::kWrongState, Answer::kToken, "2",
       "Connection timeout. Please verify the connection settings.", true},
      {Authorization::kRefused, Answer::kToken, "30",
       "Failed to retrieve authorization code. Please verify the connection settings.", true},
      {Authorization::kNoPost, Answer::kToken, "0",
       "Connection timeout. Please verify the connection settings.", true},
      {Authorization::kCode, Answer::kAcceptedToken, "30",
       "Azure AD request failed. Please check connection parameters (tenant id, client id, etc).",
       false},
      {Authorization::kCode, Answer::kNoToken, "30",
       "Failed to retrieve access token. Please verify the connection settings.", false},
      {Authorization::kCode, Answer::kHtmlPage, "30",
       "There was a problem parsing JSON in the response body.", false},
  };
  for (const auto& row : cases) {
    AzureTokenOptions azure;
    azure.authorization = row.authorization;
    azure.answer = row.answer;
    Start(azure);
    ConnectionSettings settings = AzureSettings();
    settings.Set("timeout", row.timeout);
    BrowserAzureAdCredentialsProvider provider(settings);
    EXPECT_EQ(ThrownMessage([&] { provider.GetZYLCredentials(); }), row.message) << row.message;
    if (row.remembered) {
      BrowserAzureAdCredentialsProvider repeat(settings);
      EXPECT_EQ(ThrownMessage([&] { repeat.GetZYLCredentials(); }), row.message) << row.message;
    }
  }
  // One browser per row: the repeats opened none.
  EXPECT_EQ(opener.WaitForLaunches(std::size(cases)).size(), std::size(cases));
  EXPECT_EQ(opener.LaunchCount(), std::size(cases));
}

TEST_F(BrowserAzureSignIn, TheCacheServesTheNextProviderAndAFailedSignInLeavesItAsItWas) {
  Start();
  // Only "1" turns the cache on.
  BrowserAzureAdCredentialsProvider uncached(AzureSettings("true"));
  EXPECT_FALSE(uncached.GetZYLCredentials().IsEmpty());
  EXPECT_TRUE(CacheFiles().empty());

  BrowserAzureAdCredentialsProvider first(AzureSettings("1"));
  const auto credentials = first.GetZYLCredentials();
  EXPECT_EQ(CacheFiles().size(), 3u);
  BrowserAzureAdCredentialsProvider second(AzureSettings("1"));
  EXPECT_EQ(second.GetZYLCredentials().GetZYLAccessKeyId(), credentials.GetZYLAccessKeyId());
  EXPECT_EQ(opener.LaunchCount(), 2u);

  // Two hours on, the record has expired: a new sign-in runs, is refused, and writes nothing.
  std::vector<std::string> before;
  const std::string base = BrowserAzureSettingsView(AzureSettings("1")).GetCredentialsCacheFileName();
  for (const char* extension : {".cache", ".iv", ".tag"}) before.push_back(ReadTextFile(base + extension));
  SettableWallClock later;
  later.now += std::chrono::hours(2);
  quarlo::platform::ScopedClockOverride clock(later);
  AzureTokenOptions refusing;
  refusing.authorization = AzureTokenOptions::Authorization::kRefused;
  Start(refusing);
  BrowserAzureAdCredentialsProvider third(AzureSettings("1"));
  EXPECT_EQ(ThrownMessage([&] { third.GetZYLCredentials(); }),
            "Failed to retrieve authorization code. Please verify the connection settings.");
  EXPECT_EQ(opener.LaunchCount(), 3u);
  std::vector<std::string> after;
  for (const char* extension : {".cache", ".iv", ".tag"}) after.push_back(ReadTextFile(base + extension));
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace quarlo::testing
