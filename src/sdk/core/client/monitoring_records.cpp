/*
 * Fills monitoring's own records from an HTTP request and from the outcome of one attempt. A
 * success is described from its response, a failure from its error.
 */
#include "sdk/core/client/monitoring_records.h"

#include <memory>

#include "sdk/core/http/http_response.h"

namespace Zyl::Client {

Monitoring::RequestPointer MonitoredRequestOf(const Http::HttpRequest& request) {
  auto monitored = std::make_shared<Monitoring::MonitoredRequest>();
  monitored->authority = request.GetUri().GetAuthority();
  monitored->headers = request.GetHeaders();
  monitored->signingRegion = request.GetSigningRegion();
  monitored->signingAccessKeyId = request.GetSigningAccessKey();
  return monitored;
}

Monitoring::AttemptOutcome MonitoredOutcomeOf(const HttpResponseOutcome& outcome) {
  Monitoring::AttemptOutcome monitored;
  monitored.succeeded = outcome.IsSuccess();
  if (outcome.IsSuccess()) {
    // A successful outcome can hold a null pointer; the record then keeps its default code and
    // headers. The error fields stay at their defaults for every success.
    if (const auto& response = outcome.GetResult()) {
      monitored.responseCode = static_cast<int>(response->GetResponseCode());
      monitored.responseHeaders = response->GetHeaders();
    }
    return monitored;
  }
  const CoreError& error = outcome.GetError();
  // A failed outcome offers no response to read, so the status and headers come from the error,
  // where BuildResponseError stores them.
  monitored.responseCode = static_cast<int>(error.GetResponseCode());
  monitored.responseHeaders = error.GetResponseHeaders();
  monitored.exceptionName = error.GetExceptionName();
  monitored.message = error.GetMessage();
  monitored.retryable = error.ShouldRetry();
  return monitored;
}

}  // namespace Zyl::Client
