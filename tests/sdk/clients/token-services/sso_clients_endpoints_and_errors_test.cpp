// The SSO-OIDC and SSO portal clients' rule sets (regions, the FIPS and dual-stack switches with
// and without partition support, overrides, no region; hosts from the platform's labels) and
// their error names before the core table.

#include <gtest/gtest.h>

#include <string>

#include "sdk/clients/sso-oidc/ssooidc_endpoint_provider.h"
#include "sdk/clients/sso-oidc/ssooidc_error_marshaller.h"
#include "sdk/clients/sso-oidc/ssooidc_errors.h"
#include "sdk/clients/sso/sso_endpoint_provider.h"
#include "sdk/clients/sso/sso_error_marshaller.h"
#include "sdk/clients/sso/sso_errors.h"
#include "sdk/core/client/client_configuration.h"
#include "sdk/core/client/core_errors.h"
#include "sdk/core/internal/platform_endpoints.h"
#include "sdk/core/zyl_api.h"
#include "sts_test_support.h"

namespace {

namespace SsoPlatform = Zyl::Internal::PlatformEndpoints;

// The constructor starts the API and the destructor ends it with the same options object, which
// outlives both calls because a member is destroyed only after the destructor's body has run.
// gtest builds a new fixture for each test, so no test inherits another's start-up.
class SsoClientsEndpointRulesTest : public ::testing::Test {
 protected:
  // Inside the SDK's life: the runtime allocator the engine takes is the SDK's only then.
  SsoClientsEndpointRulesTest() { Zyl::InitAPI(options_); }
  ~SsoClientsEndpointRulesTest() override { Zyl::ShutdownAPI(options_); }

  // Returns one text for both outcomes, either the resolved URL or "error: " followed by the
  // message, so a table row needs a single string comparison whether it expects success or
  // refusal. The provider is a template parameter so that both clients pass through the same
  // helper.
  template <typename Provider>
  static std::string Resolve(const char* region, bool fips, bool dualStack, const char* endpointOverride) {
    return quarlo::testing::ResolvedEndpointText<Provider>(region, fips, dualStack, endpointOverride);
  }

  Zyl::StartupOptions options_;
};

// Both providers must follow the same rules and differ only in their host label, so each row is
// resolved twice, once per client. The us-gov-west-1 row with FIPS expects the plain label with no
// "-fips" suffix, unlike us-west-2 with the same switch.
TEST_F(SsoClientsEndpointRulesTest, RegionsSwitchesOverridesAndTheGovernmentFipsHost) {
  // "{L}" stands for the client's host label, "{F}" for its FIPS label.
  const struct {
    const char* region;
    bool fips;
    bool dualStack;
    // An empty string stands for no override, and the host is then built from the region. A
    // non-empty one is expected back unchanged, or refused when either switch is on.
    const char* endpointOverride;
    const char* expected;
  } cases[] = {
      {"us-west-2", false, false, "", "https://{L}.us-west-2.zylapis.com"},
      {"us-west-2", true, false, "", "https://{F}.us-west-2.zylapis.com"},
      {"us-gov-west-1", true, false, "", "https://{L}.us-gov-west-1.zylapis.com"},
      {"us-west-2", false, true, "", "https://{L}.us-west-2.api.zylapis.com"},
      {"us-west-2", true, true, "", "https://{F}.us-west-2.api.zylapis.com"},
      {"cn-north-1", false, false, "", "https://{L}.cn-north-1.zylapis.com.cn"},
      {"us-iso-east-1", false, true, "", "error: DualStack is enabled but this partition does not support DualStack"},
      {"us-iso-east-1", true, true, "",
       "error: FIPS and DualStack are enabled, but this partition does not support one or both"},
      {"us-west-2", false, false, "http://127.0.0.1:9", "http://127.0.0.1:9"},
      {"us-west-2", true, false, "http://127.0.0.1:9",
       "error: Invalid Configuration: FIPS and custom endpoint are not supported"},
      {"us-west-2", false, true, "http://127.0.0.1:9",
       "error: Invalid Configuration: Dualstack and custom endpoint are not supported"},
      {"", false, false, "", "error: Invalid Configuration: Missing Region"},
  };
  const auto expand = [](std::string text, const std::string& label) {
    // The first pair spells out its type because the list's element type is deduced from it; the
    // bare braces that follow could not supply one.
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{L}", label}, {"{F}", label + "-fips"}}) {
      if (const size_t at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), value);
    }
    return text;
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Resolve<Zyl::SSOOIDC::Endpoint::SSOOIDCEndpointProvider>(c.region, c.fips, c.dualStack,
                                                                      c.endpointOverride),
              expand(c.expected, SsoPlatform::kSsoOidcHostLabel))
        << "oidc " << c.region << " fips=" << c.fips << " dualStack=" << c.dualStack << " " << c.endpointOverride;
    EXPECT_EQ(Resolve<Zyl::SSO::Endpoint::SSOEndpointProvider>(c.region, c.fips, c.dualStack, c.endpointOverride),
              expand(c.expected, SsoPlatform::kSsoPortalHostLabel))
        << "portal " << c.region << " fips=" << c.fips << " dualStack=" << c.dualStack << " " << c.endpointOverride;
  }
}

