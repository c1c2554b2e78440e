#include "sdk/core/client/xml_error_marshaller.h"

#include <cstdint>
#include <utility>

#include "sdk/core/client/error_body.h"
#include "sdk/core/http/http_response.h"
#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/core/utils/string_utils.h"
#include "sdk/core/utils/xml/xml_document.h"
#include "sdk/core/utils/xml/xml_text_decoding.h"

namespace Zyl::Client {

namespace {
using Utils::Xml::XmlNode;

// The element's text with its escapes undone (line ends come printed as "&#xA;") and the blanks
// around it removed.
std::string PlainText(const XmlNode& node) {
  return Utils::StringUtils::Trim(Utils::Xml::DecodeEscapedXmlText(node.GetText()));
}

// The text of the first "RequestId" child, else of the first "RequestID" child, else empty.
std::string RequestIdOf(const XmlNode& node) {
  XmlNode requestId = node.FirstChild("RequestId");
  if (requestId.IsNull()) requestId = node.FirstChild("RequestID");
  return requestId.IsNull() ? std::string() : PlainText(requestId);
}

XmlNode ErrorNodeOf(const XmlNode& root) {
  if (root.GetName() == "Error") return root;
  const XmlNode error = root.FirstChild("Error");
  if (!error.IsNull()) return error;
  return root.FirstChild("Errors").FirstChild("Error");
}
}  // namespace

CoreError XmlErrorMarshaller::Marshall(const Http::HttpResponse& response) const {
  const std::string payload = ReadErrorBody(response.GetResponseBody());
  Utils::Xml::XmlDocument document = Utils::Xml::XmlDocument::CreateFromXmlString(payload);
  const Http::HttpResponseCode responseCode = response.GetResponseCode();
  // Size only: the body is the service's and may echo what was sent.
  ZYL_LOGSTREAM(Trace, kLogTag,
                "Error response is " << payload.size() << " bytes, response code "
                                     << static_cast<int32_t>(responseCode));

  CoreError error;
  bool parsed = false;
  std::string uncodedMessage;
  if (document.WasParseSuccessful()) {
    const XmlNode root = document.GetRootElement();
    std::string requestId = RequestIdOf(root);
    const XmlNode errorNode = ErrorNodeOf(root);
    if (!errorNode.IsNull()) {
      if (requestId.empty()) requestId = RequestIdOf(errorNode);
      const XmlNode code = errorNode.FirstChild("Code");
      const XmlNode message = errorNode.FirstChild("Message");
      if (!code.IsNull()) {
        error = Marshall(PlainText(code),
                        message.IsNull() ? std::string() : ErrorDocumentText(PlainText(message)));
        SayWhatCameBackWhereNoMessageIs(error, payload);
        parsed = true;
      } else if (!message.IsNull()) {
        uncodedMessage = ErrorDocumentText(PlainText(message));
      }
    }
    error.SetRequestId(requestId);
  }
  if (!parsed) {
    ZYL_LOGSTREAM(Warn, kLogTag,
                  "Unable to generate a proper httpResponse from the response stream.   "
                  "Response code: "
                      << static_cast<uint32_t>(responseCode));
    error = FindErrorByHttpResponseCode(responseCode);
    // The status alone gives no text: the message says what came back instead.
    error.SetMessage(uncodedMessage.empty() ? UnreadableErrorBodyMessage(payload) : uncodedMessage);
  }
  MakeEndpointNamesSafe(error);
  error.SetXmlPayload(std::move(document));
  return error;
}

}  // namespace Zyl::Client
