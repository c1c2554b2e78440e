// The Okta sign-in against the local service's Okta module over TLS: the primary authentication
// on the wire, the statuses, the settings checks, the cache switch, every factor and enrolment.
// Push polls sleep on the clock seam, so no case waits for real.

#include "driver/auth/okta_credentials_provider.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/auth/get_otp.h"
#include "driver/connection_settings.h"
#include "driver/sql_exception.h"
#include "local_service.h"
#include "platform/clock.h"
#include "sdk/core/zyl_api.h"
#include "driver/auth/sign_in_test_support.h"
#include "support/recording_url_opener.h"
#include "support/temp_dir.h"

namespace {

// The role and its SAML provider travel as one comma-separated entry. SetUp makes it the script's
// single role.
constexpr char kOktaTestRole[] = "nuv:qor:role/analyst,nuv:qor:saml-provider/local-idp";

// Each test gets its own TLS service, temporary folders and recorded clock. A test edits `script`,
// then calls SignIn, which installs the script, builds a provider from Settings and returns the
// error text; the test then compares the service's log with the requests it expects. That log is
// not reset between sign-ins of one test, so a test that signs in repeatedly must work with a
// count taken beforehand or allow for the earlier requests.
class OktaProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The same options object goes to ShutdownAPI in TearDown, which is why it is a member and not
    // a local.
    Zyl::InitAPI(sdkOptions);
    quarlo_local::LocalServiceOptions options;
    options.tls = true;
    service = std::make_unique<quarlo_local::LocalService>(options);
    service->Start();
    script.roles = {kOktaTestRole};
  }
  void TearDown() override {
    Zyl::ShutdownAPI(sdkOptions);
    service->Stop();
  }

  // The user name, password and app come from `script`, so client and service agree unless `extra`
  // says otherwise. `idp_host` already holds host and port together, although `idp_port` is set as
  // well. The token service endpoint is the same local service, so its request log also shows the
  // role exchange.
  ConnectionSettings Settings(const std::map<std::string, std::string>& extra = {}) const {
    ConnectionSettings settings;
    const std::map<std::string, std::string> base = {
        {"AuthenticationType", "Okta"}, {"ZylRegion", "us-east-1"},
        {"StsEndpointOverride", service->BaseUrl()},
        {"TrustedCerts", service->CaCertificateFile().string()},
        {"UID", script.username}, {"PWD", script.password}, {"idp_host", service->HostPort()},
        {"idp_port", "443"}, {"app_name", script.app_name}, {"app_id", script.app_id},
        {"timeout", "120"}};
    for (const auto& [key, value] : base) settings.Set(key, value);
    // Applied after the defaults so that a test's value wins, including an empty one: {"app_id",
    // ""} replaces the default id and makes the parameter count as missing.
    for (const auto& [key, value] : extra) settings.Set(key, value);
    return settings;
  }

  // "" when the sign-in succeeded, else the message of what it threw.
  std::string SignIn(const std::map<std::string, std::string>& extra = {}) {
    // Installed at every sign-in, so a change to `script` between two calls takes effect at the
    // next one.
    service->OktaModule().SetScript(script);
    try {
      // Built inside the try block because the constructor throws too, for example when a required
      // parameter is missing.
      OktaCredentialsProvider provider(Settings(extra));
      const Zyl::Auth::ZYLCredentials credentials = provider.GetZYLCredentials();
      EXPECT_FALSE(credentials.IsEmpty());
      return "";
    } catch (const std::exception& error) {
      return error.what();
    }
  }
  // Lists the paths since the service started, not since the last sign-in; callers subtract an
  // earlier size where that matters.
  std::vector<std::string> PathsSeen() const {
    std::vector<std::string> paths;
    for (const auto& exchange : service->OktaModule().Exchanges()) {
      paths.push_back(exchange.path);
    }
    return paths;
  }

  quarlo::testing::SignInFolders folders;
  // An alias into `folders`, which must therefore stay declared first. The cache files are looked
  // for here.
  const quarlo::testing::TempDir& profile = folders.profile;
  Zyl::StartupOptions sdkOptions;
  std::unique_ptr<quarlo_local::LocalService> service;
  quarlo_local::OktaScript script;
  quarlo::testing::SkippingSleepClock clock;
  // Must follow `clock`: members are destroyed in reverse order, so the override goes while the
  // clock it refers to still exists.
  quarlo::platform::ScopedClockOverride installedClock{clock};
};

