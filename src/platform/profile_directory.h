#pragma once
// The user's profile directory, where the sign-in caches keep their files: the home directory
// ($HOME, else the password database).

#include <optional>
#include <string>

namespace quarlo::platform {

// `name` joined to the profile directory with "/"; none when no home directory is known.
std::optional<std::string> ProfileFilePath(const std::string& name);

}  // namespace quarlo::platform
