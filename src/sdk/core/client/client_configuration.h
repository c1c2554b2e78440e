#pragma once
// How one SDK client talks to the platform: region, transport settings for the HTTP client,
// retry strategy, executor, endpoint switches, request compression and telemetry. Clients copy
// it; copies share the retry strategy, the executor and the telemetry provider.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/core/http/scheme.h"

namespace Zyl::Utils {
class RateLimiter;
}
namespace Zyl::Utils::Threading {
class Executor;
}
namespace kelvor::components::tracing {
class TelemetryProvider;
}

namespace Zyl::Client {

class RetryStrategy;

enum class FollowRedirectsPolicy { DEFAULT = 0, ALWAYS = 1, NEVER = 2 };

enum class HttpVersion {
  NONE = 0,
  HTTP_1_0 = 1,
  HTTP_1_1 = 2,
  HTTP_2_0 = 3,
  HTTP_2_TLS = 4,
  HTTP_2_PRIOR_KNOWLEDGE = 5,
  HTTP_3 = 6,
  HTTP_3_ONLY = 7
};

enum class UseRequestCompression : int32_t { DISABLE = 0, ENABLE = 1 };

struct RequestCompressionConfig {
  UseRequestCompression useRequestCompression = UseRequestCompression::ENABLE;
  uint64_t minCompressionSizeBytes = 10240;
};

class ClientConfiguration {
 public:
  // Settings from the environment and the profile; the region may come from the instance
  // metadata service, else "us-east-1"; the retry mode from ZYL_RETRY_MODE or "retry_mode".
  ClientConfiguration();
  // The first argument has no effect. `defaultsMode` names the defaults mode (empty: from
  // ZYL_DEFAULTS_MODE or the profile); the driver passes (true, "legacy", true).
  ClientConfiguration(bool useSmartDefaults, const char* defaultsMode,
                      bool disableInstanceMetadata);
  ClientConfiguration(const ClientConfiguration&) = default;
  ClientConfiguration& operator=(const ClientConfiguration&) = default;
  virtual ~ClientConfiguration();

  // The environment variable, else the key of the named profile, lower-cased; the default when
  // both are empty or when the value is none of `allowed` (with a warning). An empty `allowed`
  // list accepts any value.
  static std::string LoadConfigFromEnvOrProfile(const std::string& envKey,
                                                const std::string& profile,
                                                const std::string& profileProperty,
                                                const std::vector<std::string>& allowed,
                                                const std::string& defaultValue);

  // The default strategy (10 retries, 25 ms scale).
  void ApplyLegacyRetryStrategy();

  std::string userAgent;
  Http::Scheme scheme = Http::Scheme::HTTPS;
  std::string region;
  bool useDualStack = false;
  bool useFIPS = false;
  uint32_t maxConnections = 25;
  // The whole exchange; 0 means no limit.
  int32_t totalRequestTimeoutMs = 0;
  // Stall window for transfers below lowSpeedLimit bytes per second.
  uint32_t requestTimeoutMs = 0;
  uint32_t connectTimeoutMs = 1000;
  bool enableTcpKeepAlive = true;
  uint32_t tcpKeepAliveIntervalMs = 30000;
  uint32_t lowSpeedLimit = 1;
  std::shared_ptr<RetryStrategy> retryStrategy;
  std::string endpointOverride;
  // With no proxy host: false switches proxies off explicitly, true leaves the HTTP library's
  // own choice.
  bool useSystemProxy = false;
  Http::Scheme proxyScheme = Http::Scheme::HTTP;
  std::string proxyHost;
  uint32_t proxyPort = 0;
  std::string proxyUserName;
  std::string proxyPassword;
  std::vector<std::string> nonProxyHosts;
  std::shared_ptr<Utils::Threading::Executor> taskExecutor;
  bool verifySSL = true;
  std::string caPath;
  std::string caFile;
  FollowRedirectsPolicy followRedirects = FollowRedirectsPolicy::DEFAULT;
  bool disableExpectHeader = false;
  bool adjustClockSkew = true;
  std::optional<bool> enableEndpointDiscovery;
  std::string profileName;
  RequestCompressionConfig requestCompression;
  // Skips the constructors' own region query to the instance metadata service.
  bool disableInstanceMetadata = false;
  HttpVersion httpVersion = HttpVersion::HTTP_2_TLS;
  // Kept for the instance metadata client, which honours it where it is built.
  bool disableInstanceMetadataV1 = false;
  std::shared_ptr<kelvor::components::tracing::TelemetryProvider> telemetryProvider;
  // Bandwidth limits of the transport; none when empty.
  std::shared_ptr<Utils::RateLimiter> writeRateLimiter;
  std::shared_ptr<Utils::RateLimiter> readRateLimiter;
};

// The configuration a service client keeps: form 0 adds nothing; form 1 (object storage) reads
// and writes the endpoint-discovery switch under its own name.
template <int EndpointDiscovery>
class GenericClientConfiguration;

template <>
class GenericClientConfiguration<0> : public ClientConfiguration {
 public:
  GenericClientConfiguration() = default;
  GenericClientConfiguration(const ClientConfiguration& config) : ClientConfiguration(config) {}
};

template <>
class GenericClientConfiguration<1> : public ClientConfiguration {
 public:
  // Endpoint discovery from IsEndpointDiscoveryEnabled: off whenever an endpoint is overridden.
  GenericClientConfiguration();
  GenericClientConfiguration(const ClientConfiguration& config);
  GenericClientConfiguration(const GenericClientConfiguration& other);
  GenericClientConfiguration& operator=(const GenericClientConfiguration& other);
  ~GenericClientConfiguration() override = default;

  // The base member of the same name.
  std::optional<bool>& enableEndpointDiscovery;
};

}  // namespace Zyl::Client
