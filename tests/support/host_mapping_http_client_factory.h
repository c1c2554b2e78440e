#pragma once
// An HTTP client factory for tests that talk to platform host names: every transfer, whatever its
// host and port, connects to one loopback port (libcurl's connect-to), and TLS trusts the test
// authority given, so the server's certificate must name the hosts the test uses.

#include <string>

#include "sdk/core/http/default_http_client_factory.h"

namespace quarlo::testing {

class HostMappingHttpClientFactory : public Zyl::Http::DefaultHttpClientFactory {
 public:
  // `authorityPem` empty: the configuration's own trust settings.
  HostMappingHttpClientFactory(int port, std::string authorityPem)
      : port_(port), authorityPem_(std::move(authorityPem)) {}

  std::shared_ptr<Zyl::Http::HttpClient> CreateHttpClient(
      const Zyl::Client::ClientConfiguration& clientConfiguration) const override;

 private:
  int port_;
  std::string authorityPem_;
};

// Installs the factory (and starts it) for the life of the object; the default factory again
// afterwards.
class ScopedHostMapping {
 public:
  ScopedHostMapping(int port, const std::string& authorityPem);
  ~ScopedHostMapping();
  ScopedHostMapping(const ScopedHostMapping&) = delete;
  ScopedHostMapping& operator=(const ScopedHostMapping&) = delete;
};

}  // namespace quarlo::testing
