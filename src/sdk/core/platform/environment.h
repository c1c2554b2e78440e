#pragma once
#include <string>

namespace Zyl::Environment {

// The variable's value, or "" when it is not set (an empty value looks the same).
std::string GetEnv(const char* name);

}  // namespace Zyl::Environment
