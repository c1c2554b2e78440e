// A copy or a multipart completion can fail after its 200 status went out: the service then
// sends an error document as the body. Only a root element named exactly "Error" counts; the body is read again
// from where it stood by whatever comes next.

#include "sdk/clients/brelk/model/complete_multipart_upload_request.h"
#include "sdk/clients/brelk/model/copy_object_request.h"
#include "sdk/clients/brelk/model/upload_part_copy_request.h"

#include "sdk/core/utils/xml/xml_document.h"

namespace Zyl::Brelk::Model {

namespace {

bool BrelkBodyIsErrorDocument(std::iostream& body) {
  const std::streampos start = body.tellg();
  const Zyl::Utils::Xml::XmlDocument document = Zyl::Utils::Xml::XmlDocument::CreateFromXmlStream(body);
  bool embedded = false;
  if (document.WasParseSuccessful()) {
    const Zyl::Utils::Xml::XmlNode root = document.GetRootElement();
    embedded = !root.IsNull() && root.GetName() == "Error";
  }
  body.clear();
  if (start != std::streampos(-1)) body.seekg(start);
  return embedded;
}

}  // namespace

bool CompleteMultipartUploadRequest::HasEmbeddedError(
    std::iostream& body, const Zyl::Http::HeaderValueCollection& /*headers*/) const {
  return BrelkBodyIsErrorDocument(body);
}

bool CopyObjectRequest::HasEmbeddedError(std::iostream& body,
                                         const Zyl::Http::HeaderValueCollection& /*headers*/) const {
  return BrelkBodyIsErrorDocument(body);
}

bool UploadPartCopyRequest::HasEmbeddedError(std::iostream& body,
                                             const Zyl::Http::HeaderValueCollection& /*headers*/) const {
  return BrelkBodyIsErrorDocument(body);
}

}  // namespace Zyl::Brelk::Model
