#pragma once
// Generated from tiny.service.json; do not edit.
// The request of Ping.

#include <string>

#include "sdk/clients/tiny/tiny_request.h"

namespace Zyl::Tiny::Model {

class PingRequest : public TinyRequest {
 public:
  PingRequest() = default;

  const char* GetServiceRequestName() const override { return "Ping"; }
  // The members that were set, in declaration order; "{\n}\n" when none is.
  std::string SerializePayload() const override;

 protected:
  Zyl::Http::HeaderValueCollection GetRequestSpecificHeaders() const override;

 private:
};

}  // namespace Zyl::Tiny::Model
