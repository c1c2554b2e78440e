/*
 * Checks the path from a client configuration to a resolved endpoint. A configuration is turned
 * into built-in parameters, a rule set is evaluated over them together with the parameters of the
 * request, and the result becomes a URL, headers and signing attributes, or an error outcome. The
 * early tests take the pieces one at a time: parameters, auth scheme JSON, percent decoding and
 * signer regions. The provider tests then run them together and need the sdkutils library
 * initialised around each test, which their fixture does.
 */
#include <zyl/sdkutils/sdkutils.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "crt/wrappers/api_allocator.h"
#include "sdk/core/capturing_log_system.h"
#include "sdk/core/endpoint/builtin_parameters.h"
#include "sdk/core/endpoint/default_endpoint_provider.h"
#include "sdk/core/endpoint/endpoint_auth_scheme_json.h"
#include "sdk/core/endpoint/percent_decode_url.h"
#include "sdk/core/endpoint/signer_region.h"

namespace {

using Zyl::Client::ClientConfiguration;
using Zyl::Client::CoreErrors;
using Zyl::Endpoint::BuiltInParameters;
using Zyl::Endpoint::EndpointParameter;
using Zyl::Endpoint::EndpointParameters;

// The configuration with nothing taken from the host beyond what each test sets.
ClientConfiguration Config(const std::string& region) {
  ClientConfiguration config(false, nullptr, true);
  config.region = region;
  config.useFIPS = false;
  config.useDualStack = false;
  // With no override the "Endpoint" parameter is absent altogether, not present and empty. The
  // rule set below relies on that, since its first rule asks isSet.
  config.endpointOverride.clear();
  config.scheme = Zyl::Http::Scheme::HTTPS;
  return config;
}

// The result points at an element of the list held by `parameters`, so use it before the next Set
// call, which may move the elements. An absent name gives nullptr; callers that cannot be sure
// assert on it before they dereference.
const EndpointParameter* Find(const BuiltInParameters& parameters, const std::string& name) {
  for (const auto& parameter : parameters.GetAllParameters()) {
    if (parameter.GetName() == name) return &parameter;
  }
  return nullptr;
}

// Counts lines, not occurrences: a line that holds the text twice adds one.
size_t Count(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(text) != std::string::npos;
  }));
}

TEST(BuiltInParametersTest, FipsRegionsForceFips) {
  const struct {
    const char* region;
    bool fipsFlag;
    const char* expectedRegion;
    bool expectedFips;
  } cases[] = {
      {"fips-us-west-2", false, "us-west-2", true},
      {"us-west-2-fips", false, "us-west-2", true},
      {"us-west-2", false, "us-west-2", false},
      {"us-west-2", true, "us-west-2", true},
      {"fips", false, "fips", false},
  };
  // "fips-us-west-2" and "us-west-2-fips" both lose the marker and turn UseFIPS on, even with the
  // flag false. Bare "fips" has no dash, so it is neither prefix nor suffix and stays as it is
  // with UseFIPS off. A plain region leaves the flag as configured.
  for (const auto& c : cases) {
    ClientConfiguration config = Config(c.region);
    config.useFIPS = c.fipsFlag;
    config.useDualStack = true;
    BuiltInParameters parameters;
    parameters.SetFromClientConfiguration(config);
    // Stops the test here if the region is missing, as the next line dereferences the same
    // look-up.
    ASSERT_NE(Find(parameters, "Region"), nullptr) << c.region;
    EXPECT_EQ(Find(parameters, "Region")->GetStrValue(), c.expectedRegion) << c.region;
    EXPECT_EQ(Find(parameters, "UseFIPS")->GetBoolValue(), c.expectedFips) << c.region;
    // The origin stays BUILT_IN even when the value was derived from the region's name and not
    // from the flag.
    EXPECT_EQ(Find(parameters, "UseFIPS")->GetOrigin(),
              EndpointParameter::ParameterOrigin::BUILT_IN);
    EXPECT_TRUE(Find(parameters, "UseDualStack")->GetBoolValue());
    EXPECT_EQ(Find(parameters, "Endpoint"), nullptr);
  }
}

