// "IAM Profile" against the local test service: which route a profile takes, how profiles are
// found across the two files, role chains assumed at the token-service module with the source
// profile's keys, plugin profiles handing their settings to another sign-in kind, and what is
// kept between calls. The files live in a temporary folder the test points the SDK at.

#include "driver/auth/profile_credentials_provider.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "driver/auth/auth.h"
#include "driver/connection_settings.h"
#include "local_service.h"
#include "sdk/core/http/request_deadline.h"
#include "sdk/core/scoped_environment.h"
#include "sdk/core/utils/string_utils.h"
#include "sdk/core/zyl_api.h"
#include "support/temp_dir.h"

namespace {

constexpr char kProfileRefusedRole[] = "nuv:qor:role/closed";
constexpr char kProfileSamlPrincipal[] = "nuv:qor:saml-provider/local-idp";

class ProfileSignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quarlo_local::LocalServiceOptions options;
    options.token_service.refused_roles = {kProfileRefusedRole};
    service = std::make_unique<quarlo_local::LocalService>(options);
    service->Start();
    environment.Set("ZYL_CONFIG_FILE", files.File("config"));
    environment.Set("ZYL_SHARED_CREDENTIALS_FILE", files.File("credentials"));
    environment.Set("ZYL_REGION", "us-east-1");
    environment.Set("ZYL_JARN_METADATA_SERVICE_ENDPOINT",
                    service->BaseUrl() + std::string(quarlo_local::kInstanceMetadataPrefix));
    Zyl::InitAPI(sdkOptions);
  }
  void TearDown() override {
    Zyl::ShutdownAPI(sdkOptions);
    service->Stop();
  }

  void WriteConfig(const std::string& text) {
    quarlo::testing::WriteTextFile(files.File("config"), text);
  }
  void WriteCredentials(const std::string& text) {
    quarlo::testing::WriteTextFile(files.File("credentials"), text);
  }
  // The service's own keys as profile lines.
  std::string ServiceKeys() const {
    const auto& keys = service->Options().credentials;
    return "zyl_access_key_id = " + keys.access_key_id +
           "\nzyl_secret_access_key = " + keys.secret_key + "\n";
  }
  // A program in the test's folder running `body` under /bin/sh.
  std::string Program(const std::string& name, const std::string& body) {
    const std::string path = files.File(name);
    quarlo::testing::WriteTextFile(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0700);
    return path;
  }

  ConnectionSettings Settings(const std::string& profile,
                              const std::map<std::string, std::string>& extra = {}) const {
    ConnectionSettings settings;
    settings.Set("AuthenticationType", "IAM Profile");
    if (!profile.empty()) settings.Set("ZylProfile", profile);
    settings.Set("StsEndpointOverride", service->BaseUrl());
    for (const auto& [key, value] : extra) settings.Set(key, value);
    return settings;
  }

  // The credentials, or the text of what the resolution threw, prefixed "error: ".
  static std::string Resolve(Zyl::Auth::ZYLCredentialsProvider& provider,
                             Zyl::Auth::ZYLCredentials* out = nullptr) {
    try {
      const Zyl::Auth::ZYLCredentials credentials = provider.GetZYLCredentials();
      if (out != nullptr) *out = credentials;
      return credentials.GetZYLAccessKeyId();
    } catch (const std::exception& error) {
      return std::string("error: ") + error.what();
    }
  }
  std::string Resolve(const std::string& profile) {
    const ConnectionSettings settings = Settings(profile);
    ProfileCredentialsProvider provider(settings);
    return Resolve(provider);
  }

  int Calls(const std::string& operation) {
    const auto counts = service->Requests().Counts();
    const auto found = counts.find(operation);
    return found == counts.end() ? 0 : found->second;
  }
  // The role the service minted these keys for; "" for keys it did not mint.
  std::string MintedFor(const std::string& accessKeyId) {
    const auto minted = service->Mint().Find(accessKeyId);
    return minted ? minted->issued_for : "";
  }

  Zyl::testing::ScopedEnvironment environment;
  quarlo::testing::TempDir files;
  Zyl::StartupOptions sdkOptions;
  std::unique_ptr<quarlo_local::LocalService> service;
};

