/*
 * Holds the two key tables and the few Profile operations that are more than plain accessors.
 * FormatProfiles walks the tables.
 */
#include "sdk/core/config/profile.h"

namespace Zyl::Config {

// The raw pairs count too, so sessions with equal fields but one differing extra key are unequal.
bool Profile::SsoSession::operator==(const SsoSession& other) const {
  return m_name == other.m_name && m_ssoRegion == other.m_ssoRegion &&
         m_ssoStartUrl == other.m_ssoStartUrl && m_allKeyValPairs == other.m_allKeyValPairs;
}

std::string Profile::GetValue(const std::string& key) const {
  const auto found = m_allKeyValPairs.find(key);
  return found == m_allKeyValPairs.end() ? std::string() : found->second;
}

// Row order decides the order of lines in the written file. Credentials and the session are
// missing because their accessors do not handle a plain string, which KeyBinding requires.
const std::vector<KeyBinding<Profile>>& ProfileKeyTable() {
  static const std::vector<KeyBinding<Profile>> table = {
      {"region", &Profile::GetRegion, &Profile::SetRegion},
      {"sso_start_url", &Profile::GetSsoStartUrl, &Profile::SetSsoStartUrl},
      {"sso_region", &Profile::GetSsoRegion, &Profile::SetSsoRegion},
      {"sso_account_id", &Profile::GetSsoAccountId, &Profile::SetSsoAccountId},
      {"sso_role_name", &Profile::GetSsoRoleName, &Profile::SetSsoRoleName},
      {"role_nuv", &Profile::GetRoleNuv, &Profile::SetRoleNuv},
      {"external_id", &Profile::GetExternalId, &Profile::SetExternalId},
      {"credential_process", &Profile::GetCredentialProcess, &Profile::SetCredentialProcess},
      {"source_profile", &Profile::GetSourceProfile, &Profile::SetSourceProfile},
      {"defaults_mode", &Profile::GetDefaultsMode, &Profile::SetDefaultsMode},
  };
  return table;
}

const std::vector<KeyBinding<Profile::SsoSession>>& SsoSessionKeyTable() {
  using Session = Profile::SsoSession;
  // Built once, on the first call, and kept until the program ends, so callers may hold the
  // returned reference.
  static const std::vector<KeyBinding<Session>> table = {
      {"sso_region", &Session::GetSsoRegion, &Session::SetSsoRegion},
      {"sso_start_url", &Session::GetSsoStartUrl, &Session::SetSsoStartUrl},
  };
  return table;
}

}  // namespace Zyl::Config
