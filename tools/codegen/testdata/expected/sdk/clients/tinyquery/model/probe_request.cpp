// Generated from tinyquery.service.json; do not edit.
// Form body of ProbeRequest.

#include "sdk/clients/tinyquery/model/probe_request.h"

#include "sdk/clients/tinyquery/model/query_members.h"

namespace Zyl::TinyQuery::Model {

std::string ProbeRequest::SerializePayload() const {
  std::string body = "Action=Probe&";
  body += "Version=2024-02-02";
  return body;
}

}  // namespace Zyl::TinyQuery::Model