// The match is exact. The lower-case `&#x2b;` and `&#x3d;` become `+` and `=`, while `&#x2B;` in
// upper case, the decimal `&#43;` and `&amp;` must come through untouched.
TEST(OktaAssertion, OnlyThePlusAndEqualsReferencesAreMended) {
  const struct {
    const char* page;
    const char* fixed;
  } cases[] = {
      {"ab&#x2b;cd&#x3d;&#x3d;", "ab+cd=="},
      {"a&amp;b&#x2B;c&#43;", "a&amp;b&#x2B;c&#43;"},
      {"&#x2b;&#x2b;", "++"},
  };
  for (const auto& c : cases) EXPECT_EQ(FixOktaEncodedAssertion(c.page), c.fixed);
}

// The bodies of the second factor hold the state token and the passcode: compact JSON, and once
// wiped nothing of them is left in the string object itself.
TEST(OktaBodies, TheSecretBodiesLeaveNothingInTheStringObject) {
  const std::string token = "okta-state-0123456789";
  struct Row {
    const char* what;
    // A function rather than a finished body, so that the body is made within TraceWipedBody. The
    // lambdas hold `token` by reference, which outlives the rows.
    std::function<quarlo::platform::WipedString()> make;
    const char* json;
  };
  const Row rows[] = {
      {"the passcode", [&] { return OktaPasscodeBody("987654", token); },
       R"({"passCode":"987654","stateToken":"okta-state-0123456789"})"},
      {"the state token", [&] { return OktaStateTokenBody(token); },
       R"({"stateToken":"okta-state-0123456789"})"},
  };
  for (const Row& row : rows) {
    const quarlo::testing::WipedBodyTrace trace = quarlo::testing::TraceWipedBody(row.make);
    // Checking the full text first keeps the next check meaningful: an empty body would also leave
    // nothing behind.
    EXPECT_EQ(trace.text, row.json) << row.what;
    EXPECT_EQ(trace.leftInObject, "") << row.what;
  }
}

TEST_F(OktaProviderTest, ThePrimaryAuthenticationIsOneCompactJsonPostAndThePageGivesTheAssertion) {
  // A quote and a backslash show that the password is JSON-escaped: p"w\d must arrive as p\"w\\d
  // in the body below.
  script.password = "p\"w\\d";
  EXPECT_EQ(SignIn(), "");
  const auto exchanges = service->OktaModule().Exchanges();
  ASSERT_EQ(exchanges.size(), 2u);
  EXPECT_EQ(exchanges[0].method, "POST");
  EXPECT_EQ(exchanges[0].path, "/api/v1/authn");
  EXPECT_EQ(exchanges[0].accept, "application/json");
  EXPECT_EQ(exchanges[0].content_type, "application/json; charset=utf-8");
  EXPECT_EQ(exchanges[0].cache_control, "no-cache");
  EXPECT_EQ(exchanges[0].body, R"({"username":"okta-user","password":"p\"w\\d"})");
  EXPECT_EQ(exchanges[1].method, "GET");
  EXPECT_EQ(exchanges[1].path, "/home/quarlo-app/0oa1app");
  // rfind from position 0 can match only at the start, so this is a prefix test; the rest of the
  // session token is left open.
  EXPECT_EQ(exchanges[1].query.rfind("onetimetoken=okta-session-", 0), 0u) << exchanges[1].query;
  // The assertion the page carried reached the token service.
  ASSERT_EQ(service->OktaModule().PagesServed().size(), 1u);
  int exchangesAtSts = 0;
  for (const auto& entry : service->Requests().Entries()) {
    if (entry.operation == "AssumeRoleWithSAML") ++exchangesAtSts;
  }
  EXPECT_EQ(exchangesAtSts, 1);
}

