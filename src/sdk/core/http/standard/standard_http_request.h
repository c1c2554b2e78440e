#pragma once
// The request every SDK call sends: lower-cased header names, trimmed values, a shared body and
// the factory of the response body's stream. Header values (a session token among them) are
// wiped before their memory goes back.

#include "sdk/core/http/http_request.h"

namespace Zyl::Http::Standard {

class StandardHttpRequest : public HttpRequest {
 public:
  // Sets "host" to the authority, with ":port" unless the port is the scheme's default.
  StandardHttpRequest(const URI& uri, HttpMethod method);
  StandardHttpRequest(const StandardHttpRequest&) = default;
  StandardHttpRequest& operator=(const StandardHttpRequest&) = delete;
  ~StandardHttpRequest() override;

  HeaderValueCollection GetHeaders() const override { return headerMap_; }
  const std::string& GetHeaderValue(const char* headerName) const override;
  // A name or value holding a line break or NUL byte even after trimming is refused (logged by
  // name only), so no header text can start a header line of its own.
  void SetHeaderValue(const std::string& headerName, const std::string& headerValue) override;
  void SetHeaderValue(const char* headerName, const std::string& headerValue) override;
  void DeleteHeader(const char* headerName) override;
  void AddContentBody(const std::shared_ptr<std::iostream>& body) override { bodyStream_ = body; }
  const std::shared_ptr<std::iostream>& GetContentBody() const override { return bodyStream_; }
  bool HasHeader(const char* headerName) const override;
  int64_t GetSize() const override;
  const IOStreamFactory& GetResponseStreamFactory() const override {
    return responseStreamFactory_;
  }
  void SetResponseStreamFactory(const IOStreamFactory& factory) override {
    responseStreamFactory_ = factory;
  }

 private:
  HeaderValueCollection headerMap_;
  std::shared_ptr<std::iostream> bodyStream_;
  IOStreamFactory responseStreamFactory_;
};

}  // namespace Zyl::Http::Standard
