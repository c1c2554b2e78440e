#pragma once
// The error body of XML services: an "Error" root, or an "Error" under the root or under its
// "Errors", with "Code", "Message" and "RequestId". A body without a code is classified by its
// status alone.

#include "sdk/core/client/zyl_error_marshaller.h"

namespace Zyl::Client {

class XmlErrorMarshaller : public ZYLErrorMarshaller {
 public:
  using ZYLErrorMarshaller::Marshall;
  CoreError Marshall(const Http::HttpResponse& response) const override;
};

}  // namespace Zyl::Client
