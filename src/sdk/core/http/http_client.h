#pragma once
// The abstract HTTP client: one exchange per call, plus the continue test that the transfer
// callbacks ask and the pause that the retry loop sleeps between attempts.

#include <cstdint>
#include <memory>

namespace Zyl::Utils {
class RateLimiter;
}

namespace Zyl::Http {

class HttpRequest;
class HttpResponse;

class HttpClient {
 public:
  HttpClient() = default;
  virtual ~HttpClient() = default;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One exchange. Transport failures come back on the response as its client error; the rate
  // limiters may be null.
  virtual std::shared_ptr<HttpResponse> MakeRequest(const std::shared_ptr<HttpRequest>& request,
                                                    Utils::RateLimiter* readLimiter = nullptr,
                                                    Utils::RateLimiter* writeLimiter = nullptr) = 0;
  // Whether bodies may go out with chunked transfer encoding.
  virtual bool SupportsChunkedTransferEncoding() const { return true; }

  // True unless the thread's stop signal is given (request_stop.h) or the request's continue
  // handler says otherwise.
  bool ContinueRequest(const HttpRequest& request) const;
  // Blocks the calling thread for the whole time, however often it wakes early, unless the
  // thread's stop signal is given (request_stop.h): false then, at once.
  bool RetryRequestSleep(int64_t sleepTimeMs);
};

}  // namespace Zyl::Http