TEST(BuiltInParametersTest, OverridesGetASchemeWhenTheyHaveNone) {
  const struct {
    const char* override;
    Zyl::Http::Scheme scheme;
    const char* expected;
  } cases[] = {
      {"quarlo.local:8443", Zyl::Http::Scheme::HTTPS, "https://quarlo.local:8443"},
      {"quarlo.local:8080", Zyl::Http::Scheme::HTTP, "http://quarlo.local:8080"},
      {"http://127.0.0.1:9000", Zyl::Http::Scheme::HTTPS, "http://127.0.0.1:9000"},
      {"https://h", Zyl::Http::Scheme::HTTP, "https://h"},
      {"HTTPS://h", Zyl::Http::Scheme::HTTPS, "https://HTTPS://h"},  // the test is exact
  };
  for (const auto& c : cases) {
    ClientConfiguration config = Config("eu-west-1");
    config.endpointOverride = c.override;
    config.scheme = c.scheme;
    BuiltInParameters parameters;
    parameters.SetFromClientConfiguration(config);
    ASSERT_NE(Find(parameters, "Endpoint"), nullptr) << c.override;
    EXPECT_EQ(Find(parameters, "Endpoint")->GetStrValue(), c.expected) << c.override;
  }
}

TEST(BuiltInParametersTest, AnOverrideWithoutRegionWarnsOnceAndSetsAPlaceholderRegion) {
  // Must be in place before SetFromClientConfiguration, which is the call that logs the warning.
  Zyl::testing::ScopedCapturingLog log;
  ClientConfiguration config = Config("");
  config.endpointOverride = "127.0.0.1:9000";
  BuiltInParameters parameters;
  parameters.SetFromClientConfiguration(config);
  // An override can work without a region, so the missing one is replaced by a fixed text and
  // reported, not treated as a failure.
  EXPECT_EQ(Find(parameters, "Region")->GetStrValue(), "region-not-set");
  EXPECT_EQ(Find(parameters, "Endpoint")->GetStrValue(), "https://127.0.0.1:9000");
  const auto lines = log.Lines();
  // The level, the tag and the message are each counted over the whole capture, so a second
  // warning of any wording would break the first check.
  EXPECT_EQ(Count(lines, "[WARN] "), 1u);
  EXPECT_EQ(Count(lines, "EndpointBuiltInParameters"), 1u);
  EXPECT_EQ(Count(lines,
                  "Endpoint is overridden but region is not set. Region is required my many "
                  "endpoint rule sets to resolve the endpoint. And it is required to compute an "
                  "zyl signature."),
            1u);
}

TEST(BuiltInParametersTest, ASetParameterReplacesByExactNameAndMovesToTheEnd) {
  BuiltInParameters parameters;
  parameters.SetStringParameter("A", "1");
  parameters.SetBooleanParameter("B", true);
  parameters.SetStringParameter("a", "lower");
  // The list is A, B, a before this call. The old "A" is taken out and the new one appended,
  // giving B, a, A; "a" differs in case and is left alone. Code that holds an index into the list
  // cannot rely on it after a Set.
  parameters.SetStringParameter("A", "2");
  const EndpointParameters& all = parameters.GetAllParameters();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].GetName(), "B");
  EXPECT_EQ(all[1].GetName(), "a");
  EXPECT_EQ(all[2].GetName(), "A");
  EXPECT_EQ(all[2].GetStrValue(), "2");
}

