#pragma once
// Credentials printed by the program that the config-file profile names in "credential_process":
// a JSON object with Version 1, AccessKeyId, SecretAccessKey and the optional SessionToken and
// Expiration. The program runs again only when the kept credentials hold no key or have expired.

#include <string>

#include "sdk/core/auth/zyl_credentials_provider.h"
#include "sdk/core/platform/os_version_info.h"

namespace Zyl::Auth {

class ProcessCredentialsProvider : public ZYLCredentialsProvider {
 public:
  // The configured profile (ZYL_DEFAULT_PROFILE, ZYL_PROFILE, "default").
  ProcessCredentialsProvider();
  explicit ProcessCredentialsProvider(const std::string& profile);

  ZYLCredentials GetZYLCredentials() override;

 protected:
  // Runs the profile's program; without one the kept credentials stay as they are.
  void Reload() override;

 private:
  std::string m_profileToUse;
  ZYLCredentials m_credentials;
};

// Runs `command` through the shell and reads its standard output (its error output is left alone,
// so a program that warns there still works). Empty credentials when the output is not a version 1
// payload; an unreadable Expiration counts as expired now. A run that ended at its limit or past
// the output's bound gives empty credentials too, its reason logged and put in `failure` when
// given. Never logs the secret, the token, the output itself or the command's arguments.
// `problem`, when given, says what was wrong with a run that ended but gave no credentials ("it
// printed nothing", "what it printed (12 bytes) is not JSON", "its document has no
// \"SecretAccessKey\"", ...), never what it printed; empty otherwise.
ZYLCredentials RunCredentialsProcess(const std::string& command,
                                     OSVersionInfo::CommandRunFailure* failure = nullptr,
                                     std::string* problem = nullptr);

}  // namespace Zyl::Auth
