/*
 * Checks a host name label by label for syntax only; nothing is looked up, and the total length is
 * not limited.
 */
#include "sdk/core/platform/host_check.h"

#include "sdk/core/utils/string_utils.h"

namespace Zyl::Utils {

namespace {
// Plain ASCII ranges keep the answer independent of the locale and accept negative char values,
// which std::isalnum does not.
bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsValidLabel(const std::string& label) {
  if (label.empty() || label.size() > 63) return false;
  if (!IsAlnum(label.front()) || !IsAlnum(label.back())) return false;
  for (char c : label) {
    if (!IsAlnum(c) && c != '-') return false;
  }
  return true;
}
}  // namespace

bool IsValidHost(const std::string& host) {
  const std::vector<std::string> labels = StringUtils::Split(host, '.');
  if (labels.empty()) return false;
  for (const std::string& label : labels) {
    if (!IsValidLabel(label)) return false;
  }
  return true;
}

}  // namespace Zyl::Utils
