#pragma once
// The identity-provider module: SAML Responses written with this service's own XML text, granting
// the roles a test chooses, handed out Base64 (as an identity provider's form carries them) through
// the control route "POST idp/saml-response" or IssueSamlResponse. Every response issued is
// remembered, so a module that must take only assertions of this provider can ask. Pages of the
// sign-in kinds live under "/idp/" on the same port.

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json_reader.h"
#include "service_response.h"

namespace quarlo_local {

inline constexpr std::string_view kIdentityProviderPrefix = "/idp/";
// This module's own copy of the role attribute's name.
inline constexpr std::string_view kIdpRoleAttributeName =
    "https://signin.zylapis.com/SAML/Attributes/Role";

class IdentityProvider {
 public:
  // `role_values` are the attribute's values as written ("role,principal" or any other text).
  std::string IssueSamlResponse(const std::vector<std::string>& role_values,
                                std::string_view role_attribute = kIdpRoleAttributeName);
  bool Issued(const std::string& saml_response) const;

  // {"Roles": ["..."], "RoleAttribute": "..."} -> {"SAMLResponse": "<Base64>"}.
  ServiceResponse HandleControl(const JsonView& request);
  // The pages under "/idp/"; none yet.
  ServiceResponse HandlePage(const std::string& method, const std::string& path);

 private:
  mutable std::mutex mutex_;
  std::set<std::string> issued_;
  unsigned long long serial_ = 0;
};

}  // namespace quarlo_local
