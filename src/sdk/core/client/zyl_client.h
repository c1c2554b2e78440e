#pragma once
// The base of every service client: the objects a client configuration yields (HTTP client,
// signers, error marshaller, retry strategy, user agent, rate limiters) and the request pipeline
// every call runs through: the attempt loop with its back-off, region and clock-skew corrections,
// and one attempt that builds, signs and sends the HTTP request and classifies the answer.
//
// Any number of threads may send through one client. The members are written only while the
// client is built and named; what calls share (signer clock skew, retry quota, HTTP handle pool,
// the MD5 object, the shut-down signal) guards itself.

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include "sdk/core/client/client_configuration.h"
#include "sdk/core/client/core_errors.h"
#include "sdk/core/client/http_response_outcome.h"
#include "sdk/core/client/service_outcomes.h"
#include "sdk/core/http/http_response_code.h"
#include "sdk/core/http/http_types.h"
#include "sdk/core/http/uri.h"
#include "sdk/core/telemetry/telemetry_interfaces.h"
#include "sdk/core/utils/date_time.h"

namespace kelvor::components::tracing {
class TelemetryProvider;
}  // namespace kelvor::components::tracing

namespace Zyl {
class VeltroWebServiceRequest;
namespace Auth {
class ZYLAuthSignerProvider;
}
namespace Endpoint {
class ZYLEndpoint;
}
namespace Http {
class HttpClient;
class HttpRequest;
class HttpResponse;
}  // namespace Http
namespace Utils {
class RateLimiter;
namespace Crypto {
class Hash;
}
}  // namespace Utils
}  // namespace Zyl

namespace Zyl::Client {

class ZYLAuthSigner;
class ZYLErrorMarshaller;
class RetryStrategy;
class RetrySleeper;

class ZYLClient {
 public:
  // The signer provider holds the null signer, then `signer` unless it is empty.
  ZYLClient(const ClientConfiguration& configuration, const std::shared_ptr<ZYLAuthSigner>& signer,
            const std::shared_ptr<ZYLErrorMarshaller>& errorMarshaller);
  ZYLClient(const ClientConfiguration& configuration,
            const std::shared_ptr<Auth::ZYLAuthSignerProvider>& signerProvider,
            const std::shared_ptr<ZYLErrorMarshaller>& errorMarshaller);
  ZYLClient(const ZYLClient&) = delete;
  ZYLClient& operator=(const ZYLClient&) = delete;
  virtual ~ZYLClient();

  virtual const char* GetServiceClientName() const { return serviceClientName_.c_str(); }
  // Stores the name and adds "api/" + name to the user agent; called once while the client is
  // built, before it is shared.
  virtual void SetServiceClientName(const std::string& name);

  // Ends every back-off this client sleeps and every later one at once: a call that was waiting
  // returns its last failed outcome instead of trying again. Called when the client is ended.
  void SignalShutdown();

  const std::string& GetUserAgent() const { return userAgent_; }
  // The null signer, "SignatureV4", ... as the signer provider holds them; null when none bears
  // the name (logged by the provider). The provider keeps the signer alive.
  ZYLAuthSigner* GetSignerByName(const char* name) const;

  // The time a failed response says the server has ("x-qor-date", else "date"): the zero time
  // when it carries neither, an invalid time when the value does not parse.
  static Utils::DateTime GetServerTimeFromError(CoreError error);
  static CoreErrors GuessBodylessErrorType(Http::HttpResponseCode responseCode);

  // The header operations of the pipeline, over the client's user agent.
  void AddHeadersToRequest(const std::shared_ptr<Http::HttpRequest>& httpRequest,
                           const Http::HeaderValueCollection& headerValues) const;
  static void AppendHeaderValueToRequest(const std::shared_ptr<Http::HttpRequest>& httpRequest,
                                         const std::string& headerName,
                                         const std::string& headerValue);
  static void AddRecursionDetectionHeader(const std::shared_ptr<Http::HttpRequest>& httpRequest);

 protected:
  // The whole call: attempts until success, a refused retry, or the end of the strategy's
  // attempts. Region retries count against the attempts like any other retry.
  HttpResponseOutcome AttemptExhaustively(const Http::URI& uri,
                                          const VeltroWebServiceRequest& request,
                                          Http::HttpMethod method, const char* signerName,
                                          const char* signerRegionOverride = nullptr,
                                          const char* signerServiceNameOverride = nullptr) const;
  // For calls without a request object: the body is empty, the response goes to memory.
  HttpResponseOutcome AttemptExhaustively(const Http::URI& uri, Http::HttpMethod method,
                                          const char* signerName, const char* requestName = "",
                                          const char* signerRegionOverride = nullptr,
                                          const char* signerServiceNameOverride = nullptr) const;

  HttpResponseOutcome AttemptOneRequest(const std::shared_ptr<Http::HttpRequest>& httpRequest,
                                        const VeltroWebServiceRequest& request,
                                        const char* signerName, const char* signerRegion,
                                        const char* signerServiceName) const;
  HttpResponseOutcome AttemptOneRequest(const std::shared_ptr<Http::HttpRequest>& httpRequest,
                                        const char* signerName, const char* requestName,
                                        const char* signerRegion,
                                        const char* signerServiceName) const;