TEST_F(ProfileSignInTest, ProfilesAreFoundByExactNameAndTheCredentialsFileWinsWhole) {
  WriteCredentials("[default]\n" + ServiceKeys() + "[both]\nregion = us-east-1\n");
  WriteConfig("[profile both]\n" + ServiceKeys() + "[profile other]\n" + ServiceKeys());
  const std::string serviceKey = service->Options().credentials.access_key_id;
  EXPECT_EQ(Resolve(""), serviceKey);  // no ZylProfile: "default"
  EXPECT_EQ(Resolve("other"), serviceKey);
  // Taken from the credentials file alone, which holds no keys for it.
  EXPECT_EQ(Resolve("both"), "");
  EXPECT_EQ(Resolve("Default"), "error: No ZYL profile found: Default");
  EXPECT_EQ(Calls("AssumeRole"), 0);
}

TEST_F(ProfileSignInTest, EachRouteOfAProfile) {
  WriteCredentials("[keys]\n" + ServiceKeys());
  const std::string printedKeys = Program(
      "print-keys", "printf '{\"Version\": 1, \"AccessKeyId\": \"AKPRINTED\", "
                    "\"SecretAccessKey\": \"printed-secret\"}'");
  // Stopped at the bound of 1 MiB; the secret's first bytes must not reach the message.
  const std::string flood =
      Program("flood", "printf 'flood-secret'; head -c 2000000 /dev/zero | tr '\\0' a");
  const std::string slow = Program("slow", "printf 'slow-secret'; exec sleep 60");
  WriteConfig(
      "[profile role]\nrole_nuv = nuv:qor:role/a\nsource_profile = keys\n"
      "credential_process = /bin/false\n"
      "[profile instance]\ncredential_source = AnythingAtAll\nrole_nuv = nuv:qor:role/b\n"
      "source_profile = keys\n"
      "[profile process]\ncredential_process = " + printedKeys + "\n"
      "[profile silent]\ncredential_process = /bin/true\n"
      "[profile flood]\ncredential_process = " + flood + "\n"
      "[profile slow]\ncredential_process = " + slow + "\n"
      "[profile plugin]\nplugin_name = Okta\nrole_nuv = nuv:qor:role/a\nsource_profile = keys\n"
      "[profile nosource]\nrole_nuv = nuv:qor:role/a\n"
      "[profile emptyrole]\ncredential_source = Ec2InstanceMetadata\n"
      "[profile refused]\nrole_nuv = " + std::string(kProfileRefusedRole) +
      "\nsource_profile = keys\n");
  const struct {
    const char* profile;
    const char* result;  // a key id, "<minted for ROLE>", or "error: ..."
    int assumed;         // AssumeRole calls it makes
    bool withinASecond = false;  // resolved under a deadline a second away, as a login time-out
  } cases[] = {
      {"role", "<minted for nuv:qor:role/a>", 1},
      // Any credential_source takes the instance's credentials, and the role is still assumed.
      {"instance", "<minted for nuv:qor:role/b>", 1},
      {"process", "AKPRINTED", 0},
      {"silent",
       "error: The credential_process of the profile gave no credentials: silent; it printed "
       "nothing.",
       0},
      {"flood",
       "error: The credential_process of the profile gave no credentials: flood; it wrote more "
       "than 1 MiB.",
       0},
      {"slow",
       "error: Timeout expired; the login time-out passed while the credential_process of the "
       "profile slow was still running",
       0, true},
      // A plugin wins over the role: the kind's own provider answers.
      {"plugin", "error: Required connection parameter is missing: UID", 0},
      {"nosource", "error: No ZYL profile found: ", 0},
      {"emptyrole", "error: MissingParameter: The request must contain the parameter RoleNuv", 1},
      {"refused",
       "error: AccessDenied: The caller is not authorized to assume the role nuv:qor:role/closed.", 1},
  };
  for (const auto& c : cases) {
    const int before = Calls("AssumeRole");
    std::optional<Zyl::Http::ScopedRequestDeadline> deadline;
    if (c.withinASecond) {
      deadline.emplace(Zyl::Http::DeadlineClock::now() + std::chrono::seconds(1));
    }
    const std::string result = Resolve(c.profile);
    deadline.reset();
    const std::string expected = c.result;
    if (expected.rfind("<minted for ", 0) == 0) {
      EXPECT_EQ("<minted for " + MintedFor(result) + ">", expected) << c.profile;
    } else {
      EXPECT_EQ(result, expected) << c.profile;
    }
    EXPECT_EQ(Calls("AssumeRole") - before, c.assumed) << c.profile;
  }
  EXPECT_GE(Calls("MetadataRoleCredentials"), 1);
}

