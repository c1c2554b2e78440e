// The identity-provider page scanners over arbitrary pages: they never crash, stay linear, and on
// short pages find exactly what the ECMAScript patterns they stand for find.
#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>

#include "driver/auth/html_scanners.h"
#include "fuzz_check.h"

namespace {

// The regex engine is the oracle only where it is safe: short pages.
constexpr size_t kScannerOracleLimit = 512;

std::optional<std::string> RegexFirstCapture(const std::string& page, const char* pattern,
                                             int group) {
  std::smatch match;
  if (!std::regex_search(page, match, std::regex(pattern, std::regex::ECMAScript))) {
    return std::nullopt;
  }
  return match[group].str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string page(reinterpret_cast<const char*>(data), size);
  const auto saml = ScanSamlResponseValue(page);
  const auto action = ScanFormAction(page);
  const auto tags = ScanInputTags(page);
  const auto attribute = ScanAttributeValue(page, "name");

  if (saml) FUZZ_CHECK(!saml->empty() && saml->find('"') == std::string::npos);
  if (action) FUZZ_CHECK(action->size() >= 2 && (*action)[0] == '/');
  for (const std::string& tag : tags) {
    FUZZ_CHECK(tag.rfind("<input", 0) == 0 && tag.find('>') == tag.size() - 1);
  }
  if (attribute) FUZZ_CHECK(attribute->find_first_of("\"\r\n") == std::string::npos);

  if (size <= kScannerOracleLimit && page.find('\0') == std::string::npos) {
    FUZZ_CHECK(saml == RegexFirstCapture(page, "SAMLResponse.+?value=\"([^\"]+)\"", 1));
    FUZZ_CHECK(action == RegexFirstCapture(page, "action=\"(/[^\"]+)\"", 1));
    FUZZ_CHECK(attribute == RegexFirstCapture(page, "(name)\\s*=\\s*\"(.*?)\"", 2));
    const std::regex input("<input([^>]*)\\/?>", std::regex::ECMAScript);
    size_t count = 0;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), input);
         it != std::sregex_iterator(); ++it, ++count) {
      FUZZ_CHECK(count < tags.size() && tags[count] == it->str());
    }
    FUZZ_CHECK(count == tags.size());
  }
  return 0;
}
