/*
 * Copies the value out of the environment; the null check matters because a std::string cannot be
 * built from null.
 */
#include "sdk/core/platform/environment.h"

#include <cstdlib>

namespace Zyl::Environment {

std::string GetEnv(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace Zyl::Environment
