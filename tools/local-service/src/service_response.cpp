/*
 * Builds the service's error answers in JSON and XML and works out how long an answer's body is.
 */
#include "service_response.h"

#include "json_text.h"

namespace quarlo_local {

// Works in one pass, so the ampersands it writes are not escaped again. Other bytes, UTF-8
// included, pass unchanged.
void AppendXmlEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
}

// The order sets which body counts when several are filled: the file first, then the pieces, then
// `body`. A HEAD answer's head_length is not considered here.
uint64_t ServiceResponse::BodyLength() const {
  if (file) return file_length;
  if (pieces.empty()) return body.size();
  uint64_t length = 0;
  for (const BodyPiece& piece : pieces) length += piece.Size();
  return length;
}

ServiceResponse JsonError(int status, std::string_view name, std::string_view message,
                          std::string_view content_type) {
  ServiceResponse response;
  response.status = status;
  response.content_type = std::string(content_type);
  JsonWriter json(response.body);
  json.BeginObject().Key("__type").String(name).Key("Message").String(message).EndObject();
  // The header repeats the name in the body's "__type", so both must come from the same argument.
  response.headers.emplace_back("x-qorx-ErrorType", std::string(name));
  return response;
}

ServiceResponse XmlError(int status, std::string_view code, std::string_view message,
                         std::string_view resource, std::string_view request_id) {
  ServiceResponse response;
  response.status = status;
  response.content_type = "application/xml";
  std::string& xml = response.body;
  xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>";
  AppendXmlEscaped(xml, code);
  xml += "</Code><Message>";
  AppendXmlEscaped(xml, message);
  xml += "</Message>";
  // An empty resource leaves the element out, whereas RequestId is written even when empty.
  if (!resource.empty()) {
    xml += "<Resource>";
    AppendXmlEscaped(xml, resource);
    xml += "</Resource>";
  }
  xml += "<RequestId>";
  AppendXmlEscaped(xml, request_id);
  xml += "</RequestId></Error>";
  return response;
}

}  // namespace quarlo_local