TEST_F(ProfileSignInTest, AssumeRoleIsSignedWithTheSourceProfilesKeys) {
  WriteConfig("[profile chained]\nrole_nuv = nuv:qor:role/a\nsource_profile = keys\n"
              "[profile keys]\n" + ServiceKeys());
  const std::string before = std::to_string(Zyl::Utils::DateTime::Now().Millis());
  ASSERT_EQ(MintedFor(Resolve("chained")), "nuv:qor:role/a");
  const std::string after = std::to_string(Zyl::Utils::DateTime::Now().Millis());
  int seen = 0;
  for (const auto& entry : service->Requests().Entries()) {
    if (entry.operation != "AssumeRole") continue;
    ++seen;
    EXPECT_EQ(entry.status, 200);
    std::string authorization;
    for (const auto& [name, value] : entry.headers) {
      if (Zyl::Utils::StringUtils::ToLower(name) == "authorization") authorization = value;
    }
    EXPECT_NE(authorization.find("Credential=" + service->Options().credentials.access_key_id + "/"),
              std::string::npos)
        << authorization;
    const size_t session = entry.body.find("RoleSessionName=QuarloOdbcDriver-");
    ASSERT_NE(session, std::string::npos) << entry.body;
    const std::string millis = entry.body.substr(session + 33, before.size());
    EXPECT_GE(millis, before);
    EXPECT_LE(millis, after);
    EXPECT_EQ(entry.body.find("ExternalId"), std::string::npos);
  }
  EXPECT_EQ(seen, 1);

  // Wrong source keys: the service's refusal, named as the token service names it.
  WriteConfig("[profile chained]\nrole_nuv = nuv:qor:role/a\nsource_profile = keys\n"
              "[profile keys]\nzyl_access_key_id = AKWRONG\nzyl_secret_access_key = wrong\n");
  const std::string refused = Resolve("chained");
  EXPECT_EQ(refused.rfind("error: InvalidClientTokenId: ", 0), 0u) << refused;
}

TEST_F(ProfileSignInTest, LoopsAndTheLengthOfAChain) {
  WriteConfig(
      "[profile a]\nrole_nuv = r\nsource_profile = b\n[profile b]\nrole_nuv = r\nsource_profile = a\n"
      "[profile self]\nrole_nuv = r\nsource_profile = self\n");
  EXPECT_EQ(Resolve("a"), "error: Chained profiles loop, please update profile settings.");
  EXPECT_EQ(Resolve("self"), "error: Chained profiles loop, please update profile settings.");

  // c0 -> c1 -> ... -> c100 assume roles; c101 holds the keys.
  std::string chain;
  for (int i = 0; i <= 100; ++i) {
    chain += "[profile c" + std::to_string(i) + "]\nrole_nuv = nuv:qor:role/r" +
             std::to_string(i) + "\nsource_profile = c" + std::to_string(i + 1) + "\n";
  }
  WriteConfig(chain + "[profile c101]\n" + ServiceKeys());
  EXPECT_EQ(Resolve("c0"),
            "error: Maximum chained profiles reached, please update profile settings.");
  EXPECT_EQ(Calls("AssumeRole"), 0);
  // 101 profiles: c1 to c101.
  EXPECT_EQ(MintedFor(Resolve("c1")), "nuv:qor:role/r1");
  EXPECT_EQ(Calls("AssumeRole"), 100);
}