TEST(EndpointAuthSchemeTest, TheHighestRankedSchemeWins) {
  using Zyl::Internal::Endpoint::BuildEndpointAuthSchemeFromJson;
  // The better scheme comes second in the list, so taking the first entry would fail here. JSON
  // names are mapped to signer names: "sigv4" becomes "SignatureV4" and "sigv4a" becomes
  // "AsymmetricSignatureV4".
  auto attributes = BuildEndpointAuthSchemeFromJson(
      R"({"authSchemes":[{"name":"sigv4","signingName":"quarlo","signingRegion":"eu-west-1"},
                         {"name":"sigv4a","signingName":"quarlo","signingRegionSet":["*"],
                          "disableDoubleEncoding":true}],
          "backend":"b","useBrelkExpressSessionAuth":true})");
  EXPECT_EQ(attributes.authScheme.GetName(), "AsymmetricSignatureV4");
  EXPECT_EQ(attributes.authScheme.GetSigningName(), std::optional<std::string>("quarlo"));
  // The region belonged to the losing sigv4 entry; properties of different entries must not be
  // mixed in the result.
  EXPECT_FALSE(attributes.authScheme.GetSigningRegion().has_value());
  // The one-element array ["*"] comes out as the plain string "*".
  EXPECT_EQ(attributes.authScheme.GetSigningRegionSet(), std::optional<std::string>("*"));
  EXPECT_EQ(attributes.authScheme.GetDisableDoubleEncoding(), std::optional<bool>(true));
  EXPECT_EQ(attributes.backend, "b");
  EXPECT_TRUE(attributes.useBrelkExpressSessionAuth);

  // A list with nothing but "none" leaves the scheme name empty, so callers have to be ready for
  // attributes without a signer.
  EXPECT_EQ(BuildEndpointAuthSchemeFromJson(R"({"authSchemes":[{"name":"none"}]})")
                .authScheme.GetName(),
            "");
  EXPECT_EQ(BuildEndpointAuthSchemeFromJson(
                R"({"authSchemes":[{"name":"sigv4a"},{"name":"bearer"}]})")
                .authScheme.GetName(),
            "AsymmetricSignatureV4");  // equal ranks: the first stays

  Zyl::testing::ScopedCapturingLog log;
  // Four oddities at once, none of which stops the parse: two regions in the set, an unknown
  // scheme property, a number where "backend" needs a string, and an unknown attribute. The sigv4
  // scheme is still chosen, and each oddity leaves one log line.
  attributes = BuildEndpointAuthSchemeFromJson(
      R"({"authSchemes":[{"name":"sigv4","signingRegionSet":["a","b"],"odd":1}],"backend":5,"x":1})");
  EXPECT_EQ(attributes.authScheme.GetName(), "SignatureV4");
  // Of ["a","b"] only the first is kept, and the log line about the set size is the only trace of
  // the rest.
  EXPECT_EQ(attributes.authScheme.GetSigningRegionSet(), std::optional<std::string>("a"));
  EXPECT_EQ(attributes.backend, "");
  const auto lines = log.Lines();
  EXPECT_EQ(Count(lines, "Signing region set size is not equal to 1"), 1u);
  EXPECT_EQ(Count(lines, "Unknown Endpoint authSchemes attribute property: odd"), 1u);
  // A known attribute of the wrong type is reported the same way as an unknown one, and its field
  // keeps the empty default.
  EXPECT_EQ(Count(lines, "Unknown Endpoint Attribute: backend"), 1u);
  EXPECT_EQ(Count(lines, "Unknown Endpoint Attribute: x"), 1u);

  attributes = BuildEndpointAuthSchemeFromJson(R"({"authSchemes":[{"name":"sigv5"}]})");
  EXPECT_EQ(attributes.authScheme.GetName(), "");  // "NullSigner" ranks no higher than none
  EXPECT_EQ(Count(log.Lines(), "Unknown Endpoint authSchemes signer: sigv5"), 1u);
  // Text that is not JSON gives an empty result and a log line. The capture still holds the
  // earlier lines, so each check counts a message that no other step produces.
  attributes = BuildEndpointAuthSchemeFromJson("{not json");
  EXPECT_EQ(attributes.authScheme.GetName(), "");
  EXPECT_EQ(Count(log.Lines(), "Json Parse failed with message: "), 1u);
}

