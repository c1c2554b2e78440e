#pragma once
// One HTTP request of an SDK call: its target, method, transfer callbacks, what the signer and
// the transport write back, and the checksums fed with its bodies. Headers and body belong to the
// implementation.

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdk/core/http/http_types.h"
#include "sdk/core/http/uri.h"

namespace Zyl::Utils::Crypto {
class Hash;
}
namespace Zyl::Crt::Http {
class HttpRequest;
}

namespace Zyl::Http {

// Checksum algorithm name ("crc32", ...) and the running hash.
using ChecksumHash = std::pair<std::string, std::shared_ptr<Utils::Crypto::Hash>>;

class HttpRequest {
 public:
  HttpRequest(const URI& uri, HttpMethod method) : uri_(uri), method_(method) {}
  virtual ~HttpRequest() = default;

  virtual HeaderValueCollection GetHeaders() const = 0;
  // A missing name logs an error and gives an empty text.
  virtual const std::string& GetHeaderValue(const char* headerName) const = 0;
  virtual void SetHeaderValue(const std::string& headerName, const std::string& headerValue) = 0;
  virtual void SetHeaderValue(const char* headerName, const std::string& headerValue) = 0;
  virtual void DeleteHeader(const char* headerName) = 0;
  virtual void AddContentBody(const std::shared_ptr<std::iostream>& body) = 0;
  virtual const std::shared_ptr<std::iostream>& GetContentBody() const = 0;
  virtual bool HasHeader(const char* headerName) const = 0;
  // Bytes of every header name and value: the up-front cost for the write rate limiter.
  virtual int64_t GetSize() const = 0;
  virtual const IOStreamFactory& GetResponseStreamFactory() const = 0;
  virtual void SetResponseStreamFactory(const IOStreamFactory& factory) = 0;

  // The first value recorded for a name stays.
  virtual void AddRequestMetric(const std::string& name, int64_t value) {
    requestMetrics_.emplace(name, value);
  }
  virtual void SetRequestMetrics(const HttpClientMetricsCollection& metrics) {
    requestMetrics_ = metrics;
  }
  virtual const HttpClientMetricsCollection& GetRequestMetrics() const { return requestMetrics_; }
  // The request as a runtime message, for the runtime signer: body (an empty one when there is
  // none), headers in name order, the whole URL as its path, and the method.
  virtual std::shared_ptr<Crt::Http::HttpRequest> ToCrtHttpRequest();

  URI& GetUri() { return uri_; }
  const URI& GetUri() const { return uri_; }
  HttpMethod GetMethod() const { return method_; }

  void SetEventStreamRequest(bool eventStreamRequest) {
    isEventStreamRequest_ = eventStreamRequest;
  }
  bool IsEventStreamRequest() const { return isEventStreamRequest_; }
  // The reply is an event stream: each received piece is handed to its decoder at once.
  void SetEventStreamResponse(bool eventStreamResponse) { isEventStreamResponse_ = eventStreamResponse; }
  bool IsEventStreamResponse() const { return isEventStreamResponse_; }

  void SetDataReceivedEventHandler(const DataReceivedEventHandler& handler) {
    onDataReceived_ = handler;
  }
  void SetDataSentEventHandler(const DataSentEventHandler& handler) { onDataSent_ = handler; }
  void SetContinueRequestHandler(const ContinueRequestHandler& handler) {
    continueRequest_ = handler;
  }
  const DataReceivedEventHandler& GetDataReceivedEventHandler() const { return onDataReceived_; }
  const DataSentEventHandler& GetDataSentEventHandler() const { return onDataSent_; }
  const ContinueRequestHandler& GetContinueRequestHandler() const { return continueRequest_; }

  void SetSigningRegion(const std::string& region) { signingRegion_ = region; }
  const std::string& GetSigningRegion() const { return signingRegion_; }
  void SetSigningAccessKey(const std::string& accessKey) { signingAccessKey_ = accessKey; }
  const std::string& GetSigningAccessKey() const { return signingAccessKey_; }
  void SetResolvedRemoteHost(const std::string& host) { resolvedRemoteHost_ = host; }
  const std::string& GetResolvedRemoteHost() const { return resolvedRemoteHost_; }

  void SetRequestHash(const ChecksumHash& hash) { requestHash_ = hash; }
  const ChecksumHash& GetRequestHash() const { return requestHash_; }
  void AddResponseValidationHash(const std::string& algorithm,
                                 const std::shared_ptr<Utils::Crypto::Hash>& hash) {
    responseValidationHashes_.emplace_back(algorithm, hash);
  }
  const std::vector<ChecksumHash>& GetResponseValidationHashes() const {
    return responseValidationHashes_;
  }

  void SetServiceSpecificParameters(const std::shared_ptr<ServiceSpecificParameters>& parameters) {
    serviceSpecificParameters_ = parameters;
  }
  const std::shared_ptr<ServiceSpecificParameters>& GetServiceSpecificParameters() const {
    return serviceSpecificParameters_;
  }

 private:
  URI uri_;
  HttpMethod method_;
  bool isEventStreamRequest_ = false;
  bool isEventStreamResponse_ = false;
  DataReceivedEventHandler onDataReceived_;
  DataSentEventHandler onDataSent_;
  ContinueRequestHandler continueRequest_;
  std::string signingRegion_;
  std::string signingAccessKey_;
  std::string resolvedRemoteHost_;
  HttpClientMetricsCollection requestMetrics_;
  ChecksumHash requestHash_;
  std::vector<ChecksumHash> responseValidationHashes_;
  std::shared_ptr<ServiceSpecificParameters> serviceSpecificParameters_;
};

}  // namespace Zyl::Http
