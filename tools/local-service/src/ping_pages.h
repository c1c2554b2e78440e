#pragma once
// The identity provider's start-SSO of a partner service provider:
//
//   GET  /idp/startSSO.ping?PartnerSpId=<id>[&...]  -> the login page (a session cookie, a user
//        field, a password field, a hidden adapter field, empty buttons)
//   POST the same address  -> the SAML page when the cookie, the hidden field and the user's
//        password match and no empty field came along; a wrong password is a 401

#include <httplib.h>

#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "identity_provider.h"
#include "service_response.h"
#include "sign_in_forms.h"

namespace quarlo_local {

inline constexpr std::string_view kPingStartSsoPath = "/idp/startSSO.ping";

struct PingOptions {
  FormSignInUsers users;
  std::string partner_spid = "urn:quarlo:partner";
};

class PingPages {
 public:
  explicit PingPages(PingOptions options) : options_(std::move(options)) {}
  static bool Serves(const httplib::Request& request);
  ServiceResponse Handle(IdentityProvider& idp, const httplib::Request& request);

 private:
  PingOptions options_;
  std::mutex mutex_;
  std::set<std::string> sessions_;
  unsigned long long serial_ = 0;
};

}  // namespace quarlo_local
