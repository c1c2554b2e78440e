/*
 * Finds the home directory from the environment first and from the operating system second, and
 * brings either answer into the same form, so that callers can append a relative path directly.
 */
#include "sdk/core/platform/file_system.h"

#include "platform/home_directory.h"
#include "sdk/core/platform/environment.h"
#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/core/utils/string_utils.h"

namespace Zyl::FileSystem {

namespace {
constexpr const char* kFileSystemTag = "FileSystem";
constexpr const char* kHomeVariable = "HOME";
}  // namespace

std::string GetHomeDirectory() {
  ZYL_LOGSTREAM(Trace, kFileSystemTag, "Checking " << kHomeVariable << " for the home directory.");
  const std::string value = Environment::GetEnv(kHomeVariable);
  ZYL_LOGSTREAM(Debug, kFileSystemTag, "Environment value for variable " << kHomeVariable << " is " << value);
  // Blanks alone name no directory; appending the slash would make them "/".
  std::string home = Utils::StringUtils::Trim(value);
  if (home.empty()) {
    ZYL_LOGSTREAM(Warn, kFileSystemTag,
                  "Home dir not stored in environment, trying to fetch manually from the OS.");
    home = quarlo::platform::HomeDirectory();
    ZYL_LOGSTREAM(Info, kFileSystemTag, "Pulled " << home << " as home directory from the OS.");
  }
  // The value from the OS has not been trimmed yet; for one from the environment this changes
  // nothing.
  home = Utils::StringUtils::Trim(home);
  // Leaves before the slash is added, since "" would otherwise become "/", the root directory.
  if (home.empty()) return home;
  // "/home/user" becomes "/home/user/", while "/" stays as it is.
  if (home.back() != '/') home.push_back('/');
  return home;
}

}  // namespace Zyl::FileSystem
