#pragma once
// The answer to one HTTP request: status, headers, body, and the transport failure when the
// exchange broke before a status arrived.

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include "sdk/core/http/http_request.h"
#include "sdk/core/http/http_response_code.h"
#include "sdk/core/http/http_types.h"

namespace Zyl::Utils::Stream {
class ResponseStream;
}

namespace Zyl::Client {
// The client layer's error kinds; only stored and handed back here.
enum class CoreErrors : int32_t;
}  // namespace Zyl::Client

namespace Zyl::Http {

class HttpResponse {
 public:
  explicit HttpResponse(const std::shared_ptr<const HttpRequest>& originatingRequest)
      : originatingRequest_(originatingRequest) {}
  virtual ~HttpResponse() = default;

  virtual const std::shared_ptr<const HttpRequest>& GetOriginatingRequest() const {
    return originatingRequest_;
  }
  virtual void SetOriginatingRequest(const std::shared_ptr<const HttpRequest>& request) {
    originatingRequest_ = request;
  }
  virtual HeaderValueCollection GetHeaders() const = 0;
  virtual bool HasHeader(const char* headerName) const = 0;
  // A missing name logs an error and gives an empty text.
  virtual const std::string& GetHeader(const std::string& headerName) const = 0;
  virtual HttpResponseCode GetResponseCode() const { return responseCode_; }
  virtual void SetResponseCode(HttpResponseCode code) { responseCode_ = code; }
  virtual const std::string& GetContentType() const { return GetHeader("content-type"); }
  virtual std::iostream& GetResponseBody() const = 0;
  // For the caller that moves the body out of the response.
  virtual Utils::Stream::ResponseStream& GetResponseStream() = 0;
  // A header that arrives again keeps its first value.
  virtual void AddHeader(const std::string& headerName, std::string&& headerValue) {
    AddHeader(headerName, static_cast<const std::string&>(headerValue));
  }
  // Replaces an earlier value: the last one stays.
  virtual void AddHeader(const std::string& headerName, const std::string& headerValue) = 0;
  virtual void SetContentType(const std::string& contentType) {
    AddHeader("content-type", contentType);
  }

  void SetClientErrorType(Client::CoreErrors errorType) {
    hasClientError_ = true;
    clientErrorType_ = errorType;
  }
  void SetClientErrorMessage(const std::string& message) { clientErrorMessage_ = message; }
  bool HasClientError() const { return hasClientError_; }
  Client::CoreErrors GetClientErrorType() const { return clientErrorType_; }
  const std::string& GetClientErrorMessage() const { return clientErrorMessage_; }

 private:
  std::shared_ptr<const HttpRequest> originatingRequest_;
  HttpResponseCode responseCode_ = HttpResponseCode::REQUEST_NOT_MADE;
  bool hasClientError_ = false;
  Client::CoreErrors clientErrorType_ = static_cast<Client::CoreErrors>(-1);
  std::string clientErrorMessage_;
};

}  // namespace Zyl::Http
