/*
 * Turns the AuthenticationType setting into a credentials provider. One table of texts, indexed by
 * the enumeration's value, serves the conversions in both directions. BuildCredentialProvider
 * resolves the kind and creates the providers that need no SAML assertion; the remaining kinds
 * fall through to BuildSamlCredentialProvider, which resolves the kind again from the same
 * settings. Both builders use the strict lookup, which throws on an unknown name, whereas
 * StringToAuthenticationType falls back to a default.
 */
#include "driver/auth/auth.h"

#include <strings.h>

#include <array>
#include <optional>
#include <stdexcept>

#include "driver/auth/adfs_credentials_provider.h"
#include "driver/auth/azure_credentials_provider.h"
#include "driver/auth/browser_azure_credentials_provider.h"
#include "driver/auth/browser_saml_credentials_provider.h"
#include "driver/auth/browser_sso_oidc_credentials_provider.h"
#include "driver/auth/external_credentials_provider.h"
#include "driver/auth/jwt_basic_credentials_provider.h"
#include "driver/auth/jwt_tip_credentials_provider.h"
#include "driver/auth/okta_credentials_provider.h"
#include "driver/auth/ping_credentials_provider.h"
#include "driver/auth/profile_credentials_provider.h"
#include "driver/connection_settings.h"
#include "driver/zyl_logger.h"
#include "platform/wiped_text.h"
#include "sdk/core/auth/default_zyl_credentials_provider_chain.h"
#include "sdk/core/auth/instance_profile_credentials_provider.h"

namespace {

// Indexed by the enumeration's value.
constexpr std::array<const char*, 14> kAuthenticationTypeTexts = {"IAM Credentials",
                                                                  "Default Credentials",
                                                                  "IAM Profile",
                                                                  "ADFS",
                                                                  "AzureAD",
                                                                  "JWT",
                                                                  "JWT_TIP",
                                                                  "Okta",
                                                                  "Ping",
                                                                  "Instance Profile",
                                                                  "BrowserAzureAD",
                                                                  "BrowserSAML",
                                                                  "BrowserSSOOIDC",
                                                                  "External Credentials"};

// 300000 ms is 300 seconds, or five minutes.
constexpr int32_t kInstanceRefreshMs = 300000;

// Because this forwards to the strict lookup, a misspelt setting throws before a provider is
// created.
AuthenticationType KindOf(const ConnectionSettings& settings) {
  return ConnectionAuthenticationType(settings);
}

// The position of a match is cast straight to the enumeration: "okta" matches entry 7, which is
// OKTA. The table and the enumeration must therefore keep the same order, and a new kind needs an
// entry in both at the same position.
std::optional<AuthenticationType> FindAuthenticationType(const std::string& text) {
  for (size_t i = 0; i < kAuthenticationTypeTexts.size(); ++i) {
    // strcasecmp stops at the first NUL, so the sizes are compared too: "ADFS" followed by a NUL
    // and more characters would otherwise pass as ADFS.
    if (strcasecmp(text.c_str(), kAuthenticationTypeTexts[i]) == 0 &&
        text.size() == std::char_traits<char>::length(kAuthenticationTypeTexts[i])) {
      return static_cast<AuthenticationType>(i);
    }
  }
  return std::nullopt;
}

std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> BuildStaticKeyProvider(
    const ConnectionSettings& settings) {
  const quarlo::platform::WipedText secret(settings.GetValue("PWD"));
  const quarlo::platform::WipedText token(settings.GetValue("SessionToken"));
  const Zyl::Auth::ZYLCredentials credentials(settings.GetValue("UID"), secret.get(), token.get(),
                                              Zyl::Auth::ZYLCredentials::NeverExpires());
  return std::make_shared<Zyl::Auth::SimpleZYLCredentialsProvider>(credentials);
}

}  // namespace

AuthenticationType StringToAuthenticationType(const std::string& text) {
  if (const std::optional<AuthenticationType> kind = FindAuthenticationType(text)) return *kind;
  // The result does not tell a caller whether the text matched, since "IAM Credentials" gives the
  // same value; only the log shows the difference.
  LOG_ERROR("Valid authentication type is not found.");
  return AuthenticationType::IAM_CREDENTIALS;
}

