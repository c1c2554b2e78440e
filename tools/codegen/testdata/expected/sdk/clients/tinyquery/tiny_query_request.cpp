// Generated from tinyquery.service.json; do not edit.
// Headers of the requests of TinyQuery.

#include "sdk/clients/tinyquery/tiny_query_request.h"

#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::TinyQuery {

Zyl::Http::HeaderValueCollection TinyQueryRequest::GetHeaders() const {
  Zyl::Http::HeaderValueCollection headers = GetRequestSpecificHeaders();
  // emplace never replaces a header the request set itself.
  headers.emplace("content-type", "application/x-www-form-urlencoded");
  headers.emplace("x-qor-api-version", "2024-02-02");
  return headers;
}

void TinyQueryRequest::DumpBodyToUrl(Zyl::Http::URI& uri) const {
  if (BodyCarriesSecret()) {
    ZYL_LOGSTREAM(Error, "tinyquery",
                  "Refusing to presign " << GetServiceRequestName() << ": its body carries a secret");
    uri = Zyl::Http::URI();
    return;
  }
  uri.SetQueryString(SerializePayload());
}

}  // namespace Zyl::TinyQuery
