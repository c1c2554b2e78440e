/*
 * Maps scheme text to a Scheme and back, leaning to HTTPS: " HTTP " gives HTTP, while "ftp", an
 * empty text or a null one gives HTTPS.
 */
#include "sdk/core/http/scheme.h"

#include "sdk/core/utils/string_utils.h"

namespace Zyl::Http {

Scheme ParseScheme(const std::string& text) {
  const std::string folded = Utils::StringUtils::ToLower(Utils::StringUtils::Trim(text));
  return folded == "http" ? Scheme::HTTP : Scheme::HTTPS;
}

namespace SchemeMapper {

Scheme FromString(const char* text) { return ParseScheme(text ? text : ""); }

const char* ToString(Scheme scheme) { return scheme == Scheme::HTTPS ? "https" : "http"; }

}  // namespace SchemeMapper
}  // namespace Zyl::Http
