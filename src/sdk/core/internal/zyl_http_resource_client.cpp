/*
 * Sends a GET for a credentials resource and repeats it while the retry strategy, the request
 * deadline and the HTTP client's pause allow. The text overload of FetchResourceResult builds the
 * request and passes it to the request overload, which holds the loop; FetchResource keeps just
 * the payload. Each failed attempt is turned into a CoreError, which both drives the retry
 * decision and supplies the status handed back at the end.
 */
#include "sdk/core/internal/zyl_http_resource_client.h"

#include <chrono>
#include <iostream>
#include <iterator>

#include "sdk/core/client/client_configuration.h"
#include "sdk/core/client/configuration_user_agent.h"
#include "sdk/core/client/core_errors.h"
#include "sdk/core/client/default_retry_strategy.h"
#include "sdk/core/client/zyl_error_marshaller.h"
#include "sdk/core/http/http_client.h"
#include "sdk/core/http/http_client_factory.h"
#include "sdk/core/http/http_request.h"
#include "sdk/core/http/http_response.h"
#include "sdk/core/http/request_deadline.h"
#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/core/utils/stream/default_response_stream.h"

namespace Zyl::Internal {

namespace {

// The caller's strategy wins. The fallback matters because the retry loop calls the strategy
// without a null check.
std::shared_ptr<Client::RetryStrategy> ResourceRetryStrategyOf(
    const Client::ClientConfiguration& configuration) {
  if (configuration.retryStrategy) return configuration.retryStrategy;
  return std::make_shared<Client::DefaultRetryStrategy>(1, 1000);
}

}  // namespace

Client::ClientConfiguration DefaultResourceClientConfiguration() {
  Client::ClientConfiguration configuration;
  configuration.maxConnections = 2;
  configuration.scheme = Http::Scheme::HTTP;
  // Cleared explicitly, so proxy settings that a default-constructed configuration may carry do
  // not apply to these fetches.
  configuration.proxyHost.clear();
  configuration.proxyUserName.clear();
  configuration.proxyPassword.clear();
  configuration.proxyPort = 0;
  configuration.connectTimeoutMs = 1000;
  configuration.requestTimeoutMs = 1000;
  configuration.retryStrategy = std::make_shared<Client::DefaultRetryStrategy>(1, 1000);
  return configuration;
}

// No error marshaller exists until InstallErrorMarshaller is called; until then error answers are
// classified by status code alone.
ZYLHttpResourceClient::ZYLHttpResourceClient(const Client::ClientConfiguration& configuration,
                                             const char* logTag)
    : m_logTag(logTag),
      m_userAgent(Client::ComputeUserAgentString(configuration)),
      m_retryStrategy(ResourceRetryStrategyOf(configuration)) {
  ZYL_LOGSTREAM(Info, m_logTag.c_str(),
                "Creating ZYLHttpResourceClient with max connections "
                    << configuration.maxConnections << " and scheme "
                    << (configuration.scheme == Http::Scheme::HTTPS ? "https" : "http"));
  m_httpClient = Http::CreateHttpClient(configuration);
}

ZYLHttpResourceClient::ZYLHttpResourceClient(const char* logTag)
    : ZYLHttpResourceClient(DefaultResourceClientConfiguration(), logTag) {}

ZYLHttpResourceClient::~ZYLHttpResourceClient() = default;

void ZYLHttpResourceClient::InstallErrorMarshaller(
    std::unique_ptr<Client::ZYLErrorMarshaller> marshaller) {
  m_errorMarshaller = std::move(marshaller);
}

std::string ZYLHttpResourceClient::FetchResource(const char* endpoint, const char* resourcePath,
                                                 const char* authToken) const {
  // Status and headers are dropped here, so a failed fetch and a 200 with an empty body both come
  // out as an empty string.
  return FetchResourceResult(endpoint, resourcePath, authToken).TakeOwnershipOfPayload();
}

VeltroWebServiceResult<std::string> ZYLHttpResourceClient::FetchResourceResult(
    const char* endpoint, const char* resourcePath, const char* authToken) const {
  std::string url = endpoint != nullptr ? endpoint : "";
  if (resourcePath != nullptr) url += resourcePath;
  const std::shared_ptr<Http::HttpRequest> request = Http::CreateHttpRequest(
      url, Http::HttpMethod::HTTP_GET, Utils::Stream::MakeDefaultResponseStream);
  if (!request) return {};
  request->SetHeaderValue("user-agent", m_userAgent);
  // Only null leaves the header out; an empty string would still set it.
  if (authToken != nullptr) request->SetHeaderValue("authorization", authToken);
  return FetchResourceResult(request);
}

VeltroWebServiceResult<std::string> ZYLHttpResourceClient::FetchResourceResult(
    const std::shared_ptr<Http::HttpRequest>& request) const {
  const char* tag = m_logTag.c_str();
  if (!request) return {};
  ZYL_LOGSTREAM(Trace, tag, "Retrieving credentials from " << request->GetUri().GetURIString());
  if (!m_httpClient) {
    ZYL_LOGSTREAM(Fatal, tag, "Unable to get a response: missing http client!");
    return {};
  }
  // The loop has no limit of its own. `attempt` is 0 for the first failure, and the strategy ends
  // the loop by refusing a retry for the count it is given.
  for (int32_t attempt = 0;; ++attempt) {
    const std::shared_ptr<Http::HttpResponse> response = m_httpClient->MakeRequest(request);
    // A null response returns at once, without asking the retry strategy, since there is no
    // response to classify or take headers from.
    if (!response) {
      ZYL_LOGSTREAM(Fatal, tag, "Unable to get a response: http client returned a nullptr!");
      return VeltroWebServiceResult<std::string>(std::string(), Http::HeaderValueCollection(),
                                                 static_cast<Http::HttpResponseCode>(444));
    }
    const Http::HttpResponseCode code = response->GetResponseCode();
    if (code == Http::HttpResponseCode::OK) {
      // Stream buffer iterators copy the bytes unchanged, whitespace included, which formatted
      // extraction would skip.
      std::string body(std::istreambuf_iterator<char>(response->GetResponseBody()), {});
      return VeltroWebServiceResult<std::string>(std::move(body), response->GetHeaders(), code);
    }

    Client::CoreError error;
    // A transport failure is marked retryable and given REQUEST_NOT_MADE as status, whatever code
    // the response carried.
    if (response->HasClientError() || code == Http::HttpResponseCode::REQUEST_NOT_MADE) {
      ZYL_LOGSTREAM(Error, tag, "Http request to retrieve credentials failed");
      error = Client::CoreError(Client::CoreErrors::NETWORK_CONNECTION, true);
      error.SetResponseCode(Http::HttpResponseCode::REQUEST_NOT_MADE);
    } else {
      std::iostream& body = response->GetResponseBody();
      // Peeking at an empty body sets the stream's end-of-file state, so the state is cleared
      // before anyone else reads the body. Peeking consumes nothing, and the marshaller still sees
      // the first byte.
      const bool hasBody = body.peek() != std::char_traits<char>::eof();
      body.clear();
      if (m_errorMarshaller && hasBody) {
        error = m_errorMarshaller->Marshall(*response);
        // Set after marshalling so that the error carries the status of this response, which is
        // what the caller gets if the fetch ends here.
        error.SetResponseCode(code);
      } else {
        ZYL_LOGSTREAM(Error, tag,
                      "Http request to retrieve credentials failed with error code "
                          << static_cast<int32_t>(code));
        error = Client::CoreErrorsMapper::GetErrorForHttpResponseCode(code);
      }
    }

    // The delay is computed only when a retry is granted; otherwise it stays 0 and the first test
    // below ends the fetch.
    const bool retry = m_retryStrategy->ShouldRetry(error, attempt);
    const int32_t delayMs =
        retry ? m_retryStrategy->CalculateDelayBeforeNextRetry(error, attempt) : 0;
    // No retry that could not end before the thread's request deadline.
    if (!retry || Http::DeadlineWithin(std::chrono::milliseconds(delayMs))) {
      ZYL_LOGSTREAM(Error, tag,
                    "Can not retrieve resource from " << request->GetUri().GetURIString());
      return VeltroWebServiceResult<std::string>(std::string(), response->GetHeaders(),
                                                 error.GetResponseCode());
    }
    ZYL_LOGSTREAM(Warn, tag,
                  "Request failed, now waiting " << delayMs << " ms before attempting again.");
    // A stop (the statement's cancel, a free) ends the pause and the fetch with this answer.
    if (!m_httpClient->RetryRequestSleep(delayMs)) {
      return VeltroWebServiceResult<std::string>(std::string(), response->GetHeaders(),
                                                 error.GetResponseCode());
    }
    // The same request goes again: its body from the start, not from where the last attempt
    // left it (a short body would leave the peer waiting for the announced length).
    if (const std::shared_ptr<std::iostream>& body = request->GetContentBody()) {
      // The state is cleared first because seekg does nothing on a stream whose fail bit is set,
      // as it can be after the last attempt read to the end.
      body->clear();
      body->seekg(0);
    }
  }
}

}  // namespace Zyl::Internal
