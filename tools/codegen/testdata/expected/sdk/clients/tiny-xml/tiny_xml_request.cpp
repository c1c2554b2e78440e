// Generated from tinyxml.service.json; do not edit.
// Headers of the requests of TinyXml.

#include "sdk/clients/tiny-xml/tiny_xml_request.h"

namespace Zyl::TinyXml {

Zyl::Http::HeaderValueCollection TinyXmlRequest::GetHeaders() const {
  Zyl::Http::HeaderValueCollection headers = GetRequestSpecificHeaders();
  // emplace never replaces a header the request set itself.
  headers.emplace("content-type", "application/xml");
  headers.emplace("x-qor-api-version", "2006-03-01");
  return headers;
}

}  // namespace Zyl::TinyXml
