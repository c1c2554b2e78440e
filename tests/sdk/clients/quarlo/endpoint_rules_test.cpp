/*
 * Checks how Quarlo endpoints are resolved from a region, the FIPS and dual-stack switches and an
 * endpoint override. Each row of settings becomes a ClientConfiguration, goes into a provider as
 * built-in parameters, and comes back from Resolve as one string, either the URL or the error
 * text, so a table can list both kinds of outcome. The first two tests use the provider's own
 * rules and partitions; the last feeds the same rules a partition list written in the test. The
 * fixture brings the sdkutils library up before a test body runs and takes it down after, so a
 * provider must live inside the body.
 */
#include <zyl/sdkutils/sdkutils.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crt/wrappers/api_allocator.h"
#include "sdk/clients/quarlo/quarlo_endpoint_provider.h"
#include "sdk/clients/quarlo/quarlo_endpoint_rules.h"
#include "sdk/core/client/client_configuration.h"

namespace {

using Zyl::Client::ClientConfiguration;
using Zyl::Quarlo::QuarloEndpointRules;
using Zyl::Quarlo::Endpoint::QuarloEndpointProvider;

class QuarloEndpointRulesTest : public ::testing::Test {
 protected:
  void SetUp() override { zyl_sdkutils_library_init(Zyl::Crt::ApiAllocator()); }
  void TearDown() override { zyl_sdkutils_library_clean_up(); }
};

struct Settings {
  const char* region;
  bool fips;
  bool dualStack;
  const char* endpointOverride;
};

ClientConfiguration Config(const Settings& s) {
  ClientConfiguration config(false, nullptr, true);
  config.region = s.region;
  config.useFIPS = s.fips;
  config.useDualStack = s.dualStack;
  config.endpointOverride = s.endpointOverride;
  config.scheme = Zyl::Http::Scheme::HTTPS;
  return config;
}

// The URL, or "error: " and the rule's text.
template <typename Provider>
std::string Resolve(Provider& provider, const Settings& s) {
  // Built-in parameters have to be in place before ResolveEndpoint, which gets an empty list here
  // and so has no other source for region, switches or override.
  provider.InitBuiltInParameters(Config(s));
  const auto outcome = provider.ResolveEndpoint({});
  if (!outcome.IsSuccess()) return "error: " + outcome.GetError().GetMessage();
  return outcome.GetResult().GetURL();
}

TEST_F(QuarloEndpointRulesTest, TheRuleSetIsTheCompactTextItsEngineAccepts) {
  EXPECT_EQ(std::strlen(QuarloEndpointRules::GetRulesBlob()), 3472u);
  // The size counts the terminating null: 3472 characters plus 1 gives 3473. The last test passes
  // its partition text by the same convention, as strlen + 1.
  EXPECT_EQ(QuarloEndpointRules::RulesBlobSize, 3473u);
  // These 40 characters hold no space or line break, which is what pins the compact form. An edit
  // to the rules has to keep both lengths above in step.
  EXPECT_EQ(std::string(QuarloEndpointRules::GetRulesBlob()).substr(0, 40),
            R"({"version":"1.0","parameters":{"Region":)");
  QuarloEndpointProvider provider;
  EXPECT_TRUE(provider.IsRuleEngineValid());
}

TEST_F(QuarloEndpointRulesTest, ResolvesRegionsSwitchesAndOverrides) {
  // Region "fips-us-west-2" with the switch off must give the same host as "us-west-2" with it on:
  // the prefix acts as the switch and is dropped from the name. With an override and both switches
  // set, the FIPS message is the one expected, so that check comes before the dual-stack one. An
  // empty region is an error only when there is no override.
  const struct {
    Settings settings;
    const char* expected;
  } cases[] = {
      {{"us-east-1", false, false, ""}, "https://quarlo.us-east-1.zylapis.com"},
      {{"cn-north-1", false, false, ""}, "https://quarlo.cn-north-1.zylapis.com.cn"},
      {{"us-west-2", true, false, ""}, "https://quarlo-fips.us-west-2.zylapis.com"},
      {{"fips-us-west-2", false, false, ""}, "https://quarlo-fips.us-west-2.zylapis.com"},
      {{"eu-west-1", false, true, ""}, "https://quarlo.eu-west-1.api.zylapis.com"},
      {{"us-east-1", true, true, ""}, "https://quarlo-fips.us-east-1.api.zylapis.com"},
      {{"us-iso-east-1", true, true, ""},
       "error: FIPS and DualStack are enabled, but this partition does not support one or both"},
      {{"us-iso-east-1", false, true, ""},
       "error: DualStack is enabled but this partition does not support DualStack"},
      {{"us-iso-east-1", true, false, ""}, "https://quarlo-fips.us-iso-east-1.iso.zylapis.com"},
      // An override is taken as it stands, whatever the region; the switches refuse it.
      {{"eu-west-1", false, false, "http://127.0.0.1:8080"}, "http://127.0.0.1:8080"},
      {{"", false, false, "http://127.0.0.1:8080"}, "http://127.0.0.1:8080"},
      {{"us-east-1", true, false, "http://127.0.0.1:8080"},
       "error: Invalid Configuration: FIPS and custom endpoint are not supported"},
      {{"us-east-1", false, true, "http://127.0.0.1:8080"},
       "error: Invalid Configuration: Dualstack and custom endpoint are not supported"},
      {{"us-east-1", true, true, "http://127.0.0.1:8080"},
       "error: Invalid Configuration: FIPS and custom endpoint are not supported"},
      {{"", false, false, ""}, "error: Invalid Configuration: Missing Region"},
  };
  for (const auto& c : cases) {
    // A new provider for each row keeps the parameters of one row from reaching the next.
    QuarloEndpointProvider provider;
    EXPECT_EQ(Resolve(provider, c.settings), c.expected)
        << c.settings.region << " fips=" << c.settings.fips << " dualStack=" << c.settings.dualStack
        << " override=" << c.settings.endpointOverride;
  }
}

// No built-in partition lacks FIPS; the rules are tried against a main partition that lacks both
// switches (a region no partition claims falls to the main one).
TEST_F(QuarloEndpointRulesTest, PartitionsWithoutFipsRefuseIt) {
  // The one partition lists no regions, so "r-1" resolves only through the fallback to the main
  // partition. The line breaks inside the raw string are plain JSON whitespace.
  const char* const partitions = R"({"version":"1.1","partitions":[{"id":"zyl","outputs":{
    "name":"plain","dnsSuffix":"plain.test","dualStackDnsSuffix":"dual.plain.test",
    "supportsFIPS":false,"supportsDualStack":false}}]})";
  Zyl::Endpoint::DefaultEndpointProvider<> provider(
      QuarloEndpointRules::GetRulesBlob(), QuarloEndpointRules::RulesBlobSize, partitions,
      std::strlen(partitions) + 1);
  // Stops here on failure, since the expectations below would say nothing about the rules if the
  // engine had rejected either text.
  ASSERT_TRUE(provider.IsRuleEngineValid());
  EXPECT_EQ(Resolve(provider, {"r-1", false, false, ""}), "https://quarlo.r-1.plain.test");
  EXPECT_EQ(Resolve(provider, {"r-1", true, false, ""}),
            "error: FIPS is enabled but this partition does not support FIPS");
  EXPECT_EQ(Resolve(provider, {"r-1", false, true, ""}),
            "error: DualStack is enabled but this partition does not support DualStack");
  // Repeats the first call on the same provider: a switch set by the two calls before it must not
  // linger once the configuration has it off again.
  EXPECT_EQ(Resolve(provider, {"r-1", false, false, ""}), "https://quarlo.r-1.plain.test");
}

}  // namespace
