// The memory of failed browser sign-ins: a repeat with the same settings fails at once with the
// first failure's message while the window lasts; other settings, and a later try, sign in anew.

#include "driver/auth/browser_sign_in_failures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "sign_in_test_support.h"

namespace quarlo::testing {
namespace {

// The message a repeat throws; "" when it may run.
std::string RefusalOf(const std::string& key) {
  try {
    RefuseRepeatOfFailedBrowserSignIn(key);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

TEST(BrowserSignInFailures, ARepeatFailsAtOnceUntilTheWindowEnds) {
  ForgetFailedBrowserSignIns();
  SkippingSleepClock clock;
  quarlo::platform::ScopedClockOverride seam(clock);
  ConnectionSettings settings;
  settings.Set("AuthenticationType", "BrowserSAML");
  settings.Set("login_url", "https://idp.example/sso");
  const std::string failed = BrowserSignInKey(settings);
  EXPECT_THROW(FailBrowserSignIn(failed, "Connection timeout."), std::runtime_error);

  ConnectionSettings other = settings;
  other.Set("timeout", "30");
  EXPECT_EQ(RefusalOf(BrowserSignInKey(other)), "");

  const struct {
    std::chrono::milliseconds after;
    const char* refusal;
  } rows[] = {{std::chrono::milliseconds(0), "Connection timeout."},
              {kBrowserSignInRepeatWindow - std::chrono::milliseconds(1), "Connection timeout."},
              {kBrowserSignInRepeatWindow, ""}};
  const auto failedAt = clock.steady;
  for (const auto& row : rows) {
    clock.steady = failedAt + row.after;
    EXPECT_EQ(RefusalOf(failed), row.refusal) << row.after.count();
  }
  // A failure remembered on a clock later than the one read now is no reason to refuse.
  EXPECT_THROW(FailBrowserSignIn(failed, "Connection timeout."), std::runtime_error);
  clock.steady = failedAt;
  EXPECT_EQ(RefusalOf(failed), "");
}

// Only the same sign-in is refused: another user, password or client, or the same one given more
// time, signs in anew; the repeat of one connect (wide, then narrow, from the same text) does not.
TEST(BrowserSignInFailures, TheKeyHoldsEverySettingAndTheLoginTimeoutButNoSecret) {
  ForgetFailedBrowserSignIns();
  const std::string text =
      "AuthenticationType=BrowserAzureAD;idp_tenant=tenant;client_id=app-one;UID=ann@example;"
      "PWD=first-password;client_secret=first-client-secret;";
  std::string failed;
  {
    const ScopedSignInLoginTimeout timeout(10);
    failed = BrowserSignInKey(ConnectionSettings(text));
    EXPECT_THROW(FailBrowserSignIn(failed, "Connection timeout."), std::runtime_error);
  }
  for (const char* secret : {"first-password", "first-client-secret"}) {
    EXPECT_EQ(failed.find(secret), std::string::npos) << secret;
  }
  // Who signs in, and through which client, is no secret.
  for (const char* identity : {"ann@example", "app-one"}) {
    EXPECT_NE(failed.find(identity), std::string::npos) << identity;
  }
  const struct {
    const char* name;
    const char* key;  // set over the text; null for none
    const char* value;
    uint64_t loginTimeout;
    const char* refusal;
  } rows[] = {
      {"other UID", "UID", "bob@example", 10, ""},
      {"other PWD", "PWD", "second-password", 10, ""},
      {"other client_id", "client_id", "app-two", 10, ""},
      {"longer login time-out", nullptr, nullptr, 30, ""},
      {"the same connect repeated", nullptr, nullptr, 10, "Connection timeout."},
  };
  for (const auto& row : rows) {
    ConnectionSettings settings(text);
    if (row.key != nullptr) settings.Set(row.key, row.value);
    const ScopedSignInLoginTimeout timeout(row.loginTimeout);
    EXPECT_EQ(RefusalOf(BrowserSignInKey(settings)), row.refusal) << row.name;
  }
  ForgetFailedBrowserSignIns();
}

}  // namespace
}  // namespace quarlo::testing
