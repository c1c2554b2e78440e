/*
 * Turns the token text of an AzureAD answer back into decodable Base64 and puts the decoded
 * assertion into a successful SAML Response.
 */
#include "driver/auth/azure_assertion.h"

#include "driver/zyl_logger.h"
#include "sdk/core/utils/string_utils.h"

namespace {

constexpr char kAzureResponsePrefix[] =
    "<samlp:Response xmlns:samlp=\"urn:oasis:names:tc:SAML:2.0:protocol\"><samlp:Status>"
    "<samlp:StatusCode Value=\"urn:oasis:names:tc:SAML:2.0:status:Success\"/></samlp:Status>";
constexpr char kAzureResponseSuffix[] = "</samlp:Response>";

}  // namespace

std::string FixAzureEncodedAssertion(std::string text) {
  LOG_MSG("Log enter.");
  Zyl::Utils::StringUtils::Replace(text, "-", "+");
  Zyl::Utils::StringUtils::Replace(text, "&#x3d;", "=");
  Zyl::Utils::StringUtils::Replace(text, "_", "/");
  // Base64 text comes in groups of four: 6 characters leave 2 over, so two "=" are added; 8 stay
  // as they are.
  if (text.size() % 4 != 0) text.append(4 - text.size() % 4, '=');
  return text;
}

std::string WrapAzureSamlAssertion(const std::string& assertion) {
  LOG_MSG("Log enter.");
  return kAzureResponsePrefix + assertion + kAzureResponseSuffix;
}
