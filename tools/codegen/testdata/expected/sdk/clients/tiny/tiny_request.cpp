// Generated from tiny.service.json; do not edit.
// Headers of the requests of Tiny.

#include "sdk/clients/tiny/tiny_request.h"

namespace Zyl::Tiny {

Zyl::Http::HeaderValueCollection TinyRequest::GetHeaders() const {
  Zyl::Http::HeaderValueCollection headers = GetRequestSpecificHeaders();
  // emplace never replaces a header the request set itself.
  headers.emplace("content-type", "application/x-qor-json-1.1");
  headers.emplace("x-qor-api-version", "2024-01-01");
  return headers;
}

}  // namespace Zyl::Tiny
