/*
 * Makes libcurl clients and standard requests, and starts or stops libcurl's process-wide state
 * when the curl flag allows it. Both request overloads end in the one that takes a parsed URI. The
 * flag is read afresh at start-up and at shut-down, so it must hold the same value both times for
 * set-up and clean-up to pair.
 */
#include "sdk/core/http/default_http_client_factory.h"

#include "sdk/core/http/curl/curl_http_client.h"
#include "sdk/core/http/standard/standard_http_request.h"
#include "sdk/core/http/uri.h"
#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Http {
namespace {
constexpr char kDefaultHttpClientFactoryTag[] = "HttpClientFactory";
}

std::shared_ptr<HttpClient> DefaultHttpClientFactory::CreateHttpClient(
    const Client::ClientConfiguration& clientConfiguration) const {
  return std::make_shared<CurlHttpClient>(clientConfiguration);
}

std::shared_ptr<HttpRequest> DefaultHttpClientFactory::CreateHttpRequest(
    const URI& uri, HttpMethod method, const IOStreamFactory& streamFactory) const {
  auto request = std::make_shared<Standard::StandardHttpRequest>(uri, method);
  // The constructor takes only target and method, so the stream factory has to be attached before
  // the request is handed out.
  request->SetResponseStreamFactory(streamFactory);
  return request;
}

std::shared_ptr<HttpRequest> DefaultHttpClientFactory::CreateHttpRequest(
    const std::string& uri, HttpMethod method, const IOStreamFactory& streamFactory) const {
  // The explicit URI selects the other overload; passing the string on would call this one again
  // without end.
  return CreateHttpRequest(URI(uri), method, streamFactory);
}

void DefaultHttpClientFactory::InitStaticState() {
  ZYL_LOGSTREAM(Debug, kDefaultHttpClientFactoryTag, "Initializing Http Static State");
  if (GetInitCleanupCurlFlag()) {
    ZYL_LOGSTREAM(Debug, kDefaultHttpClientFactoryTag, "Initializing Curl Http Client");
    CurlHttpClient::InitGlobalState();
  }
}

void DefaultHttpClientFactory::CleanupStaticState() {
  ZYL_LOGSTREAM(Debug, kDefaultHttpClientFactoryTag, "Cleanup Http Static State");
  if (GetInitCleanupCurlFlag()) {
    ZYL_LOGSTREAM(Debug, kDefaultHttpClientFactoryTag, "Cleanup Curl Http Client");
    CurlHttpClient::CleanupGlobalState();
  }
}

}  // namespace Zyl::Http
