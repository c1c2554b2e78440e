// Generated from tinyxml.service.json; do not edit.
// Headers, query and endpoint parameters of GetFileRequest.

#include "sdk/clients/tiny-xml/model/get_file_request.h"

#include "sdk/clients/tiny-xml/model/rest_members.h"

namespace Zyl::TinyXml::Model {

Zyl::Http::HeaderValueCollection GetFileRequest::GetRequestSpecificHeaders() const {
  Zyl::Http::HeaderValueCollection headers;
  if (m_sinceHasBeenSet) headers.emplace("if-modified-since", RestMembers::Rfc822Value(m_since));
  if (m_untilHasBeenSet) headers.emplace("x-until", RestMembers::Iso8601Value(m_until));
  if (m_modeHasBeenSet) headers.emplace("x-mode", ModeMapper::GetNameForMode(m_mode));
  if (m_metaHasBeenSet) RestMembers::WriteHeaderMap(headers, "x-meta-", m_meta);
  return headers;
}

void GetFileRequest::AddQueryStringParameters(Zyl::Http::URI& uri) const {
  if (m_partHasBeenSet) uri.AddQueryStringParameter("partNumber", RestMembers::TextValue(m_part));
  if (m_versionHasBeenSet) uri.AddQueryStringParameter("versionId", RestMembers::TextValue(m_version));
  RestMembers::AddQueryMap(uri, "x-", m_custom);
}

Zyl::Endpoint::EndpointParameters GetFileRequest::GetEndpointContextParams() const {
  Zyl::Endpoint::EndpointParameters parameters;
  if (m_bucketHasBeenSet) parameters.emplace_back("Bucket", m_bucket);
  if (m_keyHasBeenSet) parameters.emplace_back("Key", m_key);
  return parameters;
}

bool GetFileRequest::ShouldValidateResponseChecksum() const {
  return m_mode == Mode::ON;
}

std::vector<std::string> GetFileRequest::GetResponseChecksumAlgorithmNames() const {
  return {"CRC32", "SHA256"};
}

}  // namespace Zyl::TinyXml::Model
