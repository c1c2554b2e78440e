#pragma once
// The roles that a decoded SAML response grants: the values of its role attribute, each a role
// and the SAML provider that may assume it.

#include <string>
#include <unordered_map>
#include <vector>

namespace Zyl::Utils::Xml {
class XmlNode;
}

// The Name of the assertion's role attribute. Never fetched: only compared.
inline constexpr char SAML_ROLE_ATTRIBUTE[] = "https://signin.zylapis.com/SAML/Attributes/Role";

// Role resource name to principal (SAML provider) resource name.
using SamlRoleMap = std::unordered_map<std::string, std::string>;

// Every element named `element` (namespace prefix dropped when `stripPrefix`) whose attribute
// `attribute` equals `value` contributes the text of each child element, in document order.
void FindSamlAttributeValues(const Zyl::Utils::Xml::XmlNode& node, const std::string& element,
                             const std::string& attribute, const std::string& value,
                             bool stripPrefix, std::vector<std::string>& values);
// "role,principal" in either order (the principal holds ":saml-provider/"); any other shape is
// skipped; a role seen again takes the later principal. The first role in assertion order is
// remembered in `firstRole` when given.
SamlRoleMap BuildRoleMap(const std::vector<std::string>& values, std::string* firstRole = nullptr);
// The role map of the decoded response `document` (the values of every Attribute, any prefix,
// named SAML_ROLE_ATTRIBUTE); std::runtime_error with the parser's message when it is no XML.
SamlRoleMap ReadSamlRoles(const std::string& document, std::string* firstRole = nullptr);
