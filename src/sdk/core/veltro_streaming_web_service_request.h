#pragma once
// A service request whose body is a stream the caller supplies (object-storage uploads).

#include <iostream>
#include <map>
#include <memory>
#include <string>

namespace Zyl {

using HeaderValueCollection = std::map<std::string, std::string>;

class VeltroStreamingWebServiceRequest {
 public:
  virtual ~VeltroStreamingWebServiceRequest() = default;

  std::shared_ptr<std::iostream> GetBody() const { return body_; }
  void SetBody(const std::shared_ptr<std::iostream>& body) { body_ = body; }
  const std::string& GetContentType() const { return contentType_; }
  void SetContentType(const std::string& contentType) { contentType_ = contentType; }

  // The request-specific headers, with "content-type" added unless they set one themselves.
  HeaderValueCollection GetHeaders() const;
  // Lets the send pipeline consider chunked transfer encoding for the body.
  bool IsStreaming() const { return true; }

 protected:
  virtual HeaderValueCollection GetRequestSpecificHeaders() const { return {}; }

 private:
  std::shared_ptr<std::iostream> body_;
  std::string contentType_;
};

}  // namespace Zyl