TEST_F(ProfileSignInTest, PluginProfilesHandTheirKeysToTheKindsProvider) {
  const std::string assertion = service->IdentityProviderModule().IssueSamlResponse(
      {std::string("nuv:qor:role/first,") + kProfileSamlPrincipal,
       std::string("nuv:qor:role/second,") + kProfileSamlPrincipal});
  // Any argument makes the program print nothing usable: the connection's ArgumentList must not
  // reach it, since the profile has none.
  const std::string program =
      Program("idp", "[ $# -eq 0 ] || exit 3\nprintf %s '" + assertion + "'");
  WriteConfig("[profile ext]\nPlugin_Name = external credentials\nexecutablepath = " + program +
              "\npreferred_role = nuv:qor:role/second\n"
              "[profile lower]\nplugin_name = okta\n[profile tip]\nplugin_name = JWT_TIP\n"
              "[profile nested]\nplugin_name = IAM Profile\n[profile unknown]\nplugin_name = x\n");
  const ConnectionSettings connection =
      Settings("ext", {{"ArgumentList", "--poison"}, {"preferred_role", "nuv:qor:role/first"}});
  ProfileCredentialsProvider provider(connection);
  EXPECT_EQ(MintedFor(Resolve(provider)), "nuv:qor:role/second");
  // The connection's own settings are untouched.
  EXPECT_EQ(connection.GetValue("AuthenticationType"), "IAM Profile");
  EXPECT_EQ(connection.GetValue("ArgumentList"), "--poison");

  // "okta" in lower case reaches the Okta provider, whose own check asks for the UID the profile
  // lacks.
  EXPECT_EQ(Resolve("lower"), "error: Required connection parameter is missing: UID");
  for (const char* refused : {"tip", "nested", "unknown"}) {
    EXPECT_EQ(Resolve(refused), "error: Plugin name is not found.") << refused;
  }
}

TEST_F(ProfileSignInTest, WhatWasResolvedIsKeptWithoutReadingOrCallingAgain) {
  WriteConfig("[profile chained]\nrole_nuv = nuv:qor:role/a\nsource_profile = keys\n"
              "[profile keys]\n" + ServiceKeys() + "[profile static]\n" + ServiceKeys());
  ConnectionSettings settings = Settings("chained");
  const auto provider = BuildCredentialProvider(settings);
  Zyl::Auth::ZYLCredentials first;
  ASSERT_EQ(MintedFor(Resolve(*provider, &first)), "nuv:qor:role/a");
  ProfileCredentialsProvider staticKeys(Settings("static"));
  Zyl::Auth::ZYLCredentials keys;
  Resolve(staticKeys, &keys);
  EXPECT_EQ(keys.GetExpiration(), Zyl::Auth::ZYLCredentials::NeverExpires());

  // Neither file can be read any more.
  WriteConfig("stray line\n");
  Zyl::Auth::ZYLCredentials second;
  EXPECT_EQ(Resolve(*provider, &second), first.GetZYLAccessKeyId());
  EXPECT_EQ(second.GetSessionToken(), first.GetSessionToken());
  EXPECT_EQ(Resolve(staticKeys), keys.GetZYLAccessKeyId());
  EXPECT_EQ(Calls("AssumeRole"), 1);
}

}  // namespace
