#pragma once
// Generated from tinyrest.service.json; do not edit.
// The base of every request of TinyRest: the headers of its protocol.

#include "sdk/core/veltro_web_service_request.h"

namespace Zyl::TinyRest {

class TinyRestRequest : public Zyl::VeltroSerializableWebServiceRequest {
 public:
  // The request's own headers, then "content-type" and "x-qor-api-version" unless already there.
  Zyl::Http::HeaderValueCollection GetHeaders() const override;

 protected:
  virtual Zyl::Http::HeaderValueCollection GetRequestSpecificHeaders() const { return {}; }
};

}  // namespace Zyl::TinyRest
