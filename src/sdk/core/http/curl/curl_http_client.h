#pragma once
// The SDK's HTTP client: each request is one libcurl transfer on a pooled easy handle (run in its
// multi handle, so the thread's stop signal ends it at once: request_stop.h), the body
// streamed out of the request's stream and the response body streamed into the response's.
// Transport failures are written onto the response as its client error; nothing is thrown.

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "sdk/core/http/curl/curl_handle_container.h"
#include "sdk/core/http/curl/curl_stoppable_transfer.h"
#include "sdk/core/http/http_client.h"

namespace Zyl::Client {
class ClientConfiguration;
}

namespace Zyl::Http {

class CurlHttpClient : public HttpClient {
 public:
  explicit CurlHttpClient(const Client::ClientConfiguration& clientConfig);
  // The pool's handles come from `makeHandle` instead of curl_easy_init.
  CurlHttpClient(const Client::ClientConfiguration& clientConfig,
                 CurlHandleContainer::HandleMaker makeHandle);
  ~CurlHttpClient() override = default;

  // Always a response: status -1 when the request could not be made (no handle), a client error
  // when the exchange broke or was cancelled.
  std::shared_ptr<HttpResponse> MakeRequest(const std::shared_ptr<HttpRequest>& request,
                                            Utils::RateLimiter* readLimiter = nullptr,
                                            Utils::RateLimiter* writeLimiter = nullptr) override;

  // libcurl's process-wide set-up, once; SDK start-up calls it (through the default factory)
  // before any transfer.
  static void InitGlobalState();
  static void CleanupGlobalState();

 protected:
  // Called on the handle just before each transfer starts, for clients that need more options.
  virtual void OverrideOptionsOnConnectionHandle(CURL* handle) const;

 private:
  void SetTransportOptions(CURL* handle, const HttpRequest& request) const;

  CurlHandleContainer curlHandleContainer_;
  // Freed before the pool's easy handles, none of which is in a transfer by then.
  CurlTransferMultis transferMultis_;
  const bool allowSystemProxy_;
  const bool isUsingProxy_;
  const std::string proxyUserName_;
  const std::string proxyPassword_;
  const std::string proxyScheme_;
  const std::string proxyHost_;
  const uint32_t proxyPort_;
  const std::string nonProxyHosts_;
  const bool verifySSL_;
  const std::string caPath_;
  const std::string caFile_;
  const bool disableExpectHeader_;
  const bool allowRedirects_;
  // The configuration's limits, narrowed per transfer to the thread's request deadline.
  const long totalRequestTimeoutMs_;
  const long connectTimeoutMs_;

  static std::atomic<bool> curlInitialized_;
};

// Whether a client built from `clientConfig` follows redirects of requests that are not signed:
// "never" never, "always" always, the default policy unless the region is "zyl-global".
bool AllowsRedirects(const Client::ClientConfiguration& clientConfig);

}  // namespace Zyl::Http
