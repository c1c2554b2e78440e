// Generated from tinyrest.service.json; do not edit.
// Headers of the requests of TinyRest.

#include "sdk/clients/tinyrest/tiny_rest_request.h"

namespace Zyl::TinyRest {

Zyl::Http::HeaderValueCollection TinyRestRequest::GetHeaders() const {
  Zyl::Http::HeaderValueCollection headers = GetRequestSpecificHeaders();
  // emplace never replaces a header the request set itself.
  headers.emplace("content-type", "application/json");
  headers.emplace("x-qor-api-version", "2024-02-02");
  return headers;
}

}  // namespace Zyl::TinyRest
