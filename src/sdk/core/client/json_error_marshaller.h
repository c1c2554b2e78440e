#pragma once
// The error body of JSON services: "__type" (or the "x-qorx-ErrorType" header, which wins) names
// the error, "Message" or "message" explains it, "x-qorx-RequestId" identifies the call. A body
// that is not JSON gives UNKNOWN, retryable as its status says.

#include "sdk/core/client/zyl_error_marshaller.h"

namespace Zyl::Client {

class JsonErrorMarshaller : public ZYLErrorMarshaller {
 public:
  using ZYLErrorMarshaller::Marshall;
  CoreError Marshall(const Http::HttpResponse& response) const override;
};

}  // namespace Zyl::Client
