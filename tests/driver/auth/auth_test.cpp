/*
 * Checks how the text of the AuthenticationType setting becomes a sign-in kind and how connection
 * settings become a credentials provider. The two steps treat unknown text differently: the parser
 * falls back to static keys, while the builder throws SqlException and takes only an empty or
 * absent kind as the default. The builder tests judge a provider by its concrete type or by the
 * keys it returns. The default chain is steered through environment variables and a temporary home
 * folder, both prepared before the provider is built.
 */
#include "driver/auth/auth.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "driver/connection_settings.h"
#include "driver/sql_exception.h"
#include "sdk/core/auth/default_zyl_credentials_provider_chain.h"
#include "sdk/core/auth/instance_profile_credentials_provider.h"
#include "sdk/core/auth/zyl_credentials.h"
#include "sdk/core/internal/jarn_metadata_client.h"
#include "sdk/core/scoped_environment.h"
#include "support/temp_dir.h"

namespace {

TEST(AuthenticationTypes, TextsMatchWholeIgnoringCaseAndAnythingElseIsStaticKeys) {
  const struct {
    const char* text;
    AuthenticationType type;
  } cases[] = {
      {"okta", AuthenticationType::OKTA},
      {"iam credentials", AuthenticationType::IAM_CREDENTIALS},
      {"Instance Profile", AuthenticationType::INSTANCE_PROFILE},
      {"IAM PROFILE", AuthenticationType::IAM_PROFILE},
      {"External Credentials", AuthenticationType::EXTERNAL_CREDENTIALS},
      {" Okta", AuthenticationType::IAM_CREDENTIALS},
      {"Azure AD", AuthenticationType::IAM_CREDENTIALS},
      {"SAML", AuthenticationType::IAM_CREDENTIALS},
      {"", AuthenticationType::IAM_CREDENTIALS},
  };
  for (const auto& c : cases) EXPECT_EQ(StringToAuthenticationType(c.text), c.type) << c.text;
  // The explicit length of 6 keeps the embedded null and the "x" after it. A comparison that
  // stopped at the null would see plain "Okta" and wrongly match.
  EXPECT_EQ(StringToAuthenticationType(std::string("Okta\0x", 6)),
            AuthenticationType::IAM_CREDENTIALS);
  // Each of the 14 kinds, 0 to 13, has to survive the trip to text and back. A kind without a text
  // of its own would come back as IAM_CREDENTIALS and fail here, so a new kind needs both
  // directions and a higher bound.
  for (int32_t value = 0; value <= 13; ++value) {
    const auto type = static_cast<AuthenticationType>(value);
    EXPECT_EQ(StringToAuthenticationType(AuthenticationTypeToString(type)), type) << value;
  }
  // One past the last kind gives the default text, so an out-of-range value still yields a usable
  // string.
  EXPECT_EQ(AuthenticationTypeToString(static_cast<AuthenticationType>(14)), "IAM Credentials");
}

TEST(CredentialProviderBuilder, StaticKeysComeFromUidPwdAndSessionTokenAndNeverExpire) {
  ConnectionSettings settings(CreateAttrFromString("uid=AKID;PWD=secret"), SettingsMap());
  const auto provider = BuildCredentialProvider(settings);
  // Asking twice shows that the provider hands out the same keys again and does not use them up on
  // the first call.
  for (int call = 0; call < 2; ++call) {
    const Zyl::Auth::ZYLCredentials credentials = provider->GetZYLCredentials();
    EXPECT_EQ(credentials.GetZYLAccessKeyId(), "AKID");
    EXPECT_EQ(credentials.GetZYLSecretKey(), "secret");
    EXPECT_EQ(credentials.GetSessionToken(), "");
    EXPECT_EQ(credentials.GetExpiration(), Zyl::Auth::ZYLCredentials::NeverExpires());
  }
  // The provider keeps what the settings held when it was built.
  settings.Set("SessionToken", "token");
  EXPECT_EQ(provider->GetZYLCredentials().GetSessionToken(), "");
  // Only a provider built after the change sees the token, so a changed setting needs a new
  // provider.
  EXPECT_EQ(BuildCredentialProvider(settings)->GetZYLCredentials().GetSessionToken(), "token");

  // Missing keys are no failure here: the service refuses the unsigned requests.
  ConnectionSettings empty;
  EXPECT_TRUE(BuildCredentialProvider(empty)->GetZYLCredentials().IsEmpty());
}

// A typo must not sign in as "IAM Credentials": only an empty or absent kind means the default.
TEST(CredentialProviderBuilder, AKindThatNamesNoneFailsTheConnect) {
  // The parser alone would turn "SAML" or " Okta" into static keys, so the builder has to tell a
  // fallback from a real match. Neither a leading blank nor a trailing semicolon is trimmed away.
  for (const char* text : {"SAML", "Browser SAML", "IAM", " Okta", "Okta;"}) {
    SCOPED_TRACE(text);
    ConnectionSettings settings;
    // Set stores the text directly. In a connection string the semicolon of "Okta;" would separate
    // two settings and never reach the value.
    settings.Set("AuthenticationType", text);
    // With a key present, a silent fallback to static keys would build a provider that looks
    // usable, which is the outcome this test rules out.
    settings.Set("UID", "AKID");
    try {
      BuildCredentialProvider(settings);
      ADD_FAILURE() << "built a provider";
    } catch (const SqlException& error) {
      EXPECT_EQ(error.GetSqlState(), "HY000");
      EXPECT_EQ(std::string(error.what()),
                std::string("The AuthenticationType \"") + text +
                    "\" names no sign-in kind; use one of \"IAM Credentials\", \"Default "
                    "Credentials\", \"IAM Profile\", \"ADFS\", \"AzureAD\", \"JWT\", "
                    "\"JWT_TIP\", \"Okta\", \"Ping\", \"Instance Profile\", "
                    "\"BrowserAzureAD\", \"BrowserSAML\", \"BrowserSSOOIDC\", \"External "
                    "Credentials\".");
    }
  }
  // An empty value written out in the connection string counts as no kind at all, so the static
  // keys are used.
  ConnectionSettings settings(CreateAttrFromString("AuthenticationType=;UID=AKID;PWD=s"),
                              SettingsMap());
  EXPECT_EQ(BuildCredentialProvider(settings)->GetZYLCredentials().GetZYLAccessKeyId(), "AKID");
  settings.Set("AuthenticationType", "iam CREDENTIALS");
  EXPECT_EQ(BuildCredentialProvider(settings)->GetZYLCredentials().GetZYLAccessKeyId(), "AKID");
}

TEST(CredentialProviderBuilder, DefaultCredentialsWalkTheChain) {
  Zyl::testing::ScopedEnvironment environment;
  quarlo::testing::TempDir home;
  // The home folder and both file paths point into the temporary folder, so credentials of the
  // account running the tests cannot be picked up.
  environment.Set("HOME", home.path());
  environment.Set("ZYL_SHARED_CREDENTIALS_FILE", home.File("credentials"));
  environment.Set("ZYL_CONFIG_FILE", home.File("config"));
  // Keys left in the environment would win over the file, and a profile variable could select a
  // section other than [default], the only one written below.
  environment.Unset("ZYL_ACCESS_KEY_ID");
  environment.Unset("ZYL_SECRET_ACCESS_KEY");
  environment.Unset("ZYL_PROFILE");
  environment.Unset("ZYL_DEFAULT_PROFILE");
  quarlo::testing::WriteTextFile(
      home.File("credentials"),
      "[default]\nzyl_access_key_id = FROMFILE\nzyl_secret_access_key = filesecret\n");

  ConnectionSettings settings;
  settings.Set("AuthenticationType", "Default Credentials");
  // A UID in the settings must not leak into this kind: the key that comes back is the one from
  // the file.
  settings.Set("UID", "ignored");
  const auto provider = BuildCredentialProvider(settings);
  EXPECT_NE(dynamic_cast<Zyl::Auth::DefaultZYLCredentialsProviderChain*>(provider.get()), nullptr);
  EXPECT_EQ(provider->GetZYLCredentials().GetZYLAccessKeyId(), "FROMFILE");

  // The environment comes first in the chain.
  environment.Set("ZYL_ACCESS_KEY_ID", "FROMENV");
  environment.Set("ZYL_SECRET_ACCESS_KEY", "envsecret");
  // The file still holds FROMFILE, so getting FROMENV proves the order of the chain and not merely
  // that the environment is read.
  const auto fresh = BuildCredentialProvider(settings);
  EXPECT_EQ(fresh->GetZYLCredentials().GetZYLAccessKeyId(), "FROMENV");
}

TEST(CredentialProviderBuilder, InstanceProfileIsTheInstanceMetadataProvider) {
  ConnectionSettings settings;
  settings.Set("AuthenticationType", "instance profile");
  const auto provider = BuildCredentialProvider(settings);
  // Only the concrete type is checked. No credentials are requested, so the test does not depend
  // on a metadata service answering.
  EXPECT_NE(dynamic_cast<Zyl::Auth::InstanceProfileCredentialsProvider*>(provider.get()), nullptr);
  Zyl::Internal::CleanupJarnMetadataClient();
}

TEST(CredentialProviderBuilder, TheSamlBuilderRefusesAKindOfAnotherFamily) {
  ConnectionSettings settings;
  settings.Set("AuthenticationType", "JWT");
  try {
    // JWT is a valid kind for the general builder, but this one serves SAML kinds only and throws
    // a plain runtime_error with the kind's text appended.
    BuildSamlCredentialProvider(settings);
    ADD_FAILURE() << "JWT is no SAML kind";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Authentication credential provider does not exist:JWT");
  }
}

}  // namespace
