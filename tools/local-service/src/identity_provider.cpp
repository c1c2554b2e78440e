/*
 * Writes SAML responses as XML text, encodes them in Base64 and remembers each one. HandleControl
 * turns a JSON request into a call of IssueSamlResponse, and Issued later tells whether a given
 * text came from there. The mutex guards the serial and the set of issued texts.
 */
#include "identity_provider.h"

#include <openssl/evp.h>

#include "json_text.h"

namespace quarlo_local {

namespace {

// Keeps the "=" padding. The buffer has one byte more than the encoded text for the NUL that
// EVP_EncodeBlock appends, and the resize cuts it off; a negative result gives an empty string.
std::string EncodeIdpBase64(const std::string& bytes) {
  std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<int>(bytes.size()));
  encoded.resize(written < 0 ? 0 : static_cast<size_t>(written));
  return encoded;
}

ServiceResponse IdpJson(int status, std::string body) {
  ServiceResponse response;
  response.status = status;
  response.content_type = "application/json";
  response.body = std::move(body);
  return response;
}

}  // namespace

std::string IdentityProvider::IssueSamlResponse(const std::vector<std::string>& role_values,
                                                std::string_view role_attribute) {
  std::string serial;
  {
    // The inner block releases the lock before the XML is built. The same mutex is taken again
    // below, which would deadlock if this lock were still held.
    std::lock_guard<std::mutex> lock(mutex_);
    // The serial goes into the response ID, so two calls with the same roles still give different
    // texts; the first is "local-idp-1".
    serial = std::to_string(++serial_);
  }
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<saml2p:Response xmlns:saml2p=\"urn:oasis:names:tc:SAML:2.0:protocol\" ID=\"local-idp-";
  xml += serial;
  xml +=
      "\" Version=\"2.0\"><saml2:Issuer xmlns:saml2=\"urn:oasis:names:tc:SAML:2.0:assertion\">"
      "quarlo-local-idp</saml2:Issuer><saml2:Assertion "
      "xmlns:saml2=\"urn:oasis:names:tc:SAML:2.0:assertion\"><saml2:Subject><saml2:NameID>"
      "local-user</saml2:NameID></saml2:Subject><saml2:AttributeStatement>"
      "<saml2:Attribute Name=\"";
  AppendXmlEscaped(xml, role_attribute);
  xml += "\">";
  for (const std::string& value : role_values) {
    xml += "<saml2:AttributeValue>";
    AppendXmlEscaped(xml, value);
    xml += "</saml2:AttributeValue>";
  }
  xml += "</saml2:Attribute></saml2:AttributeStatement></saml2:Assertion></saml2p:Response>";
  std::string encoded = EncodeIdpBase64(xml);
  std::lock_guard<std::mutex> lock(mutex_);
  // Stored in its encoded form, so Issued matches only the exact Base64 text, and before the
  // return, so the caller can present it at once.
  issued_.insert(encoded);
  return encoded;
}

bool IdentityProvider::Issued(const std::string& saml_response) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return issued_.count(saml_response) != 0;
}

ServiceResponse IdentityProvider::HandleControl(const JsonView& request) {
  const auto roles = request.GetArray("Roles");
  if (!roles) {
    return IdpJson(400, "{\"Message\":\"Roles must be a list of texts.\"}");
  }
  // All roles are converted before anything is issued; one entry that is not a text rejects the
  // whole request and leaves no response behind.
  std::vector<std::string> values;
  for (const JsonView& role : *roles) {
    const auto text = role.AsString();
    if (!text) return IdpJson(400, "{\"Message\":\"Roles must be a list of texts.\"}");
    values.push_back(*text);
  }
  const std::string attribute =
      request.GetString("RoleAttribute").value_or(std::string(kIdpRoleAttributeName));
  std::string body = "{\"SAMLResponse\":\"";
  AppendJsonEscaped(body, IssueSamlResponse(values, attribute));
  body += "\"}";
  return IdpJson(200, std::move(body));
}

ServiceResponse IdentityProvider::HandlePage(const std::string& method, const std::string& path) {
  std::string body = "{\"Message\":\"";
  // Method and path come from the request, so they are escaped to keep the body valid JSON.
  AppendJsonEscaped(body, "No identity-provider page " + method + " " + path + ".");
  body += "\"}";
  return IdpJson(404, std::move(body));
}

}  // namespace quarlo_local
