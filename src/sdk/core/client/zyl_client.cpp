/*
 * Runs a service request as a loop of signed HTTP attempts and returns either the response or the
 * error of the last attempt. The public entry points settle which signer, region and service name
 * to use and then join in RunAttemptLoop, which makes a new HTTP request for each attempt, has
 * AttemptOneRequest sign, send and judge it, and asks the retry strategy whether to go on. Between
 * attempts the loop may correct the signer's clock, change the signing region or move to a host
 * the error named. The retry strategy, rate limiters, signer and sleeper are held by the client
 * and used by its calls in common.
 */
#include "sdk/core/client/zyl_client.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <utility>

#include "sdk/core/auth/signer/zyl_auth_signer.h"
#include "sdk/core/auth/signer/zyl_auth_signer_provider.h"
#include "sdk/core/client/answer_form.h"
#include "sdk/core/client/configuration_user_agent.h"
#include "sdk/core/client/default_retry_strategy.h"
#include "sdk/core/client/monitoring_records.h"
#include "sdk/core/client/request_identity.h"
#include "sdk/core/client/retry_host.h"
#include "sdk/core/client/retry_sleeper.h"
#include "sdk/core/client/retry_strategy.h"
#include "sdk/core/client/user_agent.h"
#include "sdk/core/client/zyl_error_marshaller.h"
#include "sdk/core/endpoint/zyl_endpoint.h"
#include "sdk/core/http/curl/transfer_failure_text.h"
#include "sdk/core/http/http_client.h"
#include "sdk/core/http/http_client_factory.h"
#include "sdk/core/http/http_request.h"
#include "sdk/core/http/http_response.h"
#include "sdk/core/http/request_deadline.h"
#include "sdk/core/http/request_stop.h"
#include "sdk/core/monitoring/monitoring.h"
#include "sdk/core/platform/host_check.h"
#include "sdk/core/platform/uuid.h"
#include "sdk/core/telemetry/noop_telemetry.h"
#include "sdk/core/telemetry/telemetry_provider.h"
#include "sdk/core/telemetry/tracing_utils.h"
#include "sdk/core/utils/crypto/factories.h"
#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/core/utils/rate_limiter.h"
#include "sdk/core/utils/stream/default_response_stream.h"
#include "sdk/core/utils/stream/response_stream.h"
#include "sdk/core/utils/string_utils.h"
#include "sdk/core/veltro_web_service_request.h"

