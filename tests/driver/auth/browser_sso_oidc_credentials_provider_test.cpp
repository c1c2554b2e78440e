// BrowserSSOOIDC against the local service's SSO-OIDC and portal modules: the scripted browser's
// visit of the verification page approves the device sign-in (or denies it); a recording stand-in
// for the window program, first on PATH, shows what the user-code window would show.

#include "driver/auth/browser_sso_oidc_credentials_provider.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/auth/auth.h"
#include "driver/auth/browser_sign_in_failures.h"
#include "driver/sql_exception.h"
#include "idp_sign_in_fixture.h"
#include "json_reader.h"
#include "local_service.h"
#include "sdk/core/scoped_environment.h"
#include "sdk/core/zyl_api.h"
#include "sign_in_test_support.h"
#include "support/loopback_client.h"
#include "support/other_process_file_lock.h"
#include "support/recording_url_opener.h"
#include "support/recorded_lines.h"
#include "support/temp_dir.h"

namespace quarlo::testing {
namespace {

constexpr char kSsoOidcStartUrl[] = "https://start.sso.local/start";

TEST(BrowserSsoOidcProvider, TheWindowLineAndTheUserCodeCheck) {
  EXPECT_EQ(BrowserSSOOIDCCredentialsProvider::GetDisplayCodeCommand(""),
            "\"Verify the code opened on the browser page: \"");
  EXPECT_EQ(BrowserSSOOIDCCredentialsProvider::GetDisplayCodeCommand("QWRT-ZXCV"),
            "\"Verify the code opened on the browser page: QWRT-ZXCV\"");
  const std::string forbidden = kSsoOidcForbiddenUserCodeCharacters;
  ASSERT_EQ(forbidden.size(), 17u);
  for (const char c : forbidden) {
    try {
      BrowserSSOOIDCCredentialsProvider::GetDisplayCodeCommand(std::string("AB") + c + "CD");
      ADD_FAILURE() << "passed: " << static_cast<int>(c);
    } catch (const SqlException& error) {
      EXPECT_STREQ(error.what(), "The device code has forbidden symbols.");
      EXPECT_EQ(error.GetSqlState(), "HY000");
    }
  }
  ConnectionSettings settings;
  settings.Set("sso_oidc_scopes", " a ,, b,  ,c d");
  EXPECT_EQ(BrowserSSOOIDCCredentialsProvider::Scopes(settings),
            (std::vector<std::string>{"a", "b", "", "c d"}));
}

class BrowserSsoOidcSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    ForgetFailedBrowserSignIns();
    Zyl::InitAPI(sdkOptions);
    quarlo_local::LocalServiceOptions options;
    // Polls as fast as the driver's: no slow-down unless a case asks for it.
    options.sso.device_poll_interval = std::chrono::seconds(0);
    service = std::make_unique<quarlo_local::LocalService>(options);
    service->Start();
    WriteTextFile(window.File("zenity"),
                  "#!/bin/sh\n{ for argument in \"$@\"; do printf '%s\\n' \"$argument\"; done; "
                  "printf 'end\\n'; } > '" + windowLines.path() + "'\n");
    chmod(window.File("zenity").c_str(), 0700);
    environment.Set("PATH", window.path() + ":" + std::getenv("PATH"));
    environment.Set("QUARLO_SCRIPTED_BROWSER_RECORD", records.File("browser"));
  }
  void TearDown() override {
    Zyl::ShutdownAPI(sdkOptions);
    service->Stop();
  }

