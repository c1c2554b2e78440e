// What a connection leaves in the memory it gives back: after a query, the disconnect and the
// frees, no block the driver released holds a secret setting, a key or the derived signing key.
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "local_service_test_base.h"
#include "signature.h"
#include "watched_heap.h"

namespace quarlo::testing {
namespace {

std::string ScopeDate(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &parts);
  return text;
}

class ReleasedSecretsTest : public LocalServiceTest {};

TEST_F(ReleasedSecretsTest, NoBlockTheDriverReleasesHoldsASecretAfterDisconnectAndFree) {
  quarlo_local::LocalServiceOptions options;
  options.credentials.session_token = "session-token-that-must-not-linger";
  StartService(options);
  const quarlo_local::SigningCredentials& keys = service_->Options().credentials;
  // Settings that the static keys do not use travel through the same settings all the same.
  const std::vector<std::string> secrets = {keys.secret_key, "proxy-password-that-must-not-linger",
                                            "client-secret-that-must-not-linger",
                                            "web-identity-token-that-must-not-linger"};
  std::vector<std::string> watched = secrets;
  const auto started = std::chrono::system_clock::now();
  for (const auto when : {started, started + std::chrono::minutes(10)}) {
    watched.push_back(
        quarlo_local::SigningKey(keys.secret_key, ScopeDate(when), options.region, "quarlo"));
  }

  WatchReleasedBlocks(watched, "libquarloodbc");
  Connect("SessionToken=" + keys.session_token + ";ProxyPWD=" + secrets[1] +
          ";client_secret=" + secrets[2] + ";web_identity_token=" + secrets[3]);
  EXPECT_EQ(FirstValueOf("SELECT 41 + 1"), "42");
  FreeHandles();
  const std::vector<std::string> found = StopWatchingReleasedBlocks();
  EXPECT_EQ(found, std::vector<std::string>{}) << "released unwiped (texts: the secrets, then the "
                                                  "signing keys of the two dates)";
}

}  // namespace
}  // namespace quarlo::testing
