// The default chain with one source at a time pointed at the local service's modules: each alone
// gets credentials that sign a query call, and with none the unsigned call is refused.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sdk/core/auth/default_zyl_credentials_provider_chain.h"
#include "sdk/core/client/loopback/credentials_service_fixture.h"
#include "sdk/core/config_files_fixture.h"
#include "sdk/core/internal/jarn_metadata_client.h"

namespace {

constexpr char kChainContainerToken[] = "chain-container-token";
constexpr char kChainSsoToken[] = "chain-sso-access-token";
constexpr char kChainIdentityToken[] = "chain.web-identity.token";

quarlo_local::LocalServiceOptions ChainServiceOptions() {
  quarlo_local::LocalServiceOptions options;
  options.tls = true;
  options.container.authorization_token = kChainContainerToken;
  options.sso.access_token = kChainSsoToken;
  options.token_service.web_identity_tokens = {kChainIdentityToken};
  return options;
}

class DefaultChainLoopbackTest : public ::testing::Test {
 protected:
  ~DefaultChainLoopbackTest() override { Zyl::Internal::CleanupJarnMetadataClient(); }

  std::shared_ptr<Zyl::Auth::DefaultZYLCredentialsProviderChain> Chain() {
    return std::make_shared<Zyl::Auth::DefaultZYLCredentialsProviderChain>();
  }

  Zyl::testing::ScopedConfigFiles files;
  Zyl::testing::ScopedEnvironment environment{
      {"ZYL_CONTAINER_CREDENTIALS_RELATIVE_URI", "ZYL_CONTAINER_CREDENTIALS_FULL_URI",
       "ZYL_CONTAINER_AUTHORIZATION_TOKEN", "ZYL_CONTAINER_AUTHORIZATION_TOKEN_FILE",
       "ZYL_ROLE_NUV", "ZYL_WEB_IDENTITY_TOKEN_FILE"}};
  Zyl::testing::CredentialsServiceRig rig{ChainServiceOptions()};
};

TEST_F(DefaultChainLoopbackTest, NoSourceIsRefusedAndTheContainerAloneSigns) {
  environment.Set("ZYL_JARN_METADATA_DISABLED", "true");
  const auto none = Chain();
  EXPECT_TRUE(none->GetZYLCredentials().IsEmpty());
  EXPECT_FALSE(rig.QueryCallSucceeds(none));

  environment.Set("ZYL_CONTAINER_CREDENTIALS_FULL_URI",
                  rig.Service().BaseUrl() + rig.Service().Options().container.path);
  environment.Set("ZYL_CONTAINER_AUTHORIZATION_TOKEN", kChainContainerToken);
  EXPECT_TRUE(rig.QueryCallSucceeds(Chain()));
  EXPECT_EQ(rig.Calls("ContainerCredentials"), 1);
  environment.Unset("ZYL_CONTAINER_CREDENTIALS_FULL_URI");
  environment.Unset("ZYL_CONTAINER_AUTHORIZATION_TOKEN");
}

TEST_F(DefaultChainLoopbackTest, InstanceMetadataAlone) {
  environment.Unset("ZYL_JARN_METADATA_DISABLED");
  Zyl::Internal::CleanupJarnMetadataClient();
  environment.Set("ZYL_JARN_METADATA_SERVICE_ENDPOINT",
                  rig.Service().BaseUrl() + std::string(quarlo_local::kInstanceMetadataPrefix));
  EXPECT_TRUE(rig.QueryCallSucceeds(Chain()));
  EXPECT_GE(rig.Calls("MetadataRoleCredentials"), 1);
}

TEST_F(DefaultChainLoopbackTest, WebIdentityAlone) {
  environment.Set("ZYL_JARN_METADATA_DISABLED", "true");
  const std::string tokenFile = files.Directory().File("identity-token");
  quarlo::testing::WriteTextFile(tokenFile, std::string(kChainIdentityToken) + "\n");
  environment.Set("ZYL_ROLE_NUV", "nuv:qor:role/chain-identity");
  environment.Set("ZYL_WEB_IDENTITY_TOKEN_FILE", tokenFile);
  files.LoadCache();
  EXPECT_TRUE(rig.QueryCallSucceeds(Chain()));
  EXPECT_EQ(rig.Calls("AssumeRoleWithWebIdentity"), 1);
}

TEST_F(DefaultChainLoopbackTest, SsoAlone) {
  environment.Set("ZYL_JARN_METADATA_DISABLED", "true");
  files.WriteConfig(
      "[default]\nsso_start_url = https://start.local/start\nsso_region = us-east-1\n"
      "sso_account_id = 111122223333\nsso_role_name = QuarloLocalRole\n");
  files.LoadCache();
  const std::string cache = files.Directory().File("sso/cache");
  std::filesystem::create_directories(cache);
  quarlo::testing::WriteTextFile(
      cache + "/cce72244bd3c5e5640fff61a806592791bfe80f9.json",
      "{\"accessToken\":\"" + std::string(kChainSsoToken) + "\",\"expiresAt\":\"" +
          quarlo_local::Iso8601(std::chrono::system_clock::now() + std::chrono::hours(1)) +
          "\"}");
  EXPECT_TRUE(rig.QueryCallSucceeds(Chain()));
  EXPECT_EQ(rig.Calls("GetRoleCredentials"), 1);
}

}  // namespace
