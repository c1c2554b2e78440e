/*
 * Decides whether a transfer may go on and sleeps between attempts, testing the calling thread's
 * stop signal first in both.
 */
#include "sdk/core/http/http_client.h"

#include <chrono>

#include "sdk/core/http/http_request.h"
#include "sdk/core/http/request_stop.h"

namespace Zyl::Http {

bool HttpClient::ContinueRequest(const HttpRequest& request) const {
  if (RequestStopped()) return false;
  const ContinueRequestHandler& handler = request.GetContinueRequestHandler();
  return !handler || handler(&request);
}

bool HttpClient::RetryRequestSleep(int64_t sleepTimeMs) {
  if (RequestStopped()) return false;
  // The stop test comes first, so even a zero pause answers false once stopped.
  if (sleepTimeMs <= 0) return true;
  return PauseUnlessStopped(std::chrono::milliseconds(sleepTimeMs));
}

}  // namespace Zyl::Http
