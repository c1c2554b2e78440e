#pragma once
// The error half of every SDK outcome: what kind of failure, the service's own name and message
// for it, the HTTP details of the failed response, the parsed error body and whether the call may
// be retried. One template over each client's error enumeration; all instantiations have the same
// fields, and an error converts to another enumeration by the number of its type.

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

#include "sdk/core/http/http_response_code.h"
#include "sdk/core/http/http_types.h"
#include "sdk/core/utils/endpoint_text.h"
#include "sdk/core/utils/json/json_value.h"
#include "sdk/core/utils/xml/xml_document.h"

namespace Zyl::Client {

enum class ErrorPayloadType : int32_t { NOT_SET = 0, XML = 1, JSON = 2 };

enum class RetryableType : int32_t { NOT_RETRYABLE = 0, RETRYABLE = 1, RETRYABLE_THROTTLING = 2 };

template <typename ERROR_TYPE>
class ZYLError {
 public:
  ZYLError() : m_errorType(static_cast<ERROR_TYPE>(0)) {}
  ZYLError(ERROR_TYPE errorType, bool isRetryable)
      : ZYLError(errorType, isRetryable, std::string(), std::string()) {}
  ZYLError(ERROR_TYPE errorType, const std::string& exceptionName, const std::string& message,
           bool isRetryable)
      : ZYLError(errorType, isRetryable, std::string(exceptionName), std::string(message)) {}
  ZYLError(ERROR_TYPE errorType, bool isRetryable, std::string&& exceptionName,
           std::string&& message)
      : m_errorType(errorType),
        m_exceptionName(std::move(exceptionName)),
        m_message(std::move(message)),
        m_retryableType(isRetryable ? RetryableType::RETRYABLE : RetryableType::NOT_RETRYABLE) {}

  ZYLError(const ZYLError& other) = default;
  ZYLError& operator=(const ZYLError& other) = default;
  ZYLError(ZYLError&& other) noexcept { TakeFrom(std::move(other)); }
  ZYLError& operator=(ZYLError&& other) noexcept {
    if (this != &other) TakeFrom(std::move(other));
    return *this;
  }

  // A service client's copy of another enumeration's error: same number, every other field kept.
  template <typename OTHER_TYPE>
  explicit ZYLError(const ZYLError<OTHER_TYPE>& other)
      : m_errorType(static_cast<ERROR_TYPE>(other.m_errorType)),
        m_exceptionName(other.m_exceptionName),
        m_message(other.m_message),
        m_remoteHostIpAddress(other.m_remoteHostIpAddress),
        m_endpoint(other.m_endpoint),
        m_requestId(other.m_requestId),
        m_responseHeaders(other.m_responseHeaders),
        m_responseCode(other.m_responseCode),
        m_errorPayloadType(other.m_errorPayloadType),
        m_xmlPayload(other.m_xmlPayload),
        m_jsonPayload(other.m_jsonPayload),
        m_retryableType(other.m_retryableType) {}
  template <typename OTHER_TYPE>
  explicit ZYLError(ZYLError<OTHER_TYPE>&& other) noexcept {
    TakeFrom(std::move(other));
  }

