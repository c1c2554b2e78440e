/*
 * Prints nodes through the XML library's printer while swapping line ends inside values for
 * character references. The two visits raise a flag around the content of attributes and text, and
 * the output overrides, which the base printer calls for what it emits, look at that flag to
 * choose between escaping and passing through. The flag has to be down again after each visit, or
 * the printer's own layout would be escaped too.
 */
#include "sdk/core/utils/xml/line_end_escaping_printer.h"

namespace Zyl::Utils::Xml {
namespace {

constexpr char kLineFeed[] = "&#xA;";
constexpr char kCarriageReturn[] = "&#xD;";
// Serves both escapes, so they must stay equally long (5 characters each).
constexpr size_t kEscapeLength = sizeof(kLineFeed) - 1;

}  // namespace

bool LineEndEscapingPrinter::VisitEnter(const tinyxml2::XMLElement& element,
                                        const tinyxml2::XMLAttribute* attribute) {
  // As the library's own element visit, with the attribute values written escaped. The
  // compactness question is asked of the parent, as the library does.
  const tinyxml2::XMLElement* parent =
      element.Parent() != nullptr ? element.Parent()->ToElement() : nullptr;
  OpenElement(element.Name(), CompactMode(parent != nullptr ? *parent : element));
  // Raised only after OpenElement, which may write a line feed of its own before the tag; that one
  // must stay literal.
  m_escapeLineEnds = true;
  for (; attribute != nullptr; attribute = attribute->Next()) {
    PushAttribute(attribute->Name(), attribute->Value());
  }
  m_escapeLineEnds = false;
  return true;
}

bool LineEndEscapingPrinter::Visit(const tinyxml2::XMLText& text) {
  // Character references are not expanded inside CDATA, so an escape there would change the text.
  m_escapeLineEnds = !text.CData();
  const bool result = tinyxml2::XMLPrinter::Visit(text);
  m_escapeLineEnds = false;
  return result;
}

void LineEndEscapingPrinter::Write(const char* data, size_t size) {
  if (!m_escapeLineEnds) {
    tinyxml2::XMLPrinter::Write(data, size);
    return;
  }
  // Copies the runs between line ends whole: "a\r\nb" goes out as "a", "&#xD;", "&#xA;", "b", with
  // no empty write between the two escapes.
  size_t start = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != '\n' && data[i] != '\r') continue;
    if (i > start) tinyxml2::XMLPrinter::Write(data + start, i - start);
    tinyxml2::XMLPrinter::Write(data[i] == '\n' ? kLineFeed : kCarriageReturn, kEscapeLength);
    start = i + 1;
  }
  if (size > start) tinyxml2::XMLPrinter::Write(data + start, size - start);
}

void LineEndEscapingPrinter::Putc(char ch) {
  if (m_escapeLineEnds && (ch == '\n' || ch == '\r')) {
    tinyxml2::XMLPrinter::Write(ch == '\n' ? kLineFeed : kCarriageReturn, kEscapeLength);
  } else {
    tinyxml2::XMLPrinter::Putc(ch);
  }
}

std::string LineEndEscapingPrinter::PrintChildren(const tinyxml2::XMLNode& parent) {
  LineEndEscapingPrinter printer;
  for (const tinyxml2::XMLNode* child = parent.FirstChild(); child != nullptr;
       child = child->NextSibling()) {
    child->Accept(&printer);
  }
  // The size counts the terminating NUL.
  return std::string(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1));
}

}  // namespace Zyl::Utils::Xml
