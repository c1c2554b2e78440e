#pragma once
// Reading XML request bodies with expat, a strict XML 1.0 parser that shares nothing with the
// clients' own XML code: a document that is not well-formed is refused whole, as the platform's
// object storage does.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarlo_local {

// An element's text under its path ("Tagging/TagSet/Tag/Key"), or an attribute's value under the
// element's path and "@name" ("AccessControlPolicy/.../Grantee@xsi:type"), as the parser delivers
// them: character references resolved, line ends and attribute white space normalised.
struct XmlItem {
  std::string path;
  std::string value;
  bool operator==(const XmlItem& other) const { return path == other.path && value == other.value; }
};

// In document order: an element's attributes at its start, its text at its end. Nothing when the
// text is not a well-formed document.
std::optional<std::vector<XmlItem>> ReadXmlItems(std::string_view text);

}  // namespace quarlo_local
