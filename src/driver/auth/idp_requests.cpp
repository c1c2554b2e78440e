/*
 * Carries an identity-provider exchange from settings to answer. A caller encodes its parameters
 * as a form or JSON body, wraps that in a request, sends it, and reads the returned response as
 * text, JSON or scanned HTML. Bodies and response text stay in wiping memory, which is why buffers
 * are sized before they are filled. Failures surface as exceptions: SqlException for a refused
 * sign-in or unparsable JSON, std::runtime_error for the other failures raised here. Separately,
 * two settings can redirect the token-exchange clients to a custom endpoint.
 */
#include "driver/auth/idp_requests.h"

#include <sstream>
#include <stdexcept>

#include "driver/auth/sign_in_endpoint_rule.h"
#include "driver/connection_settings.h"
#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"
#include "sdk/core/client/client_configuration.h"
#include "sdk/core/http/http_client.h"
#include "sdk/core/http/http_client_factory.h"
#include "sdk/core/http/http_request.h"
#include "sdk/core/http/http_response.h"
#include "sdk/core/utils/endpoint_text.h"
#include "sdk/core/utils/stream/wiped_response_stream.h"
#include "sdk/core/utils/string_utils.h"
#include "sdk/core/utils/url_encoding.h"

namespace {

// An empty setting leaves the configuration as it was. The check comes before the log and the
// assignment, so a value it throws on reaches neither.
void ApplySignInEndpointOverride(const ConnectionSettings& settings, const char* key,
                                 const char* logText,
                                 Zyl::Client::ClientConfiguration& configuration) {
  const std::string value = settings.GetValue(key);
  if (value.empty()) return;
  CheckSignInEndpointOverride(key, value);
  LOG_MSG(logText, value);
  configuration.endpointOverride = value;
}

}  // namespace

quarlo::platform::WipedString SecretSettingValue(const ConnectionSettings& settings,
                                                 const std::string& key) {
  const quarlo::platform::WipedText value(settings.GetValue(key));
  // Copied by length, so a zero byte inside the secret does not cut it short; the intermediate
  // copy is wiped on return.
  return quarlo::platform::WipedString(value.get().data(), value.get().size());
}

std::shared_ptr<Zyl::Http::HttpRequest> CreateIdpHttpRequest(Zyl::Http::HttpMethod method,
                                                             const std::string& url,
                                                             const IdpHeaderMap& headers,
                                                             std::string_view body) {
  // Its answer carries a token or an assertion: it lands in a wiping stream.
  auto request =
      Zyl::Http::CreateHttpRequest(url, method, &Zyl::Utils::Stream::MakeWipedResponseStream);
  if (!request) throw std::runtime_error("Could not create the identity-provider request.");
  for (const auto& [name, value] : headers) request->SetHeaderValue(name, value);
  // For any other method the body argument is ignored, even when it is not empty.
  if (method == Zyl::Http::HttpMethod::HTTP_POST) {
    auto stream = std::make_shared<quarlo::platform::WipedStringStream>();
    stream->write(body.data(), static_cast<std::streamsize>(body.size()));
    request->AddContentBody(stream);
  }
  return request;
}

std::shared_ptr<Zyl::Http::HttpResponse> SendHttpRequest(
    const std::shared_ptr<Zyl::Http::HttpClient>& client,
    const std::shared_ptr<Zyl::Http::HttpRequest>& request) {
  std::shared_ptr<Zyl::Http::HttpResponse> response = client->MakeRequest(request);
  // Sent or failed, the body is of no more use: its stream wipes what it held.
  request->AddContentBody(nullptr);
  // Tested before the status, since without an answer from the server there is no status to judge.
  if (response->HasClientError()) {
    LOG_MSG(response->GetClientErrorMessage());
    throw std::runtime_error(response->GetClientErrorMessage());
  }
  const auto code = static_cast<int>(response->GetResponseCode());
  if (code == 401 || code == 403) {
    // The body of a refusal may echo what was sent: only the status is logged.
    LOG_MSG("Received unauthorized response from server. Status:", code);
    LOG_ERROR("Could not authenticate the user", "HY000");
    throw SqlException("Could not authenticate the user", "HY000", -1);
  }
  // Success is these two codes alone: a 204 or an unfollowed 302 ends in the exception below.
  if (code == 200 || code == 202) return response;
  LOG_MSG(code);
  throw std::runtime_error("Request failed. Please check connection settings.");
}

