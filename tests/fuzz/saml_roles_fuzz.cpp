// The role extraction of a decoded SAML response, over arbitrary documents and over responses
// built from the input's lines.
//
// Properties: a document fails only with std::runtime_error; the first role is one of the map's;
// no role or principal holds a comma, and a role holds the provider marker only when its
// principal does too; in a document without references every role and principal free of markup
// and references is text of the document. Lines placed as the values of the role attribute (beside
// an attribute of another name, which is ignored) give exactly the map built from those values.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/auth/saml_roles.h"
#include "fuzz_check.h"

namespace {

constexpr char kMarker[] = ":saml-provider/";

void CheckMap(const SamlRoleMap& roles, const std::string& firstRole, const std::string& document) {
  if (!roles.empty()) FUZZ_CHECK(roles.count(firstRole) == 1);
  const bool plain = document.find('&') == std::string::npos;
  for (const auto& [role, principal] : roles) {
    FUZZ_CHECK(role.find(',') == std::string::npos && principal.find(',') == std::string::npos);
    FUZZ_CHECK(role.find(kMarker) == std::string::npos ||
               principal.find(kMarker) != std::string::npos);
    for (const std::string* text : {&role, &principal}) {
      if (plain && text->find_first_of("<&") == std::string::npos) {
        FUZZ_CHECK(document.find(*text) != std::string::npos);
      }
    }
  }
}

void CheckDocument(const std::string& document) {
  std::string firstRole;
  SamlRoleMap roles;
  try {
    roles = ReadSamlRoles(document, &firstRole);
  } catch (const std::runtime_error&) {
    return;
  }
  CheckMap(roles, firstRole, document);
}

// Each line, kept to the characters that XML text carries as they are (a value is read as the
// markup of its content, so the others would come back as references).
std::vector<std::string> Values(const std::string& input) {
  std::vector<std::string> values(1);
  for (const char c : input) {
    if (c == '\n') {
      values.emplace_back();
    } else if (c >= ' ' && c <= '~' && std::string("<>&\"'").find(c) == std::string::npos) {
      values.back() += c;
    }
  }
  return values;
}

void CheckBuiltResponse(const std::string& input) {
  const std::vector<std::string> values = Values(input);
  std::string document =
      "<samlp:Response xmlns:samlp=\"urn:oasis:names:tc:SAML:2.0:protocol\" "
      "xmlns:saml2=\"urn:oasis:names:tc:SAML:2.0:assertion\"><saml2:Assertion>"
      "<saml2:AttributeStatement><saml2:Attribute Name=\"urn:other\"><saml2:AttributeValue>"
      "nuv:qor:role/other,nuv:qor:saml-provider/other</saml2:AttributeValue></saml2:Attribute>"
      "<saml2:Attribute Name=\"";
  document += SAML_ROLE_ATTRIBUTE;
  document += "\">";
  for (const std::string& value : values) {
    document += "<saml2:AttributeValue>" + value + "</saml2:AttributeValue>";
  }
  document += "</saml2:Attribute></saml2:AttributeStatement></saml2:Assertion></samlp:Response>";

  std::string firstRole;
  const SamlRoleMap roles = ReadSamlRoles(document, &firstRole);
  std::string expectedFirst;
  FUZZ_CHECK(roles == BuildRoleMap(values, &expectedFirst));
  FUZZ_CHECK(firstRole == expectedFirst);
  CheckMap(roles, firstRole, document);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  CheckDocument(input);
  CheckBuiltResponse(input);
  return 0;
}
