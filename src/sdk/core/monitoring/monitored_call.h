#pragma once
// What client-side monitoring reads of a request and of one attempt's outcome. The request
// pipeline fills these from its own request and outcome objects.

#include <map>
#include <string>

#include "platform/wiped_text.h"

namespace Zyl::Monitoring {

// Header names are lower-case.
using HeaderMap = std::map<std::string, std::string>;

struct MonitoredRequest {
  MonitoredRequest() = default;
  MonitoredRequest(const MonitoredRequest&) = default;
  MonitoredRequest(MonitoredRequest&&) = default;
  MonitoredRequest& operator=(const MonitoredRequest&) = default;
  MonitoredRequest& operator=(MonitoredRequest&&) = default;
  // The headers hold the request's session token.
  ~MonitoredRequest() { quarlo::platform::WipeValues(headers); }

  std::string authority;  // host of the request URI
  HeaderMap headers;
  std::string signingRegion;
  // Never sent; only its presence is shown (redacted) in the debug log.
  std::string signingAccessKeyId;
};

struct AttemptOutcome {
  bool succeeded = false;
  int responseCode = 0;  // of the response, or the one kept in the error
  HeaderMap responseHeaders;
  std::string exceptionName;
  std::string message;
  // The error is of a kind the retry strategies retry.
  bool retryable = false;
};

}  // namespace Zyl::Monitoring