quarlo::platform::WipedText ReadResponseBody(const Zyl::Http::HttpResponse& response) {
  std::istream& body = response.GetResponseBody();
  std::string text;
  // Sized first, so the text never grows (a growth would leave a copy behind).
  body.seekg(0, std::ios::end);
  // A failed seek makes this -1, which the size test below treats like an empty body, giving empty
  // text.
  const std::streamoff size = body.tellg();
  body.seekg(0, std::ios::beg);
  if (size > 0) {
    text.resize(static_cast<size_t>(size));
    body.read(text.data(), size);
    // Trims the text to what was really read, so a short read leaves no zero bytes at the end.
    text.resize(static_cast<size_t>(body.gcount()));
  }
  // A short read sets the fail flag, which would make the seeks of a later call fail. The position
  // is not rewound here; the next call does that itself.
  body.clear();
  return quarlo::platform::WipedText(std::move(text));
}

Zyl::Utils::Json::JsonValue GetResponseBodyAsJsonOrThrow(const Zyl::Http::HttpResponse& response) {
  Zyl::Utils::Json::JsonValue value(response.GetResponseBody());
  if (!value.WasParseSuccessful()) {
    // The parser quotes the answer where it stopped.
    const std::string message = Zyl::Utils::SafeEndpointText(value.GetErrorMessage());
    LOG_ERROR(message, "HY000");
    throw SqlException(message, "HY000", -1);
  }
  return value;
}

quarlo::platform::WipedString CreateRequestBody(const IdpParameterMap& parameters) {
  LOG_MSG("Log enter.");
  // Room for the pairs unencoded, taken before the first secret byte.
  size_t room = 0;
  // The 2 covers '=' and '&'. For user=ann and pw=abc the room is 9 + 7 = 16 and the body takes
  // 15, as the first pair has no '&'. Encoding can exceed it: with a+b as the password, '+'
  // becomes %2B and the body takes 17, so the string grows.
  for (const auto& [key, value] : parameters) room += key.size() + value.size() + 2;
  quarlo::platform::WipedString body = quarlo::platform::WipedTextWithRoom(room);
  for (const auto& [key, value] : parameters) {
    // Empty only before the first pair, because each pair adds at least its '='. The order of
    // pairs is that of the unordered map, so nothing may depend on it.
    if (!body.empty()) body += '&';
    Zyl::Utils::AppendFormEncoded(key, body);
    body += '=';
    Zyl::Utils::AppendFormEncoded(value, body);
  }
  return body;
}

void AppendJsonString(std::string_view text, quarlo::platform::WipedString& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the test for
    // control characters below. As unsigned it is 195 and is copied unchanged.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0x0F];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void AppendJsonMember(std::string_view key, std::string_view value,
                      quarlo::platform::WipedString& out) {
  // A finished member ends in a quote, so the next one gets a comma; a '{' inside a value cannot
  // mislead the test, since the closing quote follows it.
  if (!out.empty() && out.back() != '{') out += ',';
  AppendJsonString(key, out);
  out += ':';
  AppendJsonString(value, out);
}

std::string ExtractByPattern(const std::string& html, PageScanner pattern) {
  std::optional<std::string> found = pattern(html);
  // Only a missing match throws; a capture that matched empty text is returned as an empty string.
  if (!found) throw std::runtime_error("Assertion not found in HTML response.");
  return *found;
}

std::vector<std::string> GetInputTags(const std::string& html) { return ScanInputTags(html); }

// A missing attribute and one with an empty value look the same to the caller.
std::string GetHtmlAttributeValue(const std::string& tag, const std::string& attribute) {
  return ScanAttributeValue(tag, attribute).value_or(std::string());
}

void InitializeStsEndpoint(const ConnectionSettings& settings,
                           Zyl::Client::ClientConfiguration& configuration) {
  ApplySignInEndpointOverride(settings, "StsEndpointOverride",
                              "Using custom STS endpoint:", configuration);
}

// Writes the same field as InitializeStsEndpoint, so if both are set and applied to one
// configuration, the later call wins.
void InitializeWyzEndpoint(const ConnectionSettings& settings,
                           Zyl::Client::ClientConfiguration& configuration) {
  ApplySignInEndpointOverride(settings, "KalvoraEndpointOverride",
                              "Using custom Wyz endpoint:", configuration);
}
