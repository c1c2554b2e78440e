#include "sdk/core/http/scheme.h"

#include "sdk/core/utils/string_utils.h"

namespace Zyl::Http {

Scheme ParseScheme(const std::string& text) {
  const std::string folded = Utils::StringUtils::ToLower(Utils::StringUtils::Trim(text));
  return folded == "http" ? Scheme::HTTP : Scheme::HTTPS;
}

}  // namespace Zyl::Http
