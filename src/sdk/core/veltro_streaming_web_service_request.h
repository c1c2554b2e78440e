#pragma once
// A service request whose body is a stream the caller supplies (object-storage uploads).

#include <iostream>
#include <memory>
#include <string>

#include "sdk/core/veltro_web_service_request.h"

namespace Zyl {

class VeltroStreamingWebServiceRequest : public VeltroWebServiceRequest {
 public:
  std::shared_ptr<std::iostream> GetBody() const override { return body_; }
  void SetBody(const std::shared_ptr<std::iostream>& body) { body_ = body; }
  const std::string& GetContentType() const { return contentType_; }
  void SetContentType(const std::string& contentType) { contentType_ = contentType; }

  // The request-specific headers, with "content-type" added when a type is set and they set none
  // themselves.
  Http::HeaderValueCollection GetHeaders() const override;
  // Lets the send pipeline consider chunked transfer encoding for the body.
  bool IsStreaming() const override { return true; }
  // A body sent whole is read for its length and checksum before it is sent, and again for each
  // retry: it must be able to seek back. No body counts as one.
  bool BodyCanBeReadTwice() const;

 protected:
  virtual Http::HeaderValueCollection GetRequestSpecificHeaders() const { return {}; }

 private:
  std::shared_ptr<std::iostream> body_;
  std::string contentType_;
};

}  // namespace Zyl
