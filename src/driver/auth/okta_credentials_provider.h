#pragma once
// "Okta": the user's name and password go to the Okta organisation's primary authentication
// (idp_host); a second factor is completed when Okta asks for one (okta_mfa_type); the session
// token opens the page of the Okta application (app_name, app_id) whose form carries the SAML
// response, which the SAML base exchanges. okta_cache "1" keeps the credentials in the encrypted
// cache files between connections.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "driver/auth/okta_answers.h"
#include "driver/auth/saml_credentials_provider.h"
#include "platform/wiped_text.h"
#include "sdk/core/utils/json/json_value.h"

namespace Zyl::Http {
class HttpClient;
class HttpRequest;
}  // namespace Zyl::Http

class OktaCredentialsProvider : public SamlCredentialsProvider {
 public:
  // Throws std::runtime_error when a required setting is missing or okta_mfa_wait_time is below
  // 10; stores "60" for an absent okta_mfa_wait_time in the provider's own settings.
  explicit OktaCredentialsProvider(const ConnectionSettings& settings);

  Zyl::Auth::ZYLCredentials GetZYLCredentials() override;
  void ValidateConnectionParameters(const ConnectionSettings& settings) const override;
  uint64_t GeneratePluginHashCode(const ConnectionSettings& settings) override;
  std::string GetCredentialsCacheFileName() override;

 protected:
  std::string GetSamlAssertion() override;

  std::string GetOktaSessionToken(const std::shared_ptr<Zyl::Http::HttpClient>& client);
  Zyl::Utils::Json::JsonValue SendOktaSessionTokenRequest(
      const std::shared_ptr<Zyl::Http::HttpClient>& client);
  std::shared_ptr<Zyl::Http::HttpRequest> CreateOktaSessionTokenRequest();

  // The multi-factor step: each answers the session token or throws SqlException HY000.
  std::string AuthenticateOktaUser(const std::shared_ptr<Zyl::Http::HttpClient>& client,
                                   const Zyl::Utils::Json::JsonView& primaryAnswer);
  std::string EnrollMfaNewUser(const std::shared_ptr<Zyl::Http::HttpClient>& client,
                               const Zyl::Utils::Json::JsonView& primaryAnswer);
  std::string ActivateEnrolledMfa(const std::shared_ptr<Zyl::Http::HttpClient>& client,
                                  const Zyl::Utils::Json::JsonView& enrolmentAnswer);
  // Polls every 5 s (clock seam) while fewer than okta_mfa_wait_time seconds have passed.
  std::string PollOktaVerifyPushStatus(const std::shared_ptr<Zyl::Http::HttpClient>& client,
                                       const std::string& link, const std::string& stateToken);
  void SendSmsNotification(const std::shared_ptr<Zyl::Http::HttpClient>& client,
                           const std::string& link, const std::string& stateToken);
  std::string VerifyUserPasscode(const std::shared_ptr<Zyl::Http::HttpClient>& client,
                                 const std::string& link, const std::string& stateToken,
                                 const std::string& passcode);
};

// The Okta request of the authentication API: POST, the JSON headers, the compact body.
std::shared_ptr<Zyl::Http::HttpRequest> CreateOktaJsonRequest(const std::string& url,
                                                              std::string_view body);
// Only "&#x2b;" and "&#x3d;" are turned back into "+" and "="; other references stay.
std::string FixOktaEncodedAssertion(std::string text);

// okta_mfa_type (any case) to the factor type and provider of Okta's factor objects; SqlException
// HY000 "The provided MFA type is unsupported<value>" for any other value.
std::pair<std::string, std::string> OktaMfaTypeToFactorProvider(const std::string& mfaType);
// The bodies that carry the state token, and the passcode with it: written by hand into wiping
// blocks with their room taken first, as a JSON tree and its text, or a growing string, would
// leave the secrets behind.
quarlo::platform::WipedString OktaStateTokenBody(const std::string& stateToken);
quarlo::platform::WipedString OktaPasscodeBody(const std::string& passcode,
                                               const std::string& stateToken);
std::shared_ptr<Zyl::Http::HttpRequest> CreateOktaVerifyPollRequest(const std::string& stateToken,
                                                                    const std::string& link);
// The enrolment of okta_mfa_type; for SMS, SqlException HY000 "The phone number is not specified"
// without okta_mfa_phone_number.
std::shared_ptr<Zyl::Http::HttpRequest> CreateOktaFactorsRequest(const std::string& stateToken,
                                                                 const ConnectionSettings& settings);
