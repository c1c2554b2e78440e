#pragma once
// The federation server's IdP-initiated sign-on:
//
//   GET  /adfs/ls/IdpInitiatedSignOn.aspx?loginToRp=<rp>  -> the login page (a cookie and a form
//        whose address holds an HTML entity); to a browser that offers integrated login
//        ("Trident/" in its User-Agent) a Negotiate challenge instead, and, once a ticket of a
//        known principal is accepted over the keytab, the SAML page
//   POST /adfs/ls/?SAMLRequest=..&amp;client-request-id=..  -> the SAML page (or a 302 to it) when
//        the cookie, the address and the user's password match
//   GET  /adfs/ls/signed-in?ticket=<n>  -> the SAML page behind that redirect
//   GET  /adfs/elsewhere  -> where the integrated login may be sent away to; asks for Negotiate

#include <httplib.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "identity_provider.h"
#include "service_response.h"
#include "sign_in_forms.h"

namespace quarlo_local {

struct AdfsOptions {
  FormSignInUsers users;
  std::string relying_party = "urn:veltro:webservices";
  bool absolute_action = false;      // the form names its address with scheme and host
  bool login_page_again = false;     // a wrong password shows the login page again, not a 401
  bool redirect_after_post = false;  // the post answers with a redirect to the SAML page
  std::filesystem::path keytab;      // the service's key; empty: no ticket is accepted
  std::map<std::string, std::string> principals;  // Kerberos principal -> user
  bool offer_basic_only = false;       // the integrated challenge offers Basic, not Negotiate
  std::string redirect_integrated_to;  // set: an accepted ticket is sent on to this address
};

class AdfsPages {
 public:
  explicit AdfsPages(AdfsOptions options) : options_(std::move(options)) {}
  static bool Serves(const httplib::Request& request);
  ServiceResponse Handle(IdentityProvider& idp, const httplib::Request& request);

 private:
  ServiceResponse LoginPage();
  ServiceResponse FormPost(IdentityProvider& idp, const httplib::Request& request);
  ServiceResponse Integrated(IdentityProvider& idp, const httplib::Request& request);

  AdfsOptions options_;
  std::mutex mutex_;
  std::set<std::string> contexts_;
  std::set<std::string> tickets_;
  unsigned long long serial_ = 0;
};

}  // namespace quarlo_local
