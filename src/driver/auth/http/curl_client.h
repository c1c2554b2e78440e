#pragma once
// The driver's own HTTP client for identity-provider exchanges: one libcurl handle per sign-in,
// so every request of a sign-in shares one connection cache and one in-memory cookie store (what
// carries a form login's cookies from the page to the post). Separate from the SDK's pooled
// client, which the service clients use.

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>

#include "sdk/core/http/http_client.h"
#include "sdk/core/http/http_types.h"

namespace Zyl::Client {
class ClientConfiguration;
}

// What the requests carry when the configuration names no user agent.
inline constexpr char kIdpDefaultUserAgent[] = "QuarloOdbcCurl(7.82.0)";
// libcurl's connect-to form ("HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT"): moves only the TCP
// connection of matching requests; URL, Host header and the TLS name check stay. The one way tests
// reach an identity provider whose host no setting names.
inline constexpr char kIdpConnectToVariable[] = "QUARLO_IDP_CONNECT_TO";
// A provider that sends no byte for this long ends the transfer ("curlCode: 28"), so a stalled
// sign-in never holds its provider's mutex for ever.
inline constexpr std::chrono::seconds kIdpStallLimit{60};

class CurlHttpClient : public Zyl::Http::HttpClient {
 public:
  // Throws std::runtime_error "Failed to initialize CurlHttpClient." when libcurl gives no handle.
  explicit CurlHttpClient(const Zyl::Client::ClientConfiguration& configuration,
                          std::chrono::seconds stallLimit = kIdpStallLimit);
  ~CurlHttpClient() override;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  // Never throws for a failed transfer: the response then carries the client error (kind 99,
  // "curlCode: <n>, <text>") and code -1.
  std::shared_ptr<Zyl::Http::HttpResponse> MakeRequest(
      const std::shared_ptr<Zyl::Http::HttpRequest>& request,
      Zyl::Utils::RateLimiter* readLimiter = nullptr,
      Zyl::Utils::RateLimiter* writeLimiter = nullptr) override;

  // What a failure says after a plain-HTTP answer to TLS: identity providers are reached over
  // https only, so the advice to write http:// would name a form the settings refuse.
  void SetPlainEndpointAdvice(std::string advice) { plainEndpointAdvice_ = std::move(advice); }

 private:
  std::string plainEndpointAdvice_ =
      "the identity provider is reached over https only: check that the address is its TLS port";
  CURL* handle_ = nullptr;
  curl_slist* connectTo_ = nullptr;
};

void InitializeCurlSSLOptions(CURL* handle, const Zyl::Client::ClientConfiguration& configuration);
// One "name: value" line per header in the map's order; null for an empty map.
curl_slist* CreateCurlHeaderList(const Zyl::Http::HeaderValueCollection& headers);
// libcurl's write and header functions; the user pointer is the HttpResponse being filled.
size_t WriteDataCallback(char* data, size_t size, size_t count, void* userPointer);
size_t WriteHeaderCallback(char* data, size_t size, size_t count, void* userPointer);
