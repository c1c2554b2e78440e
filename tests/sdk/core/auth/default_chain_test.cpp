// The default chain's provider list for the environments that decide its last source, with the
// log lines that report the decision.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "sdk/core/auth/default_zyl_credentials_provider_chain.h"
#include "sdk/core/auth/environment_credentials_provider.h"
#include "sdk/core/auth/general_http_credentials_provider.h"
#include "sdk/core/auth/instance_profile_credentials_provider.h"
#include "sdk/core/auth/process_credentials_provider.h"
#include "sdk/core/auth/profile_config_file_credentials_provider.h"
#include "sdk/core/auth/sso_credentials_provider.h"
#include "sdk/core/auth/sts_assume_role_web_identity_credentials_provider.h"
#include "sdk/core/capturing_log_system.h"
#include "sdk/core/config_files_fixture.h"
#include "sdk/core/internal/jarn_metadata_client.h"

namespace {

using Zyl::testing::AnyLogLineHas;

enum class LastSource { kNone, kContainer, kInstance };

struct ChainCase {
  const char* name;
  std::vector<std::pair<const char*, std::string>> variables;
  LastSource last;
  std::vector<std::string> logLines;
};

class DefaultChainTest : public ::testing::Test {
 protected:
  ~DefaultChainTest() override { Zyl::Internal::CleanupJarnMetadataClient(); }

