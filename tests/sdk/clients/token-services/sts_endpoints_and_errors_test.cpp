// The token service's endpoint rules (regions, partitions, the global endpoint, the switches and
// an override) and its error names before the core table's.

#include <gtest/gtest.h>

#include <string>

#include "sdk/clients/sts/sts_endpoint_provider.h"
#include "sdk/clients/sts/sts_error_marshaller.h"
#include "sdk/clients/sts/sts_errors.h"
#include "sdk/core/client/client_configuration.h"
#include "sdk/core/http/standard/standard_http_response.h"
#include "sdk/core/internal/platform_endpoints.h"
#include "sdk/core/zyl_api.h"

namespace {

using Zyl::Internal::PlatformEndpoints::kTokenServiceGlobalEndpoint;
using Zyl::Internal::PlatformEndpoints::kTokenServiceHostLabel;

// Checks two parts of the STS client without sending a request. The endpoint case feeds a table of
// region, switch and override combinations to a fresh provider each time and compares the
// resulting URL or error text, then the signing scheme. The error case writes XML error bodies
// into responses and checks what the marshaller makes of them, then asks the service's name mapper
// directly. The first fixture needs the whole SDK started, the second only the core error table.
class STSEndpointRulesTest : public ::testing::Test {
 protected:
  // Providers live while the SDK runs, as every client does.
  void SetUp() override { Zyl::InitAPI(options_); }
  void TearDown() override { Zyl::ShutdownAPI(options_); }
  Zyl::StartupOptions options_;
};

// One configuration and its outcome. Success and failure share the expected field, so a row that
// should fail but resolves, or the other way round, shows up as a plain text mismatch.
struct StsEndpointCase {
  const char* region;
  bool fips;
  bool dualStack;
  const char* endpointOverride;
  std::string expected;       // the URL, or "error: " and the rule's text
  const char* signingRegion;  // of the endpoint's auth scheme; "" when it carries none
};

TEST_F(STSEndpointRulesTest, ResolvesRegionsPartitionsSwitchesAndOverrides) {
  const std::string label = kTokenServiceHostLabel;
  // Neighbouring rows separate the rules. In us-iso-east-1 FIPS alone gets a host, while DualStack
  // alone and both together fail with different texts. An empty region is accepted with an
  // override and refused without one.
  const StsEndpointCase cases[] = {
      {"us-east-1", false, false, "", "https://" + label + ".us-east-1.zylapis.com", ""},
      {"eu-west-1", false, false, "", "https://sts.eu-west-1.zylapis.com", ""},
      {"cn-north-1", false, false, "", "https://sts.cn-north-1.zylapis.com.cn", ""},
      {"us-iso-east-1", false, false, "", "https://sts.us-iso-east-1.iso.zylapis.com", ""},
      // The global endpoint, signed for us-east-1 whatever the region said.
      {"zyl-global", false, false, "", kTokenServiceGlobalEndpoint, "us-east-1"},
      {"zyl-global", true, false, "", "https://sts-fips.zyl-global.zylapis.com", ""},
      {"us-west-2", true, false, "", "https://sts-fips.us-west-2.zylapis.com", ""},
      // The government partition keeps the regular host form for FIPS.
      {"us-gov-west-1", true, false, "", "https://sts.us-gov-west-1.zylapis.com", ""},
      {"eu-west-1", false, true, "", "https://sts.eu-west-1.api.zylapis.com", ""},
      {"us-east-1", true, true, "", "https://sts-fips.us-east-1.api.zylapis.com", ""},
      {"us-iso-east-1", true, true, "",
       "error: FIPS and DualStack are enabled, but this partition does not support one or both",
       ""},
      {"us-iso-east-1", false, true, "",
       "error: DualStack is enabled but this partition does not support DualStack", ""},
      {"us-iso-east-1", true, false, "", "https://sts-fips.us-iso-east-1.iso.zylapis.com", ""},
      {"eu-west-1", false, false, "http://127.0.0.1:8080", "http://127.0.0.1:8080", ""},
      {"", false, false, "http://127.0.0.1:8080", "http://127.0.0.1:8080", ""},
      {"us-east-1", true, false, "http://127.0.0.1:8080",
       "error: Invalid Configuration: FIPS and custom endpoint are not supported", ""},
      {"us-east-1", false, true, "http://127.0.0.1:8080",
       "error: Invalid Configuration: Dualstack and custom endpoint are not supported", ""},
      {"", false, false, "", "error: Invalid Configuration: Missing Region", ""},
  };
  for (const StsEndpointCase& c : cases) {
    Zyl::Client::ClientConfiguration config(false, nullptr, true);
    config.region = c.region;
    config.useFIPS = c.fips;
    config.useDualStack = c.dualStack;
    config.endpointOverride = c.endpointOverride;
    Zyl::STS::Endpoint::STSEndpointProvider provider;
    // Fatal, because no row could be judged with rules that did not load.
    ASSERT_TRUE(provider.IsRuleEngineValid());
    // Region, switches and override reach the rules only through this call, since ResolveEndpoint
    // is given no parameters of its own; it has to come first.
    provider.InitBuiltInParameters(config);
    const auto outcome = provider.ResolveEndpoint({});
    // Names the row in a failure message: the us-east-1 row with both switches reads "us-east-1
    // fips dual", and an override would follow.
    const std::string what = std::string(c.region) + (c.fips ? " fips" : "") +
                             (c.dualStack ? " dual" : "") + " " + c.endpointOverride;
    if (!outcome.IsSuccess()) {
      EXPECT_EQ("error: " + outcome.GetError().GetMessage(), c.expected) << what;
      // A failed outcome has no URL or attributes to check.
      continue;
    }
    EXPECT_EQ(outcome.GetResult().GetURL(), c.expected) << what;
    const auto& attributes = outcome.GetResult().GetAttributes();
    // Absent attributes and an absent signing region both become an empty string, matching the
    // table's "" for endpoints that carry no scheme.
    const std::string signingRegion = attributes && attributes->authScheme.GetSigningRegion()
                                          ? *attributes->authScheme.GetSigningRegion()
                                          : "";
    EXPECT_EQ(signingRegion, c.signingRegion) << what;
    // The signing name is checked only where a region is expected, as the other rows may have no
    // attributes to read.
    if (*c.signingRegion != '\0') {
      EXPECT_EQ(attributes->authScheme.GetSigningName().value_or(""), "sts") << what;
    }
  }
}

class STSErrorMarshallerTest : public ::testing::Test {
 protected:
  // Marshalling a name outside the service's own list falls back on the core table, so the table
  // must exist before any case runs.
  void SetUp() override { Zyl::Client::CoreErrorsMapper::InitCoreErrorsMapper(); }
  void TearDown() override { Zyl::Client::CoreErrorsMapper::CleanupCoreErrorsMapper(); }
};

TEST_F(STSErrorMarshallerTest, TheEightNamesComeBeforeTheCoreTableAndNoneIsRetried) {
  // Types are plain integers so that service values and core values fit one column. The service's
  // names run from 129 to 136 in order.
  const struct {
    const char* code;
    int32_t type;
    bool retryable;
  } cases[] = {
      {"ExpiredTokenException", 129, false},
      {"InvalidAuthorizationMessageException", 130, false},
      {"InvalidIdentityToken", 131, false},
      {"IDPCommunicationError", 132, false},
      {"IDPRejectedClaim", 133, false},
      {"MalformedPolicyDocument", 134, false},
      {"PackedPolicyTooLarge", 135, false},
      {"RegionDisabledException", 136, false},
      // Names outside the eight are the core table's, with its flags.
      {"Throttling", static_cast<int32_t>(Zyl::Client::CoreErrors::THROTTLING), true},
      {"AccessDenied", static_cast<int32_t>(Zyl::Client::CoreErrors::ACCESS_DENIED), false},
  };
  Zyl::Client::STSErrorMarshaller marshaller;
  for (const auto& c : cases) {
    // Each row gets a new response because the body is a stream: writing to a shared one would
    // append to the previous row's XML.
    Zyl::Http::Standard::StandardHttpResponse response(nullptr);
    // The status is the same for every row, so differences in type and retry flag come from the
    // code in the body. Throttling is retryable even with this status.
    response.SetResponseCode(Zyl::Http::HttpResponseCode::BAD_REQUEST);
    response.GetResponseBody() << "<ErrorResponse><Error><Type>Sender</Type><Code>" << c.code
                               << "</Code><Message>told</Message></Error>"
                                  "<RequestId>r</RequestId></ErrorResponse>";
    // Besides the type, the error must carry the code as its exception name and the message from
    // the XML.
    const Zyl::Client::CoreError error = marshaller.Marshall(response);
    EXPECT_EQ(static_cast<int32_t>(error.GetErrorType()), c.type) << c.code;
    EXPECT_EQ(error.ShouldRetry(), c.retryable) << c.code;
    EXPECT_EQ(error.GetExceptionName(), c.code);
    EXPECT_EQ(error.GetMessage(), "told") << c.code;
  }
  // The mapper alone: the bare type, with nothing of a response.
  const auto mapped = Zyl::STS::STSErrorMapper::GetErrorForName("ExpiredTokenException");
  // The same 129 the marshaller gave, but with an empty exception name, since that is filled in
  // from the response.
  EXPECT_EQ(static_cast<int32_t>(mapped.GetErrorType()), 129);
  EXPECT_EQ(mapped.GetExceptionName(), "");
  // The mapper knows only the service's names and answers UNKNOWN for a core one. The marshaller
  // returned THROTTLING for the same name above, so the fallback to the core table happens outside
  // this mapper.
  EXPECT_EQ(
      static_cast<int32_t>(Zyl::STS::STSErrorMapper::GetErrorForName("Throttling").GetErrorType()),
      static_cast<int32_t>(Zyl::Client::CoreErrors::UNKNOWN));
}

}  // namespace
