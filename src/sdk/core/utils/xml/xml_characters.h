#pragma once
// The characters an XML 1.0 document can carry, checked on a written document before it is sent:
// a parser refuses the whole document over a single one it cannot read.

#include <optional>
#include <string>
#include <string_view>

namespace Zyl::Utils::Xml {

// The name of the element whose text or tag holds the first character XML 1.0 cannot carry: a
// control character other than tab, line feed and carriage return, U+FFFE, U+FFFF, a surrogate,
// or bytes that are not UTF-8. Nothing when every character can be carried.
std::optional<std::string> ElementHoldingUncarriableCharacter(std::string_view document);

}  // namespace Zyl::Utils::Xml
