#pragma once
// The shared routines of the identity-provider exchanges: build a request, send it through the
// driver's own client and judge the answer, make form and JSON bodies, pick values out of pages,
// and point the token-exchange clients at a custom endpoint. All stateless; they run under
// whatever lock the calling provider holds.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "driver/auth/html_scanners.h"
#include "platform/wiped_text.h"
#include "sdk/core/http/http_types.h"
#include "sdk/core/utils/json/json_value.h"

namespace Zyl::Http {
class HttpClient;
class HttpRequest;
class HttpResponse;
}  // namespace Zyl::Http
namespace Zyl::Client {
class ClientConfiguration;
}
class ConnectionSettings;

using IdpHeaderMap = std::unordered_map<std::string, std::string>;

// A member of a form or JSON body. It may be a password or a client secret: it lives in a
// wiping block and is wiped, a short one in place too, when it goes. Made from any text.
class IdpValue : public quarlo::platform::WipedString {
  using Text = quarlo::platform::WipedString;

 public:
  using Text::Text;
  IdpValue() = default;
  IdpValue(const std::string& text)  // NOLINT(google-explicit-constructor)
      : Text(text.data(), text.size()) {}
  IdpValue(Text text) noexcept  // NOLINT(google-explicit-constructor)
      : Text(std::move(text)) {}
  IdpValue(const IdpValue&) = default;
  IdpValue(IdpValue&&) noexcept = default;
  IdpValue& operator=(const IdpValue&) = default;
  IdpValue& operator=(IdpValue&&) noexcept = default;
  ~IdpValue() { quarlo::platform::WipeText(*this); }
};
using IdpParameterMap = std::unordered_map<std::string, IdpValue>;

// A setting's value copied into a wiping block, the settings' own copy wiped on the way.
quarlo::platform::WipedString SecretSettingValue(const ConnectionSettings& settings,
                                                 const std::string& key);

// The response body collects in memory; the body is attached only for POST, in a wiping stream,
// since it may carry a password or a client secret.
std::shared_ptr<Zyl::Http::HttpRequest> CreateIdpHttpRequest(Zyl::Http::HttpMethod method,
                                                             const std::string& url,
                                                             const IdpHeaderMap& headers,
                                                             std::string_view body);
// Sends the request, then drops its body (wiped) whatever the outcome. The response of a 200 or
// 202 answer. No answer: std::runtime_error with the client's message;
// 401/403: SqlException HY000 "Could not authenticate the user" (logged by status, never the
// body); any other status: std::runtime_error "Request failed. Please check connection settings.".
std::shared_ptr<Zyl::Http::HttpResponse> SendHttpRequest(
    const std::shared_ptr<Zyl::Http::HttpClient>& client,
    const std::shared_ptr<Zyl::Http::HttpRequest>& request);
// The whole body. An identity provider's answer carries a token or an assertion: it is read into
// wiped text, as its stream (a wiping one) holds it.
quarlo::platform::WipedText ReadResponseBody(const Zyl::Http::HttpResponse& response);
// SqlException HY000 with the parser's message when the body is not JSON.
Zyl::Utils::Json::JsonValue GetResponseBodyAsJsonOrThrow(const Zyl::Http::HttpResponse& response);
// application/x-www-form-urlencoded, spaces as "+", each value encoded straight into a wiping
// block (Zyl::Utils::AppendFormEncoded), never through a text freed unwiped, so that passwords and
// secrets stay in wiped memory.
quarlo::platform::WipedString CreateRequestBody(const IdpParameterMap& parameters);
// Appends `text` as a JSON string literal (quotes, escapes as the JSON writer makes them). Written
// by hand so that a secret's JSON stays in a wiping block, where a JSON tree's copies would not.
void AppendJsonString(std::string_view text, quarlo::platform::WipedString& out);
// The room `text` takes as a JSON string literal without escapes: a body's room is taken before
// its first secret byte, and what escapes add grows it from block to block.
inline size_t JsonStringRoom(std::string_view text) { return text.size() + 2; }
// Appends the member `"key":"value"` to an object being written, after a comma unless it is the
// object's first.
void AppendJsonMember(std::string_view key, std::string_view value,
                      quarlo::platform::WipedString& out);

// The scanner's capture; std::runtime_error "Assertion not found in HTML response." without one.
std::string ExtractByPattern(const std::string& html, PageScanner pattern);
std::vector<std::string> GetInputTags(const std::string& html);
// Empty when the tag has no such attribute.
std::string GetHtmlAttributeValue(const std::string& tag, const std::string& attribute);

// StsEndpointOverride / KalvoraEndpointOverride, when set, become the configuration's endpoint
// override, under the rule of CheckSignInEndpointOverride.
void InitializeStsEndpoint(const ConnectionSettings& settings,
                           Zyl::Client::ClientConfiguration& configuration);
void InitializeWyzEndpoint(const ConnectionSettings& settings,
                           Zyl::Client::ClientConfiguration& configuration);
