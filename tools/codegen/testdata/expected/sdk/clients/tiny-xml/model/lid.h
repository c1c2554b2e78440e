#pragma once
// Generated from tinyxml.service.json; do not edit.
// The shape Lid, read from its own element and written as one.

#include <cstdint>
#include <string>
#include <utility>

#include "sdk/clients/tiny-xml/model/shade.h"
#include "sdk/core/utils/xml/xml_node.h"

namespace Zyl::TinyXml::Model {

class Lid {
 public:
  Lid() = default;
  explicit Lid(const Zyl::Utils::Xml::XmlNode& xmlNode);
  // Takes the members whose children (or attributes) the element has; the others keep theirs.
  Lid& operator=(const Zyl::Utils::Xml::XmlNode& xmlNode);
  // Appends the element of that name, with the members that were set.
  void WriteXmlElement(std::string& out, const char* name) const;

  Shade GetKind() const { return m_kind; }
  bool KindHasBeenSet() const { return m_kindHasBeenSet; }
  void SetKind(Shade value) {
    m_kind = value;
    m_kindHasBeenSet = true;
  }

  const std::string& GetNote() const { return m_note; }
  bool NoteHasBeenSet() const { return m_noteHasBeenSet; }
  void SetNote(const std::string& value) {
    m_note = value;
    m_noteHasBeenSet = true;
  }
  void SetNote(std::string&& value) {
    m_note = std::move(value);
    m_noteHasBeenSet = true;
  }

 private:
  Shade m_kind{};
  bool m_kindHasBeenSet = false;
  std::string m_note{};
  bool m_noteHasBeenSet = false;
};

}  // namespace Zyl::TinyXml::Model
