/*
 * Turns a map of profiles into the text of a config or credentials file. One pass writes the
 * profiles and gathers the sessions they refer to; a second pass writes each gathered session
 * once, after all profiles. The result is only returned, and the caller puts it on disk.
 */
#include "sdk/core/config/profile_file_writer.h"

#include <sstream>

#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Config {

namespace {
constexpr const char* kProfileFileWriterTag = "Zyl::Config::ZYLConfigFileProfileConfigLoader";

void WriteKey(std::ostringstream& out, const char* key, const std::string& value) {
  // An unset field leaves no line at all, so "region=" with nothing after it is not written.
  if (!value.empty()) out << key << '=' << value << '\n';
}
}  // namespace

std::string FormatProfiles(const std::map<std::string, Profile>& profiles, bool useProfilePrefix) {
  std::ostringstream out;
  // The first session met under each name, in the order met.
  std::map<std::string, Profile::SsoSession> sessions;
  // Needed beside the map, which sorts by name and would lose the order in which sessions were
  // met.
  std::vector<std::string> sessionOrder;

  for (const auto& [name, profile] : profiles) {
    ZYL_LOGSTREAM(Debug, kProfileFileWriterTag, "Writing profile " << name << " to disk.");
    out << '[' << (useProfilePrefix ? "profile " : "") << profile.GetName() << "]\n";
    const Auth::ZYLCredentials& credentials = profile.GetCredentials();
    WriteKey(out, kAccessKeyIdKey, credentials.GetZYLAccessKeyId());
    WriteKey(out, kSecretAccessKeyKey, credentials.GetZYLSecretKey());
    WriteKey(out, kSessionTokenKey, credentials.GetSessionToken());
    for (const auto& binding : ProfileKeyTable())
      WriteKey(out, binding.key, (profile.*(binding.get))());
    if (profile.IsSsoSessionSet()) {
      const Profile::SsoSession& session = profile.GetSsoSession();
      // Written directly, not through WriteKey, so every profile with a session gets this line.
      out << kSsoSessionKey << '=' << session.GetName() << '\n';
      const auto known = sessions.find(session.GetName());
      // The first session under a name wins. If profiles "a" and "b" both name "corp" with
      // different regions, "a" comes first in the map, its region is written, and "b" only causes
      // the warning.
      if (known == sessions.end()) {
        sessions.emplace(session.GetName(), session);
        sessionOrder.push_back(session.GetName());
      } else if (known->second != session) {
        ZYL_LOGSTREAM(Warn, kProfileFileWriterTag,
                      "2 or more profiles reference 'sso-session' section with the same name but "
                      "different properties: "
                          << session.GetName());
      }
    }
    out << '\n';
  }

  for (const std::string& name : sessionOrder) {
    ZYL_LOGSTREAM(Debug, kProfileFileWriterTag, "Writing sso-session " << name << " to disk.");
    // at() cannot throw here, since a name enters sessionOrder only together with its entry in
    // sessions.
    const Profile::SsoSession& session = sessions.at(name);
    out << "[sso-session " << name << "]\n";
    for (const auto& binding : SsoSessionKeyTable())
      WriteKey(out, binding.key, (session.*(binding.get))());
    out << '\n';
  }
  return out.str();
}

}  // namespace Zyl::Config
