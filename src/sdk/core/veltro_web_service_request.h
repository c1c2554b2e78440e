#pragma once
// The base of every request a service client sends: what all requests share (custom headers,
// where the response body goes, the caller's hooks, per-request signer values) and the questions
// the request pipeline asks while it builds, signs, sends and checks the HTTP request.

#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "sdk/core/endpoint/endpoint_parameter.h"
#include "sdk/core/http/http_request.h"
#include "sdk/core/http/http_types.h"
#include "sdk/core/http/uri.h"

namespace Zyl::Client {
// Both belong to the request-compression settings of the client configuration.
enum class CompressionAlgorithm : int32_t;
struct RequestCompressionConfig;
struct AnswerForm;
}  // namespace Zyl::Client

namespace Zyl {

class VeltroWebServiceRequest {
 public:
  // Called with the HTTP request once it is signed.
  using RequestSignedHandler = std::function<void(const Http::HttpRequest&)>;
  // Called with this request before each retry.
  using RequestRetryHandler = std::function<void(const VeltroWebServiceRequest&)>;

  VeltroWebServiceRequest();
  // Copies share the service-specific parameters.
  VeltroWebServiceRequest(const VeltroWebServiceRequest&) = default;
  VeltroWebServiceRequest& operator=(const VeltroWebServiceRequest&) = default;
  VeltroWebServiceRequest(VeltroWebServiceRequest&&) = default;
  VeltroWebServiceRequest& operator=(VeltroWebServiceRequest&&) = default;
  virtual ~VeltroWebServiceRequest() = default;

  virtual std::shared_ptr<std::iostream> GetBody() const = 0;
  virtual Http::HeaderValueCollection GetHeaders() const = 0;
  virtual Http::HeaderValueCollection GetAdditionalCustomHeaders() const {
    return additionalCustomHeaders_;
  }
  // Stored trimmed under the lower-cased name, replacing an earlier value.
  virtual void SetAdditionalCustomHeaderValue(const std::string& headerName,
                                              const std::string& headerValue);
  virtual void AddQueryStringParameters(Http::URI& /*uri*/) const {}
  virtual void PutToPresignedUrl(Http::URI& uri) const {
    DumpBodyToUrl(uri);
    AddQueryStringParameters(uri);
  }
  virtual bool IsStreaming() const { return false; }
  virtual bool IsEventStreamRequest() const { return false; }
  // The reply body is an event stream, decoded as it arrives (the request body is not).
  virtual bool HasEventStreamResponse() const { return false; }
  virtual bool SignBody() const { return true; }
  // A successful response that still carries an error in its body.
  virtual bool HasEmbeddedError(std::iostream& /*body*/,
                                const Http::HeaderValueCollection& /*headers*/) const {
    return false;
  }
  virtual bool IsChunked() const { return false; }
  // What a successful answer must hold to be this operation's answer (its model says); null
  // when any answer is. The pipeline fails one that holds less, as it fails a cut answer.
  virtual const Client::AnswerForm* GetAnswerForm() const { return nullptr; }

  virtual void SetRequestSignedHandler(const RequestSignedHandler& handler) {
    onRequestSigned_ = handler;
  }
  virtual const RequestSignedHandler& GetRequestSignedHandler() const { return onRequestSigned_; }
  // The moving setters leave the stored handler alone when handed that very handler.
  virtual void SetDataReceivedEventHandler(Http::DataReceivedEventHandler&& handler);
  virtual void SetDataReceivedEventHandler(const Http::DataReceivedEventHandler& handler) {
    onDataReceived_ = handler;
  }
  virtual void SetDataSentEventHandler(Http::DataSentEventHandler&& handler);
  virtual void SetDataSentEventHandler(const Http::DataSentEventHandler& handler) {
    onDataSent_ = handler;
  }
  virtual void SetContinueRequestHandler(Http::ContinueRequestHandler&& handler);
  virtual void SetContinueRequestHandler(const Http::ContinueRequestHandler& handler) {
    continueRequest_ = handler;
  }
  virtual void SetRequestRetryHandler(RequestRetryHandler&& handler);
  virtual void SetRequestRetryHandler(const RequestRetryHandler& handler) {
    onRequestRetry_ = handler;
  }
  virtual const Http::DataReceivedEventHandler& GetDataReceivedEventHandler() const {
    return onDataReceived_;
  }
  virtual const Http::DataSentEventHandler& GetDataSentEventHandler() const { return onDataSent_; }
  virtual const Http::ContinueRequestHandler& GetContinueRequestHandler() const {
    return continueRequest_;
  }
  virtual const RequestRetryHandler& GetRequestRetryHandler() const { return onRequestRetry_; }

  virtual bool ShouldComputeContentMd5() const { return false; }
  virtual bool ShouldValidateResponseChecksum() const { return false; }
  virtual std::vector<std::string> GetResponseChecksumAlgorithmNames() const { return {}; }
  virtual std::string GetChecksumAlgorithmName() const { return {}; }
  // The operation's name, for logs, spans and metrics.
  virtual const char* GetServiceRequestName() const = 0;
  virtual void SetServiceSpecificParameters(
      const std::shared_ptr<Http::ServiceSpecificParameters>& parameters) {
    serviceSpecificParameters_ = parameters;
  }
  virtual std::shared_ptr<Http::ServiceSpecificParameters> GetServiceSpecificParameters() const {
    return serviceSpecificParameters_;
  }
  virtual Endpoint::EndpointParameters GetEndpointContextParams() const { return {}; }
  // No body is compressed unless an operation chooses to.
  virtual Client::CompressionAlgorithm GetSelectedCompressionAlgorithm(
      const Client::RequestCompressionConfig& /*config*/) const {
    return static_cast<Client::CompressionAlgorithm>(0);
  }
  virtual void DumpBodyToUrl(Http::URI& /*uri*/) const {}

  // Read by the pipeline when it makes the HTTP request: the response body is written into the
  // stream this returns.
  const IOStreamFactory& GetResponseStreamFactory() const { return responseStreamFactory_; }
  void SetResponseStreamFactory(const IOStreamFactory& factory) {
    responseStreamFactory_ = factory;
  }

 private:
  Http::HeaderValueCollection additionalCustomHeaders_;
  IOStreamFactory responseStreamFactory_;
  Http::DataReceivedEventHandler onDataReceived_;
  Http::DataSentEventHandler onDataSent_;
  Http::ContinueRequestHandler continueRequest_;
  RequestSignedHandler onRequestSigned_;
  RequestRetryHandler onRequestRetry_;
  std::shared_ptr<Http::ServiceSpecificParameters> serviceSpecificParameters_;
};

// A request whose body is a serialised text payload.
class VeltroSerializableWebServiceRequest : public VeltroWebServiceRequest {
 public:
  // A new in-memory stream holding exactly the payload; none when the payload is empty.
  std::shared_ptr<std::iostream> GetBody() const override;
  virtual std::string SerializePayload() const = 0;
};

}  // namespace Zyl
