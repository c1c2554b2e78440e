#pragma once
// One named profile of the user's shared config or credentials file, as the driver's own loader
// reads it: the fields the provider needs, and every key of the section with its value. Unlike
// the SDK's profile, keys are looked up without regard to ASCII case.

#include <string>
#include <vector>

#include "driver/connection_settings.h"
#include "sdk/core/auth/zyl_credentials.h"

// Keys compared without regard to ASCII case; a key keeps the spelling it was first stored with.
using ProfileKeyValues = SettingsMap;

class ZylProfileConfig {
 public:
  // One [sso-session NAME] section.
  class SsoSession {
   public:
    const std::string& GetName() const { return name; }
    void SetName(const std::string& value) { name = value; }
    const std::string& GetSsoRegion() const { return ssoRegion; }
    void SetSsoRegion(const std::string& value) { ssoRegion = value; }
    const std::string& GetSsoStartUrl() const { return ssoStartUrl; }
    void SetSsoStartUrl(const std::string& value) { ssoStartUrl = value; }
    const ProfileKeyValues& GetKeyValues() const { return keyValues; }
    void SetKeyValues(const ProfileKeyValues& values) { keyValues = values; }

   private:
    std::string name;
    std::string ssoRegion;
    std::string ssoStartUrl;
    ProfileKeyValues keyValues;
  };

  const std::string& GetName() const { return name; }
  void SetName(const std::string& value) { name = value; }
  const std::string& GetRegion() const { return region; }
  void SetRegion(const std::string& value) { region = value; }
  const Zyl::Auth::ZYLCredentials& GetCredentials() const { return credentials; }
  void SetCredentials(const Zyl::Auth::ZYLCredentials& value) { credentials = value; }
  const std::string& GetRoleNuv() const { return roleNuv; }
  void SetRoleNuv(const std::string& value) { roleNuv = value; }
  const std::string& GetExternalId() const { return externalId; }
  void SetExternalId(const std::string& value) { externalId = value; }
  const std::string& GetSourceProfile() const { return sourceProfile; }
  void SetSourceProfile(const std::string& value) { sourceProfile = value; }
  const std::string& GetCredentialProcess() const { return credentialProcess; }
  void SetCredentialProcess(const std::string& value) { credentialProcess = value; }
  const std::string& GetSsoStartUrl() const { return ssoStartUrl; }
  void SetSsoStartUrl(const std::string& value) { ssoStartUrl = value; }
  const std::string& GetSsoRegion() const { return ssoRegion; }
  void SetSsoRegion(const std::string& value) { ssoRegion = value; }
  const std::string& GetSsoAccountId() const { return ssoAccountId; }
  void SetSsoAccountId(const std::string& value) { ssoAccountId = value; }
  const std::string& GetSsoRoleName() const { return ssoRoleName; }
  void SetSsoRoleName(const std::string& value) { ssoRoleName = value; }
  const std::string& GetDefaultsMode() const { return defaultsMode; }
  void SetDefaultsMode(const std::string& value) { defaultsMode = value; }
  const ProfileKeyValues& GetKeyValues() const { return keyValues; }
  void SetKeyValues(const ProfileKeyValues& values) { keyValues = values; }

  // The value stored under `key` in any letter case; "" when the section lacks it.
  std::string GetValue(const std::string& key) const;

  bool HasSsoSession() const { return hasSsoSession; }
  const SsoSession& GetSsoSession() const { return ssoSession; }
  void SetSsoSession(const SsoSession& session);

 private:
  std::string name;
  std::string region;
  Zyl::Auth::ZYLCredentials credentials;
  std::string roleNuv;
  std::string externalId;
  std::string sourceProfile;
  std::string credentialProcess;
  std::string ssoStartUrl;
  std::string ssoRegion;
  std::string ssoAccountId;
  std::string ssoRoleName;
  std::string defaultsMode;
  ProfileKeyValues keyValues;
  bool hasSsoSession = false;
  SsoSession ssoSession;
};

// A key of a section bound to the field it fills; keys match the rows exactly, with case.
template <class Record>
struct ProfileFieldBinding {
  const char* key;
  void (Record::*set)(const std::string&);
  const std::string& (Record::*get)() const;
};

// region, sso_start_url, sso_region, sso_account_id, sso_role_name, role_nuv, external_id,
// credential_process, source_profile, defaults_mode.
const std::vector<ProfileFieldBinding<ZylProfileConfig>>& ZylProfileFieldTable();
// sso_region, sso_start_url.
const std::vector<ProfileFieldBinding<ZylProfileConfig::SsoSession>>& ZylSsoSessionFieldTable();

inline constexpr char kProfileAccessKeyIdKey[] = "zyl_access_key_id";
inline constexpr char kProfileSecretAccessKeyKey[] = "zyl_secret_access_key";
inline constexpr char kProfileSessionTokenKey[] = "zyl_session_token";
inline constexpr char kProfileSsoSessionKey[] = "sso_session";
