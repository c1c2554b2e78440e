/*
 * Checks how a client configuration gets its values from constructor arguments, environment
 * variables, the profile file, instance metadata and built-in fallbacks. Most tests write a
 * profile, load it into the cache, set variables, then build configurations and compare their
 * fields. Variables may change after the load and still count, while a rewritten profile is
 * followed by a new LoadCache. A fake metadata source and a capturing log show the side effects:
 * how often the region was asked for, and which messages were written.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sdk/core/capturing_log_system.h"
#include "sdk/core/client/client_configuration.h"
#include "sdk/core/client/client_configuration_settings.h"
#include "sdk/core/client/init_retry_strategy.h"
#include "sdk/core/client/instance_metadata_region.h"
#include "sdk/core/client/retry_strategy.h"
#include "sdk/core/config_files_fixture.h"

namespace {

using Zyl::Client::ClientConfiguration;
using Zyl::Client::UseRequestCompression;

// Looks for a substring, not a whole line, so expected texts can leave out whatever the formatter
// puts around them. With no lines the answer is false, even for an empty text.
bool Logged(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// Stands for the instance metadata client; counts the questions it gets.
class FakeMetadata : public Zyl::Client::InstanceMetadataRegionSource {
 public:
  explicit FakeMetadata(std::string region) : region_(std::move(region)) {}
  std::string FetchRegion() override {
    ++regionQueries;
    return region_;
  }
  // Only records the endpoint; FetchRegion goes on returning the region given at construction. An
  // empty changedEndpoint therefore means that no endpoint has been passed on.
  void ChangeEndpoint(const std::string& endpoint) override { changedEndpoint = endpoint; }
  int regionQueries = 0;
  std::string changedEndpoint;

 private:
  std::string region_;
};

// Installs the fake as the process-wide metadata source and clears it again at the end of the
// scope, so that later tests do not get its region. The test keeps access to the fake through the
// shared pointer and reads its counters there.
class ScopedMetadata {
 public:
  explicit ScopedMetadata(std::string region) : fake(std::make_shared<FakeMetadata>(region)) {
    // The factory captures this, not the pointer, so the object must stay in place while it is
    // installed. Each call hands out the same fake, which makes the query count add up over
    // several configurations.
    Zyl::Client::SetInstanceMetadataRegionSource([this] { return fake; });
  }
  ~ScopedMetadata() { Zyl::Client::SetInstanceMetadataRegionSource(nullptr); }
  std::shared_ptr<FakeMetadata> fake;
};

// Each test gets a fresh fixture, and with it its own files object, through which it changes both
// the profile file and the environment.
class ClientConfigurationTest : public ::testing::Test {
 protected:
  Zyl::testing::ScopedConfigFiles files;
};

TEST_F(ClientConfigurationTest, BuiltInValuesOfBothConstructors) {
  files.LoadCache();
  const ClientConfiguration plain;
  const ClientConfiguration driver(true, "legacy", true);
  // Both constructors must agree on every value in this loop; the one difference,
  // disableInstanceMetadata, follows the third constructor argument and is checked after it.
  for (const ClientConfiguration* config : {&plain, &driver}) {
    EXPECT_EQ(config->region, "us-east-1");
    EXPECT_EQ(config->scheme, Zyl::Http::Scheme::HTTPS);
    EXPECT_EQ(config->proxyScheme, Zyl::Http::Scheme::HTTP);
    EXPECT_EQ(config->maxConnections, 25u);
    EXPECT_EQ(config->requestTimeoutMs, 3000u);
    EXPECT_EQ(config->connectTimeoutMs, 1000u);
    EXPECT_EQ(config->totalRequestTimeoutMs, 0);
    EXPECT_TRUE(config->enableTcpKeepAlive);
    EXPECT_EQ(config->tcpKeepAliveIntervalMs, 30000u);
    EXPECT_EQ(config->lowSpeedLimit, 1u);
    EXPECT_TRUE(config->verifySSL);
    EXPECT_TRUE(config->adjustClockSkew);
    EXPECT_EQ(config->followRedirects, Zyl::Client::FollowRedirectsPolicy::DEFAULT);
    EXPECT_EQ(config->httpVersion, Zyl::Client::HttpVersion::HTTP_2_TLS);
    EXPECT_EQ(config->profileName, "default");
    EXPECT_EQ(config->requestCompression.useRequestCompression, UseRequestCompression::ENABLE);
    EXPECT_EQ(config->requestCompression.minCompressionSizeBytes, 10240u);
    // Unset here rather than false: this form of the configuration makes no choice about endpoint
    // discovery. The discovering form, tested at the end, fills it in.
    EXPECT_FALSE(config->enableEndpointDiscovery.has_value());
    EXPECT_FALSE(config->disableInstanceMetadataV1);
    EXPECT_TRUE(config->taskExecutor);
    EXPECT_TRUE(config->telemetryProvider);
    // A null strategy has to end the test here, because the next lines dereference it.
    ASSERT_TRUE(config->retryStrategy);
    EXPECT_STREQ(config->retryStrategy->GetStrategyName(), "default");
    EXPECT_EQ(config->retryStrategy->GetMaxAttempts(), 11);
  }
  EXPECT_FALSE(plain.disableInstanceMetadata);
  EXPECT_TRUE(driver.disableInstanceMetadata);
}

// The first usable value wins: ZYL_DEFAULT_REGION, ZYL_REGION, the profile's region, then
// us-east-1. An empty or malformed value does not stop the search. For example, "eu west" with
// ZYL_REGION unset leads to the profile's ap-south-1, and a profile region of "a.b" leads to
// us-east-1.
TEST_F(ClientConfigurationTest, RegionFromEnvironmentThenProfileThenFallback) {
  const struct {
    const char* defaultRegion;  // null: unset
    const char* region;
    const char* profileRegion;
    const char* expected;
  } cases[] = {
      {"eu-west-1", "us-west-2", "ap-south-1", "eu-west-1"},
      {"", "us-west-2", "ap-south-1", "us-west-2"},
      {nullptr, nullptr, "ap-south-1", "ap-south-1"},
      {nullptr, nullptr, "", "us-east-1"},
      // Texts that are no host label count as unset.
      {"evil.example/x", "us-west-2", "", "us-west-2"},
      {"eu west", nullptr, "ap-south-1", "ap-south-1"},
      {nullptr, nullptr, "a.b", "us-east-1"},
  };
  // Every row sets or unsets both variables and rewrites the profile, so nothing carries over from
  // the row before. The reload has to follow the write, or the lookup would see the previous row's
  // profile.
  for (const auto& c : cases) {
    auto& env = files.Environment();
    c.defaultRegion ? env.Set("ZYL_DEFAULT_REGION", c.defaultRegion)
                    : env.Unset("ZYL_DEFAULT_REGION");
    c.region ? env.Set("ZYL_REGION", c.region) : env.Unset("ZYL_REGION");
    files.WriteConfig(std::string("[default]\nregion = ") + c.profileRegion + "\n");
    files.LoadCache();
    EXPECT_EQ(ClientConfiguration().region, c.expected) << c.expected;
    EXPECT_EQ(ClientConfiguration(true, "legacy", true).region, c.expected) << c.expected;
  }
}

// ZYL_PROFILE selects the section as well as the reported name: the region comes from [profile
// dev], although [default] has one too.
TEST_F(ClientConfigurationTest, ConfiguredProfileNamesTheProfileRead) {
  files.WriteConfig("[default]\nregion = us-west-1\n[profile dev]\nregion = eu-central-1\n");
  files.Environment().Set("ZYL_PROFILE", "dev");
  files.LoadCache();
  const ClientConfiguration config;
  EXPECT_EQ(config.profileName, "dev");
  EXPECT_EQ(config.region, "eu-central-1");
}

TEST_F(ClientConfigurationTest, InstanceMetadataAskedOnlyWhenAllowed) {
  files.LoadCache();
  ScopedMetadata metadata("ca-central-1");
  EXPECT_EQ(ClientConfiguration().region, "ca-central-1");
  EXPECT_EQ(ClientConfiguration(true, "", false).region, "ca-central-1");
  // One query for each of the two configurations above. The count is checked again below to prove
  // that the disabled cases never reach the source, rather than asking and dropping the answer.
  EXPECT_EQ(metadata.fake->regionQueries, 2);

  EXPECT_EQ(ClientConfiguration(true, "legacy", true).region, "us-east-1");
  // The variable is matched without regard to case. It also keeps auto mode from asking, which the
  // constructor flag alone does not do, as the auto mode test shows.
  files.Environment().Set("ZYL_JARN_METADATA_DISABLED", "TRUE");
  EXPECT_EQ(ClientConfiguration().region, "us-east-1");
  EXPECT_EQ(ClientConfiguration(true, "auto", false).region, "us-east-1");
  EXPECT_EQ(metadata.fake->regionQueries, 2);

  files.Environment().Unset("ZYL_JARN_METADATA_DISABLED");
  // A region from the environment settles the lookup before metadata is needed, so the configured
  // endpoint is not passed to the source. Once ZYL_REGION is gone, building a configuration passes
  // it on.
  files.Environment().Set("ZYL_REGION", "us-west-2");
  files.Environment().Set("ZYL_JARN_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:1");
  EXPECT_EQ(ClientConfiguration().region, "us-west-2");
  EXPECT_EQ(metadata.fake->changedEndpoint, "") << "only while the region is still open";
  files.Environment().Unset("ZYL_REGION");
  // Built only for its side effect on the fake; the temporary is destroyed at once.
  ClientConfiguration();
  EXPECT_EQ(metadata.fake->changedEndpoint, "http://127.0.0.1:1");
}

// A mode changes the connect timeout and the retry strategy but leaves the request timeout at
// 3000. Names are matched without regard to case, and an unknown one such as "fast" gives the
// legacy values plus a log message.
TEST_F(ClientConfigurationTest, DefaultsModesSetConnectTimeoutAndRetryStrategy) {
  files.LoadCache();
  const struct {
    const char* mode;
    uint32_t connectTimeoutMs;
    const char* strategy;
  } cases[] = {
      {"legacy", 1000, "default"},     {"standard", 3100, "standard"},
      {"in-region", 1100, "standard"}, {"cross-region", 3100, "standard"},
      {"mobile", 30000, "standard"},   {"LEGACY", 1000, "default"},
      {"Mobile", 30000, "standard"},   {"fast", 1000, "default"},
  };
  for (const auto& c : cases) {
    // Created before the configuration, so that it catches what the constructor logs, and anew for
    // each row, so that a message from one row cannot satisfy another.
    Zyl::testing::ScopedCapturingLog log;
    const ClientConfiguration config(true, c.mode, true);
    EXPECT_EQ(config.connectTimeoutMs, c.connectTimeoutMs) << c.mode;
    EXPECT_STREQ(config.retryStrategy->GetStrategyName(), c.strategy) << c.mode;
    EXPECT_EQ(config.requestTimeoutMs, 3000u) << c.mode;
    // Comparing two booleans checks both directions: the message must appear for "fast" and must
    // be absent for every other mode.
    EXPECT_EQ(Logged(log.Lines(),
                     "User specified client configuration: [fast] is not found, "
                     "will use the SDK default legacy one."),
              std::string(c.mode) == "fast");
  }

  // An unnamed mode comes from the environment, then the profile; a named one ignores both.
  files.Environment().Set("ZYL_DEFAULTS_MODE", "mobile");
  EXPECT_EQ(ClientConfiguration(true, "", true).connectTimeoutMs, 30000u);
  EXPECT_EQ(ClientConfiguration(true, "legacy", true).connectTimeoutMs, 1000u);
  // The variable has to go first, since it would win over the profile's defaults_mode.
  files.Environment().Unset("ZYL_DEFAULTS_MODE");
  files.WriteConfig("[default]\ndefaults_mode = in-region\n");
  files.LoadCache();
  EXPECT_EQ(ClientConfiguration(true, "", true).connectTimeoutMs, 1100u);
  EXPECT_EQ(ClientConfiguration(true, "legacy", true).connectTimeoutMs, 1000u);
}

// With ZYL_EXECUTION_ENV set, ZYL_REGION tells where the code runs. It is compared with the
// configured region, for which ZYL_DEFAULT_REGION takes precedence. Equal regions give in-region
// (1100 ms), different ones cross-region (3100 ms), and an unknown execution region gives
// standard.
TEST_F(ClientConfigurationTest, AutoModeComparesTheExecutionRegionWithTheConfiguredOne) {
  files.LoadCache();
  auto& env = files.Environment();
  env.Set("ZYL_EXECUTION_ENV", "runner");
  env.Set("ZYL_REGION", "eu-west-1");
  EXPECT_EQ(ClientConfiguration(true, "auto", true).connectTimeoutMs, 1100u);  // in-region

  env.Set("ZYL_DEFAULT_REGION", "us-west-2");  // the configured region now differs
  EXPECT_EQ(ClientConfiguration(true, "AUTO", true).connectTimeoutMs, 3100u);  // cross-region
  // Takes us-west-2 from ZYL_DEFAULT_REGION and keeps it through the environment changes below.
  // That is why passing "us-west-2" as the second argument later yields in-region.
  ClientConfiguration config;
  EXPECT_EQ(Zyl::Client::ResolveAutoDefaultsMode(config, ""), "cross-region");

  env.Unset("ZYL_EXECUTION_ENV");
  EXPECT_EQ(Zyl::Client::ResolveAutoDefaultsMode(config, ""), "standard");
  EXPECT_EQ(Zyl::Client::ResolveAutoDefaultsMode(config, "us-west-2"), "in-region");

  // Auto asks the metadata service even when the constructors may not.
  env.Unset("ZYL_DEFAULT_REGION");
  env.Unset("ZYL_REGION");
  ScopedMetadata metadata("us-east-1");
  // The configured region falls back to us-east-1 without a query, because the flag forbids one.
  // The single query comes from resolving auto; the fake answers us-east-1 too, hence in-region
  // and 1100.
  EXPECT_EQ(ClientConfiguration(true, "auto", true).connectTimeoutMs, 1100u);
  EXPECT_EQ(metadata.fake->regionQueries, 1);
}

// A non-empty argument outranks ZYL_RETRY_MODE, and mode names are case-sensitive: "Standard" ends
// up as default. The attempts variable accepts 0 and leading digits ("7 tries" gives 7), while
// negative, non-numeric or overflowing text gives 3. The default strategy ignores it and stays at
// 11.
TEST_F(ClientConfigurationTest, RetryModeAndMaximumAttempts) {
  const struct {
    const char* argument;
    const char* mode;         // ZYL_RETRY_MODE, null: unset
    const char* maxAttempts;  // ZYL_MAX_ATTEMPTS, null: unset
    const char* strategy;
    int32_t attempts;
  } cases[] = {
      {"", "standard", nullptr, "standard", 3},
      {"", "Standard", nullptr, "default", 11},
      {"", "adaptive", "5", "adaptive", 5},
      {"standard", nullptr, "0", "standard", 0},
      {"", "standard", "-2", "standard", 3},
      {"", "standard", "abc", "standard", 3},
      {"", "standard", "7 tries", "standard", 7},
      {"", "standard", "99999999999", "standard", 3},
      {"", "legacy", "5", "default", 11},
      {"", "bogus", nullptr, "default", 11},
      {"default", "standard", nullptr, "default", 11},
  };
  files.LoadCache();
  for (const auto& c : cases) {
    auto& env = files.Environment();
    c.mode ? env.Set("ZYL_RETRY_MODE", c.mode) : env.Unset("ZYL_RETRY_MODE");
    c.maxAttempts ? env.Set("ZYL_MAX_ATTEMPTS", c.maxAttempts) : env.Unset("ZYL_MAX_ATTEMPTS");
    const auto strategy = Zyl::Client::InitRetryStrategy(c.argument);
    ASSERT_TRUE(strategy);
    const std::string label =
        std::string(c.mode ? c.mode : "-") + "/" + (c.maxAttempts ? c.maxAttempts : "-");
    EXPECT_STREQ(strategy->GetStrategyName(), c.strategy) << label;
    EXPECT_EQ(strategy->GetMaxAttempts(), c.attempts) << label;
  }

  // Both variables are cleared because the last row's ZYL_RETRY_MODE would otherwise hide the
  // profile's retry_mode.
  files.Environment().Unset("ZYL_RETRY_MODE");
  files.Environment().Unset("ZYL_MAX_ATTEMPTS");
  files.WriteConfig("[default]\nretry_mode = adaptive\nmax_attempts = 4\n");
  files.LoadCache();
  const ClientConfiguration fromProfile;
  EXPECT_STREQ(fromProfile.retryStrategy->GetStrategyName(), "adaptive");
  EXPECT_EQ(fromProfile.retryStrategy->GetMaxAttempts(), 4);
}

// The first call names its strategy, so only the attempts are left open; the second reads the mode
// from the environment. One log serves both calls, which works because the expected texts differ.
TEST_F(ClientConfigurationTest, UnreadableRetrySettingsSayTheyFallBack) {
  files.LoadCache();
  Zyl::testing::ScopedCapturingLog log;
  Zyl::Client::InitRetryStrategy("default");
  EXPECT_TRUE(Logged(log.Lines(), "Retry Strategy will use the default max attempts."));
  files.Environment().Set("ZYL_RETRY_MODE", "bogus");
  Zyl::Client::InitRetryStrategy("");
  EXPECT_TRUE(Logged(log.Lines(), "Unrecognised retry mode: bogus"));
}

// An unknown switch value falls back to ENABLE with a message. The size limit of 10485760 is
// inclusive: one byte more is logged as unsupported, yet the field still holds the number. Text
// without digits reads as 0, and "-1" wraps round to the largest 64-bit value.
TEST_F(ClientConfigurationTest, RequestCompressionSettings) {
  const struct {
    const char* use;      // USE_REQUEST_COMPRESSION, null: unset
    const char* minSize;  // REQUEST_MIN_COMPRESSION_SIZE_BYTES, null: unset
    UseRequestCompression expectedUse;
    uint64_t expectedMinSize;
    const char* logged;  // "" when nothing particular
  } cases[] = {
      {"DISABLE", nullptr, UseRequestCompression::DISABLE, 10240, "Request Compression disabled"},
      {"enable", nullptr, UseRequestCompression::ENABLE, 10240, "Request Compression enabled"},
      {"off", nullptr, UseRequestCompression::ENABLE, 10240,
       "Unrecognised value for USE_REQUEST_COMPRESSION: off. Using default instead: ENABLE. "
       "Expected empty or one of: [ENABLE;DISABLE;enable;disable;]"},
      {nullptr, "10485760", UseRequestCompression::ENABLE, 10485760,
       "ClientConfiguration will use MinReqCompression: 10485760"},
      {nullptr, "10485761", UseRequestCompression::ENABLE, 10485761,
       "ClientConfiguration for MinReqCompression is unsupported, received: 10485761"},
      {nullptr, "abc", UseRequestCompression::ENABLE, 0,
       "ClientConfiguration will use MinReqCompression: 0"},
      {nullptr, "-1", UseRequestCompression::ENABLE, UINT64_MAX,
       "ClientConfiguration for MinReqCompression is unsupported, received: "
       "18446744073709551615"},
  };
  files.LoadCache();
  for (const auto& c : cases) {
    auto& env = files.Environment();
    c.use ? env.Set("USE_REQUEST_COMPRESSION", c.use) : env.Unset("USE_REQUEST_COMPRESSION");
    c.minSize ? env.Set("REQUEST_MIN_COMPRESSION_SIZE_BYTES", c.minSize)
              : env.Unset("REQUEST_MIN_COMPRESSION_SIZE_BYTES");
    Zyl::testing::ScopedCapturingLog log;
    const ClientConfiguration config;
    const std::string label =
        std::string(c.use ? c.use : "-") + "/" + (c.minSize ? c.minSize : "-");
    EXPECT_EQ(config.requestCompression.useRequestCompression, c.expectedUse) << label;
    EXPECT_EQ(config.requestCompression.minCompressionSizeBytes, c.expectedMinSize) << label;
    EXPECT_TRUE(Logged(log.Lines(), c.logged)) << label;
    // Ties the warning to the limit in both directions, so a size of exactly 10485760 must not
    // produce it.
    EXPECT_EQ(Logged(log.Lines(), "MinReqCompression is unsupported"), c.expectedMinSize > 10485760)
        << label;
  }

  files.Environment().Unset("USE_REQUEST_COMPRESSION");
  files.Environment().Unset("REQUEST_MIN_COMPRESSION_SIZE_BYTES");
  files.WriteConfig(
      "[default]\nuse_request_compression = disable\nrequest_min_compression_size_bytes = 512\n");
  files.LoadCache();
  const ClientConfiguration fromProfile;
  EXPECT_EQ(fromProfile.requestCompression.useRequestCompression, UseRequestCompression::DISABLE);
  EXPECT_EQ(fromProfile.requestCompression.minCompressionSizeBytes, 512u);
}

// The loader lower-cases what it finds before comparing it with the allowed values, so an allowed
// list has to be in lower case to match. An empty list accepts any value. The fallback is returned
// unchanged, capitals included.
TEST_F(ClientConfigurationTest, LoaderPrefersTheEnvironmentAndLowerCases) {
  files.WriteConfig("[default]\nsetting = FromProfile\n");
  files.LoadCache();
  const auto load = [](const std::vector<std::string>& allowed) {
    return ClientConfiguration::LoadConfigFromEnvOrProfile("QUARLO_TEST_SETTING", "default",
                                                           "setting", allowed, "Fallback");
  };
  EXPECT_EQ(load({}), "fromprofile");
  EXPECT_EQ(load({"fromprofile"}), "fromprofile");
  EXPECT_EQ(load({"FromProfile"}), "Fallback") << "compared after lower-casing";
  files.Environment().Set("QUARLO_TEST_SETTING", "");
  EXPECT_EQ(load({}), "fromprofile") << "an empty variable falls through";
  files.Environment().Set("QUARLO_TEST_SETTING", "ENV");
  EXPECT_EQ(load({}), "env");
  EXPECT_EQ(ClientConfiguration::LoadConfigFromEnvOrProfile("QUARLO_TEST_UNSET", "default",
                                                            "missing", {}, "As Given"),
            "As Given");
}

// Only a recognised true turns the switch on, in any case; "maybe" leaves it off. The profile is
// consulted once the variable is unset, and both constructors honour the setting.
TEST_F(ClientConfigurationTest, MetadataVersionOneSwitch) {
  files.LoadCache();
  files.Environment().Set("ZYL_JARN_METADATA_V1_DISABLED", "TRUE");
  EXPECT_TRUE(ClientConfiguration(true, "legacy", true).disableInstanceMetadataV1);
  EXPECT_TRUE(ClientConfiguration().disableInstanceMetadataV1);
  files.Environment().Set("ZYL_JARN_METADATA_V1_DISABLED", "maybe");
  EXPECT_FALSE(ClientConfiguration(true, "legacy", true).disableInstanceMetadataV1);
  files.Environment().Unset("ZYL_JARN_METADATA_V1_DISABLED");
  files.WriteConfig("[default]\njarn_metadata_v1_disabled = true\n");
  files.LoadCache();
  EXPECT_TRUE(ClientConfiguration(true, "legacy", true).disableInstanceMetadataV1);
}

// Plain values are copied, so later changes to the original do not reach the copy. The strategy,
// executor and telemetry provider are pointers to the same objects in both. A configuration built
// from scratch gets a retry strategy of its own.
TEST_F(ClientConfigurationTest, CopiesShareStrategyExecutorAndTelemetryOnly) {
  files.LoadCache();
  ClientConfiguration original(true, "legacy", true);
  const Zyl::Client::GenericClientConfiguration<0> kept(original);
  original.region = "changed";
  original.connectTimeoutMs = 5;
  EXPECT_EQ(kept.region, "us-east-1");
  EXPECT_EQ(kept.connectTimeoutMs, 1000u);
  EXPECT_EQ(kept.retryStrategy, original.retryStrategy);
  EXPECT_EQ(kept.taskExecutor, original.taskExecutor);
  EXPECT_EQ(kept.telemetryProvider, original.telemetryProvider);
  EXPECT_NE(ClientConfiguration().retryStrategy, original.retryStrategy);
}

// The discovering form always decides: true when nothing is configured, otherwise what the
// variable or profile says. An endpoint override forces false even with the variable set to true.
TEST_F(ClientConfigurationTest, EndpointDiscoveryOfTheDiscoveringForm) {
  files.LoadCache();
  using Discovering = Zyl::Client::GenericClientConfiguration<1>;
  ClientConfiguration base(true, "legacy", true);
  const Discovering on(base);
  EXPECT_EQ(on.enableEndpointDiscovery, true);
  // Reading through the base type must give the same value, since code that takes a
  // ClientConfiguration sees only that member.
  EXPECT_EQ(static_cast<const ClientConfiguration&>(on).enableEndpointDiscovery, true);

  files.Environment().Set("ZYL_ENABLE_ENDPOINT_DISCOVERY", "FALSE");
  EXPECT_EQ(Discovering(base).enableEndpointDiscovery, false);
  files.Environment().Set("ZYL_ENABLE_ENDPOINT_DISCOVERY", "true");
  base.endpointOverride = "https://127.0.0.1:8443";
  Discovering overridden(base);
  EXPECT_EQ(overridden.enableEndpointDiscovery, false);

  // The name designates the copy's own member, in copies and after assignment.
  Discovering copy(overridden);
  // Writes through the derived name and reads through the base. If the name still referred to the
  // source's member, this line would change overridden as well, which the check on overridden
  // below would catch.
  copy.enableEndpointDiscovery = true;
  EXPECT_EQ(static_cast<ClientConfiguration&>(copy).enableEndpointDiscovery, true);
  EXPECT_EQ(overridden.enableEndpointDiscovery, false);
  copy = overridden;
  EXPECT_EQ(copy.enableEndpointDiscovery, false);
  // Repeats the independence check after assignment: emptying the copy must leave the
  // assigned-from object at false.
  copy.enableEndpointDiscovery.reset();
  EXPECT_EQ(overridden.enableEndpointDiscovery, false);

  files.Environment().Unset("ZYL_ENABLE_ENDPOINT_DISCOVERY");
  // The profile key is spelled exactly like the environment variable, capitals included, unlike
  // the lower-case keys of the other settings.
  files.WriteConfig("[default]\nZYL_ENABLE_ENDPOINT_DISCOVERY = false\n");
  files.LoadCache();
  // Without this the override alone would give false, and the check below would pass without the
  // profile being read.
  base.endpointOverride.clear();
  EXPECT_EQ(Discovering(base).enableEndpointDiscovery, false);
}

}  // namespace
