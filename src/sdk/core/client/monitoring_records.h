#pragma once
// What client-side monitoring is shown of the pipeline's HTTP request and of one attempt's outcome.

#include "sdk/core/client/http_response_outcome.h"
#include "sdk/core/http/http_request.h"
#include "sdk/core/monitoring/monitoring_interface.h"

namespace Zyl::Client {

Monitoring::RequestPointer MonitoredRequestOf(const Http::HttpRequest& request);
Monitoring::AttemptOutcome MonitoredOutcomeOf(const HttpResponseOutcome& outcome);

}  // namespace Zyl::Client