TEST(EndpointTextTest, PercentDecodingAndSignerRegions) {
  const struct {
    const char* text;
    const char* decoded;
  } urls[] = {
      {"https://h/a%2Fb", "https://h/a/b"}, {"%G1", "%G1"},     {"%4G", "%4G"},
      {"a+b", "a+b"},                      {"a+b%20c", "a b c"}, {"%41%", "A"},
      {"%%41", "%A"},                      {"x%4", "x"},
  };
  // An escape with a wrong digit, such as "%G1", is kept as text, but one cut off by the end of
  // the string is dropped: "x%4" gives "x". In "%%41" the first percent sign stays and decoding
  // resumes at the second, giving "%A". A plus sign becomes a space only if the text holds a
  // percent sign somewhere, so "a+b" is unchanged while "a+b%20c" gives "a b c".
  for (const auto& c : urls) EXPECT_EQ(Zyl::Endpoint::PercentDecodeUrl(c.text), c.decoded) << c.text;

  const struct {
    const char* region;
    const char* signer;
  } regions[] = {{"zyl-global", "us-east-1"}, {"fips-zyl-global", "us-east-1"},
                 {"brelk-external-1", "us-east-1"}, {"fips-us-west-2", "us-west-2"},
                 {"us-west-2-fips", "us-west-2"}, {"fips", "fips"},
                 {"fips-", ""}, {"eu-west-1", "eu-west-1"}};
  // The FIPS marker is removed before the global names are mapped: "fips-zyl-global" becomes
  // "zyl-global" and then "us-east-1". "fips-" is all prefix and leaves an empty region, while
  // "fips" without the dash is untouched.
  for (const auto& c : regions) {
    EXPECT_EQ(Zyl::Region::ComputeSignerRegion(c.region), c.signer) << c.region;
  }
}

// ---- the provider -----------------------------------------------------------------------------

class EndpointProviderTest : public ::testing::Test {
 protected:
  // Runs before the test body, so the library is ready by the time a provider parses its rule set
  // and partitions.
  void SetUp() override { zyl_sdkutils_library_init(Zyl::Crt::ApiAllocator()); }
  // Runs after the test body has returned, when the providers that are local to it have been
  // destroyed.
  void TearDown() override { zyl_sdkutils_library_clean_up(); }
};

using Provider = Zyl::Endpoint::DefaultEndpointProvider<>;

// Rules are tried from the top and the first match decides. An "Endpoint" parameter beats
// everything, including FIPS. Otherwise a set region leads into the tree: an error if FIPS is
// asked of a partition without it, then the FIPS URL, then the plain URL. With neither endpoint
// nor region the last rule gives an error. The "%2F" in the plain URL is there to show that the
// provider decodes the result.
const char* const kRuleset = R"({"version":"1.0","parameters":{
  "Region":{"type":"String","builtIn":"ZYL::Region","required":false},
  "UseFIPS":{"type":"Boolean","builtIn":"ZYL::UseFIPS","required":true,"default":false},
  "UseDualStack":{"type":"Boolean","builtIn":"ZYL::UseDualStack","required":true,"default":false},
  "Endpoint":{"type":"String","builtIn":"SDK::Endpoint","required":false}},
 "rules":[
  {"type":"endpoint","conditions":[{"fn":"isSet","argv":[{"ref":"Endpoint"}]}],
   "endpoint":{"url":{"ref":"Endpoint"},"properties":{},"headers":{}}},
  {"type":"tree","conditions":[{"fn":"isSet","argv":[{"ref":"Region"}]},
     {"fn":"zyl.partition","argv":[{"ref":"Region"}],"assign":"PartitionResult"}],
   "rules":[
    {"type":"error","conditions":[{"fn":"booleanEquals","argv":[{"ref":"UseFIPS"},true]},
       {"fn":"booleanEquals","argv":[false,{"fn":"getAttr","argv":[{"ref":"PartitionResult"},
        "supportsFIPS"]}]}],
     "error":"FIPS is enabled but this partition does not support FIPS"},
    {"type":"endpoint","conditions":[{"fn":"booleanEquals","argv":[{"ref":"UseFIPS"},true]}],
     "endpoint":{"url":"https://quarlo-fips.{Region}.{PartitionResult#dnsSuffix}",
      "properties":{"authSchemes":[{"name":"sigv4","signingName":"quarlo",
        "signingRegion":"{Region}"}]},
      "headers":{"x-quarlo-tags":["a","{Region}"]}}},
    {"type":"endpoint","conditions":[],
     "endpoint":{"url":"https://quarlo.{Region}.{PartitionResult#dnsSuffix}/path%2Fpart",
      "properties":{},"headers":{}}}]},
  {"type":"error","conditions":[],"error":"Invalid Configuration: Missing Region"}]})";

