#pragma once
// Generated from tinyquery.service.json; do not edit.
// The request of Probe.

#include <string>

#include "sdk/clients/tinyquery/tiny_query_request.h"

namespace Zyl::TinyQuery::Model {

class ProbeRequest : public TinyQueryRequest {
 public:
  ProbeRequest() = default;

  const char* GetServiceRequestName() const override { return "Probe"; }
  // "Action=Probe&", the set members in declaration order, then "Version=2024-02-02".
  std::string SerializePayload() const override;

 private:
};

}  // namespace Zyl::TinyQuery::Model
