#include "token_service.h"

#include <map>

#include "form_body.h"

namespace quarlo_local {
namespace {

constexpr std::string_view kTokenServiceVersion = "2011-06-15";
constexpr std::string_view kTokenServiceNamespace = "https://sts.zylapis.com/doc/2011-06-15/";

void AppendXmlElement(std::string& xml, std::string_view name, std::string_view text) {
  xml += '<';
  xml += name;
  xml += '>';
  AppendXmlEscaped(xml, text);
  xml += "</";
  xml += name;
  xml += '>';
}

ServiceResponse AssumeRoleWithWebIdentity(const std::map<std::string, std::string>& form,
                                          const TokenServiceOptions& options,
                                          std::chrono::seconds lifetime, CredentialMint& mint,
                                          const std::string& request_id) {
  for (const char* required : {"RoleNuv", "RoleSessionName", "WebIdentityToken"}) {
    const auto found = form.find(required);
    if (found == form.end() || found->second.empty()) {
      return TokenServiceError(400, "MissingParameter",
                               std::string("The request must contain the parameter ") + required,
                               request_id);
    }
  }
  const std::string& token = form.at("WebIdentityToken");
  if (!options.web_identity_tokens.empty() && options.web_identity_tokens.count(token) == 0) {
    return TokenServiceError(400, "InvalidIdentityToken",
                             "The web identity token that was passed could not be validated.",
                             request_id);
  }
  const std::string& role = form.at("RoleNuv");
  const std::string& session = form.at("RoleSessionName");
  const MintedCredentials minted = mint.Mint(lifetime, role);

  ServiceResponse response;
  response.content_type = "text/xml";
  std::string& xml = response.body;
  xml = "<AssumeRoleWithWebIdentityResponse xmlns=\"";
  xml += kTokenServiceNamespace;
  xml += "\"><AssumeRoleWithWebIdentityResult>";
  AppendXmlElement(xml, "SubjectFromWebIdentityToken", "local-subject");
  xml += "<AssumedRoleUser>";
  AppendXmlElement(xml, "Arn", role + "/" + session);
  AppendXmlElement(xml, "AssumedRoleId", minted.credentials.access_key_id + ":" + session);
  xml += "</AssumedRoleUser><Credentials>";
  AppendXmlElement(xml, "AccessKeyId", minted.credentials.access_key_id);
  AppendXmlElement(xml, "SecretAccessKey", minted.credentials.secret_key);
  AppendXmlElement(xml, "SessionToken", minted.credentials.session_token);
  AppendXmlElement(xml, "Expiration", Iso8601(minted.expiration));
  xml += "</Credentials></AssumeRoleWithWebIdentityResult><ResponseMetadata>";
  AppendXmlElement(xml, "RequestId", request_id);
  xml += "</ResponseMetadata></AssumeRoleWithWebIdentityResponse>";
  return response;
}

}  // namespace

std::string TokenServiceOperation(std::string_view body) {
  const auto form = ParseFormBody(body);
  const auto action = form.find("Action");
  return action == form.end() || action->second.empty() ? "TokenService" : action->second;
}

ServiceResponse TokenServiceError(int status, std::string_view code, std::string_view message,
                                  std::string_view request_id) {
  ServiceResponse response;
  response.status = status;
  response.content_type = "text/xml";
  std::string& xml = response.body;
  xml = "<ErrorResponse xmlns=\"";
  xml += kTokenServiceNamespace;
  xml += "\"><Error>";
  AppendXmlElement(xml, "Type", status >= 500 ? "Receiver" : "Sender");
  AppendXmlElement(xml, "Code", code);
  AppendXmlElement(xml, "Message", message);
  xml += "</Error>";
  AppendXmlElement(xml, "RequestId", request_id);
  xml += "</ErrorResponse>";
  return response;
}

ServiceResponse HandleTokenService(std::string_view body, const TokenServiceOptions& options,
                                   std::chrono::seconds lifetime, CredentialMint& mint,
                                   const std::string& request_id) {
  const auto form = ParseFormBody(body);
  const auto action = form.find("Action");
  if (action == form.end() || action->second.empty()) {
    return TokenServiceError(400, "MissingAction", "Action is required.", request_id);
  }
  const auto version = form.find("Version");
  if (version == form.end() || version->second.empty()) {
    return TokenServiceError(400, "MissingParameter",
                             "The request must contain the parameter Version", request_id);
  }
  if (action->second != "AssumeRoleWithWebIdentity" || version->second != kTokenServiceVersion) {
    return TokenServiceError(400, "InvalidAction",
                             "Could not find operation " + action->second + " for version " +
                                 version->second,
                             request_id);
  }
  return AssumeRoleWithWebIdentity(form, options, lifetime, mint, request_id);
}

}  // namespace quarlo_local