// The suffixes differ from those of the built-in partitions, so a resolved URL shows which table
// was used. Neither entry lists regions, yet "us-isof-south-1" is matched to "zyl-iso-f" in the
// failure test.
const char* const kPartitions = R"({"version":"1.1","partitions":[
  {"id":"zyl","outputs":{"name":"zyl","dnsSuffix":"zyl.test","supportsFIPS":true}},
  {"id":"zyl-iso-f","outputs":{"name":"zyl-iso-f","dnsSuffix":"isof.test","supportsFIPS":false}}]})";

// Lengths are measured with strlen, so a rule set passed in has to end with a null character. The
// provider is built directly in the caller's variable, with no copy or move.
Provider MakeProvider(const char* ruleset = kRuleset) {
  return Provider(ruleset, std::strlen(ruleset), kPartitions, std::strlen(kPartitions));
}

TEST_F(EndpointProviderTest, ResolvesUrlHeadersAndSigningSchemeFromTheConfiguration) {
  Provider provider = MakeProvider();
  ASSERT_TRUE(provider.IsRuleEngineValid());
  ClientConfiguration config = Config("us-west-2-fips");
  provider.InitBuiltInParameters(config);

  auto outcome = provider.ResolveEndpoint({});
  ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
  // This reference and `scheme` below point into `outcome`, so they must not be used once
  // `outcome` is assigned again further down.
  const Zyl::Endpoint::ZYLEndpoint& endpoint = outcome.GetResult();
  EXPECT_EQ(endpoint.GetURL(), "https://quarlo-fips.us-west-2.zyl.test");
  ASSERT_TRUE(endpoint.GetAttributes().has_value());
  const auto& scheme = endpoint.GetAttributes()->authScheme;
  EXPECT_EQ(scheme.GetName(), "SignatureV4");
  EXPECT_EQ(scheme.GetSigningName(), std::optional<std::string>("quarlo"));
  EXPECT_EQ(scheme.GetSigningRegion(), std::optional<std::string>("us-west-2"));
  // A header with several values is joined with ";" after its templates are filled in:
  // ["a","{Region}"] becomes "a;us-west-2".
  const std::map<std::string, std::string> headers = {{"x-quarlo-tags", "a;us-west-2"}};
  EXPECT_EQ(endpoint.GetHeaders(), headers);

  // A request parameter of a built-in's name wins for that call only.
  outcome = provider.ResolveEndpoint({EndpointParameter("UseFIPS", false)});
  ASSERT_TRUE(outcome.IsSuccess());
  // Without FIPS the plain rule applies, and its "path%2Fpart" arrives decoded as "path/part".
  EXPECT_EQ(outcome.GetResult().GetURL(), "https://quarlo.us-west-2.zyl.test/path/part");
  EXPECT_FALSE(outcome.GetResult().GetAttributes().has_value());  // "{}" carries nothing
  EXPECT_TRUE(outcome.GetResult().GetHeaders().empty());
  // No parameter is passed this time, so the built-in UseFIPS of true is back in force.
  EXPECT_EQ(provider.ResolveEndpoint({}).GetResult().GetURL(),
            "https://quarlo-fips.us-west-2.zyl.test");

  provider.OverrideEndpoint("127.0.0.1:9443");
  EXPECT_EQ(provider.ResolveEndpoint({}).GetResult().GetURL(), "https://127.0.0.1:9443");
}

