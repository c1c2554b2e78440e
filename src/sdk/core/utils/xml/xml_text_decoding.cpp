/*
 * Scans for ampersands, copies the stretches between them unchanged and replaces each known escape
 * by its character.
 */
#include "sdk/core/utils/xml/xml_text_decoding.h"

#include <string_view>

namespace Zyl::Utils::Xml {
namespace {

struct Escape {
  std::string_view text;
  char character;
};

constexpr Escape kEscapes[] = {{"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'},  {"&gt;", '>'},
                               {"&amp;", '&'},  {"&#xA;", '\n'},  {"&#xD;", '\r'}};

}  // namespace

std::string DecodeEscapedXmlText(const std::string& textToDecode) {
  const std::string_view text(textToDecode);
  std::string decoded;
  // Every replacement is shorter than its escape, so the result never outgrows this.
  decoded.reserve(text.size());
  size_t position = 0;
  while (position < text.size()) {
    const size_t ampersand = text.find('&', position);
    if (ampersand == std::string_view::npos) {
      decoded.append(text.substr(position));
      break;
    }
    decoded.append(text.substr(position, ampersand - position));
    position = ampersand + 1;
    // Stands when no escape matches: in "b & c" the ampersand is kept and the scan goes on one
    // character later. A cut escape such as "&am" at the end is kept the same way, since compare
    // clips to the text.
    char replacement = '&';
    for (const Escape& escape : kEscapes) {
      if (text.compare(ampersand, escape.text.size(), escape.text) == 0) {
        replacement = escape.character;
        position = ampersand + escape.text.size();
        break;
      }
    }
    decoded.push_back(replacement);
  }
  return decoded;
}

}  // namespace Zyl::Utils::Xml
