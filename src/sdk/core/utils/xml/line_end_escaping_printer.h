#pragma once
// The XML library's indented printer with one change: line feeds and carriage returns in text and
// attribute values are written as "&#xA;" and "&#xD;", so they survive a reader that normalises
// line ends. CDATA sections stay literal. Included by the XML sources only.

#include <tinyxml2.h>

#include <cstddef>
#include <string>

namespace Zyl::Utils::Xml {

class LineEndEscapingPrinter : public tinyxml2::XMLPrinter {
 public:
  LineEndEscapingPrinter() : tinyxml2::XMLPrinter(nullptr, false, 0) {}

  bool VisitEnter(const tinyxml2::XMLElement& element,
                  const tinyxml2::XMLAttribute* attribute) override;
  bool Visit(const tinyxml2::XMLText& text) override;
  using tinyxml2::XMLPrinter::Visit;
  using tinyxml2::XMLPrinter::VisitEnter;

  // Every child of the node, in order.
  static std::string PrintChildren(const tinyxml2::XMLNode& parent);

 protected:
  using tinyxml2::XMLPrinter::Write;
  void Write(const char* data, size_t size) override;
  void Putc(char ch) override;

 private:
  bool m_escapeLineEnds = false;
};

}  // namespace Zyl::Utils::Xml
