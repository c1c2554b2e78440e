// The container credentials provider against the local service's container endpoint.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/core/auth/container_host_resolution.h"
#include "sdk/core/auth/general_http_credentials_provider.h"
#include "sdk/core/capturing_log_system.h"
#include "sdk/core/client/loopback/credentials_service_fixture.h"

namespace {

using Zyl::Auth::AcceptContainerCredentialsSettings;
using Zyl::Auth::GeneralHTTPCredentialsProvider;

constexpr char kContainerToken[] = "container-token";

// The service accepts only this token, so a fetch succeeds just when the provider sends the right
// one.
quarlo_local::LocalServiceOptions ContainerOptions() {
  quarlo_local::LocalServiceOptions options;
  options.container.authorization_token = kContainerToken;
  return options;
}

class ContainerProviderLoopbackTest : public ::testing::Test {
 protected:
  // Built from the running service, so the address and path follow its options instead of being
  // repeated in the tests.
  std::string FullUri() {
    return rig.Service().BaseUrl() + rig.Service().Options().container.path;
  }
  // Passes an empty relative URI and a full one; the relative form has its own test below. With a
  // token file named, the token argument is not what gets sent.
  std::shared_ptr<GeneralHTTPCredentialsProvider> Provider(const std::string& token,
                                                           const std::string& tokenFile = "") {
    return std::make_shared<GeneralHTTPCredentialsProvider>(
        "", FullUri(), token, tokenFile, 300000, AcceptContainerCredentialsSettings,
        Zyl::testing::PatientResourceConfiguration());
  }
  // Counts what the service received during the whole test, from every provider together, so
  // expected numbers add up from one provider to the next.
  int Fetches() { return rig.Calls("ContainerCredentials"); }

  Zyl::testing::CredentialsServiceRig rig{ContainerOptions()};
  quarlo::testing::TempDir directory;
};

TEST_F(ContainerProviderLoopbackTest, TokenGoesAsTheAuthorizationHeaderAndCredentialsSign) {
  // A trailing line end is dropped, so the header carries exactly the token.
  const auto provider = Provider(std::string(kContainerToken) + "\r\n");
  Zyl::testing::ScopedCapturingLog log;
  const Zyl::Auth::ZYLCredentials credentials = provider->GetZYLCredentials();
  ASSERT_FALSE(credentials.IsEmpty());
  // An empty string is found at position 0 of any line, so an empty session token would make the
  // log checks below fail without a leak.
  EXPECT_FALSE(credentials.GetSessionToken().empty());
  EXPECT_TRUE(rig.QueryCallSucceeds(provider));
  EXPECT_EQ(Fetches(), 1);
  // Covers both the fetch and the signed query, since the capture begins before either. The token
  // sent and the two secrets received must all be missing from each line.
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find(kContainerToken), std::string::npos) << line;
    EXPECT_EQ(line.find(credentials.GetZYLSecretKey()), std::string::npos) << line;
    EXPECT_EQ(line.find(credentials.GetSessionToken()), std::string::npos) << line;
  }

  const auto wrong = Provider("another-token");
  EXPECT_TRUE(wrong->GetZYLCredentials().IsEmpty());
  EXPECT_EQ(Fetches(), 2);  // 401 is not retried
}

TEST_F(ContainerProviderLoopbackTest, RelativeUriGoesToTheContainerEndpointWithItsPath) {
  // Here the path goes in as the relative URI and the full URI is empty, so the provider has to
  // supply the host itself.
  GeneralHTTPCredentialsProvider provider(rig.Service().Options().container.path, "",
                                          kContainerToken, "", 300000,
                                          AcceptContainerCredentialsSettings,
                                          Zyl::testing::PatientResourceConfiguration());
  EXPECT_FALSE(provider.GetZYLCredentials().IsEmpty());
  const auto requests = rig.Requests("ContainerCredentials");
  // Stops the test when the count is off, because the loop below reads requests[0].
  ASSERT_EQ(requests.size(), 1u);
  std::string host;
  for (const auto& [name, value] : requests[0].headers) {
    if (name == "Host") host = value;
  }
  // The request was recorded by the local service, yet its Host header names the container
  // endpoint, so the connection was redirected without altering the request.
  EXPECT_EQ(host, "169.254.171.2");
}

