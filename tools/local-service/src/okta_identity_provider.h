#pragma once
// The Okta organisation of the sign-in tests: the primary authentication ("/api/v1/authn"), the
// factors of a scripted user (push polled through scripted results, SMS with its challenge, one-time
// passcodes), enrolment with its activation, and the application page ("/home/<app>/<id>") whose
// form carries a SAML response of the identity-provider module. Every request is checked here: the
// JSON headers, a body that parses as an object, the state token handed out, a session token used
// once. Every request is kept as received for the tests' own checks of the wire.

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "identity_provider.h"
#include "service_response.h"

namespace quarlo_local {

inline constexpr std::string_view kOktaApiPrefix = "/api/v1/authn";
inline constexpr std::string_view kOktaAppPrefix = "/home/";

// The primary authentication, the factor routes and the application pages.
bool IsOktaPath(const std::string& path);

struct OktaFactor {
  std::string id;
  std::string factor_type;  // "push", "sms", "token:software:totp"
  std::string provider;     // "OKTA", "GOOGLE"
};

struct OktaScript {
  std::string username = "okta-user";
  std::string password = "okta-password";
  // The primary answer's status for the right password: "SUCCESS", "MFA_REQUIRED", "MFA_ENROLL" or
  // any other text, which is answered as it stands.
  std::string primary_status = "SUCCESS";
  std::vector<OktaFactor> factors;  // listed with "MFA_REQUIRED"
  // One entry per push poll, the last repeated: "SUCCESS" and "MFA_ENROLL" are statuses, anything
  // else the factor result of a "MFA_CHALLENGE" answer. None: "WAITING" for ever.
  std::vector<std::string> push_results;
  std::string challenge_status = "MFA_CHALLENGE";  // the SMS challenge's answer
  std::string passcode = "123456";                 // the one passcode that verifies
  // The enrolment's answer: "MFA_ENROLL_ACTIVATE", "SUCCESS" or any other text.
  std::string enrol_status = "MFA_ENROLL_ACTIVATE";
  std::string app_name = "quarlo-app";
  std::string app_id = "0oa1app";
  std::vector<std::string> roles;  // the role values of the SAML responses the page carries
};

struct OktaExchange {
  std::string method;
  std::string path;
  std::string query;
  std::string accept;
  std::string content_type;
  std::string cache_control;
  std::string body;
};

class OktaIdentityProvider {
 public:
  explicit OktaIdentityProvider(IdentityProvider& saml) : saml_(saml) {}

  void SetScript(OktaScript script);
  // Requests as received, in order.
  std::vector<OktaExchange> Exchanges() const;
  // SAML responses carried by application pages.
  std::vector<std::string> PagesServed() const;

  ServiceResponse Handle(const OktaExchange& request, const std::string& host);

 private:
  ServiceResponse Primary(const JsonView& body, const std::string& base);
  ServiceResponse Enrol(const JsonView& body, const std::string& base);
  ServiceResponse Factor(const std::string& id, const std::string& step, const JsonView& body);
  ServiceResponse Push();
  ServiceResponse Passcode(const JsonView& body);
  ServiceResponse Page(const std::string& path, const std::string& query);
  std::string IssueSessionToken();

  IdentityProvider& saml_;
  mutable std::mutex mutex_;
  OktaScript script_;
  std::vector<OktaExchange> exchanges_;
  std::vector<std::string> pages_;
  std::string state_token_;
  std::set<std::string> session_tokens_;
  std::string enrolled_type_;
  size_t polls_ = 0;
  uint64_t serial_ = 0;
};

}  // namespace quarlo_local
