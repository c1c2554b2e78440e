#include "sdk/core/veltro_streaming_web_service_request.h"

namespace Zyl {

Http::HeaderValueCollection VeltroStreamingWebServiceRequest::GetHeaders() const {
  Http::HeaderValueCollection headers = GetRequestSpecificHeaders();
  headers.emplace("content-type", contentType_);
  return headers;
}

}  // namespace Zyl
