#pragma once
// The interface every request signer offers the request pipeline, with the clock skew that the
// pipeline's clock correction moves every signing time by.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "sdk/core/http/http_request.h"
#include "sdk/core/utils/date_time.h"
#include "sdk/core/utils/event/event_stream_message.h"

namespace Zyl::Client {

// A null region or service name stands for the signer's own.
class ZYLAuthSigner {
 public:
  ZYLAuthSigner() = default;
  ZYLAuthSigner(const ZYLAuthSigner&) = delete;
  ZYLAuthSigner& operator=(const ZYLAuthSigner&) = delete;
  virtual ~ZYLAuthSigner() = default;

  virtual bool SignRequest(Http::HttpRequest& request, const char* region,
                           const char* serviceName, bool signBody) const {
    (void)region;
    (void)serviceName;
    (void)signBody;
    return SignRequest(request);
  }
  virtual bool SignRequest(Http::HttpRequest& request, const char* region, bool signBody) const {
    (void)region;
    (void)signBody;
    return SignRequest(request);
  }
  virtual bool SignRequest(Http::HttpRequest& request, bool signBody) const {
    (void)signBody;
    return SignRequest(request);
  }
  virtual bool SignRequest(Http::HttpRequest& request) const = 0;

  // Signs one event of a stream and replaces priorSignature with the new signature's text.
  virtual bool SignEvent(Utils::Event::EventStreamMessage& message,
                         std::string& priorSignature) const {
    (void)message;
    (void)priorSignature;
    return false;
  }

  virtual bool PresignRequest(Http::HttpRequest& request, const char* region,
                              const char* serviceName, int64_t expirationInSeconds) const = 0;
  virtual bool PresignRequest(Http::HttpRequest& request, const char* region,
                              int64_t expirationInSeconds) const = 0;
  virtual bool PresignRequest(Http::HttpRequest& request, int64_t expirationInSeconds) const = 0;

  // The name the signer provider finds the signer by.
  virtual const char* GetSignerName() const = 0;

  // Server time minus local time; a positive skew moves every signing time forward.
  virtual void SetClockSkew(const std::chrono::milliseconds& clockSkew) {
    clockSkewMs_.exchange(clockSkew.count());
  }
  // The current time (through the clock seam) plus the clock skew.
  virtual Utils::DateTime GetSigningTimestamp() const {
    return Utils::DateTime::Now() + GetClockSkew();
  }
  virtual std::chrono::milliseconds GetClockSkew() const {
    return std::chrono::milliseconds(clockSkewMs_.load());
  }

 private:
  std::atomic<int64_t> clockSkewMs_{0};
};

}  // namespace Zyl::Client
