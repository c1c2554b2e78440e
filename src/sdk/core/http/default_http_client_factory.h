#pragma once
// The factory in force unless start-up installs another: libcurl clients and standard requests,
// and libcurl's process-wide set-up.

#include "sdk/core/http/http_client_factory.h"

namespace Zyl::Http {

class DefaultHttpClientFactory : public HttpClientFactory {
 public:
  std::shared_ptr<HttpClient> CreateHttpClient(
      const Client::ClientConfiguration& clientConfiguration) const override;
  std::shared_ptr<HttpRequest> CreateHttpRequest(
      const URI& uri, HttpMethod method, const IOStreamFactory& streamFactory) const override;
  std::shared_ptr<HttpRequest> CreateHttpRequest(
      const std::string& uri, HttpMethod method,
      const IOStreamFactory& streamFactory) const override;
  // libcurl's global set-up and clean-up, unless SetInitCleanupCurlFlag(false) leaves them to
  // the host.
  void InitStaticState() override;
  void CleanupStaticState() override;
};

}  // namespace Zyl::Http