TEST_F(EndpointProviderTest, FailuresBecomeErrorOutcomes) {
  Provider provider = MakeProvider();
  ClientConfiguration config = Config("us-isof-south-1");
  // Set by hand, as this region's name has no FIPS marker. Its partition has supportsFIPS false,
  // so the error rule inside the tree matches.
  config.useFIPS = true;
  provider.InitBuiltInParameters(config);
  auto outcome = provider.ResolveEndpoint({});
  ASSERT_FALSE(outcome.IsSuccess());
  // An error raised by a rule carries that rule's own text and this type; the evaluation failure
  // below has a different type, so callers can tell the two apart.
  EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::INVALID_PARAMETER_COMBINATION);
  EXPECT_EQ(outcome.GetError().GetMessage(),
            "FIPS is enabled but this partition does not support FIPS");
  EXPECT_EQ(outcome.GetError().GetExceptionName(), "");
  EXPECT_FALSE(outcome.GetError().ShouldRetry());

  // A rule that fails to evaluate: the region placeholder of a boolean.
  outcome = provider.ResolveEndpoint({EndpointParameter("Region", true)});
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::INVALID_QUERY_PARAMETER);
  EXPECT_EQ(outcome.GetError().GetMessage(),
            "Failed to evaluate the endpoint: null output from ZYL CRT RuleEngine");

  Zyl::testing::ScopedCapturingLog log;
  // Function names are case-sensitive: "isset" is not the "isSet" used in kRuleset, so this rule
  // set does not load. The two raw strings are joined into one by the compiler.
  const std::string unknown_function =
      R"({"version":"1","parameters":{},"rules":[{"type":"endpoint","conditions":[)"
      R"({"fn":"isset","argv":[]}],"endpoint":{"url":"u"}}]})";
  Provider broken = MakeProvider(unknown_function.c_str());
  // Construction reports a bad rule set only through this state, not by failing, so a caller that
  // skips the check learns of it from the outcome of ResolveEndpoint.
  EXPECT_FALSE(broken.IsRuleEngineValid());
  outcome = broken.ResolveEndpoint({});
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::INTERNAL_FAILURE);
  EXPECT_EQ(outcome.GetError().GetMessage(), "CRT Endpoint rule engine is not initialized");
  EXPECT_EQ(Count(log.Lines(), "Invalid CRT Rule Engine state"), 1u);
}

TEST_F(EndpointProviderTest, TheBuiltInPartitionsServeEveryPartition) {
  const struct {
    const char* region;
    const char* url;
  } cases[] = {
      {"us-east-1", "https://quarlo.us-east-1.zylapis.com/path/part"},
      {"eu-west-9", "https://quarlo.eu-west-9.zylapis.com/path/part"},
      {"cn-north-1", "https://quarlo.cn-north-1.zylapis.com.cn/path/part"},
      {"us-gov-west-1", "https://quarlo.us-gov-west-1.zylapis.com/path/part"},
      {"us-isob-east-1", "https://quarlo.us-isob-east-1.isob.zylapis.com/path/part"},
  };
  // Leaving out the partitions argument selects the built-in table, whose suffixes differ by
  // partition: "zylapis.com" for us-east-1, "zylapis.com.cn" for cn-north-1 and "isob.zylapis.com"
  // for us-isob-east-1.
  Provider provider(kRuleset, std::strlen(kRuleset));
  ASSERT_TRUE(provider.IsRuleEngineValid());
  for (const auto& c : cases) {
    // One provider serves all rows. Setting it up again must replace the region of the row before,
    // or the next URL would still name the old one.
    provider.InitBuiltInParameters(Config(c.region));
    auto outcome = provider.ResolveEndpoint({});
    ASSERT_TRUE(outcome.IsSuccess()) << c.region;
    EXPECT_EQ(outcome.GetResult().GetURL(), c.url);
  }
}

}  // namespace
