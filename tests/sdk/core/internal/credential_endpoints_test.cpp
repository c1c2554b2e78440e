// Where the SSO and STS clients send: hosts composed from the region, the China partition's
// domain for its regions, and nothing at all for a region that is not one host label.

#include <gtest/gtest.h>

#include <string>

#include "sdk/core/capturing_log_system.h"
#include "sdk/core/client/pipeline_fixture.h"
#include "sdk/core/internal/sso_credentials_client.h"
#include "sdk/core/internal/sts_credentials_client.h"

namespace {

// The rows run all three endpoints through the same rules. cn-north-1 and cn-northwest-1 end in
// ".com.cn" but cn-north-2 in ".com", so a "cn-" prefix alone does not select the China domain. A
// region with a dot or a slash, or an empty one, must give empty text, since pasted into the host
// it could change where the request goes.
TEST(CredentialClientEndpoints, HostsFollowTheRegionAndItsPartition) {
  Zyl::testing::ScopedFakeHttp http;
  struct Case {
    std::string region;
    Zyl::Http::Scheme scheme;
    std::string sts, portal, oidc;
  };
  const Case cases[] = {
      {"us-east-1", Zyl::Http::Scheme::HTTPS, "https://sts.us-east-1.zylapis.com",
       "https://portal.sso.us-east-1.zylapis.com/federation/credentials",
       "https://oidc.us-east-1.zylapis.com/token"},
      {"cn-north-1", Zyl::Http::Scheme::HTTPS, "https://sts.cn-north-1.zylapis.com.cn",
       "https://portal.sso.cn-north-1.zylapis.com.cn/federation/credentials",
       "https://oidc.cn-north-1.zylapis.com.cn/token"},
      {"cn-northwest-1", Zyl::Http::Scheme::HTTP, "http://sts.cn-northwest-1.zylapis.com.cn",
       "http://portal.sso.cn-northwest-1.zylapis.com.cn/federation/credentials",
       "http://oidc.cn-northwest-1.zylapis.com.cn/token"},
      {"cn-north-2", Zyl::Http::Scheme::HTTPS, "https://sts.cn-north-2.zylapis.com",
       "https://portal.sso.cn-north-2.zylapis.com/federation/credentials",
       "https://oidc.cn-north-2.zylapis.com/token"},
      {"evil.example/x", Zyl::Http::Scheme::HTTPS, "", "", ""},
      {"us-east-1.attacker.test", Zyl::Http::Scheme::HTTPS, "", "", ""},
      {"", Zyl::Http::Scheme::HTTPS, "", "", ""},
  };
  for (const Case& c : cases) {
    // Built anew for each row, so no region or scheme carries over from the row before.
    Zyl::Client::ClientConfiguration configuration = Zyl::testing::LocalConfiguration();
    configuration.region = c.region;
    configuration.scheme = c.scheme;
    // The STS endpoint is a bare host while the two SSO endpoints include a path; a refused region
    // must empty the path too.
    EXPECT_EQ(Zyl::Internal::STSCredentialsClient(configuration).Endpoint(), c.sts) << c.region;
    const Zyl::Internal::SSOCredentialsClient sso(configuration);
    EXPECT_EQ(sso.PortalEndpoint(), c.portal) << c.region;
    EXPECT_EQ(sso.OidcEndpoint(), c.oidc) << c.region;
  }
}

TEST(CredentialClientEndpoints, ClientsWithoutARegionSendNothing) {
  // Declared before the clients, so it is in place when they are built and is destroyed after
  // them.
  Zyl::testing::ScopedFakeHttp http;
  Zyl::Client::ClientConfiguration configuration = Zyl::testing::LocalConfiguration();
  // The space keeps this from being a host label, which leaves the clients without an endpoint.
  configuration.region = "bad region";
  Zyl::testing::ScopedCapturingLog log;
  const Zyl::Internal::SSOCredentialsClient sso(configuration);
  EXPECT_TRUE(sso.FetchRoleCredentials({"111122223333", "reader", "access"}).IsEmpty());
  EXPECT_TRUE(sso.RequestToken({"client", "secret", "refresh_token", "refresh"}).accessToken.empty());
  const Zyl::Internal::STSCredentialsClient sts(configuration);
  EXPECT_TRUE(sts.FetchWebIdentityCredentials({"s", "r", "t"}).IsEmpty());
  // Empty results could also come from calls that failed; the empty list of sent requests shows
  // that none went out.
  EXPECT_TRUE(http.client->Sent().empty());
}

}  // namespace