  ConnectionSettings OidcSettings(const std::string& cache = "0") const {
    const quarlo_local::SsoOptions sso = service->Options().sso;
    ConnectionSettings settings;
    settings.Set("AuthenticationType", "BrowserSSOOIDC");
    settings.Set("sso_oidc_region", "us-east-1");
    settings.Set("sso_oidc_start_url", kSsoOidcStartUrl);
    settings.Set("sso_oidc_account_id", sso.account_id);
    settings.Set("sso_oidc_role_name", sso.role_name);
    settings.Set("sso_oidc_timeout", "60");
    settings.Set("sso_oidc_cache", cache);
    settings.Set("SSOOIDCEndpointOverride", service->BaseUrl());
    settings.Set("SSOEndpointOverride", service->BaseUrl());
    return settings;
  }
  void Rescript(const std::function<void(quarlo_local::SsoOptions&)>& change) {
    quarlo_local::SsoOptions options = service->Sso().Options();
    change(options);
    service->Sso().Seed(options);
  }
  std::vector<quarlo_local::LoggedRequest> Logged(const std::string& operation) const {
    std::vector<quarlo_local::LoggedRequest> found;
    for (const auto& entry : service->Requests().Entries()) {
      if (entry.operation == operation) found.push_back(entry);
    }
    return found;
  }
  // What the window program was given; empty when it did not run within the ceiling.
  std::vector<std::string> WindowArguments() { return windowLines.WaitUntil("end"); }
  std::vector<std::string> ProfileFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folders.profile.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  Zyl::StartupOptions sdkOptions;
  std::unique_ptr<quarlo_local::LocalService> service;
  SignInFolders folders;
  Zyl::testing::ScopedEnvironment environment;
  TempDir window;
  quarlo::testing::RecordedLines windowLines{window.File("args")};
  TempDir records;
  // The scripted browser visits the verification page, which approves.
  RecordingUrlOpener browser{std::string("exec '") + QUARLO_SCRIPTED_BROWSER_PROGRAM + "' \"$1\""};
};

TEST_F(BrowserSsoOidcSignIn, TheDeviceFlowOnTheWireAndTheWindowsLine) {
  Rescript([](quarlo_local::SsoOptions& sso) { sso.user_code = "QWRT-ZXCV"; });
  for (const char* scopes : {" sso:account:access ,, openid", ""}) {
    ConnectionSettings settings = OidcSettings();
    settings.Set("sso_oidc_scopes", scopes);
    const auto provider = BuildCredentialProvider(settings);
    ASSERT_NE(dynamic_cast<BrowserSSOOIDCCredentialsProvider*>(provider.get()), nullptr);
    const auto credentials = provider->GetZYLCredentials();
    EXPECT_FALSE(credentials.IsEmpty());
    // The portal's expiration is milliseconds: read as seconds it would lie in 1970.
    const auto left = credentials.GetExpiration().Millis() -
                      std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    EXPECT_GT(left, 3000 * 1000);
    EXPECT_LT(left, 3700 * 1000);
    // Valid for long enough: no second flow.
    provider->GetZYLCredentials();
  }
  const auto registrations = Logged("RegisterClient");
  ASSERT_EQ(registrations.size(), 2u);
  const auto withScopes = quarlo_local::JsonDocument::Parse(registrations[0].body);
  ASSERT_TRUE(withScopes.has_value()) << registrations[0].body;
  EXPECT_EQ(withScopes->Root().GetString("clientName"), "VeltroQuarloODBCDriver");
  EXPECT_EQ(withScopes->Root().GetString("clientType"), "public");
  std::vector<std::string> sent;
  for (const auto& scope : withScopes->Root().GetArray("scopes").value_or(std::vector<quarlo_local::JsonView>{})) {
    sent.push_back(scope.AsString().value_or("?"));
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"sso:account:access", "openid"}));
  const auto withoutScopes = quarlo_local::JsonDocument::Parse(registrations[1].body);
  ASSERT_TRUE(withoutScopes.has_value());
  EXPECT_EQ(withoutScopes->Root().Keys(), (std::vector<std::string>{"clientName", "clientType"}));
  EXPECT_EQ(Logged("StartDeviceAuthorization").size(), 2u);
  EXPECT_GE(Logged("CreateToken").size(), 2u);
  const auto roles = Logged("GetRoleCredentials");
  ASSERT_EQ(roles.size(), 2u);
  EXPECT_NE(roles[0].query.find("account_id=" + service->Options().sso.account_id), std::string::npos);

  // The browser got the verification page with the code; the window the quoted line, as one
  // argument; no cache file was written with the cache off.
  const auto opened = browser.WaitForLaunches(2);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0][0], service->BaseUrl() + "/idp/sso-device?user_code=QWRT%2DZXCV");
  EXPECT_EQ(WindowArguments(),
            (std::vector<std::string>{"--info", "--no-markup",
                                      "--text=\"Verify the code opened on the browser page: "
                                      "QWRT-ZXCV\""}));
  EXPECT_TRUE(ProfileFiles().empty());
}