  ERROR_TYPE GetErrorType() const { return m_errorType; }
  const std::string& GetExceptionName() const { return m_exceptionName; }
  void SetExceptionName(const std::string& name) { m_exceptionName = name; }
  const std::string& GetMessage() const { return m_message; }
  void SetMessage(const std::string& message) { m_message = message; }
  const std::string& GetRemoteHostIpAddress() const { return m_remoteHostIpAddress; }
  void SetRemoteHostIpAddress(const std::string& address) { m_remoteHostIpAddress = address; }
  // Scheme, host and port of the request an answer came back to; empty without an answer.
  const std::string& GetEndpoint() const { return m_endpoint; }
  void SetEndpoint(const std::string& endpoint) { m_endpoint = endpoint; }
  const std::string& GetRequestId() const { return m_requestId; }
  void SetRequestId(const std::string& requestId) { m_requestId = requestId; }
  const Http::HeaderValueCollection& GetResponseHeaders() const { return m_responseHeaders; }
  void SetResponseHeaders(const Http::HeaderValueCollection& headers) {
    if (&headers != &m_responseHeaders) m_responseHeaders = headers;
  }
  bool ResponseHeaderExists(const std::string& name) const {
    return m_responseHeaders.find(name) != m_responseHeaders.end();
  }
  Http::HttpResponseCode GetResponseCode() const { return m_responseCode; }
  void SetResponseCode(Http::HttpResponseCode responseCode) { m_responseCode = responseCode; }
  ErrorPayloadType GetErrorPayloadType() const { return m_errorPayloadType; }
  const Utils::Xml::XmlDocument& GetXmlPayload() const { return m_xmlPayload; }
  void SetXmlPayload(Utils::Xml::XmlDocument&& payload) {
    m_xmlPayload = std::move(payload);
    m_errorPayloadType = ErrorPayloadType::XML;
  }
  const Utils::Json::JsonValue& GetJsonPayload() const { return m_jsonPayload; }
  void SetJsonPayload(Utils::Json::JsonValue&& payload) {
    m_jsonPayload = std::move(payload);
    m_errorPayloadType = ErrorPayloadType::JSON;
  }
  // Retryable and retryable-because-of-throttling both allow a retry.
  bool ShouldRetry() const { return m_retryableType != RetryableType::NOT_RETRYABLE; }
  RetryableType GetRetryableType() const { return m_retryableType; }
  void SetRetryableType(RetryableType retryableType) { m_retryableType = retryableType; }

 private:
  template <typename OTHER_TYPE>
  friend class ZYLError;

  template <typename OTHER_TYPE>
  void TakeFrom(ZYLError<OTHER_TYPE>&& other) {
    m_errorType = static_cast<ERROR_TYPE>(other.m_errorType);
    m_exceptionName = std::move(other.m_exceptionName);
    m_message = std::move(other.m_message);
    m_remoteHostIpAddress = std::move(other.m_remoteHostIpAddress);
    m_endpoint = std::move(other.m_endpoint);
    m_requestId = std::move(other.m_requestId);
    m_responseHeaders = std::move(other.m_responseHeaders);
    m_responseCode = other.m_responseCode;
    m_errorPayloadType = other.m_errorPayloadType;
    m_xmlPayload = std::move(other.m_xmlPayload);
    m_jsonPayload = std::move(other.m_jsonPayload);
    m_retryableType = other.m_retryableType;
    // A moved string or map is only "valid"; the source is promised empty.
    other.m_exceptionName.clear();
    other.m_message.clear();
    other.m_remoteHostIpAddress.clear();
    other.m_endpoint.clear();
    other.m_requestId.clear();
    other.m_responseHeaders.clear();
  }

  ERROR_TYPE m_errorType;
  std::string m_exceptionName;
  std::string m_message;
  std::string m_remoteHostIpAddress;
  std::string m_endpoint;
  std::string m_requestId;
  Http::HeaderValueCollection m_responseHeaders;
  Http::HttpResponseCode m_responseCode = Http::HttpResponseCode::REQUEST_NOT_MADE;
  ErrorPayloadType m_errorPayloadType = ErrorPayloadType::NOT_SET;
  Utils::Xml::XmlDocument m_xmlPayload;
  Utils::Json::JsonValue m_jsonPayload;
  RetryableType m_retryableType = RetryableType::NOT_RETRYABLE;
};

// The form in which the pipeline logs a failed call: one item a line, then the headers.
template <typename ERROR_TYPE>
std::ostream& operator<<(std::ostream& stream, const ZYLError<ERROR_TYPE>& error) {
  stream << "HTTP response code: " << static_cast<int32_t>(error.GetResponseCode()) << "\n"
         << "Resolved remote host IP address: " << error.GetRemoteHostIpAddress() << "\n"
         << "Request ID: " << error.GetRequestId() << "\n"
         << "Exception name: " << error.GetExceptionName() << "\n"
         << "Error message: " << error.GetMessage() << "\n"
         << error.GetResponseHeaders().size() << " response headers:";
  for (const auto& header : error.GetResponseHeaders()) {
    // An answer's header may echo what was sent.
    stream << "\n"
           << Utils::SafeEndpointText(header.first) << " : "
           << (Utils::NamesSecret(header.first) ? std::string(Utils::kRedactedValue)
                                                : Utils::SafeEndpointText(header.second));
  }
  return stream;
}

}  // namespace Zyl::Client
