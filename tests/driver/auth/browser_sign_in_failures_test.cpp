// The memory of failed browser sign-ins: a repeat with the same settings fails at once with the
// first failure's message while the window lasts; other settings, and a later try, sign in anew.

#include "driver/auth/browser_sign_in_failures.h"

#include <gtest/gtest.h>

#include <chrono>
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
  ConnectionSettings secret = settings;
  secret.Set("PWD", "not part of the sign-in's identity");
  EXPECT_EQ(BrowserSignInKey(secret), failed);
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

}  // namespace
}  // namespace quarlo::testing
