#pragma once
// A handle on one element of an XmlDocument: two pointers, copied freely, valid while the document
// lives. The null node answers every read with an empty result.

#include <string>

namespace tinyxml2 {
class XMLElement;
}

namespace Zyl::Utils::Xml {

class XmlDocument;

class XmlNode {
 public:
  XmlNode(const XmlNode& other) = default;
  XmlNode& operator=(const XmlNode& other) = default;

  bool IsNull() const { return m_node == nullptr; }

  // The first child element, of any name or of that name (byte for byte); text and comments are
  // skipped. The null node when none matches.
  XmlNode FirstChild(const char* name = nullptr) const;
  XmlNode FirstChild(const std::string& name) const { return FirstChild(name.c_str()); }
  // The same search over the following siblings.
  XmlNode NextNode(const char* name = nullptr) const;
  XmlNode NextNode(const std::string& name) const { return NextNode(name.c_str()); }

  std::string GetName() const;
  // The content as printed, so text comes escaped ("&amp;", "&#xA;"); readers undo that with
  // DecodeEscapedXmlText.
  std::string GetText() const;
  // An empty text when the element has no such attribute.
  std::string GetAttributeValue(const std::string& name) const;
  // At least one child node of any kind, text included.
  bool HasChildren() const;

 private:
  friend class XmlDocument;
  XmlNode(tinyxml2::XMLElement* node, const XmlDocument* document)
      : m_node(node), m_doc(document) {}

  tinyxml2::XMLElement* m_node;
  const XmlDocument* m_doc;
};

}  // namespace Zyl::Utils::Xml