// Sets up the core error table alone, without starting the whole API, because the marshallers fall
// back to that table for names their service does not define.
class SsoClientsErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override { Zyl::Client::CoreErrorsMapper::InitCoreErrorsMapper(); }
  void TearDown() override { Zyl::Client::CoreErrorsMapper::CleanupCoreErrorsMapper(); }
};

// InvalidRequestException shows that the lookup depends on the client: it gives 135 through the
// OIDC marshaller and 129 through the portal's. AuthorizationPendingException is known to OIDC
// only, so the portal's marshaller ends at UNKNOWN.
TEST_F(SsoClientsErrorsTest, ServiceNamesComeBeforeTheCoreTable) {
  using Zyl::Client::CoreErrors;
  const struct {
    bool portal;
    const char* name;
    // Held as a plain number because the two services use the same values for different errors:
    // 130 is ExpiredTokenException for OIDC and TooManyRequestsException for the portal. A type
    // means something only together with the client it came from.
    int32_t type;
    bool retryable;
  } cases[] = {
      {false, "AuthorizationPendingException", 129, false},
      {false, "ExpiredTokenException", 130, false},
      {false, "InternalServerException", 131, false},
      {false, "InvalidClientException", 132, false},
      {false, "InvalidClientMetadataException", 133, false},
      {false, "InvalidGrantException", 134, false},
      {false, "InvalidRequestException", 135, false},
      {false, "InvalidRequestRegionException", 136, false},
      {false, "InvalidScopeException", 137, false},
      {false, "UnauthorizedClientException", 138, false},
      {false, "UnsupportedGrantTypeException", 139, false},
      {false, "SlowDownException", static_cast<int32_t>(CoreErrors::SLOW_DOWN), true},
      {false, "AccessDeniedException", static_cast<int32_t>(CoreErrors::ACCESS_DENIED), false},
      {true, "InvalidRequestException", 129, false},
      {true, "TooManyRequestsException", 130, true},
      {true, "UnauthorizedException", 131, false},
      {true, "ThrottlingException", static_cast<int32_t>(CoreErrors::THROTTLING), true},
      {true, "AuthorizationPendingException", static_cast<int32_t>(CoreErrors::UNKNOWN), false},
  };
  const Zyl::Client::SSOOIDCErrorMarshaller oidc;
  const Zyl::Client::SSOErrorMarshaller portal;
  for (const auto& c : cases) {
    const Zyl::Client::CoreError error = c.portal ? portal.FindErrorByName(c.name) : oidc.FindErrorByName(c.name);
    EXPECT_EQ(static_cast<int32_t>(error.GetErrorType()), c.type) << c.portal << " " << c.name;
    EXPECT_EQ(error.ShouldRetry(), c.retryable) << c.portal << " " << c.name;
  }
  // The mappers alone answer UNKNOWN for a name outside their tables.
  EXPECT_EQ(Zyl::SSOOIDC::SSOOIDCErrorMapper::GetErrorForName("SlowDownException").GetErrorType(),
            CoreErrors::UNKNOWN);
  // The table above gets THROTTLING for this same name through the marshaller, so that answer must
  // come from the fallback to the core table and not from the portal's own mapper.
  EXPECT_EQ(Zyl::SSO::SSOErrorMapper::GetErrorForName("ThrottlingException").GetErrorType(), CoreErrors::UNKNOWN);
}

}  // namespace
