#include "sdk/core/veltro_streaming_web_service_request.h"

namespace Zyl {

Http::HeaderValueCollection VeltroStreamingWebServiceRequest::GetHeaders() const {
  Http::HeaderValueCollection headers = GetRequestSpecificHeaders();
  // No value, no header: an empty one would be signed and sent as if it were a type.
  if (!contentType_.empty()) headers.emplace("content-type", contentType_);
  return headers;
}

bool VeltroStreamingWebServiceRequest::BodyCanBeReadTwice() const {
  if (!body_) return true;
  body_->clear();
  const std::streampos start = body_->tellg();
  if (start == std::streampos(-1)) return false;
  body_->seekg(0, std::ios_base::end);
  const bool seekable = !body_->fail();
  body_->clear();
  body_->seekg(start);
  return seekable && !body_->fail();
}

}  // namespace Zyl
