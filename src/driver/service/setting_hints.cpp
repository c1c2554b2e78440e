/*
 * Adds to a service's message the setting that a rejected name came from. Both hints share
 * HintWhereNamed, which needs the setting's value and one of the given words in the message.
 */
#include "driver/service/setting_hints.h"

#include <initializer_list>

#include "driver/connection_settings.h"
#include "sdk/core/utils/string_utils.h"

namespace {

std::string HintWhereNamed(const ConnectionSettings& settings, const char* key, const char* noun,
                           std::initializer_list<const char*> words, const std::string& message) {
  const std::string value = settings.GetValue(key);
  // An empty value would be found in every message, so it is ruled out first. The value must match
  // in its exact case.
  if (value.empty() || message.find(value) == std::string::npos) return "";
  // Only the message is lowered, so the words must be passed in lower case.
  const std::string lower = Zyl::Utils::StringUtils::ToLower(message);
  for (const char* word : words) {
    if (lower.find(word) != std::string::npos) {
      return std::string("; the ") + noun + " is the one set in " + key + " (\"" + value + "\")";
    }
  }
  return "";
}

}  // namespace

std::string WorkgroupHint(const ConnectionSettings& settings, const std::string& message) {
  return HintWhereNamed(settings, "Workgroup", "work group", {"workgroup", "work group"}, message);
}

std::string SchemaHint(const ConnectionSettings& settings, const std::string& message) {
  return HintWhereNamed(settings, "Schema", "schema", {"schema", "database"}, message);
}