namespace Zyl::Client {
namespace {

using kelvor::components::tracing::Attributes;
using kelvor::components::tracing::Meter;
using kelvor::components::tracing::TracingUtils;

constexpr char kZylClientTag[] = "ZYLClient";
constexpr char kInvocationIdHeader[] = "qor-sdk-invocation-id";
constexpr char kRequestInfoHeader[] = "qor-sdk-request";
// A signer more than four minutes off the server's clock is corrected.
constexpr int64_t kClockSkewToleranceMs = 4 * 60 * 1000;

// The back-off before the next attempt: false when the client's shut-down or the thread's stop
// signal ends it. The sleeper wakes only for the shut-down, so under a stop signal it sleeps in
// short steps.
bool SleepBeforeRetry(RetrySleeper& sleeper, std::chrono::milliseconds delay) {
  // The stop signal belongs to the calling thread. Without one, a single full-length sleep is
  // enough; with one, the delay is cut into steps, so a stop is noticed after about 50 ms at the
  // latest. A delay of 120 ms sleeps roughly 50, 50 and 20 ms.
  Http::StopSignal* stop = Http::CurrentRequestStop();
  if (stop == nullptr) return sleeper.Sleep(delay);
  constexpr std::chrono::milliseconds kStopCheckStep{50};
  const auto deadline = std::chrono::steady_clock::now() + delay;
  for (;;) {
    if (stop->IsStopped()) return false;
    // Rounded up, so a remainder of 0.4 ms still counts as 1 ms and the back-off never ends before
    // its deadline. Measuring against a fixed deadline also keeps steps that overrun from adding
    // up.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    if (!sleeper.Sleep(std::min(left, kStopCheckStep))) return false;
  }
}

// Clients built from one configuration share its strategy; a configuration without one still
// gets a working client.
std::shared_ptr<RetryStrategy> StrategyOf(const ClientConfiguration& configuration) {
  if (configuration.retryStrategy) return configuration.retryStrategy;
  return std::make_shared<DefaultRetryStrategy>();
}

// Clamps before narrowing: a configured 3000000000 ms becomes 2147483647, where a plain cast would
// turn it negative and put the request's time-to-live in the past.
int32_t RequestTimeoutOf(const ClientConfiguration& configuration) {
  return static_cast<int32_t>(
      std::min<uint32_t>(configuration.requestTimeoutMs, std::numeric_limits<int32_t>::max()));
}

bool IsSuccessfulResponseCode(Http::HttpResponseCode code) {
  const auto value = static_cast<int32_t>(code);
  return value >= 200 && value <= 299;
}

// The statuses on which the loop looks for another signing region in the error. 400 and 403 stand
// beside the redirects 301 and 307, so an ordinary client error passes this test too; the region
// found in the error then decides.
bool IsRegionRedirectCode(Http::HttpResponseCode code) {
  switch (static_cast<int32_t>(code)) {
    case 301:
    case 307:
    case 400:
    case 403:
      return true;
    default:
      return false;
  }
}

// Builds an error the client raises by itself, without a response behind it: no exception name,
// and marked as not retryable by the last argument.
CoreError ClientError(CoreErrors type, const char* message) {
  return CoreError(type, "", message, false);
}

// A signer that could not sign may say why under "signingFailure" of the request's parameters
// (a session signer whose session could not be made, for one).
CoreError SigningFailure(const Http::HttpRequest& httpRequest) {
  // With a reason of "no session" the message reads "SDK failed to sign the request: no session";
  // without parameters or without the entry it stays at the bare sentence. The error is not
  // retryable, so the loop normally ends on it.
  std::string message = "SDK failed to sign the request";
  if (const auto& parameters = httpRequest.GetServiceSpecificParameters()) {
    const auto found = parameters->parameterMap.find("signingFailure");
    if (found != parameters->parameterMap.end()) message += ": " + found->second;
  }
  return CoreError(CoreErrors::CLIENT_SIGNING_FAILURE, "", message, false);
}

// A success status over an answer that is not the operation's document fails like an answer cut
// off after its status: a transfer failure, retried, that names the status and the endpoint.
CoreError NotTheAnswerDocument(const Http::HttpResponse& response, const char* operation,
                               const std::string& why) {
  // The text is pieced together around the operation name: "ListItems" gives "The answer is not a
  // ListItems answer: ...", while a null or empty name adds just an "n" and gives "The answer is
  // not an answer: ...".
  CoreError error(CoreErrors::NETWORK_CONNECTION, "",
                  std::string("The answer is not a") +
                      (operation != nullptr && *operation != '\0' ? std::string(" ") + operation
                                                                  : std::string("n")) +
                      " answer: " + why + ".",
                  true);
  error.SetResponseHeaders(response.GetHeaders());
  error.SetResponseCode(response.GetResponseCode());
  if (const auto& request = response.GetOriginatingRequest()) {
    error.SetRemoteHostIpAddress(request->GetResolvedRemoteHost());
    error.SetEndpoint(Http::EndpointOf(request->GetUri()));
  }
  ZYL_LOGSTREAM(Error, kZylClientTag, error);
  return error;
}

}  // namespace

// Wraps the single signer in a provider and delegates, so the rest of the class deals with signer
// providers alone.
ZYLClient::ZYLClient(const ClientConfiguration& configuration,
                     const std::shared_ptr<ZYLAuthSigner>& signer,
                     const std::shared_ptr<ZYLErrorMarshaller>& errorMarshaller)
    : ZYLClient(configuration, std::make_shared<Auth::DefaultAuthSignerProvider>(signer),
                errorMarshaller) {}

// Takes what the calls need out of the configuration, which is not kept itself. The rate limiters
// and a configured retry strategy are shared pointers, so clients built from the same
// configuration draw on the same limits. The HTTP client may come back null, which Send reports
// for each attempt. The service name is a placeholder until SetServiceClientName replaces it.
ZYLClient::ZYLClient(const ClientConfiguration& configuration,
                     const std::shared_ptr<Auth::ZYLAuthSignerProvider>& signerProvider,
                     const std::shared_ptr<ZYLErrorMarshaller>& errorMarshaller)
    : region_(configuration.region),
      telemetryProvider_(configuration.telemetryProvider),
      signerProvider_(signerProvider),
      httpClient_(Http::CreateHttpClient(configuration)),
      errorMarshaller_(errorMarshaller),
      retryStrategy_(StrategyOf(configuration)),
      writeRateLimiter_(configuration.writeRateLimiter),
      readRateLimiter_(configuration.readRateLimiter),
      userAgent_(ComputeUserAgentString(configuration)),
      hash_(Utils::Crypto::CreateMD5Implementation()),
      requestTimeoutMs_(RequestTimeoutOf(configuration)),
      enableClockSkewAdjustment_(configuration.adjustClockSkew),
      serviceClientName_("ZYLBaseClient"),
      requestCompressionConfig_(configuration.requestCompression),
      endpointOverridden_(!configuration.endpointOverride.empty()),
      retrySleeper_(std::make_shared<RetrySleeper>()) {}

ZYLClient::~ZYLClient() = default;

// The name labels metrics and monitoring records and also goes into the user agent. Running
// requests read both strings and nothing here locks them, so naming belongs to the set-up of a
// client, before it is used from several threads.
void ZYLClient::SetServiceClientName(const std::string& name) {
  serviceClientName_ = name;
  AppendToUserAgent("api/" + name);
}

void ZYLClient::AppendToUserAgent(const std::string& value) {
  Client::AppendToUserAgent(userAgent_, value);
}

// Ends a back-off in progress and keeps the loop from starting further retries. An attempt already
// being sent is not interrupted from here; its outcome is still returned.
void ZYLClient::SignalShutdown() { retrySleeper_->SignalShutdown(); }

// Null is ignored, which keeps retrySleeper_ non-null from construction on; the attempt loop
// dereferences it unchecked. A shut-down signalled earlier went to the former sleeper and is not
// passed on to the new one.
void ZYLClient::SetRetrySleeper(const std::shared_ptr<RetrySleeper>& sleeper) {
  if (sleeper) retrySleeper_ = sleeper;
}

// Returns a borrowed pointer that does not keep the signer alive; that is up to the provider. A
// null name is looked up as the empty name. Callers must handle a null result: Sign treats it as a
// failure, AdjustClockSkew as nothing to correct.
ZYLAuthSigner* ZYLClient::GetSignerByName(const char* name) const {
  if (!signerProvider_) return nullptr;
  return signerProvider_->GetSigner(name != nullptr ? name : "").get();
}

// Never returns null: without a provider, or when the provider has no meter to give, a meter that
// does nothing stands in. The callers dereference the result unchecked.
std::shared_ptr<Meter> ZYLClient::GetMeter() const {
  std::shared_ptr<Meter> meter;
  if (telemetryProvider_) meter = telemetryProvider_->GetMeter(serviceClientName_, {});
  if (!meter) meter = std::make_shared<kelvor::components::tracing::NoopMeter>();
  return meter;
}

Attributes ZYLClient::MetricAttributes(const std::string& requestName) const {
  return {{"rpc.method", requestName}, {"rpc.service", serviceClientName_}};
}

void ZYLClient::AddHeadersToRequest(const std::shared_ptr<Http::HttpRequest>& httpRequest,
                                    const Http::HeaderValueCollection& headerValues) const {
  if (httpRequest) Client::AddHeadersToRequest(*httpRequest, headerValues, userAgent_);
}

void ZYLClient::AppendHeaderValueToRequest(const std::shared_ptr<Http::HttpRequest>& httpRequest,
                                           const std::string& headerName,
                                           const std::string& headerValue) {
  if (httpRequest) Client::AppendHeaderValueToRequest(*httpRequest, headerName, headerValue);
}

void ZYLClient::AddRecursionDetectionHeader(const std::shared_ptr<Http::HttpRequest>& httpRequest) {
  Client::AddRecursionDetectionHeader(httpRequest);
}

// Header names are compared in lower case, so "Date" and "date" both match. The service's own
// "x-qor-date" wins over "date" whatever their order. Without either header the result is a
// default DateTime, so callers have to compare against that value as well as test the parse.
Utils::DateTime ZYLClient::GetServerTimeFromError(CoreError error) {
  const std::string* qorDate = nullptr;
  const std::string* date = nullptr;
  for (const auto& [name, value] : error.GetResponseHeaders()) {
    const std::string lowered = Utils::StringUtils::ToLower(name);
    if (lowered == "x-qor-date") {
      qorDate = &value;
    } else if (lowered == "date") {
      date = &value;
    }
  }
  if (qorDate == nullptr && date == nullptr) return Utils::DateTime();
  return Utils::DateTime(qorDate != nullptr ? *qorDate : *date, Utils::DateFormat::AutoDetect);
}

// Picks an error type from the status alone: 401 and 403 both mean access denied, 404 a missing
// resource. Other codes, 400 and the 5xx range among them, give UNKNOWN.
CoreErrors ZYLClient::GuessBodylessErrorType(Http::HttpResponseCode responseCode) {
  switch (static_cast<int32_t>(responseCode)) {
    case 401:
    case 403:
      return CoreErrors::ACCESS_DENIED;
    case 404:
      return CoreErrors::RESOURCE_NOT_FOUND;
    default:
      return CoreErrors::UNKNOWN;
  }
}

// Starts from the caller's values and lets the endpoint's auth scheme override them. Null means
// "not given", which the two flags record so that an empty string stays a value of its own.
ZYLClient::SignerChoice ZYLClient::ApplyEndpointAuthScheme(const Endpoint::ZYLEndpoint& endpoint,
                                                           const char* signerName,
                                                           const char* signerRegion,
                                                           const char* signerServiceName) {
  SignerChoice choice;
  choice.signerName = signerName != nullptr ? signerName : "";
  if (signerRegion != nullptr) {
    choice.signerRegion = signerRegion;
    choice.hasSignerRegion = true;
  }
  if (signerServiceName != nullptr) {
    choice.signerServiceName = signerServiceName;
    choice.hasSignerServiceName = true;
  }
  // An endpoint without attributes leaves the caller's choice as it is. With attributes, the
  // scheme's signer name always replaces the caller's, while region and service name are replaced
  // only where the scheme has them.
  if (!endpoint.GetAttributes()) return choice;
  const auto& scheme = endpoint.GetAttributes()->authScheme;
  choice.signerName = scheme.GetName();
  if (scheme.GetSigningRegion()) {
    choice.signerRegion = *scheme.GetSigningRegion();
    choice.hasSignerRegion = true;
  }
  // Tested after the single region on purpose: a scheme that carries both signs for the region
  // set, because the later assignment wins.
  if (scheme.GetSigningRegionSet()) {
    choice.signerRegion = *scheme.GetSigningRegionSet();
    choice.hasSignerRegion = true;
  }
  if (scheme.GetSigningName()) {
    choice.signerServiceName = *scheme.GetSigningName();
    choice.hasSignerServiceName = true;
  }
  return choice;
}

// Both overloads feed the same loop. This one passes the request object, which supplies the body,
// headers, handlers and checks; the one without a request passes null, and the loop then sends
// only the URI, the method and the headers the client sets.
HttpResponseOutcome ZYLClient::AttemptExhaustively(const Http::URI& uri,
                                                   const VeltroWebServiceRequest& request,
                                                   Http::HttpMethod method, const char* signerName,
                                                   const char* signerRegionOverride,
                                                   const char* signerServiceNameOverride) const {
  return RunAttemptLoop(uri, &request, method, signerName, request.GetServiceRequestName(),
                        signerRegionOverride, signerServiceNameOverride);
}

HttpResponseOutcome ZYLClient::AttemptExhaustively(const Http::URI& uri, Http::HttpMethod method,
                                                   const char* signerName, const char* requestName,
                                                   const char* signerRegionOverride,
                                                   const char* signerServiceNameOverride) const {
  return RunAttemptLoop(uri, nullptr, method, signerName, requestName, signerRegionOverride,
                        signerServiceNameOverride);
}

HttpResponseOutcome ZYLClient::RunAttemptLoop(const Http::URI& uri,
                                              const VeltroWebServiceRequest* request,
                                              Http::HttpMethod method, const char* signerName,
                                              const char* requestNameText,
                                              const char* signerRegionOverride,
                                              const char* signerServiceNameOverride) const {
  // Checked before a request is created, a monitor told or a send token asked for, so a bad host
  // costs nothing and needs no clean-up.
  if (!Utils::IsValidHost(uri.GetAuthority())) {
    return ClientError(CoreErrors::VALIDATION, "Invalid DNS Label found in URI host");
  }
  const std::string requestName = requestNameText != nullptr ? requestNameText : "";
  // Kept for the whole call, since each retry makes a new HTTP request that needs a stream of the
  // same kind for its response.
  const IOStreamFactory streamFactory =
      request != nullptr ? request->GetResponseStreamFactory()
                         : IOStreamFactory(Utils::Stream::MakeDefaultResponseStream);
  std::shared_ptr<Http::HttpRequest> httpRequest =
      Http::CreateHttpRequest(uri, method, streamFactory);
  if (!httpRequest) {
    return ClientError(CoreErrors::NOT_INITIALIZED,
                       "Unable to create the HTTP request: the HTTP layer is not started.");
  }

  // From here on the monitors hold a context for this call, and whoever leaves the function must
  // end it with OnFinish. The refused send token and the normal end both do; a new early return
  // has to do the same.
  const Monitoring::ContextList contexts = Monitoring::OnRequestStarted(
      serviceClientName_, requestName, MonitoredRequestOf(*httpRequest));

  // Generated once and set again on each retry's request, so the attempts of one call carry the
  // same id and can be recognised as belonging together.
  const std::string invocationId = Utils::UUID::PseudoRandomUUID().ToString();
  RequestInfo requestInfo;
  requestInfo.attempt = 1;
  requestInfo.maxAttempts = 0;
  httpRequest->SetHeaderValue(kInvocationIdHeader, invocationId);
  httpRequest->SetHeaderValue(kRequestInfoHeader, requestInfo.ToString());
  AddRecursionDetectionHeader(httpRequest);

  const std::shared_ptr<Meter> meter = GetMeter();
  const Attributes attributes = MetricAttributes(requestName);
  // The signing region for the next attempt. It outlives a single pass because a region learned
  // from one failure must hold for the attempts after it. Unset is passed down as null, which
  // differs from an empty region.
  std::optional<std::string> signerRegion;
  if (signerRegionOverride != nullptr) signerRegion = signerRegionOverride;

  HttpResponseOutcome outcome;
  CoreError lastError;
  Monitoring::MetricsMap coreMetrics;
  int32_t retries = 0;
  for (;;) {
    // Asked before every attempt, not just the first. When a token is refused on a retry, the
    // caller gets SLOW_DOWN in place of the earlier attempt's error.
    if (!retryStrategy_->HasSendToken()) {
      // The monitors' call contexts are ended even though nothing was sent.
      Monitoring::OnFinish(serviceClientName_, requestName, MonitoredRequestOf(*httpRequest),
                           contexts);
      return ClientError(CoreErrors::SLOW_DOWN,
                         "Unable to acquire enough send tokens to execute request.");
    }
    // Points into signerRegion and is therefore taken anew in each pass; it must not be used after
    // the region retry below assigns a new value to that string.
    const char* region = signerRegion ? signerRegion->c_str() : nullptr;
    if (request != nullptr) {
      httpRequest->SetEventStreamRequest(request->IsEventStreamRequest());
      httpRequest->SetEventStreamResponse(request->HasEventStreamResponse());
      outcome =
          AttemptOneRequest(httpRequest, *request, signerName, region, signerServiceNameOverride);
    } else {
      outcome = AttemptOneRequest(httpRequest, signerName, requestName.c_str(), region,
                                  signerServiceNameOverride);
    }
    outcome.SetRetryCount(retries);
    // On a retry the strategy sees the new outcome together with the error that led to it. That is
    // why lastError is overwritten only further down, after this call.
    if (retries == 0) {
      retryStrategy_->RequestBookkeeping(outcome);
    } else {
      retryStrategy_->RequestBookkeeping(outcome, lastError);
    }
    coreMetrics = httpRequest->GetRequestMetrics();
    TracingUtils::EmitCoreHttpMetrics(coreMetrics, *meter, attributes);

    if (outcome.IsSuccess()) {
      Monitoring::OnRequestSucceeded(serviceClientName_, requestName,
                                     MonitoredRequestOf(*httpRequest), MonitoredOutcomeOf(outcome),
                                     coreMetrics, contexts);
      ZYL_LOGSTREAM(Trace, kZylClientTag, "Request successful returning.");
      break;
    }

    lastError = outcome.GetError();
    const Utils::DateTime serverTime = GetServerTimeFromError(outcome.GetError());
    // Measured before the back-off, while the server's time is fresh: after a pause of 2000 ms the
    // same subtraction would come out 2000 ms too low. Without a date in the response the number
    // means nothing, and it is used only below the check of serverTime.
    const int64_t clockSkewMs = serverTime - Utils::DateTime::Now();
    Monitoring::OnRequestFailed(serviceClientName_, requestName, MonitoredRequestOf(*httpRequest),
                                MonitoredOutcomeOf(outcome), coreMetrics, contexts);

    // A region retry is one more attempt like any other: a server that keeps naming regions
    // cannot hold the call beyond the strategy's attempts.
    bool isRegionRetry = false;
    if (IsRegionRedirectCode(outcome.GetError().GetResponseCode()) && errorMarshaller_) {
      const std::string regionFromResponse = errorMarshaller_->ExtractRegion(outcome.GetError());
      // Only a client of the region "zyl-global" follows a named region, and only if it differs
      // from the one just signed for, as repeating the same region would fail again. With a
      // maximum of 3, attempts 1 and 2 may lead to a region retry and attempt 3 may not; a
      // negative maximum counts as 0 and allows none.
      if (region_ == "zyl-global" && !regionFromResponse.empty() &&
          (!signerRegion || *signerRegion != regionFromResponse) &&
          requestInfo.attempt <
              static_cast<uint32_t>(std::max(retryStrategy_->GetMaxAttempts(), 0))) {
        signerRegion = regionFromResponse;
        isRegionRetry = true;
      }
    }

    const int32_t delayMs = TracingUtils::MakeCallWithTiming(
        [&]() {
          return retryStrategy_->CalculateDelayBeforeNextRetry(outcome.GetError(), retries);
        },
        "kelvor.client.backoff_delay", *meter, attributes);
    // Must come before ShouldRetry: when the clock is corrected, the error inside outcome is
    // replaced by a retryable one, and the strategy has to judge that one.
    const bool clockSkewCorrected = AdjustClockSkew(outcome, signerName);
    // After a corrected clock or region the cause of the failure is gone, so waiting would gain
    // nothing and the next attempt follows at once.
    const bool shouldSleep = !clockSkewCorrected && !isRegionRetry;
    // A region retry has already been checked against the attempt limit and goes ahead without the
    // strategy's consent.
    if (!isRegionRetry && !retryStrategy_->ShouldRetry(outcome.GetError(), retries)) break;
    // The caller stopped the call: no pause and no further attempt.
    if (Http::RequestStopped()) break;
    // A retry that could not end before the thread's request deadline is not started.
    if (Http::DeadlineWithin(std::chrono::milliseconds(shouldSleep ? delayMs : 0))) break;

    ZYL_LOGSTREAM(Warn, kZylClientTag,
                  "Request failed, now waiting " << delayMs << " ms before attempting again.");
    if (request != nullptr) {
      if (const std::shared_ptr<std::iostream> body = request->GetBody()) {
        // The failed attempt may have read the body to its end. The state flags are cleared first
        // because seekg does nothing on a stream whose fail bit is set; without the rewind the
        // next attempt would send an empty or partial body.
        body->clear();
        body->seekg(0);
      }
      if (request->GetRequestRetryHandler()) request->GetRequestRetryHandler()(*request);
    }
    // With a pause, the sleeper itself reports a shut-down. Without one nobody would ask, so the
    // signal is tested directly before the next attempt.
    if (shouldSleep) {
      if (!SleepBeforeRetry(*retrySleeper_, std::chrono::milliseconds(delayMs))) break;
    } else if (retrySleeper_->IsShutdownSignalled()) {
      break;
    }

    // Starts from the caller's uri and not from the previous attempt's address, so a host named by
    // one error serves for the next attempt only, unless that attempt's error names it again.
    std::shared_ptr<Http::HttpRequest> next =
        Http::CreateHttpRequest(RetryUri(uri, outcome.GetError()), method, streamFactory);
    // Without a new request the call ends with the failed outcome already in hand. The attempt
    // number has not been raised yet, so the count reported below stays right.
    if (!next) break;
    httpRequest = std::move(next);
    httpRequest->SetHeaderValue(kInvocationIdHeader, invocationId);
    if (serverTime.WasParseSuccessful() && serverTime != Utils::DateTime()) {
      // The latest time this attempt may take, expressed in the server's clock. With a client
      // clock at 12:00:00, a server 5000 ms ahead and a timeout of 3000 ms, the result is
      // 12:00:08. Without a usable server time the field keeps its former value.
      requestInfo.ttl = Utils::DateTime::Now() + std::chrono::milliseconds(clockSkewMs) +
                        std::chrono::milliseconds(requestTimeoutMs_);
    }
    ++requestInfo.attempt;
    requestInfo.maxAttempts = retryStrategy_->GetMaxAttempts();
    httpRequest->SetHeaderValue(kRequestInfoHeader, requestInfo.ToString());
    Monitoring::OnRequestRetry(serviceClientName_, requestName, MonitoredRequestOf(*httpRequest),
                               contexts);
    ++retries;
  }

  // Reached through each break of the loop, after success as well as failure, but not when a send
  // token was refused. The attempt number equals the attempts made, since it is raised only once
  // the next request exists.
  if (auto counter = meter->CreateCounter("kelvor.client.attempts", "Count", "")) {
    counter->Add(static_cast<int64_t>(requestInfo.attempt), attributes);
  }
  Monitoring::OnFinish(serviceClientName_, requestName, MonitoredRequestOf(*httpRequest), contexts);
  return outcome;
}

// Swaps only the authority; the rest of the address stays as the caller gave it. The host comes
// out of a response, and the next request to it will be signed, so it has to pass the check
// against the client's region and endpoint first. A refused host is logged and the original
// address is tried again.
Http::URI ZYLClient::RetryUri(const Http::URI& uri, const CoreError& error) const {
  Http::URI next = uri;
  if (!errorMarshaller_) return next;
  const std::string host = errorMarshaller_->ExtractEndpoint(error);
  if (host.empty()) return next;
  if (IsAcceptableRetryHost(host, uri, region_, endpointOverridden_)) {
    next.SetAuthority(host);
  } else {
    ZYL_LOGSTREAM(Warn, kZylClientTag,
                  "Ignoring the retry host a failed response named: it is not a host of this "
                  "client's endpoints.");
  }
  return next;
}

// A missing signer counts as a failed signature. The test for null comes first, so the signer is
// not called and no signing time is recorded in that case.
bool ZYLClient::Sign(Http::HttpRequest& httpRequest, const char* signerName,
                     const char* signerRegion, const char* signerServiceName, Meter& meter,
                     const std::string& requestName) const {
  ZYLAuthSigner* signer = GetSignerByName(signerName);
  const bool signedOk =
      signer != nullptr &&
      TracingUtils::MakeCallWithTiming(
          [&]() { return signer->SignRequest(httpRequest, signerRegion, signerServiceName, true); },
          "kelvor.client.auth.signing_duration", meter, MetricAttributes(requestName));
  if (!signedOk) ZYL_LOGSTREAM(Error, kZylClientTag, "Request signing failed. Returning error.");
  return signedOk;
}

// Success here means only that a response object came back, whatever its status. A transfer that
// failed may also arrive as a response, with its client error set, so both callers still have to
// examine it.
HttpResponseOutcome ZYLClient::Send(const std::shared_ptr<Http::HttpRequest>& httpRequest,
                                    Meter& meter, const std::string& requestName) const {
  if (!httpClient_) {
    return ClientError(CoreErrors::NOT_INITIALIZED, "The client has no HTTP client.");
  }
  std::shared_ptr<Http::HttpResponse> response = TracingUtils::MakeCallWithTiming(
      [&]() {
        return httpClient_->MakeRequest(httpRequest, readRateLimiter_.get(),
                                        writeRateLimiter_.get());
      },
      "kelvor.client.service_call_duration", meter, MetricAttributes(requestName));
  if (!response) {
    return ClientError(CoreErrors::INTERNAL_FAILURE, "The HTTP client returned no response.");
  }
  return HttpResponseOutcome(std::move(response));
}

// The order is fixed: the request is built before it is signed, because the signature covers what
// was built, and the signed-handler sees the final request just before it is sent. The response
// then has to pass the checksum, the status and the form of the answer, in that order.
HttpResponseOutcome ZYLClient::AttemptOneRequest(
    const std::shared_ptr<Http::HttpRequest>& httpRequest, const VeltroWebServiceRequest& request,
    const char* signerName, const char* signerRegion, const char* signerServiceName) const {
  const std::shared_ptr<Meter> meter = GetMeter();
  const std::string requestName =
      request.GetServiceRequestName() != nullptr ? request.GetServiceRequestName() : "";
  TracingUtils::MakeCallWithTiming([&]() { BuildHttpRequest(request, httpRequest); },
                                   "kelvor.client.serialization_duration", *meter,
                                   MetricAttributes(requestName));
  if (!Sign(*httpRequest, signerName, signerRegion, signerServiceName, *meter, requestName)) {
    return SigningFailure(*httpRequest);
  }
  if (request.GetRequestSignedHandler()) request.GetRequestSignedHandler()(*httpRequest);
  ZYL_LOGSTREAM(Debug, kZylClientTag, "Request Successfully signed");

  HttpResponseOutcome sent = Send(httpRequest, *meter, requestName);
  if (!sent.IsSuccess()) return sent;
  const std::shared_ptr<Http::HttpResponse> response = sent.GetResult();

  // Comes before the status test, so a mismatch is returned even where the status alone would have
  // led to a different error.
  if (request.ShouldValidateResponseChecksum()) {
    CoreError mismatch;
    if (!ResponseChecksumMatches(*httpRequest, *response, mismatch)) return mismatch;
  }
  // The tests go from cheap to costly and stop at the first hit: the body is searched for an
  // embedded error only when the transfer worked and the status is 2xx, as some services report a
  // failure under a success status.
  if (response->HasClientError() || !IsSuccessfulResponseCode(response->GetResponseCode()) ||
      request.HasEmbeddedError(response->GetResponseBody(), response->GetHeaders())) {
    ZYL_LOGSTREAM(Debug, kZylClientTag,
                  "Request returned error. Attempting to generate appropriate error codes from "
                  "response");
    return BuildZYLError(response);
  }
  // A request without a form accepts any body that came this far. Otherwise an empty reason means
  // the answer fits.
  if (const AnswerForm* form = request.GetAnswerForm()) {
    const std::string why =
        WhyNotOfTheForm(*form, response->GetResponseBody(), response->GetHeaders());
    if (!why.empty()) return NotTheAnswerDocument(*response, request.GetServiceRequestName(), why);
  }
  ZYL_LOGSTREAM(Debug, kZylClientTag, "Request returned successful response.");
  return sent;
}

// The attempt for calls without a request object. There is nothing to serialize and nobody to ask
// about checksums, embedded errors or the form of the answer, so transfer and status alone decide.
HttpResponseOutcome ZYLClient::AttemptOneRequest(
    const std::shared_ptr<Http::HttpRequest>& httpRequest, const char* signerName,
    const char* requestNameText, const char* signerRegion, const char* signerServiceName) const {
  const std::shared_ptr<Meter> meter = GetMeter();
  const std::string requestName = requestNameText != nullptr ? requestNameText : "";
  if (!Sign(*httpRequest, signerName, signerRegion, signerServiceName, *meter, requestName)) {
    return SigningFailure(*httpRequest);
  }
  // Set after signing, so the signature does not cover it.
  httpRequest->SetHeaderValue("user-agent", userAgent_);
  ZYL_LOGSTREAM(Debug, kZylClientTag, "Request Successfully signed");

  HttpResponseOutcome sent = Send(httpRequest, *meter, requestName);
  if (!sent.IsSuccess()) return sent;
  const std::shared_ptr<Http::HttpResponse> response = sent.GetResult();
  if (response->HasClientError() || !IsSuccessfulResponseCode(response->GetResponseCode())) {
    ZYL_LOGSTREAM(Debug, kZylClientTag,
                  "Request returned error. Attempting to generate appropriate error codes from "
                  "response");
    return BuildZYLError(response);
  }
  ZYL_LOGSTREAM(Debug, kZylClientTag, "Request returned successful response.");
  return sent;
}

// Returns true only if the signer's clock was changed, in which case the error in outcome has been
// made retryable. Disabled adjustment, a missing signer, no usable server time or a small
// difference return false and leave outcome alone.
bool ZYLClient::AdjustClockSkew(HttpResponseOutcome& outcome, const char* signerName) const {
  if (!enableClockSkewAdjustment_) return false;
  ZYLAuthSigner* signer = GetSignerByName(signerName);
  if (signer == nullptr) return false;
  ZYL_LOGSTREAM(Warn, kZylClientTag,
                "If the signature check failed. This could be because of a time skew. "
                "Attempting to adjust the signer.");
  const Utils::DateTime serverTime = GetServerTimeFromError(outcome.GetError());
  if (!serverTime.WasParseSuccessful() || serverTime == Utils::DateTime()) {
    ZYL_LOGSTREAM(Debug, kZylClientTag,
                  "Date header was not found in the response, can't attempt to detect clock "
                  "skew");
    return false;
  }
  ZYL_LOGSTREAM(Debug, kZylClientTag,
                "Server time is " << serverTime.ToGmtString(Utils::DateFormat::RFC822)
                                  << ", while client time is "
                                  << Utils::DateTime::Now().ToGmtString(Utils::DateFormat::RFC822));
  // Compares with the time the signer used, to see whether the signature itself was off. Both
  // bounds are strict: 239999 ms is tolerated, 240000 ms in either direction is corrected.
  int64_t difference = serverTime - signer->GetSigningTimestamp();
  if (difference > -kClockSkewToleranceMs && difference < kClockSkewToleranceMs) return false;

  // Measured again, now against the local clock, because the skew is an offset to that clock. With
  // the client at 10:00 and the server at 10:10 it becomes 600000 ms. It stays on the signer and
  // so serves later calls as well.
  difference = serverTime - Utils::DateTime::Now();
  ZYL_LOGSTREAM(Info, kZylClientTag,
                "Computed time difference as " << difference
                                               << " milliseconds. Adjusting signer with the skew.");
  signer->SetClockSkew(std::chrono::milliseconds(difference));

  // A reference into outcome, valid only until outcome is assigned below. The new error and the
  // retry count must therefore be taken from the old outcome first.
  const CoreError& old = outcome.GetError();
  CoreError corrected(old.GetErrorType(), old.GetExceptionName(), old.GetMessage(), true);
  corrected.SetResponseHeaders(old.GetResponseHeaders());
  corrected.SetResponseCode(old.GetResponseCode());
  const int retryCount = outcome.GetRetryCount();
  outcome = HttpResponseOutcome(std::move(corrected));
  outcome.SetRetryCount(retryCount);
  return true;
}

HttpResponseOutcome ZYLClient::AttemptAtEndpoint(const Endpoint::ZYLEndpoint& endpoint,
                                                 const VeltroWebServiceRequest& request,
                                                 Http::HttpMethod method, const char* signerName,
                                                 const char* signerRegionOverride,
                                                 const char* signerServiceNameOverride) const {
  // Has to live until the call returns, since the signer name is passed on as a pointer into it.
  const SignerChoice choice = ApplyEndpointAuthScheme(endpoint, signerName, signerRegionOverride,
                                                      signerServiceNameOverride);
  return AttemptExhaustively(endpoint.GetURI(), request, method, choice.signerName.c_str(),
                             choice.Region(), choice.ServiceName());
}

HttpResponseOutcome ZYLClient::AttemptAtEndpoint(const Endpoint::ZYLEndpoint& endpoint,
                                                 const char* requestName, Http::HttpMethod method,
                                                 const char* signerName,
                                                 const char* signerRegionOverride,
                                                 const char* signerServiceNameOverride) const {
  const SignerChoice choice = ApplyEndpointAuthScheme(endpoint, signerName, signerRegionOverride,
                                                      signerServiceNameOverride);
  return AttemptExhaustively(endpoint.GetURI(), method, choice.signerName.c_str(), requestName,
                             choice.Region(), choice.ServiceName());
}

// Returns the body as an open stream for the caller to read, instead of parsing it. Retries cover
// the call up to this point; a failure while the stream is being read is no longer retried here.
StreamOutcome ZYLClient::MakeRequestWithUnparsedResponse(
    const VeltroWebServiceRequest& request, const Endpoint::ZYLEndpoint& endpoint,
    Http::HttpMethod method, const char* signerName, const char* signerRegionOverride,
    const char* signerServiceNameOverride) const {
  HttpResponseOutcome outcome = AttemptAtEndpoint(endpoint, request, method, signerName,
                                                  signerRegionOverride, signerServiceNameOverride);
  if (!outcome.IsSuccess()) return StreamOutcome(outcome.GetErrorWithOwnership());
  const std::shared_ptr<Http::HttpResponse>& response = outcome.GetResult();
  // Handed over at its first byte, whatever the embedded-error test read.
  std::iostream& body = response->GetResponseBody();
  // Only a position past the start needs the seek. A stream that cannot tell its position answers
  // -1 and is left as it is, because seeking in it could only set its fail bit.
  if (body.tellg() > 0) body.seekg(0);
  // The stream moves out of the response into the result, which owns it from here on. The response
  // keeps its headers, status and originating request, which is still needed for the endpoint
  // below.
  VeltroWebServiceResult<Utils::Stream::ResponseStream> result(
      std::move(response->GetResponseStream()), response->GetHeaders(),
      response->GetResponseCode());
  // The body is read after the call: a failure found in it names where it came from.
  if (const auto& sent = response->GetOriginatingRequest()) {
    result.SetEndpoint(Http::EndpointOf(sent->GetUri()));
  }
  return StreamOutcome(std::move(result));
}

}  // namespace Zyl::Client
