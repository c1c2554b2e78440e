/*
 * Reads the role and principal pairs out of a decoded SAML response. ReadSamlRoles parses the XML,
 * FindSamlAttributeValues collects the texts of the role attribute, and BuildRoleMap sorts each
 * text into role and principal.
 */
#include "driver/auth/saml_roles.h"

#include <stdexcept>

#include "sdk/core/utils/endpoint_text.h"
#include "sdk/core/utils/string_utils.h"
#include "sdk/core/utils/xml/xml_document.h"
#include "sdk/core/utils/xml/xml_node.h"

namespace {

constexpr char kSamlPrincipalMarker[] = ":saml-provider/";

}  // namespace

void FindSamlAttributeValues(const Zyl::Utils::Xml::XmlNode& node, const std::string& element,
                             const std::string& attribute, const std::string& value,
                             bool stripPrefix, std::vector<std::string>& values) {
  // Iterative over siblings, recursive over depth only: a long list of attributes never deepens
  // the stack.
  for (Zyl::Utils::Xml::XmlNode current = node; !current.IsNull(); current = current.NextNode()) {
    std::string name = current.GetName();
    if (stripPrefix) {
      // Identity providers choose their own namespace prefixes: "saml2:Attribute" and "Attribute"
      // both compare as "Attribute".
      const size_t colon = name.find(':');
      if (colon != std::string::npos) name.erase(0, colon + 1);
    }
    const bool matches = name == element && current.GetAttributeValue(attribute) == value;
    if (current.HasChildren()) {
      if (matches) {
        for (Zyl::Utils::Xml::XmlNode child = current.FirstChild(); !child.IsNull();
             child = child.NextNode()) {
          values.push_back(child.GetText());
        }
      }
      // Descends into matching elements as well. The callee walks the siblings of the node it is
      // given, so passing the first child covers the whole level.
      FindSamlAttributeValues(current.FirstChild(), element, attribute, value, stripPrefix, values);
    }
  }
}

SamlRoleMap BuildRoleMap(const std::vector<std::string>& values, std::string* firstRole) {
  SamlRoleMap roles;
  for (const std::string& value : values) {
    const std::vector<std::string> parts = Zyl::Utils::StringUtils::Split(value, ',');
    if (parts.size() != 2) continue;
    // The marker decides the order: "x:saml-provider/Corp,x:role/Dev" has the principal first and
    // is swapped. Without the marker in the first half, that half is taken as the role.
    const bool principalFirst = parts[0].find(kSamlPrincipalMarker) != std::string::npos;
    const std::string& role = principalFirst ? parts[1] : parts[0];
    const std::string& principal = principalFirst ? parts[0] : parts[1];
    // Must run before the insertion below, while the map is still empty. With "A,P1", "B,P2" and
    // "A,P3", firstRole stays A while the map ends with A paired with P3.
    if (firstRole != nullptr && roles.empty()) *firstRole = role;
    roles[role] = principal;
  }
  return roles;
}

SamlRoleMap ReadSamlRoles(const std::string& document, std::string* firstRole) {
  const Zyl::Utils::Xml::XmlDocument parsed =
      Zyl::Utils::Xml::XmlDocument::CreateFromXmlString(document);
  if (!parsed.WasParseSuccessful()) {
    throw std::runtime_error(Zyl::Utils::SafeEndpointText(parsed.GetErrorMessage()));
  }
  std::vector<std::string> values;
  FindSamlAttributeValues(parsed.GetRootElement(), "Attribute", "Name", SAML_ROLE_ATTRIBUTE, true,
                          values);
  return BuildRoleMap(values, firstRole);
}