  Zyl::testing::ScopedConfigFiles files;
};

TEST_F(DefaultChainTest, ProviderListForEachEnvironment) {
  const std::string tokenFile = files.Directory().File("token");
  const std::string emptyFile = files.Directory().File("empty-token");
  quarlo::testing::WriteTextFile(tokenFile, "file-token\n");
  quarlo::testing::WriteTextFile(emptyFile, "\n");
  const std::string added = "Added General HTTP / Tuvo credentials provider with ur: [";
  const std::vector<ChainCase> cases = {
      {"nothing set", {}, LastSource::kInstance,
       {"Added Jarn metadata service credentials provider to the provider chain.",
        "Creating Instance with default JarnMetadataClient and refresh rate 300000",
        "The environment variable value ZYL_JARN_METADATA_DISABLED is "}},
      {"switch in mixed case", {{"ZYL_JARN_METADATA_DISABLED", "tRuE"}}, LastSource::kNone,
       {"The environment variable value ZYL_JARN_METADATA_DISABLED is tRuE"}},
      {"switch 1", {{"ZYL_JARN_METADATA_DISABLED", "1"}}, LastSource::kInstance, {}},
      {"switch yes", {{"ZYL_JARN_METADATA_DISABLED", "yes"}}, LastSource::kInstance, {}},
      {"switch with a blank", {{"ZYL_JARN_METADATA_DISABLED", "true "}}, LastSource::kInstance, {}},
      {"relative URI", {{"ZYL_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/credentials/x"}},
       LastSource::kContainer, {added + "/v2/credentials/x] to the provider chain with an empty "
                                        "authorization token."}},
      {"relative URI without its slash", {{"ZYL_CONTAINER_CREDENTIALS_RELATIVE_URI", "v2/x"}},
       LastSource::kNone,
       {"ZYL_CONTAINER_CREDENTIALS_RELATIVE_URI does not begin with /",
        "Unable to create GeneralHTTPCredentialsProvider"}},
      {"loopback full URI with a token",
       {{"ZYL_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1:1/creds"},
        {"ZYL_CONTAINER_AUTHORIZATION_TOKEN", "secret-token"}},
       LastSource::kContainer,
       {added + "http://127.0.0.1:1/creds] to the provider chain with a non-empty authorization "
                "token."}},
      {"HTTPS full URI", {{"ZYL_CONTAINER_CREDENTIALS_FULL_URI", "https://container.example/c"}},
       LastSource::kContainer, {added + "https://container.example/c] "}},
      {"token holding a control character",
       {{"ZYL_CONTAINER_CREDENTIALS_RELATIVE_URI", "/rel"},
        {"ZYL_CONTAINER_AUTHORIZATION_TOKEN", "secret-token\x01x"}},
       LastSource::kNone, {"Unable to create GeneralHTTPCredentialsProvider"}},
      {"both URIs name the relative one",
       {{"ZYL_CONTAINER_CREDENTIALS_RELATIVE_URI", "/rel"},
        {"ZYL_CONTAINER_CREDENTIALS_FULL_URI", "https://container.example/full"}},
       LastSource::kContainer, {added + "/rel] "}},
      {"token file", {{"ZYL_CONTAINER_CREDENTIALS_RELATIVE_URI", "/rel"},
                      {"ZYL_CONTAINER_AUTHORIZATION_TOKEN_FILE", tokenFile}},
       LastSource::kContainer, {"with a non-empty authorization token."}},
      {"missing token file", {{"ZYL_CONTAINER_CREDENTIALS_RELATIVE_URI", "/rel"},
                              {"ZYL_CONTAINER_AUTHORIZATION_TOKEN_FILE", tokenFile + ".none"}},
       LastSource::kNone, {"Unable to create GeneralHTTPCredentialsProvider"}},
      {"empty token file", {{"ZYL_CONTAINER_CREDENTIALS_RELATIVE_URI", "/rel"},
                            {"ZYL_CONTAINER_AUTHORIZATION_TOKEN_FILE", emptyFile}},
       LastSource::kNone, {"Unable to create GeneralHTTPCredentialsProvider"}},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    Zyl::testing::ScopedEnvironment environment(
        {"ZYL_CONTAINER_CREDENTIALS_RELATIVE_URI", "ZYL_CONTAINER_CREDENTIALS_FULL_URI",
         "ZYL_JARN_METADATA_DISABLED", "ZYL_CONTAINER_AUTHORIZATION_TOKEN",
         "ZYL_CONTAINER_AUTHORIZATION_TOKEN_FILE"});
    for (const auto& [name, value] : c.variables) environment.Set(name, value);
    Zyl::testing::ScopedCapturingLog log;
    Zyl::Auth::DefaultZYLCredentialsProviderChain chain;
    const auto& providers = chain.GetProviders();
    ASSERT_EQ(providers.size(), c.last == LastSource::kNone ? 5u : 6u);
    EXPECT_NE(dynamic_cast<Zyl::Auth::EnvironmentZYLCredentialsProvider*>(providers[0].get()),
              nullptr);
    EXPECT_NE(dynamic_cast<Zyl::Auth::ProfileConfigFileZYLCredentialsProvider*>(providers[1].get()),
              nullptr);
    EXPECT_NE(dynamic_cast<Zyl::Auth::ProcessCredentialsProvider*>(providers[2].get()), nullptr);
    EXPECT_NE(dynamic_cast<Zyl::Auth::STSAssumeRoleWebIdentityCredentialsProvider*>(
                  providers[3].get()),
              nullptr);
    EXPECT_NE(dynamic_cast<Zyl::Auth::SSOCredentialsProvider*>(providers[4].get()), nullptr);
    if (c.last == LastSource::kContainer) {
      EXPECT_NE(dynamic_cast<Zyl::Auth::GeneralHTTPCredentialsProvider*>(providers[5].get()),
                nullptr);
    } else if (c.last == LastSource::kInstance) {
      EXPECT_NE(dynamic_cast<Zyl::Auth::InstanceProfileCredentialsProvider*>(providers[5].get()),
                nullptr);
    }
    const auto lines = log.Lines();
    EXPECT_TRUE(AnyLogLineHas(lines, "Setting process credentials provider to read config from "
                                     "default"));
    for (const std::string& expected : c.logLines) {
      EXPECT_TRUE(AnyLogLineHas(lines, expected)) << expected;
    }
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find("secret-token"), std::string::npos) << line;
      EXPECT_EQ(line.find("file-token"), std::string::npos) << line;
    }
  }
}

TEST_F(DefaultChainTest, VariablesAreReadOnceAtConstruction) {
  Zyl::testing::ScopedEnvironment environment(
      {"ZYL_CONTAINER_CREDENTIALS_RELATIVE_URI", "ZYL_JARN_METADATA_DISABLED"});
  environment.Set("ZYL_JARN_METADATA_DISABLED", "true");
  Zyl::Auth::DefaultZYLCredentialsProviderChain chain;
  environment.Set("ZYL_JARN_METADATA_DISABLED", "false");
  environment.Set("ZYL_CONTAINER_CREDENTIALS_RELATIVE_URI", "/rel");
  EXPECT_EQ(chain.GetProviders().size(), 5u);
  EXPECT_TRUE(chain.GetZYLCredentials().IsEmpty());
}

}  // namespace
