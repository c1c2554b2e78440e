#pragma once
// The small HTTP client of the credentials machinery: it sends one prepared request under a retry
// strategy and hands back the body text with the headers and status. It signs nothing, resolves
// no endpoint and reads no body; the derived clients build the requests and read the answers.

#include <memory>
#include <string>

#include "sdk/core/client/veltro_web_service_result.h"

namespace Zyl::Client {
class ClientConfiguration;
class RetryStrategy;
class ZYLErrorMarshaller;
}  // namespace Zyl::Client

namespace Zyl::Http {
class HttpClient;
class HttpRequest;
}  // namespace Zyl::Http

namespace Zyl::Internal {

// The configuration a resource client makes for itself: two connections, plain HTTP, no proxy,
// 1000 ms to connect and to answer, and at most one retry with no wait before it.
Client::ClientConfiguration DefaultResourceClientConfiguration();

class ZYLHttpResourceClient {
 public:
  ZYLHttpResourceClient(const Client::ClientConfiguration& configuration, const char* logTag);
  explicit ZYLHttpResourceClient(const char* logTag);
  virtual ~ZYLHttpResourceClient();
  ZYLHttpResourceClient(const ZYLHttpResourceClient&) = delete;
  ZYLHttpResourceClient& operator=(const ZYLHttpResourceClient&) = delete;

  // A null path requests the endpoint itself; a null token sends no "authorization" header.
  virtual std::string FetchResource(const char* endpoint, const char* resourcePath,
                                    const char* authToken) const;
  // Payload on 200 only; the status of the error that ended the fetch otherwise, -1 when no
  // request could be made or the transport failed, 444 when the HTTP client gave no response.
  virtual VeltroWebServiceResult<std::string> FetchResourceResult(
      const std::shared_ptr<Http::HttpRequest>& request) const;
  virtual VeltroWebServiceResult<std::string> FetchResourceResult(const char* endpoint,
                                                                  const char* resourcePath,
                                                                  const char* authToken) const;

  // Consulted for error answers that have a body; replaces the one installed before.
  void InstallErrorMarshaller(std::unique_ptr<Client::ZYLErrorMarshaller> marshaller);

  const std::string& GetUserAgent() const { return m_userAgent; }

 protected:
  // For derived clients that need their own transport (the pinned container fetch).
  void ReplaceHttpClient(std::shared_ptr<Http::HttpClient> httpClient) {
    m_httpClient = std::move(httpClient);
  }
  const std::string& LogTag() const { return m_logTag; }

 private:
  std::string m_logTag;
  std::string m_userAgent;
  std::shared_ptr<Client::RetryStrategy> m_retryStrategy;
  std::shared_ptr<Http::HttpClient> m_httpClient;
  std::unique_ptr<Client::ZYLErrorMarshaller> m_errorMarshaller;
};

}  // namespace Zyl::Internal
