#pragma once
// Addresses and domains of the platform that the credential clients compose their endpoints from.

namespace Zyl::Internal::PlatformEndpoints {

// The container platform's credentials endpoint (also the host of a relative URI) and its
// pod-identity endpoint, all link-local.
inline constexpr const char kContainerCredentialsHost[] = "169.254.171.2";
inline constexpr const char kPodIdentityHostV4[] = "169.254.171.23";
inline constexpr const char kPodIdentityHostV6[] = "fd00:71::23";

// The instance metadata service, on its link-local IPv4 and IPv6 addresses.
inline constexpr const char kInstanceMetadataEndpointV4[] = "http://169.254.171.254";
inline constexpr const char kInstanceMetadataEndpointV6[] = "http://[fd00:71::254]";

// Service host names end with one of these: the China partition's for its two regions, the main
// one for every other region.
inline constexpr const char kServiceDomain[] = "zylapis.com";
inline constexpr const char kChinaServiceDomain[] = "zylapis.com.cn";

// The token service: the first label of its host names, and its global endpoint on the main
// domain (the one its rule set resolves "zyl-global" to).
inline constexpr const char kTokenServiceHostLabel[] = "sts";
inline constexpr const char kTokenServiceGlobalEndpoint[] = "https://sts.zylapis.com";

// The first labels of the SSO portal's and the SSO-OIDC token service's host names; the generated
// clients' rule sets compose the same hosts.
inline constexpr const char kSsoPortalHostLabel[] = "portal.sso";
inline constexpr const char kSsoOidcHostLabel[] = "oidc";

}  // namespace Zyl::Internal::PlatformEndpoints
