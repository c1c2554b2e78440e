/*
 * Holds the lookups of a profile and the two tables that tie section keys to their setters and
 * getters, so a loader can fill or read fields by walking rows.
 */
#include "driver/auth/zyl_profile_config.h"

std::string ZylProfileConfig::GetValue(const std::string& key) const {
  const auto found = keyValues.find(key);
  return found == keyValues.end() ? std::string() : found->second;
}

void ZylProfileConfig::SetSsoSession(const SsoSession& session) {
  // The flag tells a profile with an attached session, even one with empty fields, from a profile
  // without any.
  hasSsoSession = true;
  ssoSession = session;
}

const std::vector<ProfileFieldBinding<ZylProfileConfig>>& ZylProfileFieldTable() {
  using P = ZylProfileConfig;
  // Built once, on the first call, and shared by reference afterwards. A new field needs a row
  // here besides its accessors; a key without a row can still be kept in the key values.
  static const std::vector<ProfileFieldBinding<P>> table = {
      {"region", &P::SetRegion, &P::GetRegion},
      {"sso_start_url", &P::SetSsoStartUrl, &P::GetSsoStartUrl},
      {"sso_region", &P::SetSsoRegion, &P::GetSsoRegion},
      {"sso_account_id", &P::SetSsoAccountId, &P::GetSsoAccountId},
      {"sso_role_name", &P::SetSsoRoleName, &P::GetSsoRoleName},
      {"role_nuv", &P::SetRoleNuv, &P::GetRoleNuv},
      {"external_id", &P::SetExternalId, &P::GetExternalId},
      {"credential_process", &P::SetCredentialProcess, &P::GetCredentialProcess},
      {"source_profile", &P::SetSourceProfile, &P::GetSourceProfile},
      {"defaults_mode", &P::SetDefaultsMode, &P::GetDefaultsMode},
  };
  return table;
}

const std::vector<ProfileFieldBinding<ZylProfileConfig::SsoSession>>& ZylSsoSessionFieldTable() {
  using S = ZylProfileConfig::SsoSession;
  static const std::vector<ProfileFieldBinding<S>> table = {
      {"sso_region", &S::SetSsoRegion, &S::GetSsoRegion},
      {"sso_start_url", &S::SetSsoStartUrl, &S::GetSsoStartUrl},
  };
  return table;
}
