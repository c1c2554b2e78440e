/*
 * Value types that carry settings between the loaders, the file parser and the writer. Each
 * setting is a separate string, empty until set, and the raw pairs of the section are stored
 * beside them. KeyBinding joins a key to a getter and setter through member pointers, so one loop
 * can serve all plain string settings of a profile or a session.
 */
#pragma once
// One profile of the config or credentials file and one sso-session section, with the fixed tables
// that bind file keys to their fields (the parser sets through them, the writer reads through
// them).

#include <map>
#include <string>
#include <vector>

#include "sdk/core/auth/zyl_credentials.h"

namespace Zyl::Config {

// Setters store what they are given without checking it. The named fields and the raw pairs are
// independent: SetRegion does not touch the pairs, so GetValue("region") can differ from
// GetRegion().
class Profile {
 public:
  // The name is the identity of a session when profiles are written: profiles that name the same
  // session share one section.
  class SsoSession {
   public:
    const std::string& GetName() const { return m_name; }
    void SetName(const std::string& value) { m_name = value; }
    const std::string& GetSsoRegion() const { return m_ssoRegion; }
    void SetSsoRegion(const std::string& value) { m_ssoRegion = value; }
    const std::string& GetSsoStartUrl() const { return m_ssoStartUrl; }
    void SetSsoStartUrl(const std::string& value) { m_ssoStartUrl = value; }
    const std::map<std::string, std::string>& GetAllKeyValPairs() const { return m_allKeyValPairs; }
    void SetAllKeyValPairs(const std::map<std::string, std::string>& map) {
      m_allKeyValPairs = map;
    }

    // Same name, region, start URL and the same pairs.
    bool operator==(const SsoSession& other) const;
    bool operator!=(const SsoSession& other) const { return !(*this == other); }

   private:
    std::string m_name;
    std::string m_ssoRegion;
    std::string m_ssoStartUrl;
    // Takes part in operator==, although FormatProfiles writes only the keys of the session table.
    std::map<std::string, std::string> m_allKeyValPairs;
  };

  const std::string& GetName() const { return m_name; }
  void SetName(const std::string& value) { m_name = value; }
  const std::string& GetRegion() const { return m_region; }
  void SetRegion(const std::string& value) { m_region = value; }
  const Auth::ZYLCredentials& GetCredentials() const { return m_credentials; }
  void SetCredentials(const Auth::ZYLCredentials& value) { m_credentials = value; }
  const std::string& GetRoleNuv() const { return m_roleNuv; }
  void SetRoleNuv(const std::string& value) { m_roleNuv = value; }
  const std::string& GetExternalId() const { return m_externalId; }
  void SetExternalId(const std::string& value) { m_externalId = value; }
  const std::string& GetSourceProfile() const { return m_sourceProfile; }
  void SetSourceProfile(const std::string& value) { m_sourceProfile = value; }
  const std::string& GetCredentialProcess() const { return m_credentialProcess; }
  void SetCredentialProcess(const std::string& value) { m_credentialProcess = value; }
  const std::string& GetSsoStartUrl() const { return m_ssoStartUrl; }
  void SetSsoStartUrl(const std::string& value) { m_ssoStartUrl = value; }
  const std::string& GetSsoRegion() const { return m_ssoRegion; }
  void SetSsoRegion(const std::string& value) { m_ssoRegion = value; }
  const std::string& GetSsoAccountId() const { return m_ssoAccountId; }
  void SetSsoAccountId(const std::string& value) { m_ssoAccountId = value; }
  const std::string& GetSsoRoleName() const { return m_ssoRoleName; }
  void SetSsoRoleName(const std::string& value) { m_ssoRoleName = value; }
  const std::string& GetDefaultsMode() const { return m_defaultsMode; }
  void SetDefaultsMode(const std::string& value) { m_defaultsMode = value; }
  const std::map<std::string, std::string>& GetAllKeyValPairs() const { return m_allKeyValPairs; }
  void SetAllKeyValPairs(const std::map<std::string, std::string>& map) { m_allKeyValPairs = map; }
  bool IsSsoSessionSet() const { return m_ssoSessionSet; }
  const SsoSession& GetSsoSession() const { return m_ssoSession; }
  // Value and flag change together. No method clears the flag, so even a session with empty fields
  // counts as set from here on.
  void SetSsoSession(const SsoSession& value) {
    m_ssoSession = value;
    m_ssoSessionSet = true;
  }

  // The raw value of any key of the section ("" when absent).
  std::string GetValue(const std::string& key) const;

 private:
  // FormatProfiles takes the section header from this name, not from the key under which the
  // profile is stored in a map, so the two should agree.
  std::string m_name;
  std::string m_region;
  Auth::ZYLCredentials m_credentials;
  std::string m_roleNuv;
  std::string m_externalId;
  std::string m_sourceProfile;
  std::string m_credentialProcess;
  std::string m_ssoStartUrl;
  std::string m_ssoRegion;
  std::string m_ssoAccountId;
  std::string m_ssoRoleName;
  std::string m_defaultsMode;
  std::map<std::string, std::string> m_allKeyValPairs;
  // Tells a profile without a session from one whose session is merely empty; m_ssoSession alone
  // cannot show that.
  bool m_ssoSessionSet = false;
  SsoSession m_ssoSession;
};

// A file key and the accessors of its field.
template <typename Record>
struct KeyBinding {
  // Not owned: the string must outlive the table. Both tables use literals, which do.
  const char* key;
  // The getter must be const and return a reference; one that returns by value does not match this
  // type and will not compile in a table.
  const std::string& (Record::*get)() const;
  void (Record::*set)(const std::string&);
};

// In their written order.
const std::vector<KeyBinding<Profile>>& ProfileKeyTable();
// A key added here is also written by FormatProfiles, with no change to its loop.
const std::vector<KeyBinding<Profile::SsoSession>>& SsoSessionKeyTable();

// The keys the parser handles itself.
constexpr const char* kAccessKeyIdKey = "zyl_access_key_id";
// The three credential keys share one ZYLCredentials object, so they have no string setter of
// their own to bind.
constexpr const char* kSecretAccessKeyKey = "zyl_secret_access_key";
constexpr const char* kSessionTokenKey = "zyl_session_token";
// Its value is only the name of a session; the settings themselves stand in a separate section.
constexpr const char* kSsoSessionKey = "sso_session";

}  // namespace Zyl::Config