TEST_F(BrowserSsoOidcSignIn, PollingLimitFollowsTheTimeoutWithSixtySecondsAtLeast) {
  // Nothing approves: a browser that only records.
  RecordingUrlOpener recordingOnly;
  const struct {
    const char* timeout;
    std::chrono::seconds limit;
  } cases[] = {{"30", std::chrono::seconds(60)}, {"0", std::chrono::seconds(60)},
               {"", std::chrono::seconds(60)}, {"300", std::chrono::seconds(300)}};
  size_t polls = 0;
  for (const auto& row : cases) {
    SkippingSleepClock clock;
    quarlo::platform::ScopedClockOverride seam(clock);
    ConnectionSettings settings = OidcSettings();
    settings.Set("sso_oidc_timeout", row.timeout);
    BrowserSSOOIDCCredentialsProvider provider(settings);
    EXPECT_EQ(ThrownMessage([&] { provider.GetZYLCredentials(); }), "Token request timed-out!");
    std::chrono::milliseconds slept{0};
    for (const auto sleep : clock.sleeps) {
      EXPECT_EQ(sleep, std::chrono::milliseconds(500));
      slept += sleep;
    }
    EXPECT_EQ(slept, row.limit) << row.timeout;
    polls += static_cast<size_t>(row.limit / std::chrono::milliseconds(500));
    EXPECT_EQ(Logged("CreateToken").size(), polls) << row.timeout;
  }
  EXPECT_FALSE(WindowArguments().empty());
}

TEST_F(BrowserSsoOidcSignIn, ASlowDownAddsFiveSecondsAndPollingGoesOn) {
  RecordingUrlOpener recordingOnly;
  Rescript([](quarlo_local::SsoOptions& sso) { sso.device_poll_interval = std::chrono::hours(1); });
  SkippingSleepClock clock;
  quarlo::platform::ScopedClockOverride seam(clock);
  BrowserSSOOIDCCredentialsProvider provider(OidcSettings());
  EXPECT_EQ(ThrownMessage([&] { provider.GetZYLCredentials(); }), "Token request timed-out!");
  // Pending, then told to slow down at every poll; the last pause ends with the limit.
  const std::vector<std::chrono::milliseconds> expected = {
      std::chrono::milliseconds(500),   std::chrono::milliseconds(5500),
      std::chrono::milliseconds(10500), std::chrono::milliseconds(15500),
      std::chrono::milliseconds(20500), std::chrono::milliseconds(7500)};
  EXPECT_EQ(clock.sleeps, expected);
  EXPECT_FALSE(WindowArguments().empty());
}

TEST_F(BrowserSsoOidcSignIn, FailuresOfEachStep) {
  // A forbidden character: after the browser, before any poll, and no window.
  Rescript([](quarlo_local::SsoOptions& sso) { sso.user_code = "AB;CD"; });
  {
    BrowserSSOOIDCCredentialsProvider provider(OidcSettings());
    try {
      provider.GetZYLCredentials();
      ADD_FAILURE() << "signed in with a forbidden user code";
    } catch (const SqlException& error) {
      EXPECT_STREQ(error.what(), "The device code has forbidden symbols.");
      EXPECT_EQ(error.GetSqlState(), "HY000");
    }
    EXPECT_EQ(browser.WaitForLaunches(1).size(), 1u);
    EXPECT_TRUE(Logged("CreateToken").empty());
  }
  Rescript([](quarlo_local::SsoOptions& sso) {
    sso.user_code.clear();
    sso.deny_on_verification = true;
  });
  const std::string denied =
      ThrownMessage([&] { BrowserSSOOIDCCredentialsProvider(OidcSettings()).GetZYLCredentials(); });
  EXPECT_EQ(denied, "Failed to get access token.The user denied the sign-in.");
  // The same sign-in again at once, as a client library repeats a failed connect: the same
  // failure, with no second device flow and no second browser.
  const size_t starts = Logged("StartDeviceAuthorization").size();
  const size_t opened = browser.LaunchCount();
  EXPECT_EQ(
      ThrownMessage([&] { BrowserSSOOIDCCredentialsProvider(OidcSettings()).GetZYLCredentials(); }),
      denied);
  EXPECT_EQ(Logged("StartDeviceAuthorization").size(), starts);
  EXPECT_EQ(browser.LaunchCount(), opened);
  // The steps below repeat these settings on purpose, with the service answering otherwise.
  ForgetFailedBrowserSignIns();

  // The verification page is the service's word: only https, or http to this machine, opens.
  Rescript([](quarlo_local::SsoOptions& sso) {
    sso.deny_on_verification = false;
    sso.verification_uri = "file:///etc/passwd";
  });
  const size_t launches = browser.LaunchCount();
  EXPECT_EQ(ThrownMessage([&] { BrowserSSOOIDCCredentialsProvider(OidcSettings()).GetZYLCredentials(); }),
            "Couldn't open a URI or some error occurred.");
  EXPECT_EQ(browser.LaunchCount(), launches);

  Rescript([](quarlo_local::SsoOptions& sso) { sso.verification_uri.clear(); });
  ConnectionSettings otherRole = OidcSettings();
  otherRole.Set("sso_oidc_role_name", "NoSuchRole");
  const std::string refused =
      ThrownMessage([&] { BrowserSSOOIDCCredentialsProvider(otherRole).GetZYLCredentials(); });
  EXPECT_EQ(refused.rfind("Failed to get ZYL temporary credentials.", 0), 0u) << refused;
  EXPECT_GT(refused.size(), std::string("Failed to get ZYL temporary credentials.").size());

  ConnectionSettings missing = OidcSettings();
  missing.Set("sso_oidc_account_id", "");
  EXPECT_EQ(ThrownMessage([&] { BrowserSSOOIDCCredentialsProvider unbuilt(missing); }),
            "Required connection parameter is missing: sso_oidc_account_id");
}

