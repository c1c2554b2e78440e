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

void HttpClient::RetryRequestSleep(int64_t sleepTimeMs) {
  if (sleepTimeMs <= 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(sleepTimeMs);
  std::unique_lock<std::mutex> lock(sleepLock_);
  // Nothing signals the condition: every wake-up before the deadline is a spurious one.
  while (sleepSignal_.wait_until(lock, deadline) != std::cv_status::timeout) {
  }
}

}  // namespace Zyl::Http
