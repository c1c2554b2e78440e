/*
 * Owns one heap-allocated library document and passes parsing, lookup and printing on to it.
 * Parsing fills a fresh document, whose error state then answers whether it succeeded; nodes
 * handed out point into that document and do not keep it alive. The pointer may be null, after a
 * move for example, and each method that uses it checks for that. Copying clones the nodes and
 * carries the error number separately.
 */
#include "sdk/core/utils/xml/xml_document.h"

#include <istream>
#include <iterator>
#include <utility>

#include "sdk/core/utils/memory/zyl_memory.h"
#include "sdk/core/utils/xml/line_end_escaping_printer.h"

namespace Zyl::Utils::Xml {
namespace {

constexpr char kXmlDocumentTag[] = "XmlDocument";

tinyxml2::XMLDocument* NewLibraryDocument() {
  return Zyl::New<tinyxml2::XMLDocument>(kXmlDocumentTag, true, tinyxml2::PRESERVE_WHITESPACE);
}

}  // namespace

XmlDocument::XmlDocument() : m_doc(NewLibraryDocument()) {}

// Takes the error through ErrorId, so a copy of a copy still reports the first document's failure
// even though its own library document has no error.
XmlDocument::XmlDocument(const XmlDocument& other) : m_copiedError(other.ErrorId()) {
  if (other.m_doc == nullptr) return;
  m_doc = NewLibraryDocument();
  if (m_doc != nullptr) other.m_doc->DeepCopy(m_doc);
}

// Leaves the source with no document and error 0: it reads as successful but has no root and
// prints as an empty text.
XmlDocument::XmlDocument(XmlDocument&& other) noexcept
    : m_doc(std::exchange(other.m_doc, nullptr)),
      m_copiedError(std::exchange(other.m_copiedError, 0)) {}

XmlDocument& XmlDocument::operator=(const XmlDocument& other) {
  if (this == &other) return *this;
  if (other.m_doc == nullptr) {
    Zyl::Delete(m_doc);
    m_doc = nullptr;
    m_copiedError = 0;
    return *this;
  }
  // An existing library document is reused as the target, which ends the validity of nodes taken
  // from it earlier.
  if (m_doc == nullptr) m_doc = NewLibraryDocument();
  m_copiedError = other.ErrorId();
  if (m_doc != nullptr) other.m_doc->DeepCopy(m_doc);  // clears the target, its error included
  return *this;
}

XmlDocument& XmlDocument::operator=(XmlDocument&& other) noexcept {
  // Swapping hands the old document to the source, which frees it later; moving an object onto
  // itself changes nothing.
  std::swap(m_doc, other.m_doc);
  std::swap(m_copiedError, other.m_copiedError);
  return *this;
}

XmlDocument::~XmlDocument() { Zyl::Delete(m_doc); }

XmlDocument XmlDocument::CreateFromXmlString(const std::string& xmlText) {
  XmlDocument document;
  // An empty text makes the library record XML_ERROR_EMPTY_DOCUMENT; on any error it drops every
  // node it had built.
  if (document.m_doc != nullptr) document.m_doc->Parse(xmlText.data(), xmlText.size());
  return document;
}

XmlDocument XmlDocument::CreateFromXmlStream(std::istream& xmlStream) {
  const std::string text{std::istreambuf_iterator<char>(xmlStream),
                         std::istreambuf_iterator<char>()};
  return CreateFromXmlString(text);
}

int XmlDocument::ErrorId() const {
  // The library document's own error comes first; the copied number counts only where that
  // document reports none.
  if (m_doc != nullptr && m_doc->Error()) return m_doc->ErrorID();
  return m_copiedError;
}

std::string XmlDocument::GetErrorMessage() const {
  const int error = ErrorId();
  if (error == 0) return {};
  return tinyxml2::XMLDocument::ErrorIDToName(static_cast<tinyxml2::XMLError>(error));
}

XmlNode XmlDocument::GetRootElement() const {
  return XmlNode(m_doc != nullptr ? m_doc->FirstChildElement() : nullptr, this);
}

std::string XmlDocument::ConvertToString() const {
  return m_doc != nullptr ? LineEndEscapingPrinter::PrintChildren(*m_doc) : "";
}

}  // namespace Zyl::Utils::Xml