// An unknown or empty status gives one message whatever the password, while a refused password
// gives another, carried by a SqlException with its SQL state.
TEST_F(OktaProviderTest, PrimaryAnswersOtherThanTheThreeFail) {
  script.primary_status = "LOCKED_OUT";
  EXPECT_EQ(SignIn(), "Could not authentication the user. Please verify your settings");
  script.primary_status = "";
  EXPECT_EQ(SignIn(), "Could not authentication the user. Please verify your settings");
  script.primary_status = "SUCCESS";
  script.password = "right";
  // This case bypasses SignIn, which would reduce the exception to its text and lose the SQL
  // state, so it has to install the script itself. The service then expects "right" while the
  // settings send "wrong".
  service->OktaModule().SetScript(script);
  try {
    OktaCredentialsProvider provider(Settings({{"PWD", "wrong"}}));
    provider.GetZYLCredentials();
    ADD_FAILURE() << "a wrong password signed in";
  } catch (const SqlException& error) {
    EXPECT_STREQ(error.what(), "Could not authenticate the user");
    EXPECT_EQ(error.GetSqlState(), "HY000");
  }
}

// Text after the number does not pass: "10s" is refused with the same message as "9". A value
// without any digits fails with a different message.
TEST_F(OktaProviderTest, TheWaitTimeIsCheckedBeforeAnyRequestAndDefaultsToSixty) {
  const struct {
    const char* value;
    const char* error;
  } cases[] = {
      {"9", "Okta Wait Time can not be less than 10 seconds"},
      {"10s", "Okta Wait Time can not be less than 10 seconds"},
      {"-20", "Okta Wait Time can not be less than 10 seconds"},
      {"abc", "invalid stol argument"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SignIn({{"okta_mfa_wait_time", c.value}}), c.error) << c.value;
  }
  // Holds for all four values together: not even the primary authentication was sent.
  EXPECT_TRUE(service->OktaModule().Exchanges().empty());
  try {
    // The provider is only constructed, never asked for credentials, so the missing parameter must
    // be reported by the constructor.
    OktaCredentialsProvider provider(Settings({{"app_id", ""}}));
    ADD_FAILURE() << "built without app_id";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Required connection parameter is missing: app_id");
  }

  // Absent: a push that is never answered is polled for 60 s, every 5 s.
  script.primary_status = "MFA_REQUIRED";
  script.factors = {{"push1", "push", "OKTA"}};
  EXPECT_EQ(SignIn({{"okta_mfa_type", "oktaverifywithpush"}}),
            "Request timed-out. Use Okta Wait Time to allow more time");
  // One primary authentication plus 60 / 5 = 12 polls, at 0, 5, ... 55 s. The `timeout` of 120 in
  // Settings does not lengthen this.
  EXPECT_EQ(PathsSeen().size(), 1u + 12u);
  // The last poll is followed by a sleep as well, which brings the clock to 60 s and ends the
  // loop; hence as many sleeps as polls.
  EXPECT_EQ(clock.sleeps.size(), 12u);
}

TEST_F(OktaProviderTest, OnlyTheValueOneUsesTheCacheFiles) {
  // Anything but "1" leaves the cache off, even "true" and "yes". The folder is checked once after
  // the loop, so a file left by any of these sign-ins would show.
  for (const char* value : {"0", "true", "yes", ""}) {
    EXPECT_EQ(SignIn({{"okta_cache", value}}), "") << value;
  }
  EXPECT_TRUE(std::filesystem::is_empty(profile.path()));
  EXPECT_EQ(SignIn({{"okta_cache", "1"}}), "");
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(profile.path())) {
    EXPECT_NE(entry.path().filename().string().find("_odbc_okta."), std::string::npos);
    ++files;
  }
  EXPECT_EQ(files, 3u);
  // A second provider reads them: no request reaches Okta.
  const size_t before = service->OktaModule().Exchanges().size();
  EXPECT_EQ(SignIn({{"okta_cache", "1"}}), "");
  EXPECT_EQ(service->OktaModule().Exchanges().size(), before);
}

