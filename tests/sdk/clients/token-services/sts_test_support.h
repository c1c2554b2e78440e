#pragma once
// What the token-service tests share: a log sink that keeps every line, an XML answer as the
// pipeline hands it to a result's reader, a client configuration aimed at the local service, and
// an endpoint provider's answer as one text.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/core/client/client_configuration.h"
#include "sdk/core/client/default_retry_strategy.h"
#include "sdk/core/client/veltro_web_service_result.h"
#include "sdk/core/utils/logging/formatted_log_system.h"
#include "sdk/core/utils/xml/xml_document.h"

namespace quarlo::testing {

class StsCapturedLog : public Zyl::Utils::Logging::FormattedLogSystem {
 public:
  explicit StsCapturedLog(Zyl::Utils::Logging::LogLevel level) : FormattedLogSystem(level) {}

  void Flush() override {}
  void ProcessFormattedStatement(std::string statement) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(statement));
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

inline Zyl::VeltroWebServiceResult<Zyl::Utils::Xml::XmlDocument> StsXmlAnswer(
    const std::string& xml) {
  return {Zyl::Utils::Xml::XmlDocument::CreateFromXmlString(xml),
          Zyl::Http::HeaderValueCollection{}};
}

// HTTP/1.1 to the local service's base URL, with `retries` retries and generous ceilings.
inline Zyl::Client::ClientConfiguration LocalServiceClientConfiguration(const std::string& baseUrl, int retries) {
  Zyl::Client::ClientConfiguration configuration(true, "legacy", true);
  configuration.region = "us-east-1";
  configuration.endpointOverride = baseUrl;
  configuration.retryStrategy = std::make_shared<Zyl::Client::DefaultRetryStrategy>(retries, 1);
  configuration.httpVersion = Zyl::Client::HttpVersion::HTTP_1_1;
  configuration.connectTimeoutMs = 2000;
  configuration.requestTimeoutMs = 10000;
  return configuration;
}

// The URL a provider resolves for the settings, or "error: " and the rule's text.
template <typename Provider>
std::string ResolvedEndpointText(const char* region, bool fips, bool dualStack, const char* endpointOverride) {
  Zyl::Client::ClientConfiguration config(false, nullptr, true);
  config.region = region;
  config.useFIPS = fips;
  config.useDualStack = dualStack;
  config.endpointOverride = endpointOverride;
  Provider provider;
  provider.InitBuiltInParameters(config);
  const auto outcome = provider.ResolveEndpoint({});
  return outcome.IsSuccess() ? outcome.GetResult().GetURL() : "error: " + outcome.GetError().GetMessage();
}

}  // namespace quarlo::testing