TEST_F(BrowserSsoOidcSignIn, TheCacheFilesFollowTheSixSettingsAndOutliveAFailedSignIn) {
  BrowserSSOOIDCCredentialsProvider first(OidcSettings("1"));
  const auto credentials = first.GetZYLCredentials();
  EXPECT_EQ(ProfileFiles().size(), 3u);
  // Another provider (as another process would) reads the record: no flow at all.
  BrowserSSOOIDCCredentialsProvider second(OidcSettings("1"));
  EXPECT_EQ(second.GetZYLCredentials().GetZYLAccessKeyId(), credentials.GetZYLAccessKeyId());
  EXPECT_EQ(Logged("RegisterClient").size(), 1u);

  // Other scopes, or another data source, name other files and sign in again.
  ConnectionSettings scoped = OidcSettings("1");
  scoped.Set("sso_oidc_scopes", "sso:account:access");
  BrowserSSOOIDCCredentialsProvider(scoped).GetZYLCredentials();
  ConnectionSettings named = OidcSettings("1");
  named.Set("DSN", "Other");
  BrowserSSOOIDCCredentialsProvider(named).GetZYLCredentials();
  EXPECT_EQ(Logged("RegisterClient").size(), 3u);
  EXPECT_EQ(ProfileFiles().size(), 9u);

  // Two hours on the record has expired; the new sign-in is denied and writes nothing.
  const std::string base = BrowserSSOOIDCCredentialsProvider::GetCredentialsCacheFileName(
      BrowserSSOOIDCCredentialsProvider::GenerateHashCode(OidcSettings("1")));
  std::vector<std::string> before;
  for (const char* extension : {".cache", ".iv", ".tag"}) before.push_back(ReadTextFile(base + extension));
  Rescript([](quarlo_local::SsoOptions& sso) { sso.deny_on_verification = true; });
  {
    SettableWallClock later;
    later.now += std::chrono::hours(2);
    quarlo::platform::ScopedClockOverride seam(later);
    BrowserSSOOIDCCredentialsProvider third(OidcSettings("1"));
    const std::string denied = ThrownMessage([&] { third.GetZYLCredentials(); });
    EXPECT_EQ(denied, "Failed to get access token.The user denied the sign-in.");
  }
  std::vector<std::string> after;
  for (const char* extension : {".cache", ".iv", ".tag"}) after.push_back(ReadTextFile(base + extension));
  EXPECT_EQ(after, before);

  // Held by another process for the whole wait of its lock (the clock seam skips the waits).
  OtherProcessFileLock other(base + ".cache", records.File("held"));
  ASSERT_TRUE(other.Held());
  SkippingSleepClock skipping;
  quarlo::platform::ScopedClockOverride seam(skipping);
  BrowserSSOOIDCCredentialsProvider blocked(OidcSettings("1"));
  EXPECT_EQ(ThrownMessage([&] { blocked.GetZYLCredentials(); }),
            "Couldn't open the file. Error code:11");
}

}  // namespace
}  // namespace quarlo::testing
