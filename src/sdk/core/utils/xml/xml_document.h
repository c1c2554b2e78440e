#pragma once
// An owning XML document over the XML library: parsed from text or a stream with entity
// processing on and white space kept, walked through XmlNode, printed back with line feeds and
// carriage returns as "&#xA;" and "&#xD;". Parse errors are recorded, never thrown.

#include <iosfwd>
#include <string>

#include "sdk/core/utils/xml/xml_node.h"

namespace tinyxml2 {
class XMLDocument;
}

namespace Zyl::Utils::Xml {

class XmlDocument {
 public:
  XmlDocument();
  XmlDocument(const XmlDocument& other);
  XmlDocument(XmlDocument&& other) noexcept;
  XmlDocument& operator=(const XmlDocument& other);
  XmlDocument& operator=(XmlDocument&& other) noexcept;
  ~XmlDocument();

  static XmlDocument CreateFromXmlString(const std::string& xmlText);
  // The stream from its current position to its end.
  static XmlDocument CreateFromXmlStream(std::istream& xmlStream);

  bool WasParseSuccessful() const { return ErrorId() == 0; }
  // The library's error name ("XML_ERROR_EMPTY_DOCUMENT"), or an empty text.
  std::string GetErrorMessage() const;
  // The first top-level element, or the null node.
  XmlNode GetRootElement() const;
  std::string ConvertToString() const;

 private:
  int ErrorId() const;

  tinyxml2::XMLDocument* m_doc = nullptr;
  // The error of a failed document this one was copied from; the library's copy takes nodes only.
  int m_copiedError = 0;
};

}  // namespace Zyl::Utils::Xml
