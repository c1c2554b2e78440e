/*
 * Checks the search for the first character that XML 1.0 cannot carry, which answers with the name
 * of the element holding it, or with nullopt when the whole document is fine. Malformed UTF-8
 * counts as such a character.
 */
#include "sdk/core/utils/xml/xml_characters.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace Zyl::Utils::Xml {
namespace {

TEST(XmlCharacters, TheElementHoldingTheFirstCharacterXmlCannotCarryIsNamed) {
  struct Case {
    const char* name;
    // A std::string, because the NUL case would be cut short as a C string.
    std::string document;
    std::optional<std::string> element;
  };
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // Among the byte cases, ED A0 80 would be U+D800, C0 AF is a two-byte form of the slash, and F4
  // 90 80 80 would be U+110000, one past the last code point.
  const Case cases[] = {
      {"tab, line ends, DEL, C1, the last BMP and astral characters",
       declaration + "<a>\t\r\n\x7f\xc2\x85\xef\xbf\xbd\xf0\x9f\x98\x80</a>", std::nullopt},
      {"a control character in a text", "<a><Key>x\x01y</Key></a>", "Key"},
      {"NUL", std::string("<a><Key>x") + '\0' + "</Key></a>", "Key"},
      {"vertical tab in an attribute", "<a><Grantee xsi:type=\"x\x0by\"/></a>", "Grantee"},
      {"after a closed sibling", "<a><b>ok</b><c>\x1f</c></a>", "c"},
      {"U+FFFE", "<a>\xef\xbf\xbe</a>", "a"},
      {"U+FFFF", "<a>\xef\xbf\xbf</a>", "a"},
      {"a surrogate", "<a>\xed\xa0\x80</a>", "a"},
      {"an overlong form", "<a>\xc0\xaf</a>", "a"},
      {"a lone continuation byte", "<a>\x80</a>", "a"},
      {"a cut sequence at the end", "<a>\xe2\x82", "a"},
      {"above U+10FFFF", "<a>\xf4\x90\x80\x80</a>", "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ElementHoldingUncarriableCharacter(c.document), c.element) << c.name;
  }
}

}  // namespace
}  // namespace Zyl::Utils::Xml
