#include "sdk/core/veltro_streaming_web_service_request.h"

namespace Zyl {

HeaderValueCollection VeltroStreamingWebServiceRequest::GetHeaders() const {
  HeaderValueCollection headers = GetRequestSpecificHeaders();
  headers.emplace("content-type", contentType_);
  return headers;
}

}  // namespace Zyl
