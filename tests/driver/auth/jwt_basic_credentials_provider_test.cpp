// "JWT" against the local token service: the one AssumeRoleWithWebIdentity per renewal as the
// module reads it, the renewal edge on the clock seam, and the refusals as the caller sees them.

#include "driver/auth/jwt_basic_credentials_provider.h"

#include <gtest/gtest.h>

#include <strings.h>

#include <chrono>
#include <string>

#include "driver/auth/auth.h"
#include "driver/auth/jwt_test_support.h"
#include "platform/clock.h"

namespace {

using quarlo::testing::JwtFormFields;

// Signs in through JwtBasicCredentialsProvider and compares what the caller gets with the calls
// the token service logged. Settings gives a complete set that succeeds as it stands; a case
// blanks or adds single values to reach the behaviour it wants. SignIn reduces one attempt with a
// new provider to its error text, while cases about kept credentials hold on to one provider. The
// service lives for a whole case and its log only grows, so the expected counts are running totals
// or are taken relative to an earlier count.
class JwtBasicProviderTest : public quarlo::testing::JwtServiceTest {
 protected:
  ConnectionSettings Settings(const std::map<std::string, std::string>& extra = {}) const {
    ConnectionSettings settings;
    settings.Set("AuthenticationType", "JWT");
    settings.Set("ZylRegion", "eu-west-9");  // never the STS client's region
    settings.Set("web_identity_token", "header.payload.signature");
    settings.Set("preferred_role", "analyst-role");
    settings.Set("role_session_name", "jwt-session");
    settings.Set("StsEndpointOverride", service->BaseUrl());
    // Applied last, so a case's value replaces the default of the same name.
    for (const auto& [key, value] : extra) settings.Set(key, value);
    return settings;
  }
  // "" after a sign-in, else what it threw.
  std::string SignIn(const ConnectionSettings& settings) {
    // The constructor is inside the try block as well, so a missing setting comes back as text
    // just like a refusal by the service. Empty credentials would fail the expectation but still
    // return "".
    try {
      JwtBasicCredentialsProvider provider(settings);
      EXPECT_FALSE(provider.GetZYLCredentials().IsEmpty());
      return "";
    } catch (const std::exception& error) {
      return error.what();
    }
  }
};

TEST_F(JwtBasicProviderTest, OneUnsignedExchangeCarriesTheRoleTheSessionAndOnlyAPositiveDuration) {
  const struct {
    const char* duration;  // nullptr: absent
    const char* sent;      // nullptr: no DurationSeconds
  } cases[] = {{nullptr, nullptr}, {"0", nullptr}, {"-5", nullptr}, {"900", "900"}};
  for (const auto& c : cases) {
    const std::string label = c.duration ? c.duration : "absent";
    std::map<std::string, std::string> extra;
    if (c.duration) extra["duration"] = c.duration;
    // The rows share one service, so the calls of earlier rows are still in the log and the row is
    // judged by the increase.
    const int before = Count("AssumeRoleWithWebIdentity");
    JwtBasicCredentialsProvider provider(Settings(extra));
    const Zyl::Auth::ZYLCredentials first = provider.GetZYLCredentials();
    // The second request must be met from the credentials the provider kept: same key id, and a
    // single new call in the log.
    const Zyl::Auth::ZYLCredentials second = provider.GetZYLCredentials();
    EXPECT_EQ(first.GetZYLAccessKeyId(), second.GetZYLAccessKeyId()) << label;
    const auto calls = Calls("AssumeRoleWithWebIdentity");
    ASSERT_EQ(static_cast<int>(calls.size()), before + 1) << label;
    const auto fields = JwtFormFields(calls.back().body);
    EXPECT_EQ(fields.at("RoleNuv"), "analyst-role");
    EXPECT_EQ(fields.at("RoleSessionName"), "jwt-session");
    // The logged body holds this mark in place of the token, so the check proves that the field
    // was sent, not what it contained.
    EXPECT_EQ(fields.at("WebIdentityToken"), "<redacted>");
    EXPECT_EQ(fields.count("DurationSeconds") ? fields.at("DurationSeconds") : "none",
              c.sent ? c.sent : "none")
        << label;
    // With Action and Version, nothing else.
    EXPECT_EQ(fields.size(), c.sent ? 6u : 5u) << calls.back().body;
    // The web identity token is itself the proof of identity here. A signed request would carry an
    // Authorization header, which would mean that the client had picked up keys from somewhere.
    for (const auto& [name, value] : calls.back().headers) {
      EXPECT_NE(strcasecmp(name.c_str(), "Authorization"), 0);
    }
  }
}

TEST_F(JwtBasicProviderTest, CredentialsAreExchangedAgainOnlyWithinTwoMinutesOfTheirEnd) {
  quarlo::testing::SettableWallClock clock;
  quarlo::platform::ScopedClockOverride installed{clock};
  JwtBasicCredentialsProvider provider(Settings({{"duration", "900"}}));
  const Zyl::Auth::ZYLCredentials first = provider.GetZYLCredentials();
  // The end is taken from the credentials and not computed from the duration, so the edge below is
  // measured against the service's own expiration.
  const auto end = std::chrono::system_clock::time_point(
      std::chrono::milliseconds(first.GetExpiration().Millis()));
  // The two instants lie one second either side of the 120 second margin. With 900 seconds of
  // life, 121 seconds before the end is about 779 seconds after the issue and the credentials are
  // kept; two seconds later they are exchanged.
  clock.now = end - std::chrono::seconds(121);
  EXPECT_EQ(provider.GetZYLCredentials().GetZYLAccessKeyId(), first.GetZYLAccessKeyId());
  EXPECT_EQ(Count("AssumeRoleWithWebIdentity"), 1);
  clock.now = end - std::chrono::seconds(119);
  EXPECT_NE(provider.GetZYLCredentials().GetZYLAccessKeyId(), first.GetZYLAccessKeyId());
  EXPECT_EQ(Count("AssumeRoleWithWebIdentity"), 2);
}

TEST_F(JwtBasicProviderTest, RefusalsAreTheErrorNameMessageAndStatusAndTheNextCallTriesAgain) {
  // An absent token is still sent; the module refuses it.
  ConnectionSettings noToken = Settings();
  noToken.Set("web_identity_token", "");
  JwtBasicCredentialsProvider provider(noToken);
  // Both attempts use the same provider. The count rising with the attempt shows that a failure is
  // not remembered and that one attempt sends one call, without a retry of its own.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    try {
      provider.GetZYLCredentials();
      ADD_FAILURE() << "an empty token signed in";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(),
                   "MissingParameter: The request must contain the parameter WebIdentityToken "
                   "(HTTP response code: 400)");
    }
    EXPECT_EQ(Count("AssumeRoleWithWebIdentity"), attempt);
  }
  // The rule is used up by the next call. The expected text joins its error name, message and
  // status, so a change to that format shows up here.
  service->Faults().Add(quarlo::testing::JwtRefusal("AssumeRoleWithWebIdentity", 400,
                                                    "InvalidIdentityToken", "The token has expired."));
  EXPECT_EQ(SignIn(Settings()),
            "InvalidIdentityToken: The token has expired. (HTTP response code: 400)");
  service->Faults().Add(quarlo::testing::JwtRefusal(
      "AssumeRoleWithWebIdentity", 403, "AccessDenied",
      "Not authorized to perform sts:AssumeRoleWithWebIdentity"));
  EXPECT_EQ(SignIn(Settings()),
            "AccessDenied: Not authorized to perform sts:AssumeRoleWithWebIdentity (HTTP response "
            "code: 403)");
  // Both rules have been spent, so the unchanged settings sign in again.
  EXPECT_EQ(SignIn(Settings()), "");
}

TEST_F(JwtBasicProviderTest, TheBuilderMakesTheProviderAndChecksItsSettingsBeforeSending) {
  ConnectionSettings settings = Settings();
  // The temporary provider lives until the end of the statement, so the cast pointer may be
  // compared but must not be kept.
  EXPECT_NE(dynamic_cast<JwtBasicCredentialsProvider*>(BuildCredentialProvider(settings).get()),
            nullptr);
  // The token is not in this list because an empty one is sent and refused by the service, whereas
  // these two are checked on the client's side.
  for (const char* key : {"preferred_role", "role_session_name"}) {
    ConnectionSettings missing = Settings();
    missing.Set(key, "");
    EXPECT_EQ(SignIn(missing), std::string("Required connection parameter is missing: ") + key);
  }
  // Covers the whole case: neither building the provider nor the two failed attempts reached the
  // service.
  EXPECT_EQ(Count("AssumeRoleWithWebIdentity"), 0);
}

}  // namespace
