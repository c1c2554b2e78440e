// Where a failed object-storage reply says the bucket lives: its region (for a repeat signed for
// that region) and its host (for a repeat sent there). The pipeline decides whether a hint is used.

#include <string>

#include "sdk/clients/brelk/brelk_error_marshaller.h"
#include "sdk/core/http/uri.h"
#include "sdk/core/utils/xml/xml_document.h"

namespace Zyl::Client {
namespace {

// The domain the platform's object-storage hosts are named under.
constexpr char kBrelkServiceDomainSuffix[] = ".zylapis.com";

// One DNS label: 1-63 letters, digits and inner '-'. A region is signed into the scope and put in
// host names, so a hint that is anything else is no region.
bool IsBrelkRegionLabel(const std::string& text) {
  if (text.empty() || text.size() > 63 || text.front() == '-' || text.back() == '-') return false;
  for (const char c : text) {
    const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letterOrDigit && c != '-') return false;
  }
  return true;
}

std::string BrelkErrorHeader(const CoreError& error, const char* name) {
  const auto& headers = error.GetResponseHeaders();
  const auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

bool HasBrelkErrorHeader(const CoreError& error, const char* name) {
  return error.GetResponseHeaders().count(name) != 0;
}

// The text of the root's child, or nothing when the document has no such child.
bool BrelkErrorElement(const CoreError& error, const char* name, std::string& text) {
  const Utils::Xml::XmlNode root = error.GetXmlPayload().GetRootElement();
  if (root.IsNull()) return false;
  const Utils::Xml::XmlNode child = root.FirstChild(name);
  if (child.IsNull()) return false;
  text = child.GetText();
  return true;
}

// "bucket.brelk-fips-eu-west-1.zylapis.com" -> "eu-west-1".
std::string RegionFromBrelkHost(const std::string& host) {
  const std::string suffix = kBrelkServiceDomainSuffix;
  if (host.size() < suffix.size()) return {};
  const size_t at = host.find(suffix, 1);
  if (at == std::string::npos) return {};
  const size_t dot = host.rfind('.', at - 1);
  std::string label = host.substr(dot == std::string::npos ? 0 : dot + 1,
                                  at - (dot == std::string::npos ? 0 : dot + 1));
  if (label.compare(0, 6, "brelk-") == 0) label.erase(0, 6);
  if (label.compare(0, 5, "fips-") == 0) label.erase(0, 5);
  return label;
}

std::string ExtractBrelkRegion(const CoreError& error) {
  if (HasBrelkErrorHeader(error, "x-qor-bucket-region")) {
    return BrelkErrorHeader(error, "x-qor-bucket-region");
  }
  std::string region;
  if (BrelkErrorElement(error, "Region", region)) return region;
  if (!HasBrelkErrorHeader(error, "location")) return {};
  return RegionFromBrelkHost(Http::URI(BrelkErrorHeader(error, "location")).GetAuthority());
}

}  // namespace

std::string BrelkErrorMarshaller::ExtractRegion(const CoreError& error) const {
  std::string region = ExtractBrelkRegion(error);
  return IsBrelkRegionLabel(region) ? region : std::string();
}

std::string BrelkErrorMarshaller::ExtractEndpoint(const CoreError& error) const {
  if (HasBrelkErrorHeader(error, "location")) {
    return Http::URI(BrelkErrorHeader(error, "location")).GetAuthority();
  }
  std::string endpoint;
  if (BrelkErrorElement(error, "Endpoint", endpoint)) return Http::URI(endpoint).GetAuthority();
  return {};
}

}  // namespace Zyl::Client
