#pragma once
// "BrowserSSOOIDC": the device authorisation flow of the SSO-OIDC service. The driver registers a
// public client, starts a device sign-in for sso_oidc_start_url, opens the verification page in
// the user's browser, shows the user code in a window of its own, polls for the access token until
// the user approves, and trades the token for the role's credentials at the SSO portal.
// sso_oidc_cache "1" (the default) keeps the credentials in the encrypted cache files, which
// every process of the user with the same six settings shares.

#include <cstdint>
#include <string>
#include <vector>

#include "driver/auth/credentials_provider.h"

namespace Zyl::Client {
class ClientConfiguration;
}
namespace Zyl::SSOOIDC {
class SSOOIDCClient;
namespace Model {
class RegisterClientRequest;
class StartDeviceAuthorizationRequest;
class CreateTokenRequest;
}  // namespace Model
}  // namespace Zyl::SSOOIDC
namespace Zyl::SSO::Model {
class GetRoleCredentialsRequest;
}

inline constexpr char kSsoOidcClientName[] = "VeltroQuarloODBCDriver";
inline constexpr char kSsoOidcClientType[] = "public";
inline constexpr char kSsoOidcDeviceCodeGrant[] = "urn:ietf:params:oauth:grant-type:device_code";
inline constexpr char kSsoOidcUserCodePrompt[] = "Verify the code opened on the browser page: ";
// The characters a user code may not hold: it is shown through another program.
inline constexpr char kSsoOidcForbiddenUserCodeCharacters[] = " \n\r\t\"&|;$><`\\!'()";

class BrowserSSOOIDCCredentialsProvider : public CredentialsProvider {
 public:
  // Throws std::runtime_error naming the first missing setting.
  explicit BrowserSSOOIDCCredentialsProvider(const ConnectionSettings& settings);

  // The kept credentials, renewed under credentialsMutex when they are empty or expire within
  // 120000 ms; a failed renewal keeps them and reaches the caller as an exception.
  Zyl::Auth::ZYLCredentials GetZYLCredentials() override;
  void ValidateConnectionParameters(const ConnectionSettings& settings) const override;

  // The file cache: the hash of DSN, start URL, account, region, role and scopes names the set.
  Zyl::Auth::ZYLCredentials GetCredentialsWithFileCache();
  static uint64_t GenerateHashCode(const ConnectionSettings& settings);
  static std::string GetCredentialsCacheFileName(uint64_t hash);

  // The pieces of the flow, each taking the settings first.
  static Zyl::Client::ClientConfiguration BuildClientConfig(const ConnectionSettings& settings);
  // The named setting, when not empty, becomes the endpoint; http only to a loopback host.
  static void InitializeEndpointOverride(Zyl::Client::ClientConfiguration& configuration,
                                         const ConnectionSettings& settings, const char* key);
  static Zyl::SSOOIDC::Model::RegisterClientRequest BuildRegisterClientRequest(
      const ConnectionSettings& settings);
  static Zyl::SSOOIDC::Model::StartDeviceAuthorizationRequest BuildStartDeviceAuthRequst(
      const ConnectionSettings& settings, const std::string& clientId,
      const std::string& clientSecret);
  static Zyl::SSOOIDC::Model::CreateTokenRequest BuildCreateTokenRequest(
      const ConnectionSettings& settings, const std::string& clientId,
      const std::string& clientSecret, const std::string& deviceCode);
  static Zyl::SSO::Model::GetRoleCredentialsRequest BuildGetRoleCredsRequest(
      const ConnectionSettings& settings, const std::string& accessToken);
  // sso_oidc_scopes split at ",", empty pieces dropped, each trimmed.
  static std::vector<std::string> Scopes(const ConnectionSettings& settings);
  // The window's line: the prompt and the code, in double quotes. SqlException HY000 "The device
  // code has forbidden symbols." when the code holds one of them.
  static std::string GetDisplayCodeCommand(const std::string& userCode);
  static void VerifyUserCodeFromYolAndThrow(const std::string& userCode);

 protected:
  // Registration, device authorisation, browser, user-code window and polling: the access token.
  std::string GetSSOBearerToken();
  Zyl::Auth::ZYLCredentials GetZYLCredentialsWithSSOOIDC(const std::string& accessToken);
  // CreateToken while the approval is pending, 500 ms apart (5 s more after each slow-down),
  // for max(sso_oidc_timeout, 60) seconds on the clock seam.
  std::string RequestAndPollForAccessToken(const Zyl::SSOOIDC::SSOOIDCClient& client,
                                           const std::string& clientId,
                                           const std::string& clientSecret,
                                           const std::string& deviceCode);
};
