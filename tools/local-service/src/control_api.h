#pragma once
// The control routes under "/__quarlo_local/" through which out-of-process tests script the
// service: faults, the request log, query timing and the benchmark table. They need the header
// "x-quarlo-local-admin" with the control token the service printed at start.
//
//   GET    status        the port and the requests counted per operation
//   GET    requests      the request log;  DELETE requests  empties it
//   POST   wait-requests {"Operation","Count","CeilingMillis"}: answers {"Count"} once the
//                        operation has been received Count times, or at the ceiling
//   GET    faults        the fault rules with their counters;  DELETE faults  removes them
//   POST   faults        adds a rule: {"Operation","Kind","Status","ErrorName","Message","Body",
//                        "ContentType","Headers":{..},"DelayMillis","Bytes","Skip","Times"}
//   POST   timing        {"QueuedMillis","MinRunMillis","MaxRunMillis"}
//   POST   bench-table   {"Rows": n, "Database": "default"}
//   POST   sso/approve   {"UserCode"}: approves the device sign-in that shows the user code
//   POST   idp/saml-response {"Roles": [..], "RoleAttribute"}: {"SAMLResponse"} (Base64)

#include <string>

#include "service_response.h"

namespace quarlo_local {

class LocalService;

ServiceResponse HandleControl(LocalService& service, const std::string& method,
                              const std::string& route, const std::string& body);

}  // namespace quarlo_local
