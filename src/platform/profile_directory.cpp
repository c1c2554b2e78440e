/*
 * Places a file name under the home directory; a home of "/" yields "/name" rather than "//name".
 */
#include "platform/profile_directory.h"

#include "platform/home_directory.h"

namespace quarlo::platform {

std::optional<std::string> ProfileFilePath(const std::string& name) {
  const std::string home = HomeDirectory();
  if (home.empty()) return std::nullopt;
  return (home == "/" ? std::string() : home) + "/" + name;
}

}  // namespace quarlo::platform
