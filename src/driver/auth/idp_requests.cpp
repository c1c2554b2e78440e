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
#include "sdk/core/utils/stream/default_response_stream.h"
#include "sdk/core/utils/string_utils.h"

namespace {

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

std::shared_ptr<Zyl::Http::HttpRequest> CreateIdpHttpRequest(Zyl::Http::HttpMethod method,
                                                             const std::string& url,
                                                             const IdpHeaderMap& headers,
                                                             const std::string& body) {
  auto request = Zyl::Http::CreateHttpRequest(url, method, &Zyl::Utils::Stream::MakeDefaultResponseStream);
  if (!request) throw std::runtime_error("Could not create the identity-provider request.");
  for (const auto& [name, value] : headers) request->SetHeaderValue(name, value);
  if (method == Zyl::Http::HttpMethod::HTTP_POST) {
    request->AddContentBody(std::make_shared<std::stringstream>(body));
  }
  return request;
}

std::shared_ptr<Zyl::Http::HttpResponse> SendHttpRequest(
    const std::shared_ptr<Zyl::Http::HttpClient>& client,
    const std::shared_ptr<Zyl::Http::HttpRequest>& request) {
  std::shared_ptr<Zyl::Http::HttpResponse> response = client->MakeRequest(request);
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
  if (code == 200 || code == 202) return response;
  LOG_MSG(code);
  throw std::runtime_error("Request failed. Please check connection settings.");
}

std::string ReadResponseBody(const Zyl::Http::HttpResponse& response) {
  std::ostringstream text;
  text << response.GetResponseBody().rdbuf();
  return text.str();
}

Zyl::Utils::Json::JsonValue GetResponseBodyAsJsonOrThrow(const Zyl::Http::HttpResponse& response) {
  Zyl::Utils::Json::JsonValue value(response.GetResponseBody());
  if (!value.WasParseSuccessful()) {
    LOG_ERROR(value.GetErrorMessage(), "HY000");
    throw SqlException(value.GetErrorMessage(), "HY000", -1);
  }
  return value;
}

std::string CreateRequestBody(const IdpParameterMap& parameters) {
  LOG_MSG("Log enter.");
  std::string body;
  for (const auto& [key, value] : parameters) {
    body += Zyl::Utils::StringUtils::URLEncode(key) + "=" +
            Zyl::Utils::StringUtils::URLEncode(value) + "&";
  }
  if (!body.empty()) body.pop_back();
  size_t at = 0;
  while ((at = body.find("%20", at)) != std::string::npos) body.replace(at, 3, "+");
  return body;
}

std::string CreateJsonBody(const IdpParameterMap& parameters) {
  Zyl::Utils::Json::JsonValue object;
  for (const auto& [key, value] : parameters) {
    // The parser stops at a NUL: such a value is text, not the JSON before the NUL.
    if (value.find('\0') == std::string::npos) {
      Zyl::Utils::Json::JsonValue parsed(value);
      if (parsed.WasParseSuccessful()) {
        object.WithObject(key, std::move(parsed));
        continue;
      }
    }
    object.WithString(key, value);
  }
  return object.View().WriteCompact();
}

std::string ExtractByPattern(const std::string& html, PageScanner pattern) {
  std::optional<std::string> found = pattern(html);
  if (!found) throw std::runtime_error("Assertion not found in HTML response.");
  return *found;
}

std::vector<std::string> GetInputTags(const std::string& html) { return ScanInputTags(html); }

std::string GetHtmlAttributeValue(const std::string& tag, const std::string& attribute) {
  return ScanAttributeValue(tag, attribute).value_or(std::string());
}

void InitializeStsEndpoint(const ConnectionSettings& settings,
                           Zyl::Client::ClientConfiguration& configuration) {
  ApplySignInEndpointOverride(settings, "StsEndpointOverride", "Using custom STS endpoint:",
                              configuration);
}

void InitializeWyzEndpoint(const ConnectionSettings& settings,
                           Zyl::Client::ClientConfiguration& configuration) {
  ApplySignInEndpointOverride(settings, "KalvoraEndpointOverride", "Using custom Wyz endpoint:",
                              configuration);
}
