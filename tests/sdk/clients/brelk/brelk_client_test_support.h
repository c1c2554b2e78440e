#pragma once
// The SDK started for one test with a clean object-storage environment (a temporary HOME and
// config file, none of the client's variables set), and object-storage clients built over it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sdk/core/scoped_environment.h"
#include "sdk/clients/brelk/brelk_client.h"
#include "sdk/clients/brelk/brelk_client_configuration.h"
#include "sdk/core/auth/zyl_credentials_provider.h"
#include "sdk/core/client/default_retry_strategy.h"
#include "sdk/core/zyl_api.h"
#include "support/temp_dir.h"

namespace quarlo::testing {

class BrelkSdkTest : public ::testing::Test {
 protected:
  // The config file's text, read once when the SDK starts.
  virtual std::string ConfigFileText() const { return ""; }

  void SetUp() override {
    environment_.Set("HOME", home_.path());
    environment_.Set("ZYL_CONFIG_FILE", home_.File("config"));
    environment_.Set("ZYL_SHARED_CREDENTIALS_FILE", home_.File("credentials"));
    for (const char* name : {"ZYL_BRELK_US_EAST_1_REGIONAL_ENDPOINT", "ZYL_BRELK_DISABLE_MULTIREGION_ACCESS_POINTS",
                             "ZYL_BRELK_DISABLE_BRELK_EXPRESS_AUTH", "ZYL_BRELK_USE_NUV_REGION", "ZYL_PROFILE",
                             "ZYL_DEFAULT_PROFILE"}) {
      environment_.Unset(name);
    }
    quarlo::testing::WriteTextFile(home_.File("config"), ConfigFileText());
    Zyl::InitAPI(options_);
  }
  void TearDown() override {
    clients_.clear();
    Zyl::ShutdownAPI(options_);
  }

  // No profile settings; two quick retries; the override a full URL when given.
  static Zyl::Client::ClientConfiguration BaseConfiguration(const std::string& endpointOverride = "") {
    Zyl::Client::ClientConfiguration configuration(true, "legacy", true);
    configuration.region = "us-east-1";
    configuration.endpointOverride = endpointOverride;
    configuration.retryStrategy = std::make_shared<Zyl::Client::DefaultRetryStrategy>(2, 1);
    configuration.httpVersion = Zyl::Client::HttpVersion::HTTP_1_1;
    configuration.connectTimeoutMs = 2000;
    configuration.requestTimeoutMs = 5000;
    return configuration;
  }
  // As the result download builds it: never sign the body, virtual addressing, option not set.
  static Zyl::Brelk::BrelkClientConfiguration DriverConfiguration(const Zyl::Client::ClientConfiguration& base) {
    return Zyl::Brelk::BrelkClientConfiguration(base, Zyl::Brelk::BrelkClientConfiguration::PayloadSigningPolicy::Never,
                                                true, Zyl::Brelk::UsEast1RegionalEndpointOption::NOT_SET);
  }
  static std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> StaticKeys(const std::string& keyId = "AKIDBRELK",
                                                                      const std::string& secret = "brelk-secret") {
    return std::make_shared<Zyl::Auth::SimpleZYLCredentialsProvider>(Zyl::Auth::ZYLCredentials(keyId, secret));
  }
  Zyl::Brelk::BrelkClient& MakeClient(const Zyl::Brelk::BrelkClientConfiguration& configuration,
                                      std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> keys = StaticKeys()) {
    clients_.push_back(std::make_unique<Zyl::Brelk::BrelkClient>(
        keys, std::make_shared<Zyl::Brelk::Endpoint::BrelkEndpointProvider>(), configuration));
    return *clients_.back();
  }

  quarlo::testing::TempDir home_;
  Zyl::testing::ScopedEnvironment environment_;
  Zyl::StartupOptions options_;
  std::vector<std::unique_ptr<Zyl::Brelk::BrelkClient>> clients_;
};

}  // namespace quarlo::testing
