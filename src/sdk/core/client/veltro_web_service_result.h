#pragma once
// The raw answer of a service call as the protocol clients hand it to the generated operations:
// the payload (JSON value, XML document, response stream), the response headers with lower-case
// names and the HTTP status, and for an unparsed body the endpoint it came from. Results move:
// payload, headers and endpoint are taken over, the code copied.

#include <string>
#include <utility>

#include "sdk/core/http/http_response_code.h"
#include "sdk/core/http/http_types.h"

namespace Zyl {

template <typename PayloadType>
class VeltroWebServiceResult {
 public:
  VeltroWebServiceResult() = default;
  VeltroWebServiceResult(PayloadType&& payload, const Http::HeaderValueCollection& headers,
                         Http::HttpResponseCode responseCode = Http::HttpResponseCode::OK)
      : payload_(std::move(payload)), headers_(headers), responseCode_(responseCode) {}
  VeltroWebServiceResult(PayloadType&& payload, Http::HeaderValueCollection&& headers,
                         Http::HttpResponseCode responseCode = Http::HttpResponseCode::OK)
      : payload_(std::move(payload)), headers_(std::move(headers)), responseCode_(responseCode) {}
  VeltroWebServiceResult(VeltroWebServiceResult&& other) noexcept
      : payload_(std::move(other.payload_)),
        headers_(std::move(other.headers_)),
        responseCode_(other.responseCode_),
        endpoint_(std::move(other.endpoint_)) {
    other.headers_.clear();
    other.endpoint_.clear();
  }
  VeltroWebServiceResult& operator=(VeltroWebServiceResult&& other) noexcept {
    if (this != &other) {
      payload_ = std::move(other.payload_);
      headers_ = std::move(other.headers_);
      other.headers_.clear();
      responseCode_ = other.responseCode_;
      endpoint_ = std::move(other.endpoint_);
      other.endpoint_.clear();
    }
    return *this;
  }
  VeltroWebServiceResult(const VeltroWebServiceResult&) = default;
  VeltroWebServiceResult& operator=(const VeltroWebServiceResult&) = default;

  const PayloadType& GetPayload() const { return payload_; }
  PayloadType& GetPayload() { return payload_; }
  // Hands the payload over; the result keeps an empty one.
  PayloadType&& TakeOwnershipOfPayload() { return std::move(payload_); }
  const Http::HeaderValueCollection& GetHeaderValueCollection() const { return headers_; }
  Http::HttpResponseCode GetResponseCode() const { return responseCode_; }
  // Scheme, host and port of the request answered; empty where the protocol client does not say.
  const std::string& GetEndpoint() const { return endpoint_; }
  void SetEndpoint(std::string endpoint) { endpoint_ = std::move(endpoint); }

 private:
  PayloadType payload_{};
  Http::HeaderValueCollection headers_;
  Http::HttpResponseCode responseCode_ = Http::HttpResponseCode::REQUEST_NOT_MADE;
  std::string endpoint_;
};

}  // namespace Zyl
