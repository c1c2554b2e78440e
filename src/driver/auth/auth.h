#pragma once
// The sign-in kinds of the AuthenticationType setting and the builder of the credentials provider
// each kind uses.

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/core/auth/zyl_credentials_provider.h"

class ConnectionSettings;

// The enumeration's own order; used only inside the process.
enum class AuthenticationType : int32_t {
  IAM_CREDENTIALS = 0,
  DEFAULT_CREDENTIALS = 1,
  IAM_PROFILE = 2,
  ADFS = 3,
  AZURE_AD = 4,
  JWT = 5,
  JWT_TIP = 6,
  OKTA = 7,
  PING = 8,
  INSTANCE_PROFILE = 9,
  BROWSER_AZURE_AD = 10,
  BROWSER_SAML = 11,
  BROWSER_SSO_OIDC = 12,
  EXTERNAL_CREDENTIALS = 13,
};

// The whole text compared with each kind's text ignoring ASCII case, nothing trimmed; no match
// (the empty text included) logs "Valid authentication type is not found." and gives
// IAM_CREDENTIALS.
AuthenticationType StringToAuthenticationType(const std::string& text);
// The kind's text; a value outside the enumeration logs as above and gives "IAM Credentials".
std::string AuthenticationTypeToString(AuthenticationType type);
// The connection's kind: its AuthenticationType compared as StringToAuthenticationType does, an
// empty or absent value IAM_CREDENTIALS. A value that names no kind throws SqlException HY000
// quoting it and listing the fourteen names: a typo must not sign in as another kind.
AuthenticationType ConnectionAuthenticationType(const ConnectionSettings& settings);

// A new provider for the settings' sign-in kind, owned jointly by the connection and its client.
// "IAM Credentials" holds UID, PWD and SessionToken as never-expiring keys; "Default Credentials"
// is the driver's default chain. A kind whose provider is not part of this build fails with
// std::runtime_error naming the kind; a failed settings check of a provider propagates.
std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> BuildCredentialProvider(
    ConnectionSettings& settings);

// The kinds whose provider exchanges a SAML assertion (ADFS, AzureAD, Okta, Ping, BrowserAzureAD,
// BrowserSAML, External Credentials); std::runtime_error "Authentication credential provider does not exist:<kind>" for
// any other.
std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> BuildSamlCredentialProvider(
    ConnectionSettings& settings);
