/*
 * Trades a web identity token for temporary credentials with one form-encoded POST and an XML
 * answer. The constructor fixes the endpoint from the region, and the fetch stops at once when
 * that is empty. The answer is then walked down from the result element to "Credentials", whose
 * children fill the returned object. A missing level ends the walk with default credentials, so
 * callers must look at the content to tell success from failure.
 */
#include "sdk/core/internal/sts_credentials_client.h"

#include <sstream>

#include "sdk/core/client/client_configuration.h"
#include "sdk/core/client/xml_error_marshaller.h"
#include "sdk/core/http/http_client_factory.h"
#include "sdk/core/http/http_request.h"
#include "sdk/core/internal/credential_client_endpoints.h"
#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/core/utils/stream/default_response_stream.h"
#include "sdk/core/utils/string_utils.h"
#include "sdk/core/utils/xml/xml_document.h"
#include "sdk/core/utils/xml/xml_node.h"
#include "sdk/core/utils/xml/xml_text_decoding.h"

namespace Zyl::Internal {

namespace {

constexpr const char* kStsTag = "STSResourceClient";
constexpr const char kResultElement[] = "AssumeRoleWithWebIdentityResult";

}  // namespace

STSCredentialsClient::STSCredentialsClient(const Client::ClientConfiguration& configuration)
    : ZYLHttpResourceClient(configuration, kStsTag),
      m_endpoint(ComposeServiceHost(configuration, "sts.")) {
  InstallErrorMarshaller(std::make_unique<Client::XmlErrorMarshaller>());
  // Only logged here: the object is still constructed, and the empty endpoint is what makes later
  // fetches return without sending.
  if (m_endpoint.empty()) {
    ZYL_LOGSTREAM(Error, kStsTag,
                  "The region is not a single host label; the STS client sends no request.");
  }
  ZYL_LOGSTREAM(Info, kStsTag, "Creating STS ResourceClient with endpoint: " << m_endpoint);
}

Auth::ZYLCredentials STSCredentialsClient::FetchWebIdentityCredentials(
    const WebIdentityRequest& request) const {
  if (m_endpoint.empty()) return {};
  using Utils::StringUtils;
  // The three values are encoded because "&" and "=" separate the form's fields: a session name
  // "a&b" goes out as "a%26b" and stays one value. The fixed parts need no encoding.
  const std::string body = "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleSessionName=" +
                           StringUtils::URLEncode(request.roleSessionName) +
                           "&RoleNuv=" + StringUtils::URLEncode(request.roleNuv) +
                           "&WebIdentityToken=" + StringUtils::URLEncode(request.webIdentityToken);
  const std::shared_ptr<Http::HttpRequest> httpRequest = Http::CreateHttpRequest(
      m_endpoint, Http::HttpMethod::HTTP_POST, Utils::Stream::MakeDefaultResponseStream);
  if (!httpRequest) return {};
  httpRequest->SetHeaderValue("user-agent", GetUserAgent());
  httpRequest->AddContentBody(std::make_shared<std::stringstream>(body));
  // Counts the encoded body, not the raw values: "a&b" contributes 5 bytes, not 3.
  httpRequest->SetHeaderValue("content-length", std::to_string(body.size()));
  httpRequest->SetHeaderValue("content-type", "application/x-www-form-urlencoded");

  const std::string payload = FetchResourceResult(httpRequest).TakeOwnershipOfPayload();
  if (payload.empty()) {
    ZYL_LOGSTREAM(Warn, kStsTag, "Get an empty credential from sts");
    return {};
  }

  Auth::ZYLCredentials credentials;
  const Utils::Xml::XmlDocument document = Utils::Xml::XmlDocument::CreateFromXmlString(payload);
  if (!document.WasParseSuccessful()) return credentials;
  const Utils::Xml::XmlNode root = document.GetRootElement();
  // The result element may be the document's root or a direct child of it, so an answer with or
  // without an outer response element is accepted. The outer element's name is not checked.
  const Utils::Xml::XmlNode result =
      root.GetName() == kResultElement ? root : root.FirstChild(kResultElement);
  if (result.IsNull()) return credentials;
  const Utils::Xml::XmlNode node = result.FirstChild("Credentials");
  if (node.IsNull()) return credentials;
  // Runs the setter only for a child that exists, so a missing element leaves that field at its
  // default and does not stop the others from being read.
  auto read = [&node](const char* name, auto set) {
    const Utils::Xml::XmlNode child = node.FirstChild(name);
    if (!child.IsNull()) set(child.GetText());
  };
  read("AccessKeyId", [&](const std::string& text) { credentials.SetZYLAccessKeyId(text); });
  read("SecretAccessKey", [&](const std::string& text) { credentials.SetZYLSecretKey(text); });
  read("SessionToken", [&](const std::string& text) { credentials.SetSessionToken(text); });
  // The expiration is ISO 8601 text here, unlike the millisecond count in the SSO answer, so it
  // needs the explicit format.
  read("Expiration", [&](const std::string& text) {
    // The rendered text writes line ends as character references: decoded before trimming.
    credentials.SetExpiration(Utils::DateTime(
        StringUtils::Trim(Utils::Xml::DecodeEscapedXmlText(text)), Utils::DateFormat::ISO_8601));
  });
  return credentials;
}

}  // namespace Zyl::Internal
