#pragma once
#include <string>

namespace quarlo::platform {

// The user's home directory: $HOME when set and not empty, else the password database's entry for
// the real user id; "" when neither is known. Never ends with '/' unless it is "/".
std::string HomeDirectory();

}  // namespace quarlo::platform