AuthenticationType ConnectionAuthenticationType(const ConnectionSettings& settings) {
  const std::string text = settings.GetValue("AuthenticationType");
  // The empty text is handled before the lookup because no table entry is empty, so it would
  // otherwise end in the exception below.
  if (text.empty()) return AuthenticationType::IAM_CREDENTIALS;
  if (const std::optional<AuthenticationType> kind = FindAuthenticationType(text)) return *kind;
  std::string names;
  for (const char* name : kAuthenticationTypeTexts) {
    // The separator brings the opening quote of each name and the closing one is added after it,
    // so the list has no leading or trailing comma.
    names += names.empty() ? "\"" : ", \"";
    names += name;
    names += '"';
  }
  THROW_SQL_EXCEPTION(
      "The AuthenticationType \"" + text + "\" names no sign-in kind; use one of " + names + ".",
      "HY000");
}

std::string AuthenticationTypeToString(AuthenticationType type) {
  // A negative value becomes a huge index in the unsigned type, so the single upper-bound test
  // below rejects it as well: -1 is far above 13, the last valid index.
  const auto index = static_cast<size_t>(static_cast<int32_t>(type));
  if (index < kAuthenticationTypeTexts.size()) return kAuthenticationTypeTexts[index];
  LOG_ERROR("Valid authentication type is not found.");
  return kAuthenticationTypeTexts[0];
}

std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> BuildCredentialProvider(
    ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  const AuthenticationType kind = KindOf(settings);
  switch (kind) {
    case AuthenticationType::IAM_CREDENTIALS:
      return BuildStaticKeyProvider(settings);
    case AuthenticationType::DEFAULT_CREDENTIALS:
      // The default chain and the instance profile provider are created without the connection's
      // settings; the other providers receive them or values read from them.
      return std::make_shared<Zyl::Auth::DefaultZYLCredentialsProviderChain>();
    case AuthenticationType::INSTANCE_PROFILE:
      return std::make_shared<Zyl::Auth::InstanceProfileCredentialsProvider>(kInstanceRefreshMs);
    case AuthenticationType::IAM_PROFILE:
      return std::make_shared<ProfileCredentialsProvider>(settings);
    case AuthenticationType::BROWSER_SSO_OIDC:
      return std::make_shared<BrowserSSOOIDCCredentialsProvider>(settings);
    case AuthenticationType::JWT:
      return std::make_shared<JwtBasicCredentialsProvider>(settings);
    case AuthenticationType::JWT_TIP:
      return std::make_shared<JwtTipCredentialsProvider>(settings);
    // Seven kinds have a case above and the other seven are left to the SAML builder. A new kind
    // added to neither switch ends in that builder's exception.
    default:
      return BuildSamlCredentialProvider(settings);
  }
}

std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> BuildSamlCredentialProvider(
    ConnectionSettings& settings) {
  // The kind is read again instead of being passed in, so this function can also be called
  // directly with nothing but the settings.
  const AuthenticationType kind = KindOf(settings);
  switch (kind) {
    case AuthenticationType::ADFS:
      return std::make_shared<AdfsCredentialsProvider>(settings);
    case AuthenticationType::AZURE_AD:
      return std::make_shared<AzureCredentialsProvider>(settings);
    case AuthenticationType::PING:
      return std::make_shared<PingCredentialsProvider>(settings);
    case AuthenticationType::BROWSER_AZURE_AD:
      return std::make_shared<BrowserAzureAdCredentialsProvider>(settings);
    case AuthenticationType::BROWSER_SAML:
      return std::make_shared<BrowserSamlCredentialsProvider>(settings);
    case AuthenticationType::OKTA:
      return std::make_shared<OktaCredentialsProvider>(settings);
    case AuthenticationType::EXTERNAL_CREDENTIALS:
      return std::make_shared<ExternalCredentialsProvider>(settings);
    // A direct call with a kind that uses no SAML assertion ends here; for JWT the message closes
    // with ":JWT".
    default:
      throw std::runtime_error("Authentication credential provider does not exist:" +
                               AuthenticationTypeToString(kind));
  }
}
