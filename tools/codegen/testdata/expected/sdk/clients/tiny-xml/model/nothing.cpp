// Generated from tinyxml.service.json; do not edit.
// Reader and writer of Nothing.

#include "sdk/clients/tiny-xml/model/nothing.h"

#include "sdk/clients/tiny-xml/model/xml_members.h"

namespace Zyl::TinyXml::Model {

Nothing::Nothing(const Zyl::Utils::Xml::XmlNode& xmlNode) { *this = xmlNode; }

Nothing& Nothing::operator=(const Zyl::Utils::Xml::XmlNode& /* xmlNode */) {
  return *this;
}

void Nothing::WriteXmlElement(std::string& out, const char* name) const {
  out += '<';
  out += name;
  out += '>';
  XmlMembers::CloseXmlElement(out, name);
}

}  // namespace Zyl::TinyXml::Model