TEST_F(ContainerProviderLoopbackTest, TokenFileIsReadAgainAtEveryReload) {
  const std::string file = directory.File("token");
  quarlo::testing::WriteTextFile(file, "stale-token\n");
  // The first load sends "stale-token" and is refused. No credentials are held after that, so the
  // next call loads again and picks up the rewritten file, which makes two fetches.
  const auto provider = Provider("ignored-when-a-file-is-named", file);
  EXPECT_TRUE(provider->GetZYLCredentials().IsEmpty());
  quarlo::testing::WriteTextFile(file, std::string(kContainerToken) + "\n");
  EXPECT_FALSE(provider->GetZYLCredentials().IsEmpty());
  EXPECT_EQ(Fetches(), 2);
}

TEST_F(ContainerProviderLoopbackTest, RefetchesBeforeExpiryAndWithoutAnExpiration) {
  const auto lasting = Provider(kContainerToken);
  const auto first = lasting->GetZYLCredentials();
  // The second call is answered from the credentials already held, which keeps the count at 1.
  EXPECT_EQ(lasting->GetZYLCredentials().GetZYLAccessKeyId(), first.GetZYLAccessKeyId());
  EXPECT_EQ(Fetches(), 1);

  // Set after the first provider's fetch, so it affects only the credentials minted from here on.
  rig.Service().SetMintedLifetime(std::chrono::seconds(4));
  const auto shortLived = Provider(kContainerToken);
  const auto a = shortLived->GetZYLCredentials();
  const auto b = shortLived->GetZYLCredentials();
  // No time passes between the two calls, so 4 seconds of remaining life already counts as due for
  // renewal. Each call fetches: 1 + 2 = 3.
  EXPECT_NE(a.GetZYLAccessKeyId(), b.GetZYLAccessKeyId());
  EXPECT_EQ(Fetches(), 3);

  quarlo_local::FaultRule rule;
  rule.operation = "ContainerCredentials";
  rule.kind = quarlo_local::FaultKind::kAnswer;
  rule.status = 200;
  rule.content_type = "application/json";
  // Carries no expiration. The rule has to answer both calls below, because credentials without
  // one are fetched anew each time: 3 + 2 = 5.
  rule.body = R"({"AccessKeyId":"AKNOEXP","SecretAccessKey":"s","Token":"t"})";
  rule.times = 0;
  rig.Service().Faults().Add(rule);
  const auto noExpiration = Provider(kContainerToken);
  EXPECT_EQ(noExpiration->GetZYLCredentials().GetZYLAccessKeyId(), "AKNOEXP");
  EXPECT_EQ(noExpiration->GetZYLCredentials().GetZYLAccessKeyId(), "AKNOEXP");
  EXPECT_EQ(Fetches(), 5);
}

TEST_F(ContainerProviderLoopbackTest, ANameAcceptedForItsAddressesIsFetchedFromThem) {
  // No resolver knows this name: the fetch can only succeed at the addresses the test saw.
  Zyl::Auth::SetContainerHostResolver(
      [](const std::string&, const Zyl::Auth::OnContainerHostResolved& onResolved) {
        onResolved({"127.0.0.1"}, 0);
        return true;
      });
  const std::string uri = "http://creds.pinned.invalid:" + std::to_string(rig.Service().Port()) +
                          rig.Service().Options().container.path;
  GeneralHTTPCredentialsProvider provider("", uri, kContainerToken, "", 300000,
                                          AcceptContainerCredentialsSettings,
                                          Zyl::testing::PatientResourceConfiguration());
  // Cleared before the fetch, so the addresses must have been resolved and kept while the provider
  // was constructed. Clearing it also keeps this resolver from reaching later tests.
  Zyl::Auth::SetContainerHostResolver(nullptr);
  // The host mapping is off for this client: it connects by its pins alone.
  EXPECT_FALSE(provider.GetZYLCredentials().IsEmpty());
}

TEST_F(ContainerProviderLoopbackTest, ConcurrentFirstCallsFetchOnce) {
  const auto provider = Provider(kContainerToken);
  std::vector<std::thread> callers;
  // Sized before the threads start and never resized. Each thread writes only its own element,
  // with the index captured by value, so no lock is needed.
  std::vector<std::string> keys(8);
  for (size_t i = 0; i < keys.size(); ++i) {
    callers.emplace_back([&, i] { keys[i] = provider->GetZYLCredentials().GetZYLAccessKeyId(); });
  }
  // All threads must finish before the keys and the fetch count are read.
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(Fetches(), 1);
  for (const std::string& key : keys) EXPECT_EQ(key, keys[0]);
}

}  // namespace