  // The answer's body stream taken over unread, at its first byte.
  StreamOutcome MakeRequestWithUnparsedResponse(
      const VeltroWebServiceRequest& request, const Endpoint::ZYLEndpoint& endpoint,
      Http::HttpMethod method, const char* signerName, const char* signerRegionOverride = nullptr,
      const char* signerServiceNameOverride = nullptr) const;

  // True when the failed response's date says the signer's clock is off by four minutes or
  // more: the signer is corrected and the outcome's error becomes retryable.
  bool AdjustClockSkew(HttpResponseOutcome& outcome, const char* signerName) const;

  // The error a failed response stands for, by protocol.
  virtual CoreError BuildZYLError(const std::shared_ptr<Http::HttpResponse>& response) const = 0;
  // Fills a fresh HTTP request from the service request before every attempt: headers, body
  // with its length or chunking, md5 and checksums, handlers, parameters, query string.
  virtual void BuildHttpRequest(const VeltroWebServiceRequest& request,
                                const std::shared_ptr<Http::HttpRequest>& httpRequest) const;

  void AddContentBodyToRequest(const std::shared_ptr<Http::HttpRequest>& httpRequest,
                               const std::shared_ptr<std::iostream>& body, bool needsContentMd5,
                               bool isChunked) const;
  void AddChecksumToRequest(const std::shared_ptr<Http::HttpRequest>& httpRequest,
                            const VeltroWebServiceRequest& request) const;
  static std::shared_ptr<std::iostream> GetBodyOrEmptyStream(
      const VeltroWebServiceRequest& request);

  void AppendToUserAgent(const std::string& value);

  // The endpoint's authentication scheme over the caller's signer values, as every protocol
  // client applies it before the attempt loop.
  struct SignerChoice {
    std::string signerName;
    std::string signerRegion;
    bool hasSignerRegion = false;
    std::string signerServiceName;
    bool hasSignerServiceName = false;
    const char* Region() const { return hasSignerRegion ? signerRegion.c_str() : nullptr; }
    const char* ServiceName() const {
      return hasSignerServiceName ? signerServiceName.c_str() : nullptr;
    }
  };
  static SignerChoice ApplyEndpointAuthScheme(const Endpoint::ZYLEndpoint& endpoint,
                                              const char* signerName, const char* signerRegion,
                                              const char* signerServiceName);

  // The meter the pipeline records through: the telemetry provider's for this client's name.
  std::shared_ptr<kelvor::components::tracing::Meter> GetMeter() const;
  // "rpc.method" = the request's name, "rpc.service" = this client's name.
  kelvor::components::tracing::Attributes MetricAttributes(const std::string& requestName) const;
  const std::shared_ptr<Http::HttpClient>& GetHttpClient() const { return httpClient_; }
  const std::shared_ptr<ZYLErrorMarshaller>& GetErrorMarshaller() const { return errorMarshaller_; }
  const std::shared_ptr<RetryStrategy>& GetRetryStrategy() const { return retryStrategy_; }
  // Tests replace the pause with one that records it.
  void SetRetrySleeper(const std::shared_ptr<RetrySleeper>& sleeper);

 private:
  HttpResponseOutcome RunAttemptLoop(const Http::URI& uri, const VeltroWebServiceRequest* request,
                                     Http::HttpMethod method, const char* signerName,
                                     const char* requestName, const char* signerRegionOverride,
                                     const char* signerServiceNameOverride) const;
  HttpResponseOutcome Send(const std::shared_ptr<Http::HttpRequest>& httpRequest,
                           kelvor::components::tracing::Meter& meter,
                           const std::string& requestName) const;
  bool Sign(Http::HttpRequest& httpRequest, const char* signerName, const char* signerRegion,
            const char* signerServiceName, kelvor::components::tracing::Meter& meter,
            const std::string& requestName) const;
  // The checksum mismatch error, when a registered response checksum does not match.
  bool ResponseChecksumMatches(const Http::HttpRequest& httpRequest,
                               const Http::HttpResponse& response, CoreError& mismatch) const;
  Http::URI RetryUri(const Http::URI& uri, const CoreError& error) const;

  std::string region_;
  std::shared_ptr<kelvor::components::tracing::TelemetryProvider> telemetryProvider_;
  std::shared_ptr<Auth::ZYLAuthSignerProvider> signerProvider_;
  std::shared_ptr<Http::HttpClient> httpClient_;
  std::shared_ptr<ZYLErrorMarshaller> errorMarshaller_;
  std::shared_ptr<RetryStrategy> retryStrategy_;
  std::shared_ptr<Utils::RateLimiter> writeRateLimiter_;
  std::shared_ptr<Utils::RateLimiter> readRateLimiter_;
  std::string userAgent_;
  std::shared_ptr<Utils::Crypto::Hash> hash_;
  int32_t requestTimeoutMs_;
  bool enableClockSkewAdjustment_;
  std::string serviceClientName_;
  RequestCompressionConfig requestCompressionConfig_;
  // A caller-chosen endpoint: no response may redirect the call to another host.
  bool endpointOverridden_;
  std::shared_ptr<RetrySleeper> retrySleeper_;
};

}  // namespace Zyl::Client
