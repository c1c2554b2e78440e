// The data-lake permission client's rule set: regions, the FIPS and dual-stack switches with and
// without partition support, overrides, and a region that is missing.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdk/clients/kalvora/kalvora_endpoint_provider.h"
#include "sdk/clients/kalvora/kalvora_endpoint_rules.h"
#include "sdk/core/client/client_configuration.h"
#include "sdk/core/zyl_api.h"

namespace {

using Zyl::Kalvora::KalvoraEndpointRules;

// Runs the client's endpoint rules offline and compares each result, a URL or an error text, with
// a fixed string. A row of settings goes into a client configuration, the provider takes that as
// its built-in parameters, and resolving then gives an outcome that is flattened to one string.
// The first test uses the client's own provider; the second gives the same rules to a default
// provider with a partition table written in the test. Providers live inside a test body, so they
// are gone before the fixture shuts the SDK down.
class KalvoraEndpointRulesTest : public ::testing::Test {
 protected:
  // Inside the SDK's life: the runtime allocator the engine takes is the SDK's only then.
  KalvoraEndpointRulesTest() { Zyl::InitAPI(options_); }
  ~KalvoraEndpointRulesTest() override { Zyl::ShutdownAPI(options_); }
  Zyl::StartupOptions options_;
};

struct KalvoraEndpointSettings {
  const char* region;
  bool fips;
  bool dualStack;
  const char* endpointOverride;
};

// The URL, or "error: " and the rule's text.
template <typename Provider>
std::string ResolveKalvoraEndpoint(Provider& provider, const KalvoraEndpointSettings& s) {
  Zyl::Client::ClientConfiguration config(false, nullptr, true);
  config.region = s.region;
  config.useFIPS = s.fips;
  config.useDualStack = s.dualStack;
  config.endpointOverride = s.endpointOverride;
  // Has to come before ResolveEndpoint, which gets an empty parameter list: region, switches and
  // override reach the rules through this call alone. An empty override counts as none, as the
  // rows that still give a regional URL show.
  provider.InitBuiltInParameters(config);
  const auto outcome = provider.ResolveEndpoint({});
  if (!outcome.IsSuccess()) return "error: " + outcome.GetError().GetMessage();
  return outcome.GetResult().GetURL();
}

TEST_F(KalvoraEndpointRulesTest, ResolvesRegionsSwitchesAndOverrides) {
  // The size counts the closing NUL, hence the + 1; the hand-written partition table below is
  // passed by the same convention.
  EXPECT_EQ(KalvoraEndpointRules::RulesBlobSize, std::strlen(KalvoraEndpointRules::GetRulesBlob()) + 1);
  const struct {
    KalvoraEndpointSettings settings;
    const char* expected;
  } cases[] = {
      {{"eu-west-1", false, false, ""}, "https://kalvora.eu-west-1.zylapis.com"},
      {{"eu-west-1", true, false, ""}, "https://kalvora-fips.eu-west-1.zylapis.com"},
      {{"eu-west-1", false, true, ""}, "https://kalvora.eu-west-1.api.zylapis.com"},
      {{"us-east-1", true, true, ""}, "https://kalvora-fips.us-east-1.api.zylapis.com"},
      {{"cn-north-1", false, false, ""}, "https://kalvora.cn-north-1.zylapis.com.cn"},
      {{"us-iso-east-1", true, true, ""},
       "error: FIPS and DualStack are enabled, but this partition does not support one or both"},
      {{"us-iso-east-1", false, true, ""},
       "error: DualStack is enabled but this partition does not support DualStack"},
      {{"eu-west-1", false, false, "http://127.0.0.1:8080/base"}, "http://127.0.0.1:8080/base"},
      {{"eu-west-1", true, false, "http://127.0.0.1:8080"},
       "error: Invalid Configuration: FIPS and custom endpoint are not supported"},
      {{"eu-west-1", false, true, "http://127.0.0.1:8080"},
       "error: Invalid Configuration: Dualstack and custom endpoint are not supported"},
      {{"", false, false, ""}, "error: Invalid Configuration: Missing Region"},
  };
  for (const auto& c : cases) {
    // A new provider for each row, so no parameter of one row can linger into the next.
    Zyl::Kalvora::Endpoint::KalvoraEndpointProvider provider;
    EXPECT_EQ(ResolveKalvoraEndpoint(provider, c.settings), c.expected)
        << c.settings.region << " fips=" << c.settings.fips << " dualStack=" << c.settings.dualStack
        << " override=" << c.settings.endpointOverride;
  }
}

// No built-in partition lacks FIPS: the rules run against a main partition that lacks both.
TEST_F(KalvoraEndpointRulesTest, APartitionWithoutFipsRefusesIt) {
  // The partition names no regions, yet "r-1" has to resolve with its suffix, so the test depends
  // on the rules falling back to it for a region that matches nothing.
  const char* const partitions = R"({"version":"1.1","partitions":[{"id":"zyl","outputs":{
    "name":"plain","dnsSuffix":"plain.test","dualStackDnsSuffix":"dual.plain.test",
    "supportsFIPS":false,"supportsDualStack":false}}]})";
  Zyl::Endpoint::DefaultEndpointProvider<> provider(KalvoraEndpointRules::GetRulesBlob(),
                                                     KalvoraEndpointRules::RulesBlobSize, partitions,
                                                     std::strlen(partitions) + 1);
  // Fatal, because without a working engine the two results below would say nothing about the
  // rules.
  ASSERT_TRUE(provider.IsRuleEngineValid());
  EXPECT_EQ(ResolveKalvoraEndpoint(provider, {"r-1", false, false, ""}), "https://kalvora.r-1.plain.test");
  EXPECT_EQ(ResolveKalvoraEndpoint(provider, {"r-1", true, false, ""}),
            "error: FIPS is enabled but this partition does not support FIPS");
}

}  // namespace
