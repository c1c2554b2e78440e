#include "sdk/core/utils/xml/xml_characters.h"

#include <cstdint>

namespace Zyl::Utils::Xml {
namespace {

bool XmlCharactersIsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the character that starts at `at` when XML can carry it, else 0.
size_t XmlCharactersCarriedLength(std::string_view text, size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return byte >= 0x20 || byte == '\t' || byte == '\n' || byte == '\r' ? 1 : 0;
  size_t length = 0;
  uint32_t code = 0;
  uint32_t lowest = 0;
  if ((byte & 0xE0) == 0xC0) {
    length = 2;
    code = byte & 0x1F;
    lowest = 0x80;
  } else if ((byte & 0xF0) == 0xE0) {
    length = 3;
    code = byte & 0x0F;
    lowest = 0x800;
  } else if ((byte & 0xF8) == 0xF0) {
    length = 4;
    code = byte & 0x07;
    lowest = 0x10000;
  } else {
    return 0;  // a continuation byte without its lead, or no UTF-8 lead at all
  }
  if (text.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if (!XmlCharactersIsContinuation(next)) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  const bool carried = code >= lowest && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF) &&
                       code != 0xFFFE && code != 0xFFFF;
  return carried ? length : 0;
}

// The name in the tag that opens before `at`: the element the character belongs to.
std::string XmlCharactersElementBefore(std::string_view document, size_t at) {
  const size_t open = document.rfind('<', at);
  if (open == std::string_view::npos) return {};
  size_t start = open + 1;
  if (start < document.size() && document[start] == '/') ++start;
  size_t end = start;
  while (end < at && document[end] != ' ' && document[end] != '>' && document[end] != '/' &&
         document[end] != '\t' && document[end] != '\n' && document[end] != '\r') {
    ++end;
  }
  return std::string(document.substr(start, end - start));
}

}  // namespace

std::optional<std::string> ElementHoldingUncarriableCharacter(std::string_view document) {
  for (size_t at = 0; at < document.size();) {
    const size_t length = XmlCharactersCarriedLength(document, at);
    if (length == 0) return XmlCharactersElementBefore(document, at);
    at += length;
  }
  return std::nullopt;
}

}  // namespace Zyl::Utils::Xml
