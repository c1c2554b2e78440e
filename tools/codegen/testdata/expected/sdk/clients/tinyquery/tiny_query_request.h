#pragma once
// Generated from tinyquery.service.json; do not edit.
// The base of every request of TinyQuery: the headers of its protocol.

#include "sdk/core/http/uri.h"
#include "sdk/core/veltro_web_service_request.h"

namespace Zyl::TinyQuery {

class TinyQueryRequest : public Zyl::VeltroSerializableWebServiceRequest {
 public:
  // The request's own headers, then "content-type" and "x-qor-api-version" unless already there.
  Zyl::Http::HeaderValueCollection GetHeaders() const override;
  // The form body as the URI's query string, for a presigned URL. A body holding a secret (an
  // assertion, a token) would end up in the logs of every proxy and server on the way, so such a
  // request empties the URI instead and no URL can be presigned from it.
  void DumpBodyToUrl(Zyl::Http::URI& uri) const override;
  virtual bool BodyCarriesSecret() const { return false; }

 protected:
  virtual Zyl::Http::HeaderValueCollection GetRequestSpecificHeaders() const { return {}; }
};

}  // namespace Zyl::TinyQuery
