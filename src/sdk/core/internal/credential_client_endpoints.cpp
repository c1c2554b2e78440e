/*
 * Builds the scheme and host text that the SSO and STS clients send to. ComposeServiceHost checks
 * the region first and only then asks the other two functions for the scheme and the domain, so an
 * unusable region yields no partial host.
 */
#include "sdk/core/internal/credential_client_endpoints.h"

#include "sdk/core/client/client_configuration.h"
#include "sdk/core/client/client_configuration_settings.h"
#include "sdk/core/internal/platform_endpoints.h"
#include "sdk/core/utils/hashing_utils.h"

namespace Zyl::Internal {

std::string SchemeTextOf(const Client::ClientConfiguration& configuration) {
  return configuration.scheme == Http::Scheme::HTTP ? "http://" : "https://";
}

std::string ServiceDomainFor(const std::string& region) {
  static const int kChinaNorth = Utils::HashingUtils::HashString("cn-north-1");
  static const int kChinaNorthwest = Utils::HashingUtils::HashString("cn-northwest-1");
  const int hash = Utils::HashingUtils::HashString(region.c_str());
  // The hash picks the candidate; the text confirms it.
  if ((hash == kChinaNorth && region == "cn-north-1") ||
      (hash == kChinaNorthwest && region == "cn-northwest-1")) {
    return PlatformEndpoints::kChinaServiceDomain;
  }
  return PlatformEndpoints::kServiceDomain;
}

std::string ComposeServiceHost(const Client::ClientConfiguration& configuration,
                               const std::string& label) {
  if (!Client::IsValidRegion(configuration.region)) return "";
  // No dot is added between label and region, so the label must bring its own: "sts." with
  // us-east-1 gives "sts.us-east-1." before the domain.
  return SchemeTextOf(configuration) + label + configuration.region + "." +
         ServiceDomainFor(configuration.region);
}

}  // namespace Zyl::Internal