// Every row runs against the same service and clock, so each one clears the sleeps and counts
// requests from its own start. The setting's case is ignored: the push rows use both spellings.
TEST_F(OktaProviderTest, FactorsAreChosenByTypeAndProviderAndVerified) {
  using Factors = std::vector<quarlo_local::OktaFactor>;
  // Two push factors show that the first match is taken, as only push1 appears in the expected
  // paths. The one TOTP factor belongs to OKTA, so "googleauthenticator" finds nothing although
  // the factor type exists.
  const Factors everyKind = {{"sms1", "sms", "OKTA"},
                             {"push1", "push", "OKTA"},
                             {"push2", "push", "OKTA"},
                             {"totp1", "token:software:totp", "OKTA"}};
  const struct {
    const char* name;
    const char* mfaType;
    Factors factors;
    // One answer per poll: WAITING, WAITING, SUCCESS makes three polls with two sleeps between
    // them.
    std::vector<std::string> pushResults;
    const char* challenge;
    const char* typed;  // nullptr: the dialog must not be shown
    const char* error;
    std::vector<std::string> factorPaths;  // after the primary authentication, before the page
    size_t sleeps;
  } cases[] = {
      {"push answered on the third poll", "OktaVerifyWithPush", everyKind,
       {"WAITING", "WAITING", "SUCCESS"}, "", nullptr, "",
       {"/api/v1/authn/factors/push1/verify", "/api/v1/authn/factors/push1/verify",
        "/api/v1/authn/factors/push1/verify"}, 2},
      {"push rejected", "oktaverifywithpush", everyKind, {"REJECTED"}, "", nullptr,
       "Okta Verify Push authentication was rejected", {"/api/v1/authn/factors/push1/verify"}, 0},
      {"push asks for enrolment", "oktaverifywithpush", everyKind, {"MFA_ENROLL"}, "", nullptr,
       "Please enroll missing authentication factors", {"/api/v1/authn/factors/push1/verify"}, 0},
      {"sms", "smsauthentication", everyKind, {}, "MFA_CHALLENGE", "123456", "",
       {"/api/v1/authn/factors/sms1/verify", "/api/v1/authn/factors/sms1/verify"}, 0},
      {"sms challenge refused", "smsauthentication", everyKind, {}, "FAILED", nullptr,
       "SMS Challenge failed", {"/api/v1/authn/factors/sms1/verify"}, 0},
      {"totp closed dialog", "oktaverifywithtotp", everyKind, {}, "", "", "Okta user could not be verified",
       {"/api/v1/authn/factors/totp1/verify"}, 0},
      {"provider must match", "googleauthenticator", everyKind, {}, "", nullptr,
       "No supported MFA authenticators found", {}, 0},
      {"unsupported", "email", everyKind, {}, "", nullptr, "The provided MFA type is unsupportedemail",
       {}, 0},
      {"absent", "", everyKind, {}, "", nullptr, "The provided MFA type is unsupported", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script.primary_status = "MFA_REQUIRED";
    script.factors = c.factors;
    script.push_results = c.pushResults;
    script.challenge_status = c.challenge;
    clock.sleeps.clear();
    const size_t before = service->OktaModule().Exchanges().size();
    size_t requestsAtDialog = 0;
    bool asked = false;
    // Stands in for the passcode dialog during this row only. It notes how many requests had been
    // made when it was opened, which is what proves the order further down.
    const ScopedPasscodeSource dialog([&] {
      asked = true;
      requestsAtDialog = service->OktaModule().Exchanges().size() - before;
      // An empty `typed` plays a closed dialog. The empty passcode is still posted to the factor,
      // and the sign-in then fails. "unexpected" is returned only where no dialog may appear, and
      // the check on `asked` reports that.
      return std::string(c.typed != nullptr ? c.typed : "unexpected");
    });
    EXPECT_EQ(SignIn({{"okta_mfa_type", c.mfaType}}), c.error);
    EXPECT_EQ(asked, c.typed != nullptr);
    const auto exchanges = service->OktaModule().Exchanges();
    std::vector<std::string> factorPaths;
    // Starting at before + 1 skips the primary authentication, and the POST filter drops the GET
    // for the page.
    for (size_t i = before + 1; i < exchanges.size(); ++i) {
      if (exchanges[i].method == "POST") factorPaths.push_back(exchanges[i].path);
    }
    EXPECT_EQ(factorPaths, c.factorPaths);
    ASSERT_EQ(clock.sleeps.size(), c.sleeps);
    for (const auto& sleep : clock.sleeps) EXPECT_EQ(sleep, std::chrono::seconds(5));
    if (c.typed != nullptr) {
      // The dialog came after the primary authentication and any SMS challenge; the passcode
      // went to the factor's link with the state token.
      EXPECT_EQ(requestsAtDialog, c.factorPaths.size());
      // The last factor request is the one with the passcode. For SMS, before + 0 is the primary
      // authentication, + 1 the challenge and + 2 the passcode; for TOTP it is + 1.
      const std::string& body = exchanges[before + c.factorPaths.size()].body;
      EXPECT_EQ(body.rfind(std::string("{\"passCode\":\"") + c.typed + "\",\"stateToken\":\"okta-state-", 0),
                0u)
          << body;
    }
  }
}

TEST_F(OktaProviderTest, APushNeverAnsweredIsPolledUntilTheWaitTimeHasPassed) {
  script.primary_status = "MFA_REQUIRED";
  script.factors = {{"push1", "push", "OKTA"}};
  // 10 is the smallest wait time accepted, since 9 is refused before any request.
  EXPECT_EQ(SignIn({{"okta_mfa_type", "oktaverifywithpush"}, {"okta_mfa_wait_time", "10"}}),
            "Request timed-out. Use Okta Wait Time to allow more time");
  // Polls at 0 s and 5 s; none starts at 10 s.
  EXPECT_EQ(PathsSeen().size(), 1u + 2u);
}

TEST_F(OktaProviderTest, EnrolmentActivatesTheFactorOfTheSetting) {
  script.primary_status = "MFA_ENROLL";
  // SMS without a phone number: nothing is sent.
  EXPECT_EQ(SignIn({{"okta_mfa_type", "smsauthentication"}}), "The phone number is not specified");
  // The primary authentication still went out; the missing number is noticed only once the answer
  // asks for enrolment.
  EXPECT_EQ(PathsSeen(), std::vector<std::string>{"/api/v1/authn"});

  {
    quarlo::testing::RecordingUrlOpener browser;
    const ScopedPasscodeSource dialog([] { return std::string("123456"); });
    EXPECT_EQ(SignIn({{"okta_mfa_type", "smsauthentication"},
                      {"okta_mfa_phone_number", "+1 555 \"0100\""}}),
              "");
    const auto exchanges = service->OktaModule().Exchanges();
    // One request is left from the failed sign-in above. The four new ones are primary
    // authentication, enrolment, activation and page, so the enrolment stands at index 2.
    ASSERT_EQ(exchanges.size(), 1u + 4u);
    EXPECT_EQ(exchanges[2].path, "/api/v1/authn/factors");
    // The quotes in the phone number must be escaped in the JSON, as in the password.
    EXPECT_NE(exchanges[2].body.find(R"("profile":{"phoneNumber":"+1 555 \"0100\""})"),
              std::string::npos)
        << exchanges[2].body;
    EXPECT_EQ(exchanges[3].path, "/api/v1/authn/factors/enrolled/lifecycle/activate");
    EXPECT_EQ(browser.LaunchCount(), 0u);
  }
  {
    // A new recorder, so that launches are counted for the push enrolment alone; SMS must open no
    // browser, whereas push opens the QR code's link.
    quarlo::testing::RecordingUrlOpener browser;
    script.push_results = {"WAITING", "SUCCESS"};
    clock.sleeps.clear();
    EXPECT_EQ(SignIn({{"okta_mfa_type", "oktaverifywithpush"}}), "");
    const auto launches = browser.WaitForLaunches(1);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0], std::vector<std::string>{"https://" + service->HostPort() +
                                                    "/api/v1/authn/factors/enrolled/qr"});
    // WAITING then SUCCESS: a single pause between two polls.
    EXPECT_EQ(clock.sleeps.size(), 1u);
  }
  // An enrolment answered with SUCCESS is complete at once: no activation request follows and no
  // passcode source is installed here. PENDING, in contrast, ends the sign-in with an error.
  script.enrol_status = "SUCCESS";
  const size_t before = PathsSeen().size();
  EXPECT_EQ(SignIn({{"okta_mfa_type", "oktaverifywithtotp"}}), "");
  EXPECT_EQ(PathsSeen().size() - before, 3u);  // primary, enrolment, page
  script.enrol_status = "PENDING";
  EXPECT_EQ(SignIn({{"okta_mfa_type", "oktaverifywithtotp"}}), "The factor enrollment failed.");
}

}  // namespace
