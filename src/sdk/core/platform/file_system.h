#pragma once
#include <string>

namespace Zyl::FileSystem {

// The user's home directory ending in exactly one '/', or "" when it cannot be found.
std::string GetHomeDirectory();

}  // namespace Zyl::FileSystem
