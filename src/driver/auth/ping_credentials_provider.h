#pragma once
// "Ping": the identity provider's start-SSO page for the partner service provider, its login
// form filled with UID and PWD and posted back to the same address; the answer carries the SAML
// Response the SAML base exchanges.

#include <string>
#include <vector>

#include "driver/auth/idp_requests.h"
#include "driver/auth/saml_credentials_provider.h"

inline constexpr char kPingStartSsoPath[] = "/idp/startSSO.ping?PartnerSpId=";

class PingCredentialsProvider : public SamlCredentialsProvider {
 public:
  // Throws std::runtime_error naming the first missing setting.
  explicit PingCredentialsProvider(const ConnectionSettings& settings);

  void ValidateConnectionParameters(const ConnectionSettings& settings) const override;

 protected:
  std::string GetSamlAssertion() override;
};

// "https://<idp_host>:<idp_port>/idp/startSSO.ping?PartnerSpId=<partner_spid>", then
// "&<ping_uri_param>" when that is set; nothing encoded.
std::string BuildPingUri(const ConnectionSettings& settings);
// Names holding "user" or "email" get UID, "pass" PWD (fragments matched with case); other tags
// keep their own value when both name and value are non-empty. A later tag replaces an earlier.
IdpParameterMap BuildPingFormParameters(const std::vector<std::string>& inputTags,
                                        const ConnectionSettings& settings);
