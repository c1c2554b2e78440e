#pragma once
// The response the transport fills: lower-cased header names and the body in the stream that
// the originating request's factory made.

#include "sdk/core/http/http_response.h"
#include "sdk/core/utils/stream/response_stream.h"

namespace Zyl::Http::Standard {

class StandardHttpResponse : public HttpResponse {
 public:
  // The body stream comes from the request's factory, or is an in-memory one when the request
  // has none.
  explicit StandardHttpResponse(const std::shared_ptr<const HttpRequest>& originatingRequest);

  HeaderValueCollection GetHeaders() const override { return headerMap_; }
  bool HasHeader(const char* headerName) const override;
  const std::string& GetHeader(const std::string& headerName) const override;
  std::iostream& GetResponseBody() const override { return bodyStream_.GetUnderlyingStream(); }
  Utils::Stream::ResponseStream& GetResponseStream() override { return bodyStream_; }
  void AddHeader(const std::string& headerName, std::string&& headerValue) override;
  void AddHeader(const std::string& headerName, const std::string& headerValue) override;

 private:
  HeaderValueCollection headerMap_;
  Utils::Stream::ResponseStream bodyStream_;
};

}  // namespace Zyl::Http::Standard
